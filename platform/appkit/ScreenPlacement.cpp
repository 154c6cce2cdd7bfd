#include "platform/appkit/ScreenPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// The step between new windows, so that each one's title bar shows below the one before.
constexpr int kCascadeStep = 28;
constexpr int kCascadeSteps = 3;

QMargins FrameOf(const QWidget* window) {
    if (!window->isVisible())
        return placement::kAssumedFrame;
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

void Apply(QWidget* window, const QRect& content) {
    if (window->geometry() != content)
        window->setGeometry(content);
}

} // namespace

namespace placement {

QRect InsideArea(const QRect& content, const QRect& available, const QMargins& frame, const QSize& minimum) {
    if (available.isEmpty())
        return content;
    const QRect room = available.marginsRemoved(frame);
    QSize size = content.size().boundedTo(room.size()).expandedTo(minimum);
    QRect placed(content.topLeft(), size);
    // Right and bottom first: a window larger than the area (its minimum) keeps its top left corner, where
    // its title bar and menus are, on the screen.
    if (placed.right() > room.right())
        placed.moveRight(room.right());
    if (placed.bottom() > room.bottom())
        placed.moveBottom(room.bottom());
    if (placed.left() < room.left())
        placed.moveLeft(room.left());
    if (placed.top() < room.top())
        placed.moveTop(room.top());
    return placed;
}

QRect NewWindowFrame(const QSize& size, const QRect& available, const QMargins& frame, int index) {
    const QRect room = available.marginsRemoved(frame);
    // Room for a few steps: windows as large as the screen would otherwise cover one another exactly.
    const QSize fitted = size.boundedTo(room.size() - QSize(kCascadeSteps, kCascadeSteps) * kCascadeStep);
    const QPoint centred(room.left() + (room.width() - fitted.width()) / 2,
                         room.top() + (room.height() - fitted.height()) / 2);
    QPoint origin = centred + QPoint(kCascadeStep, kCascadeStep) * std::max(0, index);
    if (origin.x() + fitted.width() - 1 > room.right() || origin.y() + fitted.height() - 1 > room.bottom()) {
        // The steps that still fit below and to the right of the top left corner, taken from there.
        const int across = (room.width() - fitted.width()) / kCascadeStep;
        const int down = (room.height() - fitted.height()) / kCascadeStep;
        const int steps = std::min(across, down) + 1;
        const int step = steps > 0 ? std::max(0, index) % steps : 0;
        origin = room.topLeft() + QPoint(kCascadeStep, kCascadeStep) * step;
    }
    return InsideArea(QRect(origin, fitted), available, frame);
}

QRect AvailableAreaFor(const QWidget* window) {
    QScreen* screen = nullptr;
    if (window != nullptr && window->isVisible())
        screen = QGuiApplication::screenAt(window->frameGeometry().center());
    if (screen == nullptr && window != nullptr)
        screen = QGuiApplication::screenAt(window->geometry().center());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

void KeepInsideScreen(QWidget* window) {
    if (window == nullptr)
        return;
    const QRect available = AvailableAreaFor(window);
    if (available.isEmpty())
        return;
    const QMargins frame = FrameOf(window);
    Apply(window, InsideArea(window->geometry(), available, frame, window->minimumSize()));
}

void PlaceNewWindow(QWidget* window, int index) {
    if (window == nullptr)
        return;
    const QRect available = AvailableAreaFor(nullptr);
    if (available.isEmpty())
        return;
    const QMargins frame = FrameOf(window);
    QRect placed = NewWindowFrame(window->size(), available, frame, index);
    placed.setSize(placed.size().expandedTo(window->minimumSize()));
    Apply(window, placed);
}

std::pair<QRect, QRect> SideBySide(const QRect& first, const QSize& second, const QRect& available, int gap) {
    QRect left = first;
    const int overflow = left.right() + gap + second.width() - available.right();
    if (!available.isEmpty() && overflow > 0)
        left.moveLeft(std::max(available.left(), left.left() - overflow));
    return {left, QRect(QPoint(left.right() + 1 + gap, left.top()), second)};
}

void PlaceBeside(QWidget* first, QWidget* second) {
    if (first == nullptr || second == nullptr)
        return;
    // Not shown yet, `second` has no size or frame of its own: its size hint and an assumed frame stand in.
    const QSize secondFrame =
        second->isVisible() ? second->frameGeometry().size()
                            : second->sizeHint().expandedTo(second->minimumSize()).grownBy(kAssumedFrame);
    const auto [firstFrame, beside] =
        SideBySide(first->frameGeometry(), secondFrame, AvailableAreaFor(first), 8);
    if (firstFrame.topLeft() != first->frameGeometry().topLeft())
        first->move(firstFrame.topLeft());
    second->move(beside.topLeft());
}

} // namespace placement
