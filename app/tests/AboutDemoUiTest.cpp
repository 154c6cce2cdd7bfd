// The about window, the first start's splash and the tutorial's popovers over real main windows. The
// tutorial's and the splash's delays run on the test's own clock.
#include "app/NAbout.h"
#include "app/NDemo.h"
#include "app/NIntro.h"
#include "app/NPreferences.h"
#include "foundation/sheets/MainLinks.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/appkit/NamedImages.h"
#include "platform/defaults/UserDefaults.h"
#include "window/NLockedWindow.h"
#include "window/NMainWndStatus.h"
#include "window/NTranspWnd.h"
#include "window/NURLTextField.h"
#include "window/WndController.h"
#include "testenv/support/WaitUntil.h"
#include "window/tests/DelegateWindows.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;

// Delayed work kept in order of its time; Advance runs what falls due, each at its own moment.
class TestClock {
public:
    using Perform = std::function<void(const QString&, std::function<void()>, std::chrono::milliseconds)>;
    // Returns a scheduler with the same shape as the app's delayed-perform hook. Each call only
    // records the work at the clock's current time plus its delay, so nothing runs until Advance
    // reaches that time. The lambda keeps a pointer to this clock, so it must not outlive it.
    Perform Scheduler() {
        return [this](const QString& name, std::function<void()> action, std::chrono::milliseconds delay) {
            queue.push_back({now + delay.count(), name, std::move(action)});
        };
    }
    // Runs every entry due at or before now + span, earliest first. For example, with now at 0,
    // work queued with a 1000 ms delay stays queued through Advance(999ms) and runs on the
    // following Advance(1ms).
    void Advance(std::chrono::milliseconds span) {
        const qint64 until = now + span.count();
        for (;;) {
            auto due = queue.end();
            // Picks the earliest due entry. The strict < lets the entry queued first win among
            // equal times, so work falls due in the order it was queued.
            for (auto it = queue.begin(); it != queue.end(); ++it)
                if (it->at <= until && (due == queue.end() || it->at < due->at))
                    due = it;
            // The search is repeated after every action, so work that an action queues inside the
            // window also runs within this same Advance.
            if (due == queue.end())
                break;
            // The clock is set to the entry's own time before it runs, so any delay the action
            // asks for counts from that moment and not from the window's end.
            now = due->at;
            // The action is moved out and its entry erased before it runs. An action may queue
            // more work, and the push_back would invalidate the iterator.
            const std::function<void()> action = std::move(due->action);
            queue.erase(due);
            action();
            // Lets the action's posted events, such as showing or closing a popover, take effect
            // before the next entry runs.
            QApplication::processEvents();
        }
        // Even when nothing was due, the clock ends at the window's end, so later delays count
        // from there.
        now = until;
    }
    // Counts the waiting entries by the name the code scheduled them under, such as
    // "DemoForKeyWindow" or "ShowPopoverWith".
    int Pending(const QString& name) const {
        return int(std::count_if(queue.begin(), queue.end(), [&](const Entry& e) { return e.name == name; }));
    }
    qint64 now = 0;

private:
    // One piece of delayed work. at is its due time in milliseconds on this clock.
    struct Entry {
        qint64 at;
        QString name;
        std::function<void()> action;
    };
    std::vector<Entry> queue;
};

// The numbers of the tutorial popovers recorded as shown, read back from the stored defaults as a
// list.
QVariantList DoneNumbers() {
    return UserDefaults::Standard().ObjectForKey(QStringLiteral("DemoDoneView")).toList();
}

class AboutWindowTest : public DelegateWindows {
protected:
    // Deletes any about window still shown so that the next test starts without one. It also
    // clears the web host that the page test sets.
    void TearDown() override {
        delete NAbout::Shown();
        main->iWebHost = QString();
        DelegateWindows::TearDown();
    }
};

