/*
 * Lists a folder through its descriptor, keeping each entry's own lstat. Later it reaches an entry
 * only by name, relative to that descriptor and without following links, and refuses it with
 * ESTALE when its device and inode differ from the listing. OpenListedFolder and
 * SetListedEntryMode take a listed entry as proof of what should stand at its name. OnSameMount
 * and PathEndsInDotOrDotDot let a walk stop at inner mounts and at paths no flag can pin down.
 */
#include "platform/files/ListedEntries.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool SameItem(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The mount a folder belongs to; 0 when the kernel cannot tell.
uint64_t MountId(int fd) {
    struct statx stx {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) != 0 ||
        (stx.stx_mask & STATX_MNT_ID) == 0)
        return 0;
    return stx.stx_mnt_id;
}

} // namespace

ScopedFd::~ScopedFd() {
    if (fd_ >= 0)
        close(fd_);
}

bool ListFolderEntries(int folderFd, std::vector<ListedEntry>* entries) {
    // fdopendir takes over the descriptor and closedir closes it, so a duplicate is listed and the
    // caller's folderFd stays open.
    const int copy = dup(folderFd);
    if (copy < 0)
        return false;
    DIR* dir = fdopendir(copy);
    if (dir == nullptr) {
        close(copy);
        return false;
    }
    // The duplicate shares its position with folderFd, so an earlier listing through either would
    // otherwise start this one at the end.
    rewinddir(dir);
    while (const struct dirent* d = readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
            continue;
        ListedEntry e;
        e.name = d->d_name;
        if (fstatat(folderFd, d->d_name, &e.st, AT_SYMLINK_NOFOLLOW) == 0)
            entries->push_back(std::move(e));
    }
    closedir(dir);
    return true;
}

int OpenListedFolder(int folderFd, const ListedEntry& entry) {
    const int fd = openat(folderFd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !SameItem(st, entry.st)) {
        close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

int SetListedEntryMode(int folderFd, const ListedEntry& entry, mode_t mode, struct stat* after) {
    // O_PATH opens any kind of item without reading it (a FIFO or a device is not touched) and without
    // needing read permission, which the owner of a file does not need to change its mode.
    const int fd = openat(folderFd, entry.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ScopedFd guard(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return errno;
    // O_PATH with O_NOFOLLOW opens a link itself. The same listed link gives EOPNOTSUPP, while a
    // link put in the item's place gives ESTALE.
    if (S_ISLNK(st.st_mode))
        return S_ISLNK(entry.st.st_mode) && SameItem(st, entry.st) ? EOPNOTSUPP : ESTALE;
    if (!SameItem(st, entry.st))
        return ESTALE;
    // fchmod refuses an O_PATH descriptor; its /proc name reaches exactly the opened item.
    char procName[64];
    std::snprintf(procName, sizeof procName, "/proc/self/fd/%d", fd);
    if (fchmodat(AT_FDCWD, procName, mode & 07777, 0) != 0)
        return errno;
    if (after != nullptr && fstat(fd, after) != 0)
        return errno;
    return 0;
}

bool OnSameMount(int a, int b) {
    struct stat sa {
    }, sb{};
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0 || sa.st_dev != sb.st_dev)
        return false;
    const uint64_t ma = MountId(a), mb = MountId(b);
    // A zero id means the kernel did not tell, so the shared device alone decides.
    return ma == 0 || mb == 0 || ma == mb;
}

bool PathEndsInDotOrDotDot(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/')
        --end;
    // For "a/b/.." end stays 6, the last slash is at 3 and the component is ".."; for "/" end is 0
    // and the component is empty, so the answer is false.
    const size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    const size_t start = slash == std::string::npos || end == 0 ? 0 : slash + 1;
    const std::string last = path.substr(start, end - start);
    return last == "." || last == "..";
}
