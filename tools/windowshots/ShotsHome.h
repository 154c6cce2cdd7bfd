#pragma once
// What the screenshot programs share: a temporary home of their own, so no settings, address book or cache of
// the user is read or written, the output folder, and the writing of one picture.

#include "foundation/FoundationInitialize.h"
#include "foundation/prefs/NPrefs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

// Made before the application: the environment points into the temporary home and the platform is offscreen
// unless one was asked for.
class ShotsHome {
public:
    ShotsHome() {
        if (!iHome.isValid())
            return;
        setenv("HOME", iHome.path().toLocal8Bit().constData(), 1);
        setenv("XDG_CONFIG_HOME", (iHome.path() + QStringLiteral("/.config")).toLocal8Bit().constData(), 1);
        setenv("XDG_DATA_HOME", (iHome.path() + QStringLiteral("/.local/share")).toLocal8Bit().constData(), 1);
        setenv("XDG_CACHE_HOME", (iHome.path() + QStringLiteral("/.cache")).toLocal8Bit().constData(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    bool IsValid() const { return iHome.isValid(); }
    QString Path() const { return iHome.path(); }

    // Once the application exists: the output folder (the first argument, or the current folder) is made,
    // and the foundation and the preferences are started.
    static QString Start(int argc, char** argv) {
        const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
        QDir().mkpath(folder);
        FoundationInitialize();
        NPrefs::Initialize();
        return folder;
    }

private:
    QTemporaryDir iHome;
};

// Writes the widget's picture as folder/name.png and prints its path; false when it cannot be written.
inline bool WriteShot(QWidget* window, const QString& folder, const char* name) {
    const QString path = QDir(folder).filePath(QString::fromUtf8(name) + QStringLiteral(".png"));
    if (window != nullptr && window->grab().save(path)) {
        std::printf("%s\n", qPrintable(path));
        return true;
    }
    std::fprintf(stderr, "%s: cannot write\n", qPrintable(path));
    return false;
}

// Lets queued events and timers run for about ms milliseconds, so that layouts, sheets and pop-ups are drawn
// before they are grabbed.
inline void Settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The pictures of one program: the folder they go to and how many could not be written, which makes the
// program's exit status.
struct Shots {
    QString folder;
    int failures = 0;

    void Shoot(QWidget* window, const char* name) {
        Settle(100);
        if (!WriteShot(window, folder, name))
            ++failures;
    }
    int ExitCode() const { return failures == 0 ? 0 : 1; }
};
