#include "platform/events/AEChannel.h"

#include "platform/events/AEFrames.h"
#include "platform/folders/SpecialFolders.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QtGlobal>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <vector>

Q_LOGGING_CATEGORY(lcEvents, "kestrow.events", QtWarningMsg)

namespace {

// More connections at once than this are refused: every sender closes its own after its events.
constexpr size_t kMaxConnections = 32;
constexpr int kClaimWaitMs = 3000;
constexpr int kWriteWaitMs = 2000;
constexpr int kDefaultTimeoutTicks = 60 * kTicksPerSecond;
constexpr int kAcceptRetryMs = 100;
// A connection that has not sent one whole event by then gives its place to others: a sender writes its
// events as soon as it has connected.
constexpr qint64 kSilentLimitMs = 5000;
constexpr long kClaimStepNs = 20 * 1000 * 1000;

qint64 SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::function<qint64()>& Clock() {
    static std::function<qint64()> clock = SteadyMs;
    return clock;
}

struct Connection {
    int fd = -1;
    pid_t pid = 0;
    AEFrameReader reader;
    QPointer<QSocketNotifier> notifier;
    qint64 openedAt = 0;
    bool sentEvent = false;
};

struct Handler {
    AEEventHandlerUPP proc = nullptr;
    SRefCon refcon = nullptr;
};

struct Channel {
    std::string socketPath;
    int instanceLockFd = -1;
    int lockFd = -1;
    int listenFd = -1;
    int clientFd = -1;
    AEFrameReader clientReader;         // what the instance sent a client, read but not yet taken
    std::deque<AppleEvent> clientInbox; // events (not answers) the instance sent a client
    pid_t instancePid = 0;
    QPointer<QSocketNotifier> listenNotifier;
    std::map<int, Connection> connections; // by id; 0 is this process itself
    int nextId = 1;
    std::deque<std::pair<int, AppleEvent>> waiting;
    bool dispatching = false;
    QHash<quint64, Handler> handlers;
};

Channel& State() {
    static Channel channel;
    return channel;
}

bool PeerCredentials(int fd, ucred* cred) {
    socklen_t size = sizeof *cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &size) == 0;
}

// Writes all of it, waiting a bounded time for room on a non-blocking socket.
bool WriteAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    QDeadlineTimer deadline(kWriteWaitMs);
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            int ready;
            // poll is never restarted after a signal handler, whatever its flags.
            while ((ready = poll(&p, 1, int(deadline.remainingTime()))) < 0 && errno == EINTR) {
            }
            if (ready > 0)
                continue;
        }
        return false;
    }
    return true;
}

void CloseConnection(int id) {
    Channel& c = State();
    auto found = c.connections.find(id);
    if (found == c.connections.end())
        return;
    if (found->second.notifier) {
        found->second.notifier->setEnabled(false);
        found->second.notifier->deleteLater();
    }
    close(found->second.fd);
    c.connections.erase(found);
}

void Dispatch(int connectionId, const AppleEvent& event) {
    Channel& c = State();
    AppleEvent reply;
    reply.eventClass = kCoreEventClass;
    reply.eventID = kAEAnswer;
    reply.senderPid = getpid();
    reply.targetPid = event.senderPid;
    reply.returnID = event.returnID;
    qCDebug(lcEvents, "Event '%s'/'%s' from process %d", qPrintable(AECodeText(event.eventClass)),
            qPrintable(AECodeText(event.eventID)), int(event.senderPid));
    OSErr err = errAEEventNotHandled;
    const auto found = c.handlers.constFind((quint64(event.eventClass) << 32) | event.eventID);
    if (found != c.handlers.constEnd() && found->proc)
        err = found->proc(&event, &reply, found->refcon);
    else
        qWarning("Event '%s'/'%s' from process %d has no handler", qPrintable(AECodeText(event.eventClass)),
                 qPrintable(AECodeText(event.eventID)), int(event.senderPid));
    if (err != noErr && !reply.params.contains(keyErrorNumber)) {
        const SInt32 code = err;
        AEPutParamPtr(&reply, keyErrorNumber, typeSInt32, &code, sizeof code);
    }
    if (!event.replyWanted)
        return;
    const auto connection = c.connections.find(connectionId);
    if (connection == c.connections.end())
        return;
    const QByteArray frame = EncodeEventFrame(reply);
    if (frame.isEmpty() || !WriteAll(connection->second.fd, frame)) {
        qWarning("The answer to process %d could not be sent", int(event.senderPid));
        CloseConnection(connectionId);
    }
}

