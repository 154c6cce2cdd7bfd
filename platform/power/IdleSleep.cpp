#include "platform/power/IdleSleep.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <cstdio>

namespace {
constexpr char kConnectionName[] = "kestrow-power";
// The login manager answers at once; a bus that does not is not waited for long.
constexpr int kCallTimeoutMs = 2000;

QString SystemBusAddress() {
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return address.isEmpty() ? QStringLiteral("unix:path=/run/dbus/system_bus_socket") : address;
}

QDBusUnixFileDescriptor& Lock() {
    static QDBusUnixFileDescriptor lock;
    return lock;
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
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QStringLiteral("Kestrow") << QStringLiteral("Transfer in progress")
         << QStringLiteral("block");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        std::fprintf(stderr, "Idle sleep - no lock: %s\n", qPrintable(reply.errorMessage()));
        return;
    }
    lock = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    if (lock.isValid())
        std::fprintf(stderr, "Idle sleep - not allowed because of transfer in progress.\n");
}

bool IdleSleepRefused() {
    return Lock().isValid();
}

void ResetConnection() {
    Lock() = QDBusUnixFileDescriptor();
    if (!ConnectionName().isEmpty())
        QDBusConnection::disconnectFromBus(ConnectionName());
    ConnectionName().clear();
}

} // namespace power
