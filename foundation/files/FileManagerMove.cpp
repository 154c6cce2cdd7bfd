// Moving with automatic renaming, unique copy names, temporary items and deleting trees.
#include "foundation/files/FileManager.h"

#include "foundation/files/FileNames.h"
#include "foundation/files/TreeFunctions.h"
#include "platform/files/ListedEntries.h"
#include "platform/folders/SpecialFolders.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The prefix is shared by the "kstr._<n>" names of FindFreeTempName and the "kstr.XXXXXX" template
// of CreateTempItem.
constexpr const char* kTempPrefix = "kstr.";
constexpr const char* kCopyInfix = " copy ";
constexpr int kMaxCopyNumber = 9998;
constexpr size_t kMaxNameBytes = 255; // NAME_MAX of the usual file systems

// lstat makes a dangling link count as taken, and only ENOENT counts as free: a folder that cannot
// be read offers no free name at all.
bool NameIsFree(const std::string& folder, const std::string& name) {
    struct stat st {};
    return lstat(PathJoin(folder, name).c_str(), &st) != 0 && errno == ENOENT;
}

// A rename that the file system refused may still have happened (some network file systems answer "denied"
// after doing it): it counts when the new name now holds the very item.
OSErr RenameChecked(const FSRef* ref, const std::string& name, FSRef* renamed) {
    OSErr err = FSRenameUnicode(ref, name, renamed);
    // Only afpAccessDenied is checked again; any other error is returned as it came, and on
    // failure *renamed is not set here.
    if (err == afpAccessDenied) {
        FSRef now;
        if (FSPathMakeRef(PathJoin(PathParent(ref->path), name).c_str(), &now, nullptr) == noErr &&
            FSCompareFSRefs(&now, ref) == noErr) {
            if (renamed != nullptr)
                *renamed = now;
            err = noErr;
        }
    }
    return err;
}

std::string Utf8Of(const std::vector<UniChar>& chars) {
    // The name is rebuilt from UTF-16 units, so the byte length that RenameToUniqueCopyName checks
    // is that of the on-disk UTF-8 form.
    CFStringRef s = CFStringCreateWithCharacters(nullptr, chars.data(), static_cast<CFIndex>(chars.size()));
    std::string bytes = FileNameFromCFString(s);
    if (s != nullptr)
        CFRelease(s);
    return bytes;
}

// Drops the last character, never half of a surrogate pair.
void DropLastCharacter(std::vector<UniChar>* chars) {
    if (chars->empty())
        return;
    chars->pop_back();
    // A high surrogate left at the end means the unit just dropped was the low half of a pair,
    // e.g. [A, D83D, DE00] becomes [A], not [A, D83D].
    if (!chars->empty() && chars->back() >= 0xD800 && chars->back() <= 0xDBFF)
        chars->pop_back();
}

} // namespace

bool FindFreeTempName(const FSRef* folder, char* name, size_t size, const FSRef* otherFolder) {
    if (folder == nullptr || name == nullptr)
        return false;
    // The lowest n free in both folders wins: with kstr._1 taken, kstr._2 is tried. A buffer too
    // small for that name gives false at once, without trying other numbers.
    for (int n = 1; n <= kMaxTempNameNumber; ++n) {
        char candidate[32];
        std::snprintf(candidate, sizeof candidate, "%s_%d", kTempPrefix, n);
        if (NameIsFree(folder->path, candidate) &&
            (otherFolder == nullptr || NameIsFree(otherFolder->path, candidate))) {
            if (std::strlen(candidate) + 1 > size)
                return false;
            std::memcpy(name, candidate, std::strlen(candidate) + 1);
            return true;
        }
    }
    return false;
}

bool RenameToUniqueCopyName(FSRef* ref, UInt32, HFSUniStr255* name) {
    if (ref == nullptr || name == nullptr)
        return false;
    // Names of 246 units or more are cut to 244, so that 244 plus " copy 9998" (10 units) stays
    // within 255 units.
    std::vector<UniChar> base(name->unicode, name->unicode + std::min<UInt16>(name->length, 255));
    if (base.size() + 10 >= 256)
        base.resize(244);
    for (int n = 1; n <= kMaxCopyNumber; ++n) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%s%d", kCopyInfix, n);
        // The file system counts bytes: cut the name further until the candidate fits.
        std::string candidate = Utf8Of(base) + suffix;
        // The unit cut is not enough where characters take several bytes, e.g. 244 three-byte
        // characters make 732 bytes, so whole characters are dropped until the UTF-8 candidate
        // fits.
        while (candidate.size() > kMaxNameBytes && !base.empty()) {
            DropLastCharacter(&base);
            candidate = Utf8Of(base) + suffix;
        }
        // *name is set before each attempt: after a failure it holds the last candidate tried,
        // after success the name the item now has.
        CFStringRef text = CreateCFStringFromFileName(candidate);
        CFStringToHFSUniStr255(text, name);
        if (text != nullptr)
            CFRelease(text);
        FSRef renamed;
        // Any refused rename, not only a taken name, moves on to the next number.
        if (RenameChecked(ref, candidate, &renamed) == noErr) {
            *ref = renamed;
            return true;
        }
    }
    return false;
}

