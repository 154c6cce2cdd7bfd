// Sharing this computer against the real pure-ftpd and pure-authd, through the launcher, with the engine's
// own FTP client as the peer. Runs as root (as CI does); the shared folder belongs to the test account.
#include "document/CtCServer.h"
#include "document/tests/SharedFolderForTests.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "foundation/prefs/NPrefs.h"
#include "testenv/support/ScriptedMainThread.h"
#include "testenv/support/WaitUntil.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr char kMarker[] = "t_[Q)";

class Peer : public CFtpClient {
public:
    ~Peer() override { StopAndWaitForRun(); }
};

struct LoginResult {
    bool loggedIn = false;
    std::string listing;
    std::string folderAfterUp;
};

// One peer logging in the way another computer's Kestrow does (the marker in front of user and password
// when `marked`), then listing its starting folder and trying to climb above it.
LoginResult LogIn(int port, const std::string& user, const std::string& password, bool marked) {
    testenv::ScriptedMainThread main;
    Peer peer;
    main.Attach(peer);
    peer.SetCtCMode(marked);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    LoginResult result;
    XString folder;
    OnWorker(main, [&] {
        peer.param1 = host.c_str();
        peer.param2 = "";
        if (!peer.Connect(-1))
            return;
        peer.param1 = user.c_str();
        peer.param2 = password.c_str();
        peer.param3 = marked ? kMarker : "";
        result.loggedIn = peer.Login();
        if (!result.loggedIn)
            return;
        peer.ListFolder(nullptr, 0, false);
        peer.ChangeDir("..");
        peer.GetCurrentDir(&folder);
    });
    int pos = 0;
    FileInfoClass* entry = nullptr;
    while (peer.listing.GetNext(&entry, &pos))
        result.listing += std::string(entry->name.Text() ? entry->name.Text() : "") + ";";
    result.folderAfterUp = folder.Text() ? folder.Text() : "";
    return result;
}

// Every process whose command line or environment holds the text.
std::vector<pid_t> ProcessesHolding(const QByteArray& text) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (dirent* e = proc ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(atoi(e->d_name));
        if (pid <= 0)
            continue;
        for (const char* part : {"cmdline", "environ"}) {
            QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(part)));
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
                found.push_back(pid);
        }
    }
    if (proc)
        closedir(proc);
    return found;
}

// The processes of the launcher's group (the launcher, pure-ftpd, pure-authd, sessions); zombies too unless
// only the living are asked for (an orphan's zombie waits for the system's init, not for us).
std::vector<pid_t> GroupMembers(pid_t group, bool livingOnly = false) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (dirent* e = proc ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(atoi(e->d_name));
        if (pid <= 0 || getpgid(pid) != group)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        const bool zombie = text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
        if (!(livingOnly && zombie))
            found.push_back(pid);
    }
    if (proc)
        closedir(proc);
    return found;
}

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A raw control connection logged in as the peer "ann" (the replies so far in `replies`), or -1.
int OpenSession(int port, const char* password, std::string* replies) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string login = std::string("USER t_[Q)ann\r\nPASS t_[Q)") + password + "\r\n";
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
        write(fd, login.data(), login.size()) != static_cast<ssize_t>(login.size())) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    WaitFor(
        [&] {
            char buffer[512];
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                replies->append(buffer, static_cast<size_t>(n));
            return replies->find("\n230") != std::string::npos;
        },
        std::chrono::seconds(10));
    return fd;
}

constexpr key_t kTableKey = 452805;
constexpr size_t kTableRecord = 92;

class CtCSharing : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString reason = PrepareSharedFolder(shared); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        NPrefs* prefs = NPrefs::Shared();
        prefs->SetCtCHomeDir(shared.path());
        prefs->SetCtCUser(QStringLiteral("ann"));
        prefs->SetCtCPass(QString::fromUtf8(kPassword));
        prefs->SetCtCSsl(false);
        prefs->SetCtCChroot(false);
        prefs->SetCtCIP(QStringLiteral("127.0.0.1"));
        server.iLauncherPath = QStringLiteral(KESTROW_SHARE_PATH);
        server.iAnnounce = [this](int port) { announced.push_back(port); };
    }
    void TearDown() override { server.Stop(); }

    static constexpr char kPassword[] = "pa%s w0rd-uniq-4f1c";
    NPrefs prefs;
    QTemporaryDir shared{QDir::tempPath() + QStringLiteral("/kestrow-shared-XXXXXX")};
    CtCServer server;
    std::vector<int> announced;
};

