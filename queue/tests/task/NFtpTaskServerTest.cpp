// Queued transfers through the pool against real servers: an SFTP login reused by the next download, two
// downloads at once on two clients, a killed FTP session and the reconnect after it, an abort of a large
// download while the main loop keeps running, a preview refusing an unknown host key, and an FTPS record that
// never gets a plain client.
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileInfoClass.h"
#include "platform/files/FileRefs.h"
#include "protocols/sftp/SftpChild.h"
#include "queue/tests/pool/FakeClient.h"
#include "queue/tests/task/TestTaskDelegate.h"
#include "testenv/support/ApacheDavServer.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/SshClientKey.h"
#include "testenv/support/SshServer.h"
#include "testenv/support/TestFiles.h"
#include "testenv/support/WaitUntil.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using pooltest::Record;
using pooltest::TestTaskDelegate;
using testenv::Pattern;
using testenv::ReadAll;

namespace {

// Comparing digests instead of whole files keeps a failure message short when a download of
// several hundred kilobytes differs from its pattern.
std::string Sha256(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// The processes whose parent is `parent`, with their names.
std::vector<std::pair<pid_t, std::string>> ChildrenOf(pid_t parent) {
    // Reads `/proc/<entry>/status` for every directory entry. The `PPid` line is found by the 7
    // characters of "\nPPid:\t", and `std::stol` reads the digits after them. The name is taken
    // from the first line, after the 6 characters of "Name:\t". The pid comes from the entry's own
    // name. If `/proc` cannot be opened, the loop never runs and the result is empty.
    std::vector<std::pair<pid_t, std::string>> found;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        const std::string status = ReadAll(std::string("/proc/") + entry->d_name + "/status");
        const size_t at = status.find("\nPPid:\t");
        if (at != std::string::npos && std::stol(status.substr(at + 7)) == parent)
            found.emplace_back(std::atoi(entry->d_name), status.substr(6, status.find('\n') - 6));
    }
    if (proc != nullptr)
        closedir(proc);
    return found;
}

// Matches names exactly, so a caller must pass the name as `/proc` reports it, such as "ssh" or
// "pure-ftpd".
int CountOf(const std::vector<std::pair<pid_t, std::string>>& processes, const std::string& name) {
    return static_cast<int>(
        std::count_if(processes.begin(), processes.end(), [&](const auto& p) { return p.second == name; }));
}

// The next search starts one character after the last match, so overlapping matches each count:
// "aa" occurs 3 times in "aaaa".
int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A download list: the remote folder (and, as its local side, the target folder), then the files.
std::unique_ptr<CFileInfoList> DownloadList(const std::string& remoteFolder, const std::string& localFolder,
                                            const std::vector<std::pair<std::string, UInt64>>& files) {
    // The first entry is the folder header. Its own name and `user` carry the remote folder, and
    // its `FSSpec` carries the local target, split into parent and last component. Every file
    // after it gets the given name and size and a plain "-rw-r--r--" mode.
    auto list = std::make_unique<CFileInfoList>();
    auto* header = new FileInfoClass(remoteFolder.c_str(), 2, kAttribFolder,
                                     static_cast<const UTCDateTime*>(nullptr), "", "", "");
    header->user = remoteFolder.c_str(); // where the SFTP client takes the folder from
    FSSpec spec{kLocalVolumeRefNum, PathParent(localFolder), PathLastComponent(localFolder)};
    header->SetFSSpec(&spec);
    list->Add(header);
    for (const auto& [name, size] : files)
        list->Add(new FileInfoClass(name.c_str(), size, 0, static_cast<const UTCDateTime*>(nullptr), "", "",
                                    "-rw-r--r--"));
    return list;
}

// Drops the first byte of each trace piece and puts one piece per line. The error code of each
// question the delegate was asked follows. Tests stream the result after a failed check so the log
// shows how the command went.
std::string Traced(const TestTaskDelegate& delegate) {
    std::string all;
    for (const QByteArray& piece : delegate.traces)
        all += piece.mid(1).toStdString() + "\n";
    for (const auto& question : delegate.questions)
        all += "question " + std::to_string(question.error) + "\n";
    return all;
}

// `mkdtemp` fills in the XXXXXX in place, through the writable `data()` of the string, and creates
// the folder with mode 0700. The `chmod` to 0755 lets another account, such as the SSH test user,
// pass through it. An empty result means the folder could not be made, and both fixtures assert
// against that.
std::string TempFolder(const char* stem) {
    std::string folder = fs::temp_directory_path().string() + "/" + stem + "-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
        return "";
    chmod(folder.c_str(), 0755);
    return folder;
}

// ---- SFTP against the machine's sshd ----

class QueueSftp : public ::testing::Test {
protected:
    // The order matters. The remote folder is handed to the test user before the server starts.
    // The client key is made inside the test's folder and registered with the server. The SFTP
    // test hooks are set before any task runs. The record has an empty password, and `SetKeyOnly`
    // leaves public-key login as the only way in. Questions are answered with "go on" unless a
    // test changes it.
    void SetUp() override {
        const std::string missing = testenv::SshServer::MissingPrerequisite(false);
        if (!missing.empty())
            GTEST_SKIP() << "needs a local sshd: " << missing;
        const passwd* account = getpwnam(testenv::kSshTestUser);
        ASSERT_NE(account, nullptr);
        folder = TempFolder("kestrow-queuesftp");
        ASSERT_FALSE(folder.empty());
        remote = folder + "/remote";
        local = folder + "/local";
        fs::create_directory(remote);
        fs::create_directory(local);
        ASSERT_EQ(chown(remote.c_str(), account->pw_uid, account->pw_gid), 0);
        ASSERT_TRUE(clientKey.Make(folder));
        SftpSetQuilletPath(QUILLET_PATH);
        SftpSetTestSshOptions(clientKey.SshOptions());
        server.AuthorizeKey(clientKey.PublicKey());
        server.SetKeyOnly(true);
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        record = Record(kServerProtocolSftp, ("127.0.0.1:" + std::to_string(server.Port())).c_str(),
                        testenv::kSshTestUser, "");
        delegate.autoAnswer = kAnswerGoOn;
    }
    // The tasks are destroyed first, while the SSH options, the helper path and the server they
    // may still use are in place. Only then are the hooks reset and the server stopped.
    void TearDown() override {
        tasks.clear();
        SftpSetTestSshOptions({});
        SftpSetQuilletPath("");
        server.Stop();
        if (!folder.empty())
            fs::remove_all(folder); // the folder this test made
    }
    // Puts the server's host key into the client's known hosts for this port. A test that leaves
    // it out, like the preview test, meets an unknown host key.
    void Trust() { clientKey.Trust(server.Port(), server.HostPublicKey()); }
    // A client handed back is lent again once its worker has returned as well; a task started before that
    // gets a new client. The queue waits for that moment itself; these tests start their tasks directly.
    bool PooledClientLendable() {
        // `WaitUntil` gives up after 10 s and then returns false. Callers assert on it, so a slow
        // return fails the test rather than silently giving the next task a new client.
        return testenv::WaitUntil(
            [&] { return delegate.pool.WouldLend(&record) == NClientManager::Lending::Now; },
            std::chrono::seconds(10));
    }
    // Writes straight into the server's folder on disk, in binary mode, so the remote file holds
    // exactly these bytes.
    void PutRemote(const std::string& name, const std::string& bytes) {
        std::ofstream(remote + "/" + name, std::ios::binary) << bytes;
    }
    // Every task shares the fixture's delegate, and with it the delegate's pool, which is what
    // lets one task reuse another's client. They also share the record and the row. The returned
    // reference stays valid when `tasks` grows, because each task lives on the heap behind its
    // `unique_ptr`.
    NFtpTask& NewTask() {
        tasks.push_back(std::make_unique<NFtpTask>());
        tasks.back()->SetDelegate(&delegate);
        tasks.back()->SetServerInfo(&record);
        tasks.back()->SetInfo(&row);
        return *tasks.back();
    }

