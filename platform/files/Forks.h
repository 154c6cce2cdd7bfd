#pragma once
// Forks. The data fork is the file itself; there are no resource forks here, so opening one always fails
// with fnfErr, as for a file that never had one.

#include "platform/files/FilesTypes.h"

typedef int FSIORefNum; // an open fork: a file descriptor

enum ForkPermission : SInt8 { fsRdPerm = 1, fsWrPerm = 2, fsRdWrPerm = 3 };

// notAFileErr for a folder, permErr for a pipe, socket or device. The fork starts at position 0.
OSErr FSOpenDataFork(const FSRef* ref, SInt8 permission, FSIORefNum* fork);
// The same, but a link at the path is not followed: opening one fails.
OSErr FSOpenDataForkNoFollow(const FSRef* ref, SInt8 permission, FSIORefNum* fork);
OSErr FSOpenResourceFork(const FSRef* ref, SInt8 permission, FSIORefNum* fork);

// Reads up to count bytes at the fork's position; eofErr when the end came first (actual says how much).
OSErr FSReadFork(FSIORefNum fork, UInt64 count, void* buffer, UInt64* actual);
// Writes all count bytes at the fork's position (actual says how much when it fails).
OSErr FSWriteFork(FSIORefNum fork, UInt64 count, const void* buffer, UInt64* actual);
OSErr FSSetForkPosition(FSIORefNum fork, UInt64 position);
OSErr FSGetForkSize(FSIORefNum fork, UInt64* size);
OSErr FSSetForkSize(FSIORefNum fork, UInt64 size);
// Reserves size bytes from the start of the fork, so a full disk shows before a transfer writes anything.
// File systems that cannot reserve pass. The size stays where it was, except on a file system that reserves
// only by growing the file: callers whose fork grew set its size back. Setting the size (even to the same
// value) releases what was reserved past the end.
OSErr FSReserveForkSpace(FSIORefNum fork, UInt64 size);
// Sets the permission bits (the low 12 bits of mode) of the open file itself. No name is resolved again, so
// a link put on the file's way since it was opened cannot lead the change to another file.
OSErr FSSetForkPermissionMode(FSIORefNum fork, UInt16 mode);
OSErr FSCloseFork(FSIORefNum fork);
