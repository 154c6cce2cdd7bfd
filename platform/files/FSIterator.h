#pragma once
// Walks the items of one folder, one at a time, with the catalog information of each (not following links).

#include "platform/files/FilesTypes.h"

#include <dirent.h>

class FSIterator {
public:
    FSIterator() = default;
    ~FSIterator();
    FSIterator(const FSIterator&) = delete;
    FSIterator& operator=(const FSIterator&) = delete;

    // errFSNotAFolder for anything but a folder (a link to a folder included).
    OSErr Open(const FSRef* folder);
    // The next item other than "." and ".."; errFSNoMoreItems at the end. Items that vanish between the
    // listing and their look-up are skipped. Any out pointer may be NULL.
    OSErr Next(FSRef* item, std::string* name, FSCatalogInfo* info);
    void Close();

private:
    DIR* dir_ = nullptr;
    std::string path_;
};
