/*
 * Checks the text-encoding layer. MacRoman must decode all 256 byte values to 256 distinct UTF-16
 * units and encode them back, both directly and through a CF string. A Latin-1 converter must stop
 * at a full output buffer and report how much it read and wrote. The Pascal-string converters must
 * mark a character with no MacRoman form and cut a long name to the 255 bytes a length byte
 * allows.
 */
#include "platform/text/TextEncodings.h"
#include "platform/cf/CFString.h"
#include "platform/text/TextEncodingConverter.h"
#include "platform/text/UnicodeTextInfo.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

TEST(TextEncodings, MacRomanRoundTripsAllByteValues) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    std::u16string units;
    // The decoded units are checked for being all distinct, so no two bytes share a character and
    // the round trip can rebuild every byte.
    ASSERT_TRUE(text::DecodeToUtf16(kTextEncodingMacRoman, all.data(), all.size(), units));
    ASSERT_EQ(units.size(), 256u);
    EXPECT_EQ(std::set<char16_t>(units.begin(), units.end()).size(), 256u)
        << "two bytes map to one character";
    std::string back;
    ASSERT_TRUE(text::EncodeFromUtf16(kTextEncodingMacRoman, units.data(), units.size(), back));
    EXPECT_EQ(back, all);

    // The same through a string value (a C string cannot hold byte 0).
    CFStringRef s = CFStringCreateWithCString(nullptr, all.c_str() + 1, kCFStringEncodingMacRoman);
    ASSERT_NE(s, nullptr);
    char buffer[257];
    ASSERT_TRUE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingMacRoman));
    EXPECT_EQ(std::string(buffer), all.substr(1));
    CFRelease(s);
}

TEST(TextEncodingConverter, ReportsAFullOutputAndKeepsWhatFitted) {
    TECObjectRef tec = nullptr;
    ASSERT_EQ(TECCreateConverter(&tec, kTextEncodingISOLatin1, kTextEncodingUnicodeDefault), noErr);
    const UInt8 in[] = {'a', 0xE9, 'c', 'd'};
    UInt8 out[6];
    ByteCount read = 0, written = 0;
    // The 6-byte output holds three UTF-16 units, so a, é and c are converted and d is left over:
    // 3 bytes read, 6 written.
    EXPECT_EQ(TECConvertText(tec, in, 4, &read, out, sizeof out, &written), kTECOutputBufferFullStatus);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(written, 6u);
    // The second unit is read from bytes 2 and 3, low byte first.
    EXPECT_EQ(out[2] | (out[3] << 8), 0xE9);
    EXPECT_EQ(TECDisposeConverter(tec), noErr);

    EXPECT_EQ(TECCreateConverter(&tec, 0x7777, kTextEncodingUnicodeDefault), kTextUnsupportedEncodingErr);
    // A failed create leaves the handle null.
    EXPECT_EQ(tec, nullptr);
}

TEST(UnicodeTextInfo, PStringsCarryNamesAndMarkMissingCharacters) {
    UnicodeToTextInfo toText = nullptr;
    TextToUnicodeInfo toUnicode = nullptr;
    ASSERT_EQ(CreateUnicodeToTextInfoByEncoding(kTextEncodingMacRoman, &toText), noErr);
    ASSERT_EQ(CreateTextToUnicodeInfoByEncoding(kTextEncodingMacRoman, &toUnicode), noErr);

    const UniChar name[] = {'d', 0xE9, 0x4E2D, 'x'}; // the CJK character has no MacRoman form
    Str255 p;
    // The length is given in bytes: 4 units make 8. The character without a MacRoman form comes
    // out as ?.
    EXPECT_EQ(ConvertFromUnicodeToPString(toText, sizeof name, name, p), noErr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p + 1), p[0]), "d\x8e?x");

    UniChar back[8];
    ByteCount written = 0;
    EXPECT_EQ(ConvertFromPStringToUnicode(toUnicode, p, sizeof back, &written, back), noErr);
    // written counts bytes, so the 4 characters come back as 8.
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(back[1], 0xE9);

    std::u16string longName(300, u'n');
    EXPECT_EQ(ConvertFromUnicodeToPString(toText, longName.size() * 2,
                                          reinterpret_cast<const UniChar*>(longName.data()), p),
              kTECOutputBufferFullStatus);
    // 300 characters are cut to 255, the most a length byte can give, and the call reports the
    // full buffer.
    EXPECT_EQ(p[0], 255);

    DisposeUnicodeToTextInfo(&toText);
    DisposeTextToUnicodeInfo(&toUnicode);
    // The Dispose calls take the handle's address so they can null it.
    EXPECT_EQ(toText, nullptr);
}

} // namespace
