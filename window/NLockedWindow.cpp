#include "window/NLockedWindow.h"

#include "window/NMain.h"

#include <QWindowStateChangeEvent>

NLockedWindow::NLockedWindow(QWidget* parent) : QMainWindow(parent) {}

void NLockedWindow::SetLocked(bool locked) {
    if (locked != IsLocked())
        iLocked = locked;
}

void NLockedWindow::SetStartMovingFrame(int x, int y) {
    iStartOrigin = pos();
    iLastOrigin = iStartOrigin;
    iDistanceToLeader = QPoint(x, y) - iStartOrigin;
}

void NLockedWindow::GetDeltaX(int* dx, int* dy) const {
    const QPoint delta = iLastOrigin - pos();
    if (dx != nullptr)
        *dx = delta.x();
    if (dy != nullptr)
        *dy = delta.y();
}

void NLockedWindow::MoveFrameOriginDeltaX(int dx, int dy) {
    iLastOrigin -= QPoint(dx, dy);
    move(iLastOrigin);
}

void NLockedWindow::CorrectFrame(int x, int y) {
    move(QPoint(x, y) - iDistanceToLeader);
}

void NLockedWindow::MakeKeyAndOrderFront() {
    if (iLocked && iHidden)
        NMain::Shared()->DeminiaturizeLockedWindows(this);
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
    iHidden = false;
}

void NLockedWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool wasMinimized = change->oldState() & Qt::WindowMinimized;
        if (isMinimized() && !wasMinimized && IsLocked()) {
            NMain::Shared()->MiniaturizeLockedWindows(this);
            iHidden = true;
        } else if (!isMinimized() && wasMinimized && iLocked && iHidden) {
            NMain::Shared()->DeminiaturizeLockedWindows(this);
            iHidden = false;
        }
    } else if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        NMain::Shared()->OrderFrontExcept(this);
    }
    QMainWindow::changeEvent(event);
}
