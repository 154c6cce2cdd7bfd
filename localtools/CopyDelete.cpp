// Removing items for replacements and moves. Everything goes through descriptors of the folders, so a link
// is removed itself and never followed; locked (immutable) items are unlocked first.

#include "foundation/files/FileManager.h"
#include "localtools/CopyRoutines.h"
#include "localtools/LocalCatalog.h"
#include "platform/files/ListedEntries.h"
#include "platform/folders/Trash.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Unlock(int folderFd, const std::string& name) {
    ScopedFd fd(openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() >= 0)
        SetImmutable(fd.get(), false);
}

OSErr DeleteContents(int folderFd, CopiedItems* copied, bool* kept);

// With copied given, only an item the copy took and that has not changed since is removed; a folder is
// gone through (its own time changes as its entries go) and removed once empty. A folder on another mount
// than the one holding it is a volume mounted there (a USB stick, a FUSE or bind mount): it is never
// entered, and it stays with the folders above it (kept, when given, is set).
bool RemoveEntry(int folderFd, const std::string& name, CopiedItems* copied, bool* kept) {
    struct stat st {};
    if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (copied != nullptr) {
        const auto item = copied->find({st.st_dev, st.st_ino});
        if (item == copied->end() ||
            (!S_ISDIR(st.st_mode) &&
             (item->second.changed.tv_sec != st.st_ctim.tv_sec ||
              item->second.changed.tv_nsec != st.st_ctim.tv_nsec || item->second.size != st.st_size))) {
            *kept = true;
            return false;
        }
    }
    const int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
    if (S_ISDIR(st.st_mode)) {
        ScopedFd child(openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.get() < 0)
            return false;
        struct stat opened {};
        if (fstat(child.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
            return false; // swapped for another item since it was looked at
        if (!OnSameMount(folderFd, child.get())) {
            if (kept != nullptr)
                *kept = true;
            return false;
        }
        SetImmutable(child.get(), false);
        if (DeleteContents(child.get(), copied, kept) != noErr)
            return false;
    }
    // Removing one name of a file with several changes the file's status time: the note follows it, so that
    // its other names still count as copied and unchanged.
    ScopedFd other(copied != nullptr && !S_ISDIR(st.st_mode) && st.st_nlink > 1
                       ? openat(folderFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)
                       : -1);
    if (unlinkat(folderFd, name.c_str(), flags) == 0) {
        struct stat now {};
        if (other.get() >= 0 && fstat(other.get(), &now) == 0 && now.st_ino == st.st_ino)
            (*copied)[{st.st_dev, st.st_ino}].changed = now.st_ctim;
        return true;
    }
    if (errno != EPERM)
        return false;
    Unlock(folderFd, name);
    return unlinkat(folderFd, name.c_str(), flags) == 0;
}

OSErr DeleteContents(int folderFd, CopiedItems* copied, bool* kept) {
    std::vector<ListedEntry> entries;
    if (!ListFolderEntries(folderFd, &entries))
        return ioErr;
    OSErr result = noErr;
    for (const ListedEntry& entry : entries)
        if (!RemoveEntry(folderFd, entry.name, copied, kept))
            result = fBsyErr;
    return result;
}

} // namespace

OSErr DeleteFolderContents(int folderFd) {
    return DeleteContents(folderFd, nullptr, nullptr);
}

void NoteCopied(CFSCopyObject* copy, const struct stat& source) {
    if (copy != nullptr && copy->copiedItems != nullptr)
        (*copy->copiedItems)[{source.st_dev, source.st_ino}] = {source.st_ctim, source.st_size};
}

OSErr DeleteMovedSource(CFSCopyObject* copy, const FSRef* item, CopiedItems& copied) {
    if (item == nullptr || item->path.empty() || item->path == "/")
        return paramErr;
    ScopedFd parent(open(PathParent(item->path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    bool kept = false;
    if (parent.get() >= 0 && RemoveEntry(parent.get(), PathLastComponent(item->path), &copied, &kept))
        return noErr;
    return kept ? fBsyErr : DeleteLocalObject(copy, item);
}

OSErr DeleteLocalObject(CFSCopyObject*, const FSRef* item) {
    if (item == nullptr || item->path.empty() || item->path == "/")
        return paramErr;
    ScopedFd parent(open(PathParent(item->path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    bool kept = false;
    if (parent.get() >= 0 && RemoveEntry(parent.get(), PathLastComponent(item->path), nullptr, &kept))
        return noErr;
    // A volume mounted inside stays where it is: in the Trash it would be emptied with the Trash.
    if (kept)
        return fBsyErr;
    // What cannot be removed goes to the Trash, under another name when its own is taken there.
    return MoveToTrash(item->path) == 0 ? noErr : fnfErr;
}
