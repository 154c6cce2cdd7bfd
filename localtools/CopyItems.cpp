// Copying one item: a file or link, or a folder level by level, with the questions its conflicts raise.

#include "foundation/files/FileManager.h"
#include "foundation/files/FileNames.h"
#include "foundation/util/TextFormats.h"
#include "localtools/CopyRoutines.h"
#include "localtools/LocalCatalog.h"
#include "platform/files/ListedEntries.h"

#include <QVariantList>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// What CreateFileAtDestination made: the descriptor (none for a link) and the name it was made under, which
// is a temporary one while it replaces an existing file.
struct NewFile {
    int fd = -1;
    std::string name;      // the name the copy ends up with
    std::string writeName; // the name it is written under
};

// A link, a node (pipe, socket or device: made again, it has no data) or a file to write.
int CreateOne(const std::string& path, const std::string* linkTarget, const struct stat* node, int* fd) {
    if (linkTarget != nullptr)
        return symlink(linkTarget->c_str(), path.c_str()) == 0 ? 0 : errno;
    if (node != nullptr)
        return mknod(path.c_str(), (node->st_mode & S_IFMT) | 0600, node->st_rdev) == 0 ? 0 : errno;
    *fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return *fd >= 0 ? 0 : errno;
}

// Creates the file (or the link) under name, asking about every conflict: noErr, kCopyErrStopped or
// kCopySkipped.
OSErr CreateFileAtDestination(CFSCopyObject* copy, const FSRef* source, const struct stat& info,
                              const FSRef* destination, const std::string* linkTarget, const struct stat* node,
                              NewFile* out) {
    for (;;) {
        const int error = CreateOne(PathJoin(destination->path, out->name), linkTarget, node, &out->fd);
        if (error == 0) {
            out->writeName = out->name;
            return noErr;
        }
        if (IsDiskFullErrno(error) || error == EMLINK) {
            copy->AskAbout(kButtonsMessage, kQDiskFull, out->name);
            return kCopyErrStopped;
        }
        if (error != EEXIST || copy->neverReplace) {
            const int answer = copy->AskAbout(kButtonsGoOnStop, kQCreateError, out->name);
            return answer == kAskStop ? kCopyErrStopped : kCopySkipped;
        }
        struct stat existing {};
        lstat(PathJoin(destination->path, out->name).c_str(), &existing);
        if (S_ISDIR(existing.st_mode)) {
            const int answer = copy->AskAbout(kButtonsGoOnStop, kQFileOverFolder, out->name);
            return answer == kAskStop ? kCopyErrStopped : kCopySkipped;
        }
        if (MakeCopyName(source, destination, &out->name))
            continue;
        CFStringRef name = CreateCFStringFromFileName(out->name);
        const UTCDateTime sourceDate = UTCDateTimeFromTimespec(info.st_mtim),
                          existingDate = UTCDateTimeFromTimespec(existing.st_mtim);
        QVariantList overwriteInfo = MakeOverwriteInfoArray(name, static_cast<UInt64>(info.st_size),
                                                            static_cast<UInt64>(existing.st_size),
                                                            &sourceDate, &existingDate, kOverwriteActionL);
        if (name != nullptr)
            CFRelease(name);
        std::string newName;
        const int answer =
            copy->Ask(kButtonsAll, kQFileExists, reinterpret_cast<uintptr_t>(&overwriteInfo), &newName);
        if (answer == kAskNewName && IsPlainName(newName)) {
            out->name = newName;
            continue;
        }
        if (answer == kAskStop)
            return kCopyErrStopped;
        if (answer != kAskGoOn)
            return kCopySkipped;
        // The old file stays untouched until its replacement is complete: the copy is written under a free
        // temporary name beside it and renamed over it at the end.
        char temp[64];
        const int tempError = FindFreeTempName(destination, temp, sizeof temp, nullptr)
                                  ? CreateOne(PathJoin(destination->path, temp), linkTarget, node, &out->fd)
                                  : EEXIST;
        if (tempError != 0) {
            if (IsDiskFullErrno(tempError)) {
                copy->AskAbout(kButtonsMessage, kQDiskFull, out->name);
                return kCopyErrStopped;
            }
            return copy->AskAbout(kButtonsGoOnStop, kQCreateError, out->name) == kAskStop ? kCopyErrStopped
                                                                                          : kCopySkipped;
        }
        copy->replacing = true;
        out->writeName = temp;
        return noErr;
    }
}

// A source that is gone (or cannot be looked at) once its turn comes is left out, and the run goes on.
OSErr SourceUnavailable(CFSCopyObject* copy, const std::string& name) {
    if (copy->AskAbout(kButtonsGoOnStop, kQReadError, name) == kAskStop)
        return kCopyErrStopped;
    ++copy->skippedItems;
    return noErr;
}

// Closes and removes a copy that did not come to an end; a file it was to replace is left as it was.
void DiscardNewFile(const FSRef* destination, NewFile* file) {
    if (file->fd >= 0)
        close(file->fd);
    file->fd = -1;
    unlink(PathJoin(destination->path, file->writeName).c_str());
}

