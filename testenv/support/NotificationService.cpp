/*
 * Records Notify calls on a private session bus and answers each with a notification id, while
 * also collecting launcher-entry Update signals. Start brings the bus up, claims the notifications
 * name and object path, and subscribes the launcher helper to Update; a failure at any step
 * returns false with a message naming the bus address.
 */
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
    if (!bus.Start(error))
        return false;
    QDBusConnection connection = bus.Connect(QString::fromLatin1(kConnectionName));
    if (!connection.isConnected() || !connection.registerService("org.freedesktop.Notifications") ||
        !connection.registerVirtualObject("/org/freedesktop/Notifications", this)) {
        *error = "the notification service could not be set up on " + bus.Address().toStdString();
        return false;
    }
    // Empty service and path match the signal from any sender and any object.
    if (!connection.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                            QStringLiteral("Update"), &launcher, SLOT(Update(QString, QVariantMap)))) {
        *error = "the launcher-entry signal could not be watched on " + bus.Address().toStdString();
        return false;
    }
    return true;
}

void NotificationService::Stop() {
    bus.Stop();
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
    // Every call gets id 1; the 1u makes the reply value a D-Bus uint32.
    connection.send(message.createReply(QVariantList{1u}));
    return true;
}

} // namespace testenv
