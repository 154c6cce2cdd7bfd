#include "platform/files/Forks.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

OSErr OpenDataFork(const FSRef* ref, SInt8 permission, FSIORefNum* fork, int extraFlags) {
    if (ref == nullptr || ref->path.empty() || fork == nullptr)
        return paramErr;
    // Not blocking while opening: a named pipe would otherwise wait here for a peer that never comes.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extraFlags;
    switch (permission) {
    case fsWrPerm:
        flags |= O_WRONLY;
        break;
    case fsRdWrPerm:
        flags |= O_RDWR;
        break;
    default:
        flags |= O_RDONLY;
        break;
    }
    const int fd = open(ref->path.c_str(), flags);
    if (fd < 0)
        return OSErrFromErrno(errno);
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return notAFileErr;
    }
    // A pipe, socket or device has no end a transfer could reach: reading or writing it would block for good.
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return permErr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *fork = fd;
    return noErr;
}

} // namespace

OSErr FSOpenDataFork(const FSRef* ref, SInt8 permission, FSIORefNum* fork) {
    return OpenDataFork(ref, permission, fork, 0);
}

OSErr FSOpenDataForkNoFollow(const FSRef* ref, SInt8 permission, FSIORefNum* fork) {
    return OpenDataFork(ref, permission, fork, O_NOFOLLOW);
}

OSErr FSOpenResourceFork(const FSRef* ref, SInt8, FSIORefNum* fork) {
    if (ref == nullptr || fork == nullptr)
        return paramErr;
    return fnfErr;
}

OSErr FSReadFork(FSIORefNum fork, UInt64 count, void* buffer, UInt64* actual) {
    UInt64 done = 0;
    OSErr err = noErr;
    while (done < count) {
        const ssize_t n = read(fork, static_cast<char*>(buffer) + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = OSErrFromErrno(errno);
            break;
        }
        if (n == 0) {
            err = eofErr;
            break;
        }
        done += static_cast<UInt64>(n);
    }
    if (actual != nullptr)
        *actual = done;
    return err;
}

OSErr FSWriteFork(FSIORefNum fork, UInt64 count, const void* buffer, UInt64* actual) {
    UInt64 done = 0;
    OSErr err = noErr;
    while (done < count) {
        const ssize_t n = write(fork, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = OSErrFromErrno(errno);
            break;
        }
        done += static_cast<UInt64>(n);
    }
    if (actual != nullptr)
        *actual = done;
    return err;
}

OSErr FSSetForkPosition(FSIORefNum fork, UInt64 position) {
    if (position > static_cast<UInt64>(INT64_MAX))
        return posErr;
    return lseek(fork, static_cast<off_t>(position), SEEK_SET) < 0 ? OSErrFromErrno(errno) : noErr;
}

OSErr FSGetForkSize(FSIORefNum fork, UInt64* size) {
    struct stat st {};
    if (fstat(fork, &st) != 0)
        return OSErrFromErrno(errno);
    if (size != nullptr)
        *size = static_cast<UInt64>(st.st_size);
    return noErr;
}

OSErr FSSetForkSize(FSIORefNum fork, UInt64 size) {
    if (size > static_cast<UInt64>(INT64_MAX))
        return noErr; // no file system reserves that much
    return ftruncate(fork, static_cast<off_t>(size)) != 0 ? OSErrFromErrno(errno) : noErr;
}

OSErr FSSetForkPermissionMode(FSIORefNum fork, UInt16 mode) {
    return fchmod(fork, mode & 07777) != 0 ? OSErrFromErrno(errno) : noErr;
}

OSErr FSCloseFork(FSIORefNum fork) {
    return close(fork) != 0 ? OSErrFromErrno(errno) : noErr;
}

OSErr FSReserveForkSpace(FSIORefNum fork, UInt64 size) {
    if (size == 0)
        return noErr;
    if (size > static_cast<UInt64>(INT64_MAX))
        return noErr; // no file system reserves that much
    // Blocks past the end, with the size left as it is: nothing to set back afterwards (freeing a large
    // reservation again costs a file system tens of milliseconds), and the writes that follow fill blocks
    // the file already holds. A file system that cannot do that reserves as before.
    int error = fallocate(fork, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0 ? 0 : errno;
    if (error != 0 && error != ENOSPC && error != EDQUOT)
        error = posix_fallocate(fork, 0, static_cast<off_t>(size));
    if (error == 0 || error == EOPNOTSUPP || error == EINVAL)
        return noErr;
    return OSErrFromErrno(error);
}