    testenv::SshServer server;
    std::string folder, remote, local;
    testenv::SshClientKey clientKey;
    CServerInfo record;
    NMTMRow row;
    TestTaskDelegate delegate;
    std::vector<std::unique_ptr<NFtpTask>> tasks;
};

// The two patterns have different sizes, so a mix-up between the files shows in the digests.
TEST_F(QueueSftp, TwoQueuedDownloadsInTurnShareOneSshChildAndOneLogin) {
    Trust();
    const std::string a = Pattern(200000, 1), b = Pattern(300001, 2);
    PutRemote("a.bin", a);
    PutRemote("b.bin", b);
    auto first = DownloadList(remote, local, {{"a.bin", a.size()}});
    ASSERT_TRUE(NewTask().BeginAsyncCommand(kCmdConnectAndDownload, first.get()));
    ASSERT_TRUE(testenv::WaitUntil([&] { return delegate.finished.size() == 1; }, std::chrono::seconds(30)));
    ASSERT_EQ(delegate.finished[0], kFtpNoErr) << server.Log();
    EXPECT_EQ(Sha256(ReadAll(local + "/a.bin")), Sha256(a)) << Traced(delegate);
    // After the first download, the pool holds exactly the one client that download used.
    ASSERT_EQ(delegate.pool.Clients().size(), 1u);
    const NClient* pooled = delegate.pool.Clients()[0].get();
    // Without this wait, the second task could start before the pooled client is lendable again
    // and would be given a new one, which would break the reuse checks below.
    ASSERT_TRUE(PooledClientLendable());

    auto second = DownloadList(remote, local, {{"b.bin", b.size()}});
    NFtpTask& next = NewTask();
    ASSERT_TRUE(next.BeginAsyncCommand(kCmdConnectAndDownload, second.get()));
    EXPECT_EQ(next.iClient(), pooled);
    ASSERT_TRUE(testenv::WaitUntil([&] { return delegate.finished.size() == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(delegate.finished[1], kFtpNoErr);
    EXPECT_EQ(Sha256(ReadAll(local + "/a.bin")), Sha256(a));
    EXPECT_EQ(Sha256(ReadAll(local + "/b.bin")), Sha256(b));
    // A single "Accepted publickey" in the sshd log and a single ssh child show that the second
    // download ran on the first one's session.
    EXPECT_EQ(Occurrences(server.Log(), "Accepted publickey"), 1) << server.Log();
    EXPECT_EQ(CountOf(ChildrenOf(getpid()), "ssh"), 1);
    EXPECT_EQ(delegate.pool.Clients().size(), 1u);
}

// The pooled client is kept, but the ssh process under it is killed with SIGKILL before the next
// download. The next download must still finish, with the right bytes, on a new session.
TEST_F(QueueSftp, APooledClientWhoseSshChildDiedStartsANewSessionForTheNextDownload) {
    Trust();
    const std::string a = Pattern(100000, 5), b = Pattern(150001, 6);
    PutRemote("a.bin", a);
    PutRemote("b.bin", b);
    auto first = DownloadList(remote, local, {{"a.bin", a.size()}});
    ASSERT_TRUE(NewTask().BeginAsyncCommand(kCmdConnectAndDownload, first.get()));
    ASSERT_TRUE(testenv::WaitUntil([&] { return delegate.finished.size() == 1; }, std::chrono::seconds(30)));
    ASSERT_EQ(delegate.finished[0], kFtpNoErr) << server.Log();
    ASSERT_TRUE(PooledClientLendable());
    int killed = 0;
    for (const auto& [pid, name] : ChildrenOf(getpid()))
        if (name == "ssh" && kill(pid, SIGKILL) == 0) // the ssh child this test's download started
            ++killed;
    // Exactly one ssh child must exist and be killed. Otherwise the test would not know which
    // session it cut.
    ASSERT_EQ(killed, 1);

    auto second = DownloadList(remote, local, {{"b.bin", b.size()}});
    ASSERT_TRUE(NewTask().BeginAsyncCommand(kCmdConnectAndDownload, second.get()));
    ASSERT_TRUE(testenv::WaitUntil([&] { return delegate.finished.size() == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(delegate.finished[1], kFtpNoErr) << Traced(delegate);
    EXPECT_EQ(Sha256(ReadAll(local + "/b.bin")), Sha256(b));
}

// On the pooled session, the previous download worked in `remote`, where `relative` does exist.
// From the user's home it names nothing. A failed second command, with no local `c.bin`, shows
// that the relative folder was not resolved against the previous download's folder.
TEST_F(QueueSftp, ARelativeFolderOnAPooledSessionIsNotTakenFromThePreviousDownloadsFolder) {
    Trust();
    // A folder name the test user's home does not hold, so that from the home (where a new session
    // starts) it names nothing.
    const std::string relative = "kestrow-queue-relative-probe";
    const std::string home = getpwnam(testenv::kSshTestUser)->pw_dir;
    std::error_code probe;
    if (fs::exists(home + "/" + relative, probe))
        GTEST_SKIP() << "the test user's home holds " << relative;
    PutRemote("a.bin", "a");
    // The trap file: found only if the relative name is wrongly joined to `remote`.
    fs::create_directory(remote + "/" + relative);
    std::ofstream(remote + "/" + relative + "/c.bin") << "not the row's file";
    auto first = DownloadList(remote, local, {{"a.bin", 1}});
    ASSERT_TRUE(NewTask().BeginAsyncCommand(kCmdConnectAndDownload, first.get()));
    ASSERT_TRUE(testenv::WaitUntil([&] { return delegate.finished.size() == 1; }, std::chrono::seconds(30)));
    ASSERT_EQ(delegate.finished[0], kFtpNoErr) << server.Log();
    ASSERT_TRUE(PooledClientLendable());

    // A stop answer makes the first error end the command, so the test sees a failed result and
    // not a retry.
    delegate.autoAnswer = kAnswerStop;
    // 18 is the length of "not the row's file".
    auto second = DownloadList(relative, local, {{"c.bin", 18}});
    ASSERT_TRUE(NewTask().BeginAsyncCommand(kCmdConnectAndDownload, second.get()));
    ASSERT_TRUE(testenv::WaitUntil([&] { return delegate.finished.size() == 2; }, std::chrono::seconds(30)));
    EXPECT_NE(delegate.finished[1], kFtpNoErr) << Traced(delegate);
    EXPECT_FALSE(fs::exists(local + "/c.bin"));
}

// Both tasks start before either has finished, so the pool has nothing to lend the second one and
// makes another client. That means two logins and two ssh children. Both clients stay in the pool
// once their downloads are done.
TEST_F(QueueSftp, TwoDownloadsAtOnceUseTwoClientsThatBothStayPooled) {
    Trust();
    const std::string a = Pattern(500000, 3), b = Pattern(400000, 4);
    PutRemote("a.bin", a);
    PutRemote("b.bin", b);
    auto first = DownloadList(remote, local, {{"a.bin", a.size()}});
    auto second = DownloadList(remote, local, {{"b.bin", b.size()}});
    NFtpTask& one = NewTask();
    NFtpTask& two = NewTask();
    ASSERT_TRUE(one.BeginAsyncCommand(kCmdConnectAndDownload, first.get()));
    ASSERT_TRUE(two.BeginAsyncCommand(kCmdConnectAndDownload, second.get()));
    EXPECT_NE(one.iClient(), two.iClient());
    ASSERT_TRUE(testenv::WaitUntil([&] { return delegate.finished.size() == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(delegate.finished, (std::vector<int>{kFtpNoErr, kFtpNoErr}));
    ASSERT_EQ(delegate.pool.Clients().size(), 2u);
    // A null `iOwner` shows that each client was handed back to the pool after its download.
    for (const auto& client : delegate.pool.Clients())
        EXPECT_EQ(client->iOwner, nullptr);
    EXPECT_EQ(Sha256(ReadAll(local + "/a.bin")), Sha256(a));
    EXPECT_EQ(Sha256(ReadAll(local + "/b.bin")), Sha256(b));
    EXPECT_EQ(Occurrences(server.Log(), "Accepted publickey"), 2);
    EXPECT_EQ(CountOf(ChildrenOf(getpid()), "ssh"), 2);
}

// There is no `Trust()` here, so the host key is unknown. With `showsQuestions` off, the preview
// must answer the host-key question itself and refuse the key. The checks confirm that the
// known-hosts file stays empty, no file is written and the server logs no accepted login at all.
TEST_F(QueueSftp, APreviewRefusesAnUnknownHostKeyAndLeavesTheKnownHostsAlone) {
    PutRemote("a.bin", "preview");
    auto list = DownloadList(remote, local, {{"a.bin", 7}});
    NFtpTask& preview = NewTask();
    preview.SetInfo(QStringLiteral("/preview/a.bin"));
    delegate.showsQuestions = false;
    ASSERT_TRUE(preview.BeginAsyncCommand(kCmdConnectAndDownload, list.get()));
    ASSERT_TRUE(testenv::WaitUntil([&] { return delegate.finished.size() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(delegate.finished[0], kFtpConnErr);
    EXPECT_EQ(ReadAll(clientKey.KnownHostsPath()), "");
    EXPECT_FALSE(fs::exists(local + "/a.bin"));
    EXPECT_EQ(Occurrences(server.Log(), "Accepted"), 0);
}

// ---- FTP and FTPS against pure-ftpd ----

class QueueFtp : public ::testing::Test {
protected:
    // Each test starts its own pure-ftpd or Apache server. The fixture only provides the local
    // target folder and answers questions with "go on".
    void SetUp() override {
        local = TempFolder("kestrow-queueftp");
        ASSERT_FALSE(local.empty());
        delegate.autoAnswer = kAnswerGoOn;
    }
    void TearDown() override {
        tasks.clear();
        if (!local.empty())
            fs::remove_all(local); // the folder this test made
    }
    NFtpTask& NewTask(const CServerInfo& record) {
        tasks.push_back(std::make_unique<NFtpTask>());
        tasks.back()->SetDelegate(&delegate);
        tasks.back()->SetServerInfo(&record);
        tasks.back()->SetInfo(&row);
        return *tasks.back();
    }
    // Plain FTP and FTPS records for the same server differ only in `protocol`, with the same
    // host, port, user and password. The FTPS test depends on that.
    CServerInfo RecordOf(const testenv::PureFtpdServer& server, int protocol) const {
        return Record(protocol, ("127.0.0.1:" + std::to_string(server.Port())).c_str(), server.User().c_str(),
                      server.Password().c_str());
    }
    // Waits for at least `count` results, so an extra result from an earlier task does not make
    // the wait hang.
    bool WaitFinished(size_t count, int seconds = 30) {
        return testenv::WaitUntil([&] { return delegate.finished.size() >= count; },
                                  std::chrono::seconds(seconds));
    }
    // The sessions of the server: the children of its own process.
    static std::vector<pid_t> Sessions() {
        std::vector<pid_t> sessions;
        for (const auto& [pid, name] : ChildrenOf(getpid()))
            if (name == "pure-ftpd")
                for (const auto& [session, sessionName] : ChildrenOf(pid))
                    sessions.push_back(session);
        return sessions;
    }
    // Waits until the download has begun writing its local file.
    bool WaitForBytes(const std::string& path) {
        return testenv::WaitUntil([&] { return fs::exists(path) && fs::file_size(path) > 0; },
                                  std::chrono::seconds(20));
    }

    std::string local;
    NMTMRow row;
    TestTaskDelegate delegate;
    std::vector<std::unique_ptr<NFtpTask>> tasks;
};

// The session bandwidth limit keeps the 4,000,000-byte download running long enough for the test
// to find and kill its one session in the middle of it.
TEST_F(QueueFtp, AKilledSessionStopsTheDownloadAndThePooledClientConnectsAgainForTheNext) {
    testenv::PureFtpdServer server;
    server.SetSessionBandwidth(200);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("pub/slow.bin", Pattern(4 * 1000 * 1000, 5)));
    ASSERT_TRUE(server.PutFile("pub/next.txt", "next"));
    const CServerInfo record = RecordOf(server, kServerProtocolFtp);
    auto list = DownloadList("/pub", local, {{"slow.bin", 4 * 1000 * 1000}});
    delegate.answerFor[kFtpFileIncompl] = kAnswerStop; // the row keeps no cut-off file
    ASSERT_TRUE(NewTask(record).BeginAsyncCommand(kCmdConnectAndDownload, list.get()));
    ASSERT_TRUE(WaitForBytes(local + "/slow.bin"));
    const std::vector<pid_t> sessions = Sessions();
    // One session means one connection. Only this task is talking to the server, so the pid to
    // kill is known without ambiguity.
    ASSERT_EQ(sessions.size(), 1u);
    kill(sessions[0], SIGKILL); // the session of the server this test started
    ASSERT_TRUE(WaitFinished(1));
    // The engine reports the cut-off file as question 52; the stop answer is the command's result.
    EXPECT_EQ(delegate.finished[0], kFtpFileIncompl) << Traced(delegate);
    ASSERT_EQ(delegate.pool.Clients().size(), 1u);
    const NClient* pooled = delegate.pool.Clients()[0].get();
    // On a loaded machine the cut session's worker may still be on its way out, and the pool waits for such
    // a client only briefly before it makes another; the reuse is what this test is about.
    ASSERT_TRUE(testenv::WaitUntil([&] { return !pooled->WindingDown(); }, std::chrono::seconds(10)));

    auto next = DownloadList("/pub", local, {{"next.txt", 4}});
    NFtpTask& again = NewTask(record);
    ASSERT_TRUE(again.BeginAsyncCommand(kCmdConnectAndDownload, next.get()));
    // The same client object is lent again even though its connection was cut. It must then
    // connect afresh to fetch `next.txt`.
    EXPECT_EQ(again.iClient(), pooled);
    ASSERT_TRUE(WaitFinished(2));
    EXPECT_EQ(delegate.finished[1], kFtpNoErr) << Traced(delegate);
    EXPECT_EQ(ReadAll(local + "/next.txt"), "next");
}

// Unlike the test above, the session is killed while the pooled client sits idle between
// downloads. The client learns that its connection is gone only when the next command uses it.
TEST_F(QueueFtp, APooledClientWhoseIdleSessionWasKilledLogsInAgainForTheNextDownload) {
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("pub/one.txt", "one"));
    ASSERT_TRUE(server.PutFile("pub/two.txt", "two"));
    const CServerInfo record = RecordOf(server, kServerProtocolFtp);
    auto first = DownloadList("/pub", local, {{"one.txt", 3}});
    ASSERT_TRUE(NewTask(record).BeginAsyncCommand(kCmdConnectAndDownload, first.get()));
    ASSERT_TRUE(WaitFinished(1));
    ASSERT_EQ(delegate.finished[0], kFtpNoErr) << Traced(delegate);
    for (pid_t session : Sessions())
        kill(session, SIGKILL); // the sessions of the server this test started

    auto second = DownloadList("/pub", local, {{"two.txt", 3}});
    ASSERT_TRUE(NewTask(record).BeginAsyncCommand(kCmdConnectAndDownload, second.get()));
    ASSERT_TRUE(WaitFinished(2));
    // The client finds its session gone and logs in again: the file arrives, whole.
    EXPECT_EQ(delegate.finished[1], kFtpNoErr) << Traced(delegate);
    EXPECT_EQ(ReadAll(local + "/two.txt"), "two");
}

// A preview answers its own questions; a file that did not arrive whole must never come back as done.
TEST_F(QueueFtp, APreviewNeverReportsAFileThatDidNotArriveWholeAsDone) {
    testenv::PureFtpdServer server;
    server.SetSessionBandwidth(200);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("pub/slow.bin", Pattern(4 * 1000 * 1000, 7)));
    const CServerInfo record = RecordOf(server, kServerProtocolFtp);
    delegate.showsQuestions = false;
    struct Case {
        const char* name;
        UInt64 size;
        bool cut; // the server's session is killed once bytes have arrived
    };
    // Two ways for a preview to fail. A file that is not on the server never starts arriving. The
    // slow file is cut once bytes have arrived. Neither may end as `kFtpNoErr`.
    const Case cases[] = {{"missing.bin", 10, false}, {"slow.bin", 4 * 1000 * 1000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the results per case makes `WaitFinished(1)` wait for this case's own result,
        // not the previous one.
        delegate.finished.clear();
        auto list = DownloadList("/pub", local, {{c.name, c.size}});
        NFtpTask& preview = NewTask(record);
        preview.SetInfo(QStringLiteral("/preview/") + QString::fromLatin1(c.name));
        ASSERT_TRUE(preview.BeginAsyncCommand(kCmdConnectAndDownload, list.get()));
        if (c.cut) {
            ASSERT_TRUE(WaitForBytes(local + "/" + c.name));
            for (pid_t session : Sessions())
                kill(session, SIGKILL); // the sessions of the server this test started
        }
        ASSERT_TRUE(WaitFinished(1));
        EXPECT_NE(delegate.finished[0], kFtpNoErr) << Traced(delegate);
    }
}

// The server file is made empty and then enlarged with `resize_file`, which gives a
// 200,000,000-byte file without writing its bytes. The bandwidth cap keeps the transfer running
// when the abort comes.
TEST_F(QueueFtp, AbortingALargeDownloadEndsWith53QuicklyWithoutStallingTheMainLoop) {
    testenv::PureFtpdServer server;
    server.SetSessionBandwidth(20000);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("pub/big.bin", ""));
    fs::resize_file(server.Root() + "/pub/big.bin", 200ull * 1000 * 1000);
    auto list = DownloadList("/pub", local, {{"big.bin", 200ull * 1000 * 1000}});
    NFtpTask& task = NewTask(RecordOf(server, kServerProtocolFtp));
    ASSERT_TRUE(task.BeginAsyncCommand(kCmdConnectAndDownload, list.get()));
    ASSERT_TRUE(WaitForBytes(local + "/big.bin"));

    // A 5 ms timer records the largest gap between its ticks while the abort is under way. A gap
    // of 100 ms or more means the main loop was held up. The abort must also end within 2000 ms of
    // being requested.
    qint64 longestGap = 0;
    QElapsedTimer sinceTick, sinceAbort;
    sinceTick.start();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    ticker.start(5);
    sinceAbort.start();
    // The return value of `AbortCurrentCommand` is expected to be false here. The command's end
    // arrives only through the delegate, as `kFtpAbortErr`.
    EXPECT_FALSE(task.AbortCurrentCommand());
    ASSERT_TRUE(WaitFinished(1, 10));
    const qint64 tookMs = sinceAbort.elapsed();
    ticker.stop();
    EXPECT_EQ(delegate.finished[0], kFtpAbortErr);
    EXPECT_LT(tookMs, 2000);
    EXPECT_LT(longestGap, 100);
    // After an abort, no client is kept in the pool.
    EXPECT_TRUE(delegate.pool.Clients().empty());
    // Prints the measured times so that runs can be compared even when the limits hold.
    std::printf("abort: finished after %lld ms, longest main-loop gap %lld ms\n",
                static_cast<long long>(tookMs), static_cast<long long>(longestGap));
}

// The server accepts both plain and TLS logins. The plain client pooled by the first download
// matches the FTPS record in host, port and user but not in protocol. The FTPS task must get a
// client of its own, which negotiates TLS before sending its user name.
TEST_F(QueueFtp, AnFtpsRecordNeverGetsThePooledPlainClientOfTheSameHostAndUser) {
    testenv::PureFtpdServer server(testenv::PureFtpdServer::Tls::Allowed);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("pub/a.txt", "alpha"));
    ASSERT_TRUE(server.PutFile("pub/b.txt", "bravo"));
    auto plainList = DownloadList("/pub", local, {{"a.txt", 5}});
    ASSERT_TRUE(NewTask(RecordOf(server, kServerProtocolFtp))
                    .BeginAsyncCommand(kCmdConnectAndDownload, plainList.get()));
    ASSERT_TRUE(WaitFinished(1));
    ASSERT_EQ(delegate.finished[0], kFtpNoErr);
    ASSERT_EQ(delegate.pool.Clients().size(), 1u);
    const NClient* plain = delegate.pool.Clients()[0].get();
    // Clearing the traces leaves only the FTPS task's exchange, so the positions of "AUTH TLS" and
    // "USER" below come from that one login.
    delegate.traces.clear();

    auto tlsList = DownloadList("/pub", local, {{"b.txt", 5}});
    NFtpTask& tls = NewTask(RecordOf(server, kServerProtocolFtpTls));
    ASSERT_TRUE(tls.BeginAsyncCommand(kCmdConnectAndDownload, tlsList.get()));
    EXPECT_NE(tls.iClient(), plain);
    ASSERT_TRUE(WaitFinished(2));
    EXPECT_EQ(delegate.finished[1], kFtpNoErr);
    std::string traced;
    for (const QByteArray& piece : delegate.traces)
        traced += piece.toStdString();
    EXPECT_NE(traced.find("AUTH TLS"), std::string::npos) << traced;
    // "AUTH TLS" must come before "USER", which shows the credentials went over the encrypted
    // channel.
    EXPECT_LT(traced.find("AUTH TLS"), traced.find("USER")) << traced;
    EXPECT_EQ(ReadAll(local + "/b.txt"), "bravo");
    EXPECT_EQ(delegate.pool.Clients().size(), 2u);
}

// ---- WebDAV against Apache ----

TEST_F(QueueFtp, AWebDavDownloadRunsThroughThePool) {
    testenv::ApacheDavServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const std::string bytes = Pattern(300000, 9);
    ASSERT_TRUE(server.MakeFolder("q") && server.PutFile("q/a.bin", bytes));
    const CServerInfo record =
        Record(kServerProtocolWebDav, ("127.0.0.1:" + std::to_string(server.HttpPort())).c_str(),
               server.User().c_str(), server.Password().c_str());
    auto list = DownloadList("/dav/q/", local, {{"a.bin", bytes.size()}});
    ASSERT_TRUE(NewTask(record).BeginAsyncCommand(kCmdConnectAndDownload, list.get()));
    ASSERT_TRUE(WaitFinished(1));
    EXPECT_EQ(delegate.finished[0], kFtpNoErr) << Traced(delegate);
    EXPECT_EQ(Sha256(ReadAll(local + "/a.bin")), Sha256(bytes));
    // One client, handed back (`iOwner` is null), shows that a WebDAV download is pooled like FTP
    // and SFTP ones.
    ASSERT_EQ(delegate.pool.Clients().size(), 1u);
    EXPECT_EQ(delegate.pool.Clients()[0]->iOwner, nullptr);
}

} // namespace
