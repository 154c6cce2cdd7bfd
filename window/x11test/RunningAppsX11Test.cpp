// The running programs' submenu on a real X display: another program's window is listed and brought
// forward, this program never is.
#include "platform/appkit/PlainText.h"
#include "platform/x11/RunningApps.h"
#include "testenv/support/WaitUntil.h"
#include "window/NMain.h"

#include <QAction>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QWidget>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Returns the first menu action whose data holds an NAppPSN with iPSN equal to pid; actions
// carrying other data are skipped, and nullptr means no match.
QAction* ItemOfProcess(const QMenu& menu, pid_t pid) {
    for (QAction* item : menu.actions())
        if (item->data().canConvert<NAppPSN>() && item->data().value<NAppPSN>().iPSN == pid)
            return item;
    return nullptr;
}

TEST(RunningAppsX11, AnotherProgramIsListedAndBroughtForwardAndThisOneNeverIs) {
    // The test only makes sense on a real X display, so any other Qt platform fails at once.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const QString helper = qEnvironmentVariable("KESTROW_X11_HELPER");
    ASSERT_FALSE(helper.isEmpty());
    // This program has a window of its own too.
    QWidget own;
    own.setWindowTitle(QStringLiteral("own"));
    own.show();
    QProcess other;
    other.start(helper, {});
    ASSERT_TRUE(other.waitForStarted(5000));
    const auto otherPid = static_cast<pid_t>(other.processId());

    QMenu menu;
    // The helper's window can take a while to appear, so the menu is rebuilt on every poll for up
    // to 20 seconds.
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            NMain::Shared()->UpdateGoToApp(&menu);
            return ItemOfProcess(menu, otherPid) != nullptr;
        },
        20s));
    QAction* item = ItemOfProcess(menu, otherPid);
    EXPECT_EQ(item->text().toLower(), QFileInfo(helper).fileName().toLower());
    EXPECT_EQ(item->toolTip(), PlainToolTip(QFileInfo(helper).canonicalFilePath()));
    // This process already shows a window, yet it must not appear in the menu.
    EXPECT_EQ(ItemOfProcess(menu, getpid()), nullptr);
    // Listed afresh: still one item for it.
    NMain::Shared()->UpdateGoToApp(&menu);
    // A second update must replace the items rather than add to them, so exactly one item may
    // match the helper.
    int items = 0;
    for (QAction* each : menu.actions())
        items += each->data().value<NAppPSN>().iPSN == otherPid ? 1 : 0;
    EXPECT_EQ(items, 1);

    // Zero stands for not found; an empty result from ListRunningApps is treated as an empty list.
    unsigned long window = 0;
    for (const RunningApp& app : ListRunningApps().value_or(std::vector<RunningApp>{}))
        if (app.pid == otherPid)
            window = app.window;
    ASSERT_NE(window, 0u);
    // Focusing this program first means a later focus on the helper can only come from GoToApp.
    own.activateWindow();
    NMain::Shared()->GoToApp(ItemOfProcess(menu, otherPid));
    EXPECT_TRUE(testenv::WaitUntil([&] { return FocusedTopLevelWindow() == window; }, 5s));
    other.kill();
    other.waitForFinished(5000);
}

} // namespace
