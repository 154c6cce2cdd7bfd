// The locked-window group on real main windows and a transfer manager's window: the walks that find them,
// the lock button, coming forward, moving together, hiding together. The same tests run on a real X server
// (Xvfb), where hidden windows are unmapped and moves are reported by the window system.
#include "document/NDocument.h"
#include "foundation/sheets/MainLinks.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/appkit/NamedImages.h"
#include "testenv/support/WaitUntil.h"
#include "window/N2StateButton.h"
#include "window/NLockedWindow.h"
#include "window/NMain.h"
#include "window/NMainWndStatus.h"
#include "window/WndController.h"
#include "window/tests/DelegateWindows.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

// The transfer manager's window is locked with the main windows but is no main window.
class TransferManagerDouble : public NMTMLink {
public:
    NLockedWindow window;
    int MainState() const override { return 1; }
    void ShowWindow() override { window.show(); }
    QWidget* Window() const override { return const_cast<NLockedWindow*>(&window); }
    bool IsLocked() const override { return window.IsLocked(); }
    void SetLocked(bool locked) override { window.SetLocked(locked); }
};

bool OnX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Shown as the window system has it: on X11 the window is mapped and exposed, or no longer.
bool Shown(QWidget* window) {
    return window->isVisible() && (!OnX11() || window->windowHandle()->isExposed());
}

// The places a window's move events took it to, each once.
class MoveLog : public QObject {
public:
    explicit MoveLog(QWidget* window) : iWindow(window) { window->installEventFilter(this); }
    std::vector<QPoint> places;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Move && (places.empty() || places.back() != iWindow->pos()))
            places.push_back(iWindow->pos());
        return false;
    }

private:
    QWidget* iWindow;
};

class LockedWindows : public DelegateWindows {
protected:
    void SetUp() override {
        DelegateWindows::SetUp();
        mtm.window.resize(200, 100);
        mtm.window.move(100, 400);
    }
    // Main windows side by side, the last made in front.
    std::vector<NLockedWindow*> MakeWindows(int count) {
        std::vector<NLockedWindow*> windows;
        for (int i = 0; i < count; ++i) {
            NDocument* document = main->NewDocument();
            EXPECT_NE(document, nullptr);
            auto* window = dynamic_cast<NLockedWindow*>(document->WC()->Window());
            EXPECT_NE(window, nullptr) << "a main window is a locked window";
            window->resize(300, 200);
            window->move(20 + 320 * i, 40);
            windows.push_back(window);
        }
        for (int i = 0; i < count; ++i) {
            NLockedWindow* window = windows[i];
            const QPoint where(20 + 320 * i, 40);
            EXPECT_TRUE(testenv::WaitUntil([=] { return Shown(window) && window->pos() == where; }, 5s));
        }
        return windows;
    }
    std::vector<QWidget*> LockedWalk() {
        std::vector<QWidget*> walked;
        main->StartWindowEnumerator();
        while (NLockedWindow* window = main->GetEnumeratedLockedWindow())
            walked.push_back(window);
        main->ReleaseWindowEnumerator();
        return walked;
    }
    TransferManagerDouble mtm;
};

TEST_F(LockedWindows, TheTransferManagersWindowIsInTheLockedWalkOnly) {
    // No windows: both walks end at once.
    EXPECT_EQ(main->StartWindowEnumerator(), 0);
    EXPECT_EQ(main->GetLastEnumeratedDocument(), nullptr);
    EXPECT_EQ(main->GetEnumeratedLockedWindow(), nullptr);
    main->ReleaseWindowEnumerator();

    main->iMTM = &mtm;
    mtm.ShowWindow();
    const std::vector<NLockedWindow*> windows = MakeWindows(2);
    // Front to back: the window made last is in front; the transfer manager's window comes after them.
    EXPECT_EQ(LockedWalk(), (std::vector<QWidget*>{windows[1], windows[0], &mtm.window}));
    ASSERT_EQ(main->StartWindowEnumerator(), 2);
    std::vector<QWidget*> documents;
    while (NDocument* document = main->GetLastEnumeratedDocument())
        documents.push_back(document->WC()->Window());
    main->ReleaseWindowEnumerator();
    EXPECT_EQ(documents, (std::vector<QWidget*>{windows[1], windows[0]}));
    EXPECT_EQ(main->NumberOfMainWindows(), 2);
}

