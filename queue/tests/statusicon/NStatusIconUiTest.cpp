// The status icon offscreen, on a desktop with a tray and on one without: the states it shows, the
// "showSI" switch, its popover and the totals in it, and the real queue driving both.
#include "queue/NStatusIcon.h"

#include "foundation/prefs/NAppHelp.h"
#include "platform/appkit/NSStatusItem.h"
#include "platform/defaults/UserDefaults.h"
#include "queue/history/NNewHistoryLog.h"
#include "queue/tests/mtm/QueueFixture.h"
#include "testenv/support/Shots.h"
#include "window/NMain.h"
#include "window/NMainProgress.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>

#include <array>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <signal.h>

namespace statusicontest {

using namespace queue;

QString Text(const char* key) {
    return NAppHelp::LocalizedText(key);
}

// Runs the event loop, deferred deletions included, until the condition holds or 5 s have passed.
bool WaitFor(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(5000);
    while (!condition() && !deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return condition();
}

// A part of the screen as the display shows it, for people to look at (KESTROW_SHOTS as testenv::Shot).
void ShotOfScreen(QScreen* screen, const QRect& area, const QString& name) {
    const QString folder = qEnvironmentVariable("KESTROW_SHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(QDir(folder).filePath(name));
}

QColor Colour(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

// The icon as the delegate holds it, "showSI" on, on a desktop with or without a tray.
class StatusIcon : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        const bool tray = GetParam();
        NSStatusItem::SetAvailableForTests([tray] { return tray; });
        UserDefaults::Standard().SetObject(QStringLiteral("showSI"), true);
        icon = std::make_unique<NStatusIcon>();
        NMain::Shared()->iSI = icon.get();
    }
    void TearDown() override {
        NMain::Shared()->iSI = nullptr;
        icon.reset();
        UserDefaults::Standard().RemoveObject(QStringLiteral("showSI"));
        NSStatusItem::SetAvailableForTests({});
    }
    // The item is in the tray exactly when the desktop has one.
    void ExpectItemShown(bool made) const {
        ASSERT_EQ(icon->iSI != nullptr, made);
        if (made) {
            EXPECT_EQ(icon->iSI->IsShown(), GetParam());
        }
    }
    void Click() const {
        ASSERT_NE(icon->iSI, nullptr);
        icon->iSI->iClicked();
    }

    std::unique_ptr<NStatusIcon> icon;
};

TEST_P(StatusIcon, ShowWithStateAnswersOnlyForANewStateAndZeroBringsTheLastOneBack) {
    ExpectItemShown(false);
    EXPECT_TRUE(icon->ShowWithState(1));
    ExpectItemShown(true);
    const QImage green = icon->iSI->Picture().toImage();
    EXPECT_FALSE(icon->ShowWithState(1));
    EXPECT_TRUE(icon->ShowWithState(2));
    EXPECT_EQ(icon->iState(), 2);
    EXPECT_NE(icon->iSI->Picture().toImage(), green) << "the item was not drawn again";

    icon->Hide();
    ExpectItemShown(false);
    EXPECT_EQ(icon->iState(), 2);
    EXPECT_TRUE(icon->ShowWithState(0));
    ExpectItemShown(true);
    EXPECT_EQ(icon->iState(), 2);
    EXPECT_FALSE(icon->ShowWithState(2));
}

TEST_P(StatusIcon, ShowSIOffShowsNothingAndSwitchedOnBringsTheLastStateBack) {
    NMain* main = NMain::Shared();
    EXPECT_TRUE(main->ShowStatusIcon(4));
    UserDefaults::Standard().SetObject(QStringLiteral("showSI"), false);
    NNewHistoryLog history; // applies the settings as when the preferences are saved
    ExpectItemShown(false);
    for (int state : {1, 2, 3})
        EXPECT_FALSE(main->ShowStatusIcon(state));
    ExpectItemShown(false);

    UserDefaults::Standard().SetObject(QStringLiteral("showSI"), true);
    history.PreferencesSaved();
    ExpectItemShown(true);
    EXPECT_EQ(icon->iState(), 4);
}

TEST_P(StatusIcon, AClickAfterHidingWithThePopoverOpenOpensAFreshOne) {
    ASSERT_TRUE(icon->ShowWithState(1));
    Click();
    ASSERT_TRUE(icon->IsOpen());
    QPointer<QWidget> first = icon->iPopover;
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(icon->iViewCtrl->window(), first.data());

    icon->Hide();
    EXPECT_FALSE(icon->IsOpen());
    EXPECT_TRUE(icon->iPopover.isNull());
    EXPECT_TRUE(WaitFor([&] { return first.isNull(); }));

    ASSERT_TRUE(icon->ShowWithState(0));
    Click();
    ASSERT_TRUE(icon->IsOpen());
    ASSERT_FALSE(icon->iPopover.isNull());
    EXPECT_TRUE(icon->iPopover->isVisible());
    EXPECT_EQ(icon->iViewCtrl->window(), icon->iPopover.data());
    // A second click closes it; the content stays for the next.
    QPointer<QWidget> second = icon->iPopover;
    Click();
    EXPECT_FALSE(icon->IsOpen());
    EXPECT_TRUE(WaitFor([&] { return second.isNull(); }));
    EXPECT_NE(icon->iViewCtrl, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Desktop, StatusIcon, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("WithTray") : std::string("WithoutTray");
                         });

TEST(StatusView, EachStateDrawsItsImageTwoPixelsInAndOthersNothing) {
    NStatusIcon icon;
    NStatusView view;
    view.setIDelegate(&icon);
    struct Case {
        int state;
        const char* image;
    } cases[] = {{0, ""},           {1, "status_green"},      {2, "status_yellow"},
                 {3, "status_red"}, {4, "status_yellow_red"}, {7, ""}};
    for (const Case& c : cases) {
        if (c.state != 0)
            icon.setIState(c.state);
        EXPECT_EQ(NStatusIcon::ImageName(c.state), QString::fromLatin1(c.image)) << c.state;
        const QImage picture = view.Picture(22).toImage();
        const bool drawn = *c.image != '\0';
        EXPECT_EQ(qAlpha(picture.pixel(11, 11)) != 0, drawn) << c.state;
        // The border of 2 px stays clear.
        for (const QPoint& p : {QPoint(1, 11), QPoint(11, 1), QPoint(20, 11), QPoint(11, 20)})
            EXPECT_EQ(qAlpha(picture.pixel(p)), 0) << c.state << " at " << p.x() << "," << p.y();
    }
}

TEST(StatusPopover, TheTotalsFillTheLinesInTheirColours) {
    NStatusIcon icon;
    const QColor black(Qt::black), red(Qt::red), green = QColor::fromRgbF(0, 0.4, 0, 1);
    struct Case {
        std::array<uint64_t, 6> counters; // unfinished, counted, bytes done, total bytes, failed, moved
        QString files;
        QString failed;
        QColor failedColour;
        QColor bytesColour;
        bool idle;
        double percent;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0}, "0 / 0", "0 " + Text("FileMany"), black, green, true, 0},
        {{2, 5, 3000, 10000, 1, 3000}, "3 / 5", "1 " + Text("File"), red, black, false, 30},
        {{1, 5, 4000, 10000, 2, 4000}, "4 / 5", "2 " + Text("FileMany"), red, black, false, 40},
        // Nothing counted yet: an empty bar.
        {{1, 1, 0, 0, 0, 0}, "0 / 1", "0 " + Text("FileMany"), black, green, false, 0},
        // Beyond 32 bits.
        {{1, 5000000000, 0, 6000000000, 0, 0},
         "4999999999 / 5000000000",
         "0 " + Text("FileMany"),
         black,
         black,
         false,
         0},
        {{0, 5, 10000, 10000, 0, 10000}, "5 / 5", "0 " + Text("FileMany"), black, green, true, 100},
    };
    for (const Case& c : cases) {
        icon.SetIleCzego(c.counters.data());
        const std::string at = c.files.toStdString();
        EXPECT_EQ(icon.iFiles->text(), c.files) << at;
        EXPECT_EQ(icon.iTransfered->text(), NAppHelp::BytesToString(static_cast<double>(c.counters[5])) +
                                                " / " +
                                                NAppHelp::BytesToString(static_cast<double>(c.counters[3])))
            << at;
        EXPECT_EQ(icon.iErrors->text(), c.failed) << at;
        EXPECT_EQ(Colour(icon.iErrors), c.failedColour) << at;
        EXPECT_EQ(Colour(icon.iTransfered), c.bytesColour) << at;
        EXPECT_EQ(icon.iIdleMessage->isHidden(), !c.idle) << at;
        EXPECT_EQ(icon.iProgress->isHidden(), c.idle) << at;
        EXPECT_EQ(icon.iFilInGreen, c.idle) << at;
        // The bar takes at most a value a second; a value given sooner shows a little later.
        EXPECT_TRUE(WaitFor([&] { return !icon.iProgress->HasPendingValue(); })) << at;
        EXPECT_FALSE(std::isnan(icon.iProgress->doubleValue())) << at;
        EXPECT_DOUBLE_EQ(icon.iProgress->doubleValue(), c.percent) << at;
    }
}

