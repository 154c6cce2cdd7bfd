#pragma once
// The local folder walker: finds items whose names match a "*" mask, counts files, folders and bytes, and
// sets a permission mode on a whole tree. It never follows a link to a folder and never enters a folder
// twice, so no link or bind mount can make it go round in circles. Finding and setting modes act through
// descriptors: a name swapped for a link while the walk runs is neither entered nor changed.

#include "foundation/strings/CString.h"
#include "platform/files/FilesTypes.h"

#include <QStringList>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CMacFSFinder {
public:
    // Called with a NULL item as a stop poll before every item, and with every matching item; true stops.
    typedef bool (*Callback)(void* context, const FSSpec* item);
    // Called for an item of the starting folder whose mode could not be set.
    typedef void (*ErrorCallback)(void* context, const FSRef* item);

    CMacFSFinder() = default;
    ~CMacFSFinder() = default;
    CMacFSFinder(const CMacFSFinder&) = delete;
    CMacFSFinder& operator=(const CMacFSFinder&) = delete;

    // Stores them, clears the counts and the total, then SetMask.
    void Setup(Callback callback, void* context, bool recurse, CFStringRef mask);
    void SetMask(CFStringRef mask);
    void SetCounts(UInt32 fileCount, UInt32 folderCount); // also clears the total
    // Every item gets the one mode.
    void SetMode(UInt16 newMode) { SetModeMasks(newMode, newMode); }
    // Every item keeps its own mode changed by the masks: (its mode | set) & clear.
    void SetModeMasks(UInt16 set, UInt16 clear) {
        mode = set;
        clearMask = clear;
    }

    // Case-insensitive pieces; the end is not anchored. No pieces match every name; a NULL name none.
    bool MatchesMask(CFStringRef name) const;
    // The same for a name as the file system gives it (UTF-8, else Latin-1). An ASCII name against an
    // ASCII mask is compared byte by byte: no string object is made for it.
    bool MatchesName(const char* name, size_t length) const;

    // Walks the folder (and with recurse every sub-folder), giving every matching item to the callback.
    // True at the end of the walk; false when stopped, without a callback, or when the folder cannot be read.
    bool FindInFolder(const FSSpec* folder);

    // Counts files (and everything else that is no folder) and folders below the path and sums the sizes
    // of the regular files; the sum is returned and kept in total, the blocks they take on disk (in bytes)
    // in onDisk. All ones when stopped.
    UInt64 CountPath(const char* path);
    UInt64 CountSpec(const FSSpec* folder);

    // Sets the mode the masks give on every item below the folder (links have no mode of their own and are
    // passed over). True when every item took it. False, changing nothing, when the path of folder no longer
    // leads to the folder the reference was made for (a link, or a name swapped for one since).
    bool ApplyModeRecursive(const FSRef* folder, ErrorCallback errorCallback);

    static constexpr UInt64 kCountStopped = ~0ull;

    UInt32 folders = 0;
    UInt32 files = 0;
    UInt16 mode = 0;      // the bits set on every item
    UInt16 clearMask = 0; // the bits an item keeps
    bool recurse = false;
    CString mask;
    Callback callback = nullptr;
    void* context = nullptr;
    int partCount = 0;
    QStringList parts;
    bool leadingStar = false;
    bool trailingStar = false;
    UInt64 total = 0;
    UInt64 onDisk = 0;
    // While FindInFolder's callback runs with an item: the open folder that holds it and the item's kind
    // as the listing gave it (a DT_ value), so the callback can open it without its path; -1 otherwise.
    int itemFolderFd = -1;
    unsigned char itemType = 0;

private:
    std::vector<std::string> asciiPieces; // the non-empty pieces lower-cased, when every piece is ASCII
    bool asciiMask = false;

    using Visited = std::set<std::pair<dev_t, ino_t>>;
    static int OpenStartingFolder(const std::string& path, Visited* visited);
    int Find(int folderFd, const std::string& path, Visited* visited); // 1 done, 0 stopped, -1 unreadable
    UInt64 Count(const std::string& path, Visited* visited, UInt64* blocks);
    bool ApplyMode(int folderFd, const std::string& path, ErrorCallback errorCallback, Visited* visited);
    bool StopRequested() const { return callback != nullptr && callback(context, nullptr); }
};