TEST_F(LockedWindows, OnlyALockedWindowBringsTheGroupForward) {
    const std::vector<NLockedWindow*> windows = MakeWindows(3);
    windows[0]->SetLocked(true);
    windows[1]->SetLocked(true);
    windows[0]->activateWindow();
    ASSERT_TRUE(testenv::WaitUntil([&] { return QApplication::activeWindow() == windows[0]; }, 5s));

    // An unlocked window is left alone: it does not even come forward itself.
    main->OrderFrontExcept(windows[2]);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), windows[0]);

    main->OrderFrontExcept(windows[1]);
    EXPECT_TRUE(testenv::WaitUntil([&] { return QApplication::activeWindow() == windows[1]; }, 5s));
    // Locking goes by the lock alone: a hidden window is not locked while hidden.
    windows[2]->SetLocked(true);
    windows[2]->setIIsHidden(true);
    EXPECT_FALSE(windows[2]->IsLocked());
    EXPECT_TRUE(windows[2]->LockOn());
}

TEST_F(LockedWindows, DraggingALockedWindowMovesTheOtherLockedWindowsAndKeepsTheirDistances) {
    main->iMTM = &mtm;
    mtm.ShowWindow();
    std::vector<NLockedWindow*> windows = MakeWindows(3);
    for (NLockedWindow* window : {windows[0], windows[1], &mtm.window})
        window->SetLocked(true);
    std::vector<QPoint> before;
    for (NLockedWindow* window : {windows[0], windows[1], windows[2], &mtm.window})
        before.push_back(window->pos());
    NLockedWindow* leader = windows[0];

    // The drag: two steps of the leader as the window system reports them, then the end.
    for (const QPoint step : {QPoint(30, 20), QPoint(-10, 5)}) {
        const QPoint to = leader->pos() + step;
        leader->move(to);
        ASSERT_TRUE(
            testenv::WaitUntil([&] { return leader->pos() == to && leader->LastOrigin() == to; }, 5s));
    }
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return !leader->iMoving() && DelayedPerform::Pending(leader) == 0; }, 5s));
    const QPoint travel(20, 25);
    const auto at = [](QWidget* window, QPoint where) {
        return testenv::WaitUntil([=] { return window->pos() == where; }, 5s);
    };
    EXPECT_TRUE(at(windows[1], before[1] + travel)) << windows[1]->pos().x() << "," << windows[1]->pos().y();
    EXPECT_TRUE(at(&mtm.window, before[3] + travel));
    // The unlocked window stays where it was.
    EXPECT_EQ(windows[2]->pos(), before[2]);
}

