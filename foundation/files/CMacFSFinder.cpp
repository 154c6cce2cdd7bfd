#include "foundation/files/CMacFSFinder.h"

#include "foundation/files/FileManager.h"
#include "foundation/files/FileNames.h"
#include "foundation/files/MaskPieces.h"

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

void CMacFSFinder::Setup(Callback cb, void* ctx, bool rec, CFStringRef newMask) {
    callback = cb;
    context = ctx;
    recurse = rec;
    folders = 0;
    files = 0;
    total = 0;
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
}

bool CMacFSFinder::MatchesMask(CFStringRef name) const {
    if (partCount == 0)
        return true;
    if (name == nullptr)
        return false;
    return MatchMaskPieces(parts, leadingStar, CFStringGetQString(name));
}

bool CMacFSFinder::FindInFolder(const FSSpec* folder) {
    FSRef ref;
    if (callback == nullptr || folder == nullptr || FSpMakeFSRef(folder, &ref) != noErr)
        return false;
    Visited visited{{ref.device, ref.inode}};
    return Find(ref, &visited) == 1;
}

int CMacFSFinder::Find(const FSRef& folder, Visited* visited) {
    FSIterator it;
    if (it.Open(&folder) != noErr)
        return -1;
    FSRef item;
    std::string name;
    FSCatalogInfo info;
    for (;;) {
        if (StopRequested())
            return 0;
        const OSErr err = it.Next(&item, &name, &info);
        if (err == errFSNoMoreItems)
            return 1;
        if (err != noErr)
            return -1;
        const bool isFolder = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
        CFStringRef cfName = CreateCFStringFromFileName(name);
        const bool matches = MatchesMask(cfName);
        if (cfName != nullptr)
            CFRelease(cfName);
        if (matches) {
            FSSpec spec;
            FSRefMakeFSSpec(&item, &spec);
            if (callback(context, &spec))
                return 0;
            ++(isFolder ? folders : files);
        }
        if (recurse && isFolder && visited->insert({info.device, info.inode}).second &&
            Find(item, visited) == 0)
            return 0;
    }
}

UInt64 CMacFSFinder::CountPath(const char* path) {
    Visited visited;
    struct stat st {};
    if (path != nullptr && stat(path, &st) == 0)
        visited.insert({st.st_dev, st.st_ino});
    total = path != nullptr ? Count(path, &visited) : 0;
    return total;
}

UInt64 CMacFSFinder::CountSpec(const FSSpec* folder) {
    if (folder == nullptr)
        return 0;
    const std::string path = FSSpecPath(*folder);
    return CountPath(path.c_str());
}

UInt64 CMacFSFinder::Count(const std::string& path, Visited* visited) {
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
            const UInt64 sub = Count(child, visited);
            if (sub == kCountStopped)
                return kCountStopped;
            sum += sub;
        } else {
            ++files;
            if (S_ISREG(st.st_mode))
                sum += static_cast<UInt64>(st.st_size);
        }
    }
    return sum;
}

bool CMacFSFinder::ApplyModeRecursive(const FSRef* folder, ErrorCallback errorCallback) {
    if (folder == nullptr)
        return false;
    Visited visited{{folder->device, folder->inode}};
    return ApplyMode(*folder, errorCallback, &visited);
}

bool CMacFSFinder::ApplyMode(const FSRef& folder, ErrorCallback errorCallback, Visited* visited) {
    FSIterator it;
    if (it.Open(&folder) != noErr)
        return false;
    std::vector<std::pair<FSRef, FSCatalogInfo>> items;
    FSRef item;
    FSCatalogInfo info;
    while (it.Next(&item, nullptr, &info) == noErr)
        items.emplace_back(item, info);
    it.Close();
    bool ok = true;
    for (const auto& [each, catalog] : items) {
        if (StopRequested())
            return false;
        if (catalog.isSymbolicLink)
            continue;
        bool itemOk = true;
        if ((catalog.nodeFlags & kFSNodeIsDirectoryMask) &&
            visited->insert({catalog.device, catalog.inode}).second)
            itemOk = ApplyMode(each, nullptr, visited);
        if (StopRequested())
            return false;
        UInt16 now = 0;
        if (FSSetPermissionMode(&each, mode) != noErr ||
            (FSRefGetPermissionMode(&each, &now) && (now & 0777) != (mode & 0777)))
            itemOk = false;
        if (!itemOk) {
            ok = false;
            if (errorCallback != nullptr)
                errorCallback(context, &each);
        }
    }
    return ok;
}
