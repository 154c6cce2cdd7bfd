#include "platform/launch/Launchers.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace {

bool LauncherName(const QString& name) {
    return name.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive);
}

} // namespace

bool IsProgramOrLauncher(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    if (S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
        return true;
    const QString named = QString::fromStdString(path);
    // A link's own name and its target's both count: an opener may go by either.
    char resolved[PATH_MAX];
    const QString target = realpath(path.c_str(), resolved) != nullptr ? QString::fromUtf8(resolved) : named;
    // A pipe or a device under a launcher's name is read by the opener as one all the same.
    if (LauncherName(QFileInfo(named).fileName()) || LauncherName(QFileInfo(target).fileName()))
        return true;
    // Only a plain file's content is looked at: reading a pipe would wait for its writer.
    if (!S_ISREG(st.st_mode))
        return false;
    // A desktop entry under another name is still found by its "[Desktop Entry]" content.
    static const QString kDesktopEntry = QStringLiteral("application/x-desktop");
    const QMimeDatabase mimes;
    return mimes.mimeTypeForFile(target).inherits(kDesktopEntry) ||
           (named != target && mimes.mimeTypeForFile(named).inherits(kDesktopEntry));
}
