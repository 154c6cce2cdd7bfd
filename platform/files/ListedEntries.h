#pragma once
// Walking a folder through descriptors. A folder is listed first (every entry with its own lstat) and each
// entry is then acted on only through a descriptor opened relative to the folder's descriptor without
// following a link, after checking that it is still the entry that was listed (device and inode). Another
// user who can write into the folder may swap a name for a link between the listing and the action; the
// swapped name is then refused instead of leading the action out of the tree.

#include <string>
#include <sys/stat.h>
#include <vector>

struct ListedEntry {
    std::string name;
    struct stat st;
};

// Every entry of an open folder but "." and "..", each with its own lstat; entries that vanish before their
// lstat are left out. The caller keeps its descriptor. False when the folder cannot be read.
bool ListFolderEntries(int folderFd, std::vector<ListedEntry>* entries);

// Opens a listed folder for reading; -1 with errno set when it cannot be opened, and with ESTALE when the
// name no longer holds the listed folder (a link or another item was put in its place).
int OpenListedFolder(int folderFd, const ListedEntry& entry);

// Sets the permission bits (the low 12 bits of mode) of a listed item that is no link, through a descriptor
// of the item itself. 0 or an errno value (ESTALE as above, EOPNOTSUPP for a link). after, when given,
// receives the item's status once changed.
int SetListedEntryMode(int folderFd, const ListedEntry& entry, mode_t mode, struct stat* after);

// Whether two open folders belong to one mount: the same device, and the same mount id where the kernel
// tells it (a bind mount of a folder of the same file system keeps its device). A walk that finds a
// sub-folder on another mount has met a volume mounted inside the tree (a USB stick, a FUSE or bind mount),
// whose items belong to the volume, not to the tree.
bool OnSameMount(int a, int b);

// True for a path whose last component is "." or ".." (trailing "/" aside): such a path names the folder
// through whatever link stands before it, so no "do not follow" flag can keep an action inside the tree.
bool PathEndsInDotOrDotDot(const std::string& path);

// Closes a descriptor when the scope ends.
class ScopedFd {
public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd();
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};