// The real queue drives the icon and keeps its open popover current.
class StatusIconQueue : public mtmtest::QueueFixture {
protected:
    void SetUp() override {
        UserDefaults::Standard().SetObject(QStringLiteral("showSI"), true);
        NSStatusItem::SetAvailableForTests([] { return true; });
        icon = std::make_unique<NStatusIcon>();
        NMain::Shared()->iSI = icon.get();
        QueueFixture::SetUp();
        NMain::Shared()->iMTM = mtm.get();
    }
    void TearDown() override {
        NMain::Shared()->iMTM = nullptr;
        NMain::Shared()->iSI = nullptr;
        icon.reset();
        NSStatusItem::SetAvailableForTests({});
        UserDefaults::Standard().RemoveObject(QStringLiteral("showSI"));
    }
    std::unique_ptr<NStatusIcon> icon;
};

TEST_F(StatusIconQueue, TheQueueStateAndTotalsReachTheIconAndItsPopover) {
    // The manager shows the idle state as it starts.
    EXPECT_EQ(icon->iState(), kQueueIdle);
    icon->iSI->iClicked();
    ASSERT_TRUE(icon->IsOpen());
    EXPECT_FALSE(icon->iIdleMessage->isHidden());
    testenv::Shot(icon->iPopover, "status-popover-idle.png");
    icon->ClosePopover();

    ASSERT_TRUE(Queue(kRowDownload, {"holiday.zip", "notes.txt", "backup.tar"}));
    Row("holiday.zip")->SetProgress(40, 10, 100000, nullptr, nullptr);
    Finish("notes.txt", kFtpRecvDataErr);
    mtm->UpdateStatus();
    EXPECT_EQ(icon->iState(), kQueueBusyWithErrors);
    icon->iSI->iClicked();
    ASSERT_TRUE(icon->IsOpen());
    EXPECT_EQ(icon->iErrors->text(), "1 " + Text("File"));
    EXPECT_EQ(Colour(icon->iErrors), QColor(Qt::red));
    EXPECT_TRUE(icon->iIdleMessage->isHidden());
    EXPECT_FALSE(icon->iProgress->isHidden());
    const uint64_t* totals = mtm->WyznaczIleCzego();
    EXPECT_EQ(icon->iFiles->text(), QStringLiteral("%1 / %2").arg(totals[1] - totals[0]).arg(totals[1]));
    EXPECT_TRUE(WaitFor([&] { return !icon->iProgress->HasPendingValue(); }));
    EXPECT_NEAR(icon->iProgress->doubleValue(), 100.0 * totals[2] / totals[3], 0.01);
    testenv::Shot(icon->iPopover, "status-popover-transferring.png");

    // The open popover follows the queue to its end.
    Finish("holiday.zip");
    Finish("backup.tar");
    EXPECT_EQ(icon->iState(), kQueueIdleWithErrors);
    EXPECT_FALSE(icon->iIdleMessage->isHidden());
    EXPECT_EQ(icon->iErrors->text(), "1 " + Text("File"));

    // The queue button brings the queue's window forward and closes the popover.
    icon->iQueueButton->click();
    EXPECT_FALSE(icon->IsOpen());
    EXPECT_TRUE(WaitFor([&] { return mtm->Window()->isVisible(); }));
}

