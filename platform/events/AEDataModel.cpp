/*
 * Builds, fills and reads the typed descriptors and events declared in the header. Every getter
 * goes through AECoerceDesc, so list items and event parameters come back in the caller's desired
 * type, and the pointer forms then copy that coerced value's bytes out through CopyOut.
 * AECreateDesc refuses lists, leaving AECreateList to make them. When the caller asks for a
 * generated return id, events take it from one process-wide counter.
 */
#include "platform/events/AEDataModel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace {

bool IsText(DescType type) {
    return type == typeChar || type == typeUTF8Text || type == typeFileURL || type == typeFSS;
}

// Reads a 2- or 4-byte integer in this machine's byte order, or the decimal text of any text type
// after trimming white space. A size that does not match its type is refused, and so is text that
// is not one whole number, such as "12a".
bool ReadInteger(const AEDesc& desc, qint64* value) {
    if (desc.descriptorType == typeSInt16 && desc.data.size() == 2) {
        SInt16 v;
        std::memcpy(&v, desc.data.constData(), 2);
        *value = v;
        return true;
    }
    if (desc.descriptorType == typeSInt32 && desc.data.size() == 4) {
        SInt32 v;
        std::memcpy(&v, desc.data.constData(), 4);
        *value = v;
        return true;
    }
    if (IsText(desc.descriptorType)) {
        bool ok = false;
        *value = desc.data.trimmed().toLongLong(&ok, 10);
        return ok;
    }
    return false;
}

// The raw bytes of a value in this machine's byte order, the form ReadInteger reads back.
template <typename T> QByteArray Bytes(T value) {
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

// A list has no flat bytes to copy. The copy is cut to maximumSize while *actualSize still reports
// the whole size: a 10-byte text read into 4 bytes copies 4 and reports 10.
OSErr CopyOut(const AEDesc& desc, DescType* typeCode, void* dataPtr, long maximumSize, long* actualSize) {
    if (desc.descriptorType == typeAEList)
        return errAECoercionFail;
    if (typeCode)
        *typeCode = desc.descriptorType;
    if (actualSize)
        *actualSize = desc.data.size();
    if (dataPtr && maximumSize > 0)
        std::memcpy(dataPtr, desc.data.constData(), std::min<long>(maximumSize, desc.data.size()));
    return noErr;
}

} // namespace

// A list cannot be made here because its items would stay empty. A zero size with a null pointer
// gives an empty descriptor.
OSErr AECreateDesc(DescType typeCode, const void* dataPtr, long dataSize, AEDesc* result) {
    if (!result || dataSize < 0 || (dataSize > 0 && !dataPtr) || typeCode == typeAEList)
        return paramErr;
    *result = AEDesc{typeCode, QByteArray(static_cast<const char*>(dataPtr), int(dataSize)), {}};
    return noErr;
}

OSErr AECreateList(AEDescList* result) {
    if (!result)
        return paramErr;
    *result = AEDesc{typeAEList, {}, {}};
    return noErr;
}

OSErr AEDisposeDesc(AEDesc* desc) {
    if (desc)
        *desc = AEDesc{};
    return noErr;
}

// Index 0 and the index one past the end both append. With 2 items, 0 or 3 appends, 1 or 2
// replaces, and 4 or -1 gives errAEIllegalIndex.
OSErr AEPutDesc(AEDescList* list, long index, const AEDesc* desc) {
    if (!list || !desc)
        return paramErr;
    if (list->descriptorType != typeAEList)
        return errAEWrongDataType;
    if (index == 0 || index == list->items.size() + 1)
        list->items.append(*desc);
    else if (index >= 1 && index <= list->items.size())
        list->items[index - 1] = *desc;
    else
        return errAEIllegalIndex;
    return noErr;
}

OSErr AEPutPtr(AEDescList* list, long index, DescType typeCode, const void* dataPtr, long dataSize) {
    AEDesc item;
    if (OSErr err = AECreateDesc(typeCode, dataPtr, dataSize, &item))
        return err;
    return AEPutDesc(list, index, &item);
}

OSErr AECountItems(const AEDescList* list, long* count) {
    if (!list || !count)
        return paramErr;
    if (list->descriptorType != typeAEList)
        return errAEWrongDataType;
    *count = list->items.size();
    return noErr;
}