OSErr MoveObjectWithRename(FSSpec* item, const FSRef* folder) {
    if (item == nullptr || folder == nullptr)
        return paramErr;
    FSRef ref;
    OSErr err = FSpMakeFSRef(item, &ref);
    if (err != noErr)
        return err;
    FSRef moved;
    err = FSMoveObject(&ref, folder, &moved);
    // Errors other than a taken name are returned unchanged, and *item is left as it was.
    if (err != dupFNErr) {
        if (err == noErr)
            FSRefMakeFSSpec(&moved, item);
        return err;
    }
    // The name is taken in the destination: move under a name free on both sides, then pick a copy name.
    const std::string formerName = PathLastComponent(ref.path);
    FSRef source;
    char tempName[32];
    // The temporary name must be free in the source folder for the rename and in the destination
    // folder for the move.
    if (FSGetParentRef(&ref, &source) != noErr ||
        !FindFreeTempName(&source, tempName, sizeof tempName, folder))
        return dupFNErr;
    FSRef renamed;
    err = RenameChecked(&ref, tempName, &renamed);
    if (err != noErr)
        return err;
    err = FSMoveObject(&renamed, folder, &moved);
    if (err != noErr) {
        // The restore's own result is ignored: the move's error is what the caller gets.
        RenameChecked(&renamed, formerName, nullptr);
        return err;
    }
    HFSUniStr255 name;
    CFStringRef former = CreateCFStringFromFileName(formerName);
    CFStringToHFSUniStr255(former, &name);
    if (former != nullptr)
        CFRelease(former);
    const bool copyNamed = RenameToUniqueCopyName(&moved, 0, &name);
    // *item follows the item even when no copy name was free, so it then describes the temporarily
    // named item.
    FSRefMakeFSSpec(&moved, item);
    // Without a free copy name the item is left under its temporary name: the caller must hear of it.
    return copyNamed ? noErr : dupFNErr;
}

bool CreateTempItem(FSRef* out, bool file) {
    const std::string base = UserTemporaryFolder();
    if (base.empty())
        return false;
    const std::string folder = base + "/Kestrow";
    // An existing folder is accepted whatever its mode.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    std::string path = folder + "/" + kTempPrefix + "XXXXXX";
    if (file) {
        // mkstemp and mkdtemp replace the XXXXXX in path itself, which is why path is passed to
        // FSPathMakeRef afterwards.
        const int fd = mkstemp(path.data());
        if (fd < 0)
            return false;
        close(fd);
    } else if (mkdtemp(path.data()) == nullptr) {
        return false;
    }
    return FSPathMakeRef(path.c_str(), out, nullptr) == noErr;
}

bool DeleteCPathRecursive(const char* path, TreeStopProc stop, void* context) {
    if (path == nullptr || path[0] == '\0' || PathEndsInDotOrDotDot(path))
        return false;
    struct stat st {};
    // lstat means a link, even to a folder, is unlinked and never followed.
    if (lstat(path, &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        return unlink(path) == 0;
    XString tree(path);
    return RemoveTree(&tree, stop, context);
}

bool DeleteOrMoveTree(const FSSpec* spec, bool, const FSRef* destination) {
    if (spec == nullptr)
        return false;
    const std::string path = FSSpecPath(*spec);
    if (path.empty())
        return false;
    if (destination == nullptr)
        return DeleteCPathRecursive(path.c_str());
    FSRef ref;
    bool isFolder = false;
    if (FSPathMakeRef(path.c_str(), &ref, &isFolder) != noErr)
        return false;
    if (isFolder) {
        FSIterator it;
        if (it.Open(&ref) != noErr)
            return false;
        std::vector<FSRef> items;
        FSRef item;
        // The listing is finished and closed before anything moves. A failed move returns false at
        // once, and the items moved before it stay in the destination.
        while (it.Next(&item, nullptr, nullptr) == noErr)
            items.push_back(item);
        it.Close();
        for (const FSRef& each : items)
            if (FSMoveObject(&each, destination, nullptr) != noErr)
                return false;
    }
    // The folder, emptied by the loop, follows its items; a file takes only this move.
    return FSMoveObject(&ref, destination, nullptr) == noErr;
}