bool HasAttribute(int fd, const char* name) {
    return fgetxattr(fd, name, nullptr, 0) >= 0;
}

} // namespace

OSErr CopyFileItem(CFSCopyObject* copy, const FSRef* source, const struct stat& info,
                   const FSRef* destination, const std::string& name, CopyParams* params, FSRef* newItem) {
    copy->SetItemName(name);
    copy->replacing = false;
    const bool isLink = S_ISLNK(info.st_mode);
    const bool isNode = !isLink && !S_ISREG(info.st_mode);
    UInt64 size = S_ISREG(info.st_mode) ? static_cast<UInt64>(info.st_size) : 0;

    std::string linkTarget;
    // Not blocking: a pipe put in the file's place since it was listed would hold the copy forever.
    ScopedFd sourceFd(isLink || isNode ? -1
                                       : open(source->path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // The file as it is once open: it may have changed since it was listed, and must not change while copied.
    struct stat opened = info;
    const bool readable = sourceFd.get() >= 0 && fstat(sourceFd.get(), &opened) == 0 && S_ISREG(opened.st_mode);
    if (readable)
        size = static_cast<UInt64>(opened.st_size);
    if (isLink) {
        char buffer[PATH_MAX];
        const ssize_t n = readlink(source->path.c_str(), buffer, sizeof buffer);
        if (n >= 0)
            linkTarget.assign(buffer, static_cast<size_t>(n));
    }
    if ((isLink && linkTarget.empty()) || (!isLink && !isNode && !readable)) {
        if (copy->AskAbout(kButtonsGoOnStop, kQReadError, name) == kAskStop)
            return kCopyErrStopped;
        copy->CountSkipped(size);
        return noErr;
    }

    NewFile file;
    file.name = name;
    OSErr error =
        CreateFileAtDestination(copy, source, info, destination, isLink ? &linkTarget : nullptr,
                                isNode ? &info : nullptr, &file);
    if (error == kCopySkipped) {
        copy->CountSkipped(size);
        return noErr;
    }
    if (error != noErr)
        return error;
    const std::string writtenPath = PathJoin(destination->path, file.writeName);

    bool catalogOk = true;
    struct stat after = info; // the source as it was copied
    if (isLink || isNode) {
        if (lchown(writtenPath.c_str(), info.st_uid, info.st_gid) != 0) {
        }
        if (isNode)
            catalogOk = chmod(writtenPath.c_str(), info.st_mode & 07777) == 0;
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        catalogOk = utimensat(AT_FDCWD, writtenPath.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 && catalogOk;
    } else {
        // While it is written the file carries the busy type, unless no one may look into the folder.
        if (!params->dropBox)
            fsetxattr(file.fd, kTypeAttribute, "bzy ", 4, 0);
        error = CopyItemForks(copy, sourceFd.get(), file.fd, params, size);
        if (error != noErr) {
            DiscardNewFile(destination, &file);
            if (error != kCopySkipped)
                return error;
            copy->CountSkipped(size);
            return noErr;
        }
        if (fstat(sourceFd.get(), &after) == 0 &&
            (after.st_size != opened.st_size || after.st_mtim.tv_sec != opened.st_mtim.tv_sec ||
             after.st_mtim.tv_nsec != opened.st_mtim.tv_nsec)) {
            // Written to while it was copied: the copy is no true one of it, and a move must keep it.
            DiscardNewFile(destination, &file);
            if (copy->AskAbout(kButtonsGoOnStop, kQReadError, name) == kAskStop)
                return kCopyErrStopped;
            copy->CountSkipped(size);
            return noErr;
        }
        if (!params->dropBox) {
            if (!HasAttribute(sourceFd.get(), kTypeAttribute))
                fremovexattr(file.fd, kTypeAttribute);
            catalogOk = SetCatalogInfo(file.fd, opened);
        }
    }
    if (file.writeName != file.name &&
        rename(writtenPath.c_str(), PathJoin(destination->path, file.name).c_str()) != 0) {
        DiscardNewFile(destination, &file);
        if (copy->AskAbout(kButtonsGoOnStop, kQCreateError, file.name) == kAskStop)
            return kCopyErrStopped;
        copy->CountSkipped(size);
        return noErr;
    }
    // Locked last: a locked file can be neither renamed nor changed.
    if (sourceFd.get() >= 0 && !params->dropBox && IsImmutable(sourceFd.get()))
        catalogOk = SetImmutable(file.fd, true) && catalogOk;
    if (file.fd >= 0)
        close(file.fd);
    if (newItem != nullptr)
        FSPathMakeRef(PathJoin(destination->path, file.name).c_str(), newItem, nullptr);
    NoteCopied(copy, after);
    if (!catalogOk && copy->AskAbout(kButtonsGoOnStopAll, kQSetInfo, file.name) == kAskStop)
        return kCopyErrStopped;
    return noErr;
}

OSErr CopyFolderLevel(CFSCopyObject* copy, const CopyFolderState& state) {
    CopyParams* params = state.params;
    std::string name = PathLastComponent(state.source.path);
    if (!copy->nameOverride.empty()) {
        name = copy->nameOverride;
        copy->nameOverride.clear();
    }
    struct stat info {};
    if (lstat(state.source.path.c_str(), &info) != 0)
        return SourceUnavailable(copy, name);

    for (;;) {
        const std::string path = PathJoin(state.destination.path, name);
        if (mkdir(path.c_str(), 0700) == 0)
            break;
        const int error = errno;
        if (IsDiskFullErrno(error) || error == EMLINK) {
            copy->AskAbout(kButtonsMessage, kQDiskFull, name);
            return kCopyErrStopped;
        }
        if (error != EEXIST || (copy->neverReplace && state.level == 0)) {
            if (copy->AskAbout(kButtonsGoOnStop, kQFolderCreateError, name) == kAskStop)
                return kCopyErrStopped;
            ++copy->skippedItems;
            return noErr;
        }
        struct stat existing {};
        if (lstat(path.c_str(), &existing) != 0 || !S_ISDIR(existing.st_mode)) {
            if (copy->AskAbout(kButtonsGoOnStop, kQFolderOverFile, name) == kAskStop)
                return kCopyErrStopped;
            ++copy->skippedItems;
            return noErr;
        }
        if (MakeCopyName(&state.source, &state.destination, &name))
            continue;
        // No free duplicate name: the folder of that name is the source itself, never a place to merge into.
        if (existing.st_dev == info.st_dev && existing.st_ino == info.st_ino)
            return kCopyErrInsideSource;
        break; // merged into the existing folder
    }

    CopyFolderState child;
    child.params = params;
    child.level = state.level + 1;
    if (FSPathMakeRef(PathJoin(state.destination.path, name).c_str(), &child.destination, nullptr) != noErr)
        return fnfErr;
    ScopedFd sourceFd(open(state.source.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    ScopedFd folderFd(open(child.destination.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sourceFd.get() < 0 || folderFd.get() < 0) {
        if (copy->AskAbout(kButtonsGoOnStop, kQReadError, name) == kAskStop)
            return kCopyErrStopped;
        ++copy->skippedItems;
        return noErr;
    }
    OSErr error = CopyItemForks(copy, sourceFd.get(), folderFd.get(), params, 0);
    if (error == kCopyErrStopped)
        return error;

    std::vector<ListedEntry> entries;
    ListFolderEntries(sourceFd.get(), &entries);
    for (const ListedEntry& entry : entries) {
        if (copy->StopNow())
            return kCopyErrStopped;
        child.source.path = PathJoin(state.source.path, entry.name);
        child.source.device = entry.st.st_dev;
        child.source.inode = entry.st.st_ino;
        if (S_ISDIR(entry.st.st_mode)) {
            error = CopyFolderLevel(copy, child);
            if (error != noErr)
                return error;
        } else if (CopyFileItem(copy, &child.source, entry.st, &child.destination, entry.name, params,
                                nullptr) == kCopyErrStopped) {
            return kCopyErrStopped;
        }
    }
    // The folder's dates last, after its contents were written.
    if (!params->dropBox)
        SetCatalogInfo(folderFd.get(), info);
    NoteCopied(copy, info);
    return noErr;
}

OSErr CopyFileEntry(CFSCopyObject* copy, const FSRef* source, const FSRef* destination, CopyParams* params) {
    std::string name = PathLastComponent(source->path);
    if (!copy->nameOverride.empty()) {
        name = copy->nameOverride;
        copy->nameOverride.clear();
    }
    struct stat info {};
    if (lstat(source->path.c_str(), &info) != 0)
        return SourceUnavailable(copy, name);
    return CopyFileItem(copy, source, info, destination, name, params, nullptr);
}

OSErr CopyFolderEntry(CFSCopyObject* copy, const FSRef* source, const FSRef* destination,
                      CopyParams* params) {
    CopyFolderState state;
    state.source = *source;
    state.destination = *destination;
    state.params = params;
    return CopyFolderLevel(copy, state);
}

OSErr CopyLocalObject(CFSCopyObject* copy, const FSRef* source, const FSRef* destination, UInt64 totalBytes,
                      CFSCopyObject::StopCallback stop, void* stopData) {
    if (copy == nullptr || source == nullptr || destination == nullptr)
        return paramErr;
    copy->jobTotalBytes = static_cast<double>(totalBytes);
    copy->stopCallback = stop;
    copy->stopData = stopData;
    CopyParams params;
    params.bufferSize = GetCopyBufferSize(source, destination);
    params.buffer.reset(new (std::nothrow) char[params.bufferSize]);
    if (!params.buffer)
        return memFullErr;
    params.busyDate = GetBusyDate();
    IsDropBoxFolder(destination, &params.dropBox);
    struct stat info {};
    if (lstat(source->path.c_str(), &info) != 0)
        return SourceUnavailable(copy, copy->nameOverride.empty() ? PathLastComponent(source->path)
                                                                  : copy->nameOverride);
    if (!S_ISDIR(info.st_mode))
        return CopyFileEntry(copy, source, destination, &params);
    if (IsInsideFolder(source, destination) != noErr)
        return kCopyErrInsideSource;
    return CopyFolderEntry(copy, source, destination, &params);
}
