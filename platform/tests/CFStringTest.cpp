/*
 * Tests the CFString and CFData layer. It checks string creation from bytes in four encodings,
 * writing strings back out, formatting, searching, comparing, constant strings, and copied versus
 * borrowed data. The encoding results are compared with the text:: decode and encode functions,
 * byte for byte. Held releases each created object at the end of its scope and tolerates null, so
 * refused creations can be checked too.
 */
#include "platform/cf/CFString.h"
#include "platform/cf/CFData.h"

#include <QString>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Owns one reference for the length of a test.
struct Held {
    CFTypeRef value;
    explicit Held(CFTypeRef v) : value(v) {}
    // Null when creation was refused, and then there is nothing to release.
    ~Held() {
        if (value)
            CFRelease(value);
    }
};

std::string Utf8(CFStringRef s) {
    // Converts through QString so that results compare as UTF-8 bytes.
    return CFStringGetQString(s).toStdString();
}

TEST(CFString, DecodesEachEncodingAndRefusesWhatItCannotHold) {
    struct Case {
        const char* bytes;
        CFStringEncoding encoding;
        bool ok;
        const char* utf8;
    } cases[] = {
        {"caf\x8e", kCFStringEncodingMacRoman, true, "caf\xc3\xa9"},
        {"caf\xe9", kCFStringEncodingISOLatin1, true, "caf\xc3\xa9"},
        {"caf\xc3\xa9", kCFStringEncodingUTF8, true, "caf\xc3\xa9"},
        {"plain", kCFStringEncodingASCII, true, "plain"},
        {"caf\xe9", kCFStringEncodingASCII, false, ""},
        {"caf\xe9", kCFStringEncodingUTF8, false, ""}, // not valid UTF-8
    };
    for (const Case& c : cases) {
        Held s(CFStringCreateWithCString(nullptr, c.bytes, c.encoding));
        EXPECT_EQ(s.value != nullptr, c.ok) << c.bytes;
        if (s.value) {
            EXPECT_EQ(Utf8(static_cast<CFStringRef>(s.value)), c.utf8);
        }
    }
}

// Names are decoded without iconv for the common encodings; the answers must be iconv's, byte for byte,
// both ways, for the texts servers send and for the malformed ones they sometimes do.
TEST(CFString, DecodesAndEncodesExactlyAsIconvDoes) {
    std::vector<std::string> texts = {
        "",
        "plain name.txt",
        std::string("nul\0inside", 10),
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", // two, three and four bytes
        "\xef\xbb\xbf"
        "bom",          // a byte order mark stays a character
        "\xef\xbf\xbe", // U+FFFE
        "caf\xe9",      // Latin-1, not UTF-8
        "\x8e\xff\x80", // MacRoman / stray continuation bytes
        "\xc0\x80",
        "\xe0\x80\xaf",
        "\xf0\x80\x80\xaf", // overlong forms
        "\xed\xa0\x80",
        "\xed\xbf\xbf", // surrogates
        "\xf4\x90\x80\x80",
        "\xf8\x88\x80\x80\x80", // past U+10FFFF, five bytes
        "\xe2\x82",
        "ab\xf0\x9f\x98", // cut short
        "\xc3\x28",
        "\xe2\x28\xa1", // a continuation byte missing
    };
    // And short random byte strings, most of them near valid UTF-8.
    std::mt19937 random(46);
    const unsigned char pieces[] = {'a',  0x7f, 0x80, 0xbf, 0xc2, 0xdf, 0xe0,
                                    0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
    for (int n = 0; n < 500; ++n) {
        std::string bytes;
        // count is drawn once in the loop's init, giving strings of 0 to 5 bytes. About a third of
        // the bytes are uniform; the rest come from pieces, which sit at UTF-8 lead and
        // continuation boundaries. The fixed seed gives the same strings on every run.
        for (unsigned k = 0, count = random() % 6; k < count; ++k)
            bytes += static_cast<char>(random() % 3 == 0 ? random() % 256 : pieces[random() % sizeof pieces]);
        texts.push_back(bytes);
    }
    const CFStringEncoding encodings[] = {kCFStringEncodingUTF8, kCFStringEncodingASCII,
                                          kCFStringEncodingISOLatin1, kCFStringEncodingMacRoman};
    for (const std::string& bytes : texts) {
        for (CFStringEncoding encoding : encodings) {
            std::u16string expected;
            // DecodeToUtf16 is the reference: CFStringCreateWithBytes must refuse exactly when it
            // does.
            const bool valid = text::DecodeToUtf16(encoding, bytes.data(), bytes.size(), expected);
            // false turns off external-representation handling, so a leading byte order mark stays
            // in the text, as the "bom" case expects.
            Held s(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                           static_cast<CFIndex>(bytes.size()), encoding, false));
            ASSERT_EQ(s.value != nullptr, valid) << testing::PrintToString(bytes) << " in " << encoding;
            if (!valid)
                continue;
            const QString got = CFStringGetQString(static_cast<CFStringRef>(s.value));
            ASSERT_EQ(got.toStdU16String(), expected) << testing::PrintToString(bytes) << " in " << encoding;
            // Back into each encoding: the same bytes, or the same refusal, as iconv gives.
            for (CFStringEncoding back : encodings) {
                std::string want;
                const bool fits = text::EncodeFromUtf16(back, expected.data(), expected.size(), want);
                // Sized so that room is never the reason for a refusal: the expected bytes, four
                // per input byte, and slack for the terminator.
                std::vector<char> buffer(want.size() + bytes.size() * 4 + 8);
                const bool wrote = CFStringGetCString(static_cast<CFStringRef>(s.value), buffer.data(),
                                                      static_cast<CFIndex>(buffer.size()), back);
                ASSERT_EQ(wrote, fits) << testing::PrintToString(bytes) << " into " << back;
                if (wrote) {
                    // Only want.size() bytes are compared; the terminator is checked in a separate
                    // test.
                    EXPECT_EQ(std::string(buffer.data(), want.size()), want) << testing::PrintToString(bytes);
                }
            }
        }
    }
    // A lone surrogate has no UTF-8 form.
    const UniChar lone[] = {'a', 0xD800, 'b'};
    Held s(CFStringCreateWithCharacters(nullptr, lone, 3));
    char buffer[16];
    // A high surrogate at index 1 with no low surrogate after it.
    EXPECT_FALSE(
        CFStringGetCString(static_cast<CFStringRef>(s.value), buffer, sizeof buffer, kCFStringEncodingUTF8));
}

