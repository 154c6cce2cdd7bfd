// The launch and quit sequences with the real main windows, and a double of the transfer manager.
#include "app/Signals.h"
#include "document/CtCServer.h"
#include "document/NDocument.h"
#include "document/tests/SharedFolderForTests.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileInfoClass.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/MainLinks.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/defaults/UserDefaults.h"
#include "queue/NMTM.h"
#include "queue/QueueConstants.h"
#include "testenv/support/WaitUntil.h"
#include "window/NFileBrowser.h"
#include "window/NLockedWindow.h"
#include "window/NMain.h"
#include "window/NPreviewPanel.h"
#include "window/NQLPreview.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

// Implements NMTMLink with public fields that a test sets or reads directly. MainState reports
// `state`, the lock calls read and write `locked`, and ShowWindow counts its calls in `shown` and
// shows the owned `window`.
class TransferManagerDouble : public NMTMLink {
public:
    // Returned by MainState. The quit test expects states 2 and 4 to make a quit ask first, and
    // states 1 and 3 to let closing the last window end the program.
    int state = 1;
    // Raised by each ShowWindow call. The quit test expects exactly one call for each questioned
    // quit.
    int shown = 0;
    bool locked = false;
    // Owned by this object and handed out by Window(). The quit question is expected to take it as
    // its parent.
    QWidget window;
    int MainState() const override { return state; }
    void ShowWindow() override {
        ++shown;
        window.show();
    }
    // Window() is const but must return a non-const pointer to the member, hence the cast.
    QWidget* Window() const override { return const_cast<QWidget*>(&window); }
    bool IsLocked() const override { return locked; }
    void SetLocked(bool lock) override { locked = lock; }
};

// Deletions queued with deleteLater are not run by processEvents alone, so they are sent
// explicitly. Closed windows and their documents are then gone before the next check counts them.
void RunPendingDeletes() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class LaunchQuitTest : public ::testing::Test {
protected:
    // Gives each test a shared NMain with no pause before quitting, and none of the stored keys
    // that a launch reads. Without this, an earlier test's quit would make the next Launch restore
    // its windows, locks and frames.
    void SetUp() override {
        if (NPrefs::Shared() == nullptr)
            NPrefs::Initialize();
        main = NMain::Shared();
        // A zero delay lets a quit that waits for this pause finish on the next event turn, which
        // QuitWhileTransfersRunAsksFirst relies on with a single processEvents.
        main->iQuitDelay = std::chrono::milliseconds(0);
        UserDefaults& defaults = UserDefaults::Standard();
        // The window count, the first-launch flag, the transfer list's open and lock flags, the
        // clean-up date, each window's frame, divider, lock and key flags, and the
        // close-all-locked switch.
        for (const char* key :
             {"OpenedWindows", "kestrowLaunchedAlready", "TQOpen", "TQLock", "ClearDate2", "KSTRWindow1",
              "KSTRWindow2", "KSTRWindow1Split", "KSTRWindow2Split", "KSTRWindow1Lock", "KSTRWindow2Lock",
              "KSTRWindow1Key", "KSTRWindow2Key", "closeAllLocked"})
            defaults.RemoveObject(QLatin1String(key));
    }
    // Quit and several tests also call this, so it must hold when run twice: on the second run
    // Documents() is already empty. iMTM is cleared because the tests point it at objects on their
    // own stack.
    void TearDown() override {
        const QList<NDocument*> left = main->Documents();
        qDeleteAll(left);
        RunPendingDeletes();
        main->SetReady(false);
        main->iTerminated = false;
        main->iCronActivation = 0;
        main->iMTM = nullptr;
        main->SetLastOpenedDocNumber(0);
    }
    // The launch as the event loop's first turn runs it, without the clean-up thread.
    void Launch(int mode = 0) {
        // Mode 0 is an ordinary launch; the tests also use 1 and 2, and mode 2 is the widget
        // launch. Setting the last opened number from the stored count is what makes
        // StartFirstNewDocument open as many windows as the last quit left.
        main->iCronActivation = mode;
        main->SetLastOpenedDocNumber(
            static_cast<int>(UserDefaults::Standard().IntegerForKey(QStringLiteral("OpenedWindows"))));
        main->StartFirstNewDocument();
    }
    void Quit() {
        // The reply must be Now: a questioned quit would leave the windows open and break the
        // state the next Launch expects.
        ASSERT_EQ(main->ApplicationShouldTerminate(), NMain::TerminateReply::Now);
        // This step stores the window count, frames and transfer-list flags. The deletes are
        // flushed and the fixture is reset so a following Launch starts from stored state only.
        main->ApplicationWillTerminate();
        RunPendingDeletes();
        TearDown();
    }
    // What a quit must keep of two windows a user left: one with its right side opened and the divider moved
    // by hand, the other as it opened, its right side collapsed.
    struct LeftWindows {
        // The frame of the window whose right side stays open.
        QRect openFrame;
        QRect collapsedFrame;
        // The splitter sizes of the open window, checked against the restored window.
        QList<int> divider;
    };
    static void Arrange(WndController* open, WndController* collapsed, LeftWindows* left) {
        // Placed one by one: the first launch's lock would move them together.
        for (WndController* controller : {open, collapsed})
            if (auto* window = dynamic_cast<NLockedWindow*>(controller->Window()))
                window->SetLocked(false);
        // The two windows get different frames, so restored frames cannot match the wrong window
        // by chance.
        open->Window()->setGeometry(30, 40, 760, 500);
        collapsed->Window()->setGeometry(10, 50, 600, 450);
        // The predicate is never true, so this simply lets 50 ms of events run. That gives the
        // window system time to apply the geometry before the divider is moved and the frames are
        // read back.
        testenv::WaitUntil([] { return false; }, std::chrono::milliseconds(50));
        // For example, 420 and 336 put the divider 420 px from the left. The controller's resize
        // handler is then called directly so it takes in sizes that setSizes alone set.
        open->iSplitView->setSizes({420, 336});
        open->SplitViewDidResizeSubviews();
        // A null iCollapsedBrws means the right side is open; ASSERT makes the caller's
        // ASSERT_NO_FATAL_FAILURE stop the test here.
        ASSERT_EQ(open->iCollapsedBrws, nullptr);
        *left = {open->Window()->geometry(), collapsed->Window()->geometry(), open->iSplitView->sizes()};
    }
    static void ExpectAsLeft(const LeftWindows& left, WndController* open, WndController* collapsed) {
        // The same 50 ms pause as in Arrange, so the restored geometry has been applied before it
        // is compared.
        testenv::WaitUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(open->Window()->geometry(), left.openFrame);
        EXPECT_EQ(collapsed->Window()->geometry(), left.collapsedFrame);
        EXPECT_EQ(open->iCollapsedBrws, nullptr);
        EXPECT_EQ(open->iSplitView->sizes(), left.divider);
        // A collapsed window is expected to point its collapsed pane at its right browser and give
        // the right side zero width.
        EXPECT_EQ(collapsed->iCollapsedBrws, collapsed->iRightBrws);
        EXPECT_EQ(collapsed->iSplitView->sizes().value(1), 0);
    }
    NMain* main = nullptr;
    NPrefs prefs;
};

