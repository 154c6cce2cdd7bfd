#pragma once
// The queue's images: file-type icons by name, the status badges drawn over them, and the rows' button
// images from the icon theme.

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace MTMIcons {

// The icon of a file by its name's type (a folder's for a folder, a plain document's when the type has
// none), 32 x 32.
QPixmap FileTypeIcon(const QString& name, bool dir);
// The icon name of that type ("folder" for a folder).
QString FileTypeName(const QString& name, bool dir);
// The icon drawn with `alpha`, the named badge ("tmwait" ... "tmerror") over its bottom right corner.
QPixmap WithBadge(const QPixmap& icon, const QString& badge, double alpha);
QIcon StopButton();
QIcon RefreshButton();

} // namespace MTMIcons
