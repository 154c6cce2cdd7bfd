// One file received from the scripted server: cuts in mid-file and the resume after them, the restart
// check, hostile names, line ends of text transfers, and a full disk.
#include "engine/stores/SegmentsStore.h"
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "engine/tests/transfer/DownloadTestClient.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/ScriptedFtpServer.h"

#include <QString>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

using testenv::ScriptedFtpServer;
namespace fs = std::filesystem;

std::string Pattern(size_t length, int seed) {
    std::string bytes(length, 0);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return bytes;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

CFStringRef Name(const std::string& text) {
    return CFStringCreateWithQString(QString::fromStdString(text));
}

class ReceiveFileServer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string base = std::string(getenv("HOME")) + "/dl-XXXXXX";
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        outer = base;
        target = outer + "/target";
        fs::create_directory(target);
        ASSERT_EQ(FSPathMakeRef(target.c_str(), &targetRef, nullptr), noErr);
        main.Attach(client);
        main.SetQuestionReader([this](CPortComm*, uintptr_t) { return client.state; });
        client.transferType = "I";
        client.folderCount = 1; // a total was taken: no per-file confirmation
        client.restState = 0;
    }

    struct Outcome {
        bool ok = false;
        int state = -1;
    };

    // Connects once (on the first call) and receives one file on a worker thread.
    Outcome Receive(ScriptedFtpServer& s, const std::string& remote, const std::string& local, UInt64 size,
                    bool more = false) {
        Outcome out;
        OnWorker(main, [&] {
            if (!client.connected.Read()) {
                ASSERT_TRUE(client.Open(s.Port()));
            }
            CFStringRef name = Name(local);
            out.ok = client.ReceiveFile(remote.c_str(), name, &targetRef, "-rw-r-----", size, more, nullptr,
                                        "/pub");
            out.state = client.state;
            CFRelease(name);
        });
        return out;
    }

    std::vector<std::string> OuterItems() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(outer))
            names.push_back(e.path().filename().string());
        return names;
    }

    std::string outer, target;
    FSRef targetRef;
    testenv::ScriptedMainThread main;
    DownloadTestClient client;
};

// The data connection breaks after 600 of 1,000 bytes although the server then says 226: the item fails,
// keeps its marks and its segmented row, and the next download resumes after the 64-byte check.
TEST_F(ReceiveFileServer, CutInMidFileThenResumesByteIdentical) {
    const std::string data = Pattern(1000, 1);
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "connection reset" : "connection closed early");
        fs::remove(target + "/f.bin");
        ScriptedFtpServer s;
        s.Reply("220 Ready")
            .ExpectPasv()
            .Expect("RETR f.bin", "150 Opening BINARY mode data connection")
            .SendData(data.substr(0, 600), reset)
            .Reply("226 Transfer complete");
        if (reset) // the broken read makes the end of the transfer abort
            s.Expect("\xFF\xF4\xFF\xF2"
                     "ABOR",
                     "225 ABOR command successful");
        s.ExpectPasv()
            .Expect("REST 536", "350 Restarting at 536")
            .Expect("RETR f.bin", "150 Opening BINARY mode data connection")
            .SendData(data.substr(536))
            .Reply("226 Transfer complete");
        ASSERT_TRUE(s.Start());
        CServerInfo info;
        client.SetServerInfo(&info);
        client.connected.Write(false);

        Outcome first = Receive(s, "f.bin", "f.bin", 1000);
        EXPECT_FALSE(first.ok);
        EXPECT_NE(first.state, kFtpNoErr);
        const std::string path = target + "/f.bin";
        EXPECT_EQ(ReadAll(path), data.substr(0, 600));
        FSRef ref;
        ASSERT_EQ(FSPathMakeRef(path.c_str(), &ref, nullptr), noErr);
        OSType type = 0, creator = 0;
        FSGetTypeCreator(&ref, &type, &creator);
        EXPECT_EQ(type, OSTypeFromText("kest"));
        EXPECT_EQ(creator, OSTypeFromText("Kstr"));
        EXPECT_TRUE(SegmentsEntryExists(GetSegmentsDB(&client.stores, true), path.c_str()));

        main.Script(kFtpFileExistErr, kAnswerResume);
        client.state = kFtpNoErr;
        Outcome second = Receive(s, "f.bin", "f.bin", 1000);
        EXPECT_TRUE(second.ok) << second.state;
        EXPECT_EQ(ReadAll(path), data);
        EXPECT_FALSE(SegmentsEntryExists(GetSegmentsDB(&client.stores, true), path.c_str()));
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_TRUE(s.WaitForEnd());
        EXPECT_TRUE(s.Errors().empty()) << s.Errors().front();
        client.CloseControlConnection();
    }
}

