#pragma once
// The record a document sheet carries from its opener to its end: the pane it is for, the sheet, a word
// and a byte whose meaning depends on the sheet, and what the record owns. The end method disposes of it in
// every path, whatever the answer.

#include "foundation/threads/CPortComm.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>

class CPortComm;
class NFileBrowser;

struct SheetContext {
    QPointer<NFileBrowser> browser; // gone when the pane closed while the sheet was up
    QPointer<QObject> sheet;        // not owned
    int attrib = 0;
    std::shared_ptr<void> object1, object2; // kept alive for the sheet's end
    void* object3 = nullptr;                // not owned
    uint64_t question = 0;                  // the channel's question number when it asked
    bool flag = false;
    std::unique_ptr<QObject> owned;
};

// Lets go of what the record keeps and owns; the record itself stays the caller's.
inline void DisposeSheetContext(SheetContext* context) {
    if (context == nullptr)
        return;
    context->object1.reset();
    context->object2.reset();
    context->owned.reset();
}

// A client question's channel rides in object3. A client has several bases, so only its CPortComm view may be
// stored there: taking a CPortComm* makes the compiler convert at each opener, and the end reads it back as
// the same view. Taking it out leaves none behind, so no later path can answer twice. The question's number
// goes with it: a worker that gave the question up and asked another must not read this answer as that one's.
inline void SetAnswerChannel(SheetContext* context, CPortComm* channel, uint64_t question) {
    context->object3 = channel;
    context->question = question;
}
inline void SetAnswerChannel(SheetContext* context, CPortComm* channel) {
    SetAnswerChannel(context, channel, channel != nullptr ? channel->QuestionSerial() : 0);
}
inline CPortComm* TakeAnswerChannel(SheetContext* context) {
    auto* channel = static_cast<CPortComm*>(context->object3);
    context->object3 = nullptr;
    return channel;
}
// Writes the answer only while the channel still waits for the question the record was made for; false
// when it was dropped.
inline bool WriteSheetAnswer(CPortComm* channel, const SheetContext& context, unsigned code,
                             const QByteArray& payload = {}) {
    return channel->WriteAnswerFor(context.question, code, static_cast<unsigned>(payload.size()),
                                   payload.isEmpty() ? nullptr : payload.constData());
}