TEST_F(LaunchQuitTest, FirstLaunchOpensTwoWindowsThenTheCountOfTheLastQuit) {
    Launch();
    EXPECT_TRUE(main->IsReady());
    EXPECT_EQ(main->NumberOfMainWindows(), 2);
    Quit();
    // The two windows of the first launch are stored as the count of this quit.
    EXPECT_EQ(UserDefaults::Standard().IntegerForKey(QStringLiteral("OpenedWindows")), 2);

    Launch();
    EXPECT_EQ(main->NumberOfMainWindows(), 2);
    // One window closed before the quit: the next launch opens one.
    NDocument* back = main->MainWindowsFrontToBack().last();
    back->WC()->Window()->close();
    // The closed window's document must be deleted before the quit counts windows, or the stored
    // count would still be 2.
    RunPendingDeletes();
    Quit();
    Launch();
    EXPECT_EQ(main->NumberOfMainWindows(), 1);
    Quit();

    // A damaged count still opens a window.
    UserDefaults::Standard().SetObject(QStringLiteral("OpenedWindows"), -3);
    Launch();
    EXPECT_EQ(main->NumberOfMainWindows(), 1);
}

TEST_F(LaunchQuitTest, WindowsAreNumberedFromTheFrontAndRestoredBackToFront) {
    Launch();
    main->NewDocument();
    ASSERT_EQ(main->NumberOfMainWindows(), 3);
    const QList<NDocument*> order = main->MainWindowsFrontToBack();
    // The window made last is in front; bringing the back one forward changes the walk.
    main->WindowActivated(order.last());
    const QList<NDocument*> walked = main->MainWindowsFrontToBack();
    EXPECT_EQ(walked.first(), order.last());
    // The old front window is now second, pushed back by one place.
    EXPECT_EQ(walked.at(1), order.first());
    Quit();
    EXPECT_EQ(UserDefaults::Standard().IntegerForKey(QStringLiteral("OpenedWindows")), 3);

    // Worked example: with 2 windows left to restore, the numbers handed out are 1, then 2, then 0
    // once none are left.
    main->SetLastOpenedDocNumber(2);
    EXPECT_EQ(main->WhatsMyNumber(), 1);
    EXPECT_EQ(main->WhatsMyNumber(), 2);
    EXPECT_EQ(main->WhatsMyNumber(), 0);

    Launch();
    const QList<NDocument*> restored = main->MainWindowsFrontToBack();
    ASSERT_EQ(restored.size(), 3);
    // The windows come back numbered 3, 2, 1 from front to back, so window 1 is placed first and
    // ends at the back.
    EXPECT_EQ(restored.at(0)->WC()->WindowNumber(), 3);
    EXPECT_EQ(restored.at(1)->WC()->WindowNumber(), 2);
    EXPECT_EQ(restored.at(2)->WC()->WindowNumber(), 1);
}

TEST_F(LaunchQuitTest, NewWindowsOpenWhollyInsideTheScreenEachBelowTheOneBefore) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Not the first launch, whose two windows stand side by side however wide the screen.
    UserDefaults::Standard().SetObject(QStringLiteral("kestrowLaunchedAlready"), true);
    Launch();
    main->NewDocument();
    main->NewDocument();
    const QList<NDocument*> windows = main->MainWindowsFrontToBack();
    ASSERT_EQ(windows.size(), 3);
    QList<QPoint> corners;
    for (NDocument* document : windows) {
        const QWidget* window = document->WC()->Window();
        SCOPED_TRACE(document->WC()->WindowNumber());
        // frameGeometry includes the title bar and border, so the whole decorated window must fit
        // in the available area, which already leaves out panels and docks.
        EXPECT_TRUE(screen.contains(window->frameGeometry()))
            << "screen " << screen.width() << "x" << screen.height() << ", window at " << window->x() << ","
            << window->y() << " " << window->frameGeometry().width() << "x"
            << window->frameGeometry().height();
        // No two windows may share a top-left corner, so each new one is offset from the one
        // before.
        EXPECT_FALSE(corners.contains(window->pos()));
        corners << window->pos();
    }
}

// Searches the front-to-back list for a window number. The result is nullptr when no window has
// that number or its window is not an NLockedWindow.
NLockedWindow* WindowNumbered(NMain* main, int number) {
    for (NDocument* document : main->MainWindowsFrontToBack())
        if (document->WC()->WindowNumber() == number)
            return dynamic_cast<NLockedWindow*>(document->WC()->Window());
    return nullptr;
}