// A segmented download left ranges with holes between them. A one-connection resume cuts the file back to
// the end of what arrived without a gap and continues there; a row for a file of another size is not
// trusted, and the file comes again from its start. Either way the file ends byte-identical.
TEST_F(ReceiveFileServer, ResumeOverASegmentedRowFillsEveryRange) {
    struct Case {
        const char* what;
        UInt64 rowFileSize;
        size_t serverSize;
        UInt64 restart; // 0: no resume
        // Ranges {start, size, received}: the first and third are unfinished, the last cut short.
        std::array<std::array<UInt64, 3>, 4> ranges = {
            {{0, 1000, 600}, {1000, 1000, 1000}, {2000, 1000, 300}, {3000, 1000, 500}}};
        size_t localSize = 3500;
    } cases[] = {
        {"row of this file", 4000, 4000, 600 - 64},
        {"row of an older file", 4000, 4200, 0},
        // A split gave range 1's second half to the segment that had finished the last range, whose bytes
        // no row range covers any more; the file then lost them. The cut goes below all of that.
        {"split row, file cut below its end", 4000, 4000, 1200 - 64,
         {{{0, 1000, 1000}, {1000, 500, 200}, {2000, 1000, 1000}, {1500, 500, 100}}}, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = Pattern(c.serverSize, 5);
        const std::string path = target + "/seg.bin";
        const auto& ranges = c.ranges;
        std::string local(c.localSize, '\0');
        QVariantMap row;
        row.insert(kSegmentKeyServerInfo, CServerInfo().CreateDictionary());
        row.insert(kSegmentKeyFileSpec, QString::fromStdString(path));
        row.insert(kSegmentKeySrcFileSize, qint64(c.rowFileSize));
        for (int n = 0; n < 4; ++n) {
            row.insert(QString("offset%1").arg(n), qint64(ranges[n][0]));
            row.insert(QString("size%1").arg(n), qint64(ranges[n][1]));
            row.insert(QString("current%1").arg(n), qint64(ranges[n][2]));
            row.insert(QString("oldBytesRead%1").arg(n), qint64(0));
            local.replace(ranges[n][0], ranges[n][2], data, ranges[n][0], ranges[n][2]);
        }
        WriteAll(path, local);
        ASSERT_TRUE(SaveSegmentsInfo(GetSegmentsDB(&client.stores, true), row, path.c_str()));

        ScriptedFtpServer s;
        s.Reply("220 Ready").ExpectPasv();
        if (c.restart != 0)
            s.Expect("REST " + std::to_string(c.restart), "350 Restarting");
        s.Expect("RETR seg.bin", "150 Opening BINARY mode data connection")
            .SendData(data.substr(c.restart))
            .Reply("226 Transfer complete");
        ASSERT_TRUE(s.Start());
        CServerInfo info;
        client.SetServerInfo(&info);
        client.connected.Write(false);
        main.Script(kFtpFileExistErr, kAnswerResume);
        client.state = kFtpNoErr;
        const Outcome got = Receive(s, "seg.bin", "seg.bin", c.serverSize);
        EXPECT_TRUE(got.ok) << got.state;
        EXPECT_TRUE(ReadAll(path) == data) << "holes or stale bytes left";
        EXPECT_FALSE(SegmentsEntryExists(GetSegmentsDB(&client.stores, true), path.c_str()));
        EXPECT_TRUE(s.WaitForEnd());
        EXPECT_TRUE(s.Errors().empty()) << s.Errors().front();
        client.CloseControlConnection();
        fs::remove(path);
    }
}

// Without a SIZE answer the size is the listing's, and a link lists its own few bytes: more bytes than
// announced is a whole file, with no incomplete mark and no segmented row.
TEST_F(ReceiveFileServer, MoreBytesThanListedIsAWholeFile) {
    const std::string data = Pattern(1000, 4);
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .ExpectPasv()
        .Expect("RETR link.bin", "150 Opening BINARY mode data connection")
        .SendData(data)
        .Reply("226 Transfer complete");
    ASSERT_TRUE(s.Start());
    CServerInfo info;
    client.SetServerInfo(&info);
    Outcome r = Receive(s, "link.bin", "link.bin", 5); // as listed: "link.bin -> a.bin"
    EXPECT_TRUE(r.ok) << r.state;
    const std::string path = target + "/link.bin";
    EXPECT_EQ(ReadAll(path), data);
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(path.c_str(), &ref, nullptr), noErr);
    OSType type = 0, creator = 0;
    FSGetTypeCreator(&ref, &type, &creator);
    EXPECT_NE(type, OSTypeFromText("kest"));
    EXPECT_FALSE(SegmentsEntryExists(GetSegmentsDB(&client.stores, true), path.c_str()));
    EXPECT_TRUE(s.WaitForEnd());
    EXPECT_TRUE(s.Errors().empty()) << s.Errors().front();
}

