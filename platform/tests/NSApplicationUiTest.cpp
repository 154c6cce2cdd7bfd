// Sheets and timed sheets on real widgets, offscreen.
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "testenv/support/WaitUntil.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using testenv::WaitUntil;

namespace {

// A panel with buttons of the given tags (each titled by its tag) and optionally the apply-to-all box.
SheetPanel* MakePanel(std::initializer_list<int> tags, QWidget* parent, bool withCheck = false) {
    auto* panel = new SheetPanel(parent);
    auto* layout = new QVBoxLayout(panel);
    for (int tag : tags) {
        auto* b = new QPushButton(QString::number(tag), panel);
        b->setObjectName(QStringLiteral("b%1").arg(tag));
        SheetPanel::SetTag(b, tag);
        layout->addWidget(b);
    }
    if (withCheck) {
        auto* box = new QCheckBox(QStringLiteral("all"), panel);
        box->setObjectName(QStringLiteral("check"));
        SheetPanel::SetTag(box, kTagApplyToAllCheck);
        layout->addWidget(box);
    }
    // Buttons end the sheet the way a timed sheet expects: through endTimedSheet.
    panel->SetButtonHandler(
        [panel](QAbstractButton* b) { NSApplication::endTimedSheet(panel, SheetPanel::Tag(b)); });
    panel->ConnectTaggedButtons();
    return panel;
}

QPushButton* Button(QWidget* panel, int tag) {
    return panel->findChild<QPushButton*>(QStringLiteral("b%1").arg(tag));
}

class SheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        NSApplication::SetTimedSheetIntervals(150ms, 20ms);
        window = std::make_unique<QMainWindow>();
        window->resize(400, 300);
        window->show();
    }
    void TearDown() override {
        NSApplication::StopTimedSheetForWindow(window.get());
        window.reset();
        NSApplication::SetTimedSheetIntervals(kTimedSheetCloseAfter, kTimedSheetRetryEvery);
        WaitUntil([] { return NSApplication::PendingTimedSheets() == 0; }, 1000ms);
    }
    std::unique_ptr<QMainWindow> window;
};

TEST_F(SheetTest, PressedButtonTagReachesCompletionAndFreesTheWindow) {
    for (int tag : {kSheetYes, kSheetNo, kSheetYesToAll, kSheetNoToAll, kSheetResume}) {
        SheetPanel* panel =
            MakePanel({kSheetYes, kSheetNo, kSheetYesToAll, kSheetNoToAll, kSheetResume}, window.get());
        std::optional<int> got;
        NSApplication::beginSheet(panel, window.get(), [&](int code) { got = code; });
        EXPECT_EQ(NSApplication::attachedSheet(window.get()), panel);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        Button(panel, tag)->click();
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, tag);
        EXPECT_EQ(NSApplication::attachedSheet(window.get()), nullptr);
        EXPECT_FALSE(panel->isVisible());
        delete panel;
    }
}

TEST_F(SheetTest, EscapePressesCancelOnlyWhenThePanelHasOne) {
    SheetPanel* panel = MakePanel({kSheetYes, kSheetNo}, window.get());
    std::optional<int> got;
    NSApplication::beginSheet(panel, window.get(), [&](int code) { got = code; });
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(panel, &esc);
    EXPECT_FALSE(got.has_value()) << "Escape must not end a sheet with QDialog::Rejected";
    EXPECT_TRUE(panel->isVisible());
    panel->SetCancelButton(Button(panel, kSheetNo));
    QCoreApplication::sendEvent(panel, &esc);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, kSheetNo);
}

TEST_F(SheetTest, SecondSheetWaitsForTheFirst) {
    SheetPanel* first = MakePanel({kSheetYes}, window.get());
    SheetPanel* second = MakePanel({kSheetNo}, window.get());
    std::vector<int> order;
    NSApplication::beginSheet(first, window.get(), [&](int code) { order.push_back(code); });
    NSApplication::beginSheet(second, window.get(), [&](int code) { order.push_back(code); });
    EXPECT_EQ(NSApplication::attachedSheet(window.get()), first);
    EXPECT_FALSE(second->isVisible());
    Button(first, kSheetYes)->click();
    ASSERT_TRUE(WaitUntil([&] { return NSApplication::attachedSheet(window.get()) == second; }));
    EXPECT_TRUE(second->isVisible());
    Button(second, kSheetNo)->click();
    EXPECT_EQ(order, (std::vector<int>{kSheetYes, kSheetNo}));
}

TEST_F(SheetTest, WaitingSheetShowsWhenTheCurrentOneIsDestroyed) {
    SheetPanel* first = MakePanel({kSheetYes}, window.get());
    SheetPanel* second = MakePanel({kSheetNo}, window.get());
    std::optional<int> got;
    NSApplication::beginSheet(first, window.get(), {});
    NSApplication::beginSheet(second, window.get(), [&](int code) { got = code; });
    delete first; // e.g. its owner went away without answering
    ASSERT_TRUE(WaitUntil([&] { return NSApplication::attachedSheet(window.get()) == second; }));
    Button(second, kSheetNo)->click();
    EXPECT_EQ(got, kSheetNo);
}

TEST_F(SheetTest, RunModalForSheetReturnsWhenTheSheetEnds) {
    SheetPanel* panel = MakePanel({kSheetYes}, window.get());
    std::optional<int> got;
    NSApplication::beginSheet(panel, window.get(), [&](int code) { got = code; });
    QTimer::singleShot(20, panel, [panel] { Button(panel, kSheetYes)->click(); });
    NSApplication::runModalForSheet(window.get());
    EXPECT_EQ(got, kSheetYes);
    NSApplication::runModalForSheet(window.get()); // no sheet: returns at once
}

