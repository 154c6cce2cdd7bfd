// The window's small views and controls with real events: a button that leaves its layout and comes back,
// a two-image toggle, a menu button, a drop target's ring, the split's divider, and the status strip's
// drawer toggles in the real window.
#include "window/N2StateButton.h"
#include "window/NDnDView.h"
#include "window/NMainProgress.h"
#include "window/NMainStatus.h"
#include "window/NMainWndStatus.h"
#include "window/NMenuButton.h"
#include "window/NSHView.h"
#include "window/NSplitView.h"
#include "window/tests/OpenMainWindow.h"

#include "platform/appkit/ObjectTag.h"

#include <QDockWidget>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

QIcon Solid(Qt::GlobalColor colour) {
    QPixmap pixmap(8, 8);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// Closes the menu that opens next, once it shows.
void CloseNextMenu(QPoint* shownAt) {
    QTimer::singleShot(0, [shownAt] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            *shownAt = menu->pos();
            menu->close();
        }
    });
}

class RecordingDropDelegate : public NDnDViewDelegate {
public:
    Qt::DropAction DraggingEntered(QDragEnterEvent*) override { return answer; }
    bool PerformDragOperation(QDropEvent*) override { return ++drops, true; }
    Qt::DropAction answer = Qt::IgnoreAction;
    int drops = 0;
};

} // namespace

TEST(HidingViews, HiddenTwiceShownOnceStandsOnceInItsOldPlace) {
    QWidget row;
    auto* line = new QHBoxLayout(&row);
    auto* inner = new QHBoxLayout;
    auto* before = new QWidget;
    auto* drive = new NSHButton;
    auto* after = new QWidget;
    inner->addWidget(before);
    inner->addWidget(drive);
    inner->addWidget(after);
    line->addLayout(inner);
    row.resize(300, 40);
    row.show();
    QApplication::processEvents();
    const QRect frame = drive->geometry();

    drive->Hide();
    drive->Hide();
    EXPECT_FALSE(drive->IsDisplayed());
    EXPECT_TRUE(drive->isHidden());
    EXPECT_EQ(inner->indexOf(drive), -1);
    EXPECT_EQ(drive->geometry(), frame) << "the frame is kept while out";
    drive->Show();
    EXPECT_TRUE(drive->IsDisplayed());
    EXPECT_FALSE(drive->isHidden());
    EXPECT_EQ(inner->indexOf(drive), 1);
    EXPECT_EQ(inner->count(), 3);
    drive->Show();
    EXPECT_EQ(inner->count(), 3);
    QApplication::processEvents();
    EXPECT_EQ(drive->geometry(), frame);

    // A view records the size it was laid out with.
    NSHView view(&row);
    view.resize(40, 20);
    view.AwakeFromNib();
    view.Hide();
    view.resize(10, 10);
    EXPECT_EQ(view.OryginalSize(), QSize(40, 20));
    view.Show();
    EXPECT_TRUE(view.IsDisplayed());
}

TEST(TwoStateButton, TwoClicksBringBackTheFirstImageAndStateOff) {
    const QIcon off = Solid(Qt::red), on = Solid(Qt::green);
    N2StateButton button(off, on);
    button.show();
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_TRUE(button.IsOn());
    EXPECT_EQ(button.icon().cacheKey(), on.cacheKey());
    EXPECT_EQ(clicks.size(), 1);
    EXPECT_TRUE(clicks.at(0).at(0).toBool()) << "the action sees the state after the swap";
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_FALSE(button.IsOn());
    EXPECT_EQ(button.icon().cacheKey(), off.cacheKey());
    EXPECT_FALSE(button.isChecked());
    // A state set from elsewhere shows the matching image and sends nothing.
    button.SetOn(true);
    EXPECT_EQ(button.icon().cacheKey(), on.cacheKey());
    EXPECT_EQ(clicks.size(), 2);
}

TEST(MenuButton, PopsTheDelegatesMenuBelowItselfOrClicksWithoutOne) {
    QWidget window;
    window.resize(200, 100);
    auto* button = new NMenuButton(&window);
    button->setGeometry(20, 10, 30, 24);
    window.show();
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    int asked = 0;
    bool give = false;
    button->SetDelegate([&](NMenuButton* sender) -> QMenu* {
        EXPECT_EQ(sender, button);
        ++asked;
        if (!give)
            return nullptr;
        auto* menu = new QMenu;
        menu->addAction(QStringLiteral("item"));
        return menu;
    });

    // No menu: a plain click.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(clicks.size(), 1);

    // A menu: it opens just below the button and the press is no click.
    give = true;
    QPoint shownAt;
    CloseNextMenu(&shownAt);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(clicks.size(), 1);
    EXPECT_EQ(shownAt, button->mapToGlobal(QPoint(1, button->height())));
    EXPECT_FALSE(button->isDown());

    // Ctrl-click is a right click.
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    QSignalSpy rights(button, &QWidget::customContextMenuRequested);
    QTest::mouseClick(button, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(rights.size(), 1);
    EXPECT_EQ(asked, 2);
    // Disabled: nothing asked, nothing clicked.
    button->setEnabled(false);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(clicks.size(), 1);
}

TEST(DropTargetView, RingOnlyWhileAnAcceptedDragIsOver) {
    NDnDView view;
    view.resize(120, 80);
    view.show();
    RecordingDropDelegate delegate;
    view.SetDelegate(&delegate);
    QMimeData data;
    data.setText(QStringLiteral("x"));
    auto enter = [&] {
        QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
        return event.isAccepted();
    };
    EXPECT_FALSE(enter()) << "refused";
    EXPECT_FALSE(view.ShouldDrawFocusRing());
    delegate.answer = Qt::CopyAction;
    EXPECT_TRUE(enter());
    EXPECT_TRUE(view.ShouldDrawFocusRing());
    // The ring is drawn inside the view, two points in.
    const QImage image = view.grab().toImage();
    EXPECT_EQ(image.pixelColor(2, 40), view.palette().color(QPalette::Highlight));
    QDragLeaveEvent leave;
    QApplication::sendEvent(&view, &leave);
    EXPECT_FALSE(view.ShouldDrawFocusRing());
    enter();
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drop);
    EXPECT_EQ(delegate.drops, 1);
    EXPECT_FALSE(view.ShouldDrawFocusRing());
}

