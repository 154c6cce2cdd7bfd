// The file-level helpers of downloads that need no server: local name safety, permission texts, line-end
// conversion across blocks, the restart check and the line-end count.
#include "engine/ftp/CFtpClient.h"
#include "engine/transfer/LocalNames.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/prefs/PrefsKeys.h"
#include "platform/files/Forks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

TEST(LocalNames, RefusesNamesThatLeaveTheFolder) {
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {
        {"a.txt", true},
        {".hidden", true},
        {"...", true},
        {"a b", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {"/etc", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSafeLocalName(c.name), c.safe) << c.name;
}

TEST(LocalNames, NormalisesSynchronisationPaths) {
    struct Case {
        const char* path;
        bool ok;
        const char* normalised;
    } cases[] = {
        {"a/b/c.txt", true, "a/b/c.txt"}, {"a//./b", true, "a/b"}, {"a/../b", true, "b"}, {"../x", false, ""},
        {"a/../../x", false, ""},         {"/abs", false, ""},     {".", false, ""},      {"a/..", false, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(NormaliseRelativeLocalPath(c.path, &out), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(out, c.normalised) << c.path;
        }
    }
}

TEST(PermissionText, GivesModeWithoutSpecialBits) {
    struct Case {
        const char* text;
        UInt16 mode;
    } cases[] = {
        {"drwxr-xr-x", 0755}, {"-rw-r-----", 0640}, {"-rwsr-x--T", 0750}, {"-rwSr-x--t", 0651},
        {"-rwxrwsrwx", 0777}, {"-rw-r--r-", 0644},  {nullptr, 0644},      {"-RWXR-XR-X", 0755},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFtpClient::PermissionTextToMode(c.text), c.mode) << (c.text ? c.text : "(null)");
}

class LineEnds : public ::testing::Test {
protected:
    // Feeds the blocks through the conversion the way the receive loop does and returns the file bytes.
    std::string Convert(const std::vector<std::string>& blocks, int lineEnd) {
        NPrefs prefs;
        prefs.SetLineEnd(lineEnd);
        const char end = lineEnd == kLineEndLF ? '\n' : '\r';
        std::string out;
        client.pendingCR = false;
        for (const std::string& block : blocks) {
            std::memcpy(client.transferBuffer, block.data(), block.size());
            int count = static_cast<int>(block.size());
            if (client.pendingCR && block[0] != '\n')
                out += end;
            client.ConvertLineEndsInBuffer(&count);
            out.append(client.transferBuffer, count);
        }
        if (client.pendingCR)
            out += end;
        return out;
    }
    CFtpClient client;
};

TEST_F(LineEnds, PairSplitAtTheBlockBoundaryGivesOneLineEnd) {
    std::string first(16383, 'a');
    first += '\r';
    std::string second = "\nb\r\nc";
    std::string out = Convert({first, second}, kLineEndLF);
    EXPECT_EQ(out, std::string(16383, 'a') + "\nb\nc");
    // A lone CR at the very end of the file still gets its line end after the loop.
    EXPECT_EQ(Convert({"x\r"}, kLineEndLF), "x\n");
    // A CR at a block end that is not followed by LF is a line end of its own.
    EXPECT_EQ(Convert({"x\r", "y"}, kLineEndLF), "x\ny");
}

TEST_F(LineEnds, ModesOfTheLineEndPreference) {
    EXPECT_EQ(Convert({"a\r\nb\nc\rd"}, kLineEndLF), "a\nb\nc\nd");
    EXPECT_EQ(Convert({"a\r\nb\nc\rd"}, kLineEndCR), "a\rb\rc\rd");
    EXPECT_EQ(Convert({"a\r", "\nb"}, kLineEndCR), "a\rb");
}

class ForkFile : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/kestrow-forkXXXXXX";
        fd = mkstemp(name);
        path = name;
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        close(fd);
        unlink(path.c_str());
    }
    void Write(const std::string& bytes) {
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    int fd = -1;
    std::string path;
    CFtpClient client;
};

TEST_F(ForkFile, RestartCheckComparesTheFirstBlockOnly) {
    std::string local(1000, 0);
    for (size_t i = 0; i < local.size(); ++i)
        local[i] = static_cast<char>(i * 7);
    Write(local);
    char scratch[64];
    // The server's bytes from 936 on: the same 64, then more.
    std::string block = local.substr(936) + "tail";
    FSSetForkPosition(fd, 936);
    std::memcpy(client.transferBuffer, block.data(), block.size());
    bool comparing = true;
    EXPECT_EQ(client.CompareResumeTail(static_cast<SInt16>(fd), block.size(), scratch, &comparing), 64u);
    EXPECT_FALSE(comparing);
    // One differing byte among the 64 fails the check.
    block[10] ^= 1;
    FSSetForkPosition(fd, 936);
    std::memcpy(client.transferBuffer, block.data(), block.size());
    comparing = true;
    EXPECT_EQ(client.CompareResumeTail(static_cast<SInt16>(fd), block.size(), scratch, &comparing), 0u);
    // A short first block compares only its own length.
    FSSetForkPosition(fd, 936);
    std::memcpy(client.transferBuffer, local.data() + 936, 10);
    EXPECT_EQ(client.CompareResumeTail(static_cast<SInt16>(fd), 10, scratch, &comparing), 10u);
}

TEST_F(ForkFile, CountsLineEndBytesUpToTheLimitAcrossBlocks) {
    std::string text(20000, 'x');
    text[5] = '\n';
    text[16383] = '\r';
    text[16384] = '\n';
    text[19999] = '\n';
    Write(text);
    EXPECT_EQ(client.CountLineEndBytes(static_cast<SInt16>(fd), 20000), 4u);
    EXPECT_EQ(client.CountLineEndBytes(static_cast<SInt16>(fd), 16384), 2u);
    EXPECT_EQ(client.CountLineEndBytes(static_cast<SInt16>(fd), 5), 0u);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
}

} // namespace
