// One file received from the scripted server: cuts in mid-file and the resume after them, the restart
// check, hostile names, line ends of text transfers, and a full disk.
#include "engine/stores/ResumeStore.h"
#include "engine/stores/SegmentsStore.h"
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "engine/tests/transfer/DownloadTestClient.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/HistoryRecorder.h"
#include "testenv/support/ScriptedFtpServer.h"
#include "testenv/support/TestFiles.h"

#include <QCryptographicHash>
#include <QString>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using testenv::ScriptedFtpServer;
using testenv::ReadAll;
using testenv::WriteAll;
namespace fs = std::filesystem;

std::string Pattern(size_t length, int seed) {
    std::string bytes(length, 0);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return bytes;
}

CFStringRef Name(const std::string& text) {
    return CFStringCreateWithQString(QString::fromStdString(text));
}

// A data connection reset after `bytes`, then the ABOR that the broken read leads to. The transfer's reply is
// sent before the data: the client reads only the ABOR replies that have already arrived, and on a busy
// machine one sent after the reset may not have.
void ResetAfterReply(ScriptedFtpServer& s, const std::string& bytes, const std::string& transferReply) {
    s.Reply(transferReply)
        .SendData(bytes, true)
        .Expect("\xFF\xF4\xFF\xF2"
                "ABOR",
                "225 ABOR command successful");
}

// Holds a step of the scripted server until the client has asked its first question, so that the client has
// met the cut before the server drops the connection.
class FirstQuestionGate {
public:
    void Attach(testenv::ScriptedMainThread& main) {
        main.OnMessage([this](const testenv::ScriptedMainThread::Message& m) {
            if (m.id == kMsgQuestion && !signalled) {
                signalled = true;
                asked.set_value();
            }
        });
    }
    std::function<void()> Wait() const {
        return [seen = seen] { seen.wait_for(std::chrono::seconds(30)); };
    }

private:
    std::promise<void> asked;
    std::shared_future<void> seen = asked.get_future().share();
    bool signalled = false;
};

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

    // One folder-walk level (below the top, in /pub) over the given entries, as a download command runs it.
    bool Walk(ScriptedFtpServer& s, CFileInfoList& list) {
        bool ok = false;
        OnWorker(main, [&] {
            if (!client.connected.Read()) {
                ASSERT_TRUE(client.Open(s.Port()));
            }
            // Each walk stands for a download command of its own, which starts with no file written yet.
            client.writtenLocalFiles.clear();
            ok = client.DownloadFolder(&list, &targetRef, 0, nullptr, "/pub", false);
        });
        return ok;
    }

    int ResumeOk(const std::string& name) {
        int ok = -1;
        CFStringRef text = Name(name);
        QueryResumeOkForFolderItem(&client.stores, &targetRef, text, &ok);
        CFRelease(text);
        return ok;
    }

    bool MarkedUnfinished(const std::string& path) {
        FSRef ref;
        OSType type = 0, creator = 0;
        return FSPathMakeRef(path.c_str(), &ref, nullptr) == noErr &&
               FSGetTypeCreator(&ref, &type, &creator) == noErr && type == OSTypeFromText("kest") &&
               creator == OSTypeFromText("Kstr");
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
        s.Reply("220 Ready").ExpectPasv().Expect("RETR f.bin", "150 Opening BINARY mode data connection");
        if (reset) // the broken read makes the end of the transfer abort
            ResetAfterReply(s, data.substr(0, 600), "226 Transfer complete");
        else
            s.SendData(data.substr(0, 600)).Reply("226 Transfer complete");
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

// One byte short of the size, with the data connection closed in order and a 226: the item fails and keeps
// its 99 bytes for a resume, whether the size came from the listing or from the server's SIZE answer.
TEST_F(ReceiveFileServer, OneByteShortIsNoWholeFile) {
    const std::string data = Pattern(100, 6);
    for (const bool askSize : {false, true}) {
        SCOPED_TRACE(askSize ? "SIZE answered" : "listed size");
        const std::string path = target + "/short.bin";
        fs::remove(path);
        ScriptedFtpServer s;
        s.Reply("220 Ready");
        if (askSize)
            s.Expect("SIZE short.bin", "213 100");
        s.ExpectPasv()
            .Expect("RETR short.bin", "150 Opening BINARY mode data connection")
            .SendData(data.substr(0, 99))
            .Reply("226 Transfer complete");
        ASSERT_TRUE(s.Start());
        CServerInfo info;
        client.SetServerInfo(&info);
        client.askSize = askSize;
        client.connected.Write(false);
        client.state = kFtpNoErr;
        const Outcome r = Receive(s, "short.bin", "short.bin", 100);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.state, kFtpFileIncompl);
        EXPECT_EQ(ReadAll(path), data.substr(0, 99));
        EXPECT_TRUE(MarkedUnfinished(path));
        EXPECT_TRUE(SegmentsEntryExists(GetSegmentsDB(&client.stores, true), path.c_str()));
        EXPECT_TRUE(s.WaitForEnd());
        EXPECT_TRUE(s.Errors().empty()) << s.Errors().front();
        client.CloseControlConnection();
    }
    client.askSize = false;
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
                    "426 Transfer aborted\n226 Abort successful")
            .Expect("NOOP", "200 Zzz");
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

