// The press-and-hold history button with the window system's own mouse events: a quick click, a hold that
// shows the menu, and dragging off and back onto the button.
#include "window/NBackFwd.h"
#include "window/NDelayedButton.h"

#include "platform/appkit/ObjectTag.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

struct HeldButton {
    HeldButton() {
        button.resize(30, 24);
        button.show();
        QObject::connect(&button, &QAbstractButton::clicked, [this] { ++clicks; });
        button.SetMenuSource([this](NDelayedButton*) {
            ++menus;
            auto* menu = new QMenu;
            menu->addAction("/a");
            return menu;
        });
    }
    ~HeldButton() {
        if (button.ShownMenu())
            button.ShownMenu()->close();
    }
    // A move with the left button held, which QTest's own moves do not carry.
    void DragTo(QPoint point) {
        QMouseEvent move(QEvent::MouseMove, point, button.mapToGlobal(point), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&button, &move);
    }
    bool MenuShown() const { return button.ShownMenu() && button.ShownMenu()->isVisible(); }
    NDelayedButton button;
    int clicks = 0;
    int menus = 0;
};

TEST(NDelayedButton, AQuickClickTakesOneStepAndShowsNoMenu) {
    HeldButton h;
    QTest::mousePress(&h.button, Qt::LeftButton);
    EXPECT_EQ(h.button.PendingDelay(), NDelayedButton::kHoldDelay);
    EXPECT_TRUE(h.button.isDown());
    QTest::mouseRelease(&h.button, Qt::LeftButton);
    EXPECT_EQ(h.clicks, 1);
    EXPECT_EQ(h.button.PendingDelay(), 0ms);
    EXPECT_FALSE(h.button.isDown());
    EXPECT_EQ(h.menus, 0);
}

TEST(NDelayedButton, HoldingShowsTheMenuAndTheReleaseTakesNoStep) {
    HeldButton h;
    QTest::mousePress(&h.button, Qt::LeftButton);
    EXPECT_FALSE(h.MenuShown());
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.MenuShown(); }, 3000));
    EXPECT_EQ(h.menus, 1);
    EXPECT_TRUE(h.button.iActionDone);
    // Just under the button, one point in.
    EXPECT_EQ(h.button.ShownMenu()->pos(), h.button.mapToGlobal(QPoint(1, h.button.height() + 4)));
    QTest::mouseRelease(&h.button, Qt::LeftButton);
    EXPECT_EQ(h.clicks, 0);
    h.button.ShownMenu()->close();
    EXPECT_FALSE(h.button.isDown());
}

TEST(NDelayedButton, LeavingWhileDraggingCancelsAndComingBackArmsTheShorterDelay) {
    HeldButton h;
    QTest::mousePress(&h.button, Qt::LeftButton);
    h.DragTo(QPoint(200, 200));
    EXPECT_FALSE(h.button.iDelayedAction);
    EXPECT_EQ(h.button.PendingDelay(), 0ms);
    EXPECT_FALSE(h.button.isDown());

    h.DragTo(QPoint(5, 5));
    EXPECT_EQ(h.button.PendingDelay(), NDelayedButton::kDragDelay);
    EXPECT_TRUE(h.button.isDown());
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.MenuShown(); }, 3000));
    h.button.ShownMenu()->close();

    // Released outside after leaving: no step either.
    HeldButton out;
    QTest::mousePress(&out.button, Qt::LeftButton);
    out.DragTo(QPoint(200, 200));
    QTest::mouseRelease(&out.button, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    EXPECT_EQ(out.clicks, 0);
}

TEST(NDelayedButton, AQuickClickAfterLeavingAndComingBackTakesOneStep) {
    HeldButton h;
    QTest::mousePress(&h.button, Qt::LeftButton);
    h.DragTo(QPoint(200, 200));
    h.DragTo(QPoint(5, 5));
    QTest::mouseRelease(&h.button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(h.clicks, 1);
    EXPECT_EQ(h.menus, 0);
    EXPECT_EQ(h.button.PendingDelay(), 0ms);
}

TEST(NDelayedButton, AButtonDisabledWhileHeldShowsNoMenu) {
    HeldButton h;
    QTest::mousePress(&h.button, Qt::LeftButton);
    h.button.setEnabled(false); // the pane turned busy
    QTest::qWait(static_cast<int>(NDelayedButton::kHoldDelay.count()) + 200);
    EXPECT_EQ(h.menus, 0);
    EXPECT_FALSE(h.MenuShown());
    QTest::mouseRelease(&h.button, Qt::LeftButton);
    EXPECT_EQ(h.clicks, 0);
}

TEST(NDelayedButton, TheHistoryMenuGoesWithItsButtonWhenTheTabCloses) {
    // Wired as a tab wires its Back button, and torn down in the tab's order: the controls, then the history.
    auto history = std::make_unique<NBackFwd>();
    auto* button = new NDelayedButton;
    SetObjectTag(button, NBackFwd::kBackTag);
    history->SetButtons(button, nullptr);
    NBackFwd* way = history.get();
    button->SetMenuSource([way](NDelayedButton* source) { return way->GetButtonMenuFor(source); });
    for (const char* path : {"/a", "/b", "/c"})
        history->AddPath(path);
    button->show();
    button->DelayedAction();
    const QPointer<QMenu> menu = button->ShownMenu();
    ASSERT_TRUE(menu);
    ASSERT_TRUE(menu->isVisible());
    QPointer<QAction> item = menu->actions().value(0);
    ASSERT_TRUE(item);

    delete button;
    history.reset();
    // Nothing is left open whose items would act on the history that is gone.
    EXPECT_TRUE(menu.isNull());
    EXPECT_TRUE(item.isNull());
}

TEST(NDelayedButton, ADisabledButtonNeitherStepsNorShowsAMenu) {
    HeldButton h;
    h.button.setEnabled(false);
    QTest::mousePress(&h.button, Qt::LeftButton);
    EXPECT_EQ(h.button.PendingDelay(), 0ms);
    QTest::mouseRelease(&h.button, Qt::LeftButton);
    EXPECT_EQ(h.clicks, 0);
    EXPECT_EQ(h.menus, 0);
}

} // namespace