// Whether the screen shows, at the point, what the widget or picture has there.
bool OnScreen(QScreen* screen, const QPoint& at, const QColor& want) {
    const QColor got = screen->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
    return std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
               std::abs(got.blue() - want.blue()) <
           60;
}

// The item's picture where the tray shows it: left of the middle, the yellow half of the last image.
bool PictureOnScreen(QScreen* screen, const NStatusIcon& icon) {
    const QImage picture = icon.iSI->Picture().toImage();
    const QColor want = picture.pixelColor(picture.width() / 2 - 2, picture.height() / 2);
    return OnScreen(screen, icon.iSI->Geometry().center() - QPoint(2, 0), want);
}

// On a real X display with a tray host (TrayShots.sh beside this file runs it so): the item in each state,
// and the popover placed at the item. Offscreen there is no tray and nothing to look at.
TEST(StatusIconTray, TheItemShowsEachStateInTheTrayAndThePopoverOpensAtIt) {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !NSStatusItem::Available())
        GTEST_SKIP() << "no tray on this desktop";
    NStatusIcon icon;
    QScreen* screen = QGuiApplication::primaryScreen();
    auto onScreen = [screen](const QPoint& at, const QColor& want) { return OnScreen(screen, at, want); };
    QRect item;
    for (int state = 1; state <= 4; ++state) {
        ASSERT_TRUE(icon.ShowWithState(state));
        ASSERT_TRUE(icon.iSI->IsShown());
        ASSERT_TRUE(WaitFor([&] { return icon.iSI->Geometry().isValid(); }));
        // The item may still move as the tray takes it.
        EXPECT_TRUE(WaitFor([&] { return PictureOnScreen(screen, icon); }))
            << "the tray does not show state " << state;
        item = icon.iSI->Geometry();
        const QRect around = item.adjusted(-40, -4, 40, 4).intersected(screen->geometry());
        ShotOfScreen(screen, around,
                     QStringLiteral("status-tray-%1-%2.png").arg(state).arg(NStatusIcon::ImageName(state)));
    }
    icon.iSI->iClicked();
    ASSERT_TRUE(icon.IsOpen());
    ASSERT_TRUE(WaitFor([&] { return icon.iPopover->isVisible(); }));
    const QRect popover = icon.iPopover->frameGeometry();
    // Just below the item, or above it when the tray is at the bottom, across the item's middle.
    const bool below = popover.top() >= item.bottom() && popover.top() - item.bottom() <= 12;
    const bool above = popover.bottom() <= item.top() && item.top() - popover.bottom() <= 12;
    EXPECT_TRUE(below || above);
    EXPECT_TRUE(popover.left() <= item.center().x() && item.center().x() <= popover.right());
    // The idle line's text drawn on the screen where the popover has it.
    const QImage own = icon.iPopover->grab().toImage();
    const QPoint inside = icon.iIdleMessage->mapTo(icon.iPopover, icon.iIdleMessage->rect().center());
    EXPECT_TRUE(WaitFor([&] { return onScreen(popover.topLeft() + inside, own.pixelColor(inside)); }));
    ShotOfScreen(screen, popover.united(item).adjusted(-40, -4, 40, 4).intersected(screen->geometry()),
                 QStringLiteral("status-tray-popover.png"));
    icon.ClosePopover();
}

