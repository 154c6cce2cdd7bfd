#pragma once
// The applications that can open a file, from the desktop's application entries: the associations of
// mimeapps.list (default, added, removed) and mimeinfo.cache in the XDG config and data folders, and the
// MimeType lines of the .desktop files. An application runs its Exec line with the file as one argument
// of an argument vector; no shell ever sees the name.

#include <QString>
#include <QStringList>

#include <vector>

struct DesktopApp {
    QString id;   // the desktop-entry id ("org.example.Editor.desktop")
    QString path; // its .desktop file
    QString name;
    QString exec;
    QString icon;
};

class OpenWith {
public:
    // The applications for the file's type and its parent types, unique by id (the user's own entry over a
    // system one), sorted by name. The default application is given through def when one is set (its id
    // empty otherwise).
    static std::vector<DesktopApp> ApplicationsFor(const QString& file, DesktopApp* def);
    // The entry of one .desktop file; false when it is no application one can run.
    static bool ReadEntry(const QString& path, const QString& id, DesktopApp* app);
    // The argument vector of an Exec line for a file (program first); empty when the line is unusable.
    static QStringList ExecArguments(const DesktopApp& app, const QString& file);
    static bool Launch(const DesktopApp& app, const QString& file);
};
