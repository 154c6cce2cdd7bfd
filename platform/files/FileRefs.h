#pragma once
// References, FSSpecs and the catalog: making them from paths and reading what the file system
// knows of an item. Nothing here follows a symbolic link unless it says so: a link is an item of its own
// (the alias of the desktop this system was designed around).

#include "platform/files/FilesTypes.h"

// An absolute path with "." components and repeated or trailing "/" removed. A path holding ".." is
// resolved up to its last ".." as the kernel resolves it (through symbolic links), so the result names the
// item open() and stat() reach; empty when that part does not exist. A relative path is taken from the
// current folder. Empty for an empty path.
std::string NormalizePath(const std::string& path);

// The last component of a normalised path ("" for "/"), and its folder ("/" for a top-level item).
std::string PathLastComponent(const std::string& path);
std::string PathParent(const std::string& path);
// parent + "/" + name without doubling the "/" of the root.
std::string PathJoin(const std::string& parent, const std::string& name);

// A reference to the existing item at the path (a link itself, not its target). fnfErr when nothing is
// there; isDirectory may be NULL.
OSErr FSPathMakeRef(const char* path, FSRef* ref, bool* isDirectory);

// The reference's path into a caller's buffer; paramErr when it does not fit.
OSErr FSRefMakePath(const FSRef* ref, char* buffer, UInt32 size);

// noErr when both references name the same item (device and inode), whatever paths they were made from.
OSErr FSCompareFSRefs(const FSRef* a, const FSRef* b);

// An FSSpec of a name inside a folder; the item need not exist. bdNamErr for "", ".", ".." or a
// name holding "/".
OSErr FSMakeFSSpec(const char* parentFolder, const char* name, FSSpec* spec);

// The FSSpec's path: the folder itself when the name is empty; "" for the all-disks view.
std::string FSSpecPath(const FSSpec& spec);

// The reference of the existing item an FSSpec names; fnfErr when it does not exist (also for the all-disks
// view).
OSErr FSpMakeFSRef(const FSSpec* spec, FSRef* ref);

// The FSSpec of a referenced item (the root folder is the folder "/" with an empty name).
OSErr FSRefMakeFSSpec(const FSRef* ref, FSSpec* spec);

// The folder holding the item; fnfErr for the root folder.
OSErr FSGetParentRef(const FSRef* ref, FSRef* parent);

// The item of that name inside a folder; fnfErr when there is none; child may be NULL (existence test).
OSErr FSMakeChildRef(const FSRef* folder, const std::string& name, FSRef* child);

// lstat of the item; info may be NULL (existence test).
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfo* info);
// The same from a stat record.
void FSCatalogInfoFromStat(const struct stat& st, FSCatalogInfo* info);

// A symbolic link is resolved to the item at the end of its chain; anything else is its own target.
// wasAliased tells which; fnfErr for a dangling link or a loop. target, targetIsFolder and wasAliased may be
// NULL.
OSErr FSResolveAliasFile(const FSRef* ref, FSRef* target, bool* targetIsFolder, bool* wasAliased);

// Names beginning with "." are hidden from the user.
bool IsInvisibleName(const std::string& name);