TEST_F(CtCSharing, LoginsWithAndWithoutARequiredUser) {
    struct Login {
        const char* name;
        const char* user;
        std::string password;
        bool marked;
        bool accepted;
    };
    const struct {
        const char* requiredUser;
        std::vector<Login> logins;
    } configurations[] = {
        {"ann",
         {{"required user with the marker", "ann", kPassword, true, true},
          {"required user without the marker", "ann", kPassword, false, true},
          {"wrong password", "ann", "nope", true, false},
          {"another user with the right password", "bob", kPassword, true, false}}},
        {"",
         {{"any marked name is the guest", "whoever", "anything", true, true},
          {"the marker alone, user and password left empty", "", "", true, true},
          {"unmarked login", "whoever", "anything", false, false},
          {"anonymous", "anonymous", "me@example.org", false, false}}},
    };
    for (const auto& configuration : configurations) {
        NPrefs::Shared()->SetCtCUser(QString::fromUtf8(configuration.requiredUser));
        ASSERT_TRUE(server.Start()) << server.LastError().toStdString();
        ASSERT_TRUE(server.Started());
        const int port = server.Port();
        ASSERT_GT(port, 0);
        EXPECT_TRUE(Accepts(port));
        for (const Login& login : configuration.logins) {
            SCOPED_TRACE(login.name);
            const LoginResult result = LogIn(port, login.user, login.password, login.marked);
            EXPECT_EQ(result.loggedIn, login.accepted);
            if (login.accepted) {
                EXPECT_NE(result.listing.find("hello.txt;"), std::string::npos) << result.listing;
            }
        }
    }
    server.Stop();
    EXPECT_FALSE(server.Started());
    EXPECT_EQ(server.Port(), -1);
}

TEST_F(CtCSharing, PasswordNeverInAnyProcessAndStopLeavesNothing) {
    // A password of this test alone: the other tests of this file, running beside it, show theirs to their
    // own curl and checker processes.
    const QByteArray password = "only-here-" + QByteArray::number(getpid()) + "-" +
                                QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    NPrefs::Shared()->SetCtCPass(QString::fromUtf8(password));
    ASSERT_TRUE(server.Start()) << server.LastError().toStdString();
    const pid_t group = server.ProcessId();
    ASSERT_GT(group, 0);
    // The launcher, pure-authd and pure-ftpd, and during a session its process too.
    EXPECT_GE(GroupMembers(group).size(), 3u);
    EXPECT_TRUE(ProcessesHolding(password).empty());
    EXPECT_TRUE(LogIn(server.Port(), "ann", password.constData(), true).loggedIn);
    EXPECT_TRUE(ProcessesHolding(password).empty());
    EXPECT_EQ(announced, std::vector<int>{server.Port()});
    const int port = server.Port();
    server.Stop();
    EXPECT_TRUE(ProcessesHolding(password).empty());
    EXPECT_TRUE(GroupMembers(group).empty()) << "no launcher, server, checker or zombie is left";
    EXPECT_FALSE(Accepts(port));
    EXPECT_EQ(announced, (std::vector<int>{port, 0}));
    // Stopping again does nothing.
    server.Stop();
    EXPECT_EQ(announced.size(), 2u);
}

TEST_F(CtCSharing, StartingTwiceEndsTheFirstGroupBeforeTheSecondListens) {
    ASSERT_TRUE(server.Start());
    const pid_t first = server.ProcessId();
    const int firstPort = server.Port();
    ASSERT_TRUE(server.Start());
    EXPECT_NE(server.ProcessId(), first);
    EXPECT_TRUE(GroupMembers(first).empty());
    EXPECT_FALSE(Accepts(firstPort));
    EXPECT_TRUE(Accepts(server.Port()));
    EXPECT_EQ(announced, (std::vector<int>{firstPort, 0, server.Port()}));
}

