#pragma once
// Names that come from a server and become local file names. A server controls these bytes, so a name that
// would address anything but a new item directly inside the chosen folder is refused before any file
// operation sees it.

#include <string>

// False for "", ".", "..", and any name holding "/" or a NUL byte (length gives the real byte count, so a
// NUL inside is seen).
bool IsSafeLocalName(const char* name, size_t length);
bool IsSafeLocalName(const std::string& name);

// A relative path of a synchronisation download, normalised: empty and "." components go, ".." removes the
// component before it. False when the path is absolute, holds a NUL, is empty after normalising, or a ".."
// would climb above the local root.
bool NormaliseRelativeLocalPath(const std::string& path, std::string* normalised);
