/*
 * Reads one folder at a time through opendir and readdir, and matches names against a "*" mask.
 * SetMask upper-cases the mask into its own buffer and splits it into pieces that point into that
 * buffer; MatchMask then looks for those pieces, in order, in an upper-cased copy of the name.
 */
#include "foundation/files/CDir.h"

#include "foundation/FoundationConstants.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

CDir::~CDir() {
    Close();
    // The tokens point into this buffer, so it is freed only here and when SetMask replaces it.
    std::free(mask);
}

bool CDir::Open(const XString& folder) {
    // Closing first lets one CDir be opened again without leaving the earlier folder open.
    Close();
    path = folder;
    path.RemoveTrailingSlash(kPathStyleGuess);
    if (path.Text() == nullptr)
        return false;
    dir = opendir(path.Text());
    return dir != nullptr;
}

bool CDir::Next(XString* name, bool* isFolder) {
    if (dir == nullptr)
        return false;
    while (const struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) { // some file systems leave the type to a look-up
            struct stat st {};
            // Looked up relative to the open folder without following links, so a link to a folder
            // reports false.
            folder = fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (name != nullptr)
            *name = e->d_name;
        if (isFolder != nullptr)
            *isFolder = folder;
        return true;
    }
    return false;
}

void CDir::Close() {
    if (dir != nullptr)
        closedir(dir);
    dir = nullptr;
    path = "";
}

void CDir::SetMask(const char* text, bool anyEnd) {
    leadingStar = false;
    trailingStar = false;
    tokenCount = 0;
    std::free(mask);
    mask = strdup(text != nullptr ? text : "");
    if (mask == nullptr)
        return;
    UppercaseCString(mask);
    const size_t length = std::strlen(mask);
    leadingStar = length > 0 && mask[0] == '*';
    trailingStar = anyEnd || (length > 0 && mask[length - 1] == '*');
    char* state = nullptr;
    // strtok_r skips empty pieces, so "A**B" gives two pieces; any piece past the fifteenth is
    // dropped.
    for (char* piece = strtok_r(mask, "*", &state); piece != nullptr && tokenCount < kMaxTokens;
         piece = strtok_r(nullptr, "*", &state))
        tokens[tokenCount++] = piece;
}

bool CDir::MatchMask(const char* name) const {
    if (tokenCount == 0)
        return true;
    if (name == nullptr)
        return false;
    std::string upper = name;
    UppercaseCString(upper.data());
    // Each piece is looked for from one character after where the previous one was found, so neighbouring
    // pieces may overlap ("AB*BC" matches "ABC").
    size_t from = 0;
    size_t found = 0;
    for (int i = 0; i < tokenCount; ++i) {
        if (from > upper.size())
            return false;
        found = upper.find(tokens[i], from);
        if (found == std::string::npos)
            return false;
        // Without a leading "*" the first piece must start the name: "AB*" fails on "XAB".
        if (i == 0 && !leadingStar && found != 0)
            return false;
        from = found + 1;
    }
    // The last piece must also end the name: with "A*C", "ABC" matches, but "ACB" fails because it
    // ends in "B".
    if (!trailingStar) {
        const size_t last = std::strlen(tokens[tokenCount - 1]);
        if (upper.size() < last || upper.compare(upper.size() - last, last, tokens[tokenCount - 1]) != 0)
            return false;
    }
    return true;
}

void UppercaseCString(char* text) {
    if (text == nullptr)
        return;
    for (; *text != '\0'; ++text)
        *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}
