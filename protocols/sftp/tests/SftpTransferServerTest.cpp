// Files received and sent through the transfer pipelines: against the real OpenSSH sftp-server over a socket
// pair for content, windows, resume, stops, text line ends and a full disk; against the scripted server for
// short blocks, READ errors and refused writes.
#include "engine/stores/ResumeStore.h"
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/prefs/PrefsKeys.h"
#include "platform/files/FileRefs.h"
#include "protocols/sftp/SCFtpClient.h"
#include "protocols/sftp/SftpRequests.h"
#include "protocols/sftp/SftpTrace.h"
#include "protocols/sftp/SftpTransfer.h"
#include "testenv/support/ScriptedMainThread.h"
#include "testenv/support/ScriptedSftpServer.h"
#include "testenv/support/SftpServerProcess.h"
#include "testenv/support/TestFiles.h"

#include <QCryptographicHash>
#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using S = testenv::ScriptedSftpServer;
using testenv::Pattern;
using testenv::ReadAll;
using testenv::WriteAll;

std::string Sha256(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// The disk space a file holds. A download reserves the whole remote size first: a file that ends early must
// give back what it did not fill, give or take the file system's rounding.
std::uintmax_t DiskBytes(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_blocks) * 512 : UINTMAX_MAX;
}
constexpr std::uintmax_t kRoundingSlack = 1024 * 1024;

// The client with a stop that the test decides.
class TestClient : public SCFtpClient {
public:
    std::function<bool()> stopWhen;
    bool ShouldStop() override { return (stopWhen && stopWhen()) || SCFtpClient::ShouldStop(); }
};

// The "(in flight/allowed)" of every "Request range" line, and the lines themselves.
struct RangeLine {
    unsigned long long first = 0, last = 0;
    int inFlight = 0, allowed = 0;
};
std::vector<RangeLine> Ranges(const std::vector<std::string>& lines) {
    std::vector<RangeLine> out;
    for (const std::string& line : lines) {
        RangeLine r;
        if (std::sscanf(line.c_str(), "debug3: Request range %llu -> %llu (%d/%d)", &r.first, &r.last,
                        &r.inFlight, &r.allowed) == 4)
            out.push_back(r);
    }
    return out;
}

// Runs the client on a worker thread against a transfer stream, with a main thread that answers questions.
class TransferHarness {
public:
    void Attach(const std::string& localFolder) {
        ASSERT_EQ(FSPathMakeRef(localFolder.c_str(), &localRef, nullptr), noErr);
        local = localFolder;
        main.Attach(client);
        main.SetQuestionReader([this](CPortComm*, uintptr_t) { return client.state; });
        client.transferType = "I";
        client.folderCount = 1;
    }

    bool Connect(int fd) {
        client.sftp = SftpInit(fd, fd, kSftpBlockSize, kSftpOutstandingRequests, SftpTraceFilter, &client);
        return client.sftp != nullptr;
    }

    bool Receive(const std::string& remote, const std::string& name) {
        bool ok = false;
        OnWorker(main, [&] {
            SftpLogScope scope(&sink);
            CFStringRef text = CFStringCreateWithQString(QString::fromStdString(name));
            ok =
                client.ReceiveFile(remote.c_str(), text, &localRef, "-rw-r-----", 0, false, nullptr, nullptr);
            CFRelease(text);
        });
        return ok;
    }

    bool Send(const std::string& name, const std::string& remote) {
        bool ok = false;
        OnWorker(main, [&] {
            SftpLogScope scope(&sink);
            FSSpec spec;
            spec.parent = local;
            spec.name = name;
            std::string target = remote;
            ok = client.SendFile(&spec, nullptr, target.data(), 0);
        });
        return ok;
    }

    std::vector<std::string> Lines() { return sink.Take(); }
    std::string Joined() {
        std::string all;
        for (const std::string& line : sink.Take())
            all += line;
        return all;
    }

    testenv::ScriptedMainThread main;
    TestClient client;
    SftpLogSink sink;
    FSRef localRef;
    std::string local;
};

class LogLevel {
public:
    explicit LogLevel(int level) : saved(SftpLogThreshold()) { SftpSetLogThreshold(level); }
    ~LogLevel() { SftpSetLogThreshold(saved); }

private:
    int saved;
};

class SftpTransferServer : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrow-sftpxfer.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        char real[PATH_MAX];
        ASSERT_NE(realpath(pattern, real), nullptr);
        root = real;
        remote = root + "/remote";
        local = root + "/local";
        fs::create_directory(remote);
        fs::create_directory(local);
        std::string error;
        ASSERT_TRUE(server.Start(remote, &error)) << error;
        t.Attach(local);
        ASSERT_TRUE(t.Connect(server.ClientFd()));
        t.client.currentPath = remote;
    }

    void TearDown() override {
        t.client.sftp.reset();
        server.Stop();
        sessionServer.Stop();
        if (!root.empty())
            fs::remove_all(root); // the folder this test made
    }

    // A session's sizes on a server process of its own: the block the server names and 64 requests in flight.
    void ConnectAsASession() {
        std::string error;
        ASSERT_TRUE(sessionServer.Start(remote, &error)) << error;
        t.client.sftp = SftpInit(sessionServer.ClientFd(), sessionServer.ClientFd(), kSftpSessionBlockSize,
                                 kSftpSessionRequests, SftpTraceFilter, &t.client);
        ASSERT_NE(t.client.sftp, nullptr);
        ASSERT_TRUE(SftpTakeServerLimits(*t.client.sftp));
    }

    std::string root, remote, local;
    testenv::SftpServerProcess server;
    testenv::SftpServerProcess sessionServer;
    TransferHarness t;
};

