// Copies between two real pure-ftpd servers: the target client (command 37) obtains the source client
// (command 38) through question 55, and every block goes from the source's RETR to the target's STOR.
#include "engine/ftp/CFtpClient.h"
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "engine/tests/transfer/UploadTestFiles.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/prefs/PrefsBridges.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testenv::PureFtpdServer;
using testenv::ScriptedFtpServer;
using uploadtest::ReadFile;
using uploadtest::TreeContents;

std::string Pattern(size_t size, int seed) {
    std::string bytes(size, 0);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed + i / 1009) & 0xFF);
    return bytes;
}

int Count(const std::vector<std::string>& opened, const std::string& word) {
    return static_cast<int>(std::count_if(opened.begin(), opened.end(),
                                          [&](const std::string& o) { return o.rfind(word, 0) == 0; }));
}

class RelayClient : public CFtpClient {
public:
    ~RelayClient() override { StopAndWaitForRun(); }

    bool Open(int port, const std::string& name, const std::string& secret) {
        if (!ConnectSocket("127.0.0.1", nullptr, port) || GetReply(0) <= 0)
            return false;
        connected.Write(true);
        host = "127.0.0.1";
        user = name.c_str();
        password = secret.c_str();
        if (SendCommand("USER", name.c_str()) <= 0 || GetReply(0) <= 0 ||
            SendCommand("PASS", secret.c_str()) <= 0 || GetReply(0) <= 0 || reply.replyClass != 2)
            return false;
        systemText = "UNIX Type: L8";
        return GetCurrentDir(&currentDir);
    }
    bool Open(const PureFtpdServer& server) { return Open(server.Port(), server.User(), server.Password()); }

    // The data commands this client opened ("RETR a.bin").
    std::vector<std::string> Opened() {
        std::lock_guard<std::mutex> hold(openedGuard);
        return opened;
    }
    bool OpenDataConnection(const char* word, const char* arg, bool sendPret, uint64_t offset) override {
        {
            std::lock_guard<std::mutex> hold(openedGuard);
            opened.push_back(std::string(word) + " " + (arg != nullptr ? arg : ""));
        }
        return CFtpClient::OpenDataConnection(word, arg, sendPret, offset);
    }

    // The block after which the user "presses stop" (0: never); while holdSends is raised a send waits.
    int stopAfterBlocks = 0;
    std::atomic<int> blocksSent{0};
    std::atomic<bool> holdSends{false};
    // The block after which the control connection is cut, as by a network fault (0: never).
    int cutAfterBlocks = 0;
    // The block after which the user presses the stop button of this client's or the other client's pane.
    int userStopAfterBlocks = 0;
    CFtpClient* userStops = nullptr;
    int SendData(int length) override {
        while (holdSends.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int n = CFtpClient::SendData(length);
        if (++blocksSent == stopAfterBlocks)
            abortFlag.Write(true);
        if (blocksSent == cutAfterBlocks)
            shutdown(controlSocket, SHUT_RDWR);
        if (blocksSent == userStopAfterBlocks && userStops != nullptr)
            userStops->RequestStop();
        return n;
    }

private:
    std::mutex openedGuard;
    std::vector<std::string> opened;
};

class ServerToServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(from.Start()) << from.Error();
        ASSERT_TRUE(to.Start()) << to.Error();
        main.Attach(source);
        main.Attach(target);
        main.SetQuestionReader([](CPortComm* w, uintptr_t) { return static_cast<CFtpClient*>(w)->state; });
        main.Script(kFtpSetSize, kAnswerGoOn);
        main.Script(kFtpSetSize42, kAnswerGoOn);
        AnswerLinkWith(&source);
        OnWorker(main, [&] {
            ASSERT_TRUE(source.Open(from)) << source.reply.GetText();
            ASSERT_TRUE(target.Open(to)) << target.reply.GetText();
        });
    }

    // After a stopped copy, as the pane's next command finds the source: a session given up is logged in
    // again, and the stop's state is gone.
    void ReadyForTheNextCommand() {
        OnWorker(main, [&] {
            if (!source.connected.Read())
                ASSERT_TRUE(source.Open(from)) << source.reply.GetText();
            source.state = kFtpNoErr;
        });
    }

    void AnswerLinkWith(CFtpClient* client) {
        main.Script(kFtpGetCLT, kAnswerGoOn,
                    std::string(reinterpret_cast<const char*>(&client), sizeof client));
    }

    // The source's list: a header (move bit, binary) and the named entries of the source's root listing.
    CFileInfoList SourceList(const std::vector<std::string>& names, UInt32 bits = 0) {
        CFileInfoList listed;
        OnWorker(main, [&] { ASSERT_TRUE(source.ListFolderWithOptions(&listed, 0, 1, 1, nullptr, 0)); });
        CFileInfoList list;
        auto* header = new FileInfoClass();
        header->attrib = bits;
        header->size = 2;
        list.Add(header);
        for (const auto& name : names) {
            FileInfoClass* found = listed.FindByName(name.c_str());
            EXPECT_NE(found, nullptr) << name;
            if (found != nullptr)
                list.Add(new FileInfoClass(*found));
        }
        return list;
    }

    static CFileInfoList TargetList(const char* text = "") {
        CFileInfoList list;
        list.Add(new FileInfoClass(text, 2, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr,
                                   nullptr));
        return list;
    }

    // Starts both commands, the source first, and runs the channel until both have finished.
    bool Copy(const CFileInfoList& sourceList, const CFileInfoList& targetList, int timeoutMs = 30000) {
        main.Clear();
        if (!source.BeginAsyncCommand(kCmdServerCopy, &sourceList) ||
            !target.BeginAsyncCommand(kCmdServerCopyStart, &targetList))
            return false;
        return main.RunUntil([&] { return main.CountOf(kMsgFinished) == 2; }, timeoutMs);
    }

    PureFtpdServer from, to;
    NPrefs prefs;
    testenv::ScriptedMainThread main;
    RelayClient source, target;
};

} // namespace

