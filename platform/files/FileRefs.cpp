/*
 * Builds references and specifications from paths and reads item metadata, using lstat so that a
 * symbolic link is reported as itself. NormalizePath turns any input into the absolute form an
 * FSRef keeps. FSPathMakeRef then stores that path together with the device and inode found there.
 * The FSSpec, parent and child helpers first build a path with PathJoin or PathParent and pass it
 * to FSPathMakeRef. Because PathParent and PathLastComponent split plain strings, they expect the
 * normalised form.
 */
#include "platform/files/FileRefs.h"

#include "platform/files/FileDates.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string NormalizePath(const std::string& path) {
    if (path.empty())
        return {};
    std::string full = path;
    // A relative path is prefixed with the current folder; if getcwd fails, the result is empty,
    // which callers treat as no path.
    if (full[0] != '/') {
        std::vector<char> cwd(PATH_MAX + 1);
        if (getcwd(cwd.data(), cwd.size()) == nullptr)
            return {};
        full = std::string(cwd.data()) + "/" + full;
    }
    std::vector<std::string> parts;
    size_t lastDotDot = std::string::npos; // index in parts after which the ".." came
    size_t start = 0;
    // The <= bound lets the text after the last slash be read as a component. Empty parts from
    // repeated or trailing slashes, and "." parts, are dropped.
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos)
            end = full.size();
        const std::string part = full.substr(start, end - start);
        if (part == "..") {
            parts.push_back(part);
            // lastDotDot counts the ".." itself into the prefix, so realpath resolves it. For
            // "/a/b/../c" the parts are a, b, .., c and lastDotDot is 3, so "/a/b/.." is resolved
            // (to "/a" when b is a plain folder) and c is appended, giving "/a/c".
            lastDotDot = parts.size();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    size_t first = 0;
    if (lastDotDot != std::string::npos) {
        // ".." after a symbolic link leads to the link target's parent, not to the folder the link is
        // in: only the kernel can say where the prefix up to the last ".." ends, so it is resolved, and a
        // prefix that does not exist makes no path at all.
        std::string prefix;
        for (size_t i = 0; i < lastDotDot; ++i)
            prefix += "/" + parts[i];
        char* resolved = realpath(prefix.c_str(), nullptr);
        if (resolved == nullptr)
            return {};
        out = resolved;
        std::free(resolved);
        // A prefix that resolves to the root is cleared so that appending does not produce "//c".
        if (out == "/")
            out.clear();
        first = lastDotDot;
    }
    for (size_t i = first; i < parts.size(); ++i)
        out += "/" + parts[i];
    // When no component is left, as for "/./", the result is the root.
    return out.empty() ? "/" : out;
}

std::string PathLastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    // A path without "/" is its own last component; "/" gives "".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string PathParent(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    // "/a" gives "/" and "/a/b" gives "/a"; a path without a slash gives "".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string PathJoin(const std::string& parent, const std::string& name) {
    // An empty name yields the parent itself, which is how FSSpecPath gives a folder for an empty
    // name.
    if (name.empty())
        return parent;
    if (!parent.empty() && parent.back() == '/')
        return parent + name;
    return parent + "/" + name;
}

void FSCatalogInfoFromStat(const struct stat& st, FSCatalogInfo* info) {
    *info = FSCatalogInfo{};
    const bool folder = S_ISDIR(st.st_mode);
    info->nodeFlags = folder ? kFSNodeIsDirectoryMask : 0;
    // The cast to 16 bits still keeps both the type bits and the permission bits.
    info->mode = static_cast<UInt16>(st.st_mode);
    info->owner = st.st_uid;
    info->group = st.st_gid;
    info->isSymbolicLink = S_ISLNK(st.st_mode);
    if (!folder) {
        info->dataLogicalSize = static_cast<UInt64>(st.st_size);
        // Blocks are counted as 512 bytes each: 8 blocks give 4096.
        info->dataPhysicalSize = static_cast<UInt64>(st.st_blocks) * 512u;
    }
    info->contentModDate = UTCDateTimeFromTimespec(st.st_mtim);
    info->accessDate = UTCDateTimeFromTimespec(st.st_atim);
    info->attributeModDate = UTCDateTimeFromTimespec(st.st_ctim);
    info->device = st.st_dev;
    info->inode = st.st_ino;
}

OSErr FSPathMakeRef(const char* path, FSRef* ref, bool* isDirectory) {
    if (path == nullptr || path[0] == '\0')
        return paramErr;
    const std::string normal = NormalizePath(path);
    // An empty normal form, from an unreadable current folder or a missing prefix before "..", is
    // reported as fnfErr.
    if (normal.empty())
        return fnfErr;
    struct stat st {};
    // lstat means a link yields a reference to the link itself; ref is written only after the item
    // is found.
    if (lstat(normal.c_str(), &st) != 0)
        return OSErrFromErrno(errno);
    if (ref != nullptr) {
        ref->path = normal;
        ref->device = st.st_dev;
        ref->inode = st.st_ino;
    }
    if (isDirectory != nullptr)
        *isDirectory = S_ISDIR(st.st_mode);
    return noErr;
}

