#pragma once
// Walks the items of one folder, one at a time, with the catalog information of each. The items are looked
// at without following links; the folder itself may be reached through one, as a pane's folder may.

#include "platform/files/FilesTypes.h"

#include <dirent.h>

class FSIterator {
public:
    FSIterator() = default;
    ~FSIterator();
    FSIterator(const FSIterator&) = delete;
    FSIterator& operator=(const FSIterator&) = delete;

    // errFSNotAFolder for anything but a folder or a link to one.
    OSErr Open(const FSRef* folder);
    // The next item other than "." and ".."; errFSNoMoreItems at the end. Items that vanish between the
    // listing and their look-up are skipped. Any out pointer may be NULL.
    OSErr Next(FSRef* item, std::string* name, FSCatalogInfo* info);
    void Close();

private:
    DIR* dir_ = nullptr;
    std::string path_;
};
