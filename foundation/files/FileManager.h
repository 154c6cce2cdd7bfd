#pragma once
// The library through which all code reaches local files: paths, references and FSSpecs; names,
// sizes, attributes, dates and permissions; forks; moving with automatic renaming, unique " copy " names
// and temporary items; display paths; date conversions; mounted volumes; the local side of folder
// synchronisation. Each call is synchronous, returns true/false or an OSErr, and leaves out values as far
// as they were filled when it fails. Everything is re-entrant: no call keeps state between calls.

#include "foundation/files/TreeFunctions.h"
#include "foundation/strings/CString.h"
#include "foundation/strings/XString.h"
#include "platform/files/FSIterator.h"
#include "platform/files/FileDates.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileRefs.h"
#include "platform/files/Forks.h"

#include <QDateTime>
#include <QVariantList>
#include <sys/types.h>

class CFileInfoList;
class FileInfoClass;

// ---- Paths, references and FSSpecs ----
bool FSRefToPath(const FSRef* ref, CString* path);    // true when the path is not empty
bool FSSpecToPath(const FSSpec* spec, CString* path); // false for NULL or a missing item
bool PathToFSRef(CFStringRef path, FSRef* ref);
// The localised "MsgDisksView" text gives the all-disks view (vRefNum kDisksViewRefNum).
bool PathToFSSpec(CFStringRef path, FSSpec* spec);
bool CPathToFSSpec(const char* path, FSRef* ref, FSSpec* spec); // either out pointer may be NULL
bool FSSpecMakeCPath(const FSSpec* spec, char* buffer, UInt32 size);
bool FSRefMakeCPath(const FSRef* ref, char* buffer, UInt32 size);
bool FSRefMakeChildRef(const FSRef* folder, CFStringRef name, FSRef* child); // child may be NULL
bool FSRefGetParent(const FSRef* ref, FSRef* parent);
bool FSSpecGetParent(const FSSpec* spec, FSSpec* parent);
// Volumes are told apart by device number; nodes by inode.
bool FSRefGetVolumeRefNum(const FSRef* ref, dev_t* device);
bool FSSpecGetNodeID(const FSSpec* spec, UInt64* node);

// ---- Names (file names are UTF-8 bytes on disk) ----
bool FSRefGetName(const FSRef* ref, CString* name);
bool FSSpecGetName(const FSSpec* spec, CString* name); // the all-disks view gives "MsgDisksView" localised
CFStringRef FSSpecCopyName(const FSSpec* spec);        // caller releases; NULL on failure
bool FSSpecGetCName(const FSSpec* spec, char* buffer, size_t size = 256);
// An item of the same name exists in the other folder.
bool FSRefNameExistsInFolder(const FSRef* ref, const FSRef* folder);

// ---- Tests and catalog values ----
bool FSRefIsDirectory(const FSRef* ref); // a link to a folder is no folder
bool FSSpecIsDirectory(const FSSpec* spec);
bool FSSpecIsTrashFolder(const FSSpec* spec); // the user's freedesktop Trash ($XDG_DATA_HOME/Trash)
bool FSSpecsEqual(const FSSpec* a, const FSSpec* b);
bool CPathExists(const char* path);
bool FSSpecExists(const FSSpec* spec);
UInt64 GetPathFileSize(const char* path); // lstat's size; 0 for NULL or failure
bool FolderHasItems(const char* path);    // an entry other than ".", ".." and ".DS_Store"
bool FSRefSetTypeCreator(const FSRef* ref, OSType creator, OSType type);
// Sets the modification (and access) date; a creation date cannot be set on this system.
bool FSRefSetDates(const FSRef* ref, const UTCDateTime& date);
bool FSRefGetContentModDate(const FSRef* ref, UTCDateTime* date);
bool FSSpecSetContentModDate(const FSSpec* spec, const UTCDateTime& date);
bool FSRefGetPermissionMode(const FSRef* ref, UInt16* mode);
bool FSSpecGetPermissionMode(const FSSpec* spec, UInt16* mode);
bool FSRefSetPermissionMode(const FSRef* ref, UInt16 mode); // permission bits only; the type stays

