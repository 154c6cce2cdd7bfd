// Sizes, attributes and forks of local items.
#include "foundation/files/FileManager.h"

#include "foundation/FoundationConstants.h"
#include "foundation/files/FileNames.h"

#include <cstring>

// ORs in the catalog-info bits that SizeFromCatalogInfo needs for the mode, keeping any bits
// already set. Every mode other than the two data modes, kSizeModeResource included, asks for
// resource sizes only.
void AddSizeInfoFlags(int mode, UInt32* bitmap) {
    if (bitmap == nullptr)
        return;
    switch (mode) {
    case kSizeModeDataLogical:
        *bitmap |= kFSCatInfoDataSizes;
        break;
    case kSizeModeBothLogical:
    case kSizeModeBothPhysical:
        *bitmap |= kFSCatInfoDataSizes | kFSCatInfoRsrcSizes;
        break;
    default:
        *bitmap |= kFSCatInfoRsrcSizes;
        break;
    }
}

// With a data logical size of 1000 and a resource logical size of 200, kSizeModeBothLogical gives
// 1200. Any unlisted mode gives 0.
UInt64 SizeFromCatalogInfo(int mode, const FSCatalogInfo* info) {
    if (info == nullptr)
        return 0;
    switch (mode) {
    case kSizeModeDataLogical:
        return info->dataLogicalSize;
    case kSizeModeBothLogical:
        return info->dataLogicalSize + info->rsrcLogicalSize;
    case kSizeModeBothPhysical:
        return info->dataPhysicalSize + info->rsrcPhysicalSize;
    case kSizeModeResource:
        // For the resource fork, the smaller of its logical and physical sizes is used.
        return std::min(info->rsrcLogicalSize, info->rsrcPhysicalSize);
    default:
        return 0;
    }
}

// On a failed lookup the result is false and *size is left untouched.
bool FSRefGetSizeByMode(const FSRef* ref, int mode, UInt64* size) {
    FSCatalogInfo info;
    if (FSGetCatalogInfo(ref, &info) != noErr)
        return false;
    if (size != nullptr)
        *size = SizeFromCatalogInfo(mode, &info);
    return true;
}

bool FSSpecGetSizeByMode(const FSSpec* spec, int mode, UInt64* size) {
    FSRef ref;
    return spec != nullptr && FSpMakeFSRef(spec, &ref) == noErr && FSRefGetSizeByMode(&ref, mode, size);
}

// attrib is zeroed first, so it reads 0 on failure. A symbolic link always gets the alias bit, and
// gets the folder bit too when its target resolves to a folder. target is written only when
// resolution succeeds. An unresolvable link still returns true. Size and date come from the link's
// own catalog info.
bool FSRefGetAttribSizeDate(const FSRef* ref, UInt32* attrib, UInt64* size, int mode, UTCDateTime* date,
                            FSRef* target) {
    if (attrib != nullptr)
        *attrib = 0;
    FSCatalogInfo info;
    if (FSGetCatalogInfo(ref, &info) != noErr)
        return false;
    UInt32 bits = (info.nodeFlags & kFSNodeIsDirectoryMask) ? static_cast<UInt32>(kAttribFolder) : 0u;
    if (info.isSymbolicLink) {
        bits |= kAttribAlias;
        FSRef resolved;
        bool isFolder = false;
        if (FSResolveAliasFile(ref, &resolved, &isFolder, nullptr) == noErr) {
            if (isFolder)
                bits |= kAttribFolder;
            if (target != nullptr)
                *target = resolved;
        }
    }
    if (attrib != nullptr)
        *attrib = bits;
    if (size != nullptr)
        *size = SizeFromCatalogInfo(mode, &info);
    if (date != nullptr)
        *date = info.contentModDate;
    return true;
}

bool FSSpecGetAttribSizeDate(const FSSpec* spec, UInt32* attrib, UInt64* size, int mode, UTCDateTime* date,
                             FSRef* target) {
    FSRef ref;
    // Cleared here as well, because the spec-to-ref step can fail before the inner call clears it.
    if (attrib != nullptr)
        *attrib = 0;
    return spec != nullptr && FSpMakeFSRef(spec, &ref) == noErr &&
           FSRefGetAttribSizeDate(&ref, attrib, size, mode, date, target);
}

bool FSSpecGetAttribSize(const FSSpec* spec, UInt32* attrib, UInt64* size, int mode) {
    return FSSpecGetAttribSizeDate(spec, attrib, size, mode, nullptr, nullptr);
}

