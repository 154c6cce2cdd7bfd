#include "app/StartupEvents.h"

#include "app/ArgumentEvents.h"
#include "app/ScriptEvents.h"
#include "app/UrlEvents.h"
#include "document/NDocument.h"
#include "platform/events/AEChannel.h"
#include "window/NMain.h"
#include "window/WndController.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMainWindow>
#include <QTimer>
#include <QWindow>

namespace {

// Marks the next main window as opened on behalf of a script.
OSErr HandleScriptNoopEvent(const AppleEvent*, AppleEvent*, SRefCon) {
    NMain::DropletWindowFlag = true;
    return noErr;
}

// Another start of the program without arguments: a new main window when none is open, else the front one
// comes forward.
OSErr HandleReopenEvent(const AppleEvent*, AppleEvent*, SRefCon) {
    NMain* main = NMain::Shared();
    if (!main->IsReady())
        return noErr; // the first windows are on their way
    const QList<NDocument*>& documents = main->Documents();
    if (documents.isEmpty()) {
        main->iUserNewDocument = 1;
        auto* document = new NDocument();
        document->MakeWindowControllers();
        main->iUserNewDocument = 0;
        if (WndController* controller = document->WC()) {
            controller->iDeleteDocumentOnClose = true;
            controller->Window()->show();
        }
        qCDebug(lcEvents, "Reopen: a new main window");
        return noErr;
    }
    QWidget* front = QApplication::activeWindow();
    if (front == nullptr || !qobject_cast<QMainWindow*>(front)) {
        for (NDocument* document : documents)
            if (WndController* controller = document->WC())
                front = controller->Window();
    }
    if (front == nullptr)
        return noErr;
    if (front->isMinimized())
        front->showNormal();
    front->show();
    front->raise();
    front->activateWindow();
    qCDebug(lcEvents, "Reopen: the front window came forward");
    return noErr;
}

// The windows a start opened are settled once the window system has shown every one of them and made one
// active: the locked windows bring their group to the front when one of them becomes active.
bool WindowsSettled() {
    bool shown = false;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible() || window->type() != Qt::Window)
            continue;
        if (!window->isExposed())
            return false;
        shown = true;
    }
    return !shown || QGuiApplication::focusWindow() != nullptr;
}

} // namespace

void InstallStartupEventHandlers(int step) {
    switch (step) {
    case 5:
        AEInstallEventHandler(kInternetEventClass, kAEGetURL, HandleGetURLEvent, nullptr, false);
        AEInstallEventHandler(FourCC("ascr"), FourCC("noop"), HandleScriptNoopEvent, nullptr, false);
        break;
    case 10:
        AEInstallEventHandler(kWidgetEventClass, kWidgetUploadEvent, HandleWidgetUploadEvent, nullptr, false);
        gWidgetAnswer = SendWidgetAnswer;
        break;
    case 14:
        AEInstallEventHandler(kUploadItemsEventClass, kUploadItemsEvent, HandleUploadItemsEvent, nullptr, false);
        // The application's own events, ready before the event loop runs.
        InstallScriptEventHandlers();
        AEInstallEventHandler(kCoreEventClass, kAEReopenApplication, HandleReopenEvent, nullptr, false);
        break;
    default:
        break;
    }
}

void DispatchQueuedArgumentEvents(std::chrono::milliseconds settleLimit) {
    AEStartServing();
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { AECloseChannel(); });
    const QList<AppleEvent> events = TakeQueuedArgumentEvents();
    if (events.isEmpty())
        return;
    // What the arguments open comes after the first windows have come up: a transfer manager shown for a
    // link while they are still on their way would end behind them, out of the user's sight.
    const QDeadlineTimer deadline(settleLimit);
    auto* poll = new QTimer(qApp);
    poll->setInterval(20);
    const auto dispatch = [events, deadline, poll] {
        if (!WindowsSettled() && !deadline.hasExpired())
            return;
        poll->stop();
        poll->deleteLater();
        for (const AppleEvent& event : events)
            AEDispatchLocal(event);
    };
    QObject::connect(poll, &QTimer::timeout, qApp, dispatch);
    poll->start();
}