// A VMS listing's size is whole blocks: 700 bytes listed as two blocks (1,024) arrive whole, and a file more
// than a block short still counts as cut.
TEST_F(ReceiveFileServer, VmsBlockSizeAllowsUpToOneBlockLess) {
    struct Case {
        size_t bytes;
        bool whole;
    } cases[] = {{700, true}, {513, true}, {512, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string data = Pattern(c.bytes, 6);
        ScriptedFtpServer s;
        s.Reply("220 Ready")
            .ExpectPasv()
            .Expect("RETR v.bin", "150 Opening BINARY mode data connection")
            .SendData(data)
            .Reply("226 Transfer complete");
        ASSERT_TRUE(s.Start());
        client.pathStyle = 3;
        Outcome r = Receive(s, "v.bin", "v.bin", 1024);
        EXPECT_EQ(r.ok, c.whole) << r.state;
        EXPECT_EQ(ReadAll(target + "/v.bin"), data);
        EXPECT_TRUE(s.WaitForEnd());
        client.CloseControlConnection();
        client.connected.Write(false);
        unlink((target + "/v.bin").c_str());
    }
}

// The first 64 bytes after the restart point differ from the local file's last 64: state 31 with the local
// bytes as they were; through the folder walk that is question 31, and "go on" downloads the file again from
// its start.
TEST_F(ReceiveFileServer, RestartCheckMismatchAsksQuestion31ThenDownloadsAgain) {
    const std::string local = Pattern(1000, 2);
    const std::string remote = Pattern(2000, 3);
    auto script = [&](ScriptedFtpServer& s, bool again) {
        s.Reply("220 Ready")
            .ExpectPasv()
            .Expect("REST 936", "350 Restarting at 936")
            .Expect("RETR g.bin", "150 Opening")
            .SendData(remote.substr(936))
            .Expect("\xFF\xF4\xFF\xF2"
                    "ABOR",
                    "426 Transfer aborted\n226 Abort successful");
        if (again)
            s.ExpectPasv()
                .Expect("RETR g.bin", "150 Opening")
                .SendData(remote)
                .Reply("226 Transfer complete");
    };
    main.Script(kFtpFileExistErr, kAnswerResume);
    {
        WriteAll(target + "/g.bin", local);
        ScriptedFtpServer s;
        script(s, false);
        ASSERT_TRUE(s.Start());
        Outcome r = Receive(s, "g.bin", "g.bin", 2000);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.state, kFtpResumeDiffErr);
        EXPECT_EQ(client.questionButtons, static_cast<uint32_t>(kQuestionButtonsOneItem));
        EXPECT_EQ(ReadAll(target + "/g.bin"), local);
        EXPECT_TRUE(s.WaitForEnd());
        EXPECT_TRUE(s.Errors().empty()) << s.Errors().front();
        client.CloseControlConnection();
        client.connected.Write(false);
    }
    {
        ScriptedFtpServer s;
        script(s, true);
        ASSERT_TRUE(s.Start());
        main.Script(kFtpResumeDiffErr, kAnswerGoOn);
        CFileInfoList list;
        list.Add(new FileInfoClass("g.bin", 2000, 0, static_cast<const UTCDateTime*>(nullptr), "u", "g", ""));
        bool ok = false;
        client.state = kFtpNoErr;
        main.Clear();
        OnWorker(main, [&] {
            ASSERT_TRUE(client.Open(s.Port()));
            ok = client.DownloadFolder(&list, &targetRef, 0, nullptr, "/pub", false);
        });
        EXPECT_TRUE(ok) << client.state;
        int asked31 = 0;
        for (const auto* m : main.MessagesWithId(kMsgQuestion))
            asked31 += m->question == kFtpResumeDiffErr;
        EXPECT_EQ(asked31, 1);
        EXPECT_EQ(ReadAll(target + "/g.bin"), remote);
        EXPECT_TRUE(s.WaitForEnd());
        EXPECT_TRUE(s.Errors().empty()) << s.Errors().front();
    }
}

