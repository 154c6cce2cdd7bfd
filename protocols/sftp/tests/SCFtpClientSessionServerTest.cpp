// SFTP sessions end to end: the client starts the real ssh against a real sshd on loopback, ssh runs the
// built Quillet for its questions, and a scripted main thread answers the client's questions. Every test has
// its own known-hosts file, key and remote folder.
#include "engine/stores/DBOfflineBrowser.h"
#include "foundation/history/HistoryEvents.h"
#include "platform/files/FileRefs.h"
#include "protocols/sftp/SCFtpClient.h"
#include "protocols/sftp/SftpChild.h"
#include "protocols/sftp/SftpConnection.h"
#include "testenv/support/LoopbackPort.h"
#include "testenv/support/ScriptedMainThread.h"
#include "testenv/support/SshClientKey.h"
#include "testenv/support/SshServer.h"
#include "testenv/support/TestFiles.h"
#include "testenv/support/TestHome.h"
#include "testenv/support/WaitUntil.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <map>
#include <mutex>
#include <pwd.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testenv::ReadAll;

// The question an upload asks before it starts.
constexpr int kUploadQuestion = 42;

std::string Sha256(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// The processes whose parent is this one, zombies included, but for the test's own sshd; with their ids.
std::vector<std::string> OwnChildren(std::vector<pid_t>* pids = nullptr) {
    std::vector<std::string> found;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        const std::string status = ReadAll(std::string("/proc/") + entry->d_name + "/status");
        const size_t at = status.find("\nPPid:\t");
        const std::string name = status.substr(0, status.find('\n'));
        if (at != std::string::npos && std::stol(status.substr(at + 7)) == getpid() &&
            name != "Name:\tsshd") {
            found.push_back(name);
            if (pids != nullptr)
                pids->push_back(std::atoi(entry->d_name));
        }
    }
    if (proc != nullptr)
        closedir(proc);
    return found;
}