TEST_F(CtCSharing, TlsRefusesPlainLoginsAndChrootKeepsThePeerInside) {
    NPrefs::Shared()->SetCtCSsl(true);
    NPrefs::Shared()->SetCtCChroot(true);
    ASSERT_TRUE(server.Start()) << server.LastError().toStdString();
    const QString certificate = CtCServer::Certificate();
    ASSERT_FALSE(certificate.isEmpty());
    struct stat st {};
    ASSERT_EQ(stat(certificate.toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(LogIn(server.Port(), "ann", kPassword, true).loggedIn);
    const QString url = QStringLiteral("ftp://127.0.0.1:%1/").arg(server.Port());
    const QString userPassword = QStringLiteral("t_[Q)ann:t_[Q)") + QString::fromUtf8(kPassword);
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("--ssl-reqd"), QStringLiteral("-k"),
                QStringLiteral("-u"), userPassword, QStringLiteral("-Q"), QStringLiteral("CWD .."), url});
    ASSERT_TRUE(curl.waitForFinished(20000));
    EXPECT_EQ(curl.exitCode(), 0) << curl.readAllStandardError().toStdString();
    EXPECT_TRUE(curl.readAllStandardOutput().contains("hello.txt"))
        << "above the shared folder is the folder itself";
}

// The launcher keeps the session table from pure-ftpd's own list of sessions: a logged-in peer shows as a
// record of the table's layout, in a segment the sharing user owns, removed when sharing stops.
TEST_F(CtCSharing, AnOpenSessionIsInTheSessionTable) {
    // A table of this test's own (namespaces are per thread; the launcher is forked from this one).
    ASSERT_EQ(unshare(CLONE_NEWIPC), 0);
    ASSERT_TRUE(server.Start()) << server.LastError().toStdString();
    std::string replies;
    const int fd = OpenSession(server.Port(), kPassword, &replies);
    ASSERT_NE(replies.find("\n230"), std::string::npos) << replies;
    constexpr key_t kKey = kTableKey;
    constexpr size_t kRecord = kTableRecord;
    std::string names;
    const bool listed = WaitFor(
        [&] {
            const int segment = shmget(kKey, kRecord * 12, 0600);
            void* table = segment >= 0 ? shmat(segment, nullptr, SHM_RDONLY) : reinterpret_cast<void*>(-1);
            if (table == reinterpret_cast<void*>(-1))
                return false;
            names.clear();
            for (int i = 0; i < 12; ++i) {
                const auto* record = static_cast<const char*>(table) + i * kRecord;
                int32_t state = 0;
                std::memcpy(&state, record, 4);
                if (state != -1)
                    names += std::string(record + 8, strnlen(record + 8, 64)) + ";";
            }
            shmid_ds info{};
            shmctl(segment, IPC_STAT, &info);
            shmdt(table);
            return names == "03YW5u;" && info.shm_perm.uid == getpwnam(testenv::kSshTestUser)->pw_uid;
        },
        std::chrono::seconds(5));
    EXPECT_TRUE(listed) << names;
    close(fd);
    server.Stop();
    EXPECT_LT(shmget(kKey, kRecord * 12, 0600), 0) << "the table goes with the server";
}