// Showing the about window a second time reuses the shown one. Once its window closes and the
// deferred delete runs, the object is gone and the next show builds a new one.
TEST_F(AboutWindowTest, ShowAboutTwiceKeepsOneWindowAndAClosedOneIsMadeAnew) {
    main->iAboutWindow = NAbout::Link();
    main->ShowAbout();
    NAbout* first = NAbout::Shown();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->iWindow, nullptr);
    main->ShowAbout();
    EXPECT_EQ(NAbout::Shown(), first);
    // Counts the visible top-level widgets named "About", to prove that the second show opened no
    // second window.
    int windows = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        windows += widget->objectName() == QLatin1String("About") && widget->isVisible();
    EXPECT_EQ(windows, 1);

    QPointer<NAbout> gone(first);
    first->iWindow->close();
    // The close schedules a deferred delete. Flushing it here is what lets the QPointer turn null.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(NAbout::Shown(), nullptr);
    main->ShowAbout();
    ASSERT_NE(NAbout::Shown(), nullptr);
    EXPECT_TRUE(NAbout::Shown()->iWindow->isVisible());
    // Resets the delegate's link so that it does not point at the about window after the test.
    main->iAboutWindow = nullptr;
}

// The version text is shown as given, and the build level is the version's digits without the
// dots: "3.1.4" gives "(314)".
TEST_F(AboutWindowTest, TheWindowShowsTheVersionTheBuildLevelAndTheHostsPages) {
    const QString version = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("3.1.4"));
    struct Case {
        QString host;
        QString support, online; // "" hidden
    };
    // With a host, both links point at pages under that host's kestrow path. With an empty host,
    // both fields are hidden and hold no URL.
    const Case cases[] = {
        {QStringLiteral("www.example.org"), QStringLiteral("http://www.example.org/kestrow/support.php"),
         QStringLiteral("http://www.example.org/kestrow/index.html")},
        {QStringLiteral(""), QString(), QString()},
    };
    for (const Case& c : cases) {
        main->iWebHost = c.host;
        NAbout about;
        ASSERT_NE(about.iWindow, nullptr);
        EXPECT_EQ(about.iVersion->text(), QStringLiteral("Version: 3.1.4"));
        EXPECT_EQ(about.iBLevel->text(), QStringLiteral("(314)"));
        // Each link field also carries a light grey of 0.8 in every channel.
        for (auto [field, url] : {std::pair{about.iSupport, c.support}, std::pair{about.iOnline, c.online}}) {
            EXPECT_EQ(field->isVisibleTo(about.iWindow), !url.isEmpty()) << c.host.toStdString();
            EXPECT_EQ(field->URL().toString(), url);
            EXPECT_EQ(field->Color(), QColor::fromRgbF(0.8f, 0.8f, 0.8f, 1.0f));
        }
        // The build names no page of the icons' maker.
        EXPECT_EQ(about.iLink1->isVisibleTo(about.iWindow), !NAbout::IconsPage().isEmpty());
    }
    // Puts back the application version, which was changed for the whole process.
    QCoreApplication::setApplicationVersion(version);
}

// The logo's opaque pixels must appear unchanged at an offset of (68, 11) in a composite the size
// of the base image.
TEST(AboutImage, TheCompositeIsTheBaseWithTheLogoOverItAt68And11) {
    const QImage base(NamedImages::ImageFile(QStringLiteral("login"), {QStringLiteral("png")}));
    const QImage logo(NamedImages::ImageFile(QStringLiteral("login1"), {QStringLiteral("png")}));
    ASSERT_FALSE(base.isNull());
    ASSERT_FALSE(logo.isNull());
    const QImage composite = NAbout::CompositeBitmap().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(composite.size(), base.size());
    const QImage b = base.convertToFormat(QImage::Format_ARGB32);
    const QImage l = logo.convertToFormat(QImage::Format_ARGB32);
    // Where the logo is opaque it shows alone; outside it the base is untouched.
    int opaque = 0;
    for (int y = 0; y < l.height(); ++y)
        for (int x = 0; x < l.width(); ++x)
            if (qAlpha(l.pixel(x, y)) == 255) {
                ++opaque;
                ASSERT_EQ(composite.pixel(68 + x, 11 + y), l.pixel(x, y)) << x << "," << y;
            }
    // Requiring more than 100 opaque pixels keeps the loop from passing on a logo with nothing
    // opaque in it.
    EXPECT_GT(opaque, 100);
    EXPECT_EQ(composite.pixel(5, b.height() - 5), b.pixel(5, b.height() - 5));
    // Both points lie outside the logo. Column 67 is just left of the logo's first column at 68,
    // and the other point is near the bottom left.
    EXPECT_EQ(composite.pixel(67, 40), b.pixel(67, 40));
}

