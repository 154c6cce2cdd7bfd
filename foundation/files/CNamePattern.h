#pragma once
// The "*" pattern of the file pane's select-by-pattern command.

#include "foundation/strings/CString.h"

#include <QStringList>

class CNamePattern {
public:
    void SetPattern(CFStringRef pattern);
    // Case-insensitive pieces; unless the pattern ends with "*", the name must end with the last part
    // (case-sensitive). No pieces match every name; a NULL name none.
    bool Matches(CFStringRef name) const;

    CString pattern;
    int partCount = 0;
    QStringList parts; // the pattern split at "*", empty parts kept
    bool leadingStar = false;
    bool trailingStar = false;
};