// Handlers run one at a time: an event that arrives while one runs (in a nested event loop) waits.
void DispatchWaiting() {
    Channel& c = State();
    if (c.dispatching)
        return;
    c.dispatching = true;
    while (!c.waiting.empty()) {
        auto [id, event] = std::move(c.waiting.front());
        c.waiting.pop_front();
        Dispatch(id, event);
    }
    c.dispatching = false;
}

void ReadConnection(int id) {
    Channel& c = State();
    auto found = c.connections.find(id);
    if (found == c.connections.end())
        return;
    Connection& connection = found->second;
    char buffer[65536];
    bool ended = false;
    for (;;) {
        const ssize_t n = read(connection.fd, buffer, sizeof buffer);
        if (n > 0) {
            connection.reader.Append(buffer, n);
            if (n < ssize_t(sizeof buffer))
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    for (;;) {
        AppleEvent event;
        const AEFrameReader::Result result = connection.reader.Next(&event);
        if (result == AEFrameReader::Result::NeedMore)
            break;
        if (result == AEFrameReader::Result::Malformed) {
            qWarning("A malformed event from process %d ends its connection", int(connection.pid));
            ended = true;
            break;
        }
        // The kernel's word on the sender, not the frame's.
        event.senderPid = connection.pid;
        connection.sentEvent = true;
        c.waiting.emplace_back(id, std::move(event));
    }
    if (ended)
        CloseConnection(id);
    DispatchWaiting();
}

// Connections that have sent nothing whole for too long, so that idle ones cannot hold every place.
void CloseSilentConnections() {
    Channel& c = State();
    const qint64 now = Clock()();
    std::vector<int> silent;
    for (const auto& [id, connection] : c.connections)
        if (id != 0 && !connection.sentEvent && now - connection.openedAt >= kSilentLimitMs)
            silent.push_back(id);
    for (int id : silent) {
        qWarning("Closed the event connection of process %d: nothing sent", int(c.connections[id].pid));
        CloseConnection(id);
    }
}

void AcceptConnections() {
    Channel& c = State();
    for (;;) {
        const int fd = accept4(c.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            // The waiting sender stays readable on the listening socket: asking again at once would spin the
            // main loop until a descriptor frees up.
            if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) &&
                c.listenNotifier) {
                qWarning("Event connections wait: %s", std::strerror(errno));
                c.listenNotifier->setEnabled(false);
                QTimer::singleShot(kAcceptRetryMs, c.listenNotifier.data(), [] {
                    if (State().listenNotifier)
                        State().listenNotifier->setEnabled(true);
                    AcceptConnections();
                });
            }
            return;
        }
        ucred cred{};
        if (!PeerCredentials(fd, &cred) || cred.uid != geteuid()) {
            qWarning("Refused an event connection of user %d (process %d)", int(cred.uid), int(cred.pid));
            close(fd);
            continue;
        }
        if (c.connections.size() >= kMaxConnections)
            CloseSilentConnections();
        if (c.connections.size() >= kMaxConnections) {
            qWarning("Refused an event connection of process %d: too many open", int(cred.pid));
            close(fd);
            continue;
        }
        const int id = c.nextId++;
        Connection& connection = c.connections[id];
        connection.fd = fd;
        connection.pid = cred.pid;
        connection.openedAt = Clock()();
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [id] { ReadConnection(id); });
        connection.notifier = notifier;
    }
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A connected socket to a peer of our own user, or -1. *busy is set when the instance takes no more
// connections now (its queue of unaccepted ones is full: it is stopped or hung).
int ConnectToInstance(const std::string& path, bool* wrongUser, bool* busy) {
    sockaddr_un address;
    if (!FillAddress(path, &address))
        return -1;
    // Never blocking: a full queue would otherwise hold this start for as long as the instance hangs.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int result;
    while ((result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address)) != 0 &&
           errno == EINTR) {
    }
    if (result != 0) {
        if (errno == EAGAIN || errno == EINPROGRESS)
            *busy = true;
        close(fd);
        return -1;
    }
    ucred cred{};
    if (!PeerCredentials(fd, &cred) || cred.uid != geteuid()) {
        qWarning("The event socket %s is served by user %d, not by this user", path.c_str(), int(cred.uid));
        *wrongUser = true;
        close(fd);
        return -1;
    }
    State().instancePid = cred.pid;
    return fd;
}