// A text file, or a binary one without a SIZE answer (its listed size says "whole" after a few bytes), is
// whole only when the data connection ended in order and the server's final reply says so. Otherwise the item
// fails with its state, the walk asks about it, its row stays open and its marks stay, and the next run
// fetches it again.
TEST_F(ReceiveFileServer, CutTextOrUnsizedTransferFailsAndIsFetchedAgain) {
    const std::string text = "line one\r\nline two\r\n" + std::string(3000, 't') + "\r\nend\r\n";
    const std::string binary = Pattern(3000, 8);
    struct Case {
        const char* name;
        const char* type;
        UInt64 listed;
        bool reset;         // the data connection is reset rather than closed
        const char* ending; // the server's reply after the data
        int state;          // the item's state
    } cases[] = {
        {"text, closed early, 426", "A", text.size(), false, "426 Connection closed; transfer aborted",
         kFtpReplyErr},
        {"text, closed early, 451", "A", text.size(), false, "451 Local error in processing", kFtpReplyErr},
        {"text, reset, ABOR answered 226", "A", text.size(), true, "226 Transfer complete", kFtpRecvDataErr},
        {"binary listed as 5 B, 451", "I", 5, false, "451 Read error", kFtpReplyErr},
        {"binary listed as 5 B, reset, ABOR answered 226", "I", 5, true, "226 Transfer complete",
         kFtpRecvDataErr},
    };
    CServerInfo info;
    client.SetServerInfo(&info);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool isText = std::string(c.type) == "A";
        const std::string& data = isText ? text : binary;
        const std::string name = isText ? "c.txt" : "c.bin";
        const std::string path = target + "/" + name;
        ScriptedFtpServer s;
        s.Reply("220 Ready").ExpectPasv().Expect("RETR " + name, "150 Opening data connection");
        if (c.reset)
            ResetAfterReply(s, data.substr(0, 1500), c.ending);
        else
            s.SendData(data.substr(0, 1500)).Reply(c.ending);
        s.ExpectPasv()
            .Expect("RETR " + name, "150 Opening data connection")
            .SendData(data)
            .Reply("226 Transfer complete");
        ASSERT_TRUE(s.Start());
        client.transferType = c.type;
        client.connected.Write(false);
        client.state = kFtpNoErr;
        client.rememberedAnswers[kFtpReplyErr] = 0;
        client.rememberedAnswers[c.state] = 0;
        ClearResumeInfo(&client.stores);
        main.Clear();
        main.Script(c.state, kAnswerStop);

        CFileInfoList list;
        list.Add(new FileInfoClass(name.c_str(), c.listed, 0, static_cast<const UTCDateTime*>(nullptr), "u",
                                   "g", "-rw-r--r--"));
        EXPECT_FALSE(Walk(s, list));
        EXPECT_EQ(client.state, c.state);
        ASSERT_EQ(main.CountOf(kMsgQuestion), 1);
        EXPECT_EQ(main.MessagesWithId(kMsgQuestion).front()->question, c.state);
        EXPECT_NE(ReadAll(path).size(), 0u);
        EXPECT_LT(ReadAll(path).size(), data.size());
        EXPECT_EQ(ResumeOk(name), 0) << "the row stays open";
        EXPECT_TRUE(MarkedUnfinished(path));
        EXPECT_TRUE(SegmentsEntryExists(GetSegmentsDB(&client.stores, true), path.c_str()));

        // The next run of the same transfer fetches the file again, whole.
        main.Clear();
        client.state = kFtpNoErr;
        EXPECT_TRUE(Walk(s, list)) << client.state;
        std::string expected = data;
        if (isText)
            expected = "line one\nline two\n" + std::string(3000, 't') + "\nend\n";
        EXPECT_EQ(ReadAll(path), expected);
        EXPECT_EQ(ResumeOk(name), 1);
        EXPECT_TRUE(s.WaitForEnd());
        EXPECT_TRUE(s.Errors().empty()) << s.Errors().front();
        client.CloseControlConnection();
        unlink(path.c_str());
    }
}

