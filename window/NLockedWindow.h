#pragma once
// A window that can be locked to the other locked windows of the application: the group moves, hides and
// comes forward together. The window keeps its own half (its lock button, its hidden mark, where it stood
// when a group move began); the group half, which knows all windows, is the application delegate's (NMain).
// HMBlkWindow is the main windows' class.
//
// The window manager owns the title bar and the drag: the lock button sits in a strip of the window's own,
// and a group move follows the moves the window system reports for the window the user is moving. Where
// windows cannot place themselves (a native Wayland session) the group hides, shows and comes forward
// together but does not move together.

#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QRect>

#include <chrono>
#include <climits>

class QBoxLayout;
class QToolButton;
class QTimer;

class NLockedWindow : public QMainWindow {
public:
    // A move with no other move after it for this long has ended: the group takes its final places.
    static constexpr std::chrono::milliseconds kMoveQuiet{200};
    // The quiet time of windows made from now on; tests that move a group in steps on a loaded machine
    // lengthen it so that the steps stay one move.
    static void SetMoveQuiet(std::chrono::milliseconds quiet);
    // What was asked once the move has ended (the group's correction, the quit of "closeAllLocked") waits
    // this long more.
    static constexpr std::chrono::milliseconds kAfterDelay{100};

    explicit NLockedWindow(QWidget* parent = nullptr);

    // Locked: the lock is on and the window is not hidden by the group.
    bool IsLocked() const;
    void SetLocked(bool locked);
    // The lock alone, also while the group keeps the window hidden.
    bool LockOn() const;
    // The lock button: on means locked. It shows once the window lays it into a strip.
    QToolButton* iLockBtn() const { return iLock; }
    // The window's title bar belongs to the window manager: the button goes at the end of the window's strip.
    void AddViewToStrip(QBoxLayout* strip);

    // Hidden because another locked window was miniaturised, or miniaturised itself.
    bool iIsHidden() const { return iHidden; }
    void setIIsHidden(bool hidden) { iHidden = hidden; }
    // The window's number (1, 2, ...; 0 none), under which its settings are kept.
    int iWindowNumber() const { return iNumber; }
    void setIWindowNumber(int number) { iNumber = number; }
    // A move of this window leads the group.
    bool iMoving() const { return iLeading; }
    QRect iStartFrame() const { return iStart; }
    QRect iCurrentFrame() const { return iCurrent; }

    // This window starts to move from `from`: it notes where it stood and the group notes where they stand.
    void WindowWillMove(QPoint from);
    // One step of this window's move: the others follow by the same distance.
    void UpdateWindowMove();

    // A group move begins with the moving window's origin at (x, y): this window notes where it stands and
    // its distance to that window.
    void SetStartMovingFrame(int x, int y);
    // How far this window moved since its origin was last reported: the last origin minus the current one.
    void GetDeltaX(int* dx, int* dy) const;
    // Moves by what the moving window reported: the last origin minus (dx, dy) becomes the window's origin.
    void MoveFrameOriginDeltaX(int dx, int dy);
    // The moving window ended at (x, y): this window takes its place at the distance noted at the start.
    void CorrectFrame(int x, int y);
    // The origin last reported to or applied by the group.
    QPoint LastOrigin() const { return iLastOrigin; }
    void SetLastOrigin(QPoint origin) { iLastOrigin = origin; }

    // Shows the window in front and makes it the key window; a locked window hidden by the group brings the
    // group back.
    void MakeKeyAndOrderFront();
    // The windows opened at the very first launch stand side by side, 5 points apart, all locked: window 1
    // keeps its frame, each later one stands right of the one before. A row of `windowsInRow` windows that
    // would run past the screen's right edge moves left, and narrows, until the screen holds it whole.
    void CheckForFirstLaunch(int windowsInRow);
    // Closes the window, also a locked one while "closeAllLocked" is on.
    void CloseWindow();

protected:
    // Miniaturising a locked window hides the group; bringing it back shows the group again; becoming the
    // key window brings the group forward and the lock its key look.
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // A locked window asked to close while "closeAllLocked" is on quits the application shortly after
    // instead: true when that is so (the close is then to be refused).
    bool QuitsInsteadOfClosing();

private:
    void ShowLockImages(bool key);
    // The window was put there by the program (the group, the first-launch layout): no move of the user's.
    void PlaceAt(QPoint origin);

    QToolButton* iLock = nullptr;
    QTimer* iQuiet = nullptr;
    // Runs while the program moves the window and a while after: what the window system reports meanwhile
    // (also late reports of places it passed through) is no move of the user's.
    QTimer* iFollowing = nullptr;
    bool iHidden = false;
    bool iLeading = false;
    bool iClosingAnyway = false;
    int iNumber = 0;
    QRect iStart;
    QRect iCurrent;
    QPoint iLastOrigin;
    QPoint iDistanceToLeader;
    QPoint iPlacedAt{INT_MIN, INT_MIN};
};

// The class of the main windows.
class HMBlkWindow : public NLockedWindow {
public:
    using NLockedWindow::NLockedWindow;
    // Does nothing: main windows are not hidden as a whole.
    static void SetHideWindows(bool) {}
};