// Takes the lock when it is free and serves the socket; Unreachable when another process holds the lock.
AEChannelRole TryServe(const std::string& lockPath, const std::string& socketPath);

// One step of a start's wait for the instance: false once the wait is over. An instance that is busy taking
// connections (its queue is full) gets one more wait unless it had one already.
bool WaitAnotherStep(QDeadlineTimer* deadline, bool busy, bool* waitedForBusy) {
    if (deadline->hasExpired()) {
        if (!busy || *waitedForBusy)
            return false;
        deadline->setRemainingTime(kClaimWaitMs);
        *waitedForBusy = true;
    }
    const timespec step{0, kClaimStepNs};
    nanosleep(&step, nullptr);
    return true;
}

AEChannelRole ConnectAsClient(const std::string& path, const std::string& lockPath) {
    Channel& c = State();
    bool wrongUser = false;
    const bool lockTaken = !lockPath.empty();
    bool busy = false;
    QDeadlineTimer deadline(lockTaken ? kClaimWaitMs : 0);
    bool waitedForBusy = lockTaken;
    for (;;) {
        c.clientFd = ConnectToInstance(path, &wrongUser, &busy);
        if (c.clientFd >= 0)
            return AEChannelRole::Client;
        if (wrongUser)
            break;
        // An instance that is quitting has removed its socket and is about to release the lock: this start
        // takes over instead of giving up.
        if (lockTaken) {
            const AEChannelRole role = TryServe(lockPath, path);
            if (role != AEChannelRole::Unreachable)
                return role;
        }
        // The instance took the lock and is about to listen, or is busy taking connections.
        if (!WaitAnotherStep(&deadline, busy, &waitedForBusy))
            break;
    }
    if (busy)
        qWarning("The event socket %s takes no connections", path.c_str());
    return lockTaken || wrongUser || busy ? AEChannelRole::Unreachable : AEChannelRole::Unavailable;
}

// The folder exists, is a real folder of ours and only we can enter it.
bool MakeOwnFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    return (st.st_mode & 077) == 0 || chmod(folder.c_str(), 0700) == 0;
}

// Reads whole frames from the client socket until `taken` accepts one; the instance's own events that arrive
// meanwhile wait in the inbox.
OSErr ReadClientFrames(int fd, int timeoutMs, const std::function<bool(const AppleEvent&)>& taken,
                       AppleEvent* result) {
    Channel& c = State();
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        AppleEvent frame;
        const AEFrameReader::Result next = c.clientReader.Next(&frame);
        if (next == AEFrameReader::Result::Malformed)
            return errAENotAEDesc;
        if (next == AEFrameReader::Result::Frame) {
            if (taken(frame)) {
                if (result)
                    *result = std::move(frame);
                return noErr;
            }
            if (!(frame.eventClass == kCoreEventClass && frame.eventID == kAEAnswer))
                c.clientInbox.push_back(std::move(frame));
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return errAETimeout;
        char buffer[65536];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return procNotFound;
        c.clientReader.Append(buffer, n);
    }
}