TEST(TransferStatusLine, TheActivityAndTheBarGiveWayTogetherAndTheActivityIsNeverSqueezedOut) {
    NMainStatus status;
    status.iStatus1->setText(QStringLiteral("Transfers in progress: 2"));
    status.iStatus2->setText(QStringLiteral("1.2 MB/s"));
    status.iStatus3->setText(QStringLiteral("Time left: 37 sec"));
    status.resize(1000, 30);
    status.show();
    QApplication::processEvents();
    QLabel* activity = status.iStatus1;
    const QWidget* bar = status.iProgress;
    ASSERT_EQ(bar->width(), 140);
    // The width the line needs to show the activity whole beside a full bar.
    const int text = activity->fontMetrics().horizontalAdvance(activity->text());
    const int needed =
        activity->x() + text + (bar->x() - activity->geometry().right() - 1) + status.width() - bar->x();
    const struct {
        int width;
        bool whole; // the activity shows whole, beside a full bar
    } cases[] = {{needed + 30, true}, {needed - 40, false}, {needed - 140, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        status.resize(c.width, 30);
        QApplication::processEvents();
        if (c.whole) {
            EXPECT_GE(activity->width(), text);
            EXPECT_EQ(bar->width(), 140);
            continue;
        }
        // Short of room: the bar gives up as much as the text does, until it is at its least.
        EXPECT_LT(bar->width(), 140);
        EXPECT_GE(bar->width(), 48);
        EXPECT_GE(activity->width(), std::min(text - (140 - bar->width()) - 1, text / 2))
            << activity->width();
        EXPECT_EQ(status.iStopButton->geometry().right(), status.width() - 1) << "everything inside the line";
    }
}

using WindowStatusStrip = OpenMainWindow;

TEST_F(WindowStatusStrip, TheDrawerTogglesFollowTheirDrawers) {
    NMainWndStatus* strip = wc->iStatus;
    ASSERT_NE(strip, nullptr);
    // The sides' split is the window's thin-divider split.
    EXPECT_NE(dynamic_cast<NSplitView*>(wc->iSplitView.data()), nullptr);
    EXPECT_EQ(NSplitView(Qt::Horizontal).handleWidth(), NSplitView::kDividerThickness);
    ASSERT_TRUE(wc->iABDrawer->isHidden());
    EXPECT_FALSE(strip->iToggle2->IsOn());
    // A click opens the address book's drawer, another closes it.
    QTest::mouseClick(strip->iToggle2, Qt::LeftButton);
    EXPECT_FALSE(wc->iABDrawer->isHidden());
    EXPECT_TRUE(strip->iToggle2->IsOn());
    QTest::mouseClick(strip->iToggle2, Qt::LeftButton);
    EXPECT_TRUE(wc->iABDrawer->isHidden());
    EXPECT_FALSE(strip->iToggle2->IsOn());
    // The preview drawer opened from the menu's command shows on its toggle too.
    document.TogglePreview(nullptr);
    EXPECT_FALSE(wc->iPVDrawer->isHidden());
    EXPECT_TRUE(strip->iToggle->IsOn());
    QTest::mouseClick(strip->iToggle, Qt::LeftButton);
    EXPECT_TRUE(wc->iPVDrawer->isHidden());
    EXPECT_FALSE(strip->iToggle->IsOn());
}

TEST_F(WindowStatusStrip, TheTabListButtonPopsItsTabsMenuBelowItself) {
    NMenuButton* list = nullptr;
    // The left side's: its menu has room below it on the screen.
    for (auto* button : wc->Window()->findChildren<NMenuButton*>())
        if (ObjectTag(button) == 4 && button->isVisible() &&
            (list == nullptr || button->mapToGlobal(QPoint()).x() < list->mapToGlobal(QPoint()).x()))
            list = button;
    ASSERT_NE(list, nullptr);
    QPoint shownAt;
    QString firstItem;
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            shownAt = menu->pos();
            firstItem = menu->actions().value(0) != nullptr ? menu->actions().value(0)->text() : QString();
            menu->close();
        }
    });
    QTest::mouseClick(list, Qt::LeftButton);
    // At the button's left edge (the offscreen screen may push it down onto itself).
    EXPECT_EQ(shownAt.x(), list->MenuPosition().x());
    EXPECT_FALSE(firstItem.isEmpty()) << "the menu lists the tabs";
}