// When following links, a link to a file reports its target's size and date. A link to a folder,
// or one that does not resolve, keeps its own info. Folders always report size 0.
bool FSRefGetSizeAndModDate(const FSRef* ref, UTCDateTime* date, UInt64* size, int mode, bool follow) {
    FSCatalogInfo info;
    if (FSGetCatalogInfo(ref, &info) != noErr)
        return false;
    if (follow && info.isSymbolicLink) {
        FSRef target;
        bool isFolder = false;
        FSCatalogInfo targetInfo;
        if (FSResolveAliasFile(ref, &target, &isFolder, nullptr) == noErr && !isFolder &&
            FSGetCatalogInfo(&target, &targetInfo) == noErr)
            info = targetInfo;
    }
    if (size != nullptr)
        *size = (info.nodeFlags & kFSNodeIsDirectoryMask) ? 0 : SizeFromCatalogInfo(mode, &info);
    if (date != nullptr)
        *date = info.contentModDate;
    return true;
}

// The name is converted to HFSUniStr255 only after the name, attributes and size have all been
// obtained.
bool FSSpecGetInfoWithName(const FSSpec* spec, HFSUniStr255* name, UInt32* attrib, UInt64* size, int mode) {
    CString text;
    if (!FSSpecGetNameAttribSize(spec, &text, attrib, size, mode))
        return false;
    if (name != nullptr)
        CFStringToHFSUniStr255(text.Get(), name);
    return true;
}

bool FSSpecGetInfoCName(const FSSpec* spec, char* name, size_t nameSize, UInt32* attrib, UInt64* size,
                        int mode) {
    if (!FSSpecGetAttribSize(spec, attrib, size, mode))
        return false;
    // A null name buffer skips the name. Otherwise a name that does not fit in nameSize makes the
    // whole call fail.
    return name == nullptr || FSSpecGetCName(spec, name, nameSize);
}

bool FSSpecGetNameAttribSize(const FSSpec* spec, CString* name, UInt32* attrib, UInt64* size, int mode) {
    if (spec == nullptr)
        return false;
    if (FSSpecGetAttribSize(spec, attrib, size, mode))
        return name == nullptr || FSSpecGetName(spec, name);
    // The item cannot be looked up: the name still comes from the specification, but no size is invented.
    const bool named = name == nullptr || FSSpecGetName(spec, name);
    UInt64 bytes = 0;
    const bool sized = FSSpecGetSizeByMode(spec, mode, &bytes);
    // An unsized item reports 0 rather than leaving *size unset.
    if (size != nullptr)
        *size = sized ? bytes : 0;
    if (attrib != nullptr)
        *attrib = FSSpecIsDirectory(spec) ? static_cast<UInt32>(kAttribFolder) : 0u;
    return named && sized;
}

OSErr OpenDataFork(const FSRef* ref, SInt8 permission, FSIORefNum* fork) {
    return FSOpenDataFork(ref, permission, fork);
}

OSErr OpenResourceFork(const FSRef* ref, SInt8 permission, FSIORefNum* fork) {
    return FSOpenResourceFork(ref, permission, fork);
}

// When actual is given, end of file counts as success and a short read is reported through it.
// When actual is null, only a full read succeeds. Example: asking for 100 bytes and hitting end of
// file after 40 sets *actual to 40 and returns true; with null actual the same read returns false.
bool ReadForkWithCount(FSIORefNum fork, UInt32 count, void* buffer, UInt32* actual) {
    UInt64 done = 0;
    const OSErr err = FSReadFork(fork, count, buffer, &done);
    if (actual != nullptr)
        *actual = static_cast<UInt32>(done);
    if (err == eofErr && actual != nullptr)
        return true;
    return err == noErr && (actual != nullptr || done == count);
}

// As with reads, a short write passes only when actual is given to report it. There is no
// end-of-file case.
bool WriteForkWithCount(FSIORefNum fork, UInt32 count, const void* buffer, UInt32* actual) {
    UInt64 done = 0;
    const OSErr err = FSWriteFork(fork, count, buffer, &done);
    if (actual != nullptr)
        *actual = static_cast<UInt32>(done);
    return err == noErr && (actual != nullptr || done == count);
}

// The raw OSErr goes out through error, and success also needs every byte to have been written.
bool WriteForkWithErr(FSIORefNum fork, UInt32 count, const void* buffer, OSErr* error) {
    UInt64 done = 0;
    const OSErr err = FSWriteFork(fork, count, buffer, &done);
    if (error != nullptr)
        *error = err;
    return err == noErr && done == count;
}
