// The forks of one item: the data, copied piece by piece with a stop check before and progress after each
// piece, and the extended attributes, each copied whole.

#include "localtools/CopyRoutines.h"
#include "localtools/LocalCatalog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

bool IsUserAttribute(const std::string& name) {
    return name.compare(0, 5, "user.") == 0;
}

// The type and creator codes are hints: a file system without user attributes simply goes without them.
bool IsCodeAttribute(const std::string& name) {
    return name == kTypeAttribute || name == "user.kestrow.creator";
}

// Moves count bytes at offset; 0 or an errno. A source that ends early is an input/output error.
int MovePiece(int sourceFd, int destinationFd, UInt64 offset, size_t count, CopyParams* params,
              bool* kernelCopy) {
    loff_t in = static_cast<loff_t>(offset), out = static_cast<loff_t>(offset);
    size_t left = count;
    while (left > 0 && *kernelCopy) {
        const ssize_t n = copy_file_range(sourceFd, &in, destinationFd, &out, left, 0);
        if (n > 0) {
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return EIO;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF &&
            errno != EPERM)
            return errno;
        *kernelCopy = false; // this pair of file systems cannot: read and write from here on
    }
    while (left > 0) {
        const size_t chunk = std::min<size_t>(left, params->bufferSize);
        const ssize_t r = pread(sourceFd, params->buffer.get(), chunk, in);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return r == 0 ? EIO : errno;
        size_t written = 0;
        while (written < static_cast<size_t>(r)) {
            const ssize_t w =
                pwrite(destinationFd, params->buffer.get() + written, r - written, out + written);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return w == 0 ? EIO : errno;
            written += static_cast<size_t>(w);
        }
        in += r;
        out += r;
        left -= static_cast<size_t>(r);
    }
    return 0;
}

OSErr StoppedOrSkipped(int answer) {
    return answer == kAskStop ? kCopyErrStopped : kCopySkipped;
}

OSErr CopyDataFork(CFSCopyObject* copy, int sourceFd, int destinationFd, UInt64 size, CopyParams* params) {
    if (copy->StopNow())
        return kCopyErrStopped;
    // A file of more than one piece has its whole size reserved first, so that a full disk shows before any
    // piece is written; a file of one piece is written by one call, which reserves as it goes. A file system
    // that cannot reserve goes without.
    if (size > params->bufferSize && fallocate(destinationFd, 0, 0, static_cast<off_t>(size)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        if (IsDiskFullErrno(errno)) {
            copy->Ask(kButtonsMessage, kQDiskFull, copy->ItemDatum());
            return kCopyErrStopped;
        }
        return StoppedOrSkipped(copy->Ask(kButtonsGoOnStop, kQReadError, copy->ItemDatum()));
    }
    bool kernelCopy = true;
    for (UInt64 done = 0; done < size;) {
        if (copy->StopNow())
            return kCopyErrStopped;
        // The last piece is exactly the rest: nothing beyond the data is ever written.
        const size_t piece = static_cast<size_t>(std::min<UInt64>(params->bufferSize, size - done));
        const int error = MovePiece(sourceFd, destinationFd, done, piece, params, &kernelCopy);
        if (error != 0) {
            if (IsDiskFullErrno(error)) {
                copy->Ask(kButtonsMessage, kQDiskFull, copy->ItemDatum());
                return kCopyErrStopped;
            }
            return StoppedOrSkipped(copy->Ask(kButtonsGoOnStop, kQWriteError, copy->ItemDatum()));
        }
        done += piece;
        copy->SendProgress(static_cast<int>(piece), size, false);
    }
    copy->SendProgress(-1, size, false);
    return noErr;
}

} // namespace

