// The preparations of a copy: buffer sizes, the busy date, drop boxes, sources that hold their destination,
// and the names of duplicates.

#include "foundation/files/FileManager.h"
#include "localtools/CopyRoutines.h"

#include <algorithm>
#include <climits>
#include <sys/stat.h>

UInt32 VolumeBufferSize(dev_t) {
    // No volume here tells a preferred transfer size; every one gets the default.
    return kDefaultVolumeBufferSize;
}

UInt32 GetCopyBufferSize(const FSRef* source, const FSRef* destination) {
    struct stat s {
    }, d{};
    const UInt32 a = source != nullptr && lstat(source->path.c_str(), &s) == 0 ? VolumeBufferSize(s.st_dev)
                                                                               : kDefaultVolumeBufferSize;
    const UInt32 b = destination != nullptr && stat(destination->path.c_str(), &d) == 0
                         ? VolumeBufferSize(d.st_dev)
                         : kDefaultVolumeBufferSize;
    return std::min({a, b, kMaxCopyBufferSize});
}

UTCDateTime GetBusyDate() {
    UTCDateTime date{};
    date.highSeconds = static_cast<UInt16>(kBusyDateSeconds >> 32);
    date.lowSeconds = static_cast<UInt32>(kBusyDateSeconds & 0xFFFFFFFFu);
    return date;
}

OSErr IsDropBoxFolder(const FSRef* folder, bool* dropBox) {
    struct stat st {};
    *dropBox = false;
    if (folder == nullptr || stat(folder->path.c_str(), &st) != 0)
        return fnfErr;
    if (!S_ISDIR(st.st_mode))
        return errFSNotAFolder;
    // There is no access-rights call to ask: others may write and search but not read.
    *dropBox = (st.st_mode & 07) == 03;
    return noErr;
}

OSErr IsInsideFolder(const FSRef* source, const FSRef* destination) {
    struct stat s {};
    if (source == nullptr || destination == nullptr || lstat(source->path.c_str(), &s) != 0)
        return noErr;
    // Every folder up to the root is compared, also past a change of volume: a volume mounted inside the
    // source is still inside it.
    char resolved[PATH_MAX];
    std::string path =
        realpath(destination->path.c_str(), resolved) != nullptr ? resolved : destination->path;
    for (;;) {
        struct stat d {};
        if (stat(path.c_str(), &d) == 0 && d.st_dev == s.st_dev && d.st_ino == s.st_ino)
            return kCopyErrInsideSource;
        if (path == "/" || path.empty())
            return noErr;
        path = PathParent(path);
    }
}

namespace {

// After a cut: drops a last character whose bytes the cut left incomplete. Bytes that are no UTF-8 stand for
// themselves and are kept.
void DropIncompleteCharacter(std::string* name) {
    size_t at = name->size(), following = 0;
    while (at > 0 && following < 3 && (static_cast<unsigned char>((*name)[at - 1]) & 0xC0) == 0x80) {
        --at;
        ++following;
    }
    if (at == 0)
        return;
    const unsigned char lead = static_cast<unsigned char>((*name)[at - 1]);
    const size_t needed = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (following < needed)
        name->resize(at - 1);
}

} // namespace

bool IsInFolder(const FSRef& item, const FSRef& folder) {
    struct stat parent {
    }, destination{};
    return stat(PathParent(item.path).c_str(), &parent) == 0 && stat(folder.path.c_str(), &destination) == 0 &&
           parent.st_dev == destination.st_dev && parent.st_ino == destination.st_ino;
}

bool MakeCopyName(const FSRef* source, const FSRef* destination, std::string* name) {
    if (source == nullptr || destination == nullptr || !IsInFolder(*source, *destination))
        return false;
    for (int n = 0; n <= kMaxCopyNameNumber; ++n) {
        const std::string suffix = n == 0 ? " copy" : " copy " + std::to_string(n);
        std::string base = *name;
        // A name holds at most NAME_MAX bytes; the base is shortened on a character boundary.
        while (!base.empty() && base.size() + suffix.size() > NAME_MAX) {
            base.pop_back();
            DropIncompleteCharacter(&base);
        }
        const std::string candidate = base + suffix;
        struct stat st {};
        if (lstat(PathJoin(destination->path, candidate).c_str(), &st) != 0 && errno == ENOENT) {
            *name = candidate;
            return true;
        }
    }
    return false;
}

bool SetAsideInFolder(const FSRef* folder, const std::string& name, FSRef* aside) {
    char temp[64];
    FSRef item;
    return FindFreeTempName(folder, temp, sizeof temp, nullptr) &&
           FSPathMakeRef(PathJoin(folder->path, name).c_str(), &item, nullptr) == noErr &&
           FSRenameUnicode(&item, temp, aside) == noErr;
}
