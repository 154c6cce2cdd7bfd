// Part files of segment connections: their records, the shared write state, and joining them into the target.
#include "engine/transfer/SegmentPartFile.h"
#include "engine/transfer/CFtpSegmentClient.h"
#include "engine/transfer/CombineSegmentFiles.h"
#include "platform/files/FilesTypes.h"
#include "platform/folders/SpecialFolders.h"
#include "testenv/support/TestFiles.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using testenv::ReadAll;

std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

// A segment client without a connection that writes into a fresh part file.
struct Writer {
    explicit Writer(UInt64 start, UInt64 size, KestSegmentFileManager* manager)
        : client(nullptr, start, size) {
        EXPECT_TRUE(CreateSegmentPartFile(&client.partPath, &client.partFd));
        client.fileManager = manager;
    }
    // Writes data as the retrieve does: blocks, then the record's length.
    void Write(const std::string& data, size_t block = 16384) {
        bool first = client.received == 0;
        for (size_t at = 0; at < data.size(); at += block) {
            std::string piece = data.substr(at, block);
            client.received += piece.size();
            ASSERT_EQ(
                client.WriteSegmentData(piece.data(), static_cast<int>(piece.size()), first, client.received),
                static_cast<int>(piece.size()));
            first = false;
        }
        OSErr error = noErr;
        ASSERT_TRUE(WriteSegmentRecordLength(client.partFd, client.lengthFieldPos, client.received, &error));
    }
    CFtpSegmentClient client;
};

TEST(SegmentPartFile, RecordsAreOffsetLengthDataLittleEndian) {
    KestSegmentFileManager manager("/nowhere", 0);
    Writer w(0x0102030405060708ull, 100, &manager);
    w.Write("hello");
    // A resumed retrieve appends to the same record; its length grows.
    w.Write(" world");
    std::string bytes = ReadAll(w.client.partPath);
    ASSERT_EQ(bytes.size(), 16u + 11u);
    const unsigned char expectedHead[16] = {8, 7, 6, 5, 4, 3, 2, 1, 11, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes.substr(0, 16), std::string(reinterpret_cast<const char*>(expectedHead), 16));
    EXPECT_EQ(bytes.substr(16), "hello world");
    EXPECT_EQ(w.client.lengthFieldPos, 8u);
    unlink(w.client.partPath.c_str());
}

TEST(SegmentPartFile, CombiningWritesEveryRecordAtItsOffset) {
    const std::string file = Pattern(200000, 1);
    KestSegmentFileManager manager("/t", file.size());
    // Three ranges; the middle one in two records (a fresh retrieve after a failed one), written out of
    // order.
    Writer a(0, 70000, &manager), b(70000, 70000, &manager), c(140000, 60000, &manager);
    c.Write(file.substr(140000));
    a.Write(file.substr(0, 70000));
    b.Write(file.substr(70000, 30000));
    b.client.received = 0; // a fresh record further on
    b.client.rangeStart = 100000;
    b.Write(file.substr(100000, 40000));

    const std::string target = UserTemporaryFolder() + "/combined";
    { std::ofstream make(target); }
    // Parts are named relative to the temporary folder, or absolutely.
    std::string relA = a.client.partPath.substr(UserTemporaryFolder().size() + 1);
    const char* names[4] = {relA.c_str(), "", b.client.partPath.c_str(), c.client.partPath.c_str()};
    CProtected<bool> stop{false};
    EXPECT_EQ(CombineSegmentFiles(names, CString(target.c_str()), &stop), noErr);
    EXPECT_TRUE(ReadAll(target) == file);
    // Parts read whole are deleted.
    EXPECT_NE(access(a.client.partPath.c_str(), F_OK), 0);
    EXPECT_NE(access(c.client.partPath.c_str(), F_OK), 0);

    // A missing target is refused.
    EXPECT_EQ(CombineSegmentFiles(names, CString((target + ".none").c_str()), &stop), fnfErr);
    unlink(target.c_str());
}

TEST(SegmentPartFile, CombiningExtendsStopsAndSkipsUnfinishedRecords) {
    KestSegmentFileManager manager("/t", 0);
    Writer w(5000, 10, &manager);
    w.Write("0123456789");
    // A record whose run never ended (length still 0): its data have no known extent and are left out.
    OSErr error = noErr;
    UInt64 pos = 0;
    ASSERT_TRUE(WriteSegmentRecordHead(w.client.partFd, 0, &pos, &error));
    ASSERT_TRUE(AppendSegmentData(w.client.partFd, "XXXX", 4, &error));

    const std::string target = UserTemporaryFolder() + "/extended";
    std::string parts[4] = {w.client.partPath, "", "", ""};
    // Stopped: nothing is deleted, the stop error comes back.
    EXPECT_EQ(CombineSegmentPartPaths(
                  parts, target, [] { return true; }, nullptr, true),
              kCombineStoppedErr);
    EXPECT_EQ(access(w.client.partPath.c_str(), F_OK), 0);
    UInt64 copied = 0;
    EXPECT_EQ(CombineSegmentPartPaths(
                  parts, target, nullptr, [&](UInt64 n) { copied += n; }, true),
              noErr);
    std::string out = ReadAll(target);
    ASSERT_EQ(out.size(), 5010u);
    EXPECT_EQ(out.substr(0, 5000), std::string(5000, '\0'));
    EXPECT_EQ(out.substr(5000), "0123456789");
    EXPECT_EQ(copied, 10u);
    unlink(target.c_str());
}

TEST(SegmentPartFile, FullDiskStopsEverySegment) {
    KestSegmentFileManager manager("/t", 0);
    CFtpSegmentClient full(nullptr, 0, 100), other(nullptr, 100, 100);
    full.fileManager = other.fileManager = &manager;
    full.partFd = open("/dev/full", O_WRONLY);
    ASSERT_GE(full.partFd, 0);
    ASSERT_TRUE(CreateSegmentPartFile(&other.partPath, &other.partFd));
    EXPECT_EQ(other.WriteSegmentData("ab", 2, true, 2), 2);
    EXPECT_EQ(full.WriteSegmentData("cd", 2, true, 2), -1);
    EXPECT_EQ(manager.ReadWriteState(), KestSegmentFileManager::kWriteDiskFull);
    EXPECT_EQ(manager.lastWriteError, dskFulErr);
    // The other segment stops at its next block.
    EXPECT_EQ(other.WriteSegmentData("ef", 2, false, 4), -1);
    unlink(other.partPath.c_str());

    // Any other write error is state 3.
    KestSegmentFileManager other3("/t", 0);
    other3.NoteWriteError(ioErr);
    EXPECT_EQ(other3.ReadWriteState(), KestSegmentFileManager::kWriteOther);
}

} // namespace