TEST_F(SftpTransferServer, DownloadsAndUploadsKeepEveryByte) {
    const size_t sizes[] = {0, 1, 16384, 16385, 16386, 100 * 1000 * 1000};
    int seed = 0;
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string bytes = Pattern(size, ++seed);
        const std::string name = "f" + std::to_string(size);
        WriteAll(remote + "/" + name, bytes);
        ASSERT_TRUE(t.Receive(name, name)) << t.Joined();
        EXPECT_EQ(t.client.state, kFtpNoErr);
        const std::string got = ReadAll(local + "/" + name);
        EXPECT_EQ(got.size(), size);
        EXPECT_EQ(Sha256(got), Sha256(bytes));

        ASSERT_TRUE(t.Send(name, "up-" + name)) << t.Joined();
        const std::string sent = ReadAll(remote + "/up-" + name);
        EXPECT_EQ(sent.size(), size);
        EXPECT_EQ(Sha256(sent), Sha256(bytes));
    }
    EXPECT_EQ(t.Joined(), "");
}

TEST_F(SftpTransferServer, WindowGrowsToSeventeenAndTheEndIsAskedOnce) {
    LogLevel level(kSftpLogDebug3);
    WriteAll(remote + "/big", Pattern(3 * 1000 * 1000, 7));
    ASSERT_TRUE(t.Receive("big", "big"));
    const std::vector<std::string> bigLines = t.Lines();
    const std::vector<RangeLine> ranges = Ranges(bigLines);
    ASSERT_GT(ranges.size(), 100u);
    int highest = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        EXPECT_LT(ranges[i].inFlight, ranges[i].allowed) << i;
        EXPECT_LE(ranges[i].allowed, 17) << i;
        highest = std::max(highest, ranges[i].allowed);
    }
    EXPECT_EQ(ranges.front().allowed, 1);
    EXPECT_EQ(highest, 17);
    // Once the known size is passed the window closes: nothing more is asked.
    const auto finish = std::find_if(bigLines.begin(), bigLines.end(), [](const std::string& l) {
        return l.rfind("debug3: Finish at ", 0) == 0;
    });
    ASSERT_NE(finish, bigLines.end());
    EXPECT_TRUE(Ranges(std::vector<std::string>(finish, bigLines.end())).empty());

    WriteAll(remote + "/one", "x");
    ASSERT_TRUE(t.Receive("one", "one"));
    std::vector<std::string> lines = t.Lines();
    std::vector<std::string> requests;
    for (const std::string& line : lines)
        if (line.find("Request range") != std::string::npos ||
            line.find("re-requesting") != std::string::npos)
            requests.push_back(line);
    EXPECT_EQ(requests,
              (std::vector<std::string>{"debug3: Request range 0 -> 16384 (0/1)\r\n",
                                        "debug3: Short data block, re-requesting 1 -> 16384 ( 1)\r\n"}));
    EXPECT_EQ(ReadAll(local + "/one"), "x");
}

// A session's sizes: the longest block the server names (its limits) and 64 requests in flight. Files that
// end inside a block, on its edge and far past the window arrive and leave whole; a file cut on the server
// mid-download fails and keeps only the start of what it held.
TEST_F(SftpTransferServer, LongBlocksInADeepWindowKeepEveryByteAndACutStillFails) {
    ASSERT_NO_FATAL_FAILURE(ConnectAsASession());
    const size_t block = t.client.sftp->blockSize;
    EXPECT_GT(block, kSftpSessionBlockSize);
    LogLevel level(kSftpLogDebug3);
    int seed = 100;
    // The window grows by one a reply: a file of 140 blocks is long enough to see it whole.
    for (const size_t size : {block - 1, block, block + 1, 140 * block + 12345}) {
        SCOPED_TRACE(size);
        const std::string bytes = Pattern(size, ++seed);
        const std::string name = "d" + std::to_string(size);
        WriteAll(remote + "/" + name, bytes);
        ASSERT_TRUE(t.Receive(name, name));
        int highest = 0;
        for (const RangeLine& r : Ranges(t.Lines())) {
            EXPECT_LT(r.last - r.first, block);
            highest = std::max(highest, r.allowed);
        }
        if (size > 140 * block)
            EXPECT_EQ(highest, static_cast<int>(kSftpSessionRequests) + 1);
        EXPECT_TRUE(ReadAll(local + "/" + name) == bytes);
        ASSERT_TRUE(t.Send(name, "up-" + name));
        t.Lines();
        EXPECT_TRUE(ReadAll(remote + "/up-" + name) == bytes);
    }

    const std::string bytes = Pattern(70 * block, ++seed);
    const std::string path = remote + "/cut";
    WriteAll(path, bytes);
    int steps = 0;
    t.client.stopWhen = [&] {
        if (++steps == 10)
            fs::resize_file(path, 5 * block + 7); // inside the folder this test made
        return false;
    };
    EXPECT_FALSE(t.Receive("cut", "cut"));
    EXPECT_EQ(t.client.state, kFtpReplyErr);
    const std::string got = ReadAll(local + "/cut");
    EXPECT_LT(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes.substr(0, got.size()));
    EXPECT_LE(DiskBytes(local + "/cut"), got.size() + kRoundingSlack);
    t.client.stopWhen = nullptr;
    t.client.sftp.reset();
    t.Lines();
}

