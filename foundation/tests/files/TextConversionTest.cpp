/*
 * Checks the conversions between byte strings and CoreFoundation strings: percent encoding and
 * decoding, byte-to-string and string-to-byte conversion through the shared converters or their
 * fallbacks, Unicode buffers and HFS names, and eight threads using the shared converters at once.
 * Each test's fixture calls FoundationInitialize first, because the converters the functions fall
 * back on exist only between FoundationInitialize and FoundationTerminate.
 */
#include "foundation/files/TextConversion.h"
#include "foundation/FoundationInitialize.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Results are compared as UTF-8 bytes by going through a Qt string.
std::string Utf8(CFStringRef s) {
    return CFStringGetQString(s).toStdString();
}
std::string Utf8(const CString& s) {
    return Utf8(s.Get());
}

class TextConversion : public ::testing::Test {
protected:
    void SetUp() override { FoundationInitialize(); }
};

TEST_F(TextConversion, PercentEncodingKeepsUnreservedAndTheGivenBytes) {
    const struct {
        std::string in;
        const char* alsoKeep;
        std::string out;
    } cases[] = {
        {"aZ09-._~", "", "aZ09-._~"},
        {"a b/c", "", "a%20b%2Fc"},
        {"a b/c", "/", "a%20b/c"},
        {"d\xC3\xA9", "", "d%C3%A9"},
        {std::string("x\0y", 3), "", "x%00y"},
        {"%+@", "@", "%25%2B@"},
        {"", "/", ""},
    };
    // Only unreserved ASCII and the alsoKeep bytes pass through; every other byte, "%" and a NUL
    // inside the text among them, becomes %XX with uppercase hex. The NUL case is built with an
    // explicit length of 3, or the string would end at it.
    for (const auto& c : cases)
        EXPECT_EQ(URLEncodeBytes(c.in, c.alsoKeep), c.out) << c.in;
}

TEST_F(TextConversion, PercentDecoding) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a%20b", "a b"},         {"%2F", "/"},       {"%4", "%4"},
        {"%zz", "%zz"},           {"100%", "100%"},   {"%41%62", "Ab"},
        {"%e9t%C3", "\xe9t\xc3"}, {"a%00b", "a%00b"}, {"", ""},
    };
    // Incomplete or non-hex escapes are copied literally, and %00 stays as text instead of putting
    // a NUL into the C string.
    for (const Case& c : cases) {
        XString out;
        URLDecodeCString(c.in, &out);
        EXPECT_STREQ(out.Text(), c.out) << c.in;
    }
    XString fromNull("x");
    // A null input clears the output instead of keeping its old text.
    URLDecodeCString(nullptr, &fromNull);
    EXPECT_STREQ(fromNull.Text(), "");

    struct Wide {
        const char* utf8;
        const char* out;
    } wide[] = {{"x%2fy", "x/y"},
                {"%\xe2\x82\xac"
                 "1",
                 "%\xe2\x82\xac"
                 "1"},
                {"%e9", "\xc3\xa9"},
                {"", ""}};
    // Lowercase hex is decoded, and a "%" followed by a non-ASCII character stays literal.
    for (const Wide& c : wide) {
        CFStringRef in = CFStringCreateWithCString(nullptr, c.utf8, kCFStringEncodingUTF8);
        CFStringRef out = nullptr;
        URLDecodeCFString(in, &out);
        EXPECT_EQ(Utf8(out), c.out) << c.utf8;
        // URLDecodeCFString hands back a string the caller owns, so both strings are released.
        CFRelease(out);
        CFRelease(in);
    }

    struct Hex {
        char c;
        int value;
    } hex[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'f', 15}, {'G', 0}, {'*', 10}, {'?', 15}, {' ', 0}};
    // Characters that are not hex digits give no error; the table pins the values they map to.
    for (const Hex& h : hex)
        EXPECT_EQ(HexDigitValue(h.c), h.value) << h.c;
}

TEST_F(TextConversion, ServerBytesBecomeStringsWholeWhateverTheirLength) {
    // 300 bytes ending in a non-ASCII byte; with no converter the whole name must come through,
    // not 255 characters of it.
    std::string latin(300, 'a');
    latin[299] = '\xe9';
    CString out;
    CStringToCFString(latin.c_str(), &out, nullptr, false);
    ASSERT_EQ(out.GetLength(), 300) << "a long name is not cut at 255 characters";
    EXPECT_EQ(out.CharAt(299), 0xE9);

    // With the last argument true, percent escapes are decoded as well, so "%20" turns into a
    // space.
    CStringToCFString("d\xc3\xa9j\xc3\xa0%20vu", &out, gConverterUTF8ToUnicode, true);
    EXPECT_EQ(Utf8(out), "d\xc3\xa9j\xc3\xa0 vu");

    CStringToCFString("bad\xe9utf8", &out, gConverterUTF8ToUnicode, false);
    EXPECT_TRUE(out.IsEmpty()) << "malformed UTF-8 falls back to ASCII, which cannot hold it";
    CStringToCFString("plain", &out, gConverterUTF8ToUnicode, false);
    EXPECT_EQ(Utf8(out), "plain");

    CString untouched("keep");
    // A null input leaves the output as it was.
    CStringToCFString(nullptr, &untouched, nullptr, false);
    EXPECT_EQ(Utf8(untouched), "keep");

    CString decoded;
    URLDecodeToCFString("caf%C3%A9", &decoded);
    EXPECT_EQ(Utf8(decoded), "caf\xc3\xa9");
}

