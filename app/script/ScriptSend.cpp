#include "app/script/ScriptSend.h"

#include "app/script/ScriptClient.h"
#include "platform/events/AEChannel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <spawn.h>

extern char** environ;

namespace {

constexpr int kAnswerLimitMs = 60000;
constexpr int kStartLimitMs = 30000;
constexpr int kClaimPauseMs = 100;

// Kestrow beside this program, else the one on the PATH.
QString KestrowProgram() {
    const QString beside = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).path() +
                           QStringLiteral("/kestrow");
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStandardPaths::findExecutable(QStringLiteral("kestrow"));
}

bool StartKestrow(QString* failure) {
    const QString program = KestrowProgram();
    if (program.isEmpty()) {
        *failure = QStringLiteral("Kestrow is not installed");
        return false;
    }
    const QByteArray path = QFile::encodeName(program);
    char* argv[] = {const_cast<char*>(path.constData()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path.constData(), nullptr, nullptr, argv, environ) != 0) {
        *failure = QStringLiteral("Kestrow could not be started");
        return false;
    }
    return true;
}

// Connects to the running Kestrow; the droplet starts one when none runs and waits until it answers. After
// a Kestrow that went away (it was quitting: `gone` is its process), that one, still holding its place for a
// moment, or one that cannot be reached yet is waited for too.
bool Connect(bool droplet, pid_t gone, QString* failure) {
    bool started = false;
    QDeadlineTimer deadline(kStartLimitMs);
    for (;;) {
        const AEChannelRole role = AEClaimChannel();
        if (role == AEChannelRole::Client && (gone == 0 || AERunningInstancePid() != gone))
            return true;
        AECloseChannel();
        if ((role == AEChannelRole::Unreachable || role == AEChannelRole::Client) && gone != 0 &&
            !deadline.hasExpired()) {
            QThread::msleep(kClaimPauseMs);
            continue;
        }
        if (role == AEChannelRole::Client) {
            *failure = QStringLiteral("the Kestrow that was quitting does not go");
            return false;
        }
        if (role == AEChannelRole::Unreachable && !started) {
            *failure = QStringLiteral("the running Kestrow does not answer");
            return false;
        }
        if (!droplet) {
            *failure = QStringLiteral("Kestrow is not running");
            return false;
        }
        if (!started && !StartKestrow(failure))
            return false;
        started = true;
        if (deadline.hasExpired()) {
            *failure = QStringLiteral("the Kestrow started for the droplet does not answer");
            return false;
        }
        QThread::msleep(kClaimPauseMs);
    }
}

OSErr Send(const AppleEvent& made, AppleEvent* reply) {
    AppleEvent event = MakeKestrowEvent(made.eventClass, made.eventID);
    event.params = made.params;
    const OSErr err = SendToKestrow(event, reply, kAnswerLimitMs / 1000);
    SInt32 handlerError = noErr;
    if (err == noErr)
        AEGetParamPtr(reply, keyErrorNumber, typeSInt32, nullptr, &handlerError, sizeof handlerError,
                      nullptr);
    return err != noErr ? err : OSErr(handlerError);
}

} // namespace

bool SendScriptEvent(const AppleEvent& event, bool droplet, AppleEvent* reply, QString* failure) {
    OSErr err = noErr;
    // A Kestrow that is quitting may take the connection and go without an answer. What was dropped on a
    // droplet is not lost for that: it waits for that Kestrow to be gone and hands it to a new one.
    pid_t gone = 0;
    for (int attempt = 0; attempt < (droplet ? 2 : 1); ++attempt) {
        if (!Connect(droplet, gone, failure))
            return false;
        gone = AERunningInstancePid();
        err = noErr;
        if (droplet) {
            AppleEvent noop;
            noop.eventClass = FourCC("ascr");
            noop.eventID = FourCC("noop");
            AppleEvent ignored;
            err = Send(noop, &ignored);
        }
        if (err == noErr)
            err = Send(event, reply);
        AECloseChannel();
        if (err != procNotFound)
            break;
    }
    if (err != noErr)
        *failure = QStringLiteral("the request could not be delivered to Kestrow (error %1)").arg(err);
    return err == noErr;
}
