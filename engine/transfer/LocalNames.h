#pragma once
// Names that come from a server and become local file names. A server controls these bytes, so a name that
// would address anything but a new item directly inside the chosen folder is refused before any file
// operation sees it.

#include "platform/cf/CFString.h"

#include <string>

class FileInfoClass;

// False for "", ".", "..", and any name holding "/" or a NUL byte (length gives the real byte count, so a
// NUL inside is seen).
bool IsSafeLocalName(const char* name, size_t length);
bool IsSafeLocalName(const std::string& name);

// A relative path of a synchronisation download, normalised: empty and "." components go, ".." removes the
// component before it. False when the path is absolute, holds a NUL, is empty after normalising, or a ".."
// would climb above the local root.
bool NormaliseRelativeLocalPath(const std::string& path, std::string* normalised);

// The name a download's header gives its file: a header that is no folder renames the one file it heads.
// NULL when the items keep their own names.
CFStringRef DownloadGivenName(const FileInfoClass* header);

// The local name a download writes an item under: the given name (a single file's rename), else the item's
// own converted name in UTF-8. A relative path of a synchronisation download names its file under the local
// root; only the path's own name may become the file's name, and only when the path stays inside the root
// (false otherwise). The name is not checked here: callers refuse it with IsSafeLocalName where it must be
// one name.
bool DownloadLocalName(const FileInfoClass* entry, CFStringRef given, bool synchronisation, std::string* out);