TEST(CFString, GetCStringNeedsRoomForTheTerminatorAndAMappableText) {
    Held s(CFStringCreateWithCString(nullptr, "caf\xc3\xa9", kCFStringEncodingUTF8));
    auto str = static_cast<CFStringRef>(s.value);
    char buffer[8];
    // "café" is four MacRoman bytes, so 5 leaves room for the terminator and 4 does not.
    EXPECT_TRUE(CFStringGetCString(str, buffer, 5, kCFStringEncodingMacRoman));
    EXPECT_STREQ(buffer, "caf\x8e");
    EXPECT_FALSE(CFStringGetCString(str, buffer, 4, kCFStringEncodingMacRoman));
    // é has no ASCII form, so even ample room fails.
    EXPECT_FALSE(CFStringGetCString(str, buffer, 8, kCFStringEncodingASCII));
    // In UTF-8 é takes two bytes, giving five bytes plus the terminator.
    EXPECT_TRUE(CFStringGetCString(str, buffer, 6, kCFStringEncodingUTF8));
}

TEST(CFString, FormatFillsObjectsTextsAndNumbers) {
    Held name(CFStringCreateWithCString(nullptr, "f\xc3\xbcr", kCFStringEncodingUTF8));
    // Expected pieces: %5.1f of 2.25 gives "  2.2" padded to five characters, 1LL << 40 is
    // 1099511627776, a null %@ gives "(null)", and %x of 255 gives "ff".
    Held out(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@: %s %d%% %5.1f %lld %@ %x"), name.value,
                                      "b\xc3\xa4r", 42, 2.25, 1LL << 40, nullptr, 255));
    ASSERT_NE(out.value, nullptr);
    EXPECT_EQ(Utf8(static_cast<CFStringRef>(out.value)),
              "f\xc3\xbcr: b\xc3\xa4r 42%   2.2 1099511627776 (null) ff");
    // A lone '%' at the end makes the whole format fail with null rather than text.
    Held bad(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("50%")));
    EXPECT_EQ(bad.value, nullptr);
}

TEST(CFString, CompareAndFindFollowTheirOptions) {
    Held text(CFStringCreateWithCString(nullptr, "a/b/a/B", kCFStringEncodingASCII));
    auto t = static_cast<CFStringRef>(text.value);
    // Indices in "a/b/a/B": a=0, /=1, b=2, /=3, a=4, /=5, B=6. Searching backwards finds the last
    // "a" at 4, and case-insensitively the last "b" is the B at 6.
    EXPECT_EQ(CFStringFind(t, CFSTR("a"), 0).location, 0);
    EXPECT_EQ(CFStringFind(t, CFSTR("a"), kCFCompareBackwards).location, 4);
    EXPECT_EQ(CFStringFind(t, CFSTR("b"), kCFCompareBackwards | kCFCompareCaseInsensitive).location, 6);
    // Anchored with backwards means the match must end at the text's end, so "/B" is found at 5.
    // Anchored alone must start at 0, where "b/" is not.
    EXPECT_EQ(CFStringFind(t, CFSTR("/B"), kCFCompareBackwards | kCFCompareAnchored).location, 5);
    EXPECT_EQ(CFStringFind(t, CFSTR("b/"), kCFCompareAnchored).location, kCFNotFound);
    // Compared case-sensitively, 'a' (0x61) sorts after 'A' (0x41).
    EXPECT_EQ(CFStringCompare(CFSTR("abc"), CFSTR("ABC"), 0), kCFCompareGreaterThan);
    EXPECT_EQ(CFStringCompare(CFSTR("abc"), CFSTR("ABC"), kCFCompareCaseInsensitive), kCFCompareEqualTo);
}

TEST(CFString, ConstantStringsAreSharedAndSurviveRelease) {
    CFStringRef a = CFSTR("same");
    EXPECT_EQ(a, CFSTR("same"));
    // Releasing a constant string, or a copy of one, must leave it usable.
    CFRelease(a);
    CFRelease(CFStringCreateCopy(nullptr, a));
    EXPECT_EQ(Utf8(a), "same");
}

TEST(CFData, CopiesOrBorrowsBytes) {
    UInt8 bytes[] = {1, 2, 3};
    Held copy(CFDataCreate(nullptr, bytes, 3));
    Held borrowed(CFDataCreateWithBytesNoCopy(nullptr, bytes, 3, kCFAllocatorNull));
    // After the source changes, the copy still holds 1 while the borrowed data sees 9.
    // kCFAllocatorNull means the data never frees the bytes.
    bytes[0] = 9;
    EXPECT_EQ(CFDataGetBytePtr(static_cast<CFDataRef>(copy.value))[0], 1);
    EXPECT_EQ(CFDataGetBytePtr(static_cast<CFDataRef>(borrowed.value))[0], 9);
    EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(borrowed.value)), 3);
}

} // namespace