OSErr WaitForAnswer(int fd, SInt32 returnID, int timeoutMs, AppleEvent* reply) {
    return ReadClientFrames(
        fd, timeoutMs,
        [returnID](const AppleEvent& frame) {
            return frame.eventClass == kCoreEventClass && frame.eventID == kAEAnswer &&
                   frame.returnID == returnID;
        },
        reply);
}

} // namespace

std::string AEChannelFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/')
        return std::string(runtime) + "/kestrow";
    return UserTemporaryFolder();
}

namespace {

AEChannelRole ClaimIn(const std::string& folder);

// A runtime folder that is missing, not ours or too deep for a socket name would leave this start on its own;
// every start judges it alike, so all of them meet in the temporary folder instead.
bool UsableFolder(const std::string& folder) {
    sockaddr_un address;
    struct stat st;
    // Another user's folder stays where it is: whoever serves there is asked, and refuses us.
    return !folder.empty() && FillAddress(folder + "/events", &address) &&
           (MakeOwnFolder(folder) || lstat(folder.c_str(), &st) == 0);
}

} // namespace

std::string AEInstanceLockPath() {
    const std::string data = UserApplicationSupportFolder();
    return data.empty() ? std::string() : data + "/Kestrow/instance.lock";
}

namespace {

// Claims the socket in its folder, as the holder of the instance lock (or without one).
AEChannelRole ClaimSocket(const std::string& given) {
    if (!given.empty())
        return ClaimIn(given);
    const std::string preferred = AEChannelFolder();
    return ClaimIn(UsableFolder(preferred) ? preferred : UserTemporaryFolder());
}

// The socket path the holder of the instance lock wrote into it; empty until it has written one.
std::string SocketPathIn(int lockFd) {
    char text[sizeof(sockaddr_un::sun_path) + 1] = {};
    const ssize_t n = pread(lockFd, text, sizeof text - 1, 0);
    if (n <= 0 || text[0] != '/')
        return {};
    const char* end = static_cast<const char*>(std::memchr(text, '\n', size_t(n)));
    return end != nullptr ? std::string(static_cast<const char*>(text), end) : std::string();
}

// The holder serves here: later starts, whatever their environment, read where to connect.
void PublishSocketPath(int lockFd, const std::string& socketPath) {
    const std::string text = socketPath + "\n";
    if (ftruncate(lockFd, 0) != 0 || pwrite(lockFd, text.data(), text.size(), 0) != ssize_t(text.size()))
        qWarning("The instance lock cannot say where this instance listens: %s", std::strerror(errno));
}

// This process holds the instance lock: it claims the socket and, serving it, says where; keeps the lock
// also when it runs on its own, since it alone writes the stores. Another instance that serves the socket's
// folder without this lock (one of an earlier version) stays the instance.
AEChannelRole ClaimAsHolder(int lockFd, const std::string& given) {
    const AEChannelRole role = ClaimSocket(given);
    switch (role) {
    case AEChannelRole::Instance:
        PublishSocketPath(lockFd, State().socketPath);
        State().instanceLockFd = lockFd;
        break;
    case AEChannelRole::Unavailable:
        State().instanceLockFd = lockFd;
        break;
    case AEChannelRole::Client:
    case AEChannelRole::Unreachable:
        close(lockFd);
        break;
    }
    return role;
}

// Another process holds the instance lock: connects to the socket it wrote there, waiting up to the claim
// wait for it to listen. Instance when the holder lets go meanwhile (it was quitting) and this start
// takes its place.
AEChannelRole ConnectToHolder(int lockFd, const std::string& given) {
    Channel& c = State();
    QDeadlineTimer deadline(kClaimWaitMs);
    bool busy = false;
    bool waitedForBusy = false;
    for (;;) {
        const std::string path = SocketPathIn(lockFd);
        bool wrongUser = false;
        busy = false;
        if (!path.empty()) {
            c.clientFd = ConnectToInstance(path, &wrongUser, &busy);
            if (c.clientFd >= 0) {
                c.socketPath = path;
                close(lockFd);
                return AEChannelRole::Client;
            }
        }
        if (wrongUser)
            break;
        if (flock(lockFd, LOCK_EX | LOCK_NB) == 0)
            return ClaimAsHolder(lockFd, given);
        if (!WaitAnotherStep(&deadline, busy, &waitedForBusy))
            break;
    }
    qWarning("Another Kestrow of this user holds %s and cannot be reached", AEInstanceLockPath().c_str());
    close(lockFd);
    return AEChannelRole::Unreachable;
}

} // namespace