TEST_F(LaunchQuitTest, TheFirstLaunchLocksTwoWindowsSideBySideAndTheNextRestoresLocksAndTheKeyWindow) {
    Launch();
    NLockedWindow* first = WindowNumbered(main, 1);
    NLockedWindow* second = WindowNumbered(main, 2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(first->IsLocked());
    EXPECT_TRUE(second->IsLocked());
    // The second window stands one frame width plus 5 px to the right at the same height. For
    // example, a first frame at x 100 and 700 px wide puts the second at x 805.
    EXPECT_EQ(second->pos(), first->pos() + QPoint(first->frameGeometry().width() + 5, 0));
    EXPECT_EQ(second->size(), first->size());

    // The user unlocks the second window, puts it where the screen holds it whole, and leaves the first one
    // key.
    second->SetLocked(false);
    second->move(first->pos() + QPoint(30, 40));
    // The window system applies a move asynchronously, so the test waits for it.
    ASSERT_TRUE(testenv::WaitUntil([&] { return second->pos() == first->pos() + QPoint(30, 40); }));
    first->activateWindow();
    ASSERT_TRUE(testenv::WaitUntil([&] { return QApplication::activeWindow() == first; }));
    // Read after the move has settled, so these are the frames the quit stores.
    const QRect frames[] = {first->geometry(), second->geometry()};
    Quit();

    Launch();
    first = WindowNumbered(main, 1);
    second = WindowNumbered(main, 2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Only the lock that was kept is restored, and the second window's stored lock flag reads
    // false.
    EXPECT_TRUE(first->IsLocked());
    EXPECT_FALSE(second->IsLocked());
    EXPECT_EQ(first->geometry(), frames[0]);
    EXPECT_EQ(second->geometry(), frames[1]) << "no longer the first launch: nothing is laid out again";
    EXPECT_EQ(UserDefaults::Standard().BoolForKey(QStringLiteral("KSTRWindow2Lock")), false);
    // The window that was key at the quit is expected to become active again.
    EXPECT_TRUE(testenv::WaitUntil([&] { return QApplication::activeWindow() == first; }));
}

TEST_F(LaunchQuitTest, ClosingALockedWindowQuitsOnlyWhileCloseAllLockedIsOn) {
    struct Case {
        bool closeAllLocked;
        bool locked;
        bool quits;
    };
    // Only the combination of the switch on and the window locked makes closing quit. Each of the
    // other two cases just closes that window.
    for (const Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        SCOPED_TRACE(testing::Message() << "closeAllLocked " << c.closeAllLocked << ", locked " << c.locked);
        UserDefaults& defaults = UserDefaults::Standard();
        // Both keys are removed so every pass is a first launch, which opens two windows and locks
        // them, as the first test shows.
        defaults.RemoveObject(QStringLiteral("OpenedWindows"));
        defaults.RemoveObject(QStringLiteral("kestrowLaunchedAlready"));
        defaults.SetObject(QStringLiteral("closeAllLocked"), c.closeAllLocked);
        Launch();
        ASSERT_EQ(main->NumberOfMainWindows(), 2);
        auto* window = dynamic_cast<NLockedWindow*>(main->MainWindowsFrontToBack().first()->WC()->Window());
        ASSERT_NE(window, nullptr);
        // Set explicitly so the case, not the first launch's lock, decides the outcome.
        window->SetLocked(c.locked);
        window->close();
        if (c.quits) {
            // The close is expected not to take effect. The window stays shown while the quit runs
            // on a later event turn, which is waited for next.
            EXPECT_TRUE(window->isVisible()) << "the window stays until the application quits";
            EXPECT_TRUE(testenv::WaitUntil([&] { return main->iTerminated; }));
            RunPendingDeletes();
            TearDown();
        } else {
            RunPendingDeletes();
            EXPECT_EQ(main->NumberOfMainWindows(), 1);
            EXPECT_FALSE(main->iTerminated);
            // No delayed call may be left on main's target, so no quit is still pending to run
            // later.
            EXPECT_EQ(DelayedPerform::Pending(main->Target()), 0);
            Quit();
        }
    }
    // Closing without the check closes the locked window alone.
    UserDefaults::Standard().SetObject(QStringLiteral("closeAllLocked"), true);
    UserDefaults::Standard().RemoveObject(QStringLiteral("OpenedWindows"));
    UserDefaults::Standard().RemoveObject(QStringLiteral("kestrowLaunchedAlready"));
    Launch();
    auto* window = dynamic_cast<NLockedWindow*>(main->MainWindowsFrontToBack().first()->WC()->Window());
    ASSERT_TRUE(window != nullptr && window->IsLocked());
    // Same settings as the first case, which quit through close().
    window->CloseWindow();
    RunPendingDeletes();
    EXPECT_EQ(main->NumberOfMainWindows(), 1);
    EXPECT_FALSE(main->iTerminated);
}

TEST_F(LaunchQuitTest, EveryWindowComesBackWithItsFrameAndDividerAsTheQuitLeftThem) {
    Launch();
    const QList<NDocument*> first = main->MainWindowsFrontToBack();
    ASSERT_EQ(first.size(), 2);
    LeftWindows left;
    // ASSERT inside a helper only returns from it, so ASSERT_NO_FATAL_FAILURE stops the test if
    // Arrange failed. Here the front window is the open one and the back window is the collapsed
    // one.
    ASSERT_NO_FATAL_FAILURE(Arrange(first.at(0)->WC(), first.at(1)->WC(), &left));
    Quit();

    Launch();
    const QList<NDocument*> again = main->MainWindowsFrontToBack();
    ASSERT_EQ(again.size(), 2);
    ExpectAsLeft(left, again.at(0)->WC(), again.at(1)->WC());
}

TEST_F(LaunchQuitTest, WidgetAndScheduledLaunchesOpenNoWindow) {
    // Mode 2 runs first: mode 1 runs the clean-up, which may write ClearDate2, and would spoil the
    // check below if it came first.
    for (int mode : {2, 1}) {
        main->iCronActivation = mode;
        // The full launch entry point, unlike the Launch helper, which skips the clean-up thread.
        main->ApplicationDidStarted();
        // Widget mode runs no clean-up: the date of the last one is never noted.
        if (mode == 2)
            EXPECT_FALSE(UserDefaults::Standard().ObjectForKey(QStringLiteral("ClearDate2")).isValid());
        EXPECT_EQ(main->NumberOfMainWindows(), 0) << mode;
        EXPECT_FALSE(main->ApplicationShouldOpenUntitledFile()) << mode;
        EXPECT_FALSE(main->ApplicationShouldTerminateAfterLastWindowClosed()) << mode;
        // Resets iCronActivation and the documents between the two modes.
        TearDown();
    }
}

TEST_F(LaunchQuitTest, TheEndOfTheProgramWaitsForTheLaunchsCacheCleanUp) {
    // A slow disk: the clean-up takes a while before it notes its date.
    const QDateTime noted = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
    // Each reading of the clock sleeps 300 ms and then gives a fixed time. The clean-up is
    // therefore still running when Dealloc is called right after the launch.
    main->iClock = [noted] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return noted;
    };
    main->iCronActivation = 1;
    main->ApplicationDidStarted();
    // Dealloc must wait for the clean-up before it returns, or the date below would not yet be
    // stored.
    main->Dealloc();
    // Later tests get the ordinary clock back.
    main->iClock = nullptr;
    // Nothing of the clean-up is left running once the program's shared state goes.
    EXPECT_EQ(UserDefaults::Standard().ObjectForKey(QStringLiteral("ClearDate2")).toDateTime(), noted);
}

TEST_F(LaunchQuitTest, HiddenMainWindowsComeBackInTheirOrderWithTheFrontOneKey) {
    Launch();
    const QList<NDocument*> order = main->MainWindowsFrontToBack();
    ASSERT_EQ(order.size(), 2);
    auto* groupHidden = dynamic_cast<NLockedWindow*>(order.last()->WC()->Window());
    ASSERT_NE(groupHidden, nullptr);
    // Marks the back window as hidden along with its group, so the unhide must also clear the
    // flag.
    groupHidden->setIIsHidden(true);
    for (NDocument* document : order)
        document->WC()->Window()->hide();
    // Hidden windows are not counted as main windows.
    EXPECT_EQ(main->NumberOfMainWindows(), 0);
    main->UnhideMainWindows();
    // The walk after unhiding must give the same front-to-back order as before the hide.
    EXPECT_EQ(main->MainWindowsFrontToBack(), order);
    EXPECT_FALSE(groupHidden->iIsHidden());
    EXPECT_TRUE(
        testenv::WaitUntil([&] { return QApplication::activeWindow() == order.first()->WC()->Window(); },
                           std::chrono::seconds(5)));
}

TEST_F(LaunchQuitTest, TheLaunchMakesTheOnePreviewListAndThePanelFollowsTheActiveWindow) {
    // Widget mode opens no windows, yet the launch is still expected to make the shared preview
    // list.
    main->iCronActivation = 2;
    main->ApplicationDidStarted();
    NQLPreview* shared = NQLPreview::Shared();
    ASSERT_NE(shared, nullptr);
    // A second launch must keep the same object rather than make another.
    main->ApplicationDidStarted();
    EXPECT_EQ(NQLPreview::Shared(), shared) << "kept for the run";

    Launch();
    const QList<NDocument*> order = main->MainWindowsFrontToBack();
    ASSERT_EQ(order.size(), 2);
    NPreviewPanel* panel = NPreviewPanel::SharedPreviewPanel();
    // The back window is activated first, then the front one, so the panel's controller has to
    // change on each step.
    for (NDocument* document : {order.last(), order.first()}) {
        document->WC()->Window()->activateWindow();
        EXPECT_TRUE(testenv::WaitUntil([&] { return panel->Controller() == document->WC(); },
                                       std::chrono::seconds(5)));
        EXPECT_EQ(shared->pPreviewPanel(), panel);
    }
    // The controlling window closes: the panel is nobody's until another window is active.
    order.first()->WC()->Window()->close();
    RunPendingDeletes();
    WndController* other = order.last()->WC();
    // Either no controller, or the other window if it has already become active.
    EXPECT_TRUE(panel->Controller() == nullptr || panel->Controller() == other);
    // The shared preview holds the panel exactly when the panel has a controller.
    EXPECT_EQ(shared->pPreviewPanel() != nullptr, panel->Controller() != nullptr);
}

TEST_F(LaunchQuitTest, TheQuitTakesThePanesPreviewCopiesWithIt) {
    Launch();
    const QList<NDocument*> documents = main->Documents();
    ASSERT_FALSE(documents.isEmpty());
    // A copy in a folder of its own in each window's pane in use, as a remote preview leaves it.
    QStringList folders;
    for (NDocument* document : documents) {
        NFileBrowser* pane = document->SelectedBrowser();
        ASSERT_NE(pane, nullptr);
        // mkdtemp replaces the trailing XXXXXX in place, so `pattern` afterwards holds the path of
        // the folder it made. It needs the writable buffer that data() gives.
        QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/kestrow-preview-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folders << QFile::decodeName(pattern);
        QFile copy(folders.last() + "/photo.png");
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write("png");
        copy.close();
        // Registers the copy with the pane as a file held offline, which is what the quit is
        // expected to remove with its folder.
        pane->SetFileIntoOffline(QStringLiteral("photo.png"), copy.fileName());
    }
    // Ctrl+Q and SIGTERM both end in the same quit; then, as the program does once its event loop is
    // over, the documents left go without a turn of the loop.
    main->Terminate();
    ASSERT_TRUE(main->iTerminated);
    qDeleteAll(main->Documents());
    for (const QString& folder : folders)
        EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
}

// A server exposing the user's folder never outlives the program that controls it.
TEST_F(LaunchQuitTest, TheQuitStopsSharingThisComputer) {
    // Removed with its contents when the test ends. PrepareSharedFolder returns a reason when the
    // folder cannot be shared, and the test is skipped with it.
    QTemporaryDir shared(QDir::tempPath() + QStringLiteral("/kestrow-shared-XXXXXX"));
    if (const QString reason = PrepareSharedFolder(shared); !reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    Launch();
    ASSERT_FALSE(main->Documents().isEmpty());
    NPrefs::Shared()->SetCtCHomeDir(shared.path());
    // The launcher path comes from a macro that the build defines.
    CtCServer::Shared().iLauncherPath = QStringLiteral(KESTROW_SHARE_PATH);
    main->Documents().first()->StartCtCServer();
    ASSERT_TRUE(main->CtCStarted()) << CtCServer::Shared().LastError().toStdString();
    // The server's process group is read before the quit, since it is no longer reachable through
    // the server afterwards.
    const pid_t group = CtCServer::Shared().ProcessId();
    Quit();
    EXPECT_FALSE(main->CtCStarted());
    EXPECT_EQ(main->CurrentCtCPort(), -1);
    // Signal 0 only checks that a process exists. killpg returns -1 when no process is left in the
    // group.
    EXPECT_EQ(killpg(group, 0), -1) << "nothing of the server's group is left";
}

TEST_F(LaunchQuitTest, HidingAndUnhidingFollowTheApplicationsState) {
    main->iCronActivation = 2;
    main->ApplicationDidStarted();
    EXPECT_FALSE(main->IsHidden());
    // Inactive alone does not hide, Hidden hides, Inactive after Hidden keeps it hidden, and only
    // Active unhides. Each repeated state leaves the flag as it was.
    const struct {
        Qt::ApplicationState state;
        bool hidden;
    } steps[] = {{Qt::ApplicationInactive, false}, {Qt::ApplicationHidden, true},
                 {Qt::ApplicationInactive, true},  {Qt::ApplicationHidden, true},
                 {Qt::ApplicationActive, false},   {Qt::ApplicationActive, false}};
    for (const auto& step : steps) {
        // The signal is emitted directly, so nothing changes in the window system and only main's
        // handler reacts.
        emit qGuiApp->applicationStateChanged(step.state);
        EXPECT_EQ(main->IsHidden(), step.hidden) << step.state;
    }
}

TEST_F(LaunchQuitTest, BeforeTheFirstWindowsAQuitIsNotQuestioned) {
    TransferManagerDouble mtm;
    // State 2 would question a quit once windows exist. Main is not ready here, so NewDocument is
    // expected to return nullptr.
    mtm.state = 2;
    main->iMTM = &mtm;
    EXPECT_EQ(main->NewDocument(), nullptr);
    EXPECT_EQ(main->ApplicationShouldTerminate(), NMain::TerminateReply::Now);
    EXPECT_EQ(main->QuitQuestion(), nullptr);
}

TEST_F(LaunchQuitTest, AQuitBeforeTheLaunchSequenceLeavesItUndone) {
    // SIGTERM's byte can be read on the event loop's first turn, before the launch sequence runs.
    main->Terminate();
    ASSERT_TRUE(main->iTerminated);
    // A launch after the quit request is expected to do nothing: no windows, not ready, and the
    // first-launch flag left unset.
    main->ApplicationDidStarted();
    EXPECT_EQ(main->NumberOfMainWindows(), 0);
    EXPECT_FALSE(main->IsReady());
    EXPECT_FALSE(UserDefaults::Standard().BoolForKey(QStringLiteral("kestrowLaunchedAlready")));
}

TEST_F(LaunchQuitTest, QuitWhileTransfersRunAsksFirst) {
    TransferManagerDouble mtm;
    main->iMTM = &mtm;
    Launch();
    for (int state : {1, 3}) {
        mtm.state = state;
        EXPECT_TRUE(main->ApplicationShouldTerminateAfterLastWindowClosed()) << state;
    }
    // Set to 7 so the check at the end shows that the questioned quit still stores the real count
    // of 2.
    UserDefaults::Standard().SetObject(QStringLiteral("OpenedWindows"), 7);
    // Finds the open question and checks its parent and texts. It then clicks the buttons that
    // match the answer: with "yes" every AcceptRole button, otherwise every button of any other
    // role.
    const auto answer = [&](const char* role) {
        QMessageBox* question = main->QuitQuestion();
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->parentWidget(), &mtm.window);
        // The user reads sentences, not the table's keys.
        for (const QString& shown : {question->text(), question->informativeText()}) {
            EXPECT_FALSE(shown.isEmpty());
            EXPECT_TRUE(shown.contains(QLatin1Char(' '))) << shown.toStdString();
        }
        // A picture of the question is saved only when the environment variable names a folder
        // that exists or can be made.
        if (const QString shots = qEnvironmentVariable("KESTROW_SHOTS");
            !shots.isEmpty() && QDir().mkpath(shots))
            question->grab().save(QDir(shots).filePath("quit-question.png"));
        for (QAbstractButton* button : question->buttons())
            if ((question->buttonRole(button) == QMessageBox::AcceptRole) == (std::string(role) == "yes"))
                button->click();
        RunPendingDeletes();
    };
    for (int state : {2, 4}) {
        mtm.state = state;
        mtm.shown = 0;
        // The reply is Cancel while the question is open, and the transfer list is shown once so
        // the user sees what runs.
        EXPECT_EQ(main->ApplicationShouldTerminate(), NMain::TerminateReply::Cancel) << state;
        EXPECT_EQ(mtm.shown, 1);
        answer("no");
        EXPECT_EQ(main->QuitQuestion(), nullptr);
        EXPECT_FALSE(main->iTerminated);
        // Answering no leaves the application running and ready for the next quit.
        EXPECT_TRUE(main->IsReady());
    }
    // State 4 is still set from the loop, so closing the last window must not quit.
    EXPECT_FALSE(main->ApplicationShouldTerminateAfterLastWindowClosed());
    answer("yes");
    // The quit comes after the pause, without a second question, and keeps the windows it closes.
    EXPECT_FALSE(main->IsReady());
    QCoreApplication::processEvents();
    EXPECT_TRUE(main->iTerminated);
    EXPECT_EQ(UserDefaults::Standard().IntegerForKey(QStringLiteral("OpenedWindows")), 2);
    // The transfer list was shown by the questions, so it is stored as open.
    EXPECT_TRUE(UserDefaults::Standard().BoolForKey(QStringLiteral("TQOpen")));
}

TEST_F(LaunchQuitTest, TransferManagerWindowStateIsStoredAtQuit) {
    TransferManagerDouble mtm;
    main->iMTM = &mtm;
    Launch();
    // The window is shown and locked so both flags are stored at the quit.
    mtm.ShowWindow();
    mtm.locked = true;
    Quit();
    EXPECT_TRUE(UserDefaults::Standard().BoolForKey(QStringLiteral("TQOpen")));
    EXPECT_TRUE(UserDefaults::Standard().BoolForKey(QStringLiteral("TQLock")));
    // Hidden and unlocked so the next launch has to restore both flags itself.
    mtm.window.hide();
    mtm.locked = false;
    // Set again because the quit's TearDown cleared it.
    main->iMTM = &mtm;
    Launch();
    EXPECT_TRUE(mtm.window.isVisible());
    EXPECT_TRUE(mtm.locked);
}

TEST_F(LaunchQuitTest, WalkWithoutWindowsFindsNothing) {
    // With no windows the walk gives nullptr at once, and starting and releasing it opens nothing.
    main->StartWindowEnumerator();
    EXPECT_EQ(main->GetLastEnumeratedDocument(), nullptr);
    main->ReleaseWindowEnumerator();
    EXPECT_EQ(main->NumberOfMainWindows(), 0);
}

TEST_F(LaunchQuitTest, TheWalkKeepsTheOrderItStartedWithWhileWindowsCloseOrComeForward) {
    // Made ready directly so NewDocument works without a launch, which would open windows of its
    // own.
    main->SetReady(true);
    for (int i = 0; i < 4; ++i)
        ASSERT_NE(main->NewDocument(), nullptr);
    const QList<NDocument*> order = main->MainWindowsFrontToBack();
    // Each window handed out is closed (its document goes with it) and the back one comes forward.
    ASSERT_EQ(main->StartWindowEnumerator(), 4);
    QList<NDocument*> walked;
    // Each call gives the next document of the order taken at the start, and nullptr at the end.
    while (NDocument* document = main->GetLastEnumeratedDocument()) {
        walked << document;
        // After the first window, the back window comes forward. The walk must not follow the new
        // order.
        if (walked.size() == 1)
            main->WindowActivated(order.last());
        document->WC()->Window()->close();
        RunPendingDeletes();
    }
    main->ReleaseWindowEnumerator();
    EXPECT_EQ(walked, order);
    EXPECT_EQ(main->NumberOfMainWindows(), 0);
    // A window closed before its turn is passed over.
    for (int i = 0; i < 2; ++i)
        ASSERT_NE(main->NewDocument(), nullptr);
    ASSERT_EQ(main->StartWindowEnumerator(), 2);
    // The back window closes before its turn, so the walk gives the front one and then nullptr.
    NDocument* back = main->MainWindowsFrontToBack().last();
    back->WC()->Window()->close();
    RunPendingDeletes();
    EXPECT_NE(main->GetLastEnumeratedDocument(), nullptr);
    EXPECT_EQ(main->GetLastEnumeratedDocument(), nullptr);
    main->ReleaseWindowEnumerator();
}

TEST_F(LaunchQuitTest, TheBrowserToTheRightWrapsToTheLeftmost) {
    main->SetReady(true);
    std::vector<WndController*> at;
    // Two windows share x 400, so the search must pick a neighbour in a way that skips the window
    // it starts from and its twin.
    for (int x : {400, 100, 700, 400}) {
        NDocument* document = main->NewDocument();
        ASSERT_NE(document, nullptr);
        document->WC()->Window()->move(x, 50);
        at.push_back(document->WC());
    }
    EXPECT_EQ(main->BrowserToTheRight(true, at[1]), at[0]); // 100 -> 400 (the first made at 400)
    EXPECT_EQ(main->BrowserToTheRight(true, at[0]), at[2]); // 400 -> 700; the other one at 400 is neither
    EXPECT_EQ(main->BrowserToTheRight(true, at[2]), at[1]); // 700 -> wraps to 100
    // The only window has no neighbour.
    for (std::size_t i = 1; i < at.size(); ++i)
        at[i]->Window()->hide();
    EXPECT_EQ(main->BrowserToTheRight(true, at[0]), nullptr);
}

// Records each state it is asked to show and counts Hide calls. ShowWithState always reports
// success.
class StatusIconDouble : public NStatusIconLink {
public:
    std::vector<int> shown;
    int hidden = 0;
    bool ShowWithState(int state) override {
        shown.push_back(state);
        return true;
    }
    void Hide() override { ++hidden; }
};

TEST_F(LaunchQuitTest, TheStatusIconShowsOnlyWhenTheUserWantsIt) {
    StatusIconDouble icon;
    // With no icon registered, showing fails whatever the preference.
    EXPECT_FALSE(main->ShowStatusIcon(2)); // none registered yet
    main->iSI = &icon;
    UserDefaults::Standard().SetObject(QStringLiteral("showSI"), false);
    EXPECT_FALSE(main->ShowStatusIcon(2));
    UserDefaults::Standard().SetObject(QStringLiteral("showSI"), true);
    // With the preference on, the state is passed to the icon as given.
    EXPECT_TRUE(main->ShowStatusIcon(3));
    EXPECT_EQ(icon.shown, std::vector<int>{3});
    main->HideStatusIcon();
    EXPECT_EQ(icon.hidden, 1);
    // Unregistered because the icon lives on this test's stack.
    main->iSI = nullptr;
    UserDefaults::Standard().RemoveObject(QStringLiteral("showSI"));
}

TEST_F(LaunchQuitTest, RestartQuitsAndStartsTheProgramAtThePath) {
    // The program's tree brings its own relaunch helper: it is handed the program and this process's id.
    QTemporaryDir folder;
    // The helper sits in libexec/kestrow next to the program's bin folder, the layout the restart
    // is expected to look in.
    ASSERT_TRUE(QDir().mkpath(folder.filePath("bin")) && QDir().mkpath(folder.filePath("libexec/kestrow")));
    const QString program = folder.filePath("bin/kestrow");
    const QString helper = folder.filePath("libexec/kestrow/kestrow-relaunch");
    const QString mark = folder.filePath("started");
    for (const QString& path : {program, helper}) {
        QFile script(path);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Each script writes the path it runs as and its arguments to the mark file. Whichever
        // runs is recorded, and the expected line shows the helper ran with the program and this
        // process's id.
        script.write(QStringLiteral("#!/bin/sh\necho \"$0 $*\" > '%1'\n").arg(mark).toUtf8());
        script.close();
        // Only the owner may run it, which is enough for this process.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    Launch();
    main->iRestartDelay = std::chrono::milliseconds(0);
    main->Restart(program);
    EXPECT_FALSE(main->iTerminated); // not before the pause
    // Polls for the mark file for up to 50 × 100 ms, which is 5 s.
    for (int i = 0; i < 50 && !QFileInfo::exists(mark); ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_TRUE(main->iTerminated);
    QFile started(mark);
    ASSERT_TRUE(started.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(started.readAll()).trimmed(),
              QStringLiteral("%1 %2 %3").arg(helper, program).arg(QCoreApplication::applicationPid()));
    // The default 300 ms pause is put back for later tests.
    main->iRestartDelay = std::chrono::milliseconds(300);
}

TEST_F(LaunchQuitTest, TermSignalIsAQuitRequestOnTheMainLoop) {
    int quits = 0;
    int lists = 0;
    InstallSignalHandlers();
    // The first callback counts quit requests and the second counts list requests.
    WatchSignalsOnMainLoop([&] { ++quits; }, [&] { ++lists; });
    std::raise(SIGTERM);
    std::raise(SIGUSR1);
    // By default SIGPIPE ends the process. The test reaching its checks shows that the installed
    // handlers keep it alive, and the counts show that the signal counts as neither request.
    std::raise(SIGPIPE);
    for (int i = 0; i < 50 && (quits == 0 || lists == 0); ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(lists, 1);
    // The default dispositions are put back so later tests do not route these signals to callbacks
    // that no longer exist.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

// The item of a window's menu bar that Ctrl+Q runs; nullptr when none.
QAction* QuitItemOf(QWidget* window) {
    // The menu bar is taken from a QMainWindow's menu widget, or else from the window layout's
    // menu bar. Only one level of submenus is searched for an item with Ctrl+Q as its shortcut.
    const QMenuBar* bar = nullptr;
    if (auto* mainWindow = qobject_cast<QMainWindow*>(window))
        bar = qobject_cast<QMenuBar*>(mainWindow->menuWidget());
    else if (window->layout() != nullptr)
        bar = qobject_cast<QMenuBar*>(window->layout()->menuBar());
    if (bar == nullptr)
        return nullptr;
    for (const QAction* top : bar->actions())
        if (top->menu() != nullptr)
            for (QAction* item : top->menu()->actions())
                if (item->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q))
                    return item;
    return nullptr;
}

// Ctrl+Q typed in a window, as the keyboard gives it to the active window.
void PressCtrlQ(QWidget* window) {
    // activateWindow only asks the window system for focus. setActiveWindow makes Qt treat the
    // window as active at once, so the shortcut resolves in this window even before the window
    // manager grants focus.
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
}

TEST_F(LaunchQuitTest, CtrlQInAMainWindowQuitsTheWayTheTermSignalDoes) {
    Launch();
    ASSERT_EQ(main->NumberOfMainWindows(), 2);
    QMainWindow* front = main->MainWindowsFrontToBack().first()->WC()->Window();
    QAction* quit = QuitItemOf(front);
    ASSERT_NE(quit, nullptr) << "the application menu holds Quit";
    EXPECT_TRUE(quit->isEnabled());
    PressCtrlQ(front);
    EXPECT_TRUE(testenv::WaitUntil([&] { return main->iTerminated; }, std::chrono::seconds(5)));
    UserDefaults& defaults = UserDefaults::Standard();
    // Ctrl+Q stores state as a normal quit does: the count of both windows, and a frame for each
    // as a byte array.
    EXPECT_EQ(defaults.IntegerForKey(QStringLiteral("OpenedWindows")), 2);
    for (const char* frame : {"KSTRWindow1", "KSTRWindow2"})
        EXPECT_EQ(defaults.ObjectForKey(QLatin1String(frame)).typeId(), QMetaType::QByteArray) << frame;
}

// The program's transfer manager with a large upload that keeps running: its task starts and never ends.
std::unique_ptr<NMTM> ManagerWithARunningUpload() {
    // Returns nullptr if the manager cannot be made or the task cannot be added.
    std::unique_ptr<NMTM> manager = NMTM::Init();
    if (manager == nullptr)
        return nullptr;
    // begin reports that the task started and abort reports failure, and nothing ever finishes the
    // task, so the upload stays running.
    manager->iRunner.begin = [](NMTMRow*) { return true; };
    manager->iRunner.abort = [](NMTMRow*) { return false; };
    manager->iRunner.disconnect = [](NMTMRow*) {};
    CFileInfoList list;
    // The folder item carries a local file spec, from which the task finds the local source of the
    // 200,000,000-byte file added next.
    auto* base =
        new FileInfoClass("/up", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "", "", "");
    FSSpec spec{kLocalVolumeRefNum, "/tmp", "big"};
    base->SetFSSpec(&spec);
    list.Add(base);
    list.Add(
        new FileInfoClass("big.bin", 200'000'000, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    CServerInfo server;
    server.protocol = kServerProtocolFtp;
    server.addr = "127.0.0.1";
    server.user = "u";
    if (!manager->AddTasks(queue::kRowUpload, &list, &server, QStringLiteral("/up"),
                           QStringLiteral("/tmp/big")))
        return nullptr;
    // Waits up to 5 s for no start to be due, so the task has begun. The caller checks MainState
    // itself, whatever this wait returns.
    testenv::WaitUntil([&] { return !manager->StartsDue(); }, std::chrono::seconds(5));
    return manager;
}

TEST_F(LaunchQuitTest, CtrlQAnsweredQuitWhileATransferRunsBringsBackEveryWindowAsItWas) {
    std::unique_ptr<NMTM> manager = ManagerWithARunningUpload();
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(manager->MainState(), queue::kQueueBusy) << "the upload runs";
    main->iMTM = manager.get();
    Launch();
    const QList<NDocument*> first = main->MainWindowsFrontToBack();
    ASSERT_EQ(first.size(), 2);
    // The back window with its right side opened, as the user had it.
    LeftWindows left;
    // This time the back window is the open one and the front one is collapsed, the reverse of the
    // arrangement in the frame test.
    ASSERT_NO_FATAL_FAILURE(Arrange(first.at(1)->WC(), first.at(0)->WC(), &left));

    // Ctrl+Q in the front window; the running upload makes the quit ask first.
    PressCtrlQ(first.at(0)->WC()->Window());
    ASSERT_TRUE(testenv::WaitUntil([&] { return main->QuitQuestion() != nullptr; }, std::chrono::seconds(5)));
    for (QAbstractButton* button : main->QuitQuestion()->buttons())
        if (main->QuitQuestion()->buttonRole(button) == QMessageBox::AcceptRole)
            button->click();
    ASSERT_TRUE(testenv::WaitUntil([&] { return main->iTerminated; }, std::chrono::seconds(5)));
    RunPendingDeletes();
    TearDown();

    // The manager's window is hidden so only the stored TQOpen flag can bring it back at the next
    // launch.
    manager->Window()->hide();
    main->iMTM = manager.get();
    Launch();
    const QList<NDocument*> again = main->MainWindowsFrontToBack();
    ASSERT_EQ(again.size(), 2) << "every window of the quit comes back";
    // Passed in the same roles as in Arrange: the back window as the open one.
    ExpectAsLeft(left, again.at(1)->WC(), again.at(0)->WC());
    EXPECT_TRUE(manager->Window()->isVisible()) << "the transfer list was open at the quit";
    main->iMTM = nullptr;
}

TEST_F(LaunchQuitTest, TheTransferListKeepsTheMenusAndQuitsWhenNoMainWindowIsLeft) {
    // A transfer list of the program's own window class.
    struct LockedTransferManager : TransferManagerDouble {
        // The transfer list uses the program's own locked window class, which is expected to carry
        // the application's menus.
        NLockedWindow lockedWindow;
        void ShowWindow() override {
            ++shown;
            lockedWindow.show();
        }
        QWidget* Window() const override { return const_cast<NLockedWindow*>(&lockedWindow); }
    } mtm;
    // A central widget is set before the window is shown.
    mtm.lockedWindow.setCentralWidget(new QWidget);
    main->iMTM = &mtm;
    Launch();
    mtm.ShowWindow();
    // Every main window is closed so that only the transfer list remains.
    for (NDocument* document : main->MainWindowsFrontToBack())
        document->WC()->Window()->close();
    RunPendingDeletes();
    ASSERT_EQ(main->NumberOfMainWindows(), 0);

    QAction* quit = QuitItemOf(&mtm.lockedWindow);
    ASSERT_NE(quit, nullptr) << "the transfer list's window has the application's menus";
    ASSERT_TRUE(mtm.lockedWindow.menuWidget()->isVisible());
    EXPECT_TRUE(quit->isEnabled());
    PressCtrlQ(&mtm.lockedWindow);
    EXPECT_TRUE(testenv::WaitUntil([&] { return main->iTerminated; }, std::chrono::seconds(5)));
    EXPECT_TRUE(UserDefaults::Standard().BoolForKey(QStringLiteral("TQOpen")));
    // No main window was open at the quit, so the stored count is 0 while the transfer list is
    // still stored as open.
    EXPECT_EQ(UserDefaults::Standard().IntegerForKey(QStringLiteral("OpenedWindows")), 0);
    main->iMTM = nullptr;
}

} // namespace