// A table made beforehand under the launcher's key by someone else, or by another sharing still running, is
// not taken over: it would stay theirs to read, and be removed under them at the stop.
TEST_F(CtCSharing, ATableMadeByAnotherIsLeftAlone) {
    ASSERT_EQ(unshare(CLONE_NEWIPC), 0);
    const struct {
        const char* name;
        uid_t creator;
        bool creatorLives;
    } cases[] = {{"another user's, left open to all", 65534, false}, {"a running sharing's", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made by a child of the given user; one that lives on stands for the other sharing's launcher.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t maker = fork();
        if (maker == 0) {
            if (setresuid(c.creator, c.creator, c.creator) != 0 ||
                shmget(kTableKey, kTableRecord * 12, IPC_CREAT | 0666) < 0)
                _exit(1);
            [[maybe_unused]] const ssize_t said = write(ready[1], "y", 1);
            if (c.creatorLives)
                pause();
            _exit(0);
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        const int foreign = shmget(kTableKey, 0, 0);
        ASSERT_GE(foreign, 0);
        ASSERT_TRUE(server.Start()) << server.LastError().toStdString();
        std::string replies;
        const int session = OpenSession(server.Port(), kPassword, &replies);
        ASSERT_NE(replies.find("\n230"), std::string::npos) << replies;
        const auto takenOver = [&] {
            shmid_ds info{};
            return shmctl(foreign, IPC_STAT, &info) != 0 || info.shm_perm.uid != c.creator ||
                   (info.shm_perm.mode & 0777) != 0666;
        };
        // The launcher looks at its sessions every second: a few of its rounds.
        EXPECT_FALSE(WaitFor(takenOver, std::chrono::seconds(3)));
        close(session);
        server.Stop();
        EXPECT_FALSE(takenOver()) << "still there, still theirs";
        shmctl(foreign, IPC_RMID, nullptr);
        semctl(semget(kTableKey, 0, 0), 0, IPC_RMID);
        kill(maker, SIGKILL);
        waitpid(maker, nullptr, 0);
    }
}

// A server that ends by itself is reaped and forgotten: no later stop signals a group that may be reused.
TEST_F(CtCSharing, AServerEndingByItselfIsReapedAndForgotten) {
    ASSERT_TRUE(server.Start()) << server.LastError().toStdString();
    const pid_t group = server.ProcessId();
    const int port = server.Port();
    pid_t ftpd = -1;
    // The server itself: the launcher's oldest pure-ftpd child. A session's helper whose session ended is
    // handed to the launcher too (it reaps orphans), and can still be there while the machine is busy.
    qulonglong oldest = ~0ULL;
    for (pid_t pid : GroupMembers(group)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        // After the name: state, parent, ... and the start time as the 20th field.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        const qulonglong started = fields.value(19).toULongLong();
        if (text.contains("(pure-ftpd)") && fields.value(1).toInt() == group && started < oldest) {
            ftpd = pid;
            oldest = started;
        }
    }
    ASSERT_GT(ftpd, 0);
    kill(ftpd, SIGKILL);
    EXPECT_TRUE(testenv::WaitUntil([&] { return !server.Started(); }, std::chrono::seconds(5)));
    EXPECT_EQ(server.Port(), -1);
    EXPECT_EQ(announced, (std::vector<int>{port, 0}));
    EXPECT_TRUE(GroupMembers(group).empty()) << "the launcher is reaped, its group gone";
}

// A launcher killed outright, which no handler of its own sees, still takes the server, its sessions, the
// table and the folder holding the hash with it: Kestrow, told that the sharing ended, is right.
TEST_F(CtCSharing, AKilledLauncherLeavesNoServerSessionOrHash) {
    ASSERT_EQ(unshare(CLONE_NEWIPC), 0);
    ASSERT_TRUE(server.Start()) << server.LastError().toStdString();
    const pid_t group = server.ProcessId();
    const int port = server.Port();
    std::string replies;
    const int session = OpenSession(port, kPassword, &replies);
    ASSERT_NE(replies.find("\n230"), std::string::npos) << replies;
    // The private folder, as the launcher names it to the checker's pure-authd.
    QString folder;
    for (pid_t pid : GroupMembers(group)) {
        QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
        if (environment.open(QIODevice::ReadOnly))
            for (const QByteArray& entry : environment.readAll().split('\0'))
                if (entry.startsWith("KESTROW_SHARE_STATE="))
                    folder = QString::fromUtf8(entry.mid(entry.indexOf('=') + 1));
    }
    ASSERT_TRUE(QFileInfo::exists(folder + QStringLiteral("/hash"))) << folder.toStdString();
    ASSERT_EQ(kill(group, SIGKILL), 0);
    EXPECT_TRUE(testenv::WaitUntil([&] { return !server.Started(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(WaitFor([&] { return GroupMembers(group, true).empty(); }, std::chrono::seconds(5)))
        << "no server, checker or session outlives the launcher";
    EXPECT_FALSE(Accepts(port));
    char byte = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            const ssize_t n = recv(session, &byte, 1, MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno != EAGAIN);
        },
        std::chrono::seconds(5)))
        << "the open session is closed";
    close(session);
    EXPECT_TRUE(WaitFor([&] { return !QFileInfo::exists(folder); }, std::chrono::seconds(5)));
    EXPECT_LT(shmget(kTableKey, kTableRecord * 12, 0600), 0);
}

TEST_F(CtCSharing, FoldersThatCannotBeSharedAreRefusedWithAReason) {
    // A folder whose name would add lines ("uid:1") to the checker's answer, next to the shared one.
    const QString brokenName = shared.path() + QStringLiteral("/a\nuid:1");
    ASSERT_TRUE(QDir().mkdir(brokenName));
    ASSERT_EQ(chown(brokenName.toUtf8().constData(), getpwnam(testenv::kSshTestUser)->pw_uid, 0), 0);
    const struct {
        const char* name;
        QString folder;
        bool rootOwned;
        QString reason;
    } cases[] = {{"owned by root", shared.path(), true, QStringLiteral("belongs to root")},
                 {"a line break in its name", brokenName, false, QStringLiteral("line break")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NPrefs::Shared()->SetCtCHomeDir(c.folder);
        if (c.rootOwned)
            ASSERT_EQ(chown(c.folder.toUtf8().constData(), 0, 0), 0);
        EXPECT_FALSE(server.Start());
        EXPECT_FALSE(server.Started());
        EXPECT_TRUE(server.LastError().contains(c.reason)) << server.LastError().toStdString();
    }
}

// An address this machine does not have: pure-ftpd ends at once, and the start says so at once instead of
// announcing a server that is not there.
TEST_F(CtCSharing, AServerThatCannotListenIsNoStartedServer) {
    NPrefs::Shared()->SetCtCIP(QStringLiteral("192.0.2.1"));
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(server.Start());
    EXPECT_LT(timer.elapsed(), 4000);
    EXPECT_FALSE(server.Started());
    EXPECT_TRUE(server.LastError().contains(QStringLiteral("cannot be started"))) << server.LastError().toStdString();
    EXPECT_TRUE(announced.empty());
}

// Run by the next test in a child process of its own: shares, says its port, and waits to be killed.
TEST_F(CtCSharing, DISABLED_ShareUntilKilled) {
    ASSERT_TRUE(server.Start());
    std::printf("port %d group %d\n", server.Port(), server.ProcessId());
    std::fflush(stdout);
    for (;;)
        pause();
}

TEST_F(CtCSharing, TheServerEndsWithAKilledProgram) {
    QProcess child;
    child.setProgram(QStringLiteral("/proc/self/exe"));
    child.setArguments({QStringLiteral("--gtest_also_run_disabled_tests"),
                        QStringLiteral("--gtest_filter=CtCSharing.DISABLED_ShareUntilKilled")});
    child.start();
    ASSERT_TRUE(child.waitForStarted());
    int port = 0, group = 0;
    QByteArray out;
    ASSERT_TRUE(WaitFor(
        [&] {
            child.waitForReadyRead(100);
            out += child.readAllStandardOutput();
            return std::sscanf(out.mid(out.indexOf("port ")).constData(), "port %d group %d", &port,
                               &group) == 2;
        },
        std::chrono::seconds(20)))
        << out.toStdString();
    EXPECT_TRUE(Accepts(port));
    kill(static_cast<pid_t>(child.processId()), SIGKILL);
    child.waitForFinished();
    EXPECT_TRUE(WaitFor([&] { return GroupMembers(group, true).empty(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(Accepts(port));
}

} // namespace
