#pragma once
// The local copy routines: one item (a file, or a folder with everything in it) into a folder, with its data,
// its extended attributes (the other named forks and the type and creator codes) and its catalog information
// (mode, owner, access and modification times, the immutable flag). Conflicts and errors become questions
// through the copy object. Results are file errors: noErr, kCopyErrStopped, paramErr, memFullErr,
// kCopyErrInsideSource, or another error of the file system.

#include "localtools/CFSCopyObject.h"
#include "platform/files/FilesTypes.h"

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

// The parameters of one top-level item.
struct CopyParams {
    std::unique_ptr<char[]> buffer;
    UInt32 bufferSize = 0;
    UTCDateTime busyDate{};
    bool dropBox = false;    // the destination may be written but not read: no busy marks, no catalog
    bool localVolume = true; // every volume is local here
};

// One fork of an item: the data fork (empty name) or an extended attribute.
struct ForkEntry {
    std::string name;
    UInt64 size = 0;
    bool written = false;
};

// One folder level of a copy.
struct CopyFolderState {
    FSRef source;
    FSRef destination; // the folder that receives the copy
    CopyParams* params = nullptr;
    int level = 0;
};

OSErr CopyLocalObject(CFSCopyObject* copy, const FSRef* source, const FSRef* destination, UInt64 totalBytes,
                      CFSCopyObject::StopCallback stop, void* stopData);
OSErr CopyFileEntry(CFSCopyObject* copy, const FSRef* source, const FSRef* destination, CopyParams* params);
OSErr CopyFolderEntry(CFSCopyObject* copy, const FSRef* source, const FSRef* destination, CopyParams* params);

// One file (or link) under name in the destination folder. A replacement is written under a temporary name
// and renamed over the old file only when complete. A file left out after a question is success.
OSErr CopyFileItem(CFSCopyObject* copy, const FSRef* source, const struct stat& info,
                   const FSRef* destination, const std::string& name, CopyParams* params, FSRef* newItem);
OSErr CopyFolderLevel(CFSCopyObject* copy, const CopyFolderState& state);

// Every fork of an open item into the open destination: the data (fileSize bytes) and the attributes.
// kCopySkipped when a question left the item out.
OSErr CopyItemForks(CFSCopyObject* copy, int sourceFd, int destinationFd, CopyParams* params,
                    UInt64 fileSize);
// The extended attributes of an open item (none where the file system keeps none).
OSErr GetForkList(int fd, std::vector<ForkEntry>* forks);
// A drop box cannot be read back, so every attribute is written before the data.
OSErr OpenDestinationForks(CFSCopyObject* copy, int sourceFd, int destinationFd,
                           std::vector<ForkEntry>* forks);
OSErr CopyOneFork(CFSCopyObject* copy, int sourceFd, int destinationFd, ForkEntry* fork, CopyParams* params);
void CloseForks(std::vector<ForkEntry>* forks);

// Duplicating in place: the first free name of "<name> copy", "<name> copy 1" ... "<name> copy 98", only when
// the destination is the source's own folder.
bool MakeCopyName(const FSRef* source, const FSRef* destination, std::string* name);

// Removes an item (a folder with everything in it, immutable items unlocked first; links are removed, never
// followed). When that fails the item goes to the user's Trash; but a volume mounted at or below the item is
// never entered, and then the item stays where it is (fBsyErr) with the volume and the folders holding it.
OSErr DeleteLocalObject(CFSCopyObject* copy, const FSRef* item);
OSErr DeleteFolderContents(int folderFd);
// Removes the source of a move, but only what the copy took and nothing that changed since: an item added
// to a folder meanwhile, or written to after its copy, stays with its folders. fBsyErr when anything stayed,
// and then nothing goes to the Trash.
OSErr DeleteMovedSource(CFSCopyObject* copy, const FSRef* item, CopiedItems& copied);
// Notes an item as arrived whole, when the run keeps such notes.
void NoteCopied(CFSCopyObject* copy, const struct stat& source);

UInt32 GetCopyBufferSize(const FSRef* source, const FSRef* destination);
UInt32 VolumeBufferSize(dev_t volume);
UTCDateTime GetBusyDate();
// errFSNotAFolder for anything but a folder.
OSErr IsDropBoxFolder(const FSRef* folder, bool* dropBox);
// kCopyErrInsideSource when the destination is the source or lies anywhere below it, else noErr.
OSErr IsInsideFolder(const FSRef* source, const FSRef* destination);
// The item stands in the folder, however either was named (a destination may be a link to the folder).
bool IsInFolder(const FSRef& item, const FSRef& folder);

// Moves the item at name in folder out of the way under a free temporary name; aside is the moved item.
bool SetAsideInFolder(const FSRef* folder, const std::string& name, FSRef* aside);