// A text upload to a server with two-byte line ends may double what it read: each WRITE must still fit
// the longest block the server named, or the server drops the session.
TEST_F(SftpTransferServer, ATextUploadThatGrowsInConversionStaysWithinTheServersBlock) {
    ASSERT_NO_FATAL_FAILURE(ConnectAsASession());
    const size_t block = t.client.sftp->blockSize;
    t.client.transferType = "A";
    CServerInfo info;
    info.OSType = 2;
    t.client.SetServerInfo(&info);
    // All line ends, and a CR carried from one block to the next.
    const std::string text = std::string(block + 1, '\n') + "\r" + std::string(block, '\r') + "x";
    WriteAll(local + "/lines.txt", text);
    EXPECT_TRUE(t.Send("lines.txt", "lines.txt")) << t.Joined();
    EXPECT_EQ(t.client.state, kFtpNoErr);
    EXPECT_FALSE(t.client.sftp->broken);
    std::string expected;
    for (size_t i = 0; i < 2 * block + 2; ++i)
        expected += "\r\n";
    EXPECT_TRUE(ReadAll(remote + "/lines.txt") == expected + "x");

    // A server that named a block shorter than a line end still gets the text, a byte's worth at a time.
    t.client.sftp->blockSize = 1;
    WriteAll(local + "/short.txt", "a\nb\r\nc\r");
    EXPECT_TRUE(t.Send("short.txt", "short.txt")) << t.Joined();
    EXPECT_EQ(ReadAll(remote + "/short.txt"), "a\r\nb\r\nc\r\n");
    t.client.sftp.reset();
}

// A download stopped with the whole deep window in flight leaves the session in step: the next download on
// it gets its own bytes, not the replies the stopped one asked for.
TEST_F(SftpTransferServer, AStopWithTheDeepWindowInFlightLeavesTheNextCommandInStep) {
    ASSERT_NO_FATAL_FAILURE(ConnectAsASession());
    const size_t block = t.client.sftp->blockSize;
    const std::string big = Pattern(200 * block, 41);
    const std::string next = Pattern(3 * block + 17, 42);
    WriteAll(remote + "/big", big);
    WriteAll(remote + "/next", next);
    int steps = 0;
    t.client.stopWhen = [&] { return ++steps > 100; };
    EXPECT_FALSE(t.Receive("big", "big"));
    const std::string partial = ReadAll(local + "/big");
    EXPECT_TRUE(partial == big.substr(0, partial.size()));
    t.client.stopWhen = nullptr;
    t.client.state = kFtpNoErr;
    ASSERT_FALSE(t.client.sftp->broken);
    ASSERT_TRUE(t.Receive("next", "next")) << t.Joined();
    EXPECT_TRUE(ReadAll(local + "/next") == next);
    t.client.sftp.reset();
}

TEST_F(SftpTransferServer, EmptyUploadSendsNoWriteAndOneClose) {
    LogLevel level(kSftpLogDebug3);
    WriteAll(local + "/empty", "");
    WriteAll(remote + "/empty", "old content is truncated");
    ASSERT_TRUE(t.Send("empty", "empty"));
    const std::string lines = t.Joined();
    EXPECT_EQ(lines.find("SSH2_FXP_WRITE"), std::string::npos) << lines;
    size_t closes = 0;
    for (size_t at = lines.find("SSH2_FXP_CLOSE"); at != std::string::npos;
         at = lines.find("SSH2_FXP_CLOSE", at + 1))
        ++closes;
    EXPECT_EQ(closes, 1u);
    EXPECT_EQ(fs::file_size(remote + "/empty"), 0u);
}

TEST_F(SftpTransferServer, TextLineEndsBothWaysWithAPairSplitAcrossBlocks) {
    // A CR ends the first 16,385-byte block and its LF starts the second.
    std::string text = "a\nb\rc\r\nd";
    text += std::string(16384 - text.size(), 'x') + "\r\nlast\r";
    ASSERT_EQ(text[16384], '\r');
    WriteAll(remote + "/t.txt", text);
    t.client.transferType = "A";
    const std::string body = std::string(16384 - 8, 'x');
    for (int setting : {kLineEndLF, kLineEndCR}) {
        NPrefs prefs;
        prefs.SetLineEnd(setting);
        const std::string e = setting == kLineEndLF ? "\n" : "\r";
        ASSERT_TRUE(t.Receive("t.txt", "t.txt"));
        EXPECT_EQ(ReadAll(local + "/t.txt"), "a" + e + "b" + e + "c" + e + "d" + body + e + "last" + e)
            << setting;
        fs::remove(local + "/t.txt");
    }

    // An upload writes the server's line end; the local file is in the same mixed form.
    WriteAll(local + "/u.txt", text);
    const struct {
        int systemType;
        const char* end;
    } cases[] = {{1, "\n"}, {3, "\r"}, {2, "\r\n"}};
    for (const auto& c : cases) {
        CServerInfo info;
        info.OSType = static_cast<SInt16>(c.systemType);
        t.client.SetServerInfo(&info);
        ASSERT_TRUE(t.Send("u.txt", "u.txt"));
        const std::string e = c.end;
        EXPECT_EQ(ReadAll(remote + "/u.txt"), "a" + e + "b" + e + "c" + e + "d" + body + e + "last" + e)
            << c.systemType;
    }
}