// The tray host going away and coming back (TrayShots.sh gives its process and command line): an item shown
// before, and one made while there was no tray, both appear in the new tray with their states.
TEST(StatusIconTray, TheItemsComeBackWithTheTray) {
    const qint64 trayer = qEnvironmentVariableIntValue("KESTROW_TRAYER_PID");
    const QStringList command = qEnvironmentVariable("KESTROW_TRAYER_COMMAND").split(QLatin1Char(' '));
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !NSStatusItem::Available() || trayer <= 0)
        GTEST_SKIP() << "no tray host this test may stop";
    NStatusIcon before;
    ASSERT_TRUE(before.ShowWithState(kQueueBusy));
    ASSERT_TRUE(WaitFor([&] { return before.iSI->Geometry().isValid(); }));

    ASSERT_EQ(::kill(static_cast<pid_t>(trayer), SIGTERM), 0);
    ASSERT_TRUE(WaitFor([] { return !NSStatusItem::Available(); }));
    NStatusIcon during;
    ASSERT_TRUE(during.ShowWithState(kQueueIdleWithErrors));
    EXPECT_FALSE(during.iSI->IsShown());

    QProcess again;
    again.start(command.first(), command.mid(1));
    ASSERT_TRUE(again.waitForStarted());
    EXPECT_TRUE(WaitFor([] { return NSStatusItem::Available(); }));
    QScreen* screen = QGuiApplication::primaryScreen();
    for (const NStatusIcon* icon : {&before, &during}) {
        EXPECT_TRUE(WaitFor([&] {
            return icon->iSI->IsShown() && icon->iSI->Geometry().isValid() && PictureOnScreen(screen, *icon);
        })) << "the item of state "
            << icon->iState() << " stays out of the new tray";
    }
    const QRect both = before.iSI->Geometry().united(during.iSI->Geometry());
    ShotOfScreen(screen, both.adjusted(-40, -4, 40, 4).intersected(screen->geometry()),
                 QStringLiteral("status-tray-back.png"));
    again.terminate();
    again.waitForFinished();
}

} // namespace statusicontest