// Here the fade's timer only collects its step, so the test runs each step by hand and counts
// them.
TEST(IntroWindow, ACloseFadesIn31StepsAndASecondCloseStartsNoSecondFade) {
    QPointer<NIntro> intro = new NIntro();
    std::vector<std::function<void()>> timers;
    intro->iStartTimer = [&](std::function<void()> step) { timers.push_back(std::move(step)); };
    QPointer<QWidget> window = intro->Window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // The splash starts at an opacity of about 0.9, and no fade starts until a close.
    EXPECT_NEAR(window->windowOpacity(), 0.9, 0.01);
    EXPECT_TRUE(timers.empty()) << "no fade before the user closes it";

    // Each close is refused, which keeps the window up, and the first close starts the fade. The
    // second close adds no second timer.
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(timers.size(), 1u);
    int steps = 0;
    // The cap of 100 steps keeps a fade that never ends from looping forever. The deferred deletes
    // are flushed after each step so that the end of the fade shows up as a null pointer.
    while (!intro.isNull() && steps < 100) {
        EXPECT_TRUE(window->isVisible()) << steps;
        timers.front()();
        ++steps;
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (steps == 15 && !intro.isNull()) {
            EXPECT_FALSE(window->close()) << "closing during the fade is refused";
            EXPECT_EQ(timers.size(), 1u);
        }
    }
    // The window stays visible through all 31 steps and is gone after the last.
    EXPECT_EQ(steps, 31);
    EXPECT_TRUE(window.isNull());
}

// Runs twice: once with the splash only shown, and once with its fade started but never stepped,
// because the timer hook does nothing.
TEST(IntroWindow, AQuitWhileTheSplashIsShownOrFadingEndsTheProgram) {
    for (const bool fading : {false, true}) {
        QPointer<NIntro> intro = new NIntro();
        intro->iStartTimer = [](std::function<void()>) {};
        if (fading)
            intro->windowShouldClose();
        QPointer<QWidget> window = intro->Window();
        // A quit the splash refused would leave the program running on after its quit had shut it down.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
        QTimer deadline;
        // If the quit were refused, this deadline ends the loop with 7 after one second, so the
        // check fails instead of hanging.
        deadline.callOnTimeout([] { QCoreApplication::exit(7); });
        deadline.start(1000);
        EXPECT_EQ(QApplication::exec(), 0) << "fading " << fading;
        EXPECT_FALSE(window != nullptr && window->isVisible()) << "fading " << fading;
        // Deleting the splash also takes its window.
        delete intro;
        EXPECT_TRUE(window.isNull());
    }
}

// Here the fade's steps run from a 0 ms timer inside the real event loop.
TEST(IntroWindow, TheSplashGoingAfterTheMainWindowsIsTheLastWindowClosed) {
    // The user closed every main window while the splash was up: its end is what lets the program quit.
    QPointer<NIntro> intro = new NIntro();
    QTimer steps;
    intro->iStartTimer = [&](std::function<void()> step) {
        // Connects with the splash as context, so the step stops firing once the splash is
        // deleted.
        QObject::connect(&steps, &QTimer::timeout, intro.data(), std::move(step));
        steps.start(0);
    };
    int closed = 0;
    // Counts each emission of lastWindowClosed and ends the loop with 0 on the first. The 3 s
    // deadline below ends it with 7 if the signal never comes.
    const auto connection = QObject::connect(qApp, &QGuiApplication::lastWindowClosed, qApp, [&closed] {
        ++closed;
        QCoreApplication::exit(0);
    });
    // The close is posted so that it happens inside exec, where the fade timer can run.
    QTimer::singleShot(0, qApp, [&intro] { intro->Window()->close(); });
    QTimer deadline;
    deadline.callOnTimeout([] { QCoreApplication::exit(7); });
    deadline.start(3000);
    EXPECT_EQ(QApplication::exec(), 0);
    QObject::disconnect(connection);
    EXPECT_EQ(closed, 1);
    // The splash deleted itself at the end of its fade. The delete on the null pointer that
    // follows does nothing.
    EXPECT_TRUE(intro.isNull());
    delete intro;
}

