#include "window/NLockedWindow.h"

#include "platform/appkit/DelayedPerform.h"
#include "platform/appkit/NamedImages.h"
#include "platform/defaults/UserDefaults.h"
#include "window/NMain.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QMoveEvent>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QWindowStateChangeEvent>

#include <algorithm>

namespace {

const QString kMovingFinished = QStringLiteral("MovingFinished");
constexpr int kFirstLaunchGap = 5;
constexpr int kLockSide = 16;

// The frame (window manager's decorations included) the first-launch layout goes on from: window 1's, then
// each later window's; and the size each of them takes.
QRect gLayoutFrame;
QSize gLayoutSize;

std::chrono::milliseconds gMoveQuiet = NLockedWindow::kMoveQuiet;

} // namespace

void NLockedWindow::SetMoveQuiet(std::chrono::milliseconds quiet) {
    gMoveQuiet = quiet;
}

NLockedWindow::NLockedWindow(QWidget* parent) : QMainWindow(parent) {
    iLock = new QToolButton(this);
    iLock->setObjectName(QStringLiteral("lockButton"));
    iLock->setCheckable(true);
    iLock->setAutoRaise(true);
    iLock->setFocusPolicy(Qt::NoFocus);
    iLock->setIconSize(QSize(kLockSide, kLockSide));
    iLock->setToolTip(tr("Lock this window to the other locked windows"));
    iLock->hide();
    ShowLockImages(false);
    iQuiet = new QTimer(this);
    iQuiet->setSingleShot(true);
    iQuiet->setInterval(gMoveQuiet);
    iFollowing = new QTimer(this);
    iFollowing->setSingleShot(true);
    iFollowing->setInterval(gMoveQuiet);
    connect(iQuiet, &QTimer::timeout, this, [this] {
        // The move has ended: the group takes its places against where this window came to rest.
        iLeading = false;
        DelayedPerform::Perform(
            this, kMovingFinished,
            [this] {
                if (NMain* main = NMain::Shared())
                    main->MovingFinished(this);
            },
            kAfterDelay);
    });
}

bool NLockedWindow::IsLocked() const {
    return iLock->isChecked() && !iHidden;
}

bool NLockedWindow::LockOn() const {
    return iLock->isChecked();
}

void NLockedWindow::SetLocked(bool locked) {
    if (locked != IsLocked())
        iLock->setChecked(locked);
}

void NLockedWindow::AddViewToStrip(QBoxLayout* strip) {
    if (strip == nullptr)
        return;
    strip->addWidget(iLock);
    iLock->show();
}

void NLockedWindow::ShowLockImages(bool key) {
    const QString image = key ? QStringLiteral("lock_btn") : QStringLiteral("lock_btn2");
    // Every change of the active window comes here: the images are read from the disk once, and a look
    // already shown is left as it is.
    if (NamedImages::ButtonImageName(iLock) == image)
        return;
    static const QIcon images[4] = {NamedImages::ImageNamed(QStringLiteral("lock_btn")),
                                    NamedImages::ImageNamed(QStringLiteral("lock_btn1")),
                                    NamedImages::ImageNamed(QStringLiteral("lock_btn2")),
                                    NamedImages::ImageNamed(QStringLiteral("lock_btn3"))};
    const QString alternate = key ? QStringLiteral("lock_btn1") : QStringLiteral("lock_btn3");
    NamedImages::SetButtonImage(iLock, image, images[key ? 0 : 2]);
    NamedImages::SetButtonAlternateImage(iLock, alternate, images[key ? 1 : 3]);
}

// ---- Moving together ----

void NLockedWindow::WindowWillMove(QPoint from) {
    // A move that begins before the last one's correction ran takes over its group.
    DelayedPerform::CancelPrevious(this, kMovingFinished);
    iStart = QRect(from, size());
    iCurrent = iStart;
    iLastOrigin = from;
    iPlacedAt = QPoint(INT_MIN, INT_MIN);
    iLeading = true;
    if (NMain* main = NMain::Shared())
        main->LockedWindowWillMove(this);
}

void NLockedWindow::UpdateWindowMove() {
    iCurrent = QRect(pos(), size());
    if (iCurrent.topLeft() != iLastOrigin) {
        if (NMain* main = NMain::Shared())
            main->MoveLockedWindowsBy(this);
        iLastOrigin = iCurrent.topLeft();
    }
    iQuiet->start();
}

void NLockedWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // The windows that follow a move are moved by the program: neither where the program put a window nor
    // what the window system reports while it does so leads the group again.
    if (pos() == iPlacedAt || iFollowing->isActive() || !IsLocked() || !isVisible() || isMinimized())
        return;
    // The event's places are the contents', pos() the frame's: the distance travelled is the same.
    if (!iLeading)
        WindowWillMove(pos() - (event->pos() - event->oldPos()));
    UpdateWindowMove();
}

void NLockedWindow::PlaceAt(QPoint origin) {
    iPlacedAt = origin;
    iFollowing->start();
    if (pos() != origin)
        move(origin);
}

void NLockedWindow::SetStartMovingFrame(int x, int y) {
    iStart = QRect(pos(), size());
    iLastOrigin = iStart.topLeft();
    iDistanceToLeader = QPoint(x, y) - iStart.topLeft();
    iFollowing->start();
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
    PlaceAt(iLastOrigin);
}

void NLockedWindow::CorrectFrame(int x, int y) {
    PlaceAt(QPoint(x, y) - iDistanceToLeader);
}

// ---- Showing, hiding, closing ----

void NLockedWindow::MakeKeyAndOrderFront() {
    if (LockOn() && iHidden)
        if (NMain* main = NMain::Shared())
            main->DeminiaturizeLockedWindows(this);
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
    iHidden = false;
}

void NLockedWindow::CheckForFirstLaunch(int windowsInRow) {
    if (iNumber == 1) {
        gLayoutSize = size();
        const int decorations = frameGeometry().width() - width();
        QPoint origin = pos();
        if (const QScreen* room = screen(); room != nullptr && windowsInRow > 1) {
            // The default frame side by side is wider than many screens: the second window would stand
            // mostly off the screen, its lock and its panes out of reach.
            // The row keeps the windows' gap from the screen's edges too: a frame saved against the very
            // edge comes back moved off it.
            const QRect free = room->availableGeometry().adjusted(kFirstLaunchGap, 0, -kFirstLaunchGap, 0);
            const int gaps = (windowsInRow - 1) * kFirstLaunchGap;
            const int fitting = (free.width() - gaps) / windowsInRow - decorations;
            if (fitting < width()) {
                gLayoutSize.setWidth(std::max(fitting, minimumWidth()));
                resize(gLayoutSize);
            }
            const int row = windowsInRow * (gLayoutSize.width() + decorations) + gaps;
            if (origin.x() + row > free.x() + free.width())
                origin.setX(std::max(free.x() + free.width() - row, free.x()));
            PlaceAt(origin);
        }
        gLayoutFrame = QRect(origin, QSize(gLayoutSize.width() + decorations, frameGeometry().height()));
    } else {
        gLayoutFrame.translate(gLayoutFrame.width() + kFirstLaunchGap, 0);
        resize(gLayoutSize);
        PlaceAt(gLayoutFrame.topLeft());
    }
    SetLocked(true);
}

bool NLockedWindow::QuitsInsteadOfClosing() {
    NMain* main = NMain::Shared();
    if (iClosingAnyway || main == nullptr || main->iTerminated || !IsLocked() ||
        !UserDefaults::Standard().BoolForKey(QStringLiteral("closeAllLocked")))
        return false;
    DelayedPerform::Perform(
        main->Target(), QStringLiteral("CloseAllLocked"), [main] { main->Terminate(); }, kAfterDelay);
    return true;
}

void NLockedWindow::CloseWindow() {
    iClosingAnyway = true;
    close();
    iClosingAnyway = false;
}

void NLockedWindow::closeEvent(QCloseEvent* event) {
    if (QuitsInsteadOfClosing()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void NLockedWindow::changeEvent(QEvent* event) {
    NMain* main = NMain::Shared();
    if (event->type() == QEvent::WindowStateChange && main != nullptr) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool wasMinimized = change->oldState() & Qt::WindowMinimized;
        if (isMinimized() && !wasMinimized && IsLocked()) {
            main->MiniaturizeLockedWindows(this);
            iHidden = true;
        } else if (!isMinimized() && wasMinimized && LockOn() && iHidden) {
            main->DeminiaturizeLockedWindows(this);
            iHidden = false;
            // The group's windows come back after this one and the window manager gives the last one shown
            // the focus: the window the user brought back stays in front and key.
            raise();
            activateWindow();
        }
    } else if (event->type() == QEvent::ActivationChange) {
        ShowLockImages(isActiveWindow());
        if (isActiveWindow() && main != nullptr)
            main->OrderFrontExcept(this);
    }
    QMainWindow::changeEvent(event);
}
