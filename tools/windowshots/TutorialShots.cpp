// The about window, the first start's splash and the tutorial's four popovers, each over its control in a
// real main window: the favourites popover after the pane has listed a folder of a pure-ftpd started here,
// the add-server popover when the address book opens in a tab. kestrow_tutorialshots <output folder>
#include "addressbook/NNewAddrBook.h"
#include "app/NAbout.h"
#include "app/NDemo.h"
#include "app/NIntro.h"
#include "document/NDocument.h"
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/FoundationInitialize.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/defaults/UserDefaults.h"
#include "testenv/support/PureFtpdServer.h"
#include "tools/windowshots/ShotsHome.h"
#include "window/NFileBrowser.h"
#include "window/NLockedWindow.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/NTranspWnd.h"
#include "window/WndController.h"

#include <QApplication>
#include <QMainWindow>
#include <QPainter>
#include <QPushButton>

#include <string>

namespace {

// Shared by the helpers below and by main: the output folder, and the failure count that becomes
// the exit status.
Shots gShots;

// The main window with the open popover drawn where it stands over it: offscreen, every window is its own
// picture.
void ShootWithPopover(QMainWindow* window, NDemo* demo, const char* name) {
    // Gives the demo time to open and lay out its popover before it is checked and grabbed.
    Settle(300);
    NPopover* popover = demo->Popover();
    // A missing or hidden popover counts as a failure, and no picture is written for it.
    if (popover == nullptr || !popover->isVisible()) {
        std::fprintf(stderr, "%s: no popover\n", name);
        ++gShots.failures;
        return;
    }
    const QRect frame = window->frameGeometry();
    const QRect shown = popover->frameGeometry();
    // The two frames are united to lay both pictures at their screen places. For example, a window
    // at (60,140) of 1000x600 and a popover at (900,100) of 300x200 unite to a 1140x640 picture
    // from (60,100). The window is then drawn at (0,40) and the popover at (840,0).
    const QRect both = frame.united(shown);
    QPixmap picture(both.size());
    // The grey shows wherever neither the window nor the popover covers the united rectangle.
    picture.fill(QColor(90, 96, 110));
    QPainter painter(&picture);
    painter.drawPixmap(frame.topLeft() - both.topLeft(), window->grab());
    painter.drawPixmap(shown.topLeft() - both.topLeft(), popover->grab());
    painter.end();
    const QString path = QDir(gShots.folder).filePath(QString::fromUtf8(name) + QStringLiteral(".png"));
    // A failed save counts as a failure but, unlike WriteShot, prints nothing to stderr.
    if (picture.save(path))
        std::printf("%s\n", qPrintable(path));
    else
        ++gShots.failures;
}

void CloseOpenPopover(NDemo* demo) {
    // Clicks every visible push button of the open popover. When there is no popover, nothing is
    // clicked and only the settling runs.
    if (NPopover* popover = demo->Popover())
        for (QPushButton* button : popover->findChildren<QPushButton*>())
            if (button->isVisible())
                button->click();
    Settle(100);
}

// Polls done while running events in 20 ms slices until it holds or ms have passed. The last call
// catches a condition that became true during the final slice.
bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

int main(int argc, char** argv) {
    ShotsHome home;
    if (!home.IsValid())
        return 1;
    // The last argument 0 keeps a media backend the caller already set.
    setenv("QT_MEDIA_BACKEND", "ffmpeg", 0);
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(KESTROW_VERSION));
    gShots.folder = ShotsHome::Start(argc, argv);
    testenv::PureFtpdServer server;
    // Without the local FTP server and its files, the favourites popover has no listing to follow,
    // so the program stops before any picture.
    if (!server.Start() || !server.MakeFolder("pub") || !server.PutFile("pub/readme.txt", "hello") ||
        !server.PutFile("index.html", "<html></html>")) {
        std::fprintf(stderr, "pure-ftpd: %s\n", server.Error().c_str());
        return 1;
    }
    {
        NPrefs prefs;
        NMain* main = NMain::Shared();
        main->iWebHost = QStringLiteral("www.example.org");
        auto about = std::make_unique<NAbout>();
        about->Show();
        gShots.Shoot(about->iWindow, "about-window");
        about.reset();
        auto* intro = new NIntro();
        gShots.Shoot(intro->Window(), "intro-window");
        delete intro;

        auto book = std::make_unique<NNewAddrBook>();
        book->PrepareDB();
        main->SetReady(true);
        // The demo is switched on and its delays zeroed so the popovers appear right after the
        // triggers below; only the retry keeps a 300 ms pause.
        UserDefaults::Standard().SetObject(QStringLiteral("showDemo"), true);
        auto made = NDemo::Demo();
        NDemo* demo = made.get();
        main->setIDemo(std::move(made));
        main->iDemoDelay = std::chrono::milliseconds(0);
        main->iDemo2Delay = std::chrono::milliseconds(0);
        demo->iRetryDelay = std::chrono::milliseconds(300);

        NDocument* document = main->NewDocument();
        WndController* controller = document->WC();
        QMainWindow* window = controller->Window();
        window->resize(1000, 600);
        window->move(60, 140);
        Settle(300);
        // The launch's two: the lock button, then the status view once the first has been closed.
        main->DemoForKeyWindow();
        Settle(100);
        ShootWithPopover(window, demo, "tutorial-1-lock-button");
        CloseOpenPopover(demo);
        // After the lock-button popover is closed, the status-view popover follows; this pause
        // lets it appear.
        Settle(500);
        ShootWithPopover(window, demo, "tutorial-4-status-view");
        CloseOpenPopover(demo);

        CServerInfo record;
        // The address is host:port of the local pure-ftpd, with its own user and password.
        record.addr = ("127.0.0.1:" + std::to_string(server.Port())).c_str();
        record.user = server.User().c_str();
        record.pass = server.Password().c_str();
        record.name = CString("pure-ftpd");
        record.remote = CString("/");
        NFileBrowser* pane = main->MakeConnection(&record, QString(), true, false);
        // The favourites popover appears only once the pane has listed the folder, so this waits
        // up to 15 s. A null pane or a timeout counts as a failure.
        if (pane == nullptr || !WaitFor([&] { return demo->Popover() != nullptr; }, 15000))
            ++gShots.failures;
        else
            ShootWithPopover(window, demo, "tutorial-2-favourites-after-listing");
        CloseOpenPopover(demo);

        // Opening the address book in a tab is what brings up the add-server popover.
        controller->iLTab->ShowAddressBook();
        if (!WaitFor([&] { return demo->Popover() != nullptr; }, 5000))
            ++gShots.failures;
        else
            ShootWithPopover(window, demo, "tutorial-3-add-server");
        CloseOpenPopover(demo);
        book->Close();
        main->setIDemo(nullptr);
        const QList<NDocument*> left = main->Documents();
        qDeleteAll(left);
        // Runs pending deferred deletes of the closed documents before the address book is reset
        // and the database released.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        book.reset();
        main->SetReady(false);
    }
    NNewAddrBook::ReleaseDB();
    FoundationTerminate();
    return gShots.ExitCode();
}
