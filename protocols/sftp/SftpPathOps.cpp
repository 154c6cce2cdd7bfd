// The path-level operations the client runs against its current remote folder.
#include "protocols/sftp/SftpGlob.h"
#include "protocols/sftp/SftpLog.h"
#include "protocols/sftp/SftpRequests.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

std::string SftpMakeAbsolute(const std::string& path, const std::string& currentPath) {
    if (!path.empty() && path[0] == '/')
        return path;
    if (currentPath == "/")
        return "/" + path;
    return currentPath + "/" + path;
}

bool SftpCheckFolder(SftpConnection& conn, const std::string& path, const char* notFolderFormat) {
    SftpAttrib attrib;
    if (!SftpStat(conn, path, false, &attrib))
        return false;
    if (!(attrib.flags & kSftpAttrPermissions)) {
        SftpLogError("Can't change directory: Can't check target");
        return false;
    }
    if ((attrib.perm & kSftpTypeMask) != kSftpTypeDirectory) {
        SftpLogError(notFolderFormat, path.c_str());
        return false;
    }
    return true;
}

namespace {
int ResultOf(int status) {
    return status == kSftpOk ? kSftpResultOk : kSftpResultFailed;
}

// Runs request on every match of the pattern (the pattern itself when nothing matches). The first refusal
// is the result: one item of many refused must not come back as success because a later one went through.
template <class Request> int ForEachMatch(SftpConnection& conn, const std::string& pattern, Request request) {
    std::vector<std::string> matches;
    // With the no-check flag only a failure gives no match: a pattern too long, or the session ending
    // while the pattern was expanded.
    if (SftpRemoteGlob(conn, pattern, GLOB_NOCHECK, nullptr, &matches) != 0 || matches.empty())
        return kSftpResultFailed;
    int status = kSftpOk;
    for (const std::string& match : matches) {
        const int one = request(match);
        if (status == kSftpOk)
            status = one;
        if (conn.broken)
            break;
    }
    return ResultOf(status);
}
} // namespace

int SftpChangeFolder(SftpConnection& conn, const std::string& path, std::string& currentPath) {
    std::string real;
    if (!SftpRealPath(conn, SftpMakeAbsolute(path, currentPath), &real))
        return kSftpResultFailed;
    if (!SftpCheckFolder(conn, real, "Can't change directory: \"%s\" is not a directory"))
        return kSftpResultFailed;
    currentPath = real;
    return kSftpResultOk;
}

int SftpCurrentFolder(SftpConnection& conn, std::string& currentPath) {
    if (currentPath == ".") {
        std::string real;
        if (SftpRealPath(conn, ".", &real))
            currentPath = real;
    }
    return kSftpResultOk;
}

int SftpMakeFolder(SftpConnection& conn, const std::string& name, const std::string& currentPath) {
    SftpAttrib attrib;
    attrib.flags = kSftpAttrPermissions;
    attrib.perm = 0777;
    return ResultOf(SftpMkdir(conn, SftpMakeAbsolute(name, currentPath), attrib));
}

int SftpRenamePath(SftpConnection& conn, const std::string& from, const std::string& to,
                   const std::string& currentPath) {
    return ResultOf(SftpRename(conn, SftpMakeAbsolute(from, currentPath), SftpMakeAbsolute(to, currentPath)));
}

namespace {
bool IsFolder(const SftpAttrib& attrib) {
    return (attrib.flags & kSftpAttrPermissions) != 0 && (attrib.perm & kSftpTypeMask) == kSftpTypeDirectory;
}

// A name no item of the target's folder has, short enough for any name limit.
std::string AsideName(const std::string& target) {
    static thread_local std::mt19937 random{std::random_device{}()};
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    return target.substr(0, target.rfind('/') + 1) + ".kestrow-replaced-" + suffix;
}
} // namespace

