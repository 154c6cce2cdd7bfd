#pragma once
// Whole-tree jobs on local folders through plain POSIX calls: summing sizes, changing permissions and
// deleting. None of them follows a symbolic link below the starting folder, none crosses into another mount
// below it, and each remembers the folders it has entered (device and inode), so no link or bind mount can
// make a walk go round in circles or reach outside the tree. Every item is acted on through a descriptor
// opened relative to its folder and checked to be the item that was listed, so a name swapped for a link
// during the walk is passed over. A path whose last component is "." or ".." is refused by each of them.

#include "foundation/strings/XString.h"

#include <cstdint>

// What the size and permission walks count, and the mode the permission walk sets.
struct STreeCounter {
    uint32_t folders = 0;
    uint32_t files = 0;
    uint16_t mode = 0;
};

void ResetTreeCounters(STreeCounter* counter); // clears both counts
void SetTreeMode(STreeCounter* counter, uint16_t mode);

// Asked before every item; true stops the walk.
typedef bool (*TreeStopProc)(void* context);

// The size of a tree whose folder could not be read.
constexpr uint64_t kTreeSizeUnreadable = 0x7FFFFFFFFFFFFFFFull;

// The sum of the sizes of the regular files below the path, counting them in files and the folders in
// folders (links and special files count nowhere). kTreeSizeUnreadable when the folder cannot be opened; a
// sub-folder that cannot be opened adds nothing. A stop request gives 0. A "/" is appended to path.
uint64_t SumTreeSize(STreeCounter* counter, XString* path, TreeStopProc stop, void* context);

// Sets counter->mode on the path and on every regular file and folder below it. True when every change
// worked, and also when the path is no folder; false when stopped, false when a volume is mounted below the
// path (it keeps its modes), and false, changing nothing, when the path itself is a symbolic link (what it
// leads to is not the picked item). A "/" is appended to path.
bool ChmodTree(STreeCounter* counter, XString* path, TreeStopProc stop, void* context);

// Deletes the folder and everything in it. A symbolic link inside is deleted as a link: what it points to
// is never touched. False, deleting nothing, with errno EBUSY for a folder that is itself the root of a
// mount (a volume, a FUSE or bind mount) or of the file system, and with EINVAL for a path ending in "." or
// "..". False when the folder cannot be opened (a link given as the path included), when a sub-folder
// cannot be removed (EBUSY for one on another mount: a volume inside is never entered) or when the folder
// itself cannot be. stop is asked once before every item below the path (so it can count them too); when it
// answers true the walk ends with false and errno ECANCELED, leaving what it had not reached. A "/" is
// appended to path, then the trailing separator is removed again before the folder itself goes.
bool RemoveTree(XString* path, TreeStopProc stop = nullptr, void* context = nullptr);

// The sum of the sizes of the regular files below the path through fts(3): physical (links not followed),
// staying on the starting device, changing the working folder only when allowChdir is set.
uint64_t GetFolderSizeFts(const char* path, bool allowChdir);
