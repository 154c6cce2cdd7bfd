// NMain: the Bonjour announcement of this computer, the text it carries, and the publishing of the address
// book to peers that connect.
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "platform/bonjour/NSNetService.h"
#include "platform/bonjour/RdvSpec.h"
#include "platform/defaults/PropertyList.h"
#include "window/NMain.h"

#include <QMetaObject>
#include <QPointer>
#include <QSysInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr qsizetype kRdvParamsLength = 15;
constexpr qsizetype kFieldWidth = 5;
constexpr qsizetype kParam1At = 4;
constexpr qsizetype kParam2At = 9;
constexpr qsizetype kParam3At = 14;
// The port announced when neither the address book nor the computer-to-computer server is offered.
constexpr int kDefaultRdvPort = 3823;
const char kStopByte = 's';
const char kStoppedByte = '*';

QByteArray FreshParams() {
    return QByteArray(kRdvParamsLength, '-');
}

void ClosePipe(int (&ends)[2]) {
    for (int& end : ends) {
        if (end >= 0)
            close(end);
        end = -1;
    }
}

bool OpenPipe(int (&ends)[2]) {
    if (ends[0] >= 0)
        return true;
    if (pipe2(ends, O_CLOEXEC) == 0)
        return true;
    ends[0] = ends[1] = -1;
    return false;
}

// The address book's servers as the peers get them, each a binary property list of its record. Any host
// of the network can ask for them, unauthenticated: the login password stays home.
std::vector<QByteArray> AddressBookFrames() {
    std::vector<QByteArray> frames;
    NAddrBookLink* book = NAddrBookLink::Shared();
    if (book == nullptr)
        return frames;
    for (const QString& url : book->AllServerIds()) {
        CServerInfo server;
        if (!book->CServerInfoOfOryginal(url, &server))
            continue;
        QVariantMap record = server.CreateDictionary();
        record.insert(QStringLiteral("pass"), QByteArray());
        const QByteArray list = SerializePropertyList(record, PropertyListFormat::Binary);
        if (!list.isEmpty())
            frames.push_back(list);
    }
    return frames;
}

// Bytes left from a thread that ended by itself, or from a stop that came as it ended, would end the next
// thread at once or answer a stop before that thread has finished.
void Drain(int fd) {
    char byte = 0;
    for (pollfd wait{fd, POLLIN, 0}; poll(&wait, 1, 0) > 0 && read(fd, &byte, 1) == 1; wait.revents = 0) {
    }
}

// Whether accept may succeed later on the same listening socket.
bool AcceptMayWork(int error) {
    return error != EBADF && error != EINVAL && error != ENOTSOCK && error != EOPNOTSUPP && error != EFAULT;
}

constexpr int kAcceptRetryMs = 100;

bool StopAsked(int stopper) {
    pollfd wait{stopper, POLLIN, 0};
    return poll(&wait, 1, 0) > 0;
}

