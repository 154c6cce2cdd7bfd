// Paths, references, FSSpecs, names and simple tests of local items.
#include "foundation/files/FileManager.h"

#include "foundation/files/FileNames.h"
#include "platform/cf/CFBundle.h"
#include "platform/folders/SpecialFolders.h"
#include "platform/folders/Trash.h"

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Returns a new reference the caller must release. The same localized string serves as the
// pseudo-path that PathToFSSpec recognises and as the name that FSSpecCopyName returns, so the two
// stay in step.
CFStringRef CopyDisksViewName() {
    return CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("MsgDisksView"), nullptr, nullptr);
}

// Takes over one reference.
void HoldIn(CString* out, CFStringRef taken) {
    *out = taken;
    // This release balances the Create or Copy reference the caller handed over. A null string
    // gets only the assignment, because CFRelease must not be given null.
    if (taken != nullptr)
        CFRelease(taken);
}

// Copies the text with its terminating NUL, so "abc" needs a size of at least 4. When the buffer
// is null or too small, nothing is written and the result is false.
bool CopyOut(const std::string& text, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0 || text.size() + 1 > size)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

// The path bytes are read as UTF-8, falling back to Latin-1. The call fails on an empty path or
// when the conversion leaves the CString empty.
bool FSRefToPath(const FSRef* ref, CString* path) {
    if (ref == nullptr || path == nullptr || ref->path.empty())
        return false;
    HoldIn(path, CreateCFStringFromFileName(ref->path));
    return !path->IsEmpty();
}

// Goes through an FSRef, so a spec that FSpMakeFSRef rejects fails here before any string is
// built.
bool FSSpecToPath(const FSSpec* spec, CString* path) {
    FSRef ref;
    if (spec == nullptr || FSpMakeFSRef(spec, &ref) != noErr)
        return false;
    return FSRefToPath(&ref, path);
}

// A null or unconvertible string gives empty bytes, which fail before FSPathMakeRef is tried.
bool PathToFSRef(CFStringRef path, FSRef* ref) {
    const std::string bytes = FileNameFromCFString(path);
    return !bytes.empty() && FSPathMakeRef(bytes.c_str(), ref, nullptr) == noErr;
}

// The localized disks-view name is a pseudo-path: it gets a spec with no lookup, and
// FSSpecCopyName maps that spec back to the same name.
bool PathToFSSpec(CFStringRef path, FSSpec* spec) {
    if (path == nullptr || spec == nullptr)
        return false;
    CFStringRef disks = CopyDisksViewName();
    // Compare flags of 0 make this an exact, case-sensitive match.
    const bool isDisks = disks != nullptr && CFStringCompare(path, disks, 0) == kCFCompareEqualTo;
    if (disks != nullptr)
        CFRelease(disks);
    if (isDisks) {
        *spec = FSSpec{};
        spec->vRefNum = kDisksViewRefNum;
        return true;
    }
    FSRef ref;
    return PathToFSRef(path, &ref) && FSRefMakeFSSpec(&ref, spec) == noErr;
}

// Both outputs are optional. *ref is written only after every requested step has succeeded.
bool CPathToFSSpec(const char* path, FSRef* ref, FSSpec* spec) {
    FSRef local;
    if (path == nullptr || FSPathMakeRef(path, &local, nullptr) != noErr)
        return false;
    if (spec != nullptr && FSRefMakeFSSpec(&local, spec) != noErr)
        return false;
    if (ref != nullptr)
        *ref = local;
    return true;
}

bool FSSpecMakeCPath(const FSSpec* spec, char* buffer, UInt32 size) {
    FSRef ref;
    return spec != nullptr && FSpMakeFSRef(spec, &ref) == noErr && FSRefMakeCPath(&ref, buffer, size);
}

// CopyOut runs before the emptiness test, so an empty path writes "" into a usable buffer yet
// still returns false.
bool FSRefMakeCPath(const FSRef* ref, char* buffer, UInt32 size) {
    return ref != nullptr && CopyOut(ref->path, buffer, size) && !ref->path.empty();
}