// A 10 MB file whose data connection ends in order at 3 MB, after which the server sends no final reply (as
// pure-ftpd does after a cut): the item fails with state 52 in seconds, not after the reply idle limit, keeps
// its partial file, row and segmented row, and the next item goes over a new connection. The next run ends
// byte-identical: a binary file resumes after the 64-byte check, a text file (never resumed) comes again.
TEST_F(ReceiveFileServer, CutWithoutFinalReplyFailsInSecondsAndTheNextRunCompletes) {
    constexpr size_t kTotal = 10 * 1024 * 1024;
    constexpr size_t kCut = 3 * 1024 * 1024;
    std::string text;
    for (int line = 0; text.size() < kTotal; ++line)
        text += "line " + std::to_string(line) + " of a text file\r\n";
    text.resize(kTotal - 2);
    text += "\r\n";
    // What a text transfer writes with UNIX line ends: CR LF and a lone CR each become LF.
    auto local = [](const std::string& bytes) {
        std::string out;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                continue;
            out += bytes[i] == '\r' ? '\n' : bytes[i];
        }
        return out;
    };
    auto sha256 = [](const std::string& bytes) {
        return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    };

    for (const char* type : {"I", "A"}) {
        SCOPED_TRACE(type);
        const bool isText = std::string(type) == "A";
        const std::string data = isText ? text : Pattern(kTotal, 10);
        const std::string total = std::to_string(data.size());
        std::promise<void> asked;
        std::shared_future<void> askedSeen = asked.get_future().share();
        using Clock = std::chrono::steady_clock;
        std::atomic<Clock::rep> cutAt{0}; // written on the server's thread
        Clock::time_point askedAt;

        ScriptedFtpServer s;
        s.Reply("220 Ready")
            .Expect("SIZE big", "213 " + total)
            .ExpectPasv()
            .Expect("RETR big", "150 Opening data connection")
            .SendData(data.substr(0, kCut))
            .Call([&] {
                cutAt = Clock::now().time_since_epoch().count();
                askedSeen.wait_for(std::chrono::seconds(40));
            })
            .Drop()
            .Reply("220 Ready again")
            .Expect("USER u", "331 Password")
            .Expect("PASS p", "230 In")
            .Expect("SYST", "215 UNIX Type: L8")
            .Expect("PWD", "257 \"/\"")
            .Expect("CWD /pub", "250 OK")
            .Expect(std::string("TYPE ") + type, "200 Type set") // a new connection starts in its own type
            .Expect("SIZE next.bin", "213 4")
            .ExpectPasv()
            .Expect("RETR next.bin", "150 Opening data connection")
            .SendData("next")
            .Reply("226 Transfer complete")
            .Expect("SIZE big", "213 " + total);
        if (isText) {
            s.ExpectPasv().Expect("RETR big", "150 Opening data connection").SendData(data);
        } else {
            s.Expect("REST 1", "350 Restarting at 1")
                .Expect("REST 0", "350 Restarting at 0")
                .ExpectPasv()
                .Expect("REST " + std::to_string(kCut - 64), "350 Restarting")
                .Expect("RETR big", "150 Opening data connection")
                .SendData(data.substr(kCut - 64));
        }
        s.Reply("226 Transfer complete");
        s.SetStepLimitMs(40000);
        ASSERT_TRUE(s.Start());

        CServerInfo info;
        info.addr = ("127.0.0.1:" + std::to_string(s.Port())).c_str();
        client.SetServerInfo(&info);
        client.user = "u";
        client.password = "p";
        client.askSize = true;
        client.transferType = type;
        client.replyIdleSeconds = 20;
        client.connected.Write(false);
        ClearResumeInfo(&client.stores);
        main.Clear();
        main.Script(kFtpFileIncompl, kAnswerGoOn);
        bool signalled = false;
        main.OnMessage([&](const testenv::ScriptedMainThread::Message& m) {
            if (m.id == kMsgQuestion && m.question == kFtpFileIncompl && !signalled) {
                askedAt = Clock::now();
                signalled = true;
                asked.set_value();
            }
        });

        CFileInfoList list;
        for (const char* name : {"big", "next.bin"})
            list.Add(new FileInfoClass(name, 0, 0, static_cast<const UTCDateTime*>(nullptr), "u", "g",
                                       "-rw-r--r--"));
        EXPECT_TRUE(Walk(s, list)) << client.state;
        ASSERT_TRUE(signalled);
        const double seconds =
            std::chrono::duration<double>(askedAt - Clock::time_point(Clock::duration(cutAt.load()))).count();
        EXPECT_LT(seconds, 10.0);
        EXPECT_EQ(main.CountOf(kMsgQuestion), 1);
        const std::string path = target + "/big";
        const std::string partial = ReadAll(path);
        EXPECT_EQ(partial, isText ? local(data.substr(0, kCut)) : data.substr(0, kCut)) << "what arrived";
        EXPECT_EQ(ResumeOk("big"), 0);
        EXPECT_TRUE(SegmentsEntryExists(GetSegmentsDB(&client.stores, true), path.c_str()));
        EXPECT_EQ(ReadAll(target + "/next.bin"), "next");
        EXPECT_EQ(ResumeOk("next.bin"), 1);
        EXPECT_EQ(s.ConnectionCount(), 2);

        // The next run of the transfer.
        main.Clear();
        CFileInfoList again;
        again.Add(
            new FileInfoClass("big", 0, 0, static_cast<const UTCDateTime*>(nullptr), "u", "g", "-rw-r--r--"));
        EXPECT_TRUE(Walk(s, again)) << client.state;
        const std::string whole = ReadAll(path);
        EXPECT_EQ(sha256(whole), sha256(isText ? local(data) : data));
        EXPECT_EQ(ResumeOk("big"), 1);
        EXPECT_EQ(main.CountOf(kMsgQuestion), 0);
        std::printf("[ evidence ] type %s: cut at %zu of %zu B, question 52 after %.2f s, partial %zu B, "
                    "second run sha256 %s\n",
                    type, kCut, data.size(), seconds, partial.size(), sha256(whole).c_str());
        EXPECT_TRUE(s.WaitForEnd());
        EXPECT_TRUE(s.Errors().empty()) << s.Errors().front();
        client.CloseControlConnection();
        main.OnMessage({});
        unlink(path.c_str());
        unlink((target + "/next.bin").c_str());
    }
}

