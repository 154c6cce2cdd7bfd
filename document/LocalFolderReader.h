#pragma once
// A local folder read into entries a part at a time, so that a large folder can be shown while it is read.

#include "foundation/files/FileInfoClass.h"

#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

class LocalFolderReader {
public:
    LocalFolderReader() = default;
    LocalFolderReader(const LocalFolderReader&) = delete;
    LocalFolderReader& operator=(const LocalFolderReader&) = delete;
    ~LocalFolderReader();
    // The folder opened; false when it cannot be read. The preferences that shape the entries (hidden items,
    // permission texts) are read now, on the thread that opens.
    bool Open(const std::string& folder);
    // The entries of up to `most` names more (0: all that are left) appended in the folder's order, those
    // gone since left out; false once the folder has been read to its end. Any one thread may read, one at a
    // time.
    bool Read(std::vector<std::unique_ptr<FileInfoClass>>* entries, size_t most);

    // An item by its name alone, as the folder lists it: far quicker to read than the item itself, and
    // enough to tell which items a pane sorted by name shows first.
    struct Name {
        std::string name;
        bool folder = false;
    };
    using Names = std::vector<Name>;
    // Up to `most` names more (0: all that are left), hidden ones only when they are shown; false once the
    // folder has been read to its end.
    bool ReadNames(std::vector<Name>* names, size_t most);
    // The entry of an item named by ReadNames; nullptr when it has gone since. Any number of threads may
    // make entries at once, once the names are read.
    std::unique_ptr<FileInfoClass> MakeEntry(const std::string& name) const;

private:
    bool Shown(const char* name) const;

    struct DirCloser {
        void operator()(DIR* dir) const { closedir(dir); }
    };
    std::unique_ptr<DIR, DirCloser> iDir;
    // Kept open after the names are read, for the entries made of them.
    int iFolderFd = -1;
    std::string iFolder;
    bool iShowHidden = false;
    bool iWithPerm = false;
    FSSpec iSpec{};
    bool iSpecMade = false;
};
