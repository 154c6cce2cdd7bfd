#pragma once
// A POSIX folder reader with an upper-cased "*" name mask.

#include "foundation/strings/XString.h"

#include <dirent.h>

class CDir {
public:
    CDir() = default;
    ~CDir();
    CDir(const CDir&) = delete;
    CDir& operator=(const CDir&) = delete;

    // Copies the path, removes a trailing "/" and opens it; true when opened.
    bool Open(const XString& path);
    // The next entry other than "." and "..", its name and whether it is a folder (a link to a folder is
    // not one); false at the end or when nothing is open.
    bool Next(XString* name, bool* isFolder);
    // Closes the folder; the path becomes "".
    void Close();

    // Keeps an upper-cased copy of the mask split at "*" into at most kMaxTokens pieces (empty pieces
    // vanish). With anyEnd the name need not end with the last piece.
    void SetMask(const char* mask, bool anyEnd);
    // The name, upper-cased, against the mask; no pieces match every name.
    bool MatchMask(const char* name) const;

    static constexpr int kMaxTokens = 15;

    XString path;

private:
    DIR* dir = nullptr;
    char* mask = nullptr;
    bool leadingStar = false;
    bool trailingStar = false;
    int tokenCount = 0;
    char* tokens[kMaxTokens] = {};
};

// toupper of every byte, in place.
void UppercaseCString(char* text);