TEST_F(LockedWindows, MovingALockedWindowMovesTheOtherLockedOnesOnceAndAnUnlockedOneMovesAlone) {
    std::vector<NLockedWindow*> windows = MakeWindows(3);
    windows[0]->SetLocked(true);
    windows[1]->SetLocked(true);
    std::vector<QPoint> before;
    std::vector<std::unique_ptr<MoveLog>> logs;
    for (NLockedWindow* window : windows) {
        before.push_back(window->pos());
        logs.push_back(std::make_unique<MoveLog>(window));
    }
    const auto settled = [&](NLockedWindow* leader) {
        return testenv::WaitUntil([=] { return !leader->iMoving() && DelayedPerform::Pending(leader) == 0; },
                                  5s);
    };

    // The window system reports the leader's move; the other locked window follows by the same distance,
    // and neither moves again for it, not even at the final correction.
    NLockedWindow* leader = windows[0];
    leader->activateWindow();
    ASSERT_TRUE(testenv::WaitUntil([&] { return QApplication::activeWindow() == leader; }, 5s));
    const QPoint travel(40, 25);
    leader->move(before[0] + travel);
    ASSERT_TRUE(testenv::WaitUntil([&] { return windows[1]->pos() == before[1] + travel; }, 5s))
        << windows[1]->pos().x() << "," << windows[1]->pos().y();
    ASSERT_TRUE(settled(leader));
    EXPECT_EQ(leader->pos(), before[0] + travel);
    EXPECT_EQ(windows[1]->pos(), before[1] + travel);
    EXPECT_EQ(windows[2]->pos(), before[2]);
    EXPECT_EQ(logs[0]->places, std::vector<QPoint>{before[0] + travel});
    EXPECT_EQ(logs[1]->places, std::vector<QPoint>{before[1] + travel});
    EXPECT_TRUE(logs[2]->places.empty());

    // The unlocked window moves alone and leads nothing.
    NLockedWindow* loose = windows[2];
    loose->activateWindow();
    ASSERT_TRUE(testenv::WaitUntil([&] { return QApplication::activeWindow() == loose; }, 5s));
    loose->move(before[2] + QPoint(-15, 30));
    ASSERT_TRUE(testenv::WaitUntil([&] { return logs[2]->places.size() == 1; }, 5s));
    EXPECT_FALSE(loose->iMoving());
    EXPECT_EQ(leader->pos(), before[0] + travel);
    EXPECT_EQ(windows[1]->pos(), before[1] + travel);

    // A follower the program moves leads nothing even when it is the active window.
    windows[1]->activateWindow();
    ASSERT_TRUE(testenv::WaitUntil([&] { return QApplication::activeWindow() == windows[1]; }, 5s));
    main->LockedWindowWillMove(leader);
    windows[1]->MoveFrameOriginDeltaX(-10, 0);
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return windows[1]->pos() == before[1] + travel + QPoint(10, 0); }, 5s));
    EXPECT_FALSE(windows[1]->iMoving());
    EXPECT_EQ(leader->pos(), before[0] + travel);
}

// The steps of a move stay one move however slowly a loaded machine reports them.
struct LongMoveQuiet {
    LongMoveQuiet() { NLockedWindow::SetMoveQuiet(std::chrono::seconds(1)); }
    ~LongMoveQuiet() { NLockedWindow::SetMoveQuiet(NLockedWindow::kMoveQuiet); }
};

TEST_F(LockedWindows, AWindowLockedOrUnlockedDuringAGroupMoveKeepsItsPlace) {
    const LongMoveQuiet quiet;
    std::vector<NLockedWindow*> windows = MakeWindows(3);
    windows[0]->SetLocked(true);
    windows[1]->SetLocked(true);
    std::vector<QPoint> before;
    for (NLockedWindow* window : windows)
        before.push_back(window->pos());
    NLockedWindow* leader = windows[0];

    // The move's first step takes the locked follower along.
    const QPoint step(30, 10);
    leader->move(before[0] + step);
    ASSERT_TRUE(testenv::WaitUntil([&] { return windows[1]->pos() == before[1] + step; }, 5s));
    ASSERT_TRUE(leader->iMoving());
    // Meanwhile the user unlocks the follower and locks the third window; the move goes on and ends.
    windows[1]->SetLocked(false);
    windows[2]->SetLocked(true);
    leader->move(before[0] + step * 2);
    ASSERT_TRUE(testenv::WaitUntil([&] { return leader->pos() == before[0] + step * 2; }, 5s));
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return !leader->iMoving() && DelayedPerform::Pending(leader) == 0; }, 5s));
    QCoreApplication::processEvents();
    // Neither is taken to a distance it did not keep when the move began.
    EXPECT_EQ(windows[1]->pos(), before[1] + step) << "unlocked, it no longer follows";
    EXPECT_EQ(windows[2]->pos(), before[2]) << "locked late, it joins at the next move";

    // The next move takes the late one along.
    leader->move(before[0] + step * 3);
    ASSERT_TRUE(testenv::WaitUntil([&] { return windows[2]->pos() == before[2] + step; }, 5s));
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return !leader->iMoving() && DelayedPerform::Pending(leader) == 0; }, 5s));
    EXPECT_EQ(windows[2]->pos(), before[2] + step);
    EXPECT_EQ(windows[1]->pos(), before[1] + step);

    // The moving window itself unlocked halfway: what it moves after that takes no one along.
    leader->move(before[0] + step * 4);
    ASSERT_TRUE(testenv::WaitUntil([&] { return windows[2]->pos() == before[2] + step * 2; }, 5s));
    leader->SetLocked(false);
    leader->move(before[0] + step * 5);
    ASSERT_TRUE(testenv::WaitUntil([&] { return leader->pos() == before[0] + step * 5; }, 5s));
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return !leader->iMoving() && DelayedPerform::Pending(leader) == 0; }, 5s));
    QCoreApplication::processEvents();
    EXPECT_EQ(windows[2]->pos(), before[2] + step * 2);
}