// A tree arrives byte for byte; a selected link is copied as its file, links inside copied folders are not.
TEST_F(ServerToServer, TreeArrivesIdenticalAndLinksInsideFoldersAreSkipped) {
    ASSERT_TRUE(from.PutFile("a.bin", Pattern(300000, 1)));
    ASSERT_TRUE(from.PutFile("notes.txt", "one\ntwo\r\nthree\n"));
    ASSERT_TRUE(from.PutFile("dir/b.bin", Pattern(3 * kTransferBlockBytes, 2)));
    ASSERT_TRUE(from.PutFile("dir/zero.bin", ""));
    ASSERT_TRUE(from.PutFile("dir/deeper/c.bin", Pattern(70001, 3)));
    ASSERT_TRUE(from.PutFile("dir/deeper/more/d.bin", "d"));
    ASSERT_TRUE(from.MakeLink("../a.bin", "dir/inner.bin"));
    ASSERT_TRUE(from.MakeLink("a.bin", "link.bin"));

    ASSERT_TRUE(Copy(SourceList({"a.bin", "dir", "link.bin", "notes.txt"}), TargetList()));
    EXPECT_EQ(main.UnscriptedQuestions(), 0);
    EXPECT_EQ(source.state, kFtpNoErr);
    EXPECT_EQ(target.state, kFtpNoErr) << target.reply.GetText();

    auto expected = TreeContents(from.Root());
    expected.erase("dir/inner.bin");
    expected["link.bin"] = expected["a.bin"];
    const auto got = TreeContents(to.Root());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_FALSE(fs::exists(fs::path(to.Root()) / "dir" / "inner.bin"));
    // Both sides counted the same total, and both return to where they started.
    EXPECT_EQ(target.jobTotalBytes, source.jobTotalBytes);
    EXPECT_GT(source.jobTotalBytes, 300000.0);
    EXPECT_STREQ(source.currentDir.Text(), "/");
    EXPECT_STREQ(target.currentDir.Text(), "/");
    // Every file went through the source's RETR and the target's STOR, once.
    EXPECT_EQ(Count(source.Opened(), "RETR "), 7);
    EXPECT_EQ(Count(target.Opened(), "STOR "), 7);
}

