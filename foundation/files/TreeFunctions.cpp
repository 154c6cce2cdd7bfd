#include "foundation/files/TreeFunctions.h"

#include "platform/files/ListedEntries.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fts.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Entry = ListedEntry;
using Fd = ScopedFd;
using Visited = std::set<std::pair<dev_t, ino_t>>;

// True for the root of a mount (a volume, a FUSE or bind mount) and for the root of the file system: its
// contents belong to the volume, not to the folder it happens to be mounted on.
bool IsMountRoot(int fd) {
    const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return true; // where the parent cannot be told, nothing is deleted
    Fd guard(parent);
    struct stat self {
    }, up{};
    if (fstat(fd, &self) != 0 || fstat(parent, &up) != 0)
        return true;
    return (self.st_dev == up.st_dev && self.st_ino == up.st_ino) || !OnSameMount(fd, parent);
}

// Opens a sub-folder found by ReadEntries, refusing a link (also one swapped in since the look-up) and a
// folder already entered (errno ELOOP); with sameMount, also one on another mount than its parent (errno
// EXDEV).
int OpenSubFolder(int parentFd, const Entry& e, Visited* visited, bool sameMount) {
    const int fd = OpenListedFolder(parentFd, e);
    if (fd < 0)
        return -1;
    int refused = 0;
    if (sameMount && !OnSameMount(parentFd, fd))
        refused = EXDEV;
    else if (!visited->insert({e.st.st_dev, e.st.st_ino}).second)
        refused = ELOOP;
    if (refused != 0) {
        close(fd);
        errno = refused;
        return -1;
    }
    return fd;
}

bool Stopped(TreeStopProc stop, void* context) {
    return stop != nullptr && stop(context);
}

struct SizeWalk {
    STreeCounter* counter;
    TreeStopProc stop;
    void* context;
    Visited visited;
    bool stopped = false;
};

uint64_t SumFolder(SizeWalk& w, int fd) {
    std::vector<Entry> entries;
    if (!ListFolderEntries(fd, &entries))
        return kTreeSizeUnreadable;
    uint64_t total = 0;
    for (const Entry& e : entries) {
        if (Stopped(w.stop, w.context)) {
            w.stopped = true;
            return 0;
        }
        if (S_ISREG(e.st.st_mode)) {
            if (w.counter != nullptr)
                ++w.counter->files;
            total += static_cast<uint64_t>(e.st.st_size);
        } else if (S_ISDIR(e.st.st_mode)) {
            if (w.counter != nullptr)
                ++w.counter->folders;
            const int child = OpenSubFolder(fd, e, &w.visited, false);
            if (child < 0)
                continue;
            Fd guard(child);
            const uint64_t sub = SumFolder(w, child);
            if (w.stopped)
                return 0;
            if (sub != kTreeSizeUnreadable)
                total += sub;
        }
    }
    return total;
}

struct ModeWalk {
    mode_t mode;
    TreeStopProc stop;
    void* context;
    Visited visited;
    bool stopped = false;
};

// Changes the items of an open folder whose own mode is already set.
bool ChmodFolder(ModeWalk& w, int fd) {
    std::vector<Entry> entries;
    if (!ListFolderEntries(fd, &entries))
        return false;
    bool ok = true;
    for (const Entry& e : entries) {
        if (Stopped(w.stop, w.context)) {
            w.stopped = true;
            return false;
        }
        if (S_ISREG(e.st.st_mode)) {
            ok = SetListedEntryMode(fd, e, w.mode, nullptr) == 0 && ok;
        } else if (S_ISDIR(e.st.st_mode)) {
            // Opened before its mode changes, so a mode without read or search permission cannot lock the
            // walk out of the folder it has just changed.
            const int child = OpenSubFolder(fd, e, &w.visited, true);
            if (child < 0) {
                // A volume mounted here keeps its modes, its root's included: it is no part of the tree.
                ok = errno != EXDEV && SetListedEntryMode(fd, e, w.mode, nullptr) == 0 && ok;
                continue;
            }
            Fd guard(child);
            ok = fchmod(child, w.mode) == 0 && ok;
            ok = ChmodFolder(w, child) && ok;
            if (w.stopped)
                return false;
        }
    }
    return ok;
}

