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

// One entry of a folder listed for a find: its name's place in the listing's name buffer and its kind.
struct NamedEntry {
    size_t offset;
    size_t length;
    unsigned char type; // DT_DIR, DT_REG, DT_LNK, ...
};

// Every entry of an open folder but "." and "..", each name followed by a 0 in names. The kind comes from
// the listing itself; only a file system that leaves it out costs an lstat (an entry gone by then is left
// out). The caller keeps its descriptor. False when the folder cannot be read.
bool ListFolderNames(int folderFd, std::vector<char>* names, std::vector<NamedEntry>* entries) {
    const int copy = dup(folderFd);
    if (copy < 0)
        return false;
    DIR* dir = fdopendir(copy);
    if (dir == nullptr) {
        close(copy);
        return false;
    }
    rewinddir(dir);
    while (const struct dirent* d = readdir(dir)) {
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        unsigned char type = d->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = static_cast<unsigned char>(IFTODT(st.st_mode));
        }
        const size_t length = std::strlen(name);
        entries->push_back({names->size(), length, type});
        names->insert(names->end(), name, name + length + 1);
    }
    closedir(dir);
    return true;
}

bool IsAscii(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    return true;
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Where the lower-case ASCII piece first occurs in the name from index from on, ignoring case; npos when
// nowhere.
size_t FindAsciiPiece(const char* name, size_t length, const std::string& piece, size_t from) {
    const size_t n = piece.size();
    for (size_t i = from; n <= length && i <= length - n; ++i) {
        size_t k = 0;
        while (k < n && AsciiLower(name[i + k]) == piece[k])
            ++k;
        if (k == n)
            return i;
    }
    return std::string::npos;
}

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
    // Case folding of ASCII letters is all an ASCII piece needs against an ASCII name; a piece with other
    // characters may match other spellings (folded forms), which only the string comparison knows.
    asciiPieces.clear();
    asciiMask = true;
    for (const QString& piece : parts) {
        std::string lower;
        for (const QChar c : piece) {
            if (c.unicode() >= 0x80)
                asciiMask = false;
            lower += AsciiLower(static_cast<char>(c.unicode() & 0x7F));
        }
        if (!lower.empty())
            asciiPieces.push_back(std::move(lower));
    }
    if (!asciiMask)
        asciiPieces.clear();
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

bool CMacFSFinder::MatchesName(const char* name, size_t length) const {
    if (partCount == 0)
        return true;
    if (asciiMask && IsAscii(name, length)) {
        // The rules of MatchMaskPieces: in order, each piece from one past where the previous one began.
        size_t from = 0;
        bool first = true;
        for (const std::string& piece : asciiPieces) {
            const size_t found = FindAsciiPiece(name, length, piece, from);
            if (found == std::string::npos || (first && !leadingStar && found != 0))
                return false;
            first = false;
            from = found + 1;
        }
        return true;
    }
    CFStringRef cfName = CreateCFStringFromFileName(std::string(name, length));
    const bool matches = MatchesMask(cfName);
    if (cfName != nullptr)
        CFRelease(cfName);
    return matches;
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
    // A name search needs no item's status: the listing tells folders from the rest, and a folder's own
    // status is read once it is open, where it also tells whether the walk was there before.
    std::vector<char> names;
    std::vector<NamedEntry> entries;
    if (!ListFolderNames(folderFd, &names, &entries))
        return -1;
    FSSpec spec;
    spec.parent = path;
    for (const NamedEntry& e : entries) {
        if (StopRequested())
            return 0;
        const char* name = names.data() + e.offset;
        const bool isFolder = e.type == DT_DIR;
        if (MatchesName(name, e.length)) {
            spec.name.assign(name, e.length);
            itemFolderFd = folderFd;
            itemType = e.type;
            const bool stop = callback(context, &spec);
            itemFolderFd = -1;
            if (stop)
                return 0;
            ++(isFolder ? folders : files);
        }
        if (!recurse || !isFolder)
            continue;
        // Opened without following a link: a name swapped for one since the listing is not entered, so the
        // callback is never handed items of another tree.
        const int child = openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0)
            continue;
        ScopedFd guard(child);
        struct stat st {};
        if (fstat(child, &st) != 0 || !visited->insert({st.st_dev, st.st_ino}).second)
            continue;
        if (Find(child, PathJoin(path, std::string(name, e.length)), visited) == 0)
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
