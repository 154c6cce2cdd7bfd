#include "foundation/util/Base64.h"
#include "foundation/util/CCrc16.h"
#include "foundation/util/CCrc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

TEST(Crc, StandardCheckValues) {
    const char* digits = "123456789";
    CCrc16 crc16(0);
    crc16.Update(digits, 9);
    EXPECT_EQ(crc16.GetValue(), 0x31C3);
    crc16.Reset();
    EXPECT_EQ(crc16.GetValue(), 0);

    CCrc32 crc32(0xFFFFFFFFu);
    for (int i = 0; i < 9; ++i)
        crc32.Update(static_cast<uint8_t>(digits[i]));
    EXPECT_EQ(crc32.GetValue() ^ 0xFFFFFFFFu, 0xCBF43926u);
}

TEST(Base64, EncodesInLinesAndChecksCapacity) {
    uint8_t out[10];
    uint32_t len = sizeof(out);
    ASSERT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>("abc"), 3, out, &len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "YWJj\n");
    len = 2;
    EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>("abc"), 3, out, &len), -1);
    EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>("abc"), 3, out, nullptr), -1);
    len = 7;
    EXPECT_EQ(Base64Encode(nullptr, 3, out, &len), 0);
    EXPECT_EQ(len, 0u);

    len = sizeof(out);
    ASSERT_EQ(Base64Decode("YWJj", 4, out, &len), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "abc");
    len = 2;
    EXPECT_EQ(Base64Decode("YWJj", 4, out, &len), -1);
}

// Every length from 0 to 400 bytes is encoded into a heap buffer of exactly Base64EncodedLength bytes (the
// address sanitizer reports any byte written past it), must fill it, must not fit one byte less, and must
// decode back into a buffer of exactly the input's length. The same buffer then serves as source and out.
TEST(Base64, ExactCapacityRoundTripsEveryLength) {
    for (uint32_t n = 0; n <= 400; ++n) {
        std::unique_ptr<uint8_t[]> input(new uint8_t[n + 1]);
        for (uint32_t i = 0; i < n; ++i)
            input[i] = static_cast<uint8_t>(i * 37 + n);
        const uint32_t need = Base64EncodedLength(n);
        std::unique_ptr<uint8_t[]> enc(new uint8_t[need ? need : 1]);
        uint32_t len = need;
        ASSERT_EQ(Base64Encode(input.get(), n, enc.get(), &len), 0) << n;
        ASSERT_EQ(len, need) << n;
        if (n > 0) {
            EXPECT_EQ(enc[need - 1], '\n');
            uint32_t small = need - 1;
            EXPECT_EQ(Base64Encode(input.get(), n, enc.get(), &small), -1) << n;
        }
        for (uint32_t line = 64; line < need; line += 65)
            EXPECT_EQ(enc[line], '\n') << n;

        std::unique_ptr<uint8_t[]> dec(new uint8_t[n ? n : 1]);
        uint32_t decLen = n;
        ASSERT_EQ(Base64Decode(reinterpret_cast<char*>(enc.get()), len, dec.get(), &decLen), 0) << n;
        ASSERT_EQ(decLen, n);
        EXPECT_EQ(std::memcmp(dec.get(), input.get(), n), 0) << n;

        // In place: the text decodes over itself.
        uint32_t inPlace = need;
        ASSERT_EQ(Base64Decode(reinterpret_cast<char*>(enc.get()), len, enc.get(), &inPlace), 0);
        EXPECT_EQ(inPlace, n);
        EXPECT_EQ(std::memcmp(enc.get(), input.get(), n), 0) << n;
    }
}

TEST(Base64, InvalidTextIsNoError) {
    uint8_t out[6];
    uint32_t len = sizeof(out);
    EXPECT_EQ(Base64Decode("YWJj!!!!", 8, out, &len), 0);
    EXPECT_LE(len, 6u);
    EXPECT_EQ(Base64DecodeText(""), "");
}