TEST_F(SheetTest, TimedSheetAnswersItselfWithTheRightDefault) {
    struct Case {
        const char* what;
        bool resume;
        bool resumeEnabled;
        bool check;
        bool ticked;
        int defaultCode;
        int expected;
    };
    const Case cases[] = {
        {"plain default", false, false, false, false, 1, 1},
        {"sheet's own default", false, false, false, false, 2, 2},
        {"enabled resume wins", true, true, false, false, 2, 64},
        {"enabled resume beats the check box", true, true, true, true, 1, 64},
        {"disabled resume is ignored", true, false, false, false, 1, 1},
        {"ticked box turns 1 into 4", false, false, true, true, 1, 4},
        {"unticked box turns 4 into 1", false, false, true, false, 4, 1},
        {"ticked box keeps 4", false, false, true, true, 4, 4},
        {"unticked box keeps 1", false, false, true, false, 1, 1},
        {"box leaves other defaults", false, false, true, true, 2, 2},
    };
    for (const Case& c : cases) {
        SheetPanel* panel = c.resume ? MakePanel({kSheetYes, kSheetResume}, window.get(), c.check)
                                     : MakePanel({kSheetYes}, window.get(), c.check);
        if (c.resume)
            Button(panel, kSheetResume)->setEnabled(c.resumeEnabled);
        if (c.check)
            panel->findChild<QCheckBox*>(QStringLiteral("check"))->setChecked(c.ticked);
        std::optional<int> got;
        const int def = c.defaultCode;
        NSApplication::beginTimedSheet(
            panel, window.get(), [&](int code) { got = code; }, [def] { return def; });
        ASSERT_TRUE(WaitUntil([&] { return got.has_value(); })) << c.what;
        EXPECT_EQ(*got, c.expected) << c.what;
        EXPECT_FALSE(panel->isVisible()) << c.what;
        EXPECT_EQ(NSApplication::attachedSheet(window.get()), nullptr) << c.what;
        EXPECT_TRUE(WaitUntil([] { return NSApplication::PendingTimedSheets() == 0; })) << c.what;
        delete panel;
    }
}

TEST_F(SheetTest, TimedSheetWaitsForTheWindowThenTimesOut) {
    SheetPanel* plain = MakePanel({kSheetYes}, window.get());
    SheetPanel* timed = MakePanel({kSheetNo}, window.get());
    std::optional<int> plainCode, timedCode;
    NSApplication::beginSheet(plain, window.get(), [&](int code) { plainCode = code; });
    NSApplication::beginTimedSheet(timed, window.get(), [&](int code) { timedCode = code; });
    // Several retry periods and more than one time-out period pass while the window is busy.
    WaitUntil([] { return false; }, 400ms);
    EXPECT_FALSE(timedCode.has_value());
    EXPECT_FALSE(timed->isVisible());
    EXPECT_EQ(NSApplication::PendingTimedSheets(), 1u);

    Button(plain, kSheetYes)->click();
    EXPECT_EQ(plainCode, kSheetYes);
    // Shown once the window is free, then answered by its time-out.
    ASSERT_TRUE(WaitUntil([&] { return NSApplication::attachedSheet(window.get()) == timed; }));
    ASSERT_TRUE(WaitUntil([&] { return timedCode.has_value(); }));
    EXPECT_EQ(*timedCode, kSheetYes);
}

TEST_F(SheetTest, AnsweredTimedSheetNeverTimesOut) {
    SheetPanel* panel = MakePanel({kSheetYes, kSheetNo}, window.get());
    int calls = 0;
    int last = 0;
    NSApplication::beginTimedSheet(panel, window.get(), [&](int code) { ++calls, last = code; });
    Button(panel, kSheetNo)->click();
    EXPECT_EQ(NSApplication::PendingTimedSheets(), 0u);
    WaitUntil([] { return false; }, 300ms);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last, kSheetNo);
}

TEST_F(SheetTest, EndTimedSheetEndsAnUntimedSheet) {
    SheetPanel* panel = MakePanel({kSheetYes}, window.get());
    std::optional<int> got;
    NSApplication::beginSheet(panel, window.get(), [&](int code) { got = code; });
    NSApplication::endTimedSheet(panel, kSheetNo);
    EXPECT_EQ(got, kSheetNo);
    EXPECT_EQ(NSApplication::attachedSheet(window.get()), nullptr);
    NSApplication::endTimedSheet(panel, kSheetYes); // no longer attached: nothing happens
    EXPECT_EQ(got, kSheetNo);
}

TEST_F(SheetTest, StoppedWindowGetsNoTimeOut) {
    SheetPanel* shown = MakePanel({kSheetYes}, window.get());
    SheetPanel* waiting = MakePanel({kSheetYes}, window.get());
    int calls = 0;
    NSApplication::beginTimedSheet(shown, window.get(), [&](int) { ++calls; });
    NSApplication::beginTimedSheet(waiting, window.get(), [&](int) { ++calls; });
    EXPECT_EQ(NSApplication::PendingTimedSheets(), 2u);
    NSApplication::StopTimedSheetForWindow(window.get());
    EXPECT_EQ(NSApplication::PendingTimedSheets(), 0u);
    WaitUntil([] { return false; }, 400ms);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(shown->isVisible()) << "the sheet itself is left as it is";
    EXPECT_FALSE(waiting->isVisible());
}

} // namespace
