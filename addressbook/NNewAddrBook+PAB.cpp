// NNewAddrBook: reading a peer's shared address book. The peer sends records of a 4-byte big-endian length
// and a property list of one server's record, then closes. The reading runs on a worker thread so that a
// slow or silent peer never stops the window; the entries reach the outline when they have all arrived.
#include "addressbook/AddressBookConstants.h"
#include "addressbook/NNewAddrBook.h"
#include "addressbook/ServerRecord.h"
#include "platform/defaults/PropertyList.h"

#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A record that cannot fit is dropped by its length; a length past this is no record at all and ends the
// reading.
constexpr size_t kRecordBuffer = 2048;
constexpr quint32 kGarbageLength = 1u << 20;

timeval AsTimeval(std::chrono::milliseconds limit) {
    return timeval{time_t(limit.count() / 1000), suseconds_t((limit.count() % 1000) * 1000)};
}

// An unsigned little-endian number of the data's own length.
quint64 LittleEndian(const QByteArray& data) {
    quint64 number = 0;
    for (int at = std::min<int>(int(data.size()), 8) - 1; at >= 0; --at)
        number = (number << 8) | quint8(data[at]);
    return number;
}

struct PABKey {
    const char* wire;
    const QString& attribute;
    bool flag;
};

} // namespace

void NNewAddrBook::PeerReadingStop::Stop() {
    const std::lock_guard lock(iMutex);
    iStopped = true;
    if (iSocket >= 0)
        shutdown(iSocket, SHUT_RDWR);
}

bool NNewAddrBook::PeerReadingStop::Watch(int socket) {
    const std::lock_guard lock(iMutex);
    iSocket = socket;
    return !iStopped;
}

// Before the socket is closed: its number may be another file's the moment after.
void NNewAddrBook::PeerReadingStop::Unwatch() {
    const std::lock_guard lock(iMutex);
    iSocket = -1;
}

int NNewAddrBook::ConnectSense(int socket, const sockaddr* address, socklen_t length,
                               std::chrono::milliseconds limit) {
    const int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;
    const auto restore = [&] { return fcntl(socket, F_SETFL, flags & ~O_NONBLOCK) < 0 ? -1 : 0; };
    if (::connect(socket, address, length) == 0)
        return restore();
    if (errno != EINPROGRESS)
        return -1;
    pollfd wait{socket, POLLOUT | POLLIN, 0};
    int ready = 0;
    do
        ready = poll(&wait, 1, int(limit.count()));
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return -1;
    int pending = 0;
    socklen_t size = sizeof pending;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending != 0)
        return -1;
    return restore();
}

std::optional<std::vector<std::shared_ptr<NServerNode1>>>
NNewAddrBook::GetABFromServer(const QString& address, int port, NServerNode1* parent,
                              std::chrono::milliseconds limit, PeerReadingStop* stop) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return std::nullopt;
    const auto finish = [stop, socket] {
        if (stop)
            stop->Unwatch();
        close(socket);
    };
    const timeval receiveLimit = AsTimeval(limit);
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &receiveLimit, sizeof receiveLimit);

    std::vector<std::shared_ptr<NServerNode1>> entries;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(quint16(port));
    if ((stop && !stop->Watch(socket)) ||
        inet_pton(AF_INET, address.toLatin1().constData(), &peer.sin_addr) != 1 ||
        ConnectSense(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer, limit) != 0) {
        finish();
        return entries;
    }

    char buffer[kRecordBuffer];
    size_t held = 0;
    size_t expected = 0; // the whole record's size, length included; 0 while unknown
    quint64 skipping = 0; // bytes of an oversized record still to drop
    for (;;) {
        if (skipping > 0) {
            const size_t dropped = size_t(std::min<quint64>(skipping, held));
            std::memmove(buffer, buffer + dropped, held - dropped);
            held -= dropped;
            skipping -= dropped;
        }
        if (skipping == 0 && expected == 0 && held >= 4) {
            quint32 length = 0;
            std::memcpy(&length, buffer, 4);
            length = ntohl(length);
            if (length > kGarbageLength)
                break;
            if (4 + size_t(length) > kRecordBuffer)
                skipping = 4 + quint64(length);
            else
                expected = 4 + size_t(length);
            continue;
        }
        if (expected > 0 && held >= expected) {
            QVariant record;
            if (ParsePropertyList(QByteArray(buffer + 4, qsizetype(expected - 4)), &record) &&
                record.typeId() == QMetaType::QVariantMap)
                entries.push_back(ServerNodeWithPABValues(record.toMap(), parent));
            if (entries.size() >= size_t(kMaxPeerEntries))
                break;
            std::memmove(buffer, buffer + expected, held - expected);
            held -= expected;
            expected = 0;
            continue;
        }
        const ssize_t received = recv(socket, buffer + held, kRecordBuffer - held, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            break;
        held += size_t(received);
    }
    finish();
    return entries;
}