// "Resume all", remembered in this command or stored for the transfer, meets a local file as long as the
// remote one or longer: nothing is sent for it, the file is asked about, and "skip" leaves it as it was.
TEST_F(ReceiveFileServer, ResumeAllNeverCutsALocalFileAsLongOrLonger) {
    for (bool stored : {false, true}) {
        for (size_t localSize : {1000u, 1500u}) {
            SCOPED_TRACE(std::string(stored ? "stored answer" : "remembered answer") + ", local " +
                         std::to_string(localSize));
            const std::string local = Pattern(localSize, 9);
            WriteAll(target + "/r.bin", local);
            ClearResumeInfo(&client.stores);
            client.rememberedAnswers[kFtpFileExistErr] =
                stored ? 0u : static_cast<uint32_t>(kAnswerResumeAll);
            if (stored) {
                XString token(kUserAnswerToken);
                AddResumeItem(&client.stores, &token, kUserAnswerToken, false);
                UpdateLastResumeItem(&client.stores, kStoredAnswerResumeAll, 0);
            }
            ScriptedFtpServer s;
            s.Reply("220 Ready");
            ASSERT_TRUE(s.Start());
            main.Clear();
            main.Script(kFtpFileExistErr, kAnswerSkip);
            client.state = kFtpNoErr;
            client.connected.Write(false);
            Outcome r = Receive(s, "r.bin", "r.bin", 1000);
            EXPECT_TRUE(r.ok) << r.state;
            EXPECT_EQ(main.CountOf(kMsgQuestion), 1);
            EXPECT_EQ(ReadAll(target + "/r.bin"), local);
            EXPECT_TRUE(s.Commands().empty());
            if (!stored) { // a skip for this file alone leaves "resume all" for the next ones
                EXPECT_EQ(client.rememberedAnswers[kFtpFileExistErr],
                          static_cast<uint32_t>(kAnswerResumeAll));
            }
            client.CloseControlConnection();
        }
    }
}