// The cases are tried in order. A wildcard or the same type copies the descriptor unchanged. Any
// value asked for as a list, even a list of another type, becomes a one-item list. A list asked
// for as anything else fails.
OSErr AECoerceDesc(const AEDesc* desc, DescType toType, AEDesc* result) {
    if (!desc || !result)
        return paramErr;
    const DescType from = desc->descriptorType;
    if (toType == typeWildCard || toType == from) {
        *result = *desc;
        return noErr;
    }
    if (toType == typeAEList) {
        AECreateList(result);
        result->items.append(*desc);
        return noErr;
    }
    if (from == typeAEList)
        return errAECoercionFail;
    // Between text types only the type code changes; the bytes are kept as they are.
    if (IsText(toType) && IsText(from)) {
        *result = AEDesc{toType, desc->data, {}};
        return noErr;
    }
    qint64 value = 0;
    // An integer becomes its decimal text, so the 4-byte value 42 becomes the text "42".
    if ((toType == typeChar || toType == typeUTF8Text) && ReadInteger(*desc, &value) && !IsText(from)) {
        *result = AEDesc{toType, QByteArray::number(value), {}};
        return noErr;
    }
    // Texts and integers become integers only when the value fits. The text " 40000" gives a
    // 4-byte 40000 but errAECoercionFail as a 16-bit value.
    if ((toType == typeSInt16 || toType == typeSInt32) && ReadInteger(*desc, &value)) {
        if (toType == typeSInt16 && value >= INT16_MIN && value <= INT16_MAX) {
            *result = AEDesc{toType, Bytes(SInt16(value)), {}};
            return noErr;
        }
        if (toType == typeSInt32 && value >= INT32_MIN && value <= INT32_MAX) {
            *result = AEDesc{toType, Bytes(SInt32(value)), {}};
            return noErr;
        }
    }
    return errAECoercionFail;
}

OSErr AEGetNthDesc(const AEDescList* list, long index, DescType desiredType, AEKeyword* keyword,
                   AEDesc* result) {
    if (!list || !result)
        return paramErr;
    if (list->descriptorType != typeAEList)
        return errAEWrongDataType;
    // Items are 1-based, and the keyword is reported as '****' because list items carry none.
    if (index < 1 || index > list->items.size())
        return errAEIllegalIndex;
    if (keyword)
        *keyword = typeWildCard;
    return AECoerceDesc(&list->items[index - 1], desiredType, result);
}

OSErr AEGetNthPtr(const AEDescList* list, long index, DescType desiredType, AEKeyword* keyword,
                  DescType* typeCode, void* dataPtr, long maximumSize, long* actualSize) {
    AEDesc item;
    if (OSErr err = AEGetNthDesc(list, index, desiredType, keyword, &item))
        return err;
    return CopyOut(item, typeCode, dataPtr, maximumSize, actualSize);
}

OSErr AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEAddressDesc* target,
                         AEReturnID returnID, AETransactionID transactionID, AppleEvent* result) {
    if (!result)
        return paramErr;
    // Without a target the event's targetPid stays 0. A target must be a 'kpid' of exactly 4
    // bytes.
    pid_t pid = 0;
    if (target) {
        if (target->descriptorType != typeKernelProcessID || target->data.size() != sizeof(SInt32))
            return errAEWrongDataType;
        SInt32 value;
        std::memcpy(&value, target->data.constData(), sizeof value);
        pid = value;
    }
    // One counter serves the whole process, so the first generated return id is 1. Atomic
    // increments give each caller a distinct id.
    static std::atomic<SInt32> lastReturnID{0};
    *result = AppleEvent{};
    result->eventClass = eventClass;
    result->eventID = eventID;
    result->senderPid = getpid();
    result->targetPid = pid;
    result->returnID = returnID == kAutoGenerateReturnID ? ++lastReturnID : returnID;
    return noErr;
}

OSErr AEPutParamDesc(AppleEvent* event, AEKeyword keyword, const AEDesc* desc) {
    if (!event || !desc)
        return paramErr;
    // A keyword that is already present has its descriptor replaced.
    event->params.insert(keyword, *desc);
    return noErr;
}

OSErr AEPutParamPtr(AppleEvent* event, AEKeyword keyword, DescType typeCode, const void* dataPtr,
                    long dataSize) {
    AEDesc desc;
    if (OSErr err = AECreateDesc(typeCode, dataPtr, dataSize, &desc))
        return err;
    return AEPutParamDesc(event, keyword, &desc);
}

OSErr AEGetParamDesc(const AppleEvent* event, AEKeyword keyword, DescType desiredType, AEDesc* result) {
    if (!event || !result)
        return paramErr;
    // A missing parameter returns errAEDescNotFound before any coercion is tried.
    const auto found = event->params.constFind(keyword);
    if (found == event->params.constEnd())
        return errAEDescNotFound;
    return AECoerceDesc(&found.value(), desiredType, result);
}

OSErr AEGetParamPtr(const AppleEvent* event, AEKeyword keyword, DescType desiredType, DescType* typeCode,
                    void* dataPtr, long maximumSize, long* actualSize) {
    AEDesc desc;
    if (OSErr err = AEGetParamDesc(event, keyword, desiredType, &desc))
        return err;
    return CopyOut(desc, typeCode, dataPtr, maximumSize, actualSize);
}

// The highest byte comes first and each byte is read as Latin-1, so FourCC("odoc") gives "odoc".
// ReadCode in the frame code turns such text back into the code.
QString AECodeText(FourCharCode code) {
    const char text[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    return QString::fromLatin1(text, 4);
}