std::shared_ptr<NServerNode1> NNewAddrBook::ServerNodeWithPABValues(const QVariantMap& values,
                                                                   NServerNode1* parent) {
    using namespace ab;
    auto entry = std::make_shared<NServerNode1>();
    // Text bytes; a number or a list in their place is no text (42 would become the address "42").
    const auto text = [&values](const char* key) {
        const QVariant value = values.value(QLatin1String(key));
        const int type = value.typeId();
        return type == QMetaType::QByteArray || type == QMetaType::QString
                   ? QString::fromUtf8(value.toByteArray())
                   : QString();
    };
    const auto string = [&values](const char* key) {
        const QVariant value = values.value(QLatin1String(key));
        return value.typeId() == QMetaType::QString ? value : QVariant();
    };
    entry->setValue(kKeyName, string("name"));
    entry->setValue(kKeyRFolder, string("remote"));
    entry->setValue(kKeyLFolder, string("local"));
    entry->setValue(kKeyNameAddress, QString(""));
    for (const auto& [wire, attribute] : {std::pair{"addr", kKeyAddress}, {"user", kKeyUser}, {"HttpUrl", kKeyHttp}}) {
        const QString value = text(wire);
        if (!value.isEmpty())
            entry->setValue(attribute, value);
    }
    entry->SetPass(text("pass"));

    static const PABKey numbers[] = {
        {"OSType", kKeyOsType, false},  {"alive", kKeyKeepAlive, true},   {"keepsec", kKeyKeepAliveVal, false},
        {"passive", kKeyPassive, true}, {"percent", kKeyConvertNN, true}, {"setperm", kKeyChmod, true},
        {"permval", kKeyChmodVal, false}, {"protc", kKeyProtC, true},     {"protocol", kKeyProtocol, false},
        {"unicode", kKeyEncoding, false},
    };
    for (const PABKey& key : numbers) {
        const QVariant value = values.value(QLatin1String(key.wire));
        if (value.typeId() != QMetaType::QByteArray || value.toByteArray().isEmpty())
            continue;
        const quint64 number = LittleEndian(value.toByteArray());
        entry->setValue(key.attribute, key.flag ? QVariant(number != 0) : QVariant(qint64(number)));
    }

    entry->setValue(kKeyProxy, qint64(0));
    entry->setValue(kKeyProxySet, false);
    entry->setValue(kKeyProxyVal, QByteArray());
    if (entry->value(kKeyOsType).toLongLong() < 1)
        entry->setValue(kKeyOsType, qint64(1));
    entry->setParent(parent);
    return entry;
}

void NNewAddrBook::FetchPeer(const std::shared_ptr<NServerNode1>& peer) {
    if (!peer || peer->childrenRead() || iPeersReading.contains(peer.get()))
        return;
    iPeersReading.insert(peer.get());
    auto answer = std::make_shared<std::optional<std::vector<std::shared_ptr<NServerNode1>>>>();
    auto stop = std::make_shared<PeerReadingStop>();
    const QString address = peer->address();
    const int port = int(peer->proxy());
    const std::chrono::milliseconds limit = iPeerLimit;
    // The thread holds the peer row: the entries' parent stays valid even when the peer leaves the list
    // before they arrive.
    QThread* reader = QThread::create([answer, address, port, limit, peer, stop] {
        *answer = GetABFromServer(address, port, peer.get(), limit, stop.get());
    });
    iPeerReaders.emplace_back(reader, stop);
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    connect(reader, &QThread::finished, this, [this, answer, peer, stop] {
        std::erase_if(iPeerReaders, [&stop](const auto& running) { return running.second == stop; });
        iPeersReading.remove(peer.get());
        if (!*answer)
            return;
        // A peer that left meanwhile is a row of no list: its entries are dropped with it.
        if (std::find(iPABNodes.begin(), iPABNodes.end(), peer) == iPABNodes.end())
            return;
        peer->setChildren(std::move(**answer));
        emit peerChildrenChanged(peer.get());
    });
    reader->start();
}