// The outside editor's road: the entry's own reference is the target file, which the user already had. A
// refused RETR leaves it byte for byte as it was.
TEST_F(ReceiveFileServer, OwnTargetFileSurvivesARefusedRetrieve) {
    const std::string path = target + "/edit.txt";
    WriteAll(path, "the user's own edits");
    FSRef own;
    ASSERT_EQ(FSPathMakeRef(path.c_str(), &own, nullptr), noErr);
    ScriptedFtpServer s;
    s.Reply("220 Ready").ExpectPasv().Expect("RETR edit.txt", "550 edit.txt: No such file or directory");
    ASSERT_TRUE(s.Start());
    bool ok = true;
    OnWorker(main, [&] {
        ASSERT_TRUE(client.Open(s.Port()));
        ok = client.ReceiveFile("edit.txt", nullptr, &own, "-rw-r--r--", 100, false, nullptr, "/pub");
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(client.state, kFtpReplyErr);
    EXPECT_EQ(ReadAll(path), "the user's own edits");
    EXPECT_TRUE(s.WaitForEnd());
}

// A file the user already has is replaced only by a whole download: the refresh of a file being edited (the
// entry's own reference is the target) and an answered overwrite. A data connection cut after 8 bytes with a
// 426 leaves the user's 20 bytes as they were and nothing beside them; a whole file takes its place.
TEST_F(ReceiveFileServer, ACutDownloadLeavesTheUsersOwnFileAsItWas) {
    const std::string own = "the user's own edits";
    const std::string fresh = Pattern(20, 9);
    struct Case {
        const char* what;
        bool editor;
        bool cut;
    } const cases[] = {
        {"editor, cut", true, true},
        {"overwrite, cut", false, true},
        {"editor, whole", true, false},
        {"overwrite, whole", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = target + "/edit.txt";
        fs::remove(path);
        DeleteSegmentsEntry(GetSegmentsDB(&client.stores, true), path.c_str());
        WriteAll(path, own);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        ScriptedFtpServer s;
        s.Reply("220 Ready").ExpectPasv().Expect("RETR edit.txt", "150 Opening BINARY mode data connection");
        if (c.cut)
            s.SendData(fresh.substr(0, 8)).Reply("426 Connection closed; transfer aborted.");
        else
            s.SendData(fresh).Reply("226 Transfer complete");
        ASSERT_TRUE(s.Start());
        CServerInfo info;
        client.SetServerInfo(&info);
        main.Script(kFtpFileExistErr, kAnswerGoOn);
        client.state = kFtpNoErr;
        client.rememberedAnswers[kFtpFileExistErr] = 0;
        bool ok = c.cut;
        OnWorker(main, [&] {
            ASSERT_TRUE(client.Open(s.Port()));
            FSRef ownRef;
            ASSERT_EQ(FSPathMakeRef(path.c_str(), &ownRef, nullptr), noErr);
            CFStringRef name = Name("edit.txt");
            ok = c.editor
                     ? client.ReceiveFile("edit.txt", nullptr, &ownRef, nullptr, 20, false, nullptr, "/pub")
                     : client.ReceiveFile("edit.txt", name, &targetRef, nullptr, 20, false, nullptr, "/pub");
            CFRelease(name);
        });
        EXPECT_EQ(ok, !c.cut);
        EXPECT_EQ(ReadAll(path), c.cut ? own : fresh);
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_FALSE(MarkedUnfinished(path));
        EXPECT_FALSE(SegmentsEntryExists(GetSegmentsDB(&client.stores, true), path.c_str()));
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(target))
            beside.push_back(e.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"edit.txt"});
        EXPECT_TRUE(s.WaitForEnd());
        client.CloseControlConnection();
        client.connected.Write(false);
    }
}

// A reset data connection leads to an ABOR whose replies a slow server sends some time later. They belong to
// the failed item and are read there, so the next item's commands get their own replies; a server that
// answers nothing, or only once where a second reply may still come, leaves a connection that cannot be read
// in step, and after a few seconds the next item goes over a new one.
TEST_F(ReceiveFileServer, LateAbortRepliesAfterAResetAreNotTakenForTheNextItem) {
    using Clock = std::chrono::steady_clock;
    const std::string data = Pattern(3000, 11);
    struct Case {
        const char* name;
        const char* beforeAbor; // the transfer's own reply, sent right after the reset
        int delayMs;            // between the ABOR's arrival and its replies
        const char* afterAbor;  // nullptr: the server never answers
        bool reconnect;         // the replies leave the connection out of step: the next item takes a new one
    } cases[] = {
        {"426 and 226 once ABOR is read", nullptr, 0, "426 Connection reset; transfer aborted\n226 Abort successful",
         false},
        {"426 and 226 after 400 ms", nullptr, 400, "426 Connection reset; transfer aborted\n226 Abort successful",
         false},
        {"451 at once, the ABOR's 226 after 400 ms", "451 Read error", 400, "226 Abort successful", false},
        {"only a 226 for the ABOR", nullptr, 0, "226 Abort successful", true},
        {"ABOR never answered", nullptr, 0, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirstQuestionGate gate;
        ScriptedFtpServer s;
        s.Reply("220 Ready")
            .ExpectPasv()
            .Expect("RETR a.bin", "150 Opening data connection")
            .SendData(data.substr(0, 1500), true);
        if (c.beforeAbor != nullptr)
            s.Reply(c.beforeAbor);
        s.Expect("\xFF\xF4\xFF\xF2"
                 "ABOR");
        if (c.afterAbor != nullptr) {
            const int delayMs = c.delayMs;
            s.Call([delayMs] { std::this_thread::sleep_for(std::chrono::milliseconds(delayMs)); })
                .Reply(c.afterAbor);
        }
        if (c.reconnect) {
            s.Call(gate.Wait())
                .Drop()
                .Reply("220 Ready again")
                .Expect("USER u", "331 Password")
                .Expect("PASS p", "230 In")
                .Expect("SYST", "215 UNIX Type: L8")
                .Expect("PWD", "257 \"/\"")
                .Expect("CWD /pub", "250 OK")
                .Expect("TYPE I", "200 Type set");
        }
        s.ExpectPasv()
            .Expect("RETR b.bin", "150 Opening data connection")
            .SendData("next")
            .Reply("226 Transfer complete");
        s.SetStepLimitMs(30000);
        ASSERT_TRUE(s.Start());
        CServerInfo info;
        info.addr = ("127.0.0.1:" + std::to_string(s.Port())).c_str();
        client.SetServerInfo(&info);
        client.user = "u";
        client.password = "p";
        client.replyIdleSeconds = 20;
        client.connected.Write(false);
        client.state = kFtpNoErr;
        ClearResumeInfo(&client.stores);
        main.Clear();
        main.Script(kFtpRecvDataErr, kAnswerGoOn);
        gate.Attach(main);

        CFileInfoList list;
        list.Add(new FileInfoClass("a.bin", data.size(), 0, static_cast<const UTCDateTime*>(nullptr), "u", "g",
                                   "-rw-r--r--"));
        list.Add(new FileInfoClass("b.bin", 4, 0, static_cast<const UTCDateTime*>(nullptr), "u", "g",
                                   "-rw-r--r--"));
        const Clock::time_point began = Clock::now();
        EXPECT_TRUE(Walk(s, list)) << client.state;
        ASSERT_EQ(main.CountOf(kMsgQuestion), 1);
        EXPECT_EQ(main.MessagesWithId(kMsgQuestion).front()->question, kFtpRecvDataErr);
        EXPECT_LT(ReadAll(target + "/a.bin").size(), data.size());
        EXPECT_EQ(ResumeOk("a.bin"), 0);
        EXPECT_EQ(ReadAll(target + "/b.bin"), "next");
        EXPECT_EQ(ResumeOk("b.bin"), 1);
        EXPECT_EQ(s.ConnectionCount(), c.reconnect ? 2 : 1);
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - began).count(), 10.0) << "not the reply idle limit";
        EXPECT_TRUE(s.WaitForEnd());
        EXPECT_TRUE(s.Errors().empty()) << s.Errors().front();
        client.CloseControlConnection();
        main.OnMessage({});
        unlink((target + "/a.bin").c_str());
        unlink((target + "/b.bin").c_str());
    }
}

