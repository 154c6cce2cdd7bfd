/*
 * Splits a "*" pattern once in SetPattern and keeps the pieces, which Matches then checks against
 * a name; until SetPattern runs, Matches matches every name.
 */
#include "foundation/files/CNamePattern.h"

#include "foundation/files/MaskPieces.h"

void CNamePattern::SetPattern(CFStringRef text) {
    pattern = text;
    const QString p = CFStringGetQString(text);
    leadingStar = p.startsWith('*');
    trailingStar = p.endsWith('*');
    parts = p.isEmpty() ? QStringList() : p.split('*');
    partCount = static_cast<int>(parts.size());
}

bool CNamePattern::Matches(CFStringRef text) const {
    if (partCount == 0)
        return true;
    if (text == nullptr)
        return false;
    const QString name = CFStringGetQString(text);
    if (!MatchMaskPieces(parts, leadingStar, name))
        return false;
    // MatchMaskPieces compares case-insensitively, but here case counts: pattern "*.TXT" has no
    // trailing star and so does not match "a.txt".
    return trailingStar || name.endsWith(parts.last(), Qt::CaseSensitive);
}
