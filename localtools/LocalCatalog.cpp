/*
 * Reads and sets a local item's catalog information through an open descriptor: owner, mode and
 * times together, and the immutable flag through the file-flags ioctl.
 */
#include "localtools/LocalCatalog.h"

#include <cerrno>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

bool IsDiskFullErrno(int error) {
    return error == ENOSPC || error == EDQUOT;
}

bool SetCatalogInfo(int fd, const struct stat& info) {
    // The owner first: a change of owner clears the set-user-ID and set-group-ID bits the mode then restores.
    if (fchown(fd, info.st_uid, info.st_gid) != 0) {
    }
    // 07777 keeps the permission, set-ID and sticky bits and drops the file-type bits.
    bool ok = fchmod(fd, info.st_mode & 07777) == 0;
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    // The times are tried even after a failed mode, and either failure makes the result false.
    ok = futimens(fd, times) == 0 && ok;
    return ok;
}

bool IsImmutable(int fd) {
    int flags = 0;
    return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
}

bool SetImmutable(int fd, bool on) {
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        return false;
    const int wanted = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    // When the flag already stands as wanted there is no set call, so the result is true without
    // the right to change it.
    return wanted == flags || ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
}
