#pragma once
// The programs running on the desktop, as the X window system knows them: the top-level windows of the
// window manager's client list (or the root window's children when no window manager runs), one entry per
// process that names itself through _NET_WM_PID. Wayland offers no such list.

#include <QString>

#include <optional>
#include <sys/types.h>
#include <vector>

struct RunningApp {
    pid_t pid = 0;
    QString name;     // WM_CLASS's class, else its instance name, else the program's file name
    QString path;     // /proc/<pid>/exe; empty when it cannot be read
    QString iconName; // the Icon= of the program's desktop entry; empty when none is found
    unsigned long window = 0;
};

// Every other process's program with a top-level window, in the window manager's order; nullopt when the
// session is not an X one (no display, or another Qt platform).
std::optional<std::vector<RunningApp>> ListRunningApps();

// Brings the process's first top-level window to the front: through _NET_ACTIVE_WINDOW when a window
// manager runs, else raised and given the input focus. False when the process has no such window.
bool ActivateRunningApp(pid_t pid);

// The Icon= entry of the desktop entry whose Exec names the program (or whose file is named after the WM
// class), searched in the XDG data folders; empty when none.
QString DesktopEntryIcon(const QString& programPath, const QString& wmClass);

// The window holding the keyboard focus; 0 when none or not an X session.
unsigned long FocusedTopLevelWindow();
