#include "platform/notify/DesktopNotification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QStringList>
#include <QVariantMap>

namespace {

constexpr char kConnectionName[] = "kestrow-notify";
constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
// The launcher entry of the docks that show counts on application icons: any object path will do, the
// application is named by its desktop entry.
constexpr char kLauncherInterface[] = "com.canonical.Unity.LauncherEntry";
constexpr char kLauncherPath[] = "/com/canonical/unity/launcherentry/kestrow";
constexpr char kDesktopEntry[] = "application://kestrow.desktop";

} // namespace

namespace notify {

QString ApplicationName() {
    return QStringLiteral("Kestrow");
}

QStringList RegisteredNames() {
    return {QStringLiteral("Logged to a server"),
            QStringLiteral("Download finished"),
            QStringLiteral("Upload finished"),
            QStringLiteral("Server to server transfer finished"),
            QStringLiteral("Synchronization finished"),
            QStringLiteral("Queue Manager tasks finished")};
}

namespace {
QString& ConnectionName() {
    static QString name;
    return name;
}

// A bus that could not be reached is tried again only a while later: each try may take tens of
// milliseconds, and the queue reports after every row that starts or ends.
constexpr qint64 kRetryAfterMs = 10000;
QString& FailedName() {
    static QString name;
    return name;
}
QElapsedTimer& FailedAt() {
    static QElapsedTimer clock;
    return clock;
}

QDBusConnection Connect(const QString& address, const QString& name) {
    return address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                             : QDBusConnection::connectToBus(address, name);
}

// The session bus, connected anew when the environment names another one; not connected without a bus.
QDBusConnection SessionBus() {
    // The address is read each time: the system library keeps the first session address it saw for the
    // whole process, and the bus may have changed since (a desktop session started after the program).
    // Connecting under a name already used hands back that connection whatever its bus: the name carries the
    // address, and a connection found closed (its bus went away) is dropped and made anew.
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    const QString name = QString::fromLatin1(kConnectionName) + QLatin1Char(' ') + address;
    if (FailedName() == name && FailedAt().isValid() && FailedAt().elapsed() < kRetryAfterMs)
        return QDBusConnection(QString());
    if (ConnectionName() != name) {
        if (!ConnectionName().isEmpty())
            QDBusConnection::disconnectFromBus(ConnectionName());
        ConnectionName() = name;
    }
    QDBusConnection bus = Connect(address, name);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        bus = Connect(address, name);
    }
    if (!bus.isConnected()) {
        // A failed connection is kept under its name: forget it, so a bus that comes later is reached.
        QDBusConnection::disconnectFromBus(name);
        FailedName() = name;
        FailedAt().start();
    }
    return bus;
}

bool Send(const QString& title, const QString& body, const QVariantMap& hints) {
    QDBusConnection bus = SessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                       QString::fromLatin1(kService), QStringLiteral("Notify"));
    // The service reads the body as markup: a file name's "<" or "&" would break the text or format it.
    call << ApplicationName() << 0u << QString() << title << body.toHtmlEscaped() << QStringList() << hints << -1;
    // Sent without waiting for the service's answer: a slow or hung service must not hold the window up.
    return bus.send(call);
}
} // namespace

bool Post(const QString& title, const QString& body) {
    return Send(title, body, QVariantMap());
}

bool PostNamed(const QString& name, const QString& title, const QString& body) {
    if (!RegisteredNames().contains(name))
        return false;
    return Send(title, body, QVariantMap{{QStringLiteral("x-kestrow-name"), name}});
}

bool SetLauncherCount(int count) {
    QDBusConnection bus = SessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage update = QDBusMessage::createSignal(QString::fromLatin1(kLauncherPath),
                                                     QString::fromLatin1(kLauncherInterface),
                                                     QStringLiteral("Update"));
    update << QString::fromLatin1(kDesktopEntry)
           << QVariantMap{{QStringLiteral("count"), static_cast<qint64>(count > 0 ? count : 0)},
                          {QStringLiteral("count-visible"), count > 0}};
    return bus.send(update);
}

void ResetConnection() {
    FailedName().clear();
    if (!ConnectionName().isEmpty())
        QDBusConnection::disconnectFromBus(ConnectionName());
    ConnectionName().clear();
}

} // namespace notify
