/*
 * Small file-system queries, each taking a CFString path turned into a file-system name by
 * FileNameFromCFString: a free name for a new folder, a spec or path turned into a presentation
 * path, type and creator set on a file, a read-only mount test, and a colon-separated form of a
 * path.
 */
#include "foundation/files/NMacFS.h"

#include "foundation/files/FileManager.h"
#include "foundation/files/FileNames.h"
#include "platform/cf/CFBundle.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

CFStringRef NMacFS::GetNewUntitledDirName(CFStringRef folderPath) {
    const std::string folder = FileNameFromCFString(folderPath);
    struct stat st {};
    // stat follows links, so a link to a folder is accepted; anything that is not a folder gives
    // NULL before any name is tried.
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return nullptr;
    CFStringRef base =
        CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("NewFold"), nullptr, nullptr);
    if (base == nullptr)
        return nullptr;
    const std::string baseName = FileNameFromCFString(base);
    CFStringRef result = nullptr;
    // With the localised base "X", n = 0 tries "X", then "X 1" up to "X 98"; the loop ends at the
    // first free one.
    for (int n = 0; n <= 98 && result == nullptr; ++n) {
        const std::string name = n == 0 ? baseName : baseName + " " + std::to_string(n);
        // lstat does not follow links, so a dangling link still counts as taken; any lstat failure
        // counts as free.
        if (lstat(PathJoin(folder, name).c_str(), &st) != 0)
            result = n == 0 ? static_cast<CFStringRef>(CFRetain(base)) : CreateCFStringFromFileName(name);
    }
    CFRelease(base);
    return result;
}

bool NMacFS::SpecToPresentationPath(CString* path, const FSSpec* spec) {
    return path != nullptr && FSSpecToPath(spec, path);
}

bool NMacFS::SetCreator(OSType creator, OSType type, CFStringRef file) {
    FSRef ref;
    return PathToFSRef(file, &ref) && FSRefSetTypeCreator(&ref, creator, type);
}

bool NMacFS::FolderIsReadOnly(CFStringRef path) {
    const std::string p = FileNameFromCFString(path);
    if (p.empty())
        return true;
    struct statvfs vfs {};
    // A file system that cannot be asked counts as writable.
    if (statvfs(p.c_str(), &vfs) != 0)
        return false;
    return (vfs.f_flag & ST_RDONLY) != 0;
}

CFStringRef NMacFS::UnixPathToColonFormat(CFStringRef path) {
    const std::string p = NormalizePath(FileNameFromCFString(path));
    if (p.empty())
        return nullptr;
    std::string mountPoint;
    std::string out = VolumeNameOfPath(p, &mountPoint);
    // Mount "/Volumes/Disk" and path "/Volumes/Disk/a/b" give rest "a/b", then "a:b"; the min
    // keeps a path equal to its mount point from reading past its end.
    std::string rest = mountPoint == "/" ? p.substr(1) : p.substr(std::min(p.size(), mountPoint.size() + 1));
    for (char& c : rest)
        if (c == '/')
            c = ':';
    if (!rest.empty())
        out += ":" + rest;
    // A trailing ":" is dropped unless it is the only character.
    if (out.size() > 1 && out.back() == ':')
        out.pop_back();
    return CreateCFStringFromFileName(out);
}
