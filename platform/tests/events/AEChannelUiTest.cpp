// The instance's side of the event socket, served in this process and spoken to over real local sockets.
#include "platform/events/AEChannel.h"
#include "platform/events/AEFrames.h"
#include "testenv/support/SilentInstance.h"
#include "testenv/support/WaitUntil.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A sender that writes raw frames and reads answers while the main loop serves the instance.
class RawClient {
public:
    explicit RawClient(const std::string& path) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    ~RawClient() { Close(); }
    void Close() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    bool Write(const QByteArray& bytes) {
        return send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL) == bytes.size();
    }
    void Send(FourCharCode eventClass, FourCharCode eventID, SInt32 returnID, bool replyWanted) {
        AppleEvent event;
        AECreateAppleEvent(eventClass, eventID, nullptr, AEReturnID(returnID), 0, &event);
        event.replyWanted = replyWanted;
        Write(EncodeEventFrame(event));
    }
    // Serves the main loop until an event arrives here; false when none came or the connection ended.
    bool Receive(AppleEvent* event, std::chrono::milliseconds limit = 3s) {
        bool got = false;
        testenv::WaitUntil(
            [&] {
                if (got || ended)
                    return true;
                char buffer[4096];
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n > 0)
                    reader.Append(buffer, n);
                else if (n == 0)
                    ended = true;
                got = reader.Next(event) == AEFrameReader::Result::Frame;
                return got || ended;
            },
            limit);
        return got;
    }
    // Serves the main loop until the instance closes the connection.
    bool EndedByPeer() {
        AppleEvent ignored;
        while (Receive(&ignored)) {
        }
        return ended;
    }

    int fd = -1;
    bool connected = false;
    bool ended = false;
    AEFrameReader reader;
};

SInt32 ErrorOf(const AppleEvent& answer) {
    SInt32 code = noErr;
    AEGetParamPtr(&answer, keyErrorNumber, typeSInt32, nullptr, &code, sizeof code, nullptr);
    return code;
}

QStringList gCalls;

OSErr RecordingHandler(const AppleEvent* event, AppleEvent* reply, SRefCon refcon) {
    const QString name = QString::fromLatin1(static_cast<const char*>(refcon));
    gCalls << name + ":start";
    // A handler that runs a nested loop (a modal question) must not let the next event in.
    if (name == "slow") {
        QEventLoop loop;
        QTimer::singleShot(150, &loop, &QEventLoop::quit);
        loop.exec();
    }
    gCalls << name + ":end";
    const SInt32 number = event->returnID * 10;
    AEPutParamPtr(reply, FourCC("rslt"), typeSInt32, &number, sizeof number);
    return noErr;
}

class AEChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath("kestrow").toStdString();
        socketPath = folder + "/events";
        gCalls.clear();
        AEInstallEventHandler(FourCC("Tst1"), FourCC("fast"), RecordingHandler, const_cast<char*>("fast"),
                              false);
        AEInstallEventHandler(FourCC("Tst1"), FourCC("slow"), RecordingHandler, const_cast<char*>("slow"),
                              false);
    }
    void TearDown() override { AECloseChannel(); }
    void Serve() {
        ASSERT_EQ(AEClaimChannel(folder), AEChannelRole::Instance);
        AEStartServing();
    }

    QTemporaryDir dir;
    std::string folder;
    std::string socketPath;
};

