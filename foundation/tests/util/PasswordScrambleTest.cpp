/*
 * Round-trip tests for the password scrambling helpers: the byte-string functions, the
 * "NPasswordTransformer" value transformer and the XString forms. Each stored form starts with a
 * marker character, and UnscramblePasswordBytes picks the decoding from it. Text without a known
 * marker comes back unchanged. The tests also pin the "NChModTransformer" transformer. Both
 * transformers are looked up by name after RegisterAddressBookTransformers has run.
 */
#include "foundation/util/PasswordScramble.h"
#include "foundation/util/NChModTransformer.h"
#include "foundation/util/NPasswordTransformer.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <random>

TEST(PasswordScramble, EveryLengthUpTo511RoundTrips) {
    // A fixed seed keeps the random passwords the same on every run, so a failing length can be
    // reproduced.
    std::mt19937 rng(511);
    // Starting at 0 covers the empty password as well as every length up to 511.
    for (size_t n = 0; n <= 511; ++n) {
        // Three passwords per length: random bytes, all 'm' (which scrambles to 0) and bytes that all need
        // filler bytes.
        std::string random(n, '\0'), ems(n, 'm'), high(n, '\0');
        for (size_t i = 0; i < n; ++i) {
            random[i] = static_cast<char>(rng());
            high[i] = static_cast<char>(0xD8 + (i % 40)); // 0xD8 ^ 0x6D = 0xB5 = 181
        }
        // Planting an 'm' in the middle forces a scrambled zero byte into the random password as
        // well as into the all-'m' one.
        if (n > 2)
            random[n / 2] = 'm';
        for (const std::string& plain : {random, ems, high}) {
            std::string stored = plain;
            ScramblePasswordBytes(&stored);
            ASSERT_EQ(stored[0], '$');
            // The '$' form must hold no NUL and must not end in a newline, even though 'm'
            // scrambles to 0 and the high bytes need filler.
            ASSERT_EQ(stored.find('\0'), std::string::npos);
            ASSERT_NE(stored.back(), '\n');
            UnscramblePasswordBytes(&stored);
            ASSERT_EQ(stored, plain) << "length " << n;

            // The bare output of ScrambleBytes behind a '#' marker has to decode to the same
            // password.
            std::string raw = "#" + ScrambleBytes(plain);
            UnscramblePasswordBytes(&raw);
            ASSERT_EQ(raw, plain) << "length " << n;
        }
    }
}

TEST(PasswordScramble, StoredForms) {
    // The '*' form is each byte XORed with 0x3E. The '#' form is built by hand from the XOR with
    // 0x6D, with the byte 0xD8 followed by its filler byte.
    struct Case {
        std::string stored, plain;
    } cases[] = {
        {"plain", "plain"},
        {"$", ""},
        {"", ""},
        {"*" + std::string{char('a' ^ 0x3E), char('b' ^ 0x3E)}, "ab"},
        {"#" +
             std::string{char('x' ^ 0x6D), char(0xD8 ^ 0x6D), char(((0xD8 ^ 0x51) + 15) & 0xFF), 'y' ^ 0x6D},
         "x\xD8y"},
    };
    for (const Case& c : cases) {
        std::string s = c.stored;
        UnscramblePasswordBytes(&s);
        EXPECT_EQ(s, c.plain) << c.stored;
    }
    // '#' is decoded by UnscramblePasswordBytes but is not reported as a scrambled marker.
    EXPECT_TRUE(IsScrambledMarker('$'));
    EXPECT_FALSE(IsScrambledMarker('#'));
    // A filler value of 31 or less is written as ".".
    EXPECT_EQ(ScrambleBytes(std::string(1, char(0xA0))), std::string({char(0xA0 ^ 0x6D), '.'}));
}

TEST(ValueTransformers, PasswordAndPermissionMask) {
    RegisterAddressBookTransformers();
    auto pass = ValueTransformer::ValueTransformerForName("NPasswordTransformer");
    auto chmod = ValueTransformer::ValueTransformerForName("NChModTransformer");
    ASSERT_TRUE(pass && chmod);

    // The leading space and trailing newline do not survive. The data is the '$' marker, the eight
    // scrambled bytes of "mmsecret" and a final NUL: 1 + 8 + 1 bytes.
    const QByteArray data = pass->ReverseTransformedValue(QString(" mmsecret\n")).toByteArray();
    ASSERT_EQ(data.size(), 1 + 8 + 1);
    EXPECT_EQ(data[0], '$');
    EXPECT_EQ(data[1], '\0'); // 'm' scrambles to 0: the data is read by its length
    EXPECT_EQ(data.back(), '\0');
    EXPECT_EQ(pass->TransformedValue(data).toString(), "mmsecret");
    // An empty or non-byte-array value transforms to an empty string, and an empty or non-string
    // value reverses to empty data.
    EXPECT_EQ(pass->TransformedValue(QByteArray()).toString(), "");
    EXPECT_EQ(pass->TransformedValue(QString("x")).toString(), "");
    EXPECT_TRUE(pass->ReverseTransformedValue(QString("")).toByteArray().isEmpty());
    EXPECT_TRUE(pass->ReverseTransformedValue(42).toByteArray().isEmpty());

    // The expected texts are the octal digits of 0777 minus the mode: 0777 - 0644 = 0133 gives
    // "133", and 0777 - 0755 = 0022 gives "022".
    EXPECT_EQ(chmod->TransformedValue(0644).toString(), "133");
    EXPECT_EQ(chmod->TransformedValue(0755).toString(), "022");
    EXPECT_EQ(chmod->ReverseTransformedValue(QString("022")).toInt(), 0755);
    // An invalid variant stays invalid in both directions.
    EXPECT_FALSE(chmod->TransformedValue(QVariant()).isValid());
    EXPECT_FALSE(chmod->ReverseTransformedValue(QVariant()).isValid());
}

TEST(PasswordScramble, ByteStringForms) {
    XString pass("mm-password-m");
    ScramblePassword(&pass);
    ASSERT_EQ(pass.CharAt(0), '$');
    UnscramblePassword(&pass);
    EXPECT_TRUE(pass == "mm-password-m");
    // An empty XString scrambles to the bare marker "$" and unscrambles back to empty.
    XString none;
    ScramblePassword(&none);
    EXPECT_TRUE(none == "$");
    UnscramblePassword(&none);
    EXPECT_TRUE(none == "");
}