// The file-exists question answered "skip" leaves the target's file alone and sends no RETR for it. A move
// deletes at the source only what the target stored whole: not the skipped file, not a file the source's
// server refused to send, not the folder that still holds it; a folder whose every item arrived goes.
TEST_F(ServerToServer, SkipSendsNoRetrAndMoveDeletesOnlyWhatArrived) {
    ASSERT_TRUE(from.PutFile("keep.bin", Pattern(5000, 4)));
    ASSERT_TRUE(from.PutFile("new.bin", Pattern(40000, 5)));
    ASSERT_TRUE(from.MakeFolder("dir"));
    ASSERT_TRUE(from.PutFile("dir/ok.bin", Pattern(3000, 6)));
    ASSERT_TRUE(from.PutFile("dir/locked.bin", Pattern(100, 7)));
    ASSERT_EQ(chmod((from.Root() + "/dir/locked.bin").c_str(), 0), 0);
    ASSERT_TRUE(to.PutFile("keep.bin", "older"));
    main.Script(kFtpFileExistErr, kAnswerSkip);
    main.Script(kFtpReplyErr, kAnswerGoOn);

    ASSERT_TRUE(Copy(SourceList({"keep.bin", "new.bin", "dir"}, 0x002), TargetList()));
    EXPECT_EQ(main.UnscriptedQuestions(), 0);
    EXPECT_EQ(ReadFile(fs::path(to.Root()) / "keep.bin"), "older");
    EXPECT_EQ(ReadFile(fs::path(to.Root()) / "new.bin"), Pattern(40000, 5));
    EXPECT_EQ(ReadFile(fs::path(to.Root()) / "dir" / "ok.bin"), Pattern(3000, 6));
    EXPECT_FALSE(fs::exists(fs::path(to.Root()) / "dir" / "locked.bin"));
    EXPECT_EQ(Count(source.Opened(), "RETR keep.bin"), 0);
    EXPECT_EQ(ReadFile(fs::path(from.Root()) / "keep.bin"), Pattern(5000, 4));
    EXPECT_FALSE(fs::exists(fs::path(from.Root()) / "new.bin"));
    EXPECT_FALSE(fs::exists(fs::path(from.Root()) / "dir" / "ok.bin"));
    EXPECT_TRUE(fs::exists(fs::path(from.Root()) / "dir" / "locked.bin"));

    // Now nothing stands in the way: the move completes.
    ASSERT_EQ(std::remove((to.Root() + "/keep.bin").c_str()), 0);
    ASSERT_TRUE(from.MakeFolder("sub"));
    ASSERT_TRUE(from.PutFile("sub/inside.bin", "inside"));
    ASSERT_TRUE(Copy(SourceList({"keep.bin", "sub"}, 0x002), TargetList()));
    EXPECT_EQ(ReadFile(fs::path(to.Root()) / "keep.bin"), Pattern(5000, 4));
    EXPECT_EQ(ReadFile(fs::path(to.Root()) / "sub" / "inside.bin"), "inside");
    EXPECT_FALSE(fs::exists(fs::path(from.Root()) / "keep.bin"));
    EXPECT_FALSE(fs::exists(fs::path(from.Root()) / "sub"));
}

// "Stop" answered to the question asked before the first file ends the copy as stopped, not as done; nothing
// is sent, nothing is kept for a re-run, and the target's session is back in the pane's folder.
TEST_F(ServerToServer, StopBeforeTheFirstFileIsAStopNotASuccess) {
    ASSERT_TRUE(from.PutFile("a.bin", "abc"));
    ASSERT_TRUE(to.MakeFolder("sub"));
    main.Script(kFtpSetSize42, kAnswerStop);
    ASSERT_TRUE(Copy(SourceList({"a.bin"}), TargetList("/sub/")));
    EXPECT_EQ(target.state, kFtpUserErr);
    EXPECT_EQ(Count(target.Opened(), "STOR "), 0);
    EXPECT_FALSE(fs::exists(fs::path(to.Root()) / "sub" / "a.bin"));
    EXPECT_FALSE(target.paramsSaved);
    EXPECT_STREQ(target.currentDir.Text(), "/");
}

// A copy cut short by a lost connection keeps its items for the pane's re-run, unlike a stopped one.
TEST_F(ServerToServer, ACopyCutByALostConnectionIsKeptForItsReRun) {
    ASSERT_TRUE(from.PutFile("big.bin", Pattern(2000000, 8)));
    target.cutAfterBlocks = 3;
    ASSERT_TRUE(Copy(SourceList({"big.bin"}), TargetList()));
    const int state = target.state;
    EXPECT_TRUE(state == kFtpClosedErr || state == kFtpRecvErr || state == kFtpSendErr) << state;
    EXPECT_TRUE(target.paramsSaved);
    ASSERT_NE(target.savedItems, nullptr);
    EXPECT_EQ(target.savedItems->GetCount(), 1);
    EXPECT_EQ(target.GetStoredCommand(), kCmdServerCopyStart);
}

