#include "window/NDelayedButton.h"

#include <QMenu>
#include <QMouseEvent>

NDelayedButton::NDelayedButton(QWidget* parent) : QToolButton(parent) {
    iTimer.setSingleShot(true);
    connect(&iTimer, &QTimer::timeout, this, [this] { DelayedAction(); });
}

void NDelayedButton::Schedule(std::chrono::milliseconds delay) {
    iDelayedAction = true;
    iTimer.start(delay);
}

void NDelayedButton::Cancel() {
    iDelayedAction = false;
    iTimer.stop();
}

void NDelayedButton::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled() || event->button() != Qt::LeftButton) {
        QToolButton::mousePressEvent(event);
        return;
    }
    iActionDone = false;
    Schedule(kHoldDelay);
    setDown(true);
    event->accept();
}

void NDelayedButton::mouseMoveEvent(QMouseEvent* event) {
    if (!isEnabled() || !(event->buttons() & Qt::LeftButton)) {
        QToolButton::mouseMoveEvent(event);
        return;
    }
    if (rect().contains(event->position().toPoint())) {
        if (!iTimer.isActive())
            Schedule(kDragDelay);
        setDown(true);
    } else {
        setDown(false);
        Cancel();
    }
    event->accept();
}

void NDelayedButton::mouseReleaseEvent(QMouseEvent* event) {
    if (!isEnabled() || event->button() != Qt::LeftButton) {
        QToolButton::mouseReleaseEvent(event);
        return;
    }
    setDown(false);
    Cancel();
    event->accept();
    if (!iActionDone && rect().contains(event->position().toPoint()))
        emit clicked(false);
}

void NDelayedButton::DelayedAction() {
    iDelayedAction = false;
    // A pane that turned busy while the button was held has disabled it: its way is not to be offered.
    if (!isEnabled())
        return;
    QMenu* menu = iMenuSource ? iMenuSource(this) : nullptr;
    if (menu == nullptr)
        return;
    iActionDone = true;
    setDown(true);
    // The menu goes with its button: a tab closed while it is open takes it along, so none of its items
    // can act on the tab's history once that is gone.
    menu->setParent(this, menu->windowFlags());
    iShown = menu;
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        setDown(false);
        menu->deleteLater();
    });
    // Just under the button, one point in from its left edge.
    menu->popup(mapToGlobal(QPoint(1, height() + 4)));
}
