#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <string>

// XDG folders of a test's own, with no desktop session, so that xdg-mime reads and writes the freedesktop
// files the default-handler functions do. Desktop entries "kestrow.desktop" (declaring nothing) and
// "org.example.Viewer.desktop" (declaring text/html) are there; the system's entries are not, its MIME
// database is. The environment is restored when it goes.
class TemporaryXdg {
public:
    TemporaryXdg();
    ~TemporaryXdg();
    TemporaryXdg(const TemporaryXdg&) = delete;
    TemporaryXdg& operator=(const TemporaryXdg&) = delete;

    bool IsValid() const { return valid; }
    QString Path(const QString& relative) const { return folder.filePath(relative); }
    bool WriteFile(const QString& relative, const QByteArray& text) const;
    bool WriteEntry(const QString& id, const char* name, const char* mimeTypes) const;
    QByteArray MimeApps() const;
    // What the real `xdg-mime query default` answers.
    static std::string XdgDefault(const QString& mimeType);

private:
    QTemporaryDir folder;
    QList<QPair<const char*, QByteArray>> saved;
    bool valid = false;
};
