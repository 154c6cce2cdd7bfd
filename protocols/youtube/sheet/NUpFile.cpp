/*
 * Builds a new upload record for a file, with placeholder details that the user edits in the
 * sheet.
 */
#include "protocols/youtube/sheet/NUpFile.h"

#include "platform/appkit/NSWorkspace.h"
#include "protocols/youtube/sheet/NUploadFiles.h"

#include <QFileInfo>

NUpFile NUpFile::InitWithPath(const QString& path) {
    NUpFile f;
    f.path = path;
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // dot > 0 keeps a leading-dot name whole: ".clip" stays ".clip", while "a.b.mp4" becomes
    // "a.b".
    f.title = dot > 0 ? name.left(dot) : name;
    f.desc = QStringLiteral("My movie");
    f.keywords = QStringLiteral("movie");
    const auto& categories = NUploadFiles::Categories();
    f.category = categories.isEmpty() ? QString() : categories.first().term;
    f.icon = NSWorkspace::iconForFile(path);
    return f;
}