// The new connection an item takes after a cut the server never ended is made as the record asks: on a TLS
// record it negotiates TLS before anything else, so no user name or password goes out in the clear. (The
// scripted server refuses AUTH, which ends the reconnect there.)
TEST_F(ReceiveFileServer, ReconnectAfterACutNegotiatesTlsOnATlsRecord) {
    const std::string data = Pattern(3000, 12);
    FirstQuestionGate gate;
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("SIZE big", "213 3000")
        .ExpectPasv()
        .Expect("RETR big", "150 Opening data connection")
        .SendData(data.substr(0, 1000))
        .Call(gate.Wait())
        .Drop()
        .Reply("220 Ready again")
        .Expect("AUTH TLS", "534 Not now")
        .Expect("AUTH SSL", "534 Not now");
    s.SetStepLimitMs(30000);
    ASSERT_TRUE(s.Start());
    CServerInfo info;
    info.addr = ("127.0.0.1:" + std::to_string(s.Port())).c_str();
    info.protocol = kServerProtocolFtpTls;
    client.SetServerInfo(&info);
    client.user = "u";
    client.password = "p";
    client.askSize = true;
    main.Script(kFtpFileIncompl, kAnswerGoOn);
    gate.Attach(main);
    CFileInfoList list;
    for (const char* name : {"big", "next.bin"})
        list.Add(
            new FileInfoClass(name, 0, 0, static_cast<const UTCDateTime*>(nullptr), "u", "g", "-rw-r--r--"));
    EXPECT_FALSE(Walk(s, list));
    EXPECT_TRUE(s.WaitForEnd());
    EXPECT_EQ(s.Commands(), (std::vector<std::string>{"SIZE big", "PASV", "RETR big", "AUTH TLS", "AUTH SSL"}));
    EXPECT_TRUE(s.Errors().empty()) << s.Errors().front();
    client.CloseControlConnection();
    main.OnMessage({});
}