TEST_F(AEChannelTest, HandlersRunInArrivalOrderAndAnswerOnTheSendersConnection) {
    Serve();
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    RawClient first(socketPath), second(socketPath);
    ASSERT_TRUE(first.connected && second.connected);
    first.Send(FourCC("Tst1"), FourCC("slow"), 1, true);
    ASSERT_TRUE(testenv::WaitUntil([] { return !gCalls.isEmpty(); }, 3s));
    // Both arrive while the first handler waits in its nested loop.
    second.Send(FourCC("Tst1"), FourCC("fast"), 2, true);
    first.Send(FourCC("Nope"), FourCC("none"), 3, true);
    first.Send(FourCC("Tst1"), FourCC("fast"), 4, false);

    AppleEvent answer;
    ASSERT_TRUE(first.Receive(&answer));
    EXPECT_EQ(answer.returnID, 1);
    EXPECT_EQ(answer.eventClass, kCoreEventClass);
    EXPECT_EQ(answer.eventID, kAEAnswer);
    SInt32 result = 0;
    ASSERT_EQ(AEGetParamPtr(&answer, FourCC("rslt"), typeSInt32, nullptr, &result, sizeof result, nullptr),
              noErr);
    EXPECT_EQ(result, 10);
    EXPECT_EQ(ErrorOf(answer), noErr);
    ASSERT_TRUE(first.Receive(&answer));
    EXPECT_EQ(answer.returnID, 3);
    EXPECT_EQ(ErrorOf(answer), errAEEventNotHandled);
    ASSERT_TRUE(second.Receive(&answer));
    EXPECT_EQ(answer.returnID, 2);
    ASSERT_TRUE(testenv::WaitUntil([] { return gCalls.size() == 6; }, 3s));
    EXPECT_EQ(gCalls,
              QStringList({"slow:start", "slow:end", "fast:start", "fast:end", "fast:start", "fast:end"}));
    // No answer was asked for the last one.
    EXPECT_FALSE(first.Receive(&answer, 300ms));
    EXPECT_FALSE(first.ended);
}

TEST_F(AEChannelTest, MalformedFramesEndOnlyTheirConnection) {
    Serve();
    const quint32 tooLarge = kAEMaxFrameSize + 1;
    const char head[4] = {char(tooLarge >> 24), char(tooLarge >> 16), char(tooLarge >> 8), char(tooLarge)};
    const QByteArray badLength(head, 4);
    const QByteArray badBody = QByteArray("\0\0\0\5hello", 9);
    const QByteArray zeroLength("\0\0\0\0", 4);
    for (const QByteArray& bytes : {badLength, badBody, zeroLength}) {
        RawClient bad(socketPath);
        ASSERT_TRUE(bad.connected);
        // A good event before the bad bytes is still handled.
        bad.Send(FourCC("Tst1"), FourCC("fast"), 5, false);
        ASSERT_TRUE(bad.Write(bytes));
        EXPECT_TRUE(bad.EndedByPeer()) << bytes.toHex().constData();
    }
    EXPECT_EQ(gCalls.count("fast:end"), 3);
    RawClient good(socketPath);
    good.Send(FourCC("Tst1"), FourCC("fast"), 6, true);
    AppleEvent answer;
    ASSERT_TRUE(good.Receive(&answer));
    EXPECT_EQ(answer.returnID, 6);
}

TEST_F(AEChannelTest, SendsToAProcessOnlyWhileItsConnectionIsOpen) {
    Serve();
    const SInt32 self = getpid();
    AEAddressDesc target;
    AECreateDesc(typeKernelProcessID, &self, sizeof self, &target);
    AppleEvent event;
    AECreateAppleEvent(FourCC("wdgt"), FourCC("user"), &target, kAutoGenerateReturnID, 0, &event);
    const SInt16 code = 3;
    AEPutParamPtr(&event, FourCC("code"), typeSInt16, &code, sizeof code);
    EXPECT_EQ(AESend(&event, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout), procNotFound);

    RawClient widget(socketPath);
    widget.Send(FourCC("Tst1"), FourCC("fast"), 1, false);
    ASSERT_TRUE(testenv::WaitUntil([] { return gCalls.size() == 2; }, 3s));
    ASSERT_EQ(AESend(&event, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout), noErr);
    AppleEvent received;
    ASSERT_TRUE(widget.Receive(&received));
    EXPECT_EQ(received.eventClass, FourCC("wdgt"));
    EXPECT_EQ(received.eventID, FourCC("user"));
    SInt16 value = 0;
    ASSERT_EQ(AEGetParamPtr(&received, FourCC("code"), typeSInt16, nullptr, &value, sizeof value, nullptr),
              noErr);
    EXPECT_EQ(value, 3);

    widget.Close();
    EXPECT_TRUE(testenv::WaitUntil(
        [&] {
            return AESend(&event, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout) == procNotFound;
        },
        3s));
}

