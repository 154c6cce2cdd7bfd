/*
 * Tests how Apple events are framed for transport. EncodeEventFrame writes a 4-byte big-endian
 * length and then a binary property list body. AEFrameReader collects incoming bytes and hands
 * back an event only once a whole frame has arrived, and DecodeEventFrame parses a bare body. The
 * tests check that parameters keep their descriptor types across a round trip and that the AE
 * accessors convert a value on read only in certain cases. Helpers build frames and binary
 * property lists by hand, so the tests can feed the code bodies the encoder never makes: oversized
 * lengths, deep or shared nesting, dangling references and wrongly typed fields.
 */
#include "platform/events/AEFrames.h"

#include "platform/defaults/PropertyList.h"

#include <QVariantMap>

#include <vector>

#include <gtest/gtest.h>

namespace {

// Packs four characters with the first in the top byte, so "abcd" gives 0x61626364; it takes a
// runtime pointer, which lets the case table below hold keywords as plain strings.
FourCharCode Code(const char* text) {
    return (UInt32(UInt8(text[0])) << 24) | (UInt32(UInt8(text[1])) << 16) | (UInt32(UInt8(text[2])) << 8) |
           UInt32(UInt8(text[3]));
}

// Drops the 4-byte length prefix, leaving only the property list body.
QByteArray Body(const QByteArray& frame) {
    return frame.mid(4);
}

// Prefixes the body's size, most significant byte first; a 300-byte body gets 00 00 01 2C.
QByteArray WithLength(const QByteArray& body) {
    const quint32 size = quint32(body.size());
    QByteArray frame;
    frame.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
    return frame + body;
}

// Writes only the low `size` bytes of value, highest first, so value 0x0102 with size 4 gives 00
// 00 01 02; any higher bytes are dropped.
void PutBigEndian(QByteArray* to, quint64 value, int size) {
    for (int i = size - 1; i >= 0; --i)
        to->append(char(value >> (8 * i)));
}

// A binary property list of the objects given, object 0 on top, with 4-byte offsets and references.
QByteArray BinaryPlist(const std::vector<QByteArray>& objects) {
    QByteArray body = "bplist00";
    std::vector<quint64> offsets;
    for (const QByteArray& object : objects) {
        // Offsets count from the start of the file, including the 8-byte magic, so the first
        // object sits at offset 8.
        offsets.push_back(quint64(body.size()));
        body += object;
    }
    // The offset table starts right after the last object, and the trailer must point at it.
    const quint64 table = quint64(body.size());
    for (const quint64 offset : offsets)
        PutBigEndian(&body, offset, 4);
    // The 32-byte trailer holds six unused bytes, then offset size 4 and reference size 4, the
    // object count, top object 0, and the table's offset.
    body += QByteArray(6, '\0');
    body.append(char(4)).append(char(4));
    PutBigEndian(&body, objects.size(), 8);
    PutBigEndian(&body, 0, 8);
    PutBigEndian(&body, table, 8);
    return body;
}

// An array object of the given references (fewer than 15).
QByteArray Array(const std::vector<quint32>& refs) {
    // The high nibble 0xA marks an array and the low nibble holds the count, so 14 references give
    // 0xAE; each reference is 4 bytes to match the trailer's reference size.
    QByteArray object(1, char(0xA0 | refs.size()));
    for (const quint32 ref : refs)
        PutBigEndian(&object, ref, 4);
    return object;
}

// Covers text, a 16-bit integer, and a list holding an integer plus a nested list of a file URL
// and raw bytes that contain a NUL.
AppleEvent SampleEvent() {
    AppleEvent event;
    AECreateAppleEvent(FourCC("Kstr"), FourCC("TIms"), nullptr, 7, kAnyTransactionID, &event);
    event.replyWanted = true;
    AEPutParamPtr(&event, keyDirectObject, typeChar, "ftp://host/dir/", 15);
    const SInt16 code = -3;
    AEPutParamPtr(&event, FourCC("code"), typeSInt16, &code, sizeof code);
    AEDescList files, inner;
    AECreateList(&files);
    AECreateList(&inner);
    const SInt32 version = 210;
    AEPutPtr(&files, 0, typeSInt32, &version, sizeof version);
    AEPutPtr(&inner, 0, typeFileURL, "/tmp/a b", 8);
    AEPutPtr(&inner, 0, typeData, "\0\1\2", 3);
    AEPutDesc(&files, 0, &inner);
    AEPutParamDesc(&event, FourCC("Finf"), &files);
    return event;
}

TEST(AEFrames, EventRoundTripKeepsEveryTypeAndReadsAsAsked) {
    const QByteArray frame = EncodeEventFrame(SampleEvent());
    ASSERT_FALSE(frame.isEmpty());
    AEFrameReader reader;
    AppleEvent event;
    // Arriving a byte at a time: nothing until the last byte.
    for (qsizetype i = 0; i + 1 < frame.size(); ++i) {
        // Feeding one byte at a time checks that a partial length and a partial body both give
        // NeedMore rather than a frame or an error.
        reader.Append(frame.constData() + i, 1);
        ASSERT_EQ(reader.Next(&event), AEFrameReader::Result::NeedMore) << i;
    }
    reader.Append(frame.constData() + frame.size() - 1, 1);
    ASSERT_EQ(reader.Next(&event), AEFrameReader::Result::Frame);
    EXPECT_EQ(event.eventClass, FourCC("Kstr"));
    EXPECT_EQ(event.eventID, FourCC("TIms"));
    // SampleEvent never sets a sender pid, yet the decoded event carries this process's id.
    EXPECT_EQ(event.senderPid, getpid());
    EXPECT_TRUE(event.replyWanted);
    EXPECT_EQ(event.returnID, 7);

    char text[64] = {};
    DescType type = 0;
    long size = 0;
    ASSERT_EQ(AEGetParamPtr(&event, keyDirectObject, typeChar, &type, text, sizeof text, &size), noErr);
    EXPECT_EQ(type, typeChar);
    EXPECT_EQ(QByteArray(text, int(size)), "ftp://host/dir/");
    // A text and an integer stay apart; the 16-bit code reads as 32 bits too.
    AEDesc code;
    // typeWildCard returns the stored type as it is, so the 16-bit type shows through unchanged.
    ASSERT_EQ(AEGetParamDesc(&event, FourCC("code"), typeWildCard, &code), noErr);
    EXPECT_EQ(code.descriptorType, typeSInt16);
    SInt32 wide = 0;
    // The -3 keeps its sign when widened, and the type out reports the converted type rather than
    // the stored one.
    ASSERT_EQ(AEGetParamPtr(&event, FourCC("code"), typeSInt32, &type, &wide, sizeof wide, &size), noErr);
    EXPECT_EQ(wide, -3);
    EXPECT_EQ(type, typeSInt32);

    AEDesc files;
    ASSERT_EQ(AEGetParamDesc(&event, FourCC("Finf"), typeAEList, &files), noErr);
    long count = 0;
    ASSERT_EQ(AECountItems(&files, &count), noErr);
    EXPECT_EQ(count, 2);
    AEKeyword keyword = 0;
    SInt32 version = 0;
    // Items are numbered from 1, and items in a list come back with typeWildCard as their keyword.
    ASSERT_EQ(AEGetNthPtr(&files, 1, typeSInt32, &keyword, &type, &version, sizeof version, &size), noErr);
    EXPECT_EQ(version, 210);
    EXPECT_EQ(keyword, typeWildCard);
    AEDesc inner;
    ASSERT_EQ(AEGetNthDesc(&files, 2, typeWildCard, &keyword, &inner), noErr);
    ASSERT_EQ(AECountItems(&inner, &count), noErr);
    EXPECT_EQ(count, 2);
    // The file URL item reads back as text and gives the path.
    ASSERT_EQ(AEGetNthPtr(&inner, 1, typeChar, &keyword, &type, text, sizeof text, &size), noErr);
    EXPECT_EQ(QByteArray(text, int(size)), "/tmp/a b");
    ASSERT_EQ(AEGetNthDesc(&inner, 2, typeWildCard, &keyword, &inner), noErr);
    EXPECT_EQ(inner.data, QByteArray("\0\1\2", 3));
    // Index 0 and count + 1 both fall outside the two items.
    EXPECT_EQ(AEGetNthDesc(&files, 0, typeWildCard, &keyword, &inner), errAEIllegalIndex);
    EXPECT_EQ(AEGetNthDesc(&files, 3, typeWildCard, &keyword, &inner), errAEIllegalIndex);
}

TEST(AEFrames, ReadsCoerceOnlyWhereTheMeaningIsPlain) {
    AppleEvent event;
    AECreateAppleEvent(kCoreEventClass, kAEOpenDocuments, nullptr, 1, 0, &event);
    const SInt32 big = 70000, small = 123;
    AEPutParamPtr(&event, FourCC("bigg"), typeSInt32, &big, sizeof big);
    AEPutParamPtr(&event, FourCC("smal"), typeSInt32, &small, sizeof small);
    AEPutParamPtr(&event, FourCC("numt"), typeChar, "42", 2);
    AEPutParamPtr(&event, FourCC("word"), typeChar, "forty", 5);
    AEPutParamPtr(&event, FourCC("path"), typeFileURL, "/x/y", 4);
    AEDescList list;
    AECreateList(&list);
    AEPutParamDesc(&event, FourCC("list"), &list);

    struct Case {
        const char* keyword;
        DescType desired;
        OSErr result;
        QByteArray data;
    };
    const auto bytes = [](auto v) { return QByteArray(reinterpret_cast<const char*>(&v), sizeof v); };
    // Text such as "42" converts to integers but "forty" does not; 123 fits in 16 bits while 70000
    // exceeds 32767; an integer becomes decimal text; file URLs and text interchange; a list never
    // becomes text; an absent keyword is not found.
    const Case cases[] = {
        {"numt", typeSInt32, noErr, bytes(SInt32(42))},
        {"numt", typeSInt16, noErr, bytes(SInt16(42))},
        {"word", typeSInt32, errAECoercionFail, {}},
        {"smal", typeSInt16, noErr, bytes(SInt16(123))},
        {"bigg", typeSInt16, errAECoercionFail, {}},
        {"smal", typeChar, noErr, "123"},
        {"path", typeChar, noErr, "/x/y"},
        {"path", typeFSS, noErr, "/x/y"},
        {"numt", typeFileURL, noErr, "42"},
        {"list", typeChar, errAECoercionFail, {}},
        {"none", typeChar, errAEDescNotFound, {}},
    };
    for (const Case& c : cases) {
        AEDesc desc;
        const OSErr err = AEGetParamDesc(&event, Code(c.keyword), c.desired, &desc);
        EXPECT_EQ(err, c.result) << c.keyword;
        if (err == noErr) {
            // On success the descriptor takes the desired type, not the stored one.
            EXPECT_EQ(desc.descriptorType, c.desired) << c.keyword;
            EXPECT_EQ(desc.data, c.data) << c.keyword;
        }
    }
    // A single value asked for as a list is a list of that one item.
    AEDesc wrapped;
    ASSERT_EQ(AEGetParamDesc(&event, FourCC("path"), typeAEList, &wrapped), noErr);
    long count = 0;
    ASSERT_EQ(AECountItems(&wrapped, &count), noErr);
    EXPECT_EQ(count, 1);
    // A short buffer gets what fits and learns the whole size.
    char buffer[3] = {};
    long size = 0;
    // A null type pointer is accepted; size reports the full 4 bytes even though only 3 were
    // copied.
    ASSERT_EQ(AEGetParamPtr(&event, FourCC("path"), typeChar, nullptr, buffer, sizeof buffer, &size), noErr);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(QByteArray(buffer, 3), "/x/");
    // Lists are counted, values are not.
    AEDesc path;
    AEGetParamDesc(&event, FourCC("path"), typeWildCard, &path);
    // Counting a plain value is refused with errAEWrongDataType instead of reporting one item.
    EXPECT_EQ(AECountItems(&path, &count), errAEWrongDataType);
}

TEST(AEFrames, OneMebibyteIsTheLargestFrame) {
    AppleEvent event;
    AECreateAppleEvent(kInternetEventClass, kAEGetURL, nullptr, 1, 0, &event);
    // Leaves 300 bytes for the event's other fields and the descriptor wrapping, so the body stays
    // within the limit, as the check below confirms.
    const QByteArray fits(kAEMaxFrameSize - 300, 'x');
    AEPutParamPtr(&event, keyDirectObject, typeData, fits.constData(), fits.size());
    const QByteArray frame = EncodeEventFrame(event);
    ASSERT_FALSE(frame.isEmpty());
    EXPECT_LE(quint32(frame.size() - 4), kAEMaxFrameSize);
    AEFrameReader reader;
    reader.Append(frame.constData(), frame.size());
    AppleEvent read;
    ASSERT_EQ(reader.Next(&read), AEFrameReader::Result::Frame);
    EXPECT_EQ(read.params.value(keyDirectObject).data.size(), fits.size());

    // The payload alone equals the limit, so once wrapped the body exceeds it and the encoder
    // returns an empty frame.
    const QByteArray tooLarge(kAEMaxFrameSize, 'x');
    AEPutParamPtr(&event, keyDirectObject, typeData, tooLarge.constData(), tooLarge.size());
    EXPECT_TRUE(EncodeEventFrame(event).isEmpty());
    // A length above the limit is refused on its four bytes, before any body arrives.
    AEFrameReader announced;
    // One byte over the limit is enough to be refused.
    const quint32 size = kAEMaxFrameSize + 1;
    const char head[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    announced.Append(head, 4);
    EXPECT_EQ(announced.Next(&read), AEFrameReader::Result::Malformed);
}

// Any binary list, as a link file downloaded with a page is, not only an event: nesting that would take the
// parser's stack down is refused before the parser follows it, while a list as deep as a settings file parses.
TEST(PropertyList, ABinaryListDeeperThanAnyFileIsRefusedBeforeParsing) {
    // Each array refers to the next one, so deep is a chain of 90001 arrays and shallow a chain of
    // 31, both ending in an empty array.
    std::vector<QByteArray> deep, shallow;
    for (quint32 i = 0; i < 90000; ++i)
        deep.push_back(Array({i + 1}));
    deep.push_back(Array({}));
    for (quint32 i = 0; i < 30; ++i)
        shallow.push_back(Array({i + 1}));
    shallow.push_back(Array({}));
    QVariant value;
    EXPECT_FALSE(ParsePropertyList(BinaryPlist(deep), &value));
    EXPECT_TRUE(ParsePropertyList(BinaryPlist(shallow), &value));
}

TEST(AEFrames, MalformedBodiesAreRefused) {
    // A valid body that each case changes in only one place.
    const QByteArray good = Body(EncodeEventFrame(SampleEvent()));
    QVariant parsed;
    ASSERT_TRUE(ParsePropertyList(good, &parsed));
    const QVariantMap map = parsed.toMap();
    // Copies the valid map, then replaces the key or, when given an invalid QVariant, removes it,
    // and serializes the result as binary.
    const auto changed = [&](const QString& key, const QVariant& value) {
        QVariantMap copy = map;
        if (value.isValid())
            copy.insert(key, value);
        else
            copy.remove(key);
        return SerializePropertyList(copy, PropertyListFormat::Binary);
    };
    // Replaces every parameter with a single one under the key "----".
    const auto withParam = [&](const QVariant& desc) {
        QVariantMap params;
        params.insert(QStringLiteral("----"), desc);
        return changed(QStringLiteral("params"), params);
    };
    const auto desc = [](const QString& type, const QVariant& data) {
        return QVariantMap{{QStringLiteral("type"), type}, {QStringLiteral("data"), data}};
    };
    // Starts at one empty list and wraps it 20 times, which gives the 21 levels the case name
    // counts.
    QVariant nested = QVariantMap{{QStringLiteral("type"), QStringLiteral("list")},
                                  {QStringLiteral("items"), QVariantList{}}};
    for (int i = 0; i < 20; ++i)
        nested = QVariantMap{{QStringLiteral("type"), QStringLiteral("list")},
                             {QStringLiteral("items"), QVariantList{nested}}};
    // Bodies that would take the parser down: nesting deeper than its stack, and one list referred to
    // 14 times in each of 16 levels (14^16 copies).
    std::vector<QByteArray> deep, shared;
    for (quint32 i = 0; i < 90000; ++i)
        deep.push_back(Array({i + 1}));
    deep.push_back(Array({}));
    // Sixteen arrays each hold 14 references to the next, so the file has only 17 objects although
    // expanding it fully would copy the last one 14^16 times.
    for (quint32 i = 0; i < 16; ++i)
        shared.push_back(Array(std::vector<quint32>(14, i + 1)));
    shared.push_back(Array({}));
    const struct {
        const char* what;
        QByteArray body;
    } cases[] = {
        {"not a property list", "garbage that is no plist"},
        {"the XML form", SerializePropertyList(map, PropertyListFormat::Xml)},
        {"arrays 90000 deep", BinaryPlist(deep)},
        {"one list referred to 14^16 times", BinaryPlist(shared)},
        {"a reference past the objects", BinaryPlist({Array({7})})},
        {"an array", SerializePropertyList(QVariantList{1, 2}, PropertyListFormat::Binary)},
        {"no class", changed(QStringLiteral("class"), {})},
        {"a five-letter class", changed(QStringLiteral("class"), QStringLiteral("GURLS"))},
        {"a numeric id", changed(QStringLiteral("id"), 5)},
        {"a text pid", changed(QStringLiteral("pid"), QStringLiteral("12"))},
        {"a list of params", changed(QStringLiteral("params"), QVariantList{})},
        {"a 3-byte long", withParam(desc(QStringLiteral("long"), QByteArray("abc")))},
        {"a 4-byte short", withParam(desc(QStringLiteral("shor"), QByteArray("abcd")))},
        {"text as a string", withParam(desc(QStringLiteral("TEXT"), QStringLiteral("x")))},
        {"a list without items", withParam(QVariantMap{{QStringLiteral("type"), QStringLiteral("list")}})},
        {"lists 21 deep", withParam(nested)},
    };
    for (const auto& c : cases) {
        AppleEvent event;
        // Each body is tried bare through DecodeEventFrame and framed through the reader, and both
        // must reject it.
        EXPECT_FALSE(DecodeEventFrame(c.body, &event)) << c.what;
        AEFrameReader reader;
        const QByteArray frame = WithLength(c.body);
        reader.Append(frame.constData(), frame.size());
        EXPECT_EQ(reader.Next(&event), AEFrameReader::Result::Malformed) << c.what;
    }
    AppleEvent event;
    // The unchanged body still decodes, so each rejection comes from the one change in that case.
    EXPECT_TRUE(DecodeEventFrame(good, &event));
}

} // namespace
