#pragma once
// A window that can be locked to the other locked windows of the application: the group moves, hides and
// comes forward together. The window keeps its own half (its lock, its hidden mark, where it stood when a
// group move began); the group half, which knows all windows, is the application delegate's (NMain).
// HMBlkWindow is the main windows' class.

#include <QMainWindow>
#include <QPoint>

class NLockedWindow : public QMainWindow {
public:
    explicit NLockedWindow(QWidget* parent = nullptr);

    // Locked: the lock is on and the window is not hidden by the group.
    bool IsLocked() const { return iLocked && !iHidden; }
    void SetLocked(bool locked);
    // The lock alone, also while the group keeps the window hidden.
    bool LockOn() const { return iLocked; }

    // Hidden because another locked window was miniaturised, or miniaturised itself.
    bool iIsHidden() const { return iHidden; }
    void setIIsHidden(bool hidden) { iHidden = hidden; }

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

protected:
    // Miniaturising a locked window hides the group; bringing it back shows the group again; becoming the
    // key window brings the group forward.
    void changeEvent(QEvent* event) override;

private:
    bool iLocked = false;
    bool iHidden = false;
    QPoint iStartOrigin;
    QPoint iLastOrigin;
    QPoint iDistanceToLeader;
};

// The class of the main windows.
class HMBlkWindow : public NLockedWindow {
public:
    using NLockedWindow::NLockedWindow;
    // Does nothing: main windows are not hidden as a whole.
    static void SetHideWindows(bool) {}
};
