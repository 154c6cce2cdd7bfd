// Mounted volumes, the local side of folder synchronisation, and the machine's architecture.
#include "foundation/files/FileManager.h"

#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileNames.h"
#include "platform/folders/MountPoints.h"

#include <cstdio>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>

namespace {

// Totals are block counts times the fragment size, so 1000 blocks of 4096 bytes give 4,096,000.
// The volume is read-only if either the mount table or statvfs says so. modifyDate is left as it
// was when stat fails.
bool FillVolumeInfo(const MountPoint& mount, FSVolumeInfo* info) {
    struct statvfs vfs {};
    if (statvfs(mount.path.c_str(), &vfs) != 0)
        return false;
    info->mountPoint = mount.path;
    info->name = mount.path == "/" ? "/" : PathLastComponent(mount.path);
    info->fsType = mount.fsType;
    info->totalBytes = static_cast<UInt64>(vfs.f_blocks) * vfs.f_frsize;
    info->freeBytes = static_cast<UInt64>(vfs.f_bfree) * vfs.f_frsize;
    info->readOnly = mount.readOnly || (vfs.f_flag & ST_RDONLY) != 0;
    info->remote = mount.remote;
    info->ejectable = MountPointIsRemovable(mount);
    struct stat st {};
    if (stat(mount.path.c_str(), &st) == 0)
        info->modifyDate = UTCDateTimeFromTimespec(st.st_mtim);
    return true;
}

// "drwxr-xr-x" of a mode, as a listing's permission column shows it.
std::string PermissionText(mode_t mode) {
    // The first letter gives the type, then bits 0400 down to 0001 map onto "rwxrwxrwx". setuid,
    // setgid and sticky replace the matching execute letter, lowercase when that execute bit is
    // set. For example, mode 04755 on a file gives "-rwsr-xr-x".
    std::string text = S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : "-";
    const char* letters = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        text += (mode & (0400 >> i)) ? letters[i] : '-';
    if (mode & S_ISUID)
        text[3] = (mode & S_IXUSR) ? 's' : 'S';
    if (mode & S_ISGID)
        text[6] = (mode & S_IXGRP) ? 's' : 'S';
    if (mode & S_ISVTX)
        text[9] = (mode & S_IXOTH) ? 't' : 'T';
    return text;
}

// The size a text-mode transfer of the file moves: one more byte for every CR and every LF.
bool TextTransferSize(const std::string& path, UInt64* size) {
    // Every byte counts once and each CR or LF counts once more, so a CRLF pair adds 4 and
    // "a\r\nb" sizes to 6. *size is written only after a read with no error.
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    UInt64 total = 0;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        total += n;
        for (size_t i = 0; i < n; ++i)
            if (buffer[i] == '\r' || buffer[i] == '\n')
                ++total;
    }
    const bool ok = !std::ferror(file);
    std::fclose(file);
    if (ok)
        *size = total;
    return ok;
}

} // namespace

// Uses the first mount point with a matching device. The result is false when no mount point
// matches or when statvfs fails on it.
bool GetVolumeInfoByRefNum(dev_t device, FSVolumeInfo* info) {
    if (info == nullptr)
        return false;
    for (const MountPoint& mount : ListMountPoints())
        if (mount.device == device)
            return FillVolumeInfo(mount, info);
    return false;
}

bool VolumeIsEjectableOrRemote(dev_t device) {
    FSVolumeInfo info;
    return GetVolumeInfoByRefNum(device, &info) && (info.ejectable || info.remote);
}