TEST_F(TextConversion, StringsBecomeServerBytes) {
    CFStringRef euro =
        CFStringCreateWithCString(nullptr, "5 \xe2\x82\xac caf\xc3\xa9", kCFStringEncodingUTF8);
    char buffer[32];
    EXPECT_TRUE(CFStringToCString(euro, buffer, sizeof buffer, gConverterUnicodeToUTF8));
    EXPECT_STREQ(buffer, "5 \xe2\x82\xac caf\xc3\xa9");
    EXPECT_FALSE(CFStringToCString(euro, buffer, sizeof buffer, nullptr)) << "Latin-1 has no euro sign";
    EXPECT_STREQ(buffer, "5 \xdb caf\x8e") << "so the MacRoman form is given";
    // A size of 5 leaves four bytes of text plus the terminator: "5 " takes two, and the next
    // character needs three in UTF-8, which would make five, so conversion stops before it and
    // still reports success.
    EXPECT_TRUE(CFStringToCString(euro, buffer, 5, gConverterUnicodeToUTF8));
    EXPECT_STREQ(buffer, "5 ") << "cut before a character that does not fit";
    CFRelease(euro);

    CFStringRef cafe = CFStringCreateWithCString(nullptr, "caf\xc3\xa9", kCFStringEncodingUTF8);
    EXPECT_TRUE(CFStringToCString(cafe, buffer, sizeof buffer, nullptr));
    EXPECT_STREQ(buffer, "caf\xe9");
    strcpy(buffer, "same");
    // A null string returns false and leaves the buffer untouched.
    EXPECT_FALSE(CFStringToCString(nullptr, buffer, sizeof buffer, nullptr));
    EXPECT_STREQ(buffer, "same");

    FoundationTerminate();
    // After FoundationTerminate the same call that succeeded above fails and gives fallback bytes;
    // initializing again afterwards restores gConverterUnicodeToText.
    EXPECT_FALSE(CFStringToCString(cafe, buffer, sizeof buffer, nullptr)) << "no shared converter";
    EXPECT_STREQ(buffer, "caf\x8e");
    FoundationInitialize();
    EXPECT_NE(gConverterUnicodeToText, nullptr);
    CFRelease(cafe);
}

TEST_F(TextConversion, UnicodeBuffersReportTheBytesWritten) {
    UInt16 buffer[8];
    // buffer[0] goes in as 6 and comes back as 6, with the characters starting at buffer[1], so
    // the third character sits in buffer[3].
    buffer[0] = 6;
    EXPECT_TRUE(CStringToUniCharsTEC("ab\xe9"
                                     "d",
                                     buffer, nullptr));
    EXPECT_EQ(buffer[0], 6);
    EXPECT_EQ(buffer[3], 0xE9);
    buffer[0] = 14;
    // A byte that can never appear in UTF-8 makes the conversion fail.
    EXPECT_FALSE(CStringToUniCharsTEC("x\xff", buffer, gConverterUTF8ToUnicode));
}

TEST_F(TextConversion, ByteNamesAndUnicodeNames) {
    HFSUniStr255 name;
    ASSERT_TRUE(CStringToHFSUniStr255("r\x8esum\x8e", &name, nullptr)); // MacRoman
    ASSERT_EQ(name.length, 6);
    EXPECT_EQ(name.unicode[1], 0xE9);
    char back[256];
    ASSERT_TRUE(HFSUniStr255ToCString(&name, back, nullptr));
    EXPECT_STREQ(back, "r\x8esum\x8e");
    Str255 p;
    ASSERT_TRUE(HFSUniStr255ToPString(&name, p, nullptr));
    // p[0] is the Pascal length byte, the same 6 characters as name.length.
    EXPECT_EQ(p[0], 6);

    TextToUnicodeInfo latin = nullptr;
    // An explicit Latin-1 converter replaces the default that is used when the converter is null.
    ASSERT_EQ(CreateTextToUnicodeInfoByEncoding(kTextEncodingISOLatin1, &latin), noErr);
    ASSERT_TRUE(CStringToHFSUniStr255("\xe9", &name, latin));
    EXPECT_EQ(name.unicode[0], 0xE9);
    DisposeTextToUnicodeInfo(&latin);

    const UniChar mixed[] = {'a', 0x4E2D, 'b'};
    // A character with no byte form in the default encoding becomes '?'.
    ASSERT_TRUE(UniCharsToCString(mixed, 3, back, nullptr));
    EXPECT_STREQ(back, "a?b");
}

// Eight threads convert through the same shared converters at once; every result must be its own text.
TEST_F(TextConversion, EightThreadsShareTheConverters) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 400;
    // Each thread counts mismatches only in its own slot, so the counters need no locking.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < kRounds; ++i) {
                // Each string is unique to its thread and round, and its length grows with t: at
                // most 56 bytes, so the 128-byte buffers always suffice.
                const std::string latin =
                    "n\xe9" + std::to_string(t) + "-" + std::to_string(i) + std::string(t * 7, 'x');
                CString fromLatin;
                CStringToCFString(latin.c_str(), &fromLatin, nullptr, false);
                char back[128];
                if (!CFStringToCString(fromLatin.Get(), back, sizeof back, nullptr) || latin != back)
                    ++wrong[t];
                char utf8[128];
                CString fromUtf8;
                if (!CFStringToCString(fromLatin.Get(), utf8, sizeof utf8, gConverterUnicodeToUTF8))
                    ++wrong[t];
                CStringToCFString(utf8, &fromUtf8, gConverterUTF8ToUnicode, false);
                // The UTF-8 round trip must give back the same string as the default conversion.
                if (!(fromUtf8 == fromLatin))
                    ++wrong[t];
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

} // namespace