TEST_F(LockedWindows, AWindowClosedDuringAGroupMoveIsLeftOutOfItsSteps) {
    const LongMoveQuiet quiet;
    std::vector<NLockedWindow*> windows = MakeWindows(3);
    for (NLockedWindow* window : windows)
        window->SetLocked(true);
    const QPoint last = windows[2]->pos();
    NLockedWindow* leader = windows[0];
    const QPoint step(20, 15);
    leader->move(leader->pos() + step);
    ASSERT_TRUE(testenv::WaitUntil([&] { return windows[2]->pos() == last + step; }, 5s));
    // The follower's window goes, its document with it, while the move goes on.
    QPointer<NLockedWindow> closed = windows[1];
    windows[1]->CloseWindow();
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return closed == nullptr;
        },
        5s));
    leader->move(leader->pos() + step);
    ASSERT_TRUE(testenv::WaitUntil([&] { return windows[2]->pos() == last + step * 2; }, 5s));
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return !leader->iMoving() && DelayedPerform::Pending(leader) == 0; }, 5s));
    EXPECT_EQ(windows[2]->pos(), last + step * 2);
    EXPECT_EQ(main->NumberOfMainWindows(), 2);
}

TEST_F(LockedWindows, TheLockButtonEndsTheStatusStripLocksTheWindowAndShowsWhetherItIsKey) {
    std::vector<NLockedWindow*> windows = MakeWindows(2);
    NLockedWindow* window = windows[0];
    QToolButton* lock = window->iLockBtn();
    ASSERT_NE(lock, nullptr);
    WndController* controller = WndController::ForWindow(window);
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(lock->isVisible());
    EXPECT_EQ(lock->parentWidget(), controller->iStatus);
    EXPECT_GT(lock->geometry().left(), controller->iStatus->iToggle->geometry().left())
        << "after the preview toggle, at the strip's right end";

    EXPECT_FALSE(window->IsLocked());
    lock->click();
    EXPECT_TRUE(window->IsLocked());
    window->SetLocked(false);
    EXPECT_FALSE(lock->isChecked());

    struct Look {
        NLockedWindow* active;
        const char* image;
        const char* alternate;
    };
    for (const Look& look :
         {Look{windows[0], "lock_btn", "lock_btn1"}, Look{windows[1], "lock_btn2", "lock_btn3"}}) {
        look.active->activateWindow();
        ASSERT_TRUE(testenv::WaitUntil([&] { return QApplication::activeWindow() == look.active; }, 5s));
        EXPECT_EQ(NamedImages::ButtonImageName(lock), QLatin1String(look.image));
        EXPECT_EQ(NamedImages::ButtonAlternateImageName(lock), QLatin1String(look.alternate));
        EXPECT_FALSE(NamedImages::ImageNamed(QLatin1String(look.alternate)).isNull());
    }
}