// After the walk has taken a new connection for a cut the server never ended, the items that follow are asked
// about as before: a refused one gets its question, and the one after it arrives.
TEST_F(ReceiveFileServer, AfterANewConnectionARefusedItemIsStillAskedAbout) {
    const std::string data = Pattern(3000, 14);
    FirstQuestionGate gate;
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("SIZE big", "213 3000")
        .ExpectPasv()
        .Expect("RETR big", "150 Opening data connection")
        .SendData(data.substr(0, 1000))
        .Call(gate.Wait())
        .Drop()
        .Reply("220 Ready again")
        .Expect("USER u", "331 Password")
        .Expect("PASS p", "230 In")
        .Expect("SYST", "215 UNIX Type: L8")
        .Expect("PWD", "257 \"/\"")
        .Expect("CWD /pub", "250 OK")
        .Expect("TYPE I", "200 Type set")
        .Expect("SIZE gone.bin", "550 gone.bin: No such file")
        .ExpectPasv()
        .Expect("RETR gone.bin", "550 gone.bin: No such file")
        .Expect("SIZE last.bin", "213 4")
        .ExpectPasv()
        .Expect("RETR last.bin", "150 Opening data connection")
        .SendData("last")
        .Reply("226 Transfer complete");
    s.SetStepLimitMs(30000);
    ASSERT_TRUE(s.Start());
    CServerInfo info;
    info.addr = ("127.0.0.1:" + std::to_string(s.Port())).c_str();
    client.SetServerInfo(&info);
    client.user = "u";
    client.password = "p";
    client.askSize = true;
    main.Script(kFtpFileIncompl, kAnswerGoOn);
    main.Script(kFtpReplyErr, kAnswerGoOn);
    gate.Attach(main);
    CFileInfoList list;
    for (const char* name : {"big", "gone.bin", "last.bin"})
        list.Add(
            new FileInfoClass(name, 0, 0, static_cast<const UTCDateTime*>(nullptr), "u", "g", "-rw-r--r--"));
    Walk(s, list);
    std::vector<int> questions;
    for (const auto* m : main.MessagesWithId(kMsgQuestion))
        questions.push_back(m->question);
    EXPECT_EQ(questions, (std::vector<int>{kFtpFileIncompl, kFtpReplyErr}));
    EXPECT_FALSE(fs::exists(target + "/gone.bin"));
    EXPECT_EQ(ReadAll(target + "/last.bin"), "last");
    EXPECT_EQ(ReadAll(target + "/big"), data.substr(0, 1000));
    EXPECT_TRUE(s.WaitForEnd());
    EXPECT_TRUE(s.Errors().empty()) << s.Errors().front();
    client.CloseControlConnection();
    main.OnMessage({});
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
    // The history records the refused names as failures, not with the server's last good reply.
    auto history = std::make_unique<testenv::HistoryRecorder>();
    client.logHistory = true;
    bool ok = false;
    OnWorker(main, [&] {
        ASSERT_TRUE(client.Open(s.Port()));
        ok = client.DownloadFolder(&list, &targetRef, 0, nullptr, "/pub", false);
    });
    const std::vector<testenv::HistoryEvent> events = history->Events();
    history.reset();
    EXPECT_TRUE(ok) << client.state;
    ASSERT_EQ(events.size(), 3u);
    const std::tuple<const char*, int> expected[] = {{"/pub/../x", 0}, {"/pub/a/b", 0}, {"/pub/good.txt", 226}};
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].file, std::get<0>(expected[i]));
        EXPECT_EQ(events[i].status, std::get<1>(expected[i]));
        EXPECT_FALSE(events[i].description.empty()) << events[i].file;
    }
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

    // The outside editor's road, where the target is the user's own file: neither stop nor skip removes it.
    const std::string own = target + "/own.txt";
    WriteAll(own, "the user's own edits");
    FSRef ownRef;
    ASSERT_EQ(FSPathMakeRef(own.c_str(), &ownRef, nullptr), noErr);
    for (uint32_t answer : {kAnswerStop, kAnswerSkip}) {
        SCOPED_TRACE(answer);
        main.Script(kFtpDiskFullErr, answer);
        bool ok = false;
        OnWorker(main, [&] {
            ok = client.ReceiveFile("own.txt", nullptr, &ownRef, nullptr, 4 * 1024 * 1024, false, nullptr,
                                    "/pub");
        });
        EXPECT_EQ(ok, answer == kAnswerSkip);
        EXPECT_EQ(ReadAll(own), "the user's own edits");
    }
    EXPECT_TRUE(s.Commands().empty());
    umount(target.c_str());
}

} // namespace

