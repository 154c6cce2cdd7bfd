#pragma once
// The piece matching shared by the "*" masks of the folder walker and the pane's select-by-pattern: the
// pieces are looked for in order, each from one character after where the previous one was found (so
// neighbouring pieces may overlap), case-insensitively, empty pieces skipped; the first must stand at the
// start unless the mask began with "*".

#include <QString>
#include <QStringList>

bool MatchMaskPieces(const QStringList& pieces, bool leadingStar, const QString& name);
