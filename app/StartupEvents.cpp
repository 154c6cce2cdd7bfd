#include "app/StartupEvents.h"

#include "app/ArgumentEvents.h"
#include "app/ScriptEvents.h"
#include "app/UrlEvents.h"
#include "document/NDocument.h"
#include "platform/events/AEChannel.h"
#include "window/NMain.h"
#include "window/WndController.h"

#include <QApplication>
#include <QMainWindow>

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

void DispatchQueuedArgumentEvents() {
    AEStartServing();
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { AECloseChannel(); });
    for (const AppleEvent& event : TakeQueuedArgumentEvents())
        AEDispatchLocal(event);
}