// Names a server chooses never address anything outside the target folder; nothing is sent for them.
TEST_F(ReceiveFileServer, HostileNamesNeverLeaveTheTargetFolder) {
    ScriptedFtpServer s;
    s.Reply("220 Ready");
    ASSERT_TRUE(s.Start());
    for (const char* name : {"../x", "a/b", "..", ".", ""}) {
        SCOPED_TRACE(name);
        client.state = kFtpNoErr;
        Outcome r = Receive(s, name, name, 10);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.state, kFtpFileCreateErr);
    }
    EXPECT_EQ(OuterItems(), std::vector<std::string>{"target"});
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_TRUE(s.Commands().empty());
}

// The folder walk asks the file's question for a hostile name and goes on with the next entry.
TEST_F(ReceiveFileServer, FolderWalkSkipsHostileNames) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .ExpectPasv()
        .Expect("RETR good.txt", "150 Opening")
        .SendData("fine")
        .Reply("226 Transfer complete");
    ASSERT_TRUE(s.Start());
    CFileInfoList list;
    for (const char* name : {"../x", "a/b", "good.txt"})
        list.Add(
            new FileInfoClass(name, 4, 0, static_cast<const UTCDateTime*>(nullptr), "u", "g", "-rw-r--r--"));
    main.Script(kFtpFileCreateErr, kAnswerGoOn);
    bool ok = false;
    OnWorker(main, [&] {
        ASSERT_TRUE(client.Open(s.Port()));
        ok = client.DownloadFolder(&list, &targetRef, 0, nullptr, "/pub", false);
    });
    EXPECT_TRUE(ok) << client.state;
    int asked = 0;
    for (const auto* m : main.MessagesWithId(kMsgQuestion))
        asked += m->question == kFtpFileCreateErr;
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(OuterItems(), std::vector<std::string>{"target"});
    EXPECT_EQ(ReadAll(target + "/good.txt"), "fine");
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
    EXPECT_TRUE(s.WaitForEnd());
}

// Text mode: a CR LF pair split exactly where the first block ends gives one LF.
TEST_F(ReceiveFileServer, TextTransferJoinsPairSplitAtTheBlockBoundary) {
    std::string remote(kTransferBlockBytes - 1, 'a');
    remote += "\r\nline two\r\nlast\r";
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .ExpectPasv()
        .Expect("RETR t.txt", "150 Opening ASCII mode data connection")
        .SendData(remote)
        .Reply("226 Transfer complete");
    ASSERT_TRUE(s.Start());
    client.transferType = "A";
    Outcome r = Receive(s, "t.txt", "t.txt", remote.size());
    EXPECT_TRUE(r.ok) << r.state;
    EXPECT_EQ(ReadAll(target + "/t.txt"), std::string(kTransferBlockBytes - 1, 'a') + "\nline two\nlast\n");
    EXPECT_TRUE(s.WaitForEnd());
}

// A full disk shows when the file is reserved: question 30, and stop leaves nothing behind but the files that
// were there before.
TEST_F(ReceiveFileServer, FullDiskAsksQuestion30AndLosesNothingElse) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
    ASSERT_EQ(mount("tmpfs", target.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    ASSERT_EQ(FSPathMakeRef(target.c_str(), &targetRef, nullptr), noErr);
    WriteAll(target + "/keep.txt", "already here");

    ScriptedFtpServer s;
    s.Reply("220 Ready");
    ASSERT_TRUE(s.Start());
    main.Script(kFtpDiskFullErr, kAnswerStop);
    Outcome r = Receive(s, "big.bin", "big.bin", 4 * 1024 * 1024);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.state, kFtpDiskFullErr);
    EXPECT_EQ(main.CountOf(kMsgQuestion), 1);
    EXPECT_FALSE(fs::exists(target + "/big.bin"));
    EXPECT_EQ(ReadAll(target + "/keep.txt"), "already here");
    EXPECT_TRUE(s.Commands().empty());
    umount(target.c_str());
}

} // namespace