// Stopping the target during a file: the source aborts its RETR, the partial target file is deleted, and the
// source's file is untouched.
TEST_F(ServerToServer, StoppedTargetDeletesItsPartialFileAndEndsTheSource) {
    const std::string big = Pattern(2000000, 6);
    ASSERT_TRUE(from.PutFile("big.bin", big));
    target.stopAfterBlocks = 3;

    ASSERT_TRUE(Copy(SourceList({"big.bin"}), TargetList()));
    EXPECT_FALSE(fs::exists(fs::path(to.Root()) / "big.bin"));
    EXPECT_EQ(ReadFile(fs::path(from.Root()) / "big.bin"), big);
    EXPECT_EQ(source.state, kFtpNoErr);
    // Both can run another command. A source stopped inside its file may have given its session up (pure-ftpd
    // may send no final reply to a cut RETR): its pane logs in again, and so does the test.
    target.abortFlag.Write(false);
    target.stopAfterBlocks = 0;
    ReadyForTheNextCommand();
    ASSERT_TRUE(Copy(SourceList({"big.bin"}), TargetList()));
    EXPECT_EQ(ReadFile(fs::path(to.Root()) / "big.bin"), big);
}

// The user's stop on either side, while blocks flow, is a stop of the whole copy: it ends within the file,
// both sides end as stopped, and a move deletes nothing at the source, not even what had arrived whole.
TEST_F(ServerToServer, AUserStopOnEitherSideStopsBothAndAMoveDeletesNothing) {
    const std::string big = Pattern(4000000, 10);
    ASSERT_TRUE(from.PutFile("a.bin", "first"));
    ASSERT_TRUE(from.PutFile("b.bin", "second"));
    ASSERT_TRUE(from.PutFile("big.bin", big));
    for (CFtpClient* stopped : {static_cast<CFtpClient*>(&target), static_cast<CFtpClient*>(&source)}) {
        SCOPED_TRACE(stopped == &target ? "stopped on the target" : "stopped on the source");
        ReadyForTheNextCommand();
        target.blocksSent = 0;
        target.userStopAfterBlocks = 5; // a.bin and b.bin are one block each: inside big.bin
        target.userStops = stopped;
        ASSERT_TRUE(Copy(SourceList({"a.bin", "b.bin", "big.bin"}, 0x002), TargetList()));
        EXPECT_EQ(source.state, kFtpUserErr);
        EXPECT_EQ(target.state, kFtpUserErr);
        EXPECT_FALSE(fs::exists(fs::path(to.Root()) / "big.bin"))
            << "the stop waited for the end of the file";
        EXPECT_EQ(ReadFile(fs::path(to.Root()) / "a.bin"), "first");
        EXPECT_EQ(ReadFile(fs::path(to.Root()) / "b.bin"), "second");
        for (const char* name : {"a.bin", "b.bin"})
            EXPECT_TRUE(fs::exists(fs::path(from.Root()) / name)) << name;
        EXPECT_EQ(ReadFile(fs::path(from.Root()) / "big.bin"), big);
        for (const char* name : {"a.bin", "b.bin"})
            fs::remove(fs::path(to.Root()) / name);
    }
}

