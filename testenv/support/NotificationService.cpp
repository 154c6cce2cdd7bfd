#include "testenv/support/NotificationService.h"

#include <QDBusMessage>

namespace testenv {

namespace {
constexpr char kConnectionName[] = "testenv-notification-service";
}

NotificationService::~NotificationService() {
    Stop();
}

bool NotificationService::Start(std::string* error) {
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                                 "--address=unix:path=" + folder.filePath("bus")});
    if (!daemon.waitForReadyRead(5000)) {
        *error = "dbus-daemon: " + daemon.errorString().toStdString();
        return false;
    }
    const QByteArray address = daemon.readLine().trimmed();
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), kConnectionName);
    connected = true;
    if (!bus.isConnected() || !bus.registerService("org.freedesktop.Notifications") ||
        !bus.registerVirtualObject("/org/freedesktop/Notifications", this)) {
        *error = "the notification service could not be set up on " + address.toStdString();
        return false;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    return true;
}

void NotificationService::Stop() {
    if (connected)
        QDBusConnection::disconnectFromBus(kConnectionName);
    connected = false;
    if (daemon.state() != QProcess::NotRunning) {
        daemon.kill();
        daemon.waitForFinished(5000);
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

std::vector<QVariantList> NotificationService::Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
}

bool NotificationService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.member() != QLatin1String("Notify"))
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(message.arguments());
    }
    connection.send(message.createReply(QVariantList{1u}));
    return true;
}

} // namespace testenv