OSErr GetForkList(int fd, std::vector<ForkEntry>* forks) {
    forks->clear();
    ssize_t length = flistxattr(fd, nullptr, 0);
    if (length <= 0)
        return noErr;
    std::vector<char> names(static_cast<size_t>(length));
    length = flistxattr(fd, names.data(), names.size());
    if (length < 0)
        return noErr;
    for (ssize_t at = 0; at < length;) {
        ForkEntry entry;
        entry.name = names.data() + at;
        at += static_cast<ssize_t>(entry.name.size()) + 1;
        const ssize_t size = fgetxattr(fd, entry.name.c_str(), nullptr, 0);
        if (size < 0)
            continue;
        entry.size = static_cast<UInt64>(size);
        forks->push_back(std::move(entry));
    }
    return noErr;
}

OSErr CopyOneFork(CFSCopyObject* copy, int sourceFd, int destinationFd, ForkEntry* fork, CopyParams* params) {
    if (fork->written)
        return noErr;
    if (fork->name.empty()) {
        const OSErr error =
            fork->size > 0 ? CopyDataFork(copy, sourceFd, destinationFd, fork->size, params) : noErr;
        fork->written = error == noErr;
        return error;
    }
    std::vector<char> value(fork->size);
    ssize_t size = fgetxattr(sourceFd, fork->name.c_str(), value.data(), value.size());
    if (size < 0 && errno == ERANGE) { // it grew since it was listed
        size = fgetxattr(sourceFd, fork->name.c_str(), nullptr, 0);
        value.resize(size > 0 ? static_cast<size_t>(size) : 0);
        size = size >= 0 ? fgetxattr(sourceFd, fork->name.c_str(), value.data(), value.size()) : size;
    }
    if (size < 0) {
        if (errno == ENODATA || !IsUserAttribute(fork->name))
            return noErr; // gone since it was listed, or not ours to insist on
        return StoppedOrSkipped(copy->Ask(kButtonsGoOnStop, kQReadError, copy->ItemDatum()));
    }
    if (fsetxattr(destinationFd, fork->name.c_str(), value.data(), static_cast<size_t>(size), 0) != 0) {
        const int error = errno;
        if (!IsUserAttribute(fork->name) || (IsCodeAttribute(fork->name) && error == EOPNOTSUPP))
            return noErr; // system and security attributes are kept where the file system lets us
        if (IsDiskFullErrno(error))
            copy->Ask(kButtonsMessage, kQDiskFull, copy->ItemDatum());
        else if (error == EOPNOTSUPP || error == ERANGE || error == EINVAL)
            copy->Ask(kButtonsMessage, kQCreateError,
                      copy->ItemDatum()); // the destination refuses the fork's name
        else
            copy->Ask(kButtonsMessage, kQWriteError, copy->ItemDatum());
        return kCopyErrStopped;
    }
    fork->written = true;
    return noErr;
}

OSErr OpenDestinationForks(CFSCopyObject* copy, int sourceFd, int destinationFd,
                           std::vector<ForkEntry>* forks) {
    for (ForkEntry& fork : *forks)
        if (const OSErr error = CopyOneFork(copy, sourceFd, destinationFd, &fork, nullptr); error != noErr)
            return error;
    return noErr;
}

void CloseForks(std::vector<ForkEntry>* forks) {
    forks->clear();
}

OSErr CopyItemForks(CFSCopyObject* copy, int sourceFd, int destinationFd, CopyParams* params,
                    UInt64 fileSize) {
    std::vector<ForkEntry> forks;
    GetForkList(sourceFd, &forks);
    OSErr error = noErr;
    if (params->dropBox)
        error = OpenDestinationForks(copy, sourceFd, destinationFd, &forks);
    // The data first, then the attributes: the busy type stays on the file while its data is written.
    ForkEntry data;
    data.size = fileSize;
    if (error == noErr)
        error = CopyOneFork(copy, sourceFd, destinationFd, &data, params);
    for (ForkEntry& fork : forks)
        if (error == noErr)
            error = CopyOneFork(copy, sourceFd, destinationFd, &fork, params);
    CloseForks(&forks);
    return error;
}