TEST_F(SftpTransferServer, ResumeStartsSixtyFourBytesBeforeTheLocalEnd) {
    LogLevel level(kSftpLogDebug3);
    const std::string bytes = Pattern(5000, 3);
    WriteAll(remote + "/r", bytes);
    t.client.restState = 0;
    const struct {
        size_t kept;
        unsigned long long start;
    } cases[] = {{1000, 936}, {64, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept);
        WriteAll(local + "/r", bytes.substr(0, c.kept));
        t.main.Script(kFtpFileExistErr, kAnswerResume);
        ASSERT_TRUE(t.Receive("r", "r"));
        const std::vector<RangeLine> ranges = Ranges(t.Lines());
        ASSERT_FALSE(ranges.empty());
        EXPECT_EQ(ranges.front().first, c.start);
        EXPECT_EQ(Sha256(ReadAll(local + "/r")), Sha256(bytes));
    }
}

TEST_F(SftpTransferServer, StopLeavesAGapFreeFileThatAResumeCompletes) {
    const std::string bytes = Pattern(100 * 1000 * 1000, 5);
    WriteAll(remote + "/big", bytes);
    std::atomic<int> polls{0};
    t.client.stopWhen = [&] { return ++polls > 400; };
    EXPECT_FALSE(t.Receive("big", "big"));
    const std::string partial = ReadAll(local + "/big");
    ASSERT_GT(partial.size(), 0u);
    ASSERT_LT(partial.size(), bytes.size());
    EXPECT_EQ(partial, bytes.substr(0, partial.size()));
    EXPECT_LE(DiskBytes(local + "/big"), partial.size() + kRoundingSlack);

    t.client.stopWhen = nullptr;
    t.client.restState = 0;
    t.main.Script(kFtpFileExistErr, kAnswerResume);
    ASSERT_TRUE(t.Receive("big", "big")) << t.Joined();
    EXPECT_EQ(Sha256(ReadAll(local + "/big")), Sha256(bytes));
}

TEST_F(SftpTransferServer, AResumeOfAFileChangedOnTheServerLeavesTheLocalPartAlone) {
    // The local part came from an older version of the remote file.
    const std::string old = Pattern(1000, 11);
    const struct {
        const char* what;
        std::string now;
    } cases[] = {{"replaced by a longer file", Pattern(5000, 12)},
                 {"cut below the local part", old.substr(0, 500)},
                 {"cut inside the overlap", old.substr(0, 980)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(remote + "/r", c.now);
        WriteAll(local + "/r", old);
        // Each case is a command of its own: the part the case before left is not this command's to resume
        // unasked.
        ClearResumeInfo(&t.client.stores);
        t.client.state = kFtpNoErr;
        t.main.Script(kFtpFileExistErr, kAnswerResume);
        EXPECT_FALSE(t.Receive("r", "r"));
        EXPECT_EQ(t.client.state, kFtpReplyErr);
        EXPECT_EQ(t.Joined(), "error: Couldn't resume \"" + remote + "/r\": the remote file has changed\r\n");
        EXPECT_TRUE(ReadAll(local + "/r") == old);
        ASSERT_FALSE(t.client.sftp->broken);
    }
    // Stopped before anything arrived: the local part stays whole.
    WriteAll(remote + "/r", old + Pattern(4000, 13));
    ClearResumeInfo(&t.client.stores);
    t.client.stopWhen = [] { return true; };
    t.main.Script(kFtpFileExistErr, kAnswerResume);
    EXPECT_FALSE(t.Receive("r", "r"));
    EXPECT_TRUE(ReadAll(local + "/r") == old);
}

TEST_F(SftpTransferServer, AFileChangedDuringTheDownloadIsTakenWholeOrNotAtAll) {
    const std::string bytes = Pattern(200 * 1000, 14);
    const std::string more = Pattern(50 * 1000, 15);
    const struct {
        const char* what;
        std::function<void(const std::string&)> change;
        bool done;
        std::string after;
    } cases[] = {
        {"cut short", [](const std::string& path) { fs::resize_file(path, 10); }, false, bytes.substr(0, 10)},
        {"grown",
         [&](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::app) << more; },
         true, bytes + more},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = remote + "/g";
        WriteAll(path, bytes);
        fs::remove(local + "/g");
        int polls = 0;
        t.client.stopWhen = [&] {
            if (++polls == 3)
                c.change(path); // inside the folder this test made
            return false;
        };
        t.client.state = kFtpNoErr;
        const bool done = t.Receive("g", "g");
        const std::string lines = t.Joined();
        EXPECT_EQ(done, c.done) << lines;
        const std::string got = ReadAll(local + "/g");
        if (done) {
            EXPECT_TRUE(got == c.after);
        } else {
            EXPECT_EQ(t.client.state, kFtpReplyErr);
            EXPECT_EQ(lines, "error: Couldn't read from remote file \"" + path + "\": End of file\r\n");
            EXPECT_TRUE(got == bytes.substr(0, got.size()));
        }
    }
}

