#pragma once
// Typed descriptors and the events that carry them. A descriptor is a type code with its bytes, or for a
// list ('list') its items; integers are kept in this machine's byte order, texts and file paths as UTF-8.
// Reads coerce where the meaning is plain: texts, file paths and decimal numbers into each other, 16- and
// 32-bit integers into each other when the value fits, a single value into a one-item list.

#include "platform/events/AEConstants.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <sys/types.h>

struct AEDesc {
    DescType descriptorType = typeNull;
    QByteArray data;     // every type but 'list'
    QList<AEDesc> items; // 'list' only
};
using AEDescList = AEDesc;
using AEAddressDesc = AEDesc; // 'kpid': the 4-byte process id of the receiver

struct AppleEvent {
    AEEventClass eventClass = 0;
    AEEventID eventID = 0;
    pid_t senderPid = 0;            // the process that sent it
    pid_t targetPid = 0;            // the process it goes to
    bool replyWanted = false;       // the sender waits for an answer
    SInt32 returnID = 0;            // pairs an answer with its event
    QMap<AEKeyword, AEDesc> params; // the direct object is keyDirectObject
};

OSErr AECreateDesc(DescType typeCode, const void* dataPtr, long dataSize, AEDesc* result);
OSErr AECreateList(AEDescList* result);
OSErr AEDisposeDesc(AEDesc* desc);
// Appends at index 0, replaces an existing item (1-based) otherwise.
OSErr AEPutPtr(AEDescList* list, long index, DescType typeCode, const void* dataPtr, long dataSize);
OSErr AEPutDesc(AEDescList* list, long index, const AEDesc* desc);
OSErr AECountItems(const AEDescList* list, long* count);
// Items are 1-based; the keyword of a list item is '****'. Pointer reads copy at most maximumSize bytes and
// report the whole size in *actualSize.
OSErr AEGetNthPtr(const AEDescList* list, long index, DescType desiredType, AEKeyword* keyword,
                  DescType* typeCode, void* dataPtr, long maximumSize, long* actualSize);
OSErr AEGetNthDesc(const AEDescList* list, long index, DescType desiredType, AEKeyword* keyword,
                   AEDesc* result);

// An event to the process named by a 'kpid' address; the return id is made unique when asked to.
OSErr AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEAddressDesc* target,
                         AEReturnID returnID, AETransactionID transactionID, AppleEvent* result);
OSErr AEPutParamPtr(AppleEvent* event, AEKeyword keyword, DescType typeCode, const void* dataPtr,
                    long dataSize);
OSErr AEPutParamDesc(AppleEvent* event, AEKeyword keyword, const AEDesc* desc);
OSErr AEGetParamPtr(const AppleEvent* event, AEKeyword keyword, DescType desiredType, DescType* typeCode,
                    void* dataPtr, long maximumSize, long* actualSize);
OSErr AEGetParamDesc(const AppleEvent* event, AEKeyword keyword, DescType desiredType, AEDesc* result);

// The four characters of a code, as logs and frames show it.
QString AECodeText(FourCharCode code);

// The descriptor turned into the desired type; errAECoercionFail when it has no such form.
OSErr AECoerceDesc(const AEDesc* desc, DescType toType, AEDesc* result);
