/*
 * Tests for small helpers: four-character codes, repairing window rectangles, adding a ".bin"
 * suffix within a fixed buffer, and XOR text masking.
 */
#include "foundation/util/SmallUtils.h"
#include "foundation/threads/ThreadFunctions.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(SmallUtils, FourCharacterCodes) {
    EXPECT_EQ(OSTypeFromString("TEXT"), 0x54455854u);
    // Characters are packed big-endian with the first byte highest. A shorter string leaves the
    // low bytes zero, and a null pointer gives 0.
    EXPECT_EQ(OSTypeFromString("ab"), 0x61620000u);
    EXPECT_EQ(OSTypeFromString(nullptr), 0u);
    EXPECT_STREQ(OSTypeToString(0x74747874u).data(), "ttxt");
}

TEST(SmallUtils, WindowRectRepair) {
    struct Case {
        Rect in, want;
    } cases[] = {
        {{-5, 10, 300, 500}, {44, 10, 400, 500}},
        {{10, 10, 300, 109}, {10, 13, 300, 600}}, // width 99
        {{10, 10, 300, 110}, {10, 10, 300, 110}},
        {{10, 10, 3001, 3001}, {44, 13, 400, 600}},
    };
    // Rect values are in top, left, bottom, right order, as the failure message prints them. A
    // width of 99 is replaced but a width of 100 is kept, and Rect is compared bytewise with
    // memcmp.
    for (const Case& c : cases) {
        Rect r = c.in;
        SanitizeWindowRect(&r);
        EXPECT_EQ(std::memcmp(&r, &c.want, sizeof(Rect)), 0)
            << r.top << " " << r.left << " " << r.bottom << " " << r.right;
    }
}

TEST(SmallUtils, BinSuffixAndXor) {
    char out[kBinNameCapacity];
    // A name already ending in ".BIN" is left as it is, so the suffix check ignores case.
    AppendBinSuffix("file.BIN", out);
    EXPECT_STREQ(out, "file.BIN");
    AppendBinSuffix("file", out);
    EXPECT_STREQ(out, "file.bin");
    const std::string longName(260, 'n');
    AppendBinSuffix(longName.c_str(), out);
    // A name too long for the buffer is cut to 251 characters so the four-character suffix still
    // fits: 251 + 4 = 255.
    EXPECT_EQ(std::string(out), std::string(251, 'n') + ".bin");
    const std::string longBin(300, 'b');
    AppendBinSuffix((longBin + ".bin").c_str(), out);
    EXPECT_EQ(std::strlen(out), kBinNameCapacity - 1);

    XString text("abc");
    // XOR with 0x27 undoes itself, so a second call restores "abc".
    XorXString(&text);
    EXPECT_TRUE(text == std::string({'a' ^ 0x27, 'b' ^ 0x27, 'c' ^ 0x27}).c_str());
    XorXString(&text);
    EXPECT_TRUE(text == "abc");
    std::string big(600, 'a');
    XorBytes(&big);
    // Only the first 512 bytes are masked: indices 510 and 511 change, and the last 600 - 512 = 88
    // bytes stay 'a'.
    EXPECT_EQ(big.substr(510), std::string(2, 'a' ^ 0x27) + std::string(88, 'a'));
}
