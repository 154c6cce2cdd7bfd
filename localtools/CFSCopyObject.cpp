/*
 * Implements the question, name and progress side of a copy run over the CPortComm channel. Ask
 * records the pending type and buttons in the atomics the main thread reads, waits for
 * AskQuestion's answer, and stores it per type in answers, which later Ask calls of that type
 * consult first. AskAbout wraps an item name as the datum. StartClock resets the timing that
 * SendRemoveProgress uses for its estimate.
 */
#include "localtools/CFSCopyObject.h"

#include "foundation/FoundationConstants.h"
#include "foundation/files/FileNames.h"
#include "foundation/threads/ChannelPayloads.h"
#include "platform/cf/CFString.h"

#include <QVariantList>

#include <algorithm>

CFSCopyObject::CFSCopyObject() : CPortComm(1) {}

CFSCopyObject::~CFSCopyObject() = default;

int CFSCopyObject::Ask(int mask, int type, uintptr_t datum, std::string* newName) {
    // Types outside 0 to kCopyQuestionTypes-1 are asked every time and never remembered.
    if (type >= 0 && type < kCopyQuestionTypes) {
        if (answers[type] == kAnswerGoOnAll)
            return kAskGoOn;
        if (answers[type] == kAnswerSkipAll)
            return kAskSkip;
    }
    buttonMask = mask;
    questionType = type;
    uint32_t length = 0;
    char* payload = nullptr;
    const int answer = AskQuestion(datum, &length, &payload);
    // Cleared once answered, so the main thread sees no question pending.
    questionType = 0;
    std::string name = payload != nullptr ? std::string(payload, length) : std::string();
    // The payload belongs to this call and is freed with delete[] whatever the answer.
    delete[] payload;
    // A new-name answer is not stored in answers, so it never repeats for later items.
    if (answer == kAnswerNewName) {
        if (newName != nullptr && !name.empty()) {
            *newName = name;
            return kAskNewName;
        }
        return kAskSkip; // a name this question cannot take leaves the item out; it never replaces
    }
    if (type >= 0 && type < kCopyQuestionTypes)
        answers[type] = answer;
    if (answer == kAnswerStop)
        return kAskStop;
    if (answer == kAnswerSkip || answer == kAnswerSkipAll)
        return kAskSkip;
    return kAskGoOn;
}

int CFSCopyObject::AskAbout(int mask, int type, const std::string& name) {
    CFStringRef text = CreateCFStringFromFileName(name);
    if (type == kQFolderExists || type == kQFileExists) {
        // An existing item asks with a description of the conflict; with the name alone it has one item.
        const QVariantList nameOnly{text != nullptr ? CFStringGetQString(text) : QString()};
        if (text != nullptr)
            CFRelease(text);
        return Ask(mask, type, reinterpret_cast<uintptr_t>(&nameOnly));
    }
    const int result = Ask(mask, type, reinterpret_cast<uintptr_t>(text));
    if (text != nullptr)
        CFRelease(text);
    return result;
}

void CFSCopyObject::StartClock() {
    doneBytes = 0;
    startTime = remainStartTime = lastSpeedTime = Now();
}

void CFSCopyObject::CountSkipped(UInt64 bytes) {
    doneBytes += static_cast<double>(bytes);
    ++skippedItems;
}

void CFSCopyObject::SetItemName(const std::string& name) {
    CFStringRef text = CreateCFStringFromFileName(name);
    itemName = text;
    if (text == nullptr)
        return;
    SendText(kMsgStatusText, text);
    CFRelease(text);
}

void CFSCopyObject::SendRemoveProgress(UInt64 done, UInt64 total) {
    const double now = Now();
    // A call within kRemoveProgressInterval of the last one sent is dropped.
    if (now - lastProgressTime <= kRemoveProgressInterval)
        return;
    lastProgressTime = now;
    // Done 25 of a total of 100 after 10 seconds gives 25 percent and (100-25)*10/25 = 30 seconds
    // left, packed as 30<<16 | 25. With nothing done, or everything done, the time stays
    // kRemoveNoSeconds. A total of 0 reads as 100 percent.
    const UInt64 percent = total == 0 ? 100 : std::min<UInt64>(done * 100 / total, 100);
    uint32_t seconds = kRemoveNoSeconds;
    const double elapsed = now - startTime;
    if (done > 0 && done < total && elapsed > 0)
        seconds = static_cast<uint32_t>(std::min(
            static_cast<double>(total - done) * elapsed / static_cast<double>(done), kRemoveNoSeconds - 1.0));
    const std::vector<uint8_t> payload =
        channel::PackProgress(seconds << 16 | static_cast<uint32_t>(percent));
    SendData(kMsgFileProgress, payload.data(), static_cast<int>(payload.size()), false);
}