TEST_F(AEChannelTest, ASocketLeftByAnEndedInstanceIsReplacedAndASecondClaimConnects) {
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // A bound socket whose server is gone, as a killed instance leaves it.
    {
        const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(stale);
    }
    EXPECT_FALSE(RawClient(socketPath).connected);
    Serve();
    RawClient client(socketPath);
    ASSERT_TRUE(client.connected);
    client.Send(FourCC("Tst1"), FourCC("fast"), 8, true);
    AppleEvent answer;
    ASSERT_TRUE(client.Receive(&answer));
    EXPECT_EQ(answer.returnID, 8);
    // The instance removes its socket when it closes.
    AECloseChannel();
    EXPECT_NE(access(socketPath.c_str(), F_OK), 0);
}

TEST_F(AEChannelTest, AStartDuringTheInstancesQuitTakesOverOnceTheLockIsFree) {
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // The quitting instance: its socket is already gone, its lock still held for a moment.
    const int quitting = open((folder + "/events.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(quitting, 0);
    ASSERT_EQ(flock(quitting, LOCK_EX | LOCK_NB), 0);
    std::thread rest([quitting] {
        std::this_thread::sleep_for(300ms);
        close(quitting);
    });
    QElapsedTimer took;
    took.start();
    const AEChannelRole role = AEClaimChannel(folder);
    rest.join();
    EXPECT_EQ(role, AEChannelRole::Instance);
    EXPECT_LT(took.elapsed(), 2000);
    // It serves: a later start reaches it.
    AEStartServing();
    RawClient client(socketPath);
    ASSERT_TRUE(client.connected);
    client.Send(FourCC("Tst1"), FourCC("fast"), 5, true);
    AppleEvent answer;
    ASSERT_TRUE(client.Receive(&answer));
    EXPECT_EQ(answer.returnID, 5);
}

TEST_F(AEChannelTest, RunningOutOfDescriptorsNeitherSpinsTheMainLoopNorLosesTheWaitingSender) {
    Serve();
    // The sanitizers' checks need a descriptor the first time they meet a type: meet them while there are
    // some.
    testenv::WaitUntil([] { return false; }, 10ms);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The sender's own socket takes the last descriptor, so the instance's accept finds none left.
    const int probe = dup(0);
    ASSERT_GE(probe, 0);
    close(probe);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(probe) + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    RawClient waiting(socketPath);
    EXPECT_TRUE(waiting.connected);
    waiting.Send(FourCC("Tst1"), FourCC("fast"), 9, true);
    int turns = 0;
    auto* dispatcher = QAbstractEventDispatcher::instance();
    const auto counting =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&turns] { ++turns; });
    testenv::WaitUntil([] { return false; }, 300ms);
    QObject::disconnect(counting);
    setrlimit(RLIMIT_NOFILE, &saved);
    // The wait itself wakes every 2 ms; a loop that retries a failing accept turns without end.
    EXPECT_LT(turns, 1000);
    AppleEvent answer;
    ASSERT_TRUE(waiting.Receive(&answer));
    EXPECT_EQ(answer.returnID, 9);
}

TEST_F(AEChannelTest, ARuntimeFolderTooLongMissingOrRelativeFallsBackToThePrivateTemporaryFolder) {
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTmp = qgetenv("TMPDIR");
    const std::string longFolder = dir.path().toStdString() + "/" + std::string(120, 'r');
    ASSERT_EQ(mkdir(longFolder.c_str(), 0700), 0);
    const std::string tmp = dir.path().toStdString() + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    qputenv("TMPDIR", QByteArray::fromStdString(tmp));
    const std::string fallback = tmp + "/kestrow-" + std::to_string(getuid());
    for (const std::string& runtime :
         {longFolder, dir.path().toStdString() + "/gone", std::string("relative/run")}) {
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime));
        EXPECT_EQ(AEClaimChannel(), AEChannelRole::Instance) << runtime;
        AEStartServing();
        RawClient client(fallback + "/events");
        EXPECT_TRUE(client.connected) << runtime;
        AECloseChannel();
    }
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("TMPDIR", savedTmp);
}