class TutorialTest : public DelegateWindows {
protected:
    // Turns the tutorial on with no shown numbers. It also points the delegate's and the
    // tutorial's delays at the test clock, then opens one document whose window is a locked
    // window.
    void SetUp() override {
        DelegateWindows::SetUp();
        UserDefaults& defaults = UserDefaults::Standard();
        defaults.SetObject(QStringLiteral("showDemo"), true);
        defaults.RemoveObject(QStringLiteral("DemoDoneView"));
        main->iDemoPerform = clock.Scheduler();
        NewDemo();
        document = main->NewDocument();
        ASSERT_NE(document, nullptr);
        controller = document->WC();
        window = dynamic_cast<NLockedWindow*>(controller->Window());
        ASSERT_NE(window, nullptr);
        // Activates the new window so that it is the active window for the tutorial.
        window->activateWindow();
    }
    void TearDown() override {
        // Drops the tutorial and restores the real scheduler and the defaults, so later tests see
        // neither.
        main->setIDemo(nullptr);
        main->iDemoPerform = nullptr;
        UserDefaults::Standard().RemoveObject(QStringLiteral("showDemo"));
        UserDefaults::Standard().RemoveObject(QStringLiteral("DemoDoneView"));
        DelegateWindows::TearDown();
    }
    // Makes a tutorial, keeps a QPointer to it and hands ownership to the delegate. The QPointer
    // lets tests see when the delegate drops it.
    void NewDemo() {
        auto made = NDemo::Demo();
        ASSERT_NE(made, nullptr);
        demo = made.get();
        demo->iPerform = clock.Scheduler();
        main->setIDemo(std::move(made));
    }
    // The open popover's number; 0 when none is open.
    int Shown() const {
        if (demo == nullptr || demo->Popover() == nullptr || !demo->Popover()->isVisible())
            return 0;
        // The number follows the "DemoPopover" prefix in the popover's object name, so
        // "DemoPopover4" gives 4.
        return demo->Popover()->objectName().mid(QStringLiteral("DemoPopover").size()).toInt();
    }
    // Clicks each visible button on the popover, then flushes events and deferred deletes so that
    // the close has fully finished.
    void CloseWithItsButton() {
        ASSERT_NE(demo->Popover(), nullptr);
        const auto buttons = demo->Popover()->findChildren<QPushButton*>();
        for (QPushButton* button : buttons)
            if (button->isVisible())
                button->click();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    TestClock clock;
    QPointer<NDemo> demo;
    NDocument* document = nullptr;
    WndController* controller = nullptr;
    NLockedWindow* window = nullptr;
};

// The launch queues one DemoForKeyWindow entry, and popover 1 shows at exactly 1000 ms.
TEST_F(TutorialTest, TheLockButtonsPopoverComesAfterOneSecondAndTheStatusViewsFifteenSecondsLater) {
    // The launch, its windows already open, schedules the tutorial's start.
    main->StartFirstNewDocument();
    EXPECT_EQ(clock.Pending(QStringLiteral("DemoForKeyWindow")), 1);
    clock.Advance(999ms);
    EXPECT_EQ(Shown(), 0);
    clock.Advance(1ms);
    ASSERT_EQ(Shown(), 1);
    // Its arrow points down at the middle of the lock button's top edge, its body over the button's window.
    const QRect popover = demo->Popover()->frameGeometry();
    const QPoint top = window->iLockBtn()->mapToGlobal(QPoint(window->iLockBtn()->width() / 2, 0));
    // The popover's bottom edge touches the top of the lock button, and its arrow's x is the
    // button's middle.
    EXPECT_EQ(popover.bottom() + 1, top.y());
    EXPECT_EQ(popover.left() + demo->Popover()->ArrowX(), top.x());
    // The popover may reach past the window's right edge by no more than the arrow size plus 8.
    EXPECT_LE(popover.right(), window->geometry().right() + NPopover::kArrow + 8);
    EXPECT_EQ(DoneNumbers(), (QVariantList{1}));

    // Popover 4's request comes while popover 1 is still open: it waits in steps of 15 s.
    clock.Advance(15s);
    // At 15 s and at 30 s popover 1 is still open, so the request for 4 keeps waiting.
    EXPECT_EQ(Shown(), 1);
    clock.Advance(15s);
    EXPECT_EQ(Shown(), 1);
    CloseWithItsButton();
    EXPECT_EQ(Shown(), 0);
    clock.Advance(15s);
    // The retry after the close shows popover 4, which points at the middle of the status view's
    // top edge in the same way.
    ASSERT_EQ(Shown(), 4);
    const QPoint status = controller->iStatus->mapToGlobal(QPoint(controller->iStatus->width() / 2, 0));
    EXPECT_EQ(demo->Popover()->frameGeometry().bottom() + 1, status.y());
    EXPECT_EQ(demo->Popover()->frameGeometry().left() + demo->Popover()->ArrowX(), status.x());
    EXPECT_EQ(DoneNumbers(), (QVariantList{1, 4}));
}

// The request for 3 falls due at 1 s, finds popover 1 open and retries 15 s later, at 16 s. The
// clock stands at 15999 ms after the two advances, so the last 1 ms shows 3.
TEST_F(TutorialTest, ARequestWhileAnotherIsOpenIsShownWhenItHasClosed) {
    demo->ShowPopoverWith(1, window->iLockBtn());
    ASSERT_EQ(Shown(), 1);
    demo->ShowPopoverLater(3, window->iLockBtn(), 1s);
    clock.Advance(1s);
    EXPECT_EQ(Shown(), 1);
    clock.Advance(14999ms);
    EXPECT_EQ(Shown(), 1);
    CloseWithItsButton();
    clock.Advance(1ms);
    EXPECT_EQ(Shown(), 3);
    EXPECT_EQ(DoneNumbers(), (QVariantList{1, 3}));
}

// A number shown once is refused from then on, including through a new tutorial made after the
// defaults have been saved and reloaded, which stands for a relaunch.
TEST_F(TutorialTest, ANumberShownIsNotShownAgainAlsoAfterARelaunchUntilAReset) {
    demo->ShowPopoverWith(2, window->iLockBtn());
    ASSERT_EQ(Shown(), 2);
    CloseWithItsButton();
    demo->ShowPopoverWith(2, window->iLockBtn());
    EXPECT_EQ(Shown(), 0);

    UserDefaults::Standard().Synchronize();
    UserDefaults::Standard().Reload();
    NewDemo();
    demo->ShowPopoverWith(2, window->iLockBtn());
    EXPECT_EQ(Shown(), 0);
    EXPECT_EQ(DoneNumbers(), (QVariantList{2}));

    // A reset empties the stored list, and the same number shows again.
    NDemo::ResetTutorial();
    EXPECT_TRUE(DoneNumbers().isEmpty());
    demo->ShowPopoverWith(2, window->iLockBtn());
    EXPECT_EQ(Shown(), 2);
}

// A request was queued while the tutorial was still on; the tutorial is turned off before it falls
// due. The stored {3} must come through untouched.
TEST_F(TutorialTest, WithTheTutorialOffNothingIsShownAndNothingRecorded) {
    UserDefaults::Standard().SetObject(QStringLiteral("DemoDoneView"), QVariantList{3});
    demo->ShowPopoverLater(1, window->iLockBtn(), 1s);
    UserDefaults::Standard().SetObject(QStringLiteral("showDemo"), false);
    demo->ShowPopoverWith(2, window->iLockBtn());
    EXPECT_EQ(Shown(), 0);
    // With the tutorial off, this delegate call drops the tutorial instead of starting it.
    main->DemoForKeyWindow();
    clock.Advance(60s);
    EXPECT_EQ(Shown(), 0);
    EXPECT_EQ(DoneNumbers(), (QVariantList{3}));
    // Asking the delegate dropped the tutorial and what it had pending.
    EXPECT_EQ(main->iDemo(), nullptr);
    EXPECT_TRUE(demo.isNull());
}

// Saving the preferences with the box off drops the tutorial. Its queued 1 s request then shows
// nothing, even with the box turned back on.
TEST_F(TutorialTest, OKWithTheBoxOffDropsTheTutorialAndItsRequestsAndWithItOnMakesOne) {
    demo->ShowPopoverLater(1, window->iLockBtn(), 1s);
    UserDefaults::Standard().SetObject(QStringLiteral("showDemo"), false);
    NPreferences::PreferencesSaved();
    EXPECT_TRUE(demo.isNull());
    EXPECT_EQ(main->iDemo(), nullptr);
    UserDefaults::Standard().SetObject(QStringLiteral("showDemo"), true);
    clock.Advance(2s);
    EXPECT_TRUE(DoneNumbers().isEmpty()) << "the dropped request showed nothing";

    // Saving with the box on makes a tutorial, and a second save keeps that same one.
    NPreferences::PreferencesSaved();
    NDemoLink* made = main->iDemo();
    ASSERT_NE(made, nullptr);
    NPreferences::PreferencesSaved();
    EXPECT_EQ(main->iDemo(), made) << "one tutorial is kept";
}

// Requests with the numbers 0, 5 or -1, with fewer or more than two items, or with a text for a
// number are all ignored and record nothing.
TEST_F(TutorialTest, RequestsForOtherNumbersOrOfTheWrongSizeDoNothing) {
    const QVariant lock = QVariant::fromValue<QObject*>(window->iLockBtn());
    const QVariantList requests[] = {
        {0, lock}, {5, lock}, {-1, lock}, {}, {1}, {1, lock, 1}, {QStringLiteral("one"), lock},
    };
    for (const QVariantList& request : requests) {
        demo->ShowPopoverWith(request);
        EXPECT_EQ(Shown(), 0) << request.size();
    }
    EXPECT_EQ(demo->GetViewNumber(0), nullptr);
    EXPECT_EQ(demo->GetViewNumber(5), nullptr);
    EXPECT_TRUE(DoneNumbers().isEmpty());
    // A well-formed request afterwards still works, so the bad ones left no broken state.
    demo->ShowPopoverWith(QVariantList{1, lock});
    EXPECT_EQ(Shown(), 1);
}

// Deleting the document closes its window, and with it popover 1 and the status view that the
// pending request for 4 points at.
TEST_F(TutorialTest, TheAnchorsWindowGoingClosesItsPopoverAndDropsItsPendingRequest) {
    demo->ShowPopoverWith(1, window->iLockBtn());
    ASSERT_EQ(Shown(), 1);
    demo->ShowPopoverLater(4, controller->iStatus, 15s);
    delete document;
    document = nullptr;
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(Shown(), 0);
    // The view it pointed at is gone: nothing to point at, and it stays to be shown at its next trigger.
    clock.Advance(15s);
    EXPECT_EQ(Shown(), 0);
    EXPECT_EQ(DoneNumbers(), (QVariantList{1}));

    // The same number is then shown for the status view of a new document.
    NDocument* next = main->NewDocument();
    ASSERT_NE(next, nullptr);
    demo->ShowPopoverWith(4, next->WC()->iStatus);
    EXPECT_EQ(Shown(), 4);
    EXPECT_EQ(DoneNumbers(), (QVariantList{1, 4}));
}

// The popover is still closing when the preferences are saved with the box off. Both the tutorial
// and the popover must go, and the request for 4 must never show.
TEST_F(TutorialTest, OKWithTheBoxOffWhileAPopoverIsOpenTakesItAway) {
    demo->ShowPopoverWith(1, window->iLockBtn());
    ASSERT_EQ(Shown(), 1);
    QPointer<NPopover> popover = demo->Popover();
    demo->ShowPopoverLater(4, controller->iStatus, 15s);
    // The close button was just clicked: the popover's close is still on its way.
    demo->ClosePopover();
    UserDefaults::Standard().SetObject(QStringLiteral("showDemo"), false);
    NPreferences::PreferencesSaved();
    EXPECT_TRUE(demo.isNull());
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(popover.isNull());
    UserDefaults::Standard().SetObject(QStringLiteral("showDemo"), true);
    clock.Advance(60s);
    EXPECT_EQ(DoneNumbers(), (QVariantList{1}));
}

// Whatever is stored under the shown numbers, popover 2 either shows or is counted as shown, and
// nothing fails.
TEST_F(TutorialTest, AStoredListOfShownNumbersHoldingJunkNeverBlocksOrBreaksAPopover) {
    QVariantList huge;
    // Holds 100000 negatives from -2 to -100001, none of which is 2.
    for (int i = 0; i < 100000; ++i)
        huge.append(-i - 2);
    struct Case {
        const char* what;
        QVariant stored;
        bool shown; // popover 2 still to show
    };
    const Case cases[] = {
        {"a string", QStringLiteral("2"), true},
        {"a number", 2, true},
        {"a map", QVariantMap{{QStringLiteral("2"), 2}}, true},
        {"texts and negatives", QVariantList{QStringLiteral("two"), -2, QVariantList{2}}, true},
        {"a huge list", huge, true},
        {"2 as a real number", QVariantList{2.0}, false},
    };
    for (const Case& c : cases) {
        UserDefaults::Standard().SetObject(QStringLiteral("DemoDoneView"), c.stored);
        demo->ShowPopoverWith(2, window->iLockBtn());
        EXPECT_EQ(Shown(), c.shown ? 2 : 0) << c.what;
        // After a show, the stored list holds 2. The popover is closed so that the next case
        // starts with none open.
        if (c.shown) {
            EXPECT_TRUE(DoneNumbers().contains(QVariant(2))) << c.what;
            CloseWithItsButton();
        }
    }
}

// Each round asks for 2 and again for the shown 1 while popover 1 stays open, then lets the 500 ms
// requests and their retries fall due.
TEST_F(TutorialTest, RequestsMadeWhileAPopoverStaysOpenDoNotPileUp) {
    demo->ShowPopoverWith(1, window->iLockBtn());
    ASSERT_EQ(Shown(), 1);
    // Every listing asks for the favourites' popover; the lock button's is asked for again after a relaunch.
    for (int listing = 0; listing < 50; ++listing) {
        demo->ShowPopoverLater(2, controller->iStatus, 500ms);
        demo->ShowPopoverLater(1, window->iLockBtn(), 500ms);
        clock.Advance(10s);
    }
    // After 50 rounds only one request for 2 is waiting. The requests for 1 left nothing, since 1
    // is already shown.
    EXPECT_EQ(clock.Pending(QStringLiteral("ShowPopoverWith")), 1) << "one request of 2 waits";
    CloseWithItsButton();
    clock.Advance(15s);
    ASSERT_EQ(Shown(), 2);
    CloseWithItsButton();
    // After 2 is shown and closed, nothing is left to show or wait.
    clock.Advance(60s);
    EXPECT_EQ(Shown(), 0);
    EXPECT_EQ(clock.Pending(QStringLiteral("ShowPopoverWith")), 0);
    EXPECT_EQ(DoneNumbers(), (QVariantList{1, 2}));
}

TEST_F(TutorialTest, APopoverFollowsItsControlWhenTheWindowMovesOrResizes) {
    demo->ShowPopoverWith(1, window->iLockBtn());
    ASSERT_EQ(Shown(), 1);
    QWidget* lock = window->iLockBtn();
    // True when the popover's bottom edge touches the top of the lock button and its arrow sits at
    // the button's middle.
    const auto pointsAtTheLock = [&] {
        const QPoint top = lock->mapToGlobal(QPoint(lock->width() / 2, 0));
        const QRect popover = demo->Popover()->frameGeometry();
        return popover.bottom() + 1 == top.y() && popover.left() + demo->Popover()->ArrowX() == top.x();
    };
    EXPECT_TRUE(pointsAtTheLock());
    window->move(window->pos() + QPoint(40, 30));
    // WaitUntil gives the popover time to follow the move and the resize, which may reach it only
    // through later events.
    EXPECT_TRUE(testenv::WaitUntil(pointsAtTheLock)) << "moved";
    window->resize(window->size() + QSize(60, 50));
    EXPECT_TRUE(testenv::WaitUntil(pointsAtTheLock)) << "resized";
}

} // namespace
