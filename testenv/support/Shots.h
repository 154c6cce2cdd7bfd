#pragma once
// Screenshots of windows for people to look at: written only when KESTROW_SHOTS names a folder.

#include <QDir>
#include <QString>
#include <QWidget>

namespace testenv {

inline void Shot(QWidget* widget, const char* name) {
    const QString folder = qEnvironmentVariable("KESTROW_SHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(QString::fromLatin1(name)));
}

} // namespace testenv
