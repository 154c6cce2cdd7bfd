// The press-and-hold history button with the window system's own mouse events: a quick click, a hold that
// shows the menu, and dragging off and back onto the button.
#include "window/NDelayedButton.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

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
