#include "platform/files/FileOps.h"

#include "platform/files/FileDates.h"
#include "platform/files/FileRefs.h"
#include "platform/files/ListedEntries.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr const char* kTypeAttribute = "user.kestrow.type";
constexpr const char* kCreatorAttribute = "user.kestrow.creator";

bool AttributesUnsupported(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

OSType ReadCode(const std::string& path, const char* attribute) {
    unsigned char bytes[4];
    if (lgetxattr(path.c_str(), attribute, bytes, sizeof bytes) != 4)
        return 0;
    return static_cast<OSType>(bytes[0]) << 24 | static_cast<OSType>(bytes[1]) << 16 |
           static_cast<OSType>(bytes[2]) << 8 | bytes[3];
}

int WriteCode(const std::string& path, const char* attribute, OSType code) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(code >> 24),
                                    static_cast<unsigned char>(code >> 16),
                                    static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
    return lsetxattr(path.c_str(), attribute, bytes, sizeof bytes, 0) == 0 ? 0 : errno;
}

} // namespace

OSErr RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return noErr;
    if (errno != EINVAL && errno != ENOSYS)
        return OSErrFromErrno(errno);
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0)
        return dupFNErr;
    if (rename(from.c_str(), to.c_str()) != 0)
        return OSErrFromErrno(errno);
    return noErr;
}

OSErr FSMoveObject(const FSRef* item, const FSRef* folder, FSRef* newRef) {
    if (item == nullptr || folder == nullptr || item->path.empty() || folder->path.empty() ||
        item->path == "/")
        return paramErr;
    const std::string target = PathJoin(folder->path, PathLastComponent(item->path));
    if (target == item->path)
        return newRef != nullptr ? FSPathMakeRef(target.c_str(), newRef, nullptr) : noErr;
    const OSErr err = RenameNoReplace(item->path, target);
    if (err != noErr)
        return err;
    return newRef != nullptr ? FSPathMakeRef(target.c_str(), newRef, nullptr) : noErr;
}

OSErr FSRenameUnicode(const FSRef* ref, const std::string& name, FSRef* newRef) {
    if (ref == nullptr || ref->path.empty() || ref->path == "/")
        return paramErr;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return bdNamErr;
    const std::string target = PathJoin(PathParent(ref->path), name);
    if (target != ref->path) {
        const OSErr err = RenameNoReplace(ref->path, target);
        if (err != noErr)
            return err;
    }
    return newRef != nullptr ? FSPathMakeRef(target.c_str(), newRef, nullptr) : noErr;
}

OSErr FSDeleteObject(const FSRef* ref) {
    if (ref == nullptr || ref->path.empty())
        return paramErr;
    if (PathEndsInDotOrDotDot(ref->path))
        return bdNamErr;
    struct stat st {};
    if (lstat(ref->path.c_str(), &st) != 0)
        return OSErrFromErrno(errno);
    const int rc = S_ISDIR(st.st_mode) ? rmdir(ref->path.c_str()) : unlink(ref->path.c_str());
    return rc == 0 ? noErr : OSErrFromErrno(errno);
}

OSErr FSSetContentModDate(const FSRef* ref, const UTCDateTime& date) {
    if (ref == nullptr || ref->path.empty())
        return paramErr;
    const struct timespec t = TimespecFromUTCDateTime(date);
    const struct timespec times[2] = {t, t};
    if (utimensat(AT_FDCWD, ref->path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return OSErrFromErrno(errno);
    return noErr;
}

UInt16 FSCurrentUmask() {
    // Read, not set and restored: umask() changes the mask of every thread, and a file another thread
    // creates in between would get the wrong mode.
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        unsigned int mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return static_cast<UInt16>(mask & 0777);
    }
    // Kernels without the field: the round trip, through the strictest mask, so that whatever another
    // thread creates meanwhile is at worst too private, never too open.
    const mode_t mask = umask(0077);
    umask(mask);
    return static_cast<UInt16>(mask & 0777);
}

OSErr FSSetPermissionMode(const FSRef* ref, UInt16 mode) {
    if (ref == nullptr || ref->path.empty())
        return paramErr;
    // Another user who may rename entries in the item's folder can swap the item for a link at any moment:
    // the mode changes through a descriptor of the very item that was looked at, never through its name.
    ListedEntry item;
    item.name = ref->path;
    if (lstat(ref->path.c_str(), &item.st) != 0)
        return OSErrFromErrno(errno);
    if (S_ISLNK(item.st.st_mode))
        return paramErr; // a link's own mode cannot be changed; chmod would change its target instead
    // ESTALE when the name holds another item by now.
    return OSErrFromErrno(SetListedEntryMode(AT_FDCWD, item, mode, nullptr));
}

OSErr FSGetTypeCreator(const FSRef* ref, OSType* type, OSType* creator) {
    if (ref == nullptr || ref->path.empty())
        return paramErr;
    struct stat st {};
    if (lstat(ref->path.c_str(), &st) != 0)
        return OSErrFromErrno(errno);
    if (type != nullptr)
        *type = ReadCode(ref->path, kTypeAttribute);
    if (creator != nullptr)
        *creator = ReadCode(ref->path, kCreatorAttribute);
    return noErr;
}

OSErr FSSetTypeCreator(const FSRef* ref, OSType type, OSType creator) {
    if (ref == nullptr || ref->path.empty())
        return paramErr;
    struct stat st {};
    if (lstat(ref->path.c_str(), &st) != 0)
        return OSErrFromErrno(errno);
    for (const auto& [attribute, code] :
         {std::pair{kTypeAttribute, type}, std::pair{kCreatorAttribute, creator}}) {
        const int error = WriteCode(ref->path, attribute, code);
        // Links and special files cannot carry user attributes, nor can some file systems: best effort.
        if (error != 0 && !AttributesUnsupported(error) &&
            !(error == EPERM && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))
            return OSErrFromErrno(error);
    }
    return noErr;
}

OSType OSTypeFromText(const char* text) {
    OSType code = 0;
    bool ended = text == nullptr;
    for (int i = 0; i < 4; ++i) {
        if (!ended && text[i] == '\0')
            ended = true;
        code = code << 8 | static_cast<unsigned char>(ended ? ' ' : text[i]);
    }
    return code;
}