int SftpReplacePath(SftpConnection& conn, const std::string& from, const std::string& to,
                    const std::string& currentPath) {
    const std::string source = SftpMakeAbsolute(from, currentPath);
    const std::string target = SftpMakeAbsolute(to, currentPath);
    SftpAttrib sourceAttrib, targetAttrib;
    if (!SftpLstat(conn, target, true, &targetAttrib))
        return SftpRenamePath(conn, from, to, currentPath);
    if (!SftpLstat(conn, source, false, &sourceAttrib))
        return kSftpResultFailed;
    // posix-rename too would put a folder in the place of an empty one.
    if (IsFolder(sourceAttrib) || IsFolder(targetAttrib)) {
        SftpLogError("Couldn't rename file \"%s\" to \"%s\": a folder is in the way", source.c_str(),
                     target.c_str());
        return kSftpResultFailed;
    }
    if (conn.HasExtension(kSftpPosixRenameExtension, kSftpPosixRenameVersion))
        return ResultOf(SftpPosixRename(conn, source, target));
    // RENAME never takes a taken name, so the aside name cannot swallow an item that appeared meanwhile;
    // a few tries get past one that was there already.
    std::string aside;
    int status = kSftpFailure;
    for (int attempt = 0; attempt < 3 && status != kSftpOk && !conn.broken; ++attempt) {
        aside = AsideName(target);
        SftpAttrib taken;
        if (!SftpLstat(conn, aside, true, &taken))
            status = SftpRename(conn, target, aside);
    }
    if (status != kSftpOk)
        return kSftpResultFailed;
    if (SftpRename(conn, source, target) != kSftpOk) {
        if (conn.broken || SftpRename(conn, aside, target) != kSftpOk)
            SftpLogError("Couldn't put \"%s\" back: it is kept as \"%s\"", target.c_str(), aside.c_str());
        return kSftpResultFailed;
    }
    if (SftpRemove(conn, aside) != kSftpOk)
        SftpLogError("The replaced \"%s\" is left as \"%s\"", target.c_str(), aside.c_str());
    return kSftpResultOk;
}

int SftpRemoveFolder(SftpConnection& conn, const std::string& name, const std::string& currentPath) {
    return ResultOf(SftpRmdir(conn, SftpMakeAbsolute(name, currentPath)));
}

int SftpRemoveFiles(SftpConnection& conn, const std::string& pattern, const std::string& currentPath) {
    if (pattern.empty()) {
        SftpLogError("Couldn't delete file: no name given");
        return kSftpResultFailed;
    }
    return ForEachMatch(conn, SftpMakeAbsolute(pattern, currentPath),
                        [&](const std::string& match) { return SftpRemove(conn, match); });
}

int SftpSetMode(SftpConnection& conn, const std::string& text, const std::string& currentPath) {
    // The mode word ends at the first blank: "%03o" gives four digits for the setuid, setgid and sticky
    // bits, so no fixed width fits every mode.
    // Without a name the pattern would be the current folder itself.
    const size_t blank = text.find(' ');
    if (blank == std::string::npos || blank + 1 == text.size()) {
        SftpLogError("Couldn't set mode: \"%s\" names no item", text.c_str());
        return kSftpResultFailed;
    }
    const std::string word = text.substr(0, blank);
    char* end = nullptr;
    const unsigned long mode = std::strtoul(word.c_str(), &end, 8);
    if (word.empty() || *end != '\0' || mode > 07777) {
        SftpLogError("Couldn't set mode: \"%s\" is not an octal mode", word.c_str());
        return kSftpResultFailed;
    }
    SftpAttrib attrib;
    attrib.flags = kSftpAttrPermissions;
    attrib.perm = static_cast<uint32_t>(mode);
    return ForEachMatch(conn, SftpMakeAbsolute(text.substr(blank + 1), currentPath),
                        [&](const std::string& match) { return SftpSetStat(conn, match, attrib); });
}

int SftpLookupRemoteFile(SftpConnection& conn, const std::string& name, const std::string& currentPath,
                         std::string* path, SftpAttrib* attrib) {
    path->clear();
    attrib->Clear();
    const std::string absolute = SftpMakeAbsolute(name, currentPath);
    SftpLogDebug2("Looking up %s", absolute.c_str());
    std::vector<std::string> matches;
    SftpRemoteGlob(conn, absolute, 0, nullptr, &matches);
    if (matches.empty()) {
        if (!conn.broken)
            SftpLogError("File \"%s\" not found.", absolute.c_str());
        return kSftpResultNotFound;
    }
    if (matches.size() > 1) {
        SftpLogError("File \"%s\" matches more than one item.", absolute.c_str());
        return kSftpResultNotFound;
    }
    if (!SftpStat(conn, matches[0], false, attrib))
        return kSftpResultNotFound;
    *path = matches[0];
    return kSftpResultOk;
}

int SftpRemoteSize(SftpConnection& conn, const std::string& name, const std::string& currentPath,
                   uint64_t* size) {
    *size = 0;
    std::string path;
    SftpAttrib attrib;
    if (SftpLookupRemoteFile(conn, name, currentPath, &path, &attrib) != kSftpResultOk ||
        !(attrib.flags & kSftpAttrSize))
        return kSftpResultNotFound;
    *size = attrib.size;
    return kSftpResultOk;
}

std::string SftpUploadPath(const std::string& name, const std::string& currentPath) {
    return name.empty() ? currentPath : SftpMakeAbsolute(name, currentPath);
}

std::string SftpGlobQuote(const std::string& name) {
    static const char kSpecial[] = "\\!$*,-.?[]_{}";
    std::string out;
    out.reserve(name.size() * 2);
    for (const char c : name) {
        if (c != '\0' && std::strchr(kSpecial, c) != nullptr)
            out += '\\';
        out += c;
    }
    return out;
}