// The control connection is found closed when the file's type is set (an idle server hung up): the client
// logs in again and goes back to the file's folder before anything is fetched, so a file of the same name in
// the login folder is never taken for it.
TEST_F(ReceiveFileServer, ReconnectAtTheTypeReturnsToTheFilesFolder) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("TYPE I")
        .Drop()
        .Reply("220 Ready again")
        .Expect("USER tester", "331 Password")
        .Expect("PASS pw", "230 In")
        .Expect("SYST", "215 UNIX Type: L8")
        .Expect("PWD", "257 \"/home\"")
        .Expect("CWD /pub", "250 OK")
        .Expect("TYPE I", "200 Binary")
        .ExpectPasv()
        .Expect("RETR f.bin", "150 Opening")
        .SendData("the right one")
        .Reply("226 Transfer complete");
    ASSERT_TRUE(s.Start());
    client.transferType = "X";
    client.currentType = 1;
    client.user = "tester";
    client.password = "pw";
    client.param1 = ("127.0.0.1:" + std::to_string(s.Port())).c_str();
    Outcome r = Receive(s, "f.bin", "f.bin", 13);
    EXPECT_TRUE(r.ok) << r.state;
    EXPECT_EQ(ReadAll(target + "/f.bin"), "the right one");
    EXPECT_TRUE(s.WaitForEnd());
    EXPECT_TRUE(s.Errors().empty());
}
