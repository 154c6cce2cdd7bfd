#pragma once
// A small tmpfs that a test can fill, for saves that meet a full disk (tests run as root, so file modes do
// not stop a write). It is mounted in a private mount namespace of the calling thread: mount namespaces
// belong to a thread's file-system context, so only that thread (which must make every file call of the
// test) sees it, and nothing reaches the machine's own mounts.

#include <string>

namespace testenv {

class SmallTmpfs {
public:
    SmallTmpfs() = default;
    ~SmallTmpfs(); // unmounts
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    // Mounts a tmpfs of `kib` KiB on the existing folder `where`; false with the reason when this machine
    // does not allow it (the test should then skip).
    bool Mount(const std::string& where, int kib, std::string* why);
    // Writes a filler file until the tmpfs has no room left; false unless it ended on ENOSPC.
    bool Fill();
    // Removes the filler: the room it took is free again.
    bool Free();

private:
    std::string iWhere;
    bool iMounted = false;
};

} // namespace testenv