// ---- Sizes and attributes ----
void AddSizeInfoFlags(int mode, UInt32* bitmap);
// The size a size-count mode selects; there are no resource forks, so mode 4 gives 0 and modes 2 and 3
// count the data fork alone. Any other mode gives 0.
UInt64 SizeFromCatalogInfo(int mode, const FSCatalogInfo* info);
bool FSRefGetSizeByMode(const FSRef* ref, int mode, UInt64* size);
bool FSSpecGetSizeByMode(const FSSpec* spec, int mode, UInt64* size);
// attrib: kAttribFolder, kAttribAlias (+ kAttribFolder when the link leads to a folder); the link's target
// through target when asked; size by mode and modification date when asked. Any out pointer may be NULL.
bool FSRefGetAttribSizeDate(const FSRef* ref, UInt32* attrib, UInt64* size, int mode, UTCDateTime* date,
                            FSRef* target);
bool FSSpecGetAttribSizeDate(const FSSpec* spec, UInt32* attrib, UInt64* size, int mode, UTCDateTime* date,
                             FSRef* target);
bool FSSpecGetAttribSize(const FSSpec* spec, UInt32* attrib, UInt64* size, int mode);
// Size by mode (0 for a folder) and modification date; with follow, a link to a file gives its target's.
bool FSRefGetSizeAndModDate(const FSRef* ref, UTCDateTime* date, UInt64* size, int mode, bool follow);
bool FSSpecGetInfoWithName(const FSSpec* spec, HFSUniStr255* name, UInt32* attrib, UInt64* size, int mode);
bool FSSpecGetInfoCName(const FSSpec* spec, char* name, size_t nameSize, UInt32* attrib, UInt64* size,
                        int mode);
// When the item cannot be looked up, the name alone still comes from the FSSpec, the size is 0 and
// the result false.
bool FSSpecGetNameAttribSize(const FSSpec* spec, CString* name, UInt32* attrib, UInt64* size, int mode);

// ---- Forks ----
OSErr OpenDataFork(const FSRef* ref, SInt8 permission, FSIORefNum* fork);
OSErr OpenResourceFork(const FSRef* ref, SInt8 permission, FSIORefNum* fork); // always fnfErr
// At the fork's position. With actual given, a short read at the end of the file is no failure; without,
// the whole count must move.
bool ReadForkWithCount(FSIORefNum fork, UInt32 count, void* buffer, UInt32* actual);
bool WriteForkWithCount(FSIORefNum fork, UInt32 count, const void* buffer, UInt32* actual);
bool WriteForkWithErr(FSIORefNum fork, UInt32 count, const void* buffer, OSErr* error);

// ---- Moving, renaming, temporary items ----
// Moves the item into the folder. When the name is taken there, the item moves under a free temporary name
// and then takes "<name> copy <n>"; when no such name is free it stays under the temporary name and the
// result is dupFNErr. On success *item describes the item at its new place.
OSErr MoveObjectWithRename(FSSpec* item, const FSRef* folder);
// "kstr._<n>", n = 1 ... kMaxTempNameNumber, free in the folder and, when given, in the other one.
constexpr int kMaxTempNameNumber = 9998;
bool FindFreeTempName(const FSRef* folder, char* name, size_t size, const FSRef* otherFolder);
// Renames the item to "<name> copy <n>" (n = 1 ... 9998, the name cut to 244 characters when long); *ref
// and *name follow the item. encodingHint is kept for the callers' sake and not used.
bool RenameToUniqueCopyName(FSRef* ref, UInt32 encodingHint, HFSUniStr255* name);
// A new empty file or folder named "kstr.XXXXXX" in the folder "Kestrow" of the user's temporary folder.
bool CreateTempItem(FSRef* out, bool file);
// Deletes the item; a folder with everything in it (links are deleted, never followed). stop, when given,
// is asked before every item inside a folder, as RemoveTree does.
bool DeleteCPathRecursive(const char* path, TreeStopProc stop = nullptr, void* context = nullptr);
// Without destination as DeleteCPathRecursive; with one, the folder's items and then the folder itself move
// into the destination.
bool DeleteOrMoveTree(const FSSpec* spec, bool ignored, const FSRef* destination);