// The source stopped while it waits for the target (whose send hangs): both commands end promptly, and the
// target's partial file goes.
TEST_F(ServerToServer, StoppingTheSourceWhileItWaitsEndsBoth) {
    ASSERT_TRUE(from.PutFile("big.bin", Pattern(2000000, 7)));
    target.holdSends = true;
    main.Clear();
    const CFileInfoList sourceList = SourceList({"big.bin"});
    const CFileInfoList targetList = TargetList();
    ASSERT_TRUE(source.BeginAsyncCommand(kCmdServerCopy, &sourceList));
    ASSERT_TRUE(target.BeginAsyncCommand(kCmdServerCopyStart, &targetList));
    ASSERT_TRUE(main.RunUntil([&] {
        const auto opened = source.Opened();
        return std::find(opened.begin(), opened.end(), "RETR big.bin") != opened.end();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the source is now waiting for the target

    const auto stopped = std::chrono::steady_clock::now();
    source.RequestStop();
    ASSERT_TRUE(main.RunUntil([&] { return main.CountOf(kMsgFinished) == 1; }, 5000));
    const auto sourceEnded = std::chrono::steady_clock::now();
    target.holdSends = false;
    ASSERT_TRUE(main.RunUntil([&] { return main.CountOf(kMsgFinished) == 2; }, 10000));
    const auto bothEnded = std::chrono::steady_clock::now();

    EXPECT_LT(sourceEnded - stopped, std::chrono::seconds(2));
    EXPECT_LT(bothEnded - stopped, std::chrono::seconds(4));
    EXPECT_FALSE(fs::exists(fs::path(to.Root()) / "big.bin"));
}

// Question 55: "stop" ends the command at once; an answer naming no client is asked again, as often as the
// retry setting allows; a source without a target ends on its stop request. The target's exchange lock is
// free again after each.
TEST_F(ServerToServer, LinkRefusedOrMissingEndsWithTheLockReleased) {
    const CFileInfoList targetList = TargetList();

    main.Script(kFtpGetCLT, kAnswerStop);
    main.Clear();
    ASSERT_TRUE(target.BeginAsyncCommand(kCmdServerCopyStart, &targetList));
    ASSERT_TRUE(main.RunUntilFinished());
    EXPECT_EQ(main.CountOf(kMsgQuestion), 1);
    EXPECT_TRUE(target.linkMutex.try_lock());
    target.linkMutex.unlock();

    AnswerLinkWith(nullptr);
    main.Clear();
    ASSERT_TRUE(target.BeginAsyncCommand(kCmdServerCopyStart, &targetList));
    ASSERT_TRUE(main.RunUntilFinished());
    EXPECT_EQ(main.CountOf(kMsgQuestion), PrefsConnRetry() + 1);
    EXPECT_EQ(target.state, kFtpGetCLT);
    EXPECT_TRUE(target.linkMutex.try_lock());
    target.linkMutex.unlock();
    EXPECT_EQ(Count(target.Opened(), "STOR "), 0);

    const CFileInfoList sourceList = SourceList({});
    main.Clear();
    ASSERT_TRUE(source.BeginAsyncCommand(kCmdServerCopy, &sourceList));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(main.CountOf(kMsgFinished), 0);
    const auto stopped = std::chrono::steady_clock::now();
    source.RequestStop();
    ASSERT_TRUE(main.RunUntilFinished(2000));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(1000));
}

namespace {

// A source played by the scripted server (login "ann"/"secret"), for what a real server does not do on
// demand, and a real target; the two clients are linked as in the fixture above.
class ScriptedSource {
public:
    explicit ScriptedSource(ScriptedFtpServer& script) : from(script) {
        main.Attach(source);
        main.Attach(target);
        main.SetQuestionReader([](CPortComm* w, uintptr_t) { return static_cast<CFtpClient*>(w)->state; });
        main.Script(kFtpSetSize, kAnswerGoOn);
        main.Script(kFtpSetSize42, kAnswerGoOn);
        main.Script(kFtpReplyErr, kAnswerGoOn);
        CFtpClient* sourcePointer = &source;
        main.Script(kFtpGetCLT, kAnswerGoOn,
                    std::string(reinterpret_cast<const char*>(&sourcePointer), sizeof sourcePointer));
    }

    // The script's login and the binary type the relay sets first.
    static ScriptedFtpServer& LogIn(ScriptedFtpServer& script) {
        return script.Reply("220 Ready")
            .Expect("USER ann", "331 Password")
            .Expect("PASS secret", "230 In")
            .Expect("PWD", "257 \"/\"")
            .Expect("TYPE I", "200 Type set to I");
    }

    bool Open() {
        if (!to.Start() || !from.Start())
            return false;
        bool opened = false;
        OnWorker(main, [&] { opened = source.Open(from.Port(), "ann", "secret") && target.Open(to); });
        return opened;
    }

    // Starts both commands on one file of the source's root, the source first.
    bool Begin(const char* name, UInt64 size, UInt32 bits) {
        sourceList.Add(header(bits));
        sourceList.Add(new FileInfoClass(name, size, 0, static_cast<const UTCDateTime*>(nullptr), "u", "g",
                                         "-rw-r--r--"));
        targetList.Add(
            new FileInfoClass("", 2, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr));
        main.Clear();
        return source.BeginAsyncCommand(kCmdServerCopy, &sourceList) &&
               target.BeginAsyncCommand(kCmdServerCopyStart, &targetList);
    }

    PureFtpdServer to;
    ScriptedFtpServer& from;
    NPrefs prefs;
    testenv::ScriptedMainThread main;
    RelayClient source, target;

private:
    static FileInfoClass* header(UInt32 bits) {
        auto* entry = new FileInfoClass();
        entry->attrib = bits;
        entry->size = 2; // binary
        return entry;
    }
    CFileInfoList sourceList, targetList;
};

} // namespace

// A source whose RETR ends with 451 after a few bytes and a clean close of the data connection, which a real
// server does not do on demand: the source offers the file as unreadable and asks about it, the target
// deletes what it had stored, and the move deletes nothing at the source.
TEST(ServerToServerScriptedSource, RetrieveFailingAfterACleanCloseKeepsNothingAndMovesNothing) {
    ScriptedFtpServer from;
    ScriptedSource::LogIn(from)
        .Expect("PWD", "257 \"/\"") // a move asks the server where its items are
        .ExpectPasv()
        .Expect("RETR bad.bin", "150 Opening BINARY mode data connection")
        .SendData("the first bytes")
        .Reply("451 Read error on the server's disk");
    ScriptedSource pair(from);
    ASSERT_TRUE(pair.Open()) << pair.to.Error();
    ASSERT_TRUE(pair.Begin("bad.bin", 1000, 0x002)); // move
    ASSERT_TRUE(pair.main.RunUntil([&] { return pair.main.CountOf(kMsgFinished) == 2; }, 30000));

    int asked = 0;
    for (const auto* m : pair.main.MessagesWithId(kMsgQuestion))
        asked += m->sender == &pair.source && m->question == kFtpReplyErr;
    EXPECT_EQ(asked, 1) << "the source asks about the file it could not send whole";
    EXPECT_EQ(Count(pair.target.Opened(), "STOR bad.bin"), 1);
    EXPECT_FALSE(fs::exists(fs::path(pair.to.Root()) / "bad.bin"));
    EXPECT_TRUE(from.WaitForEnd());
    EXPECT_TRUE(from.Errors().empty()) << from.Errors().front();
    for (const auto& command : from.Commands())
        EXPECT_NE(command.rfind("DELE", 0), 0u) << "nothing is deleted at the source";
}

// A retrieve ended early from this side may be answered by a lone 1xx line and no final reply (pure-ftpd
// does so when the file was all sent as the data connection closed). The source waits for the final reply no
// longer than its stop wait, then gives the session up rather than read that reply later as the answer to its
// next command; the target's partial file goes.
TEST(ServerToServerScriptedSource, StoppedRetrieveWithoutAFinalReplyEndsWithinTheStopWait) {
    const std::string bytes = Pattern(3 * kTransferBlockBytes, 9);
    ScriptedFtpServer from;
    ScriptedSource::LogIn(from)
        .ExpectPasv()
        .Expect("RETR big.bin", "150 Opening BINARY mode data connection")
        .SendData(bytes)
        .Reply("150 0.015 seconds (measured here), 57.88 Mbytes per second")
        .StaySilent();
    ScriptedSource pair(from);
    ASSERT_TRUE(pair.Open()) << pair.to.Error();
    pair.target.holdSends = true;
    ASSERT_TRUE(pair.Begin("big.bin", bytes.size(), 0));
    // The target holds its first block; the source has read the next one and waits for the target's answer.
    ASSERT_TRUE(pair.main.RunUntil([&] { return Count(pair.target.Opened(), "STOR ") == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const auto stopped = std::chrono::steady_clock::now();
    pair.source.RequestStop();
    const bool sourceEnded = pair.main.RunUntil([&] { return pair.main.CountOf(kMsgFinished) == 1; }, 20000);
    const auto waited = std::chrono::steady_clock::now() - stopped;
    pair.target.holdSends = false;
    ASSERT_TRUE(sourceEnded);
    EXPECT_LT(waited, std::chrono::seconds(15));
    EXPECT_FALSE(pair.source.connected.Read());
    ASSERT_TRUE(pair.main.RunUntil([&] { return pair.main.CountOf(kMsgFinished) == 2; }, 10000));
    EXPECT_FALSE(fs::exists(fs::path(pair.to.Root()) / "big.bin"));
    EXPECT_TRUE(from.WaitForEnd());
    EXPECT_TRUE(from.Errors().empty()) << from.Errors().front();
}
