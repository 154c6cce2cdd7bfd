#include "platform/power/IdleSleep.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QPointer>

#include <cstdio>

namespace {
constexpr char kConnectionName[] = "kestrow-power";
// The login manager answers at once; an answer that has not come by then is given up.
constexpr int kCallTimeoutMs = 2000;

QString SystemBusAddress() {
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return address.isEmpty() ? QStringLiteral("unix:path=/run/dbus/system_bus_socket") : address;
}

QDBusUnixFileDescriptor& Lock() {
    static QDBusUnixFileDescriptor lock;
    return lock;
}

// The lock is asked for without waiting: a login manager that does not answer must not stall the main
// thread. What the counter wants when the answer comes decides whether the lock is kept.
struct Request {
    QPointer<QDBusPendingCallWatcher> watcher;
    bool wanted = false;
};

Request& Pending() {
    static Request request;
    return request;
}

void ForgetPending() {
    if (Pending().watcher)
        Pending().watcher->deleteLater();
    Pending().watcher = nullptr;
    Pending().wanted = false;
}

void TakeAnswer(QDBusPendingCallWatcher* watcher) {
    if (watcher != Pending().watcher)
        return;
    const bool wanted = Pending().wanted;
    ForgetPending();
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
    if (reply.isError()) {
        std::fprintf(stderr, "Idle sleep - no lock: %s\n", qPrintable(reply.error().message()));
        return;
    }
    // The transfers ended while the answer was on its way: the descriptor closes here, ending the lock.
    if (!wanted || !reply.value().isValid())
        return;
    Lock() = reply.value();
    std::fprintf(stderr, "Idle sleep - not allowed because of transfer in progress.\n");
}

QString& ConnectionName() {
    static QString name;
    return name;
}

// A connection is kept under its name whatever became of its bus, and connecting again under that name hands
// back the old one: the name carries the address, and a connection found closed is dropped and made anew, so
// a bus that went away and came back (at the same or a new address) is reached.
QDBusConnection SystemBus() {
    const QString address = SystemBusAddress();
    const QString name = QString::fromLatin1(kConnectionName) + QLatin1Char(' ') + address;
    if (ConnectionName() != name) {
        if (!ConnectionName().isEmpty())
            QDBusConnection::disconnectFromBus(ConnectionName());
        ConnectionName() = name;
        // An answer from the bus that was there before is no lock on this one.
        ForgetPending();
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        bus = QDBusConnection::connectToBus(address, name);
        if (!bus.isConnected())
            QDBusConnection::disconnectFromBus(name);
    }
    return bus;
}
} // namespace

namespace power {

void RefuseIdleSleep(bool refuse) {
    QDBusUnixFileDescriptor& lock = Lock();
    if (Pending().watcher)
        Pending().wanted = refuse;
    if (!refuse) {
        if (lock.isValid())
            std::fprintf(stderr, "Idle sleep - allowed.\n");
        // The last copy of the descriptor closing ends the lock.
        lock = QDBusUnixFileDescriptor();
        return;
    }
    if (lock.isValid())
        return;
    QDBusConnection bus = SystemBus();
    if (Pending().watcher || !bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QStringLiteral("Kestrow") << QStringLiteral("Transfer in progress")
         << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs));
    Pending().watcher = watcher;
    Pending().wanted = true;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &TakeAnswer);
}

bool IdleSleepPending() {
    return !Pending().watcher.isNull();
}

bool IdleSleepRefused() {
    return Lock().isValid();
}

void ResetConnection() {
    ForgetPending();
    Lock() = QDBusUnixFileDescriptor();
    if (!ConnectionName().isEmpty())
        QDBusConnection::disconnectFromBus(ConnectionName());
    ConnectionName().clear();
}

} // namespace power
