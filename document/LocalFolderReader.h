#pragma once
// A local folder read into entries a part at a time, so that a large folder can be shown while it is read.

#include "foundation/files/FileInfoClass.h"

#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

class LocalFolderReader {
public:
    // The folder opened; false when it cannot be read. The preferences that shape the entries (hidden items,
    // permission texts) are read now, on the thread that opens.
    bool Open(const std::string& folder);
    // Up to `most` entries more (0: all that are left) appended in the folder's order; false once the folder
    // has been read to its end. Any one thread may read, one at a time.
    bool Read(std::vector<std::unique_ptr<FileInfoClass>>* entries, size_t most);

private:
    struct DirCloser {
        void operator()(DIR* dir) const { closedir(dir); }
    };
    std::unique_ptr<DIR, DirCloser> iDir;
    std::string iFolder;
    bool iShowHidden = false;
    bool iWithPerm = false;
    FSSpec iSpec{};
    bool iSpecMade = false;
};
