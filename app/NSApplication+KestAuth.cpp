#include "app/NSApplication+KestAuth.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QFile>
#include <QVariantMap>

#include <optional>
#include <unistd.h>
#include <utility>

namespace {

constexpr char kAuthority[] = "org.freedesktop.PolicyKit1";
constexpr char kAuthorityPath[] = "/org/freedesktop/PolicyKit1/Authority";
constexpr char kAuthorityInterface[] = "org.freedesktop.PolicyKit1.Authority";
constexpr char kNotRegistered[] = "not registered";
constexpr quint32 kAllowUserInteraction = 1;
// The user may take their time in the authentication dialog.
constexpr int kAnswerTimeoutMs = 10 * 60 * 1000;
// A question that needs no user: the time polkitd may take to be started by the bus and answer.
constexpr int kQuickAnswerTimeoutMs = 10 * 1000;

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

// Asks polkit whether this process has the right, waiting for the answer in a local event loop: the windows
// keep painting while the agent asks; the user's input waits for the answer. Empty when polkit refused the
// question (the log says why); else whether the right is granted and whether the user could be asked for it.
std::optional<std::pair<bool, bool>> Check(QDBusConnection& bus, quint32 flags, int timeoutMs) {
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
    call << QVariant::fromValue(subject) << QString::fromLatin1(KestAuth::kRightName)
         << QVariant::fromValue(details) << flags << QString();
    const QDBusPendingCall pending = bus.asyncCall(call, timeoutMs);
    if (!pending.isFinished()) {
        QDBusPendingCallWatcher watcher(pending);
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    const QDBusMessage reply = pending.reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorMessage().contains(QLatin1String(kNotRegistered)))
            qWarning("Authorization: polkit does not know %s: its policy is not installed",
                     KestAuth::kRightName);
        else
            qWarning("Authorization: polkit did not answer for %s: %s", KestAuth::kRightName,
                     qPrintable(reply.errorMessage()));
        return std::nullopt;
    }
    if (reply.arguments().isEmpty())
        return std::nullopt;
    const QDBusArgument result = reply.arguments().constFirst().value<QDBusArgument>();
    bool authorized = false;
    bool challenge = false;
    result.beginStructure();
    result >> authorized >> challenge;
    return std::pair(authorized, challenge);
}

} // namespace

bool KestAuth::IsUserAuthorized() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        qWarning("Authorization: no system bus, so no polkit to ask: %s refused", kRightName);
        return false;
    }
    // First without asking the user, which a working polkit answers at once: one that does not answer is
    // not waited for as long as the user may take in the authentication dialog.
    const std::optional<std::pair<bool, bool>> quick = Check(bus, 0, kQuickAnswerTimeoutMs);
    if (!quick || quick->first || !quick->second)
        return quick && quick->first;
    const std::optional<std::pair<bool, bool>> asked = Check(bus, kAllowUserInteraction, kAnswerTimeoutMs);
    return asked && asked->first;
}
