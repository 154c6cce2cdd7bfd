#include "platform/notify/DesktopNotification.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {

constexpr char kConnectionName[] = "kestrow-notify";
constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";

} // namespace

namespace notify {

bool Post(const QString& title, const QString& body) {
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QString::fromLatin1(kConnectionName));
    if (!bus.isConnected()) {
        // A failed connection is kept under its name: forget it, so a bus that comes later is reached.
        QDBusConnection::disconnectFromBus(QString::fromLatin1(kConnectionName));
        return false;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                       QString::fromLatin1(kService), QStringLiteral("Notify"));
    // The service reads the body as markup: a file name's "<" or "&" would break the text or format it.
    call << QStringLiteral("Kestrow") << 0u << QString() << title << body.toHtmlEscaped() << QStringList()
         << QVariantMap() << -1;
    // Sent without waiting for the service's answer: a slow or hung service must not hold the window up.
    return bus.send(call);
}

void ResetConnection() {
    QDBusConnection::disconnectFromBus(QString::fromLatin1(kConnectionName));
}

} // namespace notify