// The server's STAT promised 100 bytes and the READs end after 99: one byte short is no whole file. The part
// stays for a resume, which completes it once the file is whole again.
TEST_F(SftpTransferServer, ADownloadOneByteShortOfItsStatFailsAndKeepsThePartForAResume) {
    const std::string bytes = Pattern(100, 17);
    const std::string path = remote + "/short";
    WriteAll(path, bytes);
    // The first look at the stop comes before the first READ, once the STAT has been answered.
    bool cut = false;
    t.client.stopWhen = [&] {
        if (!std::exchange(cut, true))
            fs::resize_file(path, bytes.size() - 1);
        return false;
    };
    EXPECT_FALSE(t.Receive("short", "short"));
    EXPECT_EQ(t.client.state, kFtpReplyErr);
    EXPECT_EQ(t.Joined(), "error: Couldn't read from remote file \"" + path + "\": End of file\r\n");
    EXPECT_TRUE(ReadAll(local + "/short") == bytes.substr(0, 99));

    t.client.stopWhen = nullptr;
    WriteAll(path, bytes);
    t.client.state = kFtpNoErr;
    t.client.restState = 0;
    t.main.Script(kFtpFileExistErr, kAnswerResume);
    ASSERT_TRUE(t.Receive("short", "short")) << t.Joined();
    EXPECT_TRUE(ReadAll(local + "/short") == bytes);
}

// What a crash mid-download leaves on disk must look unfinished: never a file of the remote size.
TEST_F(SftpTransferServer, AFileBeingReceivedIsNeverLongerThanWhatArrived) {
    const std::string bytes = Pattern(1000 * 1000, 16);
    WriteAll(remote + "/k", bytes);
    std::uintmax_t sizeMidway = 0;
    int polls = 0;
    t.client.stopWhen = [&] {
        if (++polls == 2)
            sizeMidway = fs::file_size(local + "/k");
        return false;
    };
    t.client.state = kFtpNoErr;
    ASSERT_TRUE(t.Receive("k", "k")) << t.Joined();
    EXPECT_GE(polls, 2);
    EXPECT_LT(sizeMidway, bytes.size());
    EXPECT_TRUE(ReadAll(local + "/k") == bytes);
}

TEST_F(SftpTransferServer, AFolderIsRefused) {
    fs::create_directory(remote + "/dir");
    EXPECT_FALSE(t.Receive("dir", "dir"));
    EXPECT_EQ(t.client.state, kFtpReplyErr);
    EXPECT_EQ(t.Joined(), "error: Cannot download a directory: " + remote + "/dir\r\n");
    EXPECT_FALSE(fs::exists(local + "/dir"));
}

TEST_F(SftpTransferServer, ALocalFileThatCannotBeOpenedIsALocalReadErrorAndNothingReachesTheServer) {
    // A socket exists and nobody, root included, can open it; a missing file went after the listing.
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/socket", local.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    for (const char* name : {"socket", "missing"}) {
        SCOPED_TRACE(name);
        t.client.state = kFtpNoErr;
        EXPECT_FALSE(t.Send(name, name));
        EXPECT_EQ(t.client.state, kFtpFileReadErr);
        EXPECT_EQ(t.client.questionButtons, uint32_t{kAnswerGoOn | kAnswerStop | kAnswerForAll});
        EXPECT_FALSE(fs::exists(remote + "/" + name));
        EXPECT_FALSE(t.client.sftp->broken);
    }
    close(listener);
}

TEST_F(SftpTransferServer, FullDiskAsksQuestion30) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
    ASSERT_EQ(mount("tmpfs", local.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    ASSERT_EQ(FSPathMakeRef(local.c_str(), &t.localRef, nullptr), noErr);
    WriteAll(remote + "/big", Pattern(1024 * 1024, 9));
    const struct {
        uint32_t answer;
        bool ok;
        int state;
    } cases[] = {{kAnswerStop, false, kFtpDiskFullErr},
                 {kAnswerSkip, true, kFtpNoErr},
                 {kAnswerGoOn, false, kFtpDiskFullErr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        t.client.state = kFtpNoErr;
        t.main.Script(kFtpDiskFullErr, c.answer);
        const int asked = t.main.CountOf(kMsgQuestion);
        EXPECT_EQ(t.Receive("big", "big"), c.ok);
        EXPECT_EQ(t.client.state, c.state);
        EXPECT_EQ(t.main.CountOf(kMsgQuestion), asked + 1);
        if (c.answer == kAnswerGoOn) {
            // It went on until the disk was full; what stays is the start of the file, without a gap.
            const std::string kept = ReadAll(local + "/big");
            EXPECT_GT(kept.size(), 0u);
            EXPECT_EQ(kept, Pattern(1024 * 1024, 9).substr(0, kept.size()));
            fs::remove(local + "/big");
        } else {
            EXPECT_FALSE(fs::exists(local + "/big")); // a new file is not left behind
        }
    }
    t.Joined();
    umount(local.c_str());
}

// ---- The scripted server ----

std::string FileAttrs(uint64_t size) {
    return S::U32(kSftpAttrSize | kSftpAttrPermissions) + S::U64(size) + S::U32(0100644);
}

struct ReadRequest {
    uint64_t offset = 0;
    uint32_t length = 0;
};
ReadRequest ParseRead(const S::Request& r) {
    // id, handle string ("h"), offset, length
    const auto* b = reinterpret_cast<const unsigned char*>(r.body.data());
    size_t at = 4 + 4 + 1;
    ReadRequest out;
    for (int i = 0; i < 8; ++i)
        out.offset = out.offset << 8 | b[at + i];
    for (int i = 0; i < 4; ++i)
        out.length = out.length << 8 | b[at + 8 + i];
    return out;
}

class SftpTransferScripted : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrow-sftpxfer.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        t.Attach(root);
        t.client.currentPath = "/pub";
        s.Expect(kSftpInit, [](const S::Request&) { return S::Version(3); });
    }
    void TearDown() override {
        t.client.sftp.reset();
        if (!root.empty())
            fs::remove_all(root); // the folder this test made
    }
    void Start() {
        ASSERT_TRUE(s.Start());
        ASSERT_TRUE(t.Connect(s.ClientFd()));
    }
    void ExpectOpen(uint64_t size) {
        s.Expect(kSftpStat, [size](const S::Request& r) {
             return S::Attrs(r.id, FileAttrs(size));
         }).Expect(kSftpOpen, [](const S::Request& r) { return S::Handle(r.id, "h"); });
    }
    // A READ answered with at most cap bytes of the file, end of file past it.
    S::Answer Serve(const std::string& file, uint32_t cap) {
        return [file, cap](const S::Request& r) {
            const ReadRequest read = ParseRead(r);
            if (read.offset >= file.size())
                return S::Status(r.id, kSftpEof);
            return S::Data(r.id, file.substr(read.offset, std::min<uint64_t>({read.length, cap,
                                                                              file.size() - read.offset})));
        };
    }

    std::string root;
    S s;
    TransferHarness t;
};

