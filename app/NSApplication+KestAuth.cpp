#include "app/NSApplication+KestAuth.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QFile>
#include <QVariantMap>

#include <unistd.h>

namespace {

constexpr char kAuthority[] = "org.freedesktop.PolicyKit1";
constexpr char kAuthorityPath[] = "/org/freedesktop/PolicyKit1/Authority";
constexpr char kAuthorityInterface[] = "org.freedesktop.PolicyKit1.Authority";
constexpr char kNotRegistered[] = "not registered";
constexpr quint32 kAllowUserInteraction = 1;
// The user may take their time in the authentication dialog.
constexpr int kAnswerTimeoutMs = 10 * 60 * 1000;

// The process's start time in clock ticks since boot, the 22nd field of /proc/self/stat. polkit takes it with
// the process id so that a later process with the same id is not taken for this one.
quint64 StartTime() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The command name in parentheses may hold spaces: the fields are counted after its closing one.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 19 ? fields.at(19).toULongLong() : 0;
}

} // namespace

bool KestAuth::IsUserAuthorized() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qWarning("Authorization: no system bus, so no polkit to ask: %s refused", kRightName);
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kAuthority), QLatin1String(kAuthorityPath), QLatin1String(kAuthorityInterface),
        QStringLiteral("CheckAuthorization"));
    QDBusArgument subject;
    subject.beginStructure();
    subject << QStringLiteral("unix-process")
            << QVariantMap{{QStringLiteral("pid"), QVariant::fromValue(quint32(getpid()))},
                           {QStringLiteral("start-time"), QVariant::fromValue(StartTime())}};
    subject.endStructure();
    QDBusArgument details;
    details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    details.endMap();
    call << QVariant::fromValue(subject) << QString::fromLatin1(kRightName) << QVariant::fromValue(details)
         << kAllowUserInteraction << QString();
    // The windows keep painting while the agent asks; the user's input waits for the answer.
    const QDBusPendingCall pending = bus.asyncCall(call, kAnswerTimeoutMs);
    if (!pending.isFinished()) {
        QDBusPendingCallWatcher watcher(pending);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    const QDBusMessage reply = pending.reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorMessage().contains(QLatin1String(kNotRegistered)))
            qWarning("Authorization: polkit does not know %s: its policy is not installed", kRightName);
        else
            qWarning("Authorization: polkit did not answer for %s: %s", kRightName,
                     qPrintable(reply.errorMessage()));
        return false;
    }
    if (reply.arguments().isEmpty())
        return false;
    const QDBusArgument result = reply.arguments().constFirst().value<QDBusArgument>();
    bool authorized = false;
    bool challenge = false;
    result.beginStructure();
    result >> authorized >> challenge;
    return authorized;
}