// The processes below this one that run as uid: the server side of this test's own sessions.
std::vector<pid_t> OwnDescendantsRunningAs(uid_t uid) {
    std::map<pid_t, pid_t> parents;
    std::map<pid_t, uid_t> owners;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        const std::string status = ReadAll(std::string("/proc/") + entry->d_name + "/status");
        const size_t parent = status.find("\nPPid:\t");
        const size_t owner = status.find("\nUid:\t");
        if (pid <= 0 || parent == std::string::npos || owner == std::string::npos)
            continue;
        parents[pid] = std::stoi(status.substr(parent + 7));
        owners[pid] = static_cast<uid_t>(std::stoul(status.substr(owner + 6)));
    }
    if (proc != nullptr)
        closedir(proc);
    std::vector<pid_t> found;
    for (const auto& [pid, owner] : owners) {
        if (owner != uid)
            continue;
        for (pid_t up = parents[pid]; up > 1; up = parents.count(up) != 0 ? parents[up] : 0) {
            if (up == getpid()) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// The prompt folders a login leaves under the runtime folder.
int PromptFolders() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = runtime != nullptr ? runtime : tmp != nullptr ? tmp : "/tmp";
    int count = 0;
    for (const auto& entry : fs::directory_iterator(base)) {
        if (entry.path().filename().string().rfind("kestrow-askpass-", 0) == 0)
            ++count;
    }
    return count;
}

// A download of one remote file of the current folder into a local folder; kind 2 binary, 3 text.
std::unique_ptr<CFileInfoList> DownloadList(const std::string& localFolder, const char* name, UInt64 size,
                                            int kind) {
    FSSpec target{kLocalVolumeRefNum, PathParent(localFolder), PathLastComponent(localFolder)};
    auto list = std::make_unique<CFileInfoList>();
    auto* header = new FileInfoClass();
    header->SetFSSpec(&target);
    header->attrib = kAttribFolder;
    header->size = kind;
    list->Add(header);
    list->Add(new FileInfoClass(name, size, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    return list;
}

// A binary download of one remote folder of the current folder, with everything in it.
std::unique_ptr<CFileInfoList> FolderDownloadList(const std::string& localFolder, const char* name) {
    auto list = DownloadList(localFolder, name, 0, 2);
    FileInfoClass* entry = nullptr;
    int at = 1;
    if (list->GetNext(&entry, &at))
        entry->attrib = kAttribFolder;
    return list;
}

struct HistoryRecorder : IHistorySink {
    bool addHistoryEvent(const QString&, const QString&, const QString& fileName, int command, int,
                         const QString&, const QDateTime&, const QDateTime&) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(command, fileName.toStdString());
        return true;
    }
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> events;
};

// One client with its own main thread; the questions it asked, with the text each showed.
struct Session {
    testenv::ScriptedMainThread main;
    SCFtpClient client;
    std::vector<std::pair<int, std::string>> questions;

    Session() {
        client.SetTraceLevel(kTraceLevelAll);
        main.Attach(client);
        main.Script(kUploadQuestion, kAnswerGoOn);
        main.Script(kFtpSetSize, kAnswerGoOn);
        main.SetQuestionReader([this](CPortComm*, uintptr_t datum) {
            const int asked = client.state;
            // The login questions carry their text; the upload's and the folder download's their item list.
            const bool list = asked == kUploadQuestion || asked == kFtpSetSize;
            const char* text = list ? nullptr : reinterpret_cast<const char*>(datum);
            questions.emplace_back(asked, text != nullptr ? text : "");
            return asked;
        });
    }
    int RunCommand(int kind, const void* param, int limitMs = 60000) {
        const int before = main.CountOf(kMsgFinished);
        if (!client.BeginAsyncCommand(kind, param))
            return -1;
        const bool ended =
            main.RunUntil([&] { return main.CountOf(kMsgFinished) > before; }, limitMs) &&
            testenv::WaitUntil([&] { return client.GetCommand() == kCmdIdle && !client.IsRunning(); });
        main.ProcessPending();
        return ended ? client.state : -2;
    }
    int Texts(int kind, const std::string& a, const std::string& b = "", const std::string& c = "") {
        XString first(a.c_str()), second(b.c_str()), third(c.c_str());
        SCommandStrings strings{&first, &second, &third};
        return RunCommand(kind, &strings);
    }
    int Text(int kind, const std::string& text) {
        XString one(text.c_str());
        return RunCommand(kind, &one);
    }
    int Open(int port, const std::string& password = "", const std::string& account = "") {
        const int connected = Texts(kCmdConnect, "127.0.0.1:" + std::to_string(port));
        return connected != kFtpNoErr ? connected
                                      : Texts(kCmdLogin, testenv::kSshTestUser, password, account);
    }
    bool Traced(const std::string& text) const {
        for (const auto* m : main.MessagesWithId(kMsgTrace)) {
            if (m->Text().find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    std::string AllTraces() const {
        std::string all;
        for (const auto* m : main.MessagesWithId(kMsgTrace))
            all += m->Text().substr(1) + "\n";
        return all;
    }
    std::vector<std::string> Listed() {
        std::vector<std::string> names;
        FileInfoClass* entry = nullptr;
        int pos = 0;
        while (client.listing.GetNext(&entry, &pos))
            names.push_back(entry->name.Text());
        std::sort(names.begin(), names.end());
        return names;
    }
};

class SftpSessionServer : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = testenv::SshServer::MissingPrerequisite(false);
        if (!missing.empty())
            GTEST_SKIP() << "needs a local sshd: " << missing;
        const passwd* account = getpwnam(testenv::kSshTestUser);
        ASSERT_NE(account, nullptr);
        std::string folder = fs::temp_directory_path().string() + "/kestrow-sftpsession-XXXXXX";
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        folder_ = folder;
        chmod(folder_.c_str(), 0755);
        remote_ = folder_ + "/remote";
        fs::create_directory(remote_);
        ASSERT_EQ(chown(remote_.c_str(), account->pw_uid, account->pw_gid), 0);
        answers_ = folder_ + "/answers";
        ASSERT_TRUE(clientKey_.Make(folder_));
        // Quillet as ssh runs it, with every answer it passes on to ssh copied aside.
        const std::string wrapper = folder_ + "/quillet";
        std::ofstream(wrapper) << "#!/bin/bash\n"
                               << "'" << QUILLET_PATH << "' \"$@\" | tee -a '" << answers_ << "'\n"
                               << "exit ${PIPESTATUS[0]}\n";
        chmod(wrapper.c_str(), 0700);
        SftpSetQuilletPath(wrapper);
        SftpSetTestSshOptions(clientKey_.SshOptions());
        server_.AuthorizeKey(clientKey_.PublicKey());
        uid_ = account->pw_uid;
        gid_ = account->pw_gid;
        SetHistorySink(&history_);
    }
    void TearDown() override {
        RemoveHistorySink(&history_);
        SftpSetTestSshOptions({});
        SftpSetTestSshProgram("");
        SftpSetTestLoginWait(0);
        SftpSetQuilletPath("");
        server_.Stop();
        if (!folder_.empty())
            fs::remove_all(folder_);
    }
    void StartServer(bool keyOnly = false) {
        server_.SetKeyOnly(keyOnly);
        std::string error;
        ASSERT_TRUE(server_.Start(&error)) << error;
    }
    void TrustServer() { clientKey_.Trust(server_.Port(), server_.HostPublicKey()); }
    void PutRemote(const std::string& name, const std::string& bytes) {
        const std::string path = remote_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        ASSERT_EQ(chown(path.c_str(), uid_, gid_), 0);
    }
    std::string Answers() const { return ReadAll(answers_); }

    testenv::SshServer server_;
    HistoryRecorder history_;
    std::string folder_, remote_, answers_;
    testenv::SshClientKey clientKey_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

TEST_F(SftpSessionServer, TheHostKeyIsTheUsersDecision) {
    StartServer(true);
    {
        Session refused;
        refused.main.Script(kFtpSftpIntro, kAnswerStop);
        EXPECT_EQ(refused.Open(server_.Port()), kFtpConnErr);
        ASSERT_EQ(refused.questions.size(), 1u);
        const std::string& shown = refused.questions[0].second;
        EXPECT_EQ(refused.questions[0].first, kFtpSftpIntro);
        // The fingerprint closes the text, on a line of its own.
        const size_t line = shown.rfind('\n');
        ASSERT_NE(line, std::string::npos) << shown;
        EXPECT_EQ(shown.substr(line + 1, 7), "SHA256:") << shown;
        EXPECT_EQ(shown.size(), line + 1 + 7 + 43) << shown;
        EXPECT_EQ(Answers(), "no\n");
        EXPECT_EQ(ReadAll(clientKey_.KnownHostsPath()), "");
    }
    unlink(answers_.c_str());
    Session accepted;
    accepted.main.Script(kFtpSftpIntro, kAnswerGoOn);
    ASSERT_EQ(accepted.Open(server_.Port()), kFtpNoErr) << server_.Log();
    EXPECT_EQ(accepted.questions.size(), 1u);
    EXPECT_EQ(Answers(), "yes");
    EXPECT_NE(ReadAll(clientKey_.KnownHostsPath()), "");
    EXPECT_EQ(accepted.RunCommand(kCmdListFolder, nullptr), kFtpNoErr);
    EXPECT_EQ(OwnChildren().size(), 1u) << "the session's ssh";
}

// ssh that never reaches the server tried no login: the session says the server could not be reached, as
// an FTP connection does, and asks nothing.
TEST_F(SftpSessionServer, AServerSshCannotReachIsNoRefusedLogin) {
    struct Case {
        const char* what;
        std::string address;
        int state;
    };
    const std::vector<Case> cases{
        {"a loopback port nobody listens on", "127.0.0.1:" + std::to_string(testenv::FreeLoopbackPort()),
         kFtpConnErr},
        {"a host name that does not resolve", "no-such-host.invalid", kFtpSrvErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session session;
        ASSERT_EQ(session.Texts(kCmdConnect, c.address), kFtpNoErr);
        EXPECT_EQ(session.Texts(kCmdLogin, testenv::kSshTestUser, "password"), c.state)
            << session.AllTraces();
        EXPECT_TRUE(session.questions.empty());
        EXPECT_EQ(Answers(), "");
    }
}

// The user's own ssh configuration never decides a key: ssh asks, and the question is the user's.
TEST_F(SftpSessionServer, AnSshConfigurationThatTakesNewKeysStillLeavesTheHostKeyToTheUser) {
    StartServer(true);
    const std::string config = folder_ + "/ssh_config";
    for (const char* setting : {"accept-new", "no"}) {
        SCOPED_TRACE(setting);
        std::ofstream(config) << "Host *\n  StrictHostKeyChecking " << setting << "\n";
        std::vector<std::string> options = clientKey_.SshOptions();
        options.push_back("-F" + config); // the last configuration file named is the one ssh reads
        SftpSetTestSshOptions(options);
        Session s;
        s.main.Script(kFtpSftpIntro, kAnswerStop);
        EXPECT_EQ(s.Open(server_.Port()), kFtpConnErr) << s.AllTraces();
        ASSERT_EQ(s.questions.size(), 1u);
        EXPECT_EQ(s.questions[0].first, kFtpSftpIntro);
        EXPECT_EQ(ReadAll(clientKey_.KnownHostsPath()), "");
    }
}

TEST_F(SftpSessionServer, AKeyLoginAsksNothingAndAChangedHostKeyIsRefused) {
    StartServer(true);
    TrustServer();
    {
        Session session;
        const auto started = Clock::now();
        ASSERT_EQ(session.Open(server_.Port()), kFtpNoErr) << server_.Log();
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
        EXPECT_TRUE(session.questions.empty());
        ASSERT_EQ(session.Text(kCmdChangeDir, remote_), kFtpNoErr);
        EXPECT_EQ(session.RunCommand(kCmdListFolder, nullptr), kFtpNoErr);
    }
    std::string error;
    ASSERT_TRUE(server_.ReplaceHostKey(&error)) << error;
    Session session;
    EXPECT_EQ(session.Open(server_.Port()), kFtpLogErr);
    EXPECT_TRUE(session.questions.empty());
    EXPECT_TRUE(session.Traced("REMOTE HOST IDENTIFICATION HAS CHANGED"));
    EXPECT_EQ(Answers(), "");
}

TEST_F(SftpSessionServer, RefusedPasswordsAreTriedOnceEachAndTheLoginEndsAfterThree) {
    // The key is the server's only way in: every password is refused.
    StartServer();
    TrustServer();
    Session session;
    session.main.Script(kFtpUserPassSshErr, kAnswerGoOn, "third");
    EXPECT_EQ(session.Open(server_.Port(), "first", "second"), kFtpLogErr);
    // The stored password, then the account text without a question, then the user's answer.
    ASSERT_EQ(session.questions.size(), 1u);
    EXPECT_EQ(session.questions[0].first, kFtpUserPassSshErr);
    EXPECT_NE(session.questions[0].second.find("password"), std::string::npos) << session.questions[0].second;
    EXPECT_EQ(Answers(), "first\nsecond\nthird\n");
    const std::string log = server_.Log();
    int attempts = 0;
    for (size_t at = log.find("Failed password"); at != std::string::npos;
         at = log.find("Failed password", at + 1))
        ++attempts;
    EXPECT_EQ(attempts, 3) << log;

    unlink(answers_.c_str());
    Session cancelled;
    cancelled.main.Script(kFtpUserPassSshErr, kAnswerStop);
    EXPECT_EQ(cancelled.Open(server_.Port()), kFtpUserPassSshErr);
    ASSERT_EQ(cancelled.questions.size(), 1u);
    EXPECT_NE(cancelled.questions[0].second.find("password"), std::string::npos);
    EXPECT_EQ(Answers(), "");
}

TEST_F(SftpSessionServer, AStoredPasswordLogsInWithoutAQuestion) {
    const std::string password = testenv::SshTestPassword();
    if (password.empty())
        GTEST_SKIP() << "no password for " << testenv::kSshTestUser << " in this run";
    StartServer();
    TrustServer();
    Session session;
    session.main.Script(kFtpUserPassSshErr, kAnswerGoOn, password);
    ASSERT_EQ(session.Open(server_.Port(), "wrong"), kFtpNoErr);
    ASSERT_EQ(session.questions.size(), 1u) << "asked again after the refusal";
    Session stored;
    ASSERT_EQ(stored.Open(server_.Port(), password), kFtpNoErr);
    EXPECT_TRUE(stored.questions.empty());
}

// A stored password goes only to the prompt of its own server, as ssh names it: user and the host name ssh
// connects to. A jump host on the way asks the user; a record naming the server by an alias of the user's
// ssh configuration still logs in without a question.
TEST_F(SftpSessionServer, AStoredPasswordAnswersOnlyItsOwnServersPrompt) {
    StartServer();
    std::string hostKey = server_.HostPublicKey();
    while (!hostKey.empty() && (hostKey.back() == '\n' || hostKey.back() == '\r'))
        hostKey.pop_back();
    const std::string port = std::to_string(server_.Port());
    std::ofstream(clientKey_.KnownHostsPath())
        << "[127.0.0.1]:" << port << " " << hostKey << "\n[localhost]:" << port << " " << hostKey << "\n";
    // The jump's own ssh reads the same file; the same server is the jump host under another name.
    const std::string config = folder_ + "/ssh_config";
    std::ofstream(config) << "Host alias\n  HostName 127.0.0.1\n"
                          << "Host 127.0.0.1\n  ProxyJump " << testenv::kSshTestUser << "@localhost:" << port
                          << "\n"
                          << "Host localhost\n  PubkeyAuthentication no\n"
                          << "Host *\n  UserKnownHostsFile " << clientKey_.KnownHostsPath()
                          << "\n  GlobalKnownHostsFile /dev/null\n  UpdateHostKeys no\n";
    std::vector<std::string> options = clientKey_.SshOptions();
    options.push_back("-F" + config);
    SftpSetTestSshOptions(options);
    const std::string jumpPrompt = std::string(testenv::kSshTestUser) + "@localhost's password: ";
    {
        Session s;
        s.main.Script(kFtpUserPassSshErr, kAnswerStop);
        EXPECT_EQ(s.Open(server_.Port(), "stored-secret"), kFtpUserPassSshErr) << s.AllTraces();
        ASSERT_EQ(s.questions.size(), 1u) << s.AllTraces();
        EXPECT_EQ(s.questions[0].first, kFtpUserPassSshErr);
        EXPECT_EQ(s.questions[0].second, jumpPrompt);
        EXPECT_EQ(Answers(), "");
    }
    const std::string password = testenv::SshTestPassword();
    if (password.empty())
        GTEST_SKIP() << "no password for " << testenv::kSshTestUser << " in this run";
    {
        // The user answers for the jump host; the server's own prompt takes the stored password unasked.
        unlink(answers_.c_str());
        Session s;
        s.main.Script(kFtpUserPassSshErr, kAnswerGoOn, password);
        ASSERT_EQ(s.Open(server_.Port(), password), kFtpNoErr) << s.AllTraces();
        ASSERT_EQ(s.questions.size(), 1u);
        EXPECT_EQ(s.questions[0].second, jumpPrompt);
        EXPECT_EQ(Answers(), password + "\n" + password + "\n");
    }
    unlink(answers_.c_str());
    Session aliased;
    ASSERT_EQ(aliased.Texts(kCmdConnect, "alias:" + port), kFtpNoErr);
    ASSERT_EQ(aliased.Texts(kCmdLogin, testenv::kSshTestUser, password), kFtpNoErr) << aliased.AllTraces();
    EXPECT_TRUE(aliased.questions.empty());
    EXPECT_EQ(Answers(), password + "\n");
}

TEST_F(SftpSessionServer, AnSshThatMisbehavesAtLoginGetsOneAnswerPerPromptAndNeverHangsTheLogin) {
    // Stand-ins for ssh: each asks through the askpass program as ssh does, then serves SFTP or ends.
    const std::string serve = "exec /usr/lib/openssh/sftp-server\n";
    // ssh's prompt for the server's password, as it names the server.
    const std::string ask = "\"$SSH_ASKPASS\" \"kestrowtest@127.0.0.1's password: \" >/dev/null\n";
    const std::string askTwice = ask + ask + "exit 255\n";
    const std::string longPassword(1500, 'p');
    const struct {
        const char* name;
        std::string script;
        int state;
        std::string password = "pw";
        std::string answers = "pw\n";
        int limitSeconds = 10;
    } cases[] = {
        // A server's keyboard-interactive prompt may be longer than one read of the prompt channel: its
        // tail is no second prompt.
        {"long prompt",
         "\"$SSH_ASKPASS\" \"(kestrowtest@127.0.0.1) $(head -c 3000 /dev/zero | tr '\\0' x)Password: \" "
         ">/dev/null\n" +
             serve,
         kFtpNoErr},
        {"flooded error pipe", "head -c 1000000 /dev/zero | tr '\\0' e >&2\n" + ask + serve, kFtpNoErr},
        {"dies after the answer", ask + "exit 255\n", kFtpLogErr},
        // ssh takes one line of at most one read: a password that cannot arrive whole is not sent in
        // pieces, which the server would count as attempts of their own.
        {"password with a line end", askTwice, kFtpLogErr, "first\nsecond", ""},
        {"password longer than one answer", askTwice, kFtpLogErr, longPassword, ""},
        // Neither a question nor the session within the login's wait: ssh would wait for an answer nobody
        // asks for while the version exchange waited for ssh, for ever.
        {"silent", "exec sleep 60\n", kFtpClosedErr, "pw", "", 10},
    };
    const std::string program = folder_ + "/ssh";
    // The silent case waits out the whole login wait; a few seconds show the same as half a minute.
    SftpSetTestLoginWait(3);
    for (const auto& c : cases) {
        std::ofstream(program) << "#!/bin/bash\n" << c.script;
        chmod(program.c_str(), 0700);
        unlink(answers_.c_str());
        SftpSetTestSshProgram(program);
        Session s;
        const auto started = Clock::now();
        EXPECT_EQ(s.Open(22, c.password), c.state) << c.name << "\n" << s.AllTraces().substr(0, 2000);
        SftpSetTestSshProgram("");
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(c.limitSeconds)) << c.name;
        EXPECT_TRUE(s.questions.empty()) << c.name;
        EXPECT_EQ(Answers().substr(0, 100), c.answers.substr(0, 100)) << c.name;
        s.client.Disconnect();
    }
}

// OpenSSH's server names its limits: a session's READs and WRITEs are as long as it takes, many in flight.
TEST_F(SftpSessionServer, ASessionTransfersInTheLongestBlocksTheServerTakes) {
    StartServer(true);
    TrustServer();
    Session s;
    ASSERT_EQ(s.Open(server_.Port()), kFtpNoErr);
    ASSERT_NE(s.client.sftp, nullptr);
    EXPECT_GT(s.client.sftp->blockSize, kSftpSessionBlockSize);
    EXPECT_LE(s.client.sftp->blockSize, kSftpMaxPacket - kSftpPacketOverhead);
    EXPECT_EQ(s.client.sftp->numRequests, kSftpSessionRequests);
}

TEST_F(SftpSessionServer, FoldersAndItemsAreHandledAsOnAnFtpServer) {
    StartServer(true);
    TrustServer();
    PutRemote("[1].txt", "one");
    PutRemote("a\\b", "ab with a backslash");
    PutRemote("ab", "ab");
    Session s;
    ASSERT_EQ(s.Open(server_.Port()), kFtpNoErr);
    ASSERT_EQ(s.Text(kCmdChangeDir, remote_), kFtpNoErr);
    EXPECT_STREQ(s.client.currentDir.Text(), remote_.c_str());

    // The offline listing cache keeps a folder's listing until something changes the folder.
    s.client.SetOfflineBrowser(new DBOfflineBrowser);
    const auto cached = [&] {
        FILE* file = s.client.offlineCache->OpenListing(s.client.OfflineServerKey().Text(),
                                                        s.client.user.Text(), remote_.c_str());
        if (file != nullptr)
            std::fclose(file);
        return file != nullptr;
    };
    ASSERT_EQ(s.RunCommand(kCmdListFolder, nullptr), kFtpNoErr);
    ASSERT_TRUE(cached());
    ASSERT_EQ(s.Text(kCmdMakeDir, "sub"), kFtpNoErr);
    EXPECT_FALSE(cached());
    ASSERT_EQ(s.Text(kCmdChangeDir, "sub"), kFtpNoErr);
    EXPECT_EQ(std::string(s.client.currentDir.Text()), remote_ + "/sub");
    ASSERT_EQ(s.RunCommand(kCmdChangeDirUp, nullptr), kFtpNoErr);
    EXPECT_EQ(std::string(s.client.currentDir.Text()), remote_);
    // The path is known: a keep-alive asks the server nothing.
    s.main.Clear();
    ASSERT_EQ(s.RunCommand(kCmdNoop, nullptr), kFtpNoErr);
    EXPECT_FALSE(s.Traced("REALPATH"));

    // 10 MB up and down again through the item lists of the window.
    std::string bytes(10 * 1024 * 1024, '\0');
    std::mt19937_64 random(38);
    for (char& c : bytes)
        c = static_cast<char>(random());
    const std::string local = folder_ + "/local";
    fs::create_directory(local);
    std::ofstream(local + "/big.bin", std::ios::binary) << bytes;
    {
        auto up = std::make_unique<CFileInfoList>();
        up->Add(
            new FileInfoClass("", 2, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr));
        FSSpec file;
        FSMakeFSSpec(local.c_str(), "big.bin", &file);
        up->Add(new FileInfoClass(&file, "big.bin", 0, 0, static_cast<const UTCDateTime*>(nullptr), "", 0));
        ASSERT_EQ(s.RunCommand(kCmdUpload, up.get()), kFtpNoErr) << s.AllTraces();
    }
    ASSERT_EQ(Sha256(ReadAll(remote_ + "/big.bin")), Sha256(bytes)) << s.AllTraces();
    const std::string back = folder_ + "/back";
    fs::create_directory(back);
    ASSERT_EQ(s.RunCommand(kCmdDownload, DownloadList(back, "big.bin", bytes.size(), 2).get()), kFtpNoErr)
        << s.AllTraces();
    EXPECT_EQ(Sha256(ReadAll(back + "/big.bin")), Sha256(bytes));
    // A download of kind 3 is a text transfer: each CR LF pair becomes one line end.
    PutRemote("lines.txt", "a\r\nb\r\n");
    ASSERT_EQ(s.RunCommand(kCmdDownload, DownloadList(back, "lines.txt", 6, 3).get()), kFtpNoErr)
        << s.AllTraces();
    const std::string lines = ReadAll(back + "/lines.txt");
    EXPECT_TRUE(lines == "a\nb\n" || lines == "a\rb\r") << lines;
    ASSERT_EQ(unlink((remote_ + "/lines.txt").c_str()), 0);

    auto pair = std::make_unique<CFileInfoList>();
    pair->Add(new FileInfoClass("big.bin", 0, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    pair->Add(new FileInfoClass("renamed.bin", 0, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    ASSERT_EQ(s.RunCommand(kCmdListFolder, nullptr), kFtpNoErr);
    ASSERT_TRUE(cached());
    ASSERT_EQ(s.RunCommand(kCmdRename, pair.get()), kFtpNoErr);
    EXPECT_FALSE(cached());
    EXPECT_TRUE(fs::exists(remote_ + "/renamed.bin"));

    // A size is the named item's, whatever glob characters its name holds.
    for (const auto& [name, size] :
         {std::pair<const char*, const char*>{"[1].txt", "3 1 0 "}, {"a\\b", "19 1 0 "}}) {
        ASSERT_EQ(s.Text(kCmdFolderSize, name), kFtpNoErr) << name << s.AllTraces();
        EXPECT_EQ(std::string(s.client.resultText.Text()).rfind(size, 0), 0u)
            << name << ": " << s.client.resultText.Text();
    }

    auto doomed = std::make_unique<CFileInfoList>();
    for (const char* name : {"[1].txt", "a\\b"})
        doomed->Add(new FileInfoClass(name, 0, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    ASSERT_EQ(s.RunCommand(kCmdDelete, doomed.get()), kFtpNoErr) << s.client.reply.GetText() << s.AllTraces();
    EXPECT_FALSE(fs::exists(remote_ + "/[1].txt"));
    EXPECT_FALSE(fs::exists(remote_ + "/a\\b"));
    EXPECT_TRUE(fs::exists(remote_ + "/ab"));

    for (const auto& [mode, text] : {std::pair<mode_t, const char*>{0600, "600"}, {04755, "4755"}}) {
        ASSERT_EQ(s.Texts(kCmdSetPermissions, "renamed.bin", text, "N"), kFtpNoErr);
        struct stat st {};
        ASSERT_EQ(stat((remote_ + "/renamed.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << text;
    }

    ASSERT_EQ(s.RunCommand(kCmdListFolder, nullptr), kFtpNoErr);
    EXPECT_EQ(s.Listed(), (std::vector<std::string>{"..", "ab", "renamed.bin", "sub"}));

    std::lock_guard<std::mutex> lock(history_.mutex);
    const auto has = [&](int command, const std::string& file) {
        return std::find(history_.events.begin(), history_.events.end(), std::make_pair(command, file)) !=
               history_.events.end();
    };
    EXPECT_TRUE(has(kHistoryMakeDir, remote_ + "/sub"));
    EXPECT_TRUE(has(kHistoryRename, remote_ + "/big.bin --> " + remote_ + "/renamed.bin"));
    EXPECT_TRUE(has(kHistoryRemove, remote_ + "/[1].txt"));
    EXPECT_TRUE(has(kHistoryRemove, remote_ + "/a\\b"));
}

// Owner and group travel as ids: a number as it is, a name as this computer's databases give it (as the
// listing shows it), "-" keeps the item's own. A change the server refuses and a name unknown here are errors
// with their reason, and the session goes on.
TEST_F(SftpSessionServer, OwnerAndGroupChangesSetTheIdsOrSayWhyNot) {
    StartServer(true);
    TrustServer();
    PutRemote("item.txt", "x");
    const std::string path = remote_ + "/item.txt";
    const std::string user = testenv::kSshTestUser;
    const group* own = getgrgid(gid_);
    ASSERT_NE(own, nullptr);
    const std::string groupName = own->gr_name;
    constexpr gid_t kOther = 0; // the owner may give the item back to a group it belongs to
    struct Case {
        const char* name;
        std::string owner, group;
        const char* error; // nullptr: the change is made
        gid_t gid;
        const char* listedGroup;
    } cases[] = {
        {"group by name", "-", groupName, nullptr, gid_, own->gr_name},
        {"group by number, owner named", user, std::to_string(gid_), nullptr, gid_, own->gr_name},
        {"owner to root, refused", "root", "-", "Couldn't setstat", kOther, "root"},
        {"a group unknown here", "-", "no-such-group-here", "no group \"no-such-group-here\"", kOther,
         "root"},
    };
    Session s;
    ASSERT_EQ(s.Open(server_.Port()), kFtpNoErr);
    ASSERT_EQ(s.Text(kCmdChangeDir, remote_), kFtpNoErr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(chown(path.c_str(), uid_, kOther), 0);
        const int result = s.Texts(kCmdSetOwner, "item.txt", "N" + c.owner, c.group);
        if (c.error == nullptr) {
            EXPECT_EQ(result, kFtpNoErr) << s.client.reply.GetText() << s.AllTraces();
        } else {
            EXPECT_EQ(result, kFtpReplyErr);
            EXPECT_NE(std::string(s.client.reply.GetText()).find(c.error), std::string::npos)
                << s.client.reply.GetText();
        }
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, uid_);
        EXPECT_EQ(st.st_gid, c.gid);
        // The session lists on, and the listing shows the item's group.
        ASSERT_EQ(s.RunCommand(kCmdListFolder, nullptr), kFtpNoErr) << s.AllTraces();
        FileInfoClass* entry = nullptr;
        int pos = 0;
        std::string listedGroup;
        while (s.client.listing.GetNext(&entry, &pos)) {
            if (std::strcmp(entry->name.Text(), "item.txt") == 0)
                listedGroup = entry->group.Text();
        }
        EXPECT_EQ(listedGroup, c.listedGroup);
    }
}

// Names a listing line cannot carry: the blank that begins a name after a year, a line feed. Each row names
// its own file all the same, live, from the offline cache and in the walks through a folder.
TEST_F(SftpSessionServer, EachRowNamesExactlyItsRemoteFile) {
    StartServer(true);
    TrustServer();
    const std::map<std::string, std::string> files = {
        {"lead", "four"}, {" lead", "fourteen bytes"}, {"nl", "two"}, {"nl\nx", "a line feed"}};
    ASSERT_TRUE(fs::create_directory(remote_ + "/sub"));
    ASSERT_EQ(chown((remote_ + "/sub").c_str(), uid_, gid_), 0);
    const timespec old = {time(nullptr) - 400 * 24 * 3600, 0};
    const timespec times[2] = {old, old};
    for (const auto& [name, bytes] : files) {
        for (const std::string& path : {name, "sub/" + name}) {
            PutRemote(path, bytes);
            if (name == " lead") {
                ASSERT_EQ(utimensat(AT_FDCWD, (remote_ + "/" + path).c_str(), times, 0), 0);
            }
        }
    }
    Session s;
    ASSERT_EQ(s.Open(server_.Port()), kFtpNoErr);
    ASSERT_EQ(s.Text(kCmdChangeDir, remote_), kFtpNoErr);
    s.client.SetOfflineBrowser(new DBOfflineBrowser);
    const std::vector<std::string> all = {" lead", "..", "lead", "nl", "nl\nx", "sub"};
    ASSERT_EQ(s.RunCommand(kCmdListFolder, nullptr), kFtpNoErr);
    EXPECT_EQ(s.Listed(), all);
    // The cache file holds a line per name: a name with a line feed stays out of it, and says so.
    EXPECT_TRUE(s.Traced("left out of the offline listing")) << s.AllTraces();
    ASSERT_EQ(s.Text(kCmdListFolder, "O"), kFtpNoErr);
    EXPECT_EQ(s.Listed(), (std::vector<std::string>{" lead", "..", "lead", "nl", "sub"}));

    // A find shows the name it matched.
    XString subFolder((remote_ + "/sub").c_str()), mask(" lead"), mode("Y");
    SCommandStrings find{&subFolder, &mask, &mode};
    ASSERT_EQ(s.RunCommand(kCmdFind, &find), kFtpNoErr);
    EXPECT_STREQ(s.client.resultText.Text(), "1 0");
    FileInfoClass* found = nullptr;
    int at = 0;
    ASSERT_TRUE(s.client.foundItems.GetNext(&found, &at));
    EXPECT_EQ(CFStringGetQString(found->cname.Get()).toStdString(), " lead");

    // Each row downloads its own bytes and deletes its own file.
    ASSERT_EQ(s.RunCommand(kCmdListFolder, nullptr), kFtpNoErr);
    std::vector<std::pair<std::string, UInt64>> rows;
    FileInfoClass* entry = nullptr;
    int pos = 0;
    while (s.client.listing.GetNext(&entry, &pos)) {
        if ((entry->attrib & kAttribFolder) == 0)
            rows.emplace_back(entry->name.Text(), entry->size);
    }
    ASSERT_EQ(rows.size(), files.size());
    const std::string back = folder_ + "/back";
    fs::create_directory(back);
    for (const auto& [name, size] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(size, files.at(name).size());
        ASSERT_EQ(s.RunCommand(kCmdDownload, DownloadList(back, name.c_str(), size, 2).get()), kFtpNoErr)
            << s.AllTraces();
        EXPECT_EQ(ReadAll(back + "/" + name), files.at(name));
    }
    std::set<std::string> left;
    for (const auto& [name, bytes] : files)
        left.insert(name);
    for (const auto& [name, size] : rows) {
        SCOPED_TRACE(name);
        auto doomed = std::make_unique<CFileInfoList>();
        doomed->Add(
            new FileInfoClass(name.c_str(), size, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
        ASSERT_EQ(s.RunCommand(kCmdDelete, doomed.get()), kFtpNoErr) << s.AllTraces();
        left.erase(name);
        for (const auto& [other, bytes] : files)
            EXPECT_EQ(fs::exists(remote_ + "/" + other), left.count(other) == 1) << other;
    }

    // The folder's walks: every file downloaded with its own bytes, then every one deleted.
    const std::string walked = folder_ + "/walked";
    fs::create_directory(walked);
    ASSERT_EQ(s.RunCommand(kCmdDownload, FolderDownloadList(walked, "sub").get()), kFtpNoErr)
        << s.AllTraces();
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(ReadAll(walked + "/sub/" + name), bytes) << name;
    auto doomed = std::make_unique<CFileInfoList>();
    doomed->Add(new FileInfoClass("sub", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr),
                                  "drwxr-xr-x", "", ""));
    EXPECT_EQ(s.RunCommand(kCmdDelete, doomed.get()), kFtpNoErr) << s.AllTraces();
    EXPECT_FALSE(fs::exists(remote_ + "/sub"));
}

// A folder's files come with the modes its listing shows, under the user's umask: a file everybody may
// write on the server is not writable by other local users.
TEST_F(SftpSessionServer, DownloadedFilesKeepTheUsersUmask) {
    StartServer(true);
    TrustServer();
    ASSERT_TRUE(fs::create_directory(remote_ + "/modes"));
    ASSERT_EQ(chown((remote_ + "/modes").c_str(), uid_, gid_), 0);
    const std::map<std::string, std::pair<mode_t, mode_t>> files = {{"rw.txt", {0666, 0644}},
                                                                    {"rwx.sh", {0777, 0755}},
                                                                    {"suid", {06777, 0755}},
                                                                    {"few.txt", {0640, 0640}}};
    for (const auto& [name, modes] : files) {
        PutRemote("modes/" + name, name);
        ASSERT_EQ(chmod((remote_ + "/modes/" + name).c_str(), modes.first), 0);
    }
    const mode_t saved = umask(022);
    Session s;
    ASSERT_EQ(s.Open(server_.Port()), kFtpNoErr);
    ASSERT_EQ(s.Text(kCmdChangeDir, remote_), kFtpNoErr);
    const std::string back = folder_ + "/back";
    fs::create_directory(back);
    const int result = s.RunCommand(kCmdDownload, FolderDownloadList(back, "modes").get());
    umask(saved);
    ASSERT_EQ(result, kFtpNoErr) << s.AllTraces();
    for (const auto& [name, modes] : files) {
        struct stat st {};
        ASSERT_EQ(stat((back + "/modes/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, modes.second) << name;
    }
}

// Plain SFTP RENAME never takes a taken name: the move asks as on an FTP server, and a "replace" the user
// agreed to puts the moved file in place of the old one. A folder onto a file is refused without a question.
TEST_F(SftpSessionServer, AMoveOntoATakenNameReplacesOnlyWhenTheUserAgrees) {
    StartServer(true);
    TrustServer();
    struct Case {
        const char* name;
        uint32_t answer;
        const char* atTarget; // dest/m1.txt afterwards
        bool sourceStays;
    } cases[] = {{"skip", kAnswerSkip, "old", true}, {"replace", kAnswerGoOn, "moved bytes", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(remote_ + "/dest");
        ASSERT_TRUE(fs::create_directory(remote_ + "/dest"));
        ASSERT_EQ(chown((remote_ + "/dest").c_str(), uid_, gid_), 0);
        PutRemote("dest/m1.txt", "old");
        PutRemote("m1.txt", "moved bytes");
        PutRemote("m2.txt", "second");
        Session s;
        s.main.SetQuestionReader([&s](CPortComm*, uintptr_t) { return s.client.state; });
        s.main.Script(kFtpFileExistErr, k.answer);
        ASSERT_EQ(s.Open(server_.Port()), kFtpNoErr);
        ASSERT_EQ(s.Text(kCmdChangeDir, remote_), kFtpNoErr);
        auto move = std::make_unique<CFileInfoList>();
        for (const char* name : {"dest", "m1.txt", "m2.txt"})
            move->Add(new FileInfoClass(name, 0, name[0] == 'd' ? kAttribFolder : 0,
                                        static_cast<const UTCDateTime*>(nullptr), "", "", ""));
        EXPECT_EQ(s.RunCommand(kCmdMove, move.get()), kFtpNoErr) << s.AllTraces();
        EXPECT_EQ(s.main.CountOf(kMsgQuestion), 1);
        EXPECT_EQ(ReadAll(remote_ + "/dest/m1.txt"), k.atTarget);
        EXPECT_EQ(fs::exists(remote_ + "/m1.txt"), k.sourceStays);
        EXPECT_EQ(ReadAll(remote_ + "/dest/m2.txt"), "second");
        EXPECT_EQ(std::distance(fs::directory_iterator(remote_ + "/dest"), {}), 2) << "nothing set aside";

        if (k.answer != kAnswerGoOn)
            continue;
        // A folder never takes the place of a file, whatever was answered before.
        ASSERT_TRUE(fs::create_directory(remote_ + "/sub"));
        PutRemote("dest/sub", "a file");
        s.main.Clear();
        auto folder = std::make_unique<CFileInfoList>();
        folder->Add(new FileInfoClass("dest", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "",
                                      "", ""));
        folder->Add(new FileInfoClass("sub", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr),
                                      "drwxr-xr-x", "", ""));
        EXPECT_EQ(s.RunCommand(kCmdMove, folder.get()), kFtpFileExistErr) << s.AllTraces();
        EXPECT_EQ(s.main.CountOf(kMsgQuestion), 0);
        EXPECT_TRUE(fs::is_directory(remote_ + "/sub"));
        EXPECT_EQ(ReadAll(remote_ + "/dest/sub"), "a file");
        fs::remove_all(remote_ + "/sub");
    }
}

// The pane's rename of one item onto a name its folder shows: the user's answer, or the automatic one when
// the user asked not to be warned, replaces the item there; a stop renames nothing and says so.
TEST_F(SftpSessionServer, ARenameOntoAListedNameReplacesOnlyWhenTheUserAgrees) {
    StartServer(true);
    TrustServer();
    Session s;
    s.main.SetQuestionReader([&s](CPortComm*, uintptr_t) { return s.client.state; });
    ASSERT_EQ(s.Open(server_.Port()), kFtpNoErr);
    ASSERT_EQ(s.Text(kCmdChangeDir, remote_), kFtpNoErr);
    struct Case {
        const char* name;
        uint32_t answer;
        int state;
        bool replaced;
    } cases[] = {{"replace", kAnswerGoOn, kFtpNoErr, true},
                 {"not warned: replace for all", kAnswerForAll, kFtpNoErr, true},
                 {"stop", kAnswerStop, kFtpUserErr, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PutRemote("old.txt", "renamed bytes");
        PutRemote("new.txt", "in the way");
        s.main.Clear();
        s.main.Script(kFtpFileExistErr, k.answer);
        auto list = std::make_unique<CFileInfoList>();
        for (const char* name : {"old.txt", "new.txt", "new.txt", "other.txt"})
            list->Add(new FileInfoClass(name, 0, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
        EXPECT_EQ(s.RunCommand(kCmdRename, list.get()), k.state) << s.AllTraces();
        EXPECT_EQ(s.main.CountOf(kMsgQuestion), 1);
        EXPECT_EQ(ReadAll(remote_ + "/new.txt"), k.replaced ? "renamed bytes" : "in the way");
        EXPECT_EQ(fs::exists(remote_ + "/old.txt"), !k.replaced);
    }
}

// Even agreed, a rename never swaps a folder for another: the server's rename would take an empty folder's
// place, so the folder in the way is refused as the fallback road refuses it.
TEST_F(SftpSessionServer, AnAgreedRenameOntoAFolderLeavesBothFolders) {
    StartServer(true);
    TrustServer();
    Session s;
    s.main.SetQuestionReader([&s](CPortComm*, uintptr_t) { return s.client.state; });
    ASSERT_EQ(s.Open(server_.Port()), kFtpNoErr);
    ASSERT_EQ(s.Text(kCmdChangeDir, remote_), kFtpNoErr);
    fs::create_directories(remote_ + "/olddir");
    fs::create_directories(remote_ + "/newdir");
    for (const char* folder : {"/olddir", "/newdir"})
        ASSERT_EQ(chown((remote_ + folder).c_str(), uid_, gid_), 0);
    PutRemote("olddir/inside.txt", "kept");
    s.main.Script(kFtpFileExistErr, kAnswerForAll);
    auto list = std::make_unique<CFileInfoList>();
    for (const char* name : {"olddir", "newdir", "newdir", "olddir"})
        list->Add(
            new FileInfoClass(name, 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    EXPECT_NE(s.RunCommand(kCmdRename, list.get()), kFtpNoErr) << s.AllTraces();
    EXPECT_EQ(ReadAll(remote_ + "/olddir/inside.txt"), "kept");
    EXPECT_TRUE(fs::is_directory(remote_ + "/newdir"));
    EXPECT_FALSE(fs::exists(remote_ + "/newdir/inside.txt"));
}

TEST_F(SftpSessionServer, EachSessionGetsOnlyItsOwnErrors) {
    StartServer(true);
    TrustServer();
    struct stat before {};
    ASSERT_EQ(fstat(2, &before), 0);
    Session failing, quiet;
    ASSERT_EQ(failing.Open(server_.Port()), kFtpNoErr);
    ASSERT_EQ(quiet.Open(server_.Port()), kFtpNoErr);
    EXPECT_EQ(failing.Text(kCmdChangeDir, remote_ + "/missing"), kFtpReplyErr);
    EXPECT_EQ(failing.client.reply.code, 500);
    EXPECT_NE(std::string(failing.client.reply.GetText()).find("error: "), std::string::npos);
    EXPECT_EQ(quiet.Text(kCmdChangeDir, remote_), kFtpNoErr);
    EXPECT_EQ(quiet.RunCommand(kCmdListFolder, nullptr), kFtpNoErr);
    struct stat after {};
    ASSERT_EQ(fstat(2, &after), 0);
    EXPECT_EQ(after.st_dev, before.st_dev);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // The askpass channel is named in the children's environment only.
    EXPECT_EQ(std::getenv("DESCRYPTOR_WRITE"), nullptr);
    EXPECT_EQ(std::getenv("DESCRYPTOR_READ"), nullptr);
}

TEST_F(SftpSessionServer, SessionsLeaveNoChildAndNoPromptFolderBehind) {
    StartServer(true);
    TrustServer();
    const int foldersBefore = PromptFolders();
    const auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    // Counted after the first session, which also starts what the process keeps for good (a thread's event
    // descriptor).
    long descriptorsBefore = 0;
    for (int i = 0; i < 20; ++i) {
        Session s;
        ASSERT_EQ(s.Open(server_.Port()), kFtpNoErr) << i;
        // Every other client connects again over its live session, as a reconnect does.
        if (i % 2 == 1)
            ASSERT_EQ(s.Open(server_.Port()), kFtpNoErr) << i;
        s.client.Disconnect();
        if (i == 0)
            descriptorsBefore = openDescriptors();
    }
    EXPECT_EQ(OwnChildren(), std::vector<std::string>{});
    EXPECT_EQ(PromptFolders(), foldersBefore);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);

    // A disconnect in the middle of a long download.
    {
        const std::string path = remote_ + "/huge.bin";
        std::ofstream(path, std::ios::binary).seekp(200 * 1024 * 1024 - 1).put('x');
        ASSERT_EQ(chown(path.c_str(), uid_, gid_), 0);
    }
    const std::string back = folder_ + "/back";
    fs::create_directory(back);
    Session s;
    ASSERT_EQ(s.Open(server_.Port()), kFtpNoErr);
    ASSERT_EQ(s.Text(kCmdChangeDir, remote_), kFtpNoErr);
    auto down = DownloadList(back, "huge.bin", 200 * 1024 * 1024, 2);
    ASSERT_TRUE(s.client.BeginAsyncCommand(kCmdDownload, down.get()));
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return fs::exists(back + "/huge.bin") && fs::file_size(back + "/huge.bin") > 0; },
        std::chrono::seconds(20)));
    const auto started = Clock::now();
    s.client.Disconnect();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    EXPECT_FALSE(s.client.IsRunning());
    EXPECT_EQ(OwnChildren(), std::vector<std::string>{});
    EXPECT_EQ(PromptFolders(), foldersBefore);
}

TEST_F(SftpSessionServer, AnSshThatDiesMidDownloadEndsItAsALostConnectionAndTheClientConnectsAgain) {
    StartServer(true);
    TrustServer();
    const std::string path = remote_ + "/huge.bin";
    std::ofstream(path, std::ios::binary).seekp(200 * 1024 * 1024 - 1).put('x');
    ASSERT_EQ(chown(path.c_str(), uid_, gid_), 0);
    const std::string back = folder_ + "/back";
    fs::create_directory(back);
    Session s;
    ASSERT_EQ(s.Open(server_.Port()), kFtpNoErr);
    ASSERT_EQ(s.Text(kCmdChangeDir, remote_), kFtpNoErr);
    std::vector<pid_t> ssh;
    ASSERT_EQ(OwnChildren(&ssh).size(), 1u);
    auto down = DownloadList(back, "huge.bin", 200 * 1024 * 1024, 2);
    const int before = s.main.CountOf(kMsgFinished);
    ASSERT_TRUE(s.client.BeginAsyncCommand(kCmdDownload, down.get()));
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return fs::exists(back + "/huge.bin") && fs::file_size(back + "/huge.bin") > 0; },
        std::chrono::seconds(20)));
    kill(ssh[0], SIGKILL);
    ASSERT_TRUE(s.main.RunUntil([&] { return s.main.CountOf(kMsgFinished) > before; }, 20000));
    ASSERT_TRUE(testenv::WaitUntil([&] { return !s.client.IsRunning(); }));
    s.main.ProcessPending();
    EXPECT_EQ(s.client.state, kFtpClosedErr) << s.AllTraces().substr(0, 3000);
    EXPECT_LT(fs::file_size(back + "/huge.bin"), 200u * 1024 * 1024);
    ASSERT_EQ(s.Open(server_.Port()), kFtpNoErr);
    EXPECT_EQ(s.Text(kCmdChangeDir, remote_), kFtpNoErr);
    s.client.Disconnect();
    EXPECT_EQ(OwnChildren(), std::vector<std::string>{});
}

TEST_F(SftpSessionServer, AStopEndsARequestTheServerNeverAnswersAndTheReconnectWorks) {
    StartServer(true);
    TrustServer();
    Session s;
    ASSERT_EQ(s.Open(server_.Port()), kFtpNoErr);
    const std::vector<pid_t> serving = OwnDescendantsRunningAs(uid_);
    ASSERT_FALSE(serving.empty());
    for (pid_t pid : serving)
        kill(pid, SIGSTOP);
    const int finished = s.main.CountOf(kMsgFinished);
    const int traced = s.main.CountOf(kMsgTrace);
    XString folder(remote_.c_str());
    ASSERT_TRUE(s.client.BeginAsyncCommand(kCmdChangeDir, &folder));
    // The request is out once its trace is.
    EXPECT_TRUE(s.main.RunUntil([&] { return s.main.CountOf(kMsgTrace) > traced; }, 5000));
    const auto stopped = Clock::now();
    s.client.RequestStop();
    const bool ended = s.main.RunUntil([&] { return s.main.CountOf(kMsgFinished) > finished; }, 6000);
    const auto took = Clock::now() - stopped;
    // Stopped processes cannot have ended, so their ids are still theirs.
    for (pid_t pid : serving)
        kill(pid, SIGCONT);
    if (!ended)
        s.client.Disconnect(); // the only other way out of the read
    ASSERT_TRUE(ended) << s.AllTraces();
    RecordProperty("stopMilliseconds",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    ASSERT_TRUE(testenv::WaitUntil([&] { return !s.client.IsRunning(); }));
    s.main.ProcessPending();
    EXPECT_EQ(s.client.state, kFtpUserErr);
    // The session's requests and replies are out of step now: the next command finds it lost, which is what
    // makes the pane connect again, and the new session works.
    EXPECT_EQ(s.Text(kCmdChangeDir, remote_), kFtpClosedErr);
    ASSERT_EQ(s.Open(server_.Port()), kFtpNoErr);
    EXPECT_EQ(s.Text(kCmdChangeDir, remote_), kFtpNoErr);
    s.client.Disconnect();
    EXPECT_EQ(OwnChildren(), std::vector<std::string>{});
}

TEST_F(SftpSessionServer, AChildThatWritesMuchToItsErrorPipeDuringADownloadIsNeverBlockedByIt) {
    // sftp-server in ssh's place, logging about every request to its standard error: some 120 bytes a block,
    // far more than a pipe holds over a 40 MB file.
    const std::string program = folder_ + "/ssh";
    std::ofstream(program) << "#!/bin/bash\nexec /usr/lib/openssh/sftp-server -e -l DEBUG3\n";
    chmod(program.c_str(), 0700);
    SftpSetTestSshProgram(program);
    const std::string bytes = testenv::Pattern(40 * 1024 * 1024, 7);
    PutRemote("big.bin", bytes);
    const std::string back = folder_ + "/back";
    fs::create_directory(back);
    Session s;
    ASSERT_EQ(s.Open(22), kFtpNoErr) << s.AllTraces().substr(0, 2000);
    ASSERT_EQ(s.Text(kCmdChangeDir, remote_), kFtpNoErr);
    auto down = DownloadList(back, "big.bin", bytes.size(), 2);
    const int state = s.RunCommand(kCmdDownload, down.get(), 20000);
    if (state == -2)
        s.client.Disconnect();
    EXPECT_EQ(state, kFtpNoErr);
    EXPECT_EQ(Sha256(ReadAll(back + "/big.bin")), Sha256(bytes));
    EXPECT_TRUE(s.Traced("debug1: request ")); // the lines reached the session's trace
    s.client.Disconnect();
}

} // namespace