AEChannelRole AEClaimChannel(const std::string& given) {
    // The instance is whoever holds the lock beside the stores: the runtime and temporary folders differ
    // between a desktop session and a start from cron, su or a remote login, the data folder does not.
    const std::string lockPath = AEInstanceLockPath();
    const std::string lockFolder = lockPath.empty() ? std::string() : lockPath.substr(0, lockPath.rfind('/'));
    // On a first start the data folder is not there yet: made here, private as the stores make it, for the
    // lock to hold from the first start on.
    const int lockFd =
        lockFolder.empty() || !MakeUserFolder(lockFolder, 0700) ? -1 : OpenOwnLockFile(lockPath);
    if (lockFd < 0) {
        qWarning("The instance lock %s cannot be had; only the socket's folder decides", lockPath.c_str());
        return ClaimSocket(given);
    }
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0)
        return ConnectToHolder(lockFd, given);
    return ClaimAsHolder(lockFd, given);
}

namespace {

// The lock file, a plain file of ours that only we can open. Anything else of that name (left by another
// user from a time the folder let others in, who could hold it locked for ever) is replaced, as a socket
// file left behind is. So is a second name of some other file: making it private would change that file.
AEChannelRole ClaimIn(const std::string& folder) {
    Channel& c = State();
    if (folder.empty())
        return AEChannelRole::Unavailable;
    c.socketPath = folder + "/events";
    sockaddr_un address;
    if (!FillAddress(c.socketPath, &address)) {
        qWarning("The event socket path %s is too long", c.socketPath.c_str());
        return AEChannelRole::Unavailable;
    }
    // Another user's folder or a lock file we cannot open: whoever is there may still be asked.
    if (!MakeOwnFolder(folder))
        return ConnectAsClient(c.socketPath, {});
    const std::string lockPath = folder + "/events.lock";
    const AEChannelRole role = TryServe(lockPath, c.socketPath);
    if (role == AEChannelRole::Unreachable)
        return ConnectAsClient(c.socketPath, lockPath);
    return role;
}

AEChannelRole TryServe(const std::string& lockPath, const std::string& socketPath) {
    Channel& c = State();
    sockaddr_un address;
    if (!FillAddress(socketPath, &address))
        return AEChannelRole::Unavailable;
    const int lockFd = OpenOwnLockFile(lockPath);
    if (lockFd < 0)
        return ConnectAsClient(socketPath, {});
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        close(lockFd);
        return AEChannelRole::Unreachable;
    }
    // The lock is ours, so a socket file left here belongs to an instance that has ended.
    unlink(socketPath.c_str());
    const int listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd, 16) != 0) {
        qWarning("The event socket %s cannot be made: %s", socketPath.c_str(), std::strerror(errno));
        if (listenFd >= 0)
            close(listenFd);
        close(lockFd);
        return AEChannelRole::Unavailable;
    }
    c.lockFd = lockFd;
    c.listenFd = listenFd;
    return AEChannelRole::Instance;
}

} // namespace

void AEUseClock(std::function<qint64()> clock) {
    Clock() = clock ? std::move(clock) : std::function<qint64()>(SteadyMs);
}

pid_t AERunningInstancePid() {
    return State().clientFd >= 0 ? State().instancePid : 0;
}

