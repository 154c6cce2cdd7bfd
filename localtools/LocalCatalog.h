#pragma once
// The catalog information of a local item through an open descriptor: mode, owner, access and modification
// times, and the immutable flag (the locked item of the copy engine). Creation dates cannot be set here.

#include <sys/stat.h>

// The extended attribute that holds the type code of an item.
constexpr const char* kTypeAttribute = "user.kestrow.type";

// ENOSPC and EDQUOT: the disk (or the user's share of it) is full.
bool IsDiskFullErrno(int error);

// Owner (best effort: only root may give an item away), then mode, then the two times. False when the mode or
// the times could not be set.
bool SetCatalogInfo(int fd, const struct stat& info);
bool IsImmutable(int fd);
// False when the flag could not be changed (only root may, and not on every file system).
bool SetImmutable(int fd, bool on);
