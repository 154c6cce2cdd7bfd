/*
 * Tests for text-formatting helpers: byte counts written with the thousands separator from the
 * preferences, the six-element overwrite-information list and reading it back, XOR-masked and
 * localized text, and finding the Downloads folder under a temporary home. The file also tests
 * typed reads and writes on a QVariantMap. The preferences come from a plist under the temporary
 * home, so the separator setting is local to the test.
 */
#include "foundation/util/TextFormats.h"
#include "foundation/files/FileManager.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/util/DictValues.h"

#include "testenv/support/TestHome.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {
// Converts a created CFString and then releases it, taking over the caller's reference. A null
// string is not released.
QString Take(CFStringRef s) {
    const QString text = CFStringGetQString(s);
    if (s)
        CFRelease(s);
    return text;
}

// Packs the six date parts, year first, into the array that DateFieldsToUTCDateTime reads.
UTCDateTime DateOf(int y, int mo, int d, int h, int mi, int s) {
    const int fields[6] = {y, mo, d, h, mi, s};
    return DateFieldsToUTCDateTime(fields);
}
} // namespace

TEST(TextFormats, ByteCountsUseThePreferencesSeparator) {
    UserDefaults defaults(QString::fromStdString(testenv::TemporaryHome()) + "/bytecount/Kestrow.plist");
    // NPrefs reads the separator from these defaults. The largest UInt64 checks that grouping
    // reaches all twenty digits.
    defaults.SetObject("NSThousandsSeparator", QString(","));
    NPrefs prefs(defaults);
    struct Case {
        UInt64 bytes;
        const char* text;
    } cases[] = {{0, "0 B"},
                 {999, "999 B"},
                 {1000, "1,000 B"},
                 {1234567, "1,234,567 B"},
                 {18446744073709551615ull, "18,446,744,073,709,551,615 B"}};
    for (const Case& c : cases)
        EXPECT_EQ(Take(FormatByteCount(c.bytes)), c.text) << c.bytes;
}

TEST(TextFormats, OverwriteInformationRoundTrip) {
    const UTCDateTime older = DateOf(2024, 2, 3, 4, 5, 6);
    CFStringRef name = CFStringCreateWithCString(nullptr, "a file.txt", kCFStringEncodingUTF8);
    // The given first date fills item 3, and the null second date turns item 4 into "?". Item 5
    // holds the action as a letter.
    const QVariantList items = MakeOverwriteInfoArray(name, 10, 2000, &older, nullptr, kOverwriteActionR);
    CFRelease(name);
    ASSERT_EQ(items.size(), 6);
    EXPECT_EQ(items[0].toString(), "a file.txt");
    EXPECT_EQ(items[5].toString(), "R");
    EXPECT_EQ(items[4].toString(), "?");
    EXPECT_NE(items[3].toString(), "?");

    // ReadOverwriteInfoArray fills five strings from items 1 to 5, so f[0] matches item 1 and f[3]
    // holds the "?" of item 4.
    CString f[5];
    CString* fields[5] = {&f[0], &f[1], &f[2], &f[3], &f[4]};
    int action = 0;
    ASSERT_TRUE(ReadOverwriteInfoArray(&items, fields, &action));
    EXPECT_EQ(action, kOverwriteActionR);
    EXPECT_EQ(CFStringGetQString(f[0].Get()), items[1].toString());
    EXPECT_EQ(CFStringGetQString(f[3].Get()), "?");

    // A value-initialized date is shown as "?", the same as a null one, and the second date then
    // fills item 4.
    const UTCDateTime none{};
    const QVariantList unknown = MakeOverwriteInfoArray(nullptr, 10, 10, &none, &older, kOverwriteActionD);
    EXPECT_EQ(unknown[3].toString(), "?");
    EXPECT_EQ(unknown[4].toString(), items[3].toString());

    // Actions 1 to 4 read back as they were, while 0, 5 and 9 come back as kOverwriteActionA. A
    // null field array is accepted when only the action is wanted.
    for (int a : {0, 1, 2, 3, 4, 5, 9}) {
        const QVariantList other = MakeOverwriteInfoArray(nullptr, 0, 0, nullptr, nullptr, a);
        int back = 0;
        ASSERT_TRUE(ReadOverwriteInfoArray(&other, nullptr, &back));
        EXPECT_EQ(back, a >= 1 && a <= 4 ? a : kOverwriteActionA) << a;
    }
    // A list of five elements, or no list at all, is rejected.
    QVariantList five = items.mid(0, 5);
    EXPECT_FALSE(ReadOverwriteInfoArray(&five, fields, &action));
    EXPECT_FALSE(ReadOverwriteInfoArray(nullptr, fields, &action));
}

TEST(TextFormats, XorAndLocalizedTexts) {
    CFStringRef s = nullptr;
    const char xored[] = {'a' ^ 0x27, 'b' ^ 0x27, 0};
    // The masked bytes are XORed with 0x27 into a new CFString, which Take then releases.
    XorTextToCFString(xored, &s);
    EXPECT_EQ(Take(s), "ab");
    XString text;
    CFStringRef key = CFStringCreateWithCString(nullptr, "MsgDisksView", kCFStringEncodingUTF8);
    // The key is looked up in the localized strings, and the text is copied into the XString.
    LocalizedXString(&text, key);
    CFRelease(key);
    EXPECT_TRUE(text == "Disks");
}

TEST(TextFormats, DownloadFolder) {
    const std::string downloads = testenv::TemporaryHome() + "/Downloads";
    // The folder is removed first so the lookup fails, then created so the lookup succeeds and
    // names the last path component.
    QDir(QString::fromStdString(downloads)).removeRecursively();
    FSSpec spec;
    EXPECT_FALSE(GetICDownloadFolder(&spec));
    QDir().mkpath(QString::fromStdString(downloads));
    ASSERT_TRUE(GetICDownloadFolder(&spec));
    EXPECT_EQ(spec.name, "Downloads");
}

TEST(DictValues, WidthsDefaultsAndKeep) {
    // Values stored under other types check how the getters convert.
    QVariantMap d{{"big", 70000}, {"flag", true}, {"text", QString("1")}};
    DictSetShort(&d, "s", -3);
    DictSetInt(&d, "i", 123456);
    int16_t v = 9;
    DictGetShort(d, "s", &v, 0);
    EXPECT_EQ(v, -3);
    // 70000 does not fit in 16 bits and is truncated by the conversion. The bool reads as 1.
    DictGetShort(d, "big", &v, 0);
    EXPECT_EQ(v, static_cast<int16_t>(70000));
    DictGetShort(d, "flag", &v, 0);
    EXPECT_EQ(v, 1);
    // The string "1" is not converted, so the default 5 is used.
    DictGetShort(d, "text", &v, 5);
    EXPECT_EQ(v, 5);
    v = 42;
    // kDictKeepValue as the default leaves the variable unchanged when the key is missing.
    DictGetShort(d, "missing", &v, kDictKeepValue);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(DictGetInt(d, "i"), 123456);
    // DictGetInt gives 0 for a string or a missing key.
    EXPECT_EQ(DictGetInt(d, "text"), 0);
    EXPECT_EQ(DictGetInt(d, "missing"), 0);
}
