#pragma once
// Changing items: moving, renaming, deleting, dates, permissions and the Finder type and creator codes.

#include "platform/files/FilesTypes.h"

// rename() without replacing what is at the target (dupFNErr then): the kernel checks atomically where the
// file system can; elsewhere a look first leaves a short race, which is still far better than a silent
// overwrite.
OSErr RenameNoReplace(const std::string& from, const std::string& to);

// Moves the item into the folder under its own name. dupFNErr when the folder holds that name already
// (nothing is replaced); diffVolErr across file systems. newRef, when given, is the moved item.
OSErr FSMoveObject(const FSRef* item, const FSRef* folder, FSRef* newRef);

// Renames the item inside its folder (name in UTF-8). dupFNErr when the name is taken (nothing is replaced);
// the item's own name is no error. newRef, when given, is the renamed item.
OSErr FSRenameUnicode(const FSRef* ref, const std::string& name, FSRef* newRef);

// Deletes a file, a link or an empty folder (fBsyErr for a folder with items).
OSErr FSDeleteObject(const FSRef* ref);

// Sets the content-modification and access dates to the value. There is no creation date to set here.
OSErr FSSetContentModDate(const FSRef* ref, const UTCDateTime& date);

// Sets the permission bits (the low 12 bits of mode); a link's own mode cannot be changed (paramErr).
OSErr FSSetPermissionMode(const FSRef* ref, UInt16 mode);

// The process's file-creation mask. Setting a mode with chmod ignores it, so a mode that comes from
// elsewhere (a server's listing) is masked with it first, as a newly created file would be.
UInt16 FSCurrentUmask();

// The Finder type and creator codes, kept in the extended attributes "user.kestrow.type" and
// "user.kestrow.creator" as four bytes. Reading an item without them gives 0 (empty); setting them on a file
// system that refuses user attributes changes nothing and is no error, since the codes are hints only.
OSErr FSGetTypeCreator(const FSRef* ref, OSType* type, OSType* creator);
OSErr FSSetTypeCreator(const FSRef* ref, OSType type, OSType creator);

// "TEXT" -> 'T' << 24 | 'E' << 16 | ...; texts shorter than 4 bytes are padded with blanks.
OSType OSTypeFromText(const char* text);
