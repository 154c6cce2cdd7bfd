#pragma once
// The local file a remote file is downloaded into for editing: in the user's private temporary folder under
// the file's own name, or, when that name is taken, in the first free numbered folder "KestrowTmp0",
// "KestrowTmp1", ... beside it. The numbered folders stay: they are small and private.

#include "platform/files/FilesTypes.h"

#include <string>

class CTempEditFile {
public:
    // False, with nothing made, when the name is no single path component ("", ".", "..", a "/" or a NUL in
    // it: a name from a server stays in its folder) or no file could be made. On success *spec names the
    // new empty file.
    static bool CreateTempEditFile(const std::string& name, FSSpec* spec);
    // The same in another folder (tests).
    static bool CreateTempEditFileIn(const std::string& folder, const std::string& name, FSSpec* spec);
    static bool IsOneComponent(const std::string& name);
};
