// The kestrow program: prints its version with --version; hands its arguments to the running instance when
// there is one; otherwise runs start-up, then the event loop, whose first turn is the launch sequence that
// opens the first main windows.
#include "addressbook/NFavorites.h"
#include "addressbook/NNewAddrBook.h"
#include "addressbook/NQuickConn.h"
#include "app/ArgumentEvents.h"
#include "app/NAbout.h"
#include "app/NCombining.h"
#include "app/NDemo.h"
#include "app/NIntro.h"
#include "app/CtCSessions.h"
#include "app/FtpHandlerLink.h"
#include "app/NInitializer.h"
#include "app/NPreferences.h"
#include "app/NSApplication+KestAuth.h"
#include "app/NUpgradeDownloader.h"
#include "app/Signals.h"
#include "app/StartupEvents.h"
#include "askpass/CoreDumps.h"
#include "document/NDocument.h"
#include "foundation/FoundationInitialize.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/defaults/UserDefaults.h"
#include "queue/NMTM.h"
#include "queue/NStatusIcon.h"
#include "queue/history/NNewHistoryLog.h"
#include "queue/task/NPreviewFtpTask.h"
#include "window/NBurn.h"
#include "window/NMain.h"
#include "window/NRendezvous.h"
#include "window/NSideBar.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Once a quit is asked during start-up, every start-up dialog is answered as it comes up: none may wait for
// an answer nobody is there to give.
class StartupDialogCloser : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* widget = qobject_cast<QWidget*>(watched); widget != nullptr && widget->isModal())
                QTimer::singleShot(0, widget, &QWidget::close);
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    // Login and firewall passwords live in this process's memory.
    DisableCoreDumps();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Kestrow %s\n", KESTROW_VERSION);
            return 0;
        }
    }
    // If another instance runs, it gets the arguments as events and this start ends here, before start-up
    // writes anything.
    if (int exitStatus = 0; SendArgumentsToRunningInstance(argc, argv, &exitStatus))
        return exitStatus;
    // Qt's FFmpeg media back end reads the durations and frame sizes the preview shows from the file
    // alone; the GStreamer one knows a sound's length only once it plays. A back end the user chose stays.
    // Set while no thread runs yet, like the rest of the environment.
    setenv("QT_MEDIA_BACKEND", "ffmpeg", 0);
    // Before any thread runs: the environment is never changed afterwards.
    if (!NInitializer::InitializeMain(argc, argv))
        return -1;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrow"));
    QApplication::setApplicationVersion(QStringLiteral(KESTROW_VERSION));
    // Closing the last window quits only when the delegate agrees (not in scheduled mode, not while
    // transfers run).
    QApplication::setQuitOnLastWindowClosed(false);
    FoundationInitialize();
    NPrefs::Initialize();
    NMain* main = NMain::Shared();
    // Watched from here on, before any start-up dialog: a logout's SIGTERM must not wait for someone to
    // answer a warning. Until the event loop runs the quit cannot end it, so a signal then answers the open
    // dialog and the quit follows as the loop's first step.
    bool starting = true;
    bool quitWhileStarting = false;
    StartupDialogCloser closer;
    WatchSignalsOnMainLoop([main, &starting, &quitWhileStarting, &closer] {
        if (!starting) {
            main->Terminate();
            return;
        }
        if (!quitWhileStarting)
            QApplication::instance()->installEventFilter(&closer);
        quitWhileStarting = true;
        if (QWidget* dialog = QApplication::activeModalWidget())
            dialog->close();
    }, ListCtCSessions);
    int status = 0;
    {
        NPrefs prefs;
        main->iRendezvousWindow = NRendezvous::Link();
        main->iBurn = NBurn::Link();
        main->iDefaultHandler = DefaultFtpHandlerLink();
        // Without an update location there is nothing to check: no automatic check, no menu command.
        if (!NUpgradeDownloader::UpdateURL().isEmpty()) {
            main->iUpgrade = NUpgradeDownloader::Link();
            main->iUpgradeCommand = NUpgradeDownloader::CommandLink();
        }
        // First: the history log and the transfer manager show it as they start.
        auto statusIcon = std::make_unique<NStatusIcon>();
        main->iSI = statusIcon.get();
        auto history = std::make_unique<NNewHistoryLog>();
        main->iHistoryWindow = history.get();
        NPreferences::SetHistoryLog(history.get());
        main->iPreferences = NPreferences::Link();
        // The one address book: the sheets, the panes and the quit reach it from here on.
        auto addressBook = std::make_unique<NNewAddrBook>();
        addressBook->PrepareDB();
        // A stored password is shown only once polkit has let the session's owner authenticate.
        NNewAddrBook::IsUserAuthorized = &KestAuth::IsUserAuthorized;
        main->iQuitStores = addressBook.get();
        main->iQuickConnect = NQuickConn::Link();
        main->iFavorites = NFavorites::Link();
        // The desktop's places for the favourites menus; filled at the end of the launch.
        auto sideBar = std::make_unique<NSideBar>();
        main->iSideBar = sideBar.get();
        // The one transfer manager: the launch may open its window, the quit asks it about transfers.
        std::unique_ptr<NMTM> transfers = NMTM::Init();
        main->iMTM = transfers.get();
        main->iPreviewTasks = NPreviewFtpTask::Link();
        main->setIDemo(NDemo::Demo());
        main->iCombining = NCombining::Link();
        main->iAboutWindow = NAbout::Link();
        QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, [main] {
            if (!main->iTerminated && main->IsReady() &&
                main->ApplicationShouldTerminateAfterLastWindowClosed())
                main->Terminate();
        });
        starting = false;
        QApplication::instance()->removeEventFilter(&closer);
        // Read before the launch notes that it has run once.
        const bool veryFirstStart =
            !UserDefaults::Standard().BoolForKey(QStringLiteral("kestrowLaunchedAlready"));
        QPointer<NIntro> intro;
        if (quitWhileStarting)
            QTimer::singleShot(0, &app, [main] { main->Terminate(); });
        else if (main->iDidFinishLaunchingObserved)
            QTimer::singleShot(0, &app, [main, veryFirstStart, &intro] {
                main->ApplicationDidStarted();
                // The welcome splash, once, over the first windows.
                if (veryFirstStart && main->iCronActivation == 0 && !main->iTerminated)
                    intro = new NIntro();
                DispatchQueuedArgumentEvents();
            });
        status = QApplication::exec();
        delete intro;
        delete NAbout::Shown();
        main->iAboutWindow = nullptr;
        main->setIDemo(nullptr);
        // The Bonjour window's browser talks to the daemon through the event loop's notifiers.
        delete NRendezvous::Shown();
        // Documents whose windows did not close go before the preferences.
        const QList<NDocument*> left = main->Documents();
        qDeleteAll(left);
        main->iMTM = nullptr;
        transfers.reset();
        main->iSI = nullptr;
        statusIcon.reset();
        main->iPreviewTasks = nullptr;
        // Whatever ended the loop, no joining thread outlives the program's shared state.
        NCombining::Link()->StopCombining();
        main->iCombining = nullptr;
        main->iUpgrade = nullptr;
        main->iUpgradeCommand = nullptr;
        main->iQuitStores = nullptr;
        main->iQuickConnect = nullptr;
        main->iFavorites = nullptr;
        addressBook.reset();
        main->iPreferences = nullptr;
        NPreferences::SetHistoryLog(nullptr);
        main->iHistoryWindow = nullptr;
        history.reset();
        main->Dealloc();
        main->iSideBar = nullptr;
    }
    FoundationTerminate();
    return status;
}