// Sends everything unless the peer stops reading for the send time-out, goes away, or a stop is asked.
bool SendAll(int connection, const char* data, size_t size, int stopper) {
    while (size > 0) {
        if (StopAsked(stopper))
            return false;
        const ssize_t sent = send(connection, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}
} // namespace

// The publishing thread's side of the address book: the main thread fills in the frames of one connection
// when the thread asks; a stop wakes a thread that waits for them.
struct NMain::PABShared {
    std::mutex lock;
    std::condition_variable changed;
    bool stop = false;
    std::optional<std::vector<QByteArray>> frames;
    int sendLimitMs = 0;
    QPointer<QObject> target;
};

// The announcement of this computer: the network service, whose callbacks reach the delegate.
class NMain::RdvService : public NNetServiceLink, public NSNetServiceDelegate {
public:
    RdvService(NMain* main, const QString& name, int port)
        : iMain(main), iService(QString(), QLatin1String(kRdvOwnServiceType), name, port) {
        iService.SetDelegate(this);
    }
    ~RdvService() { iService.SetDelegate(nullptr); }
    RdvService(const RdvService&) = delete;
    RdvService& operator=(const RdvService&) = delete;

    QString Name() const override { return iService.Name(); }
    QString Type() const override { return iService.Type(); }
    QString Domain() const override { return iService.Domain(); }
    QByteArray ParameterText() const override { return iMain->RdvParams(); }
    void SetTXTRecordData(const QByteArray& data) override { iService.SetTXTRecordData(data); }
    void Publish() override { iService.Publish(); }
    void Stop() override { iService.Stop(); }

    void NetServiceWillPublish(NSNetService*) override { iMain->NetServiceWillPublish(this); }
    void NetServiceDidNotPublish(NSNetService*, const QString& errorCode) override {
        iMain->NetServiceDidNotPublish(this, errorCode);
    }
    void NetServiceDidStop(NSNetService*) override { iMain->NetServiceDidStop(this); }

private:
    NMain* iMain;
    NSNetService iService;
};

QString NMain::RdvNameOf(const QString& hostName) {
    const QString name = hostName.isEmpty() ? QStringLiteral("Kestrow") : hostName;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? name.left(dot) : name;
}

QString NMain::GetMyRdvName() {
    return RdvNameOf(QSysInfo::machineHostName());
}

bool NMain::SetRdvParam(int param, int value, bool start) {
    if (iRdvParams.size() != kRdvParamsLength)
        iRdvParams = FreshParams();
    bool changed = true;
    if (param == 1 || param == 2) {
        const QByteArray field = QByteArray::number(value).rightJustified(kFieldWidth, ' ', true);
        const qsizetype at = param == 1 ? kParam1At : kParam2At;
        changed = iRdvParams.mid(at, kFieldWidth) != field;
        iRdvParams.replace(at, kFieldWidth, field);
        // The flag of the server's user is told again after its port.
        if (param == 2) {
            changed = changed || iRdvParams.at(kParam3At) != '-';
            iRdvParams[kParam3At] = '-';
        }
    } else if (param == 3) {
        const char flag = value != 0 ? 'A' : ' ';
        changed = iRdvParams.at(kParam3At) != flag;
        iRdvParams[kParam3At] = flag;
    }
    if (!changed || !start || iTerminated)
        return changed;
    // A service registered by someone else (a test's) stays the one used.
    if (iDNSService == nullptr) {
        const QString text = QString::fromLatin1(iRdvParams);
        int port = GetRdvParam(text, 1);
        if (port == 0)
            port = GetRdvParam(text, 2);
        if (port == 0)
            port = kDefaultRdvPort;
        iRdvService = std::make_shared<RdvService>(this, GetMyRdvName(), port);
        iDNSService = iRdvService.get();
    }
    if (iDNSServiceStarted)
        iDNSService->Stop();
    else
        NetServiceDidStop(iDNSService);
    return changed;
}

int NMain::CreateSocket(int* port) {
    // A number that is no port is not cut down to one: it would listen where nobody asked.
    if (*port < 0 || *port > 65535)
        return -1;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Publishing again soon after a stop finds its port still held by the last connections' TIME_WAIT.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(*port));
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

void NMain::RegisterInRdv() {
    iRdvParams = FreshParams();
    OpenPipe(iStopPABPipe);
    OpenPipe(iStopPABReplyPipe);
    NPrefs* prefs = NPrefs::Shared();
    if (prefs != nullptr && prefs->PAB())
        StartPublishingAB(false);
    OpenPipe(iStopCtCPipe);
    OpenPipe(iStopCtCReplyPipe);
    // The server is started from a window, not at launch: nothing is offered yet.
    SetRdvParam(2, 0, false);
    SetRdvParam(3, prefs != nullptr ? static_cast<int>(prefs->CtCUser().size()) : 0, true);
}

void NMain::StartPublishingAB(bool start) {
    if (iABStarted || iStopPABPipe[0] < 0 || iStopPABReplyPipe[0] < 0)
        return;
    NPrefs* prefs = NPrefs::Shared();
    const int configured = prefs != nullptr ? prefs->PABPort() : kDefaultRdvPort;
    int port = configured;
    int fd = configured >= 1 ? CreateSocket(&port) : -1;
    if (fd < 0 && configured >= 1) {
        port = 0;
        fd = CreateSocket(&port);
    }
    if (fd >= 0 && listen(fd, 1) != 0) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        iCurrentPABPort = -1;
        SetRdvParam(1, 0, start);
        return;
    }
    Drain(iStopPABPipe[0]);
    Drain(iStopPABReplyPipe[0]);
    // Set before the thread runs: a stop asked at once finds it and waits for the thread.
    iABStarted = true;
    iPABShared = std::make_shared<PABShared>();
    iPABShared->sendLimitMs = static_cast<int>(iPABSendLimit.count());
    iPABShared->target = Target();
    std::thread([this, fd, shared = iPABShared] { PublishAB(fd, shared); }).detach();
    iCurrentPABPort = port;
    SetRdvParam(1, port, start);
}

void NMain::StopPublishingAB(bool start) {
    if (!iABStarted)
        return;
    if (write(iStopPABPipe[1], &kStopByte, 1) != 1)
        return;
    if (iPABShared) {
        const std::lock_guard<std::mutex> hold(iPABShared->lock);
        iPABShared->stop = true;
        iPABShared->changed.notify_all();
    }
    SetRdvParam(1, 0, start);
    char answer = 0;
    while (read(iStopPABReplyPipe[0], &answer, 1) < 0 && errno == EINTR) {
    }
    iPABShared.reset();
}

void NMain::PublishAB(int socket, std::shared_ptr<PABShared> shared) {
    const int stopper = iStopPABPipe[0];
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int connection = AcceptSense(socket, reinterpret_cast<sockaddr*>(&peer), &length, stopper);
        if (connection < 0)
            break;
        const int flags = fcntl(connection, F_GETFL);
        if (flags >= 0)
            fcntl(connection, F_SETFL, flags & ~O_NONBLOCK);
        const timeval limit{shared->sendLimitMs / 1000, (shared->sendLimitMs % 1000) * 1000};
        setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // The address book belongs to the main thread: the records of this connection are made there.
        std::vector<QByteArray> frames;
        {
            std::unique_lock<std::mutex> hold(shared->lock);
            shared->frames.reset();
            QObject* target = shared->target.data();
            if (target != nullptr)
                QMetaObject::invokeMethod(
                    target,
                    [shared] {
                        std::vector<QByteArray> made = AddressBookFrames();
                        const std::lock_guard<std::mutex> hold(shared->lock);
                        shared->frames = std::move(made);
                        shared->changed.notify_all();
                    },
                    Qt::QueuedConnection);
            shared->changed.wait(hold, [&] { return shared->stop || shared->frames.has_value() || !target; });
            if (shared->frames)
                frames = std::move(*shared->frames);
        }
        for (const QByteArray& frame : frames) {
            const uint32_t size = htonl(static_cast<uint32_t>(frame.size()));
            if (!SendAll(connection, reinterpret_cast<const char*>(&size), sizeof size, stopper) ||
                !SendAll(connection, frame.constData(), static_cast<size_t>(frame.size()), stopper))
                break;
        }
        close(connection);
    }
    close(socket);
    iCurrentPABPort = -1;
    iABStarted = false;
    if (write(iStopPABReplyPipe[1], &kStoppedByte, 1) != 1)
        std::fprintf(stderr, "Kestrow: the address-book publisher could not answer its stop\n");
}

