#include "platform/cf/CFString.h"
#include "platform/cf/CFData.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Owns one reference for the length of a test.
struct Held {
    CFTypeRef value;
    explicit Held(CFTypeRef v) : value(v) {}
    ~Held() {
        if (value)
            CFRelease(value);
    }
};

std::string Utf8(CFStringRef s) {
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

TEST(CFString, GetCStringNeedsRoomForTheTerminatorAndAMappableText) {
    Held s(CFStringCreateWithCString(nullptr, "caf\xc3\xa9", kCFStringEncodingUTF8));
    auto str = static_cast<CFStringRef>(s.value);
    char buffer[8];
    EXPECT_TRUE(CFStringGetCString(str, buffer, 5, kCFStringEncodingMacRoman));
    EXPECT_STREQ(buffer, "caf\x8e");
    EXPECT_FALSE(CFStringGetCString(str, buffer, 4, kCFStringEncodingMacRoman));
    EXPECT_FALSE(CFStringGetCString(str, buffer, 8, kCFStringEncodingASCII));
    EXPECT_TRUE(CFStringGetCString(str, buffer, 6, kCFStringEncodingUTF8));
}

TEST(CFString, FormatFillsObjectsTextsAndNumbers) {
    Held name(CFStringCreateWithCString(nullptr, "f\xc3\xbcr", kCFStringEncodingUTF8));
    Held out(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@: %s %d%% %5.1f %lld %@ %x"), name.value,
                                      "b\xc3\xa4r", 42, 2.25, 1LL << 40, nullptr, 255));
    ASSERT_NE(out.value, nullptr);
    EXPECT_EQ(Utf8(static_cast<CFStringRef>(out.value)),
              "f\xc3\xbcr: b\xc3\xa4r 42%   2.2 1099511627776 (null) ff");
    Held bad(CFStringCreateWithFormat(nullptr, nullptr, CFSTR("50%")));
    EXPECT_EQ(bad.value, nullptr);
}

TEST(CFString, CompareAndFindFollowTheirOptions) {
    Held text(CFStringCreateWithCString(nullptr, "a/b/a/B", kCFStringEncodingASCII));
    auto t = static_cast<CFStringRef>(text.value);
    EXPECT_EQ(CFStringFind(t, CFSTR("a"), 0).location, 0);
    EXPECT_EQ(CFStringFind(t, CFSTR("a"), kCFCompareBackwards).location, 4);
    EXPECT_EQ(CFStringFind(t, CFSTR("b"), kCFCompareBackwards | kCFCompareCaseInsensitive).location, 6);
    EXPECT_EQ(CFStringFind(t, CFSTR("/B"), kCFCompareBackwards | kCFCompareAnchored).location, 5);
    EXPECT_EQ(CFStringFind(t, CFSTR("b/"), kCFCompareAnchored).location, kCFNotFound);
    EXPECT_EQ(CFStringCompare(CFSTR("abc"), CFSTR("ABC"), 0), kCFCompareGreaterThan);
    EXPECT_EQ(CFStringCompare(CFSTR("abc"), CFSTR("ABC"), kCFCompareCaseInsensitive), kCFCompareEqualTo);
}

TEST(CFString, ConstantStringsAreSharedAndSurviveRelease) {
    CFStringRef a = CFSTR("same");
    EXPECT_EQ(a, CFSTR("same"));
    CFRelease(a);
    CFRelease(CFStringCreateCopy(nullptr, a));
    EXPECT_EQ(Utf8(a), "same");
}

TEST(CFData, CopiesOrBorrowsBytes) {
    UInt8 bytes[] = {1, 2, 3};
    Held copy(CFDataCreate(nullptr, bytes, 3));
    Held borrowed(CFDataCreateWithBytesNoCopy(nullptr, bytes, 3, kCFAllocatorNull));
    bytes[0] = 9;
    EXPECT_EQ(CFDataGetBytePtr(static_cast<CFDataRef>(copy.value))[0], 1);
    EXPECT_EQ(CFDataGetBytePtr(static_cast<CFDataRef>(borrowed.value))[0], 9);
    EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(borrowed.value)), 3);
}

} // namespace
