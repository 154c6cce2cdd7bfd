/*
 * Because only each piece's start is tied down, a list with no non-empty piece matches every name,
 * and "a*b" also accepts "abc", since nothing ties the last piece to the name's end.
 */
#include "foundation/files/MaskPieces.h"

bool MatchMaskPieces(const QStringList& pieces, bool leadingStar, const QString& name) {
    qsizetype from = 0;
    bool first = true;
    for (const QString& piece : pieces) {
        if (piece.isEmpty())
            continue;
        const qsizetype found = name.indexOf(piece, from, Qt::CaseInsensitive);
        if (found < 0)
            return false;
        if (first && !leadingStar && found != 0)
            return false;
        first = false;
        from = found + 1;
    }
    return true;
}
