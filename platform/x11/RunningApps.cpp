/*
 * Lists and activates the programs that have top-level windows on the X display, over a connection
 * of its own that each call opens and DisplayPtr closes. TopLevelWindows takes the window
 * manager's client list or, without one, the viewable children of the root window. WindowPid and
 * WindowClass read each window's _NET_WM_PID and class hint. ListRunningApps keeps one entry per
 * process, named by class or executable, with an icon from DesktopEntryIcon. ActivateRunningApp
 * asks the window manager to activate the window or, without one, raises and focuses it directly.
 */
#include "platform/x11/RunningApps.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QStandardPaths>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <unistd.h>

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Our own connection: the list must not depend on Qt's, and a display that went away must only answer
// "none" (Xlib's default error handler would end the program).
DisplayPtr OpenDisplay() {
    // Only on Qt's X11 platform; on any other, every caller reports nothing.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    // The handler is global to Xlib and stays installed after this display closes.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return DisplayPtr(XOpenDisplay(nullptr));
}

// The window property as 32-bit items (longs in Xlib); empty when it is missing or of another format.
std::vector<unsigned long> CardinalProperty(Display* display, Window window, const char* name, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    // Asks for up to 4096 items of the given type; a property of another type yields no data, and
    // the number of items lands in count.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, type,
                           &actualType, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        // With format 32, Xlib hands the items back as longs even where long is 64 bits wide.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        values.assign(items, items + count);
    }
    if (data != nullptr)
        XFree(data);
    return values;
}

// The window manager's client list, or, with none running, the mapped children of the root window.
std::vector<Window> TopLevelWindows(Display* display, bool* managed) {
    const Window root = DefaultRootWindow(display);
    std::vector<unsigned long> list = CardinalProperty(display, root, "_NET_CLIENT_LIST", XA_WINDOW);
    *managed = !list.empty();
    if (*managed)
        return {list.begin(), list.end()};
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> windows;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) != 0 && children != nullptr) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            // Keeps only viewable windows that do not bypass the window manager.
            if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable && !attributes.override_redirect)
                windows.push_back(children[i]);
        }
    }
    if (children != nullptr)
        XFree(children);
    return windows;
}

pid_t WindowPid(Display* display, Window window) {
    const std::vector<unsigned long> pid = CardinalProperty(display, window, "_NET_WM_PID", XA_CARDINAL);
    // 0 stands for no known process; ListRunningApps skips it and ActivateRunningApp never matches
    // it.
    return pid.empty() ? 0 : static_cast<pid_t>(pid.front());
}

QString WindowClass(Display* display, Window window) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0)
        return {};
    // The class is preferred; the instance name is used only when the class is empty.
    QString name = hint.res_class ? QString::fromLocal8Bit(hint.res_class) : QString();
    if (name.isEmpty() && hint.res_name)
        name = QString::fromLocal8Bit(hint.res_name);
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return name;
}

} // namespace

QString DesktopEntryIcon(const QString& programPath, const QString& wmClass) {
    const QString program = QFileInfo(programPath).fileName();
    // Folders are searched in QStandardPaths order, and the first matching entry wins.
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        const QDir dir(folder);
        for (const QString& file : dir.entryList({QStringLiteral("*.desktop")}, QDir::Files)) {
            QSettings entry(dir.filePath(file), QSettings::IniFormat);
            entry.beginGroup(QStringLiteral("Desktop Entry"));
            // Only the first word of Exec is kept, so arguments after it are ignored.
            const QString exec =
                entry.value(QStringLiteral("Exec")).toString().section(QLatin1Char(' '), 0, 0);
            // Matches by full path or by file name alone: for /usr/bin/foo, an Exec of "foo" or of
            // "/opt/foo" both match.
            const bool byProgram = !program.isEmpty() && !exec.isEmpty() &&
                                   (exec == programPath || QFileInfo(exec).fileName() == program);
            // A class of "Foo" also matches a file named "foo.desktop".
            const bool byClass = !wmClass.isEmpty() &&
                                 file.compare(wmClass + QStringLiteral(".desktop"), Qt::CaseInsensitive) == 0;
            if (byProgram || byClass)
                return entry.value(QStringLiteral("Icon")).toString();
        }
    }
    return {};
}

std::optional<std::vector<RunningApp>> ListRunningApps() {
    DisplayPtr display = OpenDisplay();
    if (!display)
        return std::nullopt;
    bool managed = false;
    std::vector<RunningApp> apps;
    const pid_t self = getpid();
    for (Window window : TopLevelWindows(display.get(), &managed)) {
        const pid_t pid = WindowPid(display.get(), window);
        // Windows with no pid, and this process's own windows, are left out.
        if (pid <= 0 || pid == self)
            continue;
        bool known = false;
        // A linear check, so each process appears once, with its first window.
        for (const RunningApp& app : apps)
            known = known || app.pid == pid;
        if (known)
            continue;
        RunningApp app;
        app.pid = pid;
        app.window = window;
        // Empty when the link cannot be read.
        app.path = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        const QString wmClass = WindowClass(display.get(), window);
        // A window with neither a class nor a readable executable gets no name and is skipped
        // below.
        app.name = wmClass.isEmpty() ? QFileInfo(app.path).fileName() : wmClass;
        if (app.name.isEmpty())
            continue;
        app.iconName = DesktopEntryIcon(app.path, wmClass);
        apps.push_back(app);
    }
    return apps;
}

bool ActivateRunningApp(pid_t pid) {
    DisplayPtr display = OpenDisplay();
    if (!display || pid <= 0)
        return false;
    bool managed = false;
    for (Window window : TopLevelWindows(display.get(), &managed)) {
        if (WindowPid(display.get(), window) != pid)
            continue;
        const Window root = DefaultRootWindow(display.get());
        if (managed) {
            // Sent to the root window with the redirect masks, the form EWMH gives for a
            // _NET_ACTIVE_WINDOW request.
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
            event.xclient.format = 32;
            event.xclient.data.l[0] = 2; // from a pager: the window manager does not second-guess it
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display.get(), root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        } else {
            XRaiseWindow(display.get(), window);
            XSetInputFocus(display.get(), window, RevertToParent, CurrentTime);
        }
        // Waits until the server has handled the requests, so they take effect before the
        // connection closes.
        XSync(display.get(), False);
        return true;
    }
    return false;
}

unsigned long FocusedTopLevelWindow() {
    DisplayPtr display = OpenDisplay();
    if (!display)
        return 0;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display.get(), &focus, &revert);
    // PointerRoot and None both come back as 0, None already being 0.
    return focus == PointerRoot ? 0 : focus;
}