// Deletes what an open folder holds; false when a sub-folder could not be removed or the walk was stopped
// (errno ECANCELED).
bool RemoveContents(int fd, Visited* visited, TreeStopProc stop, void* context) {
    std::vector<Entry> entries;
    if (!ListFolderEntries(fd, &entries))
        return false;
    for (const Entry& e : entries) {
        if (Stopped(stop, context)) {
            errno = ECANCELED;
            return false;
        }
        if (!S_ISDIR(e.st.st_mode)) {
            unlinkat(fd, e.name.c_str(), 0); // links go as links; a file that stays is found by the rmdir
            continue;
        }
        const int child = OpenSubFolder(fd, e, visited, true);
        if (child < 0) {
            // Another mount, a loop, or no access: the folder cannot be emptied. A volume mounted inside
            // makes the folder busy, as it does for rmdir.
            if (errno == EXDEV)
                errno = EBUSY;
            return false;
        }
        bool emptied;
        {
            Fd guard(child);
            emptied = RemoveContents(child, visited, stop, context);
        }
        if (!emptied || unlinkat(fd, e.name.c_str(), AT_REMOVEDIR) != 0)
            return false;
    }
    return true;
}

std::string WithoutTrailingSlashes(const char* text) {
    std::string path = text != nullptr ? text : "";
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

void ResetTreeCounters(STreeCounter* counter) {
    counter->folders = 0;
    counter->files = 0;
}

void SetTreeMode(STreeCounter* counter, uint16_t mode) {
    counter->mode = mode;
}

uint64_t SumTreeSize(STreeCounter* counter, XString* path, TreeStopProc stop, void* context) {
    if (path == nullptr || PathEndsInDotOrDotDot(path->Text() != nullptr ? path->Text() : ""))
        return kTreeSizeUnreadable;
    path->AddSlash("/");
    const int fd = open(path->Text() != nullptr ? path->Text() : "", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return kTreeSizeUnreadable;
    Fd guard(fd);
    SizeWalk w{counter, stop, context, {}, false};
    struct stat st {};
    if (fstat(fd, &st) == 0)
        w.visited.insert({st.st_dev, st.st_ino});
    return SumFolder(w, fd);
}

bool ChmodTree(STreeCounter* counter, XString* path, TreeStopProc stop, void* context) {
    if (path == nullptr || counter == nullptr ||
        PathEndsInDotOrDotDot(path->Text() != nullptr ? path->Text() : ""))
        return false;
    path->AddSlash("/");
    const std::string p = WithoutTrailingSlashes(path->Text());
    // The name itself is not followed either: a link put in place of the picked item would carry the mode
    // change to whatever it leads to.
    const int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // No folder that can be read: the item alone, unless it is a link.
        ListedEntry self;
        self.name = p;
        return lstat(p.c_str(), &self.st) == 0 && !S_ISLNK(self.st.st_mode) &&
               SetListedEntryMode(AT_FDCWD, self, counter->mode, nullptr) == 0;
    }
    Fd guard(fd);
    bool ok = fchmod(fd, counter->mode) == 0;
    ModeWalk w{counter->mode, stop, context, {}, false};
    struct stat st {};
    if (fstat(fd, &st) == 0)
        w.visited.insert({st.st_dev, st.st_ino});
    ok = ChmodFolder(w, fd) && ok;
    return ok && !w.stopped;
}

bool RemoveTree(XString* path, TreeStopProc stop, void* context) {
    if (path == nullptr || PathEndsInDotOrDotDot(path->Text() != nullptr ? path->Text() : "")) {
        errno = EINVAL;
        return false;
    }
    path->AddSlash("/");
    // The name itself must not be followed: a link given here would lead the deletion out of the tree.
    const std::string p = WithoutTrailingSlashes(path->Text());
    const int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    Visited visited;
    bool emptied;
    {
        Fd guard(fd);
        if (IsMountRoot(fd)) {
            errno = EBUSY;
            return false;
        }
        struct stat st {};
        if (fstat(fd, &st) == 0)
            visited.insert({st.st_dev, st.st_ino});
        emptied = RemoveContents(fd, &visited, stop, context);
    }
    path->RemoveTrailingSlash(0);
    return emptied && rmdir(p.c_str()) == 0;
}

uint64_t GetFolderSizeFts(const char* path, bool allowChdir) {
    if (path == nullptr || PathEndsInDotOrDotDot(path))
        return 0;
    char* paths[] = {const_cast<char*>(path), nullptr};
    FTS* fts = fts_open(paths, FTS_PHYSICAL | FTS_XDEV | (allowChdir ? 0 : FTS_NOCHDIR), nullptr);
    if (fts == nullptr)
        return 0;
    uint64_t total = 0;
    while (FTSENT* e = fts_read(fts)) {
        // fts_info is a kind, not a set of bits: only FTS_F is a regular file with its stat data.
        if (e->fts_level > 0 && e->fts_info == FTS_F)
            total += static_cast<uint64_t>(e->fts_statp->st_size);
    }
    fts_close(fts);
    return total;
}
