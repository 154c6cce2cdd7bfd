/*
 * Points the process's XDG config and data variables at a private temporary tree so that xdg-mime
 * and the code under test read and write only its files, and restores the earlier environment on
 * destruction. The constructor saves and then clears every listed variable before any check, so
 * the desktop-session hints stay unset even when setup stops early, and valid stays false.
 * WriteFile and WriteEntry lay files under the folder, MimeApps reads back config/mimeapps.list,
 * and XdgDefault asks the real xdg-mime.
 */
#include "app/tests/TemporaryXdg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstdlib>

TemporaryXdg::TemporaryXdg() {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP",
                             "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
        // qgetenv yields a null array for an unset variable, which the destructor tells apart from
        // a variable set to the empty string.
        saved.append({name, qgetenv(name)});
        unsetenv(name);
    }
    if (!folder.isValid() || QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        return;
    qputenv("XDG_CONFIG_HOME", Path("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", Path("data").toLocal8Bit());
    // The system's desktop entries stay out; its MIME database is still needed for extensions.
    qputenv("XDG_DATA_DIRS", Path("system").toLocal8Bit());
    // The && chain short-circuits, so valid is true only when the mkpath, the link and both
    // entries all succeed.
    valid = QDir().mkpath(Path("system")) &&
            QFile::link(QStringLiteral("/usr/share/mime"), Path("system/mime")) &&
            WriteEntry("kestrow.desktop", "Kestrow", "") &&
            WriteEntry("org.example.Viewer.desktop", "Viewer", "text/html;");
}

TemporaryXdg::~TemporaryXdg() {
    for (const auto& [name, value] : saved)
        if (value.isNull())
            unsetenv(name);
        else
            qputenv(name, value);
}

bool TemporaryXdg::WriteFile(const QString& relative, const QByteArray& text) const {
    const QString path = Path(relative);
    QFile file(path);
    // The parent folder is made first so nested paths such as data/applications/x.desktop work; a
    // short write counts as failure.
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(text) == text.size();
}

bool TemporaryXdg::WriteEntry(const QString& id, const char* name, const char* mimeTypes) const {
    // WriteEntry("a.desktop", "A", "text/html;") writes "[Desktop
    // Entry]\nType=Application\nName=A\nExec=true %u\nMimeType=text/html;\n"; an empty mimeTypes
    // leaves a bare "MimeType=" line.
    return WriteFile("data/applications/" + id, QByteArray("[Desktop Entry]\nType=Application\nName=") +
                                                    name + "\nExec=true %u\nMimeType=" + mimeTypes + "\n");
}

QByteArray TemporaryXdg::MimeApps() const {
    QFile file(Path("config/mimeapps.list"));
    // A missing or unreadable file gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string TemporaryXdg::XdgDefault(const QString& mimeType) {
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    // Waits at most 10 s; on timeout the answer is this marker text instead of a desktop-file id.
    if (!query.waitForFinished(10000))
        return "(xdg-mime did not answer)";
    // trimmed drops the newline that xdg-mime prints after the id.
    return query.readAllStandardOutput().trimmed().toStdString();
}
