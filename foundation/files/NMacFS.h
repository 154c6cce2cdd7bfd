#pragma once
// Small local-file services for the window side.

#include "foundation/strings/CString.h"
#include "platform/files/FilesTypes.h"

class NMacFS {
public:
    // The localised "NewFold" name, else "<it> <n>" for n = 1 ... 98, whichever is free in the folder; NULL
    // when the path is no folder or no name is free. The caller releases the result.
    static CFStringRef GetNewUntitledDirName(CFStringRef folderPath);
    static bool SpecToPresentationPath(CString* path, const FSSpec* spec);
    static bool SetCreator(OSType creator, OSType type, CFStringRef file);
    // The file system holding the path is mounted read-only; an empty path counts as read-only, a path
    // whose file system cannot be asked as writable.
    static bool FolderIsReadOnly(CFStringRef path);
    // "volume:folder:name" of a path; the caller releases the result.
    static CFStringRef UnixPathToColonFormat(CFStringRef path);
    // The desktop's trash and authorisation are not used here.
    static void MoveToTrash(CFStringRef, CFStringRef) {}
    static void ResetAuthorization() {}
};
