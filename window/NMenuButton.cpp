/*
 * Turns a left press into a menu that the delegate makes for that press and that runs modally just
 * below the button, which stays down meanwhile. A Ctrl press is sent again as a context-menu
 * event. Other presses, and presses that get no menu, go to the plain button handling.
 */
#include "window/NMenuButton.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

#include <memory>

NMenuButton::NMenuButton(QWidget* parent) : NFocusButton(parent) {}

QPoint NMenuButton::MenuPosition() const {
    return mapToGlobal(QPoint(1, height()));
}

void NMenuButton::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled() || event->button() != Qt::LeftButton) {
        NFocusButton::mousePressEvent(event);
        return;
    }
    if (event->modifiers().testFlag(Qt::ControlModifier)) {
        QContextMenuEvent right(QContextMenuEvent::Mouse, event->position().toPoint(),
                                event->globalPosition().toPoint(), event->modifiers());
        QCoreApplication::sendEvent(this, &right);
        event->accept();
        return;
    }
    // The menu is owned here and deleted on return. Without a delegate there is no menu.
    std::unique_ptr<QMenu> menu(iDelegate ? iDelegate(this) : nullptr);
    if (menu == nullptr) {
        NFocusButton::mousePressEvent(event);
        return;
    }
    event->accept();
    // Keeps the button drawn pressed while the menu is open.
    setDown(true);
    // A chosen item may take the button's view away while the menu runs.
    const QPointer<NMenuButton> self(this);
    menu->exec(MenuPosition());
    if (self != nullptr)
        setDown(false);
}
