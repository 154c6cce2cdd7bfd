#include "foundation/files/CMacFSFinder.h"

#include "foundation/files/FileManager.h"
#include "foundation/files/FileNames.h"
#include "foundation/files/MaskPieces.h"
#include "platform/files/ListedEntries.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The unit st_blocks counts in.
constexpr UInt64 kStatBlockBytes = 512;

} // namespace

void CMacFSFinder::Setup(Callback cb, void* ctx, bool rec, CFStringRef newMask) {
    callback = cb;
    context = ctx;
    recurse = rec;
    folders = 0;
    files = 0;
    total = 0;
    onDisk = 0;
    SetMask(newMask);
}

void CMacFSFinder::SetMask(CFStringRef newMask) {
    mask = newMask;
    const QString text = CFStringGetQString(newMask);
    leadingStar = text.startsWith('*');
    trailingStar = text.endsWith('*');
    parts = text.isEmpty() ? QStringList() : text.split('*');
    partCount = static_cast<int>(parts.size());
}

void CMacFSFinder::SetCounts(UInt32 fileCount, UInt32 folderCount) {
    files = fileCount;
    folders = folderCount;
    total = 0;
    onDisk = 0;
}

bool CMacFSFinder::MatchesMask(CFStringRef name) const {
    if (partCount == 0)
        return true;
    if (name == nullptr)
        return false;
    return MatchMaskPieces(parts, leadingStar, CFStringGetQString(name));
}

// The folder a walk starts in, open for reading and marked visited; -1 when it cannot be opened. It may be
// reached through a link, as a pane's folder may; nothing below it is.
int CMacFSFinder::OpenStartingFolder(const std::string& path, Visited* visited) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    if (fd >= 0)
        visited->insert({st.st_dev, st.st_ino});
    return fd;
}

bool CMacFSFinder::FindInFolder(const FSSpec* folder) {
    FSRef ref;
    if (callback == nullptr || folder == nullptr || FSpMakeFSRef(folder, &ref) != noErr)
        return false;
    Visited visited;
    ScopedFd fd(OpenStartingFolder(ref.path, &visited));
    return fd.get() >= 0 && Find(fd.get(), ref.path, &visited) == 1;
}

int CMacFSFinder::Find(int folderFd, const std::string& path, Visited* visited) {
    std::vector<ListedEntry> entries;
    if (!ListFolderEntries(folderFd, &entries))
        return -1;
    for (const ListedEntry& e : entries) {
        if (StopRequested())
            return 0;
        const bool isFolder = S_ISDIR(e.st.st_mode);
        CFStringRef cfName = CreateCFStringFromFileName(e.name);
        const bool matches = MatchesMask(cfName);
        if (cfName != nullptr)
            CFRelease(cfName);
        if (matches) {
            FSSpec spec;
            spec.parent = path;
            spec.name = e.name;
            if (callback(context, &spec))
                return 0;
            ++(isFolder ? folders : files);
        }
        if (!recurse || !isFolder || !visited->insert({e.st.st_dev, e.st.st_ino}).second)
            continue;
        // Entered only when the name still holds the folder that was listed: one swapped for a link since
        // would hand the callback items of another tree.
        const int child = OpenListedFolder(folderFd, e);
        if (child < 0)
            continue;
        ScopedFd guard(child);
        if (Find(child, PathJoin(path, e.name), visited) == 0)
            return 0;
    }
    return 1;
}

UInt64 CMacFSFinder::CountPath(const char* path) {
    Visited visited;
    struct stat st {};
    if (path != nullptr && stat(path, &st) == 0)
        visited.insert({st.st_dev, st.st_ino});
    UInt64 blocks = 0;
    total = path != nullptr ? Count(path, &visited, &blocks) : 0;
    onDisk = total == kCountStopped ? 0 : blocks;
    return total;
}

UInt64 CMacFSFinder::CountSpec(const FSSpec* folder) {
    if (folder == nullptr)
        return 0;
    const std::string path = FSSpecPath(*folder);
    return CountPath(path.c_str());
}

UInt64 CMacFSFinder::Count(const std::string& path, Visited* visited, UInt64* blocks) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return 0;
    std::vector<std::string> names;
    while (const struct dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(dir);
    UInt64 sum = 0;
    for (const std::string& name : names) {
        if (StopRequested())
            return kCountStopped;
        const std::string child = PathJoin(path, name);
        struct stat st {};
        if (lstat(child.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            ++folders;
            if (!visited->insert({st.st_dev, st.st_ino}).second)
                continue;
            const UInt64 sub = Count(child, visited, blocks);
            if (sub == kCountStopped)
                return kCountStopped;
            sum += sub;
        } else {
            ++files;
            if (S_ISREG(st.st_mode)) {
                sum += static_cast<UInt64>(st.st_size);
                *blocks += static_cast<UInt64>(st.st_blocks) * kStatBlockBytes;
            }
        }
    }
    return sum;
}

bool CMacFSFinder::ApplyModeRecursive(const FSRef* folder, ErrorCallback errorCallback) {
    if (folder == nullptr || folder->path.empty())
        return false;
    Visited visited;
    ScopedFd fd(OpenStartingFolder(folder->path, &visited));
    if (fd.get() < 0)
        return false;
    // The reference was made when the folder was picked; a name since swapped for a link (or the link
    // the reference itself names) leads to another tree, whose items were never picked.
    if (folder->inode != 0 && visited.count({folder->device, folder->inode}) == 0)
        return false;
    return ApplyMode(fd.get(), folder->path, errorCallback, &visited);
}

bool CMacFSFinder::ApplyMode(int folderFd, const std::string& path, ErrorCallback errorCallback,
                             Visited* visited) {
    std::vector<ListedEntry> entries;
    if (!ListFolderEntries(folderFd, &entries))
        return false;
    bool ok = true;
    for (const ListedEntry& e : entries) {
        if (StopRequested())
            return false;
        if (S_ISLNK(e.st.st_mode))
            continue;
        bool itemOk = true;
        if (S_ISDIR(e.st.st_mode) && visited->insert({e.st.st_dev, e.st.st_ino}).second) {
            const int child = OpenListedFolder(folderFd, e);
            if (child < 0) {
                itemOk = false;
            } else {
                ScopedFd guard(child);
                itemOk = ApplyMode(child, PathJoin(path, e.name), nullptr, visited);
            }
        }
        if (StopRequested())
            return false;
        struct stat now {};
        const mode_t wanted = (e.st.st_mode | mode) & clearMask & 07777;
        if (SetListedEntryMode(folderFd, e, wanted, &now) != 0 || (now.st_mode & 0777) != (wanted & 0777))
            itemOk = false;
        if (!itemOk) {
            ok = false;
            if (errorCallback != nullptr) {
                FSRef each;
                each.path = PathJoin(path, e.name);
                each.device = e.st.st_dev;
                each.inode = e.st.st_ino;
                errorCallback(context, &each);
            }
        }
    }
    return ok;
}
