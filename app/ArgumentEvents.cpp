#include "app/ArgumentEvents.h"

#include "foundation/util/ConnectionURL.h"
#include "platform/events/AEChannel.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

QList<AppleEvent>& Queued() {
    static QList<AppleEvent> queued;
    return queued;
}

// Options of the toolkit that take the next argument as their value.
bool TakesValue(const char* option) {
    static const char* const withValue[] = {
        "-platform",     "-platformpluginpath", "-platformtheme", "-plugin",     "-qwindowgeometry",
        "-qwindowtitle", "-qwindowicon",        "-style",         "-stylesheet", "-session",
        "-display",      "-geometry",           "-name",          "-title"};
    for (const char* known : withValue)
        if (std::strcmp(option, known) == 0 || (option[1] == '-' && std::strcmp(option + 1, known) == 0))
            return true;
    return false;
}

AppleEvent MakeEvent(AEEventClass eventClass, AEEventID eventID) {
    AppleEvent event;
    AECreateAppleEvent(eventClass, eventID, nullptr, kAutoGenerateReturnID, kAnyTransactionID, &event);
    return event;
}

// An argument as a message quotes it: an address without the user and password it may carry, which a
// launcher's log would keep.
QString Quoted(const QString& argument) {
    if (!argument.contains(QLatin1String("://")))
        return argument;
    return QString::fromStdString(AddressWithoutUserInfo(argument.toStdString()));
}

QString Describe(const AppleEvent& event) {
    AEDesc direct;
    if (AEGetParamDesc(&event, keyDirectObject, typeWildCard, &direct) != noErr)
        return QStringLiteral("the request to come forward");
    if (direct.descriptorType == typeAEList && !direct.items.isEmpty())
        direct = direct.items.first();
    return Quoted(QString::fromUtf8(direct.data));
}

} // namespace

QList<AppleEvent> ArgumentEvents(int argc, char** argv, bool reopenWhenNone, QStringList* unusable) {
    QList<AppleEvent> events;
    bool anyArgument = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] == '-') {
            if (TakesValue(argument))
                ++i;
            continue;
        }
        anyArgument = true;
        const QString text = QString::fromLocal8Bit(argument);
        if (text.startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive) ||
            text.startsWith(QLatin1String("sftp://"), Qt::CaseInsensitive)) {
            AppleEvent event = MakeEvent(kInternetEventClass, kAEGetURL);
            const QByteArray url = text.toUtf8();
            AEPutParamPtr(&event, keyDirectObject, typeChar, url.constData(), url.size());
            events.append(event);
            continue;
        }
        const QFileInfo info(text);
        if (!info.exists()) {
            if (unusable)
                unusable->append(text);
            continue;
        }
        AppleEvent event = MakeEvent(kCoreEventClass, kAEOpenDocuments);
        const QByteArray path = info.absoluteFilePath().toUtf8();
        AEDescList files;
        AECreateList(&files);
        AEPutPtr(&files, 0, typeFileURL, path.constData(), path.size());
        AEPutParamDesc(&event, keyDirectObject, &files);
        events.append(event);
    }
    if (!anyArgument && reopenWhenNone)
        events.append(MakeEvent(kCoreEventClass, kAEReopenApplication));
    return events;
}

bool SendArgumentsToRunningInstance(int argc, char** argv, int* exitStatus,
                                    std::chrono::milliseconds answerLimit) {
    // One limit for all the answers: a hung instance must not hold a start with many arguments for as many
    // times as long.
    const QDeadlineTimer deadline(answerLimit);
    // An instance that quits while this start talks to it drops the connection unanswered: then this start
    // claims again, and becomes the instance once the other has let go.
    for (int claim = 0;; ++claim) {
        const AEChannelRole role = AEClaimChannel();
        if (role == AEChannelRole::Unreachable) {
            // Running beside it would make two writers of the address book and the settings.
            std::fprintf(stderr, "kestrow: another Kestrow of this user is running but does not answer; this "
                                 "start ends so that it alone writes the address book and the settings\n");
            *exitStatus = 1;
            return true;
        }
        QStringList unusable;
        if (role != AEChannelRole::Client) {
            // The first start opens its own windows: only what the arguments name is left to do.
            Queued() = ArgumentEvents(argc, argv, false, &unusable);
            for (const QString& argument : unusable)
                qWarning("%s: no such file or folder", qPrintable(Quoted(argument)));
            return false;
        }
        const QList<AppleEvent> events = ArgumentEvents(argc, argv, true, &unusable);
        const SInt32 instance = AERunningInstancePid();
        AEAddressDesc target;
        AECreateDesc(typeKernelProcessID, &instance, sizeof instance, &target);
        int status = 0;
        bool claimAgain = false;
        for (qsizetype i = 0; i < events.size(); ++i) {
            const AppleEvent& made = events.at(i);
            AppleEvent event;
            AECreateAppleEvent(made.eventClass, made.eventID, &target, kAutoGenerateReturnID,
                               kAnyTransactionID, &event);
            event.params = made.params;
            AppleEvent reply;
            const qint64 leftMs = deadline.remainingTime();
            // An event not sent once the time is up is not acted on later either.
            OSErr err = errAETimeout;
            if (leftMs > 0)
                err = AESend(&event, &reply, kAEWaitReply, kAENormalPriority,
                             SInt32((leftMs * kTicksPerSecond + 999) / 1000));
            if (err == procNotFound && i == 0 && claim == 0) {
                claimAgain = true;
                break;
            }
            SInt32 handlerError = noErr;
            if (err == noErr)
                AEGetParamPtr(&reply, keyErrorNumber, typeSInt32, nullptr, &handlerError, sizeof handlerError,
                              nullptr);
            const QByteArray what = Describe(made).toLocal8Bit();
            if (err != noErr) {
                std::fprintf(stderr, "kestrow: %s could not be delivered to the running Kestrow (error %d)\n",
                             what.constData(), int(err));
                status = 1;
            } else if (handlerError == errAEEventNotHandled) {
                std::fprintf(stderr, "kestrow: the running Kestrow does not handle %s\n", what.constData());
                status = 1;
            } else if (handlerError != noErr) {
                std::fprintf(stderr, "kestrow: the running Kestrow could not open %s (error %d)\n",
                             what.constData(), int(handlerError));
                status = 1;
            }
        }
        AECloseChannel();
        if (claimAgain)
            continue;
        for (const QString& argument : unusable) {
            std::fprintf(stderr, "kestrow: %s: no such file or folder\n",
                         Quoted(argument).toLocal8Bit().constData());
            status = 1;
        }
        *exitStatus = status;
        return true;
    }
}

QList<AppleEvent> TakeQueuedArgumentEvents() {
    return std::exchange(Queued(), {});
}