bool ListMountedVolumes(CFileInfoList* list, bool withPermissions) {
    if (list == nullptr)
        return false;
    // The list is cleared first. Volumes with zero total size, invisible names or paths that do
    // not become a ref and spec are skipped. Each entry's size is the used space, total minus
    // free.
    list->DeleteAll();
    for (const MountPoint& mount : ListMountPoints()) {
        FSVolumeInfo info;
        if (!FillVolumeInfo(mount, &info) || info.totalBytes == 0 || IsInvisibleName(info.name))
            continue;
        FSRef ref;
        FSSpec spec;
        if (FSPathMakeRef(mount.path.c_str(), &ref, nullptr) != noErr ||
            FSRefMakeFSSpec(&ref, &spec) != noErr)
            continue;
        std::string perm;
        struct stat st {};
        if (withPermissions && lstat(mount.path.c_str(), &st) == 0)
            perm = PermissionText(st.st_mode);
        auto* entry =
            new FileInfoClass(&spec, "", info.totalBytes - info.freeBytes, kAttribVolume | kAttribFolder,
                              &info.modifyDate, perm.c_str(), ref.inode);
        entry->SetFSRef(&ref);
        CFStringRef name = CreateCFStringFromFileName(info.name);
        // The entry takes the name, and the Create reference is then released.
        entry->cname = name;
        if (name != nullptr)
            CFRelease(name);
        if (!list->Add(entry)) {
            delete entry;
            // A failed Add deletes only this entry and stops, leaving the entries added earlier in
            // the list.
            return false;
        }
    }
    return true;
}

bool CompareRemoteItemWithLocal(const FileInfoClass* entry, const FSRef* folder, bool sizeMode, bool asText,
                                bool followLinks, UInt32* because, UTCDateTime* localDate,
                                UInt64* localSize) {
    // Defaults apply when the lambda returns early: the item counts as differing and unreadable.
    // *because is written only when the items differ.
    UInt32 reason = kBecauseUnreadable;
    UTCDateTime date{};
    UInt64 size = 0;
    bool differs = true;
    [&] {
        if (entry == nullptr || folder == nullptr)
            return;
        // Prefers the CFString name and falls back to the byte name, with a null text treated as
        // "".
        const std::string name = entry->cname.IsEmpty()
                                     ? std::string(entry->name.Text() != nullptr ? entry->name.Text() : "")
                                     : FileNameFromCFString(entry->cname.Get());
        FSRef local;
        if (FSMakeChildRef(folder, name, &local) != noErr) {
            reason = kBecauseMissing;
            return;
        }
        FSRef sized = local;
        bool isFolder = false;
        if (followLinks)
            FSResolveAliasFile(&local, &sized, &isFolder, nullptr);
        // Text mode sizes the resolved file as a text transfer would. Otherwise the data fork's
        // logical size is used.
        const bool read = asText ? TextTransferSize(sized.path, &size)
                                 : FSRefGetSizeByMode(&sized, kSizeModeDataLogical, &size);
        if (!read) {
            reason = kBecauseUnreadable;
            return;
        }
        // In size mode only the sizes are compared; dates are ignored.
        if (sizeMode) {
            differs = size != entry->size;
            if (differs)
                reason = kBecauseSize;
            return;
        }
        FSRefGetSizeAndModDate(&local, &date, &size, kSizeModeDataLogical, followLinks);
        // Times within 60 seconds count as equal. A remote time of 1000 against a local 950 gives
        // 50, which counts as the same; against 900 it gives 100, so the result is kBecauseNewer.
        const int64_t interval = UnixSecondsFromUTCDateTime(entry->time) - UnixSecondsFromUTCDateTime(date);
        if (interval > -60 && interval < 60) {
            differs = false;
            return;
        }
        reason = interval > 0 ? kBecauseNewer : kBecauseOlder;
    }();
    if (because != nullptr && differs)
        *because = reason;
    if (localDate != nullptr)
        *localDate = date;
    if (localSize != nullptr)
        *localSize = size;
    return differs;
}

// The machine name from uname is capped at 127 characters; "?" is stored when uname fails.
void GetMachineArch(XString* arch) {
    if (arch == nullptr)
        return;
    struct utsname name {};
    if (uname(&name) != 0) {
        *arch = "?";
        return;
    }
    std::string machine(name.machine);
    if (machine.size() > 127)
        machine.resize(127);
    *arch = machine.c_str();
}