TEST_F(SftpTransferScripted, ShortAnswersShrinkTheRequestsAndTheRestIsAskedAgain) {
    const std::string file = Pattern(16385 + 8192, 1);
    ExpectOpen(file.size());
    for (int i = 0; i < 5; ++i)
        s.Expect(kSftpRead, Serve(file, 8192));
    s.Expect(kSftpClose, [](const S::Request& r) { return S::Status(r.id, kSftpOk); });
    Start();
    ASSERT_TRUE(t.Receive("f", "f")) << t.Joined();
    EXPECT_TRUE(s.Finish());
    EXPECT_TRUE(s.Errors().empty());
    std::vector<std::pair<uint64_t, uint32_t>> reads;
    for (const S::Request& r : s.Requests())
        if (r.type == kSftpRead)
            reads.emplace_back(ParseRead(r).offset, ParseRead(r).length);
    // The first request's missing half, then 8,192-byte requests; the rest of the re-request once more.
    EXPECT_EQ(reads, (std::vector<std::pair<uint64_t, uint32_t>>{
                         {0, 16385}, {8192, 8193}, {16385, 8192}, {16384, 1}, {24577, 8192}}));
    EXPECT_EQ(ReadAll(root + "/f"), file);
}

TEST_F(SftpTransferScripted, AReadErrorFailsTheDownloadAndKeepsOnlyGapFreeBytes) {
    const std::string file = Pattern(60000, 2);
    ExpectOpen(file.size());
    uint32_t reRequest = 0;
    s.Expect(kSftpRead, Serve(file, 8192)) // short: the rest is asked again
        .Expect(kSftpRead,
                [&](const S::Request& r) {
                    reRequest = r.id;
                    return std::string();
                })
        // The next block arrives before the re-request fails: it lies past a hole.
        .Expect(
            kSftpRead,
            [&](const S::Request& r) { return Serve(file, 8192)(r) + S::Status(reRequest, kSftpFailure); })
        .Expect(kSftpRead, Serve(file, 8192))
        .Expect(kSftpRead, Serve(file, 8192))
        .Expect(kSftpClose, [](const S::Request& r) { return S::Status(r.id, kSftpOk); });
    Start();
    EXPECT_FALSE(t.Receive("f", "f"));
    EXPECT_EQ(t.client.state, kFtpReplyErr);
    EXPECT_EQ(t.Joined(), "error: Couldn't read from remote file \"/pub/f\": Failure\r\n");
    EXPECT_TRUE(s.Finish());
    EXPECT_TRUE(s.Errors().empty());
    EXPECT_EQ(ReadAll(root + "/f"), file.substr(0, 8192));
}

TEST_F(SftpTransferScripted, ARefusedWriteEndsTheUpload) {
    WriteAll(root + "/u", Pattern(100, 3));
    s.Expect(kSftpOpen, [](const S::Request& r) { return S::Handle(r.id, "h"); })
        .Expect(kSftpWrite, [](const S::Request& r) { return S::Status(r.id, kSftpPermissionDenied); })
        .Expect(kSftpClose, [](const S::Request& r) { return S::Status(r.id, kSftpOk); });
    Start();
    EXPECT_FALSE(t.Send("u", "u"));
    EXPECT_EQ(t.client.state, kFtpReplyErr);
    EXPECT_EQ(t.Joined(), "error: Couldn't write to remote file \"/pub/u\": Permission denied\r\n");
    EXPECT_TRUE(s.Finish());
    EXPECT_TRUE(s.Errors().empty());
}