int NMain::AcceptSense(int socket, sockaddr* addr, socklen_t* len, int stopper) {
    for (;;) {
        pollfd waits[2] = {{socket, POLLIN, 0}, {stopper, POLLIN, 0}};
        const int ready = poll(waits, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return -1;
        if ((waits[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char byte = 0;
            [[maybe_unused]] const ssize_t taken = read(stopper, &byte, 1);
            return -1;
        }
        const int connection = accept4(socket, addr, len, SOCK_CLOEXEC);
        if (connection >= 0 || !AcceptMayWork(errno))
            return connection;
        // A peer gone before it was taken, or no descriptor free for a moment: publishing goes on, and the
        // peer still waiting in the queue is taken a little later.
        pollfd stop{stopper, POLLIN, 0};
        poll(&stop, 1, kAcceptRetryMs);
    }
}

void NMain::AnnounceCtCServer(int port) {
    if (port > 0) {
        SetRdvParam(2, port, false);
        NPrefs* prefs = NPrefs::Shared();
        SetRdvParam(3, prefs != nullptr ? static_cast<int>(prefs->CtCUser().size()) : 0, true);
    } else {
        SetRdvParam(2, 0, true);
    }
}

void NMain::EndRdv() {
    ClosePipe(iStopCtCPipe);
    ClosePipe(iStopCtCReplyPipe);
    StopPublishingAB(false);
    ClosePipe(iStopPABPipe);
    ClosePipe(iStopPABReplyPipe);
    if (iDNSService != nullptr && iDNSService == iRdvService.get()) {
        iDNSService->Stop();
        iDNSService = nullptr;
        iDNSServiceStarted = false;
    }
    iRdvService.reset();
}