bool FSRefMakeChildRef(const FSRef* folder, CFStringRef name, FSRef* child) {
    return folder != nullptr && name != nullptr &&
           FSMakeChildRef(folder, FileNameFromCFString(name), child) == noErr;
}

bool FSRefGetParent(const FSRef* ref, FSRef* parent) {
    return FSGetParentRef(ref, parent) == noErr;
}

// Round trip from spec to ref, then to the parent ref, then back to a spec; any failing step gives
// false.
bool FSSpecGetParent(const FSSpec* spec, FSSpec* parent) {
    FSRef ref, up;
    return spec != nullptr && FSpMakeFSRef(spec, &ref) == noErr && FSGetParentRef(&ref, &up) == noErr &&
           FSRefMakeFSSpec(&up, parent) == noErr;
}

// The value returned is the catalog info's device number. Pass a null device to test only that the
// item can be looked up.
bool FSRefGetVolumeRefNum(const FSRef* ref, dev_t* device) {
    FSCatalogInfo info;
    if (FSGetCatalogInfo(ref, &info) != noErr)
        return false;
    if (device != nullptr)
        *device = info.device;
    return true;
}

// The node ID is the inode stored in the FSRef made from the spec.
bool FSSpecGetNodeID(const FSSpec* spec, UInt64* node) {
    FSRef ref;
    if (spec == nullptr || FSpMakeFSRef(spec, &ref) != noErr)
        return false;
    if (node != nullptr)
        *node = ref.inode;
    return true;
}

// The root keeps "/" as its name; every other path gives its last component.
bool FSRefGetName(const FSRef* ref, CString* name) {
    if (ref == nullptr || name == nullptr || ref->path.empty())
        return false;
    HoldIn(name, CreateCFStringFromFileName(ref->path == "/" ? "/" : PathLastComponent(ref->path)));
    return !name->IsEmpty();
}

bool FSSpecGetName(const FSSpec* spec, CString* name) {
    if (spec == nullptr || name == nullptr)
        return false;
    // HoldIn takes over copy's reference. Success is judged by whether a copy was made, not by
    // what the name holds.
    CFStringRef copy = FSSpecCopyName(spec);
    HoldIn(name, copy);
    return copy != nullptr;
}

// Three cases: the disks view gives the localized name, the root (empty name under parent "/")
// gives "/", and any other empty name gives null. The caller releases the result.
CFStringRef FSSpecCopyName(const FSSpec* spec) {
    if (spec == nullptr)
        return nullptr;
    if (spec->vRefNum == kDisksViewRefNum)
        return CopyDisksViewName();
    if (spec->name.empty() && spec->parent == "/")
        return CreateCFStringFromFileName("/");
    return spec->name.empty() ? nullptr : CreateCFStringFromFileName(spec->name);
}

// The disks view has no byte name, so it is refused; the root gives "/".
bool FSSpecGetCName(const FSSpec* spec, char* buffer, size_t size) {
    if (spec == nullptr || spec->vRefNum == kDisksViewRefNum)
        return false;
    return CopyOut(spec->name.empty() && spec->parent == "/" ? "/" : spec->name, buffer, size);
}

// True when folder already holds an item with ref's last name component. The root is excluded
// because it has no such component.
bool FSRefNameExistsInFolder(const FSRef* ref, const FSRef* folder) {
    return ref != nullptr && folder != nullptr && ref->path != "/" &&
           FSMakeChildRef(folder, PathLastComponent(ref->path), nullptr) == noErr;
}

bool FSRefIsDirectory(const FSRef* ref) {
    FSCatalogInfo info;
    return ref != nullptr && FSGetCatalogInfo(ref, &info) == noErr &&
           (info.nodeFlags & kFSNodeIsDirectoryMask);
}

