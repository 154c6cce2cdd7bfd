#pragma once
// Finding and reading the desktop's application entries (.desktop files) in the XDG data folders.

#include <QHash>
#include <QString>
#include <QStringList>

namespace desktop_entries {

// The data folders: the user's first, then the system's, each in their order of precedence.
QStringList DataDirs();

// key=value lines by group; values kept whole (a list is split at ";" by its reader). Only a plain file of a
// sane size is read; anything else gives no groups.
using IniGroups = QHash<QString, QHash<QString, QString>>;
IniGroups ReadIni(const QString& path);

// The .desktop file of an id: the first data folder that has it (the user's before the system's); "" when
// none has it.
QString FindEntry(const QString& id);

} // namespace desktop_entries