OSErr FSRefMakePath(const FSRef* ref, char* buffer, UInt32 size) {
    if (ref == nullptr || buffer == nullptr || ref->path.empty())
        return paramErr;
    // Room for the terminating NUL is required: "/a" needs a size of 3.
    if (ref->path.size() + 1 > size)
        return paramErr;
    std::memcpy(buffer, ref->path.c_str(), ref->path.size() + 1);
    return noErr;
}

OSErr FSCompareFSRefs(const FSRef* a, const FSRef* b) {
    if (a == nullptr || b == nullptr)
        return paramErr;
    // paramErr also means two different items; the stored paths are never compared.
    return a->device == b->device && a->inode == b->inode ? noErr : paramErr;
}

static bool IsValidName(const char* name) {
    return name != nullptr && name[0] != '\0' && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0 && std::strchr(name, '/') == nullptr;
}

OSErr FSMakeFSSpec(const char* parentFolder, const char* name, FSSpec* spec) {
    if (parentFolder == nullptr || spec == nullptr)
        return paramErr;
    if (!IsValidName(name))
        return bdNamErr;
    spec->vRefNum = kLocalVolumeRefNum;
    spec->parent = NormalizePath(parentFolder);
    spec->name = name;
    // spec is filled before the check, so on paramErr it holds an empty parent.
    return spec->parent.empty() ? paramErr : noErr;
}

std::string FSSpecPath(const FSSpec& spec) {
    // An empty parent is handled like the all-disks view and gives no path.
    if (spec.vRefNum == kDisksViewRefNum || spec.parent.empty())
        return {};
    return PathJoin(spec.parent, spec.name);
}

OSErr FSpMakeFSRef(const FSSpec* spec, FSRef* ref) {
    if (spec == nullptr)
        return paramErr;
    const std::string path = FSSpecPath(*spec);
    if (path.empty())
        return fnfErr;
    return FSPathMakeRef(path.c_str(), ref, nullptr);
}

OSErr FSRefMakeFSSpec(const FSRef* ref, FSSpec* spec) {
    if (ref == nullptr || spec == nullptr || ref->path.empty())
        return paramErr;
    spec->vRefNum = kLocalVolumeRefNum;
    if (ref->path == "/") {
        spec->parent = "/";
        spec->name.clear();
    } else {
        spec->parent = PathParent(ref->path);
        spec->name = PathLastComponent(ref->path);
    }
    return noErr;
}

OSErr FSGetParentRef(const FSRef* ref, FSRef* parent) {
    if (ref == nullptr || ref->path.empty())
        return paramErr;
    if (ref->path == "/")
        return fnfErr;
    // The parent is looked up anew, so this fails when that folder no longer exists.
    return FSPathMakeRef(PathParent(ref->path).c_str(), parent, nullptr);
}

OSErr FSMakeChildRef(const FSRef* folder, const std::string& name, FSRef* child) {
    if (folder == nullptr || folder->path.empty())
        return paramErr;
    if (!IsValidName(name.c_str()))
        return bdNamErr;
    return FSPathMakeRef(PathJoin(folder->path, name).c_str(), child, nullptr);
}

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfo* info) {
    if (ref == nullptr || ref->path.empty())
        return paramErr;
    struct stat st {};
    if (lstat(ref->path.c_str(), &st) != 0)
        return OSErrFromErrno(errno);
    if (info != nullptr)
        FSCatalogInfoFromStat(st, info);
    return noErr;
}

OSErr FSResolveAliasFile(const FSRef* ref, FSRef* target, bool* targetIsFolder, bool* wasAliased) {
    if (ref == nullptr || ref->path.empty())
        return paramErr;
    struct stat st {};
    if (lstat(ref->path.c_str(), &st) != 0)
        return OSErrFromErrno(errno);
    if (!S_ISLNK(st.st_mode)) {
        // When the item is not a link, the reference is copied as it is, with no new lookup.
        if (target != nullptr)
            *target = *ref;
        if (targetIsFolder != nullptr)
            *targetIsFolder = S_ISDIR(st.st_mode);
        if (wasAliased != nullptr)
            *wasAliased = false;
        return noErr;
    }
    // realpath follows the whole chain; a dangling link or a loop fails with ENOENT or ELOOP, and
    // both map to fnfErr.
    char* resolved = realpath(ref->path.c_str(), nullptr);
    if (resolved == nullptr)
        return OSErrFromErrno(errno);
    const OSErr err = FSPathMakeRef(resolved, target, targetIsFolder);
    std::free(resolved);
    // wasAliased is left untouched when the target cannot be referenced.
    if (err == noErr && wasAliased != nullptr)
        *wasAliased = true;
    return err;
}

bool IsInvisibleName(const std::string& name) {
    // The empty name is not invisible, while "." and ".." are.
    return !name.empty() && name[0] == '.';
}