TEST_F(AEChannelTest, SilentConnectionsGiveTheirPlacesToARealSender) {
    qint64 now = 0;
    AEUseClock([&now] { return now; });
    Serve();
    RawClient sender(socketPath);
    sender.Send(FourCC("Tst1"), FourCC("fast"), 1, true);
    AppleEvent answer;
    ASSERT_TRUE(sender.Receive(&answer));
    // The other places go to connections that never send anything.
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 31; ++i) {
        silent.push_back(std::make_unique<RawClient>(socketPath));
        // The instance accepts them as they come: its queue of waiting connections is short.
        testenv::WaitUntil([] { return false; }, 5ms);
    }
    RawClient early(socketPath);
    early.Send(FourCC("Tst1"), FourCC("fast"), 2, true);
    EXPECT_TRUE(early.EndedByPeer());

    now += 5000;
    RawClient late(socketPath);
    late.Send(FourCC("Tst1"), FourCC("fast"), 3, true);
    ASSERT_TRUE(late.Receive(&answer));
    EXPECT_EQ(answer.returnID, 3);
    // A connection that has sent an event keeps its place however long it stays.
    sender.Send(FourCC("Tst1"), FourCC("fast"), 4, true);
    ASSERT_TRUE(sender.Receive(&answer));
    EXPECT_EQ(answer.returnID, 4);
    EXPECT_TRUE(silent.front()->EndedByPeer());
    AEUseClock({});
}

TEST_F(AEChannelTest, AnInstanceThatTakesNoConnectionsEndsASecondStartWithinItsWait) {
    // A stopped instance: it holds the lock and listens, but accepts nothing, so its queue fills.
    testenv::SilentInstance stopped;
    std::string error;
    ASSERT_TRUE(stopped.Start(folder, 0, &error)) << error;
    stopped.FillQueue();
    QElapsedTimer clock;
    clock.start();
    auto claim = std::async(std::launch::async, [this] { return AEClaimChannel(folder); });
    const bool ended = claim.wait_for(10s) == std::future_status::ready;
    // Closing the listener lets a connect that hangs go, so the test ends either way.
    stopped.Stop();
    EXPECT_TRUE(ended);
    EXPECT_EQ(claim.get(), AEChannelRole::Unreachable);
    EXPECT_LT(clock.elapsed(), 6000);
}

// The instance of a start with another runtime folder (cron, su, a remote login): its lock beside the stores
// names where it listens. A start that finds it held connects there, and without a socket that answers it
// does not run beside it.
TEST_F(AEChannelTest, AHolderOfTheInstanceLockIsReachedFromAnotherRuntimeFolderOrEndsTheStart) {
    const std::string lockPath = AEInstanceLockPath();
    ASSERT_FALSE(lockPath.empty());
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(lockPath.substr(0, lockPath.rfind('/')))));
    testenv::SilentInstance elsewhere;
    std::string error;
    ASSERT_TRUE(elsewhere.Start(dir.filePath("desktop-run").toStdString(), 4, &error)) << error;
    struct Case {
        const char* what;
        std::string named;
        AEChannelRole role;
    };
    const Case cases[] = {
        {"names its socket", elsewhere.SocketPath() + "\n", AEChannelRole::Client},
        {"names no socket", "", AEChannelRole::Unreachable},
        {"names a socket nobody serves", dir.filePath("gone/events\n").toStdString(),
         AEChannelRole::Unreachable},
    };
    for (const Case& c : cases) {
        const int held = open(lockPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
        ASSERT_EQ(write(held, c.named.data(), c.named.size()), ssize_t(c.named.size()));
        QElapsedTimer took;
        took.start();
        // This start's own runtime folder is free: before, it became a second instance there.
        EXPECT_EQ(AEClaimChannel(folder), c.role) << c.what;
        EXPECT_LT(took.elapsed(), 6000) << c.what;
        if (c.role == AEChannelRole::Client)
            EXPECT_EQ(AERunningInstancePid(), getpid()) << c.what;
        AECloseChannel();
        close(held);
    }
    // Once the holder is gone, the next start is the instance and says where it listens.
    EXPECT_EQ(AEClaimChannel(folder), AEChannelRole::Instance);
    QFile lock(QString::fromStdString(lockPath));
    ASSERT_TRUE(lock.open(QIODevice::ReadOnly));
    EXPECT_EQ(lock.readAll().toStdString(), socketPath + "\n");
}