bool FSSpecIsDirectory(const FSSpec* spec) {
    FSRef ref;
    return spec != nullptr && FSpMakeFSRef(spec, &ref) == noErr && FSRefIsDirectory(&ref);
}

// The spec is resolved once, then compared by reference with the Trash folder and its "files"
// subfolder. A candidate path that does not resolve is skipped.
bool FSSpecIsTrashFolder(const FSSpec* spec) {
    FSRef ref, trash;
    if (spec == nullptr || FSpMakeFSRef(spec, &ref) != noErr)
        return false;
    // The Trash's own folder or the "files" folder a file manager shows as the Trash.
    for (const std::string& trashPath : {UserTrashFolder(), UserTrashFolder() + "/files"})
        if (FSPathMakeRef(trashPath.c_str(), &trash, nullptr) == noErr && FSCompareFSRefs(&ref, &trash) == noErr)
            return true;
    return false;
}

// Compares the fields as stored, with no lookup, so two different spellings of one item compare
// unequal.
bool FSSpecsEqual(const FSSpec* a, const FSSpec* b) {
    return a != nullptr && b != nullptr && a->vRefNum == b->vRefNum && a->parent == b->parent &&
           a->name == b->name;
}

// stat follows links, so a dangling link counts as absent.
bool CPathExists(const char* path) {
    struct stat st {};
    return path != nullptr && stat(path, &st) == 0;
}

// An empty built path counts as absent without a stat call.
bool FSSpecExists(const FSSpec* spec) {
    if (spec == nullptr)
        return false;
    const std::string path = FSSpecPath(*spec);
    return !path.empty() && CPathExists(path.c_str());
}

// lstat reports a link's own size, not its target's. The result is 0 both for an empty file and
// for any failure.
UInt64 GetPathFileSize(const char* path) {
    struct stat st {};
    if (path == nullptr || lstat(path, &st) != 0)
        return 0;
    return static_cast<UInt64>(st.st_size);
}

// A folder holding only ".", ".." and ".DS_Store" counts as empty. A null or unopenable path also
// gives false.
bool FolderHasItems(const char* path) {
    DIR* dir = path != nullptr ? opendir(path) : nullptr;
    if (dir == nullptr)
        return false;
    bool found = false;
    while (const struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
            std::strcmp(e->d_name, ".DS_Store") != 0) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Takes the creator before the type, but FSSetTypeCreator receives the type first; callers must
// keep this order.
bool FSRefSetTypeCreator(const FSRef* ref, OSType creator, OSType type) {
    return FSSetTypeCreator(ref, type, creator) == noErr;
}

// Only the content modification date is set.
bool FSRefSetDates(const FSRef* ref, const UTCDateTime& date) {
    return FSSetContentModDate(ref, date) == noErr;
}

bool FSRefGetContentModDate(const FSRef* ref, UTCDateTime* date) {
    FSCatalogInfo info;
    if (FSGetCatalogInfo(ref, &info) != noErr)
        return false;
    if (date != nullptr)
        *date = info.contentModDate;
    return true;
}

bool FSSpecSetContentModDate(const FSSpec* spec, const UTCDateTime& date) {
    FSRef ref;
    return spec != nullptr && FSpMakeFSRef(spec, &ref) == noErr && FSSetContentModDate(&ref, date) == noErr;
}

// mode is optional, so a null pointer tests only the lookup.
bool FSRefGetPermissionMode(const FSRef* ref, UInt16* mode) {
    FSCatalogInfo info;
    if (FSGetCatalogInfo(ref, &info) != noErr)
        return false;
    if (mode != nullptr)
        *mode = info.mode;
    return true;
}

bool FSSpecGetPermissionMode(const FSSpec* spec, UInt16* mode) {
    FSRef ref;
    return spec != nullptr && FSpMakeFSRef(spec, &ref) == noErr && FSRefGetPermissionMode(&ref, mode);
}

bool FSRefSetPermissionMode(const FSRef* ref, UInt16 mode) {
    return FSSetPermissionMode(ref, mode) == noErr;
}