void AEStartServing() {
    Channel& c = State();
    if (c.listenFd < 0 || c.listenNotifier)
        return;
    c.listenNotifier = new QSocketNotifier(c.listenFd, QSocketNotifier::Read);
    QObject::connect(c.listenNotifier, &QSocketNotifier::activated, c.listenNotifier,
                     [] { AcceptConnections(); });
    AcceptConnections();
}

void AECloseChannel() {
    Channel& c = State();
    // No new connection first: a start whose connection is dropped below must find no socket to connect to
    // again, only the lock that is about to be free.
    delete c.listenNotifier.data();
    if (c.listenFd >= 0) {
        unlink(c.socketPath.c_str());
        close(c.listenFd);
        c.listenFd = -1;
    }
    while (!c.connections.empty())
        CloseConnection(c.connections.begin()->first);
    c.waiting.clear();
    if (c.lockFd >= 0) {
        close(c.lockFd);
        c.lockFd = -1;
    }
    // Last: a start that finds it free finds no socket of this instance either.
    if (c.instanceLockFd >= 0) {
        if (ftruncate(c.instanceLockFd, 0) != 0)
            qWarning("The instance lock keeps an old socket path: %s", std::strerror(errno));
        close(c.instanceLockFd);
        c.instanceLockFd = -1;
    }
    if (c.clientFd >= 0) {
        close(c.clientFd);
        c.clientFd = -1;
    }
    c.clientReader = AEFrameReader();
    c.clientInbox.clear();
    c.instancePid = 0;
}

OSErr AEInstallEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler,
                            SRefCon refcon, Boolean isSysHandler) {
    State().handlers.insert((quint64(eventClass) << 32) | eventID, Handler{handler, refcon});
    return noErr;
}

void AEDispatchLocal(const AppleEvent& event) {
    State().waiting.emplace_back(0, event);
    DispatchWaiting();
}

OSErr AESend(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode, AESendPriority priority,
             SInt32 timeOutInTicks, void* idleProc, void* filterProc) {
    if (!event)
        return paramErr;
    Channel& c = State();
    AppleEvent sent = *event;
    sent.senderPid = getpid();
    if (c.clientFd >= 0 && sent.targetPid == c.instancePid) {
        sent.replyWanted = (sendMode & kAEWaitReply) == kAEWaitReply;
        const QByteArray frame = EncodeEventFrame(sent);
        if (frame.isEmpty())
            return paramErr;
        if (!WriteAll(c.clientFd, frame))
            return procNotFound;
        if (!sent.replyWanted)
            return noErr;
        const int ticks = timeOutInTicks < 0 ? kDefaultTimeoutTicks : timeOutInTicks;
        return WaitForAnswer(c.clientFd, sent.returnID, ticks * 1000 / kTicksPerSecond, reply);
    }
    // The instance speaks to a process only on the connection that process opened.
    sent.replyWanted = false;
    for (auto& [id, connection] : c.connections) {
        if (connection.pid != sent.targetPid)
            continue;
        const QByteArray frame = EncodeEventFrame(sent);
        if (frame.isEmpty())
            return paramErr;
        if (!WriteAll(connection.fd, frame)) {
            CloseConnection(id);
            return procNotFound;
        }
        return noErr;
    }
    return procNotFound;
}

OSErr AEReceiveEvent(AppleEvent* event, SInt32 timeOutInTicks) {
    Channel& c = State();
    if (!c.clientInbox.empty()) {
        if (event)
            *event = std::move(c.clientInbox.front());
        c.clientInbox.pop_front();
        return noErr;
    }
    if (c.clientFd < 0)
        return procNotFound;
    const int ticks = timeOutInTicks < 0 ? kDefaultTimeoutTicks : timeOutInTicks;
    return ReadClientFrames(
        c.clientFd, ticks * 1000 / kTicksPerSecond,
        [](const AppleEvent& frame) {
            return !(frame.eventClass == kCoreEventClass && frame.eventID == kAEAnswer);
        },
        event);
}
