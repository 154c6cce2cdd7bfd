#pragma once
// Keeps top-level windows where the user can see and reach them: inside the available area of a screen
// (without panels and docks), with room for the frame the window manager draws around them.

#include <QMargins>
#include <QRect>

#include <utility>

class QWidget;

namespace placement {

// The frame a window manager usually adds, for a window not shown yet (whose frame is still unknown).
inline constexpr QMargins kAssumedFrame{4, 30, 4, 4};

// The content rectangle `content` moved, and shrunk when it is larger (never below `minimum`), so that it
// and its frame lie inside `available`.
QRect InsideArea(const QRect& content, const QRect& available, const QMargins& frame,
                 const QSize& minimum = QSize());

// Where the `index`-th new window (0 for the first) of `size` goes: centred in `available`, each later one
// a step down and to the right, starting again at the top left when the next step would leave the area.
QRect NewWindowFrame(const QSize& size, const QRect& available, const QMargins& frame, int index);

// The available area of the screen that shows most of the window (the primary screen when none does).
QRect AvailableAreaFor(const QWidget* window);

// Moves and shrinks the window to lie inside its screen's available area; nothing for a hidden window's
// screen when there is no screen at all.
void KeepInsideScreen(QWidget* window);

// Places a window that has no stored frame as the `index`-th new window on its screen.
void PlaceNewWindow(QWidget* window, int index);

// Frames for two windows side by side, `second` (a size) right of `first` with `gap` between them and their
// tops level. `first` stays where it is unless the area has no room for `second` on its right: then it moves
// left as far as needed, but not past the area's left edge.
std::pair<QRect, QRect> SideBySide(const QRect& first, const QSize& second, const QRect& available, int gap);

// Moves `second` beside the window `first` as SideBySide says, and `first` where it has to go for that: a
// window manager would otherwise push `second` back onto the screen, over `first`.
void PlaceBeside(QWidget* first, QWidget* second);

} // namespace placement