TEST_F(AEChannelTest, ALockFileThatIsNotThisUsersOwnIsReplaced) {
    struct Case {
        const char* what;
        bool foreign;
        mode_t mode;
        bool link;
        bool hardLink = false;
    };
    const Case cases[] = {
        {"own, open to all", false, 0666, false},
        {"another user's, held locked", true, 0600, false},
        {"another user's, open to all", true, 0666, false},
        {"a link", false, 0600, true},
        // Another name of a file of ours elsewhere: making the lock private must not change that file.
        {"a second name of a file open to all", false, 0644, false, true},
    };
    const std::string lockPath = folder + "/events.lock";
    const std::string elsewhere = dir.filePath("elsewhere").toStdString();
    for (const Case& c : cases) {
        if (c.foreign && geteuid() != 0) {
            std::printf("Skipped \"%s\": making another user's file needs root\n", c.what);
            continue;
        }
        // The folder was once open to all, and items of others were left in it.
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
        int held = -1;
        if (c.link) {
            const int target = open(elsewhere.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            close(target);
            ASSERT_EQ(symlink(elsewhere.c_str(), lockPath.c_str()), 0);
        } else if (c.hardLink) {
            const int target = open(elsewhere.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_EQ(fchmod(target, c.mode), 0);
            close(target);
            ASSERT_EQ(link(elsewhere.c_str(), lockPath.c_str()), 0);
        } else {
            held = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(held, 0);
            ASSERT_EQ(fchmod(held, c.mode), 0);
            if (c.foreign) {
                ASSERT_EQ(fchown(held, 4242, 4242), 0);
                ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
            }
        }
        EXPECT_EQ(AEClaimChannel(folder), AEChannelRole::Instance) << c.what;
        struct stat st;
        ASSERT_EQ(lstat(lockPath.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
        EXPECT_EQ(st.st_uid, geteuid()) << c.what;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
        if (c.hardLink) {
            EXPECT_EQ(st.st_nlink, 1u) << c.what;
            ASSERT_EQ(stat(elsewhere.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, c.mode) << c.what;
        }
        AECloseChannel();
        if (held >= 0)
            close(held);
        unlink(lockPath.c_str());
        unlink(elsewhere.c_str());
        unlink(socketPath.c_str());
        rmdir(folder.c_str());
    }
}

int OpenDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

TEST_F(AEChannelTest, ManyConnectionsAndAFrameSentByteByByteLeaveNothingOpenAndAreServed) {
    Serve();
    QCoreApplication::processEvents();
    const int before = OpenDescriptors();
    for (int i = 0; i < 1000; ++i) {
        RawClient passing(socketPath);
        ASSERT_TRUE(passing.connected) << i;
        // Its queue of waiting connections is short: the instance takes them as they come.
        if (i % 8 == 0)
            QCoreApplication::processEvents();
    }
    EXPECT_TRUE(testenv::WaitUntil([&] { return OpenDescriptors() == before; }, 5s))
        << OpenDescriptors() << " open, " << before << " before";

    RawClient slow(socketPath);
    AppleEvent event;
    AECreateAppleEvent(FourCC("Tst1"), FourCC("fast"), nullptr, AEReturnID(7), 0, &event);
    event.replyWanted = true;
    const QByteArray frame = EncodeEventFrame(event);
    for (char byte : frame) {
        ASSERT_TRUE(slow.Write(QByteArray(1, byte)));
        QCoreApplication::processEvents();
    }
    AppleEvent answer;
    ASSERT_TRUE(slow.Receive(&answer));
    EXPECT_EQ(answer.returnID, 7);
}

} // namespace
