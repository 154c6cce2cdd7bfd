/*
 * Lists a folder through a directory stream. Open makes the stream, and Close, the destructor or a
 * new Open frees it. Next needs a successful Open first and otherwise returns paramErr.
 */
#include "platform/files/FSIterator.h"

#include "platform/files/FileRefs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FSIterator::~FSIterator() {
    Close();
}

OSErr FSIterator::Open(const FSRef* folder) {
    Close();
    if (folder == nullptr || folder->path.empty())
        return paramErr;
    const int fd = open(folder->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // O_DIRECTORY follows a link to a folder but fails with ENOTDIR on anything else.
    if (fd < 0)
        return errno == ENOTDIR ? errFSNotAFolder : OSErrFromErrno(errno);
    dir_ = fdopendir(fd);
    // On failure fdopendir has not taken the descriptor, so it is closed here. After success,
    // closedir closes it.
    if (dir_ == nullptr) {
        const int error = errno;
        close(fd);
        return OSErrFromErrno(error);
    }
    path_ = folder->path;
    return noErr;
}

OSErr FSIterator::Next(FSRef* item, std::string* name, FSCatalogInfo* info) {
    if (dir_ == nullptr)
        return paramErr;
    for (;;) {
        // errno is cleared so that a null entry can tell the end of the folder from a read error.
        errno = 0;
        const struct dirent* entry = readdir(dir_);
        if (entry == nullptr)
            return errno == 0 ? errFSNoMoreItems : OSErrFromErrno(errno);
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st {};
        // Each item is looked up relative to the open folder without following links, and an item
        // that has vanished is skipped.
        if (fstatat(dirfd(dir_), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (item != nullptr) {
            item->path = PathJoin(path_, entry->d_name);
            item->device = st.st_dev;
            item->inode = st.st_ino;
        }
        if (name != nullptr)
            *name = entry->d_name;
        if (info != nullptr)
            FSCatalogInfoFromStat(st, info);
        return noErr;
    }
}

void FSIterator::Close() {
    if (dir_ != nullptr)
        closedir(dir_);
    dir_ = nullptr;
    path_.clear();
}