TEST_F(LockedWindows, TheFirstLaunchRowStandsBesideWindowOneAndWholeOnTheScreen) {
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* what;
        int width;
        int x;
        bool keepsFrame;
    };
    for (const Case c :
         {Case{"a row that fits stays where window 1 is", free.width() / 4, free.x() + 10, true},
          Case{"a row running past the right edge moves left", free.width() / 3,
               free.x() + free.width() - free.width() / 3, false},
          Case{"a row wider than the screen narrows", free.width(), free.x(), false}}) {
        SCOPED_TRACE(c.what);
        HMBlkWindow windows[2];
        for (int i = 0; i < 2; ++i) {
            windows[i].setIWindowNumber(i + 1);
            windows[i].resize(c.width, 200);
            windows[i].move(c.x, free.y() + 40);
            windows[i].show();
        }
        for (HMBlkWindow& window : windows)
            ASSERT_TRUE(testenv::WaitUntil([&] { return Shown(&window); }, 5s));
        const QRect before = windows[0].geometry();
        const int top = windows[0].pos().y();
        for (HMBlkWindow& window : windows)
            window.CheckForFirstLaunch(2);
        HMBlkWindow& first = windows[0];
        HMBlkWindow& second = windows[1];
        EXPECT_TRUE(testenv::WaitUntil(
            [&] { return second.pos() == first.pos() + QPoint(first.frameGeometry().width() + 5, 0); }, 5s))
            << "second at " << second.pos().x() << ", first at " << first.pos().x();
        EXPECT_EQ(second.size(), first.size());
        EXPECT_EQ(first.geometry() == before, c.keepsFrame);
        EXPECT_EQ(first.pos().y(), top) << "the row only moves sideways";
        EXPECT_TRUE(free.contains(first.frameGeometry()));
        EXPECT_TRUE(free.contains(second.frameGeometry())) << "the second window is whole on the screen";
        EXPECT_TRUE(first.IsLocked() && second.IsLocked());
    }
}

TEST_F(LockedWindows, MiniaturisingALockedWindowHidesExactlyTheOtherVisibleLockedWindows) {
    main->iMTM = &mtm;
    mtm.ShowWindow();
    // 0 is miniaturised; 1 and the transfer manager's window are locked and visible; 2 is not locked; 3 is
    // locked but was already hidden by the user.
    std::vector<NLockedWindow*> windows = MakeWindows(4);
    for (NLockedWindow* window : {windows[0], windows[1], windows[3], &mtm.window})
        window->SetLocked(true);
    windows[3]->hide();
    ASSERT_TRUE(testenv::WaitUntil([&] { return Shown(&mtm.window) && !Shown(windows[3]); }, 5s));

    windows[0]->showMinimized();
    EXPECT_TRUE(testenv::WaitUntil([&] { return !Shown(windows[1]) && !Shown(&mtm.window); }, 5s));
    EXPECT_TRUE(windows[1]->iIsHidden());
    EXPECT_TRUE(mtm.window.iIsHidden());
    EXPECT_TRUE(windows[0]->iIsHidden());
    EXPECT_TRUE(Shown(windows[2]));
    EXPECT_FALSE(windows[3]->iIsHidden());
    // Hidden by the group, the windows are no longer locked: they take no part in another window's moves.
    EXPECT_FALSE(windows[1]->IsLocked());

    windows[0]->showNormal();
    EXPECT_TRUE(testenv::WaitUntil([&] { return Shown(windows[1]) && Shown(&mtm.window); }, 5s));
    EXPECT_FALSE(windows[0]->iIsHidden());
    EXPECT_FALSE(windows[1]->iIsHidden());
    EXPECT_FALSE(mtm.window.iIsHidden());
    EXPECT_TRUE(windows[1]->IsLocked());
    EXPECT_TRUE(testenv::WaitUntil([&] { return QApplication::activeWindow() == windows[0]; }, 5s))
        << "the window brought back stays key, not the last of the group shown again";
    // The window the user hid stays hidden.
    QCoreApplication::processEvents();
    EXPECT_FALSE(windows[3]->isVisible());
    EXPECT_TRUE(Shown(windows[2]));
}

TEST_F(LockedWindows, AWindowMiniaturisedWhileUnlockedHidesNothing) {
    std::vector<NLockedWindow*> windows = MakeWindows(2);
    windows[1]->SetLocked(true);
    windows[0]->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(Shown(windows[1]));
    EXPECT_FALSE(windows[1]->iIsHidden());
    EXPECT_FALSE(windows[0]->iIsHidden());
}

} // namespace
