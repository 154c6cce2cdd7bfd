/*
 * Makes a tiny tmpfs whose room a test can use up. Mount moves the calling thread into a new mount
 * namespace, makes every mount there private and mounts a tmpfs of the given size on the folder.
 * Fill and Free then create and delete one filler file in it, and the destructor detaches the
 * mount.
 */
#include "testenv/support/SmallTmpfs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testenv {

SmallTmpfs::~SmallTmpfs() {
    if (iMounted)
        ::umount2(iWhere.c_str(), MNT_DETACH);
}

bool SmallTmpfs::Mount(const std::string& where, int kib, std::string* why) {
    if (::unshare(CLONE_NEWNS) != 0) {
        *why = std::string("no private mount namespace here: ") + std::strerror(errno);
        return false;
    }
    const std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
    // MS_REC | MS_PRIVATE on "/" cuts propagation to the mounts the new namespace was copied from,
    // so the tmpfs mount stays inside it.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        *why = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        return false;
    }
    iWhere = where;
    iMounted = true;
    return true;
}

bool SmallTmpfs::Fill() {
    const std::string filler = iWhere + "/filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string block(4096, 'f');
    // Writes 4096-byte blocks until write returns 0 or -1; errno is saved before close can change
    // it.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const int error = errno;
    ::close(fd);
    // Any other ending of the loop, such as EIO or a write of 0 bytes, reports false.
    return error == ENOSPC;
}

bool SmallTmpfs::Free() {
    // Only the filler goes; anything else written into the tmpfs still takes room.
    return ::unlink((iWhere + "/filler").c_str()) == 0;
}

} // namespace testenv