// Every WRITE acknowledged, and still the server holds another size than was sent: the upload is no whole
// file. A server that cannot tell leaves the upload done, and the trace says the size went unchecked.
TEST_F(SftpTransferScripted, AnUploadIsDoneOnlyWhenTheServerHoldsWhatWasSent) {
    const std::string bytes = Pattern(100, 8);
    WriteAll(root + "/u", bytes);
    t.client.SetTraceLevel(kTraceLevelAll);
    const auto ok = [](const S::Request& r) { return S::Status(r.id, kSftpOk); };
    const struct {
        const char* what;
        S::Answer stat;
        bool done;
        std::string lines;
        bool unchecked;
    } cases[] = {
        {"one byte short", [](const S::Request& r) { return S::Attrs(r.id, FileAttrs(99)); }, false,
         "error: Couldn't write to remote file \"/pub/u\": the server holds 99 of 100 bytes\r\n", false},
        {"whole", [](const S::Request& r) { return S::Attrs(r.id, FileAttrs(100)); }, true, "", false},
        {"no size given", [](const S::Request& r) { return S::Attrs(r.id, S::U32(0)); }, true, "", true},
        {"no answer", [](const S::Request& r) { return S::Status(r.id, kSftpOpUnsupported); }, true, "",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        S server;
        server.Expect(kSftpInit, [](const S::Request&) { return S::Version(3); })
            .Expect(kSftpOpen, [](const S::Request& r) { return S::Handle(r.id, "h"); })
            .Expect(kSftpWrite, ok)
            .Expect(kSftpClose, ok)
            .Expect(kSftpStat, c.stat);
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(t.Connect(server.ClientFd()));
        t.client.state = kFtpNoErr;
        t.main.Clear();
        EXPECT_EQ(t.Send("u", "u"), c.done);
        EXPECT_EQ(t.client.state, c.done ? kFtpNoErr : kFtpReplyErr);
        EXPECT_EQ(t.Joined(), c.lines);
        EXPECT_TRUE(server.Finish());
        EXPECT_TRUE(server.Errors().empty());
        t.main.ProcessPending();
        bool unchecked = false;
        for (const auto* m : t.main.MessagesWithId(kMsgTrace))
            unchecked =
                unchecked || m->Text().find("size of the upload was not checked") != std::string::npos;
        EXPECT_EQ(unchecked, c.unchecked);
        t.client.sftp.reset();
    }
}

TEST_F(SftpTransferScripted, TextStaysInOrderWhenAShortBlockIsAskedAgain) {
    // The re-request of a short block is answered after the blocks sent before it.
    std::string file;
    for (size_t i = 0; i < 16385 + 8192; ++i)
        file += static_cast<char>('a' + i % 26);
    ExpectOpen(file.size());
    for (int i = 0; i < 5; ++i)
        s.Expect(kSftpRead, Serve(file, 8192));
    s.Expect(kSftpClose, [](const S::Request& r) { return S::Status(r.id, kSftpOk); });
    Start();
    t.client.transferType = "A";
    ASSERT_TRUE(t.Receive("f", "f")) << t.Joined();
    EXPECT_TRUE(s.Finish());
    EXPECT_TRUE(ReadAll(root + "/f") == file);
}

TEST_F(SftpTransferScripted, WritesRefusedMidFileAreAllAnsweredBeforeTheClose) {
    // The server runs out of room after the first block: every WRITE still in flight is refused too.
    WriteAll(root + "/u", Pattern(3 * 16385, 4));
    s.Expect(kSftpOpen, [](const S::Request& r) { return S::Handle(r.id, "h"); })
        .Expect(kSftpWrite, [](const S::Request& r) { return S::Status(r.id, kSftpOk); })
        .Expect(kSftpWrite, [](const S::Request& r) { return S::Status(r.id, kSftpFailure); })
        .Expect(kSftpWrite, [](const S::Request& r) { return S::Status(r.id, kSftpFailure); })
        .Expect(kSftpClose, [](const S::Request& r) { return S::Status(r.id, kSftpOk); })
        .Expect(kSftpStat, [](const S::Request& r) { return S::Attrs(r.id, FileAttrs(16385)); });
    Start();
    EXPECT_FALSE(t.Send("u", "u"));
    EXPECT_EQ(t.client.state, kFtpReplyErr);
    EXPECT_EQ(t.Joined(), "error: Couldn't write to remote file \"/pub/u\": Failure\r\n");
    // The session is still in step for the next request.
    ASSERT_FALSE(t.client.sftp->broken);
    SftpAttrib attrib;
    EXPECT_TRUE(SftpStat(*t.client.sftp, "/pub/u", false, &attrib));
    EXPECT_TRUE(s.Finish());
    EXPECT_TRUE(s.Errors().empty());
}

TEST_F(SftpTransferScripted, HostileRepliesNeverLeaveADownloadDoneOrAGap) {
    // Three full blocks; past them the server says end of file.
    const std::string file = Pattern(3 * 16385, 6);
    const auto block = [&](const S::Request& r) { return Serve(file, 16385)(r); };
    const auto silent = [](const S::Request&) { return std::string(); };
    const auto eof = [](const S::Request& r) { return S::Status(r.id, kSftpEof); };
    const auto ok = [](const S::Request& r) { return S::Status(r.id, kSftpOk); };
    S::Request held;
    const auto hold = [&](const S::Request& r) {
        held = r;
        return std::string();
    };
    const struct {
        const char* what;
        std::vector<std::pair<int, S::Answer>> script;
        bool done;
        int state;
        size_t kept;
    } cases[] = {
        {"answers out of order",
         {{kSftpRead, block},
          {kSftpRead, hold},
          {kSftpRead, [&](const S::Request& r) { return block(r) + block(held); }},
          {kSftpRead, block},
          {kSftpRead, block},
          {kSftpClose, ok}},
         true,
         kFtpNoErr,
         file.size()},
        {"a reply given twice",
         {{kSftpRead, [&](const S::Request& r) { return block(r) + block(r); }},
          {kSftpRead, silent},
          {kSftpRead, silent},
          {kSftpClose, ok}},
         false,
         kFtpReplyErr,
         16385},
        {"more data than asked",
         {{kSftpRead, [&](const S::Request& r) { return S::Data(r.id, file.substr(0, 16386)); }}},
         false,
         kFtpClosedErr,
         0},
        {"the connection closes mid-file",
         {{kSftpRead, block}, {kSftpRead, silent}},
         false,
         kFtpClosedErr,
         16385},
        {"end of file in the middle, data after it",
         {{kSftpRead, [&](const S::Request& r) { return S::Data(r.id, file.substr(0, 8192)); }},
          {kSftpRead, eof},
          {kSftpRead, block},
          {kSftpClose, ok}},
         false,
         kFtpReplyErr,
         8192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        S server;
        server.Expect(kSftpInit, [](const S::Request&) { return S::Version(3); })
            .Expect(kSftpStat, [&](const S::Request& r) { return S::Attrs(r.id, FileAttrs(file.size())); })
            .Expect(kSftpOpen, [](const S::Request& r) { return S::Handle(r.id, "h"); });
        for (const auto& step : c.script)
            server.Expect(step.first, step.second);
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(t.Connect(server.ClientFd()));
        t.client.state = kFtpNoErr;
        fs::remove(root + "/f");
        EXPECT_EQ(t.Receive("f", "f"), c.done) << t.Joined();
        EXPECT_EQ(t.client.state, c.state);
        EXPECT_TRUE(server.Finish());
        EXPECT_TRUE(server.Errors().empty());
        const std::string kept = ReadAll(root + "/f");
        EXPECT_EQ(kept.size(), c.kept);
        EXPECT_TRUE(kept == file.substr(0, kept.size()));
        t.client.sftp.reset();
        t.Joined();
    }
}

// A server that names a short longest READ and then answers even less: the READs asked after a short
// answer stay within what it named, since it may refuse any longer one.
TEST_F(SftpTransferScripted, AfterAShortAnswerNoReadExceedsTheServersNamedLimit) {
    constexpr uint32_t kLimit = 100;
    const std::string file = Pattern(200, 9);
    S named;
    named.Expect(kSftpInit, [](const S::Request&) {
        return S::Packet(kSftpVersionReply,
                         S::U32(3) + S::Str(kSftpLimitsExtension) + S::Str(kSftpLimitsVersion));
    });
    named.Expect(kSftpExtended, [](const S::Request& r) {
        return S::Packet(kSftpExtendedReply,
                         S::U32(r.id) + S::U64(262144) + S::U64(kLimit) + S::U64(kLimit) + S::U64(0));
    });
    named.Expect(kSftpStat, [&](const S::Request& r) { return S::Attrs(r.id, FileAttrs(file.size())); })
        .Expect(kSftpOpen, [](const S::Request& r) { return S::Handle(r.id, "h"); });
    const S::Answer read = [&](const S::Request& r) {
        if (r.type != kSftpRead) // out of the script: the test fails on the requests below
            return S::Status(r.id, kSftpFailure);
        const ReadRequest asked = ParseRead(r);
        if (asked.length > kLimit)
            return S::Status(r.id, kSftpFailure);
        if (asked.offset >= file.size())
            return S::Status(r.id, kSftpEof);
        return S::Data(r.id, file.substr(asked.offset,
                                         std::min<uint64_t>({asked.length, 64, file.size() - asked.offset})));
    };
    // The first block in two answers, the second likewise, and two asked past the end.
    for (int i = 0; i < 6; ++i)
        named.Expect(kSftpRead, read);
    named.Expect(kSftpClose, [](const S::Request& r) { return S::Status(r.id, kSftpOk); });
    ASSERT_TRUE(named.Start());
    t.client.sftp = SftpInit(named.ClientFd(), named.ClientFd(), kSftpSessionBlockSize, kSftpSessionRequests,
                             SftpTraceFilter, &t.client);
    ASSERT_NE(t.client.sftp, nullptr);
    ASSERT_TRUE(SftpTakeServerLimits(*t.client.sftp));
    ASSERT_EQ(t.client.sftp->blockSize, kLimit);
    EXPECT_TRUE(t.Receive("f", "f")) << t.Joined();
    named.Finish();
    for (const S::Request& r : named.Requests())
        if (r.type == kSftpRead)
            EXPECT_LE(ParseRead(r).length, kLimit) << "at " << ParseRead(r).offset;
    EXPECT_TRUE(ReadAll(root + "/f") == file);
}

TEST_F(SftpTransferScripted, AServerThatClosesMidUploadEndsItAsALostConnection) {
    WriteAll(root + "/u", Pattern(3 * 16385, 5));
    s.Expect(kSftpOpen, [](const S::Request& r) { return S::Handle(r.id, "h"); })
        .Expect(kSftpWrite, [](const S::Request& r) { return S::Status(r.id, kSftpOk); })
        .Expect(kSftpWrite, [](const S::Request&) { return std::string(); });
    Start();
    EXPECT_FALSE(t.Send("u", "u"));
    EXPECT_EQ(t.client.state, kFtpClosedErr);
    EXPECT_TRUE(t.client.sftp->broken);
    EXPECT_TRUE(s.Finish());
    t.Joined();
}

} // namespace
