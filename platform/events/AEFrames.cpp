/*
 * Turns events into length-prefixed frames of a binary property list, turns frames back into
 * events, and cuts a byte stream into frames. Encoding writes each code as its four-character text
 * and each descriptor as a dictionary holding its type with either data or items. Decoding checks
 * the body's depth and size and every field's type before building the event, so a frame yields
 * either a whole event or none. AEFrameReader keeps any bytes not yet used between calls to Next.
 */
#include "platform/events/AEFrames.h"

#include "platform/defaults/PropertyList.h"

#include <QVariantMap>

#include <vector>

namespace {

// Deeper lists than any event needs are refused rather than followed.
constexpr int kMaxListDepth = 16;
// An event's containers, its own dictionary and two for each list level, with room to spare.
constexpr int kMaxContainerDepth = 2 * kMaxListDepth + 8;
// Objects of a body, each counted as often as it is referred to: far more than 1 MiB of distinct ones make.
constexpr quint64 kMaxExpandedObjects = quint64(1) << 21;

// Only a text of exactly four characters, each at most 0xff, is a code. This is the inverse of
// AECodeText, so "odoc" reads back as FourCC("odoc").
bool ReadCode(const QVariant& value, FourCharCode* code) {
    if (value.typeId() != QMetaType::QString)
        return false;
    const QString text = value.toString();
    if (text.size() != 4)
        return false;
    FourCharCode result = 0;
    for (QChar c : text) {
        if (c.unicode() > 0xff)
            return false;
        result = (result << 8) | c.unicode();
    }
    *code = result;
    return true;
}

// A list keeps its items and no data, and any other type keeps its bytes and no items, which is
// the shape DescFromPlist requires.
QVariant DescToPlist(const AEDesc& desc) {
    QVariantMap map;
    map.insert(QStringLiteral("type"), AECodeText(desc.descriptorType));
    if (desc.descriptorType == typeAEList) {
        QVariantList items;
        for (const AEDesc& item : desc.items)
            items.append(DescToPlist(item));
        map.insert(QStringLiteral("items"), items);
    } else {
        map.insert(QStringLiteral("data"), desc.data);
    }
    return map;
}

// depth counts list levels from 0 at a parameter, so items nested 16 lists deep are still read and
// one level more is refused. A list without an 'items' array, or a value without 'data' bytes,
// fails the whole frame.
bool DescFromPlist(const QVariant& value, int depth, AEDesc* desc) {
    if (depth > kMaxListDepth || value.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = value.toMap();
    if (!ReadCode(map.value(QStringLiteral("type")), &desc->descriptorType))
        return false;
    if (desc->descriptorType == typeAEList) {
        const QVariant items = map.value(QStringLiteral("items"));
        if (items.typeId() != QMetaType::QVariantList)
            return false;
        for (const QVariant& item : items.toList()) {
            AEDesc made;
            if (!DescFromPlist(item, depth + 1, &made))
                return false;
            desc->items.append(made);
        }
        return true;
    }
    const QVariant data = map.value(QStringLiteral("data"));
    if (data.typeId() != QMetaType::QByteArray)
        return false;
    desc->data = data.toByteArray();
    // Integers are read by their size: a wrong one would be read past its end.
    if (desc->descriptorType == typeSInt16)
        return desc->data.size() == 2;
    if (desc->descriptorType == typeSInt32 || desc->descriptorType == typeKernelProcessID)
        return desc->data.size() == 4;
    return true;
}

} // namespace

// targetPid is not written, so an event decoded from the frame has it at 0.
QByteArray EncodeEventFrame(const AppleEvent& event) {
    QVariantMap params;
    for (auto it = event.params.constBegin(); it != event.params.constEnd(); ++it)
        params.insert(AECodeText(it.key()), DescToPlist(it.value()));
    QVariantMap map;
    map.insert(QStringLiteral("class"), AECodeText(event.eventClass));
    map.insert(QStringLiteral("id"), AECodeText(event.eventID));
    map.insert(QStringLiteral("pid"), qint64(event.senderPid));
    map.insert(QStringLiteral("reply"), event.replyWanted);
    map.insert(QStringLiteral("rid"), qint64(event.returnID));
    map.insert(QStringLiteral("params"), params);
    const QByteArray body = SerializePropertyList(map, PropertyListFormat::Binary);
    // Both a failed serialization and a body over kAEMaxFrameSize give an empty result, while a
    // real frame always has at least its 4 length bytes.
    if (body.isEmpty() || quint64(body.size()) > kAEMaxFrameSize)
        return {};
    const quint32 size = quint32(body.size());
    QByteArray frame;
    frame.reserve(4 + body.size());
    // The length is written big-endian: a 300-byte body is preceded by the bytes 00 00 01 2C.
    frame.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
    frame.append(body);
    return frame;
}

bool DecodeEventFrame(const QByteArray& body, AppleEvent* event) {
    QVariant value;
    // Frames are written in the binary form only, which is checked before the parser sees it.
    if (!IsBoundedBinaryPropertyList(body, kMaxContainerDepth, kMaxExpandedObjects) || !ParsePropertyList(body, &value) ||
        value.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = value.toMap();
    AppleEvent made;
    if (!ReadCode(map.value(QStringLiteral("class")), &made.eventClass) ||
        !ReadCode(map.value(QStringLiteral("id")), &made.eventID))
        return false;
    const QVariant pid = map.value(QStringLiteral("pid"));
    const QVariant reply = map.value(QStringLiteral("reply"));
    const QVariant rid = map.value(QStringLiteral("rid"));
    const QVariant params = map.value(QStringLiteral("params"));
    // pid and rid must be 64-bit integers, reply must be a boolean and params must be a
    // dictionary. A missing field fails this check too.
    if (pid.typeId() != QMetaType::LongLong || reply.typeId() != QMetaType::Bool ||
        rid.typeId() != QMetaType::LongLong || params.typeId() != QMetaType::QVariantMap)
        return false;
    made.senderPid = pid_t(pid.toLongLong());
    made.replyWanted = reply.toBool();
    made.returnID = SInt32(rid.toLongLong());
    const QVariantMap paramMap = params.toMap();
    for (auto it = paramMap.constBegin(); it != paramMap.constEnd(); ++it) {
        AEKeyword keyword;
        AEDesc desc;
        if (!ReadCode(it.key(), &keyword) || !DescFromPlist(it.value(), 0, &desc))
            return false;
        made.params.insert(keyword, desc);
    }
    *event = made;
    return true;
}

AEFrameReader::Result AEFrameReader::Next(AppleEvent* event) {
    if (iBuffer.size() < 4)
        return Result::NeedMore;
    const auto* head = reinterpret_cast<const unsigned char*>(iBuffer.constData());
    const quint32 size =
        (quint32(head[0]) << 24) | (quint32(head[1]) << 16) | (quint32(head[2]) << 8) | head[3];
    // A zero length cannot hold an event, and an oversized length is refused before any waiting,
    // so a bad header never makes the buffer grow toward it.
    if (size == 0 || size > kAEMaxFrameSize)
        return Result::Malformed;
    // Until the whole frame has arrived the bytes stay buffered for a later Append.
    if (quint64(iBuffer.size()) < 4 + quint64(size))
        return Result::NeedMore;
    const QByteArray body = iBuffer.mid(4, size);
    // The frame is removed before decoding, so a Malformed frame's bytes are consumed as well and
    // the next call starts at the following header.
    iBuffer.remove(0, 4 + size);
    return DecodeEventFrame(body, event) ? Result::Frame : Result::Malformed;
}
