/*
 * Turns server-supplied names into local ones: single names are checked byte by byte,
 * synchronisation paths are rebuilt from their pieces, and the download's local name comes from
 * either the header's rename or the item's own name. Only paths holding '/' are normalised here; a
 * plain name is returned unchecked.
 */
#include "engine/transfer/LocalNames.h"

#include "foundation/FoundationConstants.h"
#include "foundation/files/FileInfoClass.h"

#include <QString>

#include <cstring>
#include <vector>

bool IsSafeLocalName(const char* name, size_t length) {
    if (name == nullptr || length == 0)
        return false;
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
        return false;
    // memchr over the full length sees an embedded NUL that a C-string scan would stop at, e.g.
    // "ab\0c" with length 4 is refused.
    return std::memchr(name, '/', length) == nullptr && std::memchr(name, '\0', length) == nullptr;
}

bool IsSafeLocalName(const std::string& name) {
    return IsSafeLocalName(name.data(), name.size());
}

bool NormaliseRelativeLocalPath(const std::string& path, std::string* normalised) {
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos)
        return false;
    std::vector<std::string> parts;
    size_t start = 0;
    // The loop runs while start <= size, so a trailing '/' yields one last empty piece that is
    // dropped, e.g. "a/../b/" ends as parts {b}.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string piece = path.substr(start, end - start);
        if (piece == "..") {
            // A ".." with nothing left to remove would climb above the root, e.g. "a/../.." fails
            // at its second "..".
            if (parts.empty())
                return false;
            parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        start = end + 1;
    }
    if (parts.empty())
        return false;
    std::string out;
    for (const std::string& piece : parts) {
        if (!out.empty())
            out += '/';
        out += piece;
    }
    if (normalised != nullptr)
        *normalised = out;
    return true;
}

CFStringRef DownloadGivenName(const FileInfoClass* header) {
    // A folder header or one without a name gives NULL, so every item keeps its own name.
    return (header->attrib & kAttribFolder) == 0 && !header->cname.IsEmpty() ? header->cname.Get() : nullptr;
}

bool DownloadLocalName(const FileInfoClass* entry, CFStringRef given, bool synchronisation,
                       std::string* out) {
    CFStringRef text = given != nullptr ? given : entry->cname.Get();
    std::string name = text != nullptr ? CFStringGetQString(text).toUtf8().toStdString() : std::string();
    // A '/' outside synchronisation passes through unchanged; a NULL name text gives an empty name
    // and still returns true.
    if (synchronisation && name.find('/') != std::string::npos) {
        std::string normalised;
        if (!NormaliseRelativeLocalPath(name, &normalised))
            return false;
        name = normalised;
    }
    *out = name;
    return true;
}