// ---- Display paths ----
// The name a user knows a mounted volume by: the last component of its mount point ("/" for the root).
std::string VolumeNameOfPath(const std::string& path, std::string* mountPoint);
// "MsgDisksView" for the all-disks view, the volume name for a volume's root, else "<volume>::<name>"; on the
// root file system, which has no name but "/", just "<name>".
bool FSSpecGetVolumeLabel(const FSSpec* spec, CFStringRef* label); // caller releases
// "<volume>:<folder>/<folder>/<name>"; components that do not fit are left out.
bool FSRefMakeVolumePath(const FSRef* ref, char* buffer, size_t size);
bool FSSpecMakeVolumePath(const FSSpec* spec, char* buffer, size_t size);
// The names of the item and of each folder above it up to its volume's root, item first. With namesOnly
// each element is the name (text); otherwise a dictionary {"n": name, "f": the item's path as bytes}. There
// are no localised folder names here: a name is the name on disk.
bool FSRefCopyLocalizedPathArray(QVariantList* array, const FSRef* ref, bool namesOnly);
// The names from the volume down, joined with ":".
bool FSRefToLocalizedColonPath(const FSRef* ref, CString* path);
bool FSSpecToLocalizedColonPath(const FSSpec* spec, CString* path);

// ---- Dates ----
// year, month (1-12), day, hour, minute, second as local time; a year below 50 is 20xx, above 1900 a full
// year, otherwise years since 1900.
UTCDateTime DateFieldsToUTCDateTime(const int fields[6]);
bool UTCDateTimeIsSet(const UTCDateTime& date);
// Date values of the window side are QDateTime (UTC).
QDateTime UTCDateTimeToCFDate(const UTCDateTime& date);
UTCDateTime CFDateToUTCDateTime(const QDateTime& date);
// The user's locale's date (style 2 medium, 1 long, else short) or time (style 0 short, 1 medium, 2 long).
bool FormatUTCDate(const UTCDateTime& date, CString* text, int style);
bool FormatUTCTime(const UTCDateTime& date, CString* text, int style);

// ---- Volumes ----
struct FSVolumeInfo {
    std::string name;
    std::string mountPoint;
    std::string fsType;
    UInt64 totalBytes = 0;
    UInt64 freeBytes = 0;
    UTCDateTime modifyDate{};
    bool readOnly = false;
    bool ejectable = false;
    bool remote = false;
};
bool GetVolumeInfoByRefNum(dev_t device, FSVolumeInfo* info);
bool VolumeIsEjectableOrRemote(dev_t device);
// Empties the list and adds one entry per mounted volume that holds user files (see ListMountPoints):
// name "" with the volume name in cname, size = used bytes, attributes kAttribVolume | kAttribFolder, the
// mount point's modification date, and with withPermissions the root folder's permission text.
bool ListMountedVolumes(CFileInfoList* list, bool withPermissions = false);

// ---- Synchronisation ----
// Compares a remote entry with the local item of the same name in folder. asText: the size a text transfer
// would give (one more byte per CR and per LF); followLinks: the "LocalLinks" preference. True when they
// differ, with the reason in *because (ECompareBecause).
bool CompareRemoteItemWithLocal(const FileInfoClass* entry, const FSRef* folder, bool sizeMode, bool asText,
                                bool followLinks, UInt32* because, UTCDateTime* localDate, UInt64* localSize);

// ---- Other ----
// The machine's architecture name (uname), "?" when unknown.
void GetMachineArch(XString* arch);
