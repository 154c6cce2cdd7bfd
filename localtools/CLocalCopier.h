#pragma once
// Copies or moves a list of local items into a folder, duplicates them beside themselves, or deletes them
// for good, on a thread of its own. Each run makes a fresh copy object that carries its questions, names and
// progress to the main thread's port and ends with message 4; the owner deletes that object
// (DeleteLocalCopier) once it handled the message.
//
// A move first moves what it can within the destination's volume; what is left (another volume, or after
// the volume refused) is copied and its sources removed. An item that a move replaces is set aside under a
// temporary name and removed only once the new item is in place; one that holds a mounted volume stays
// under that name, and the user is asked whether to go on. An item this same run put there (two sources of
// one name) goes to the Trash instead: its source is gone already. No item is written while another transfer
// of this process writes it: the run waits until that one is done.

#include "foundation/files/CFileInfoList.h"
#include "foundation/files/LocalWrites.h"
#include "localtools/CFSCopyObject.h"
#include "localtools/CLocalCounter.h"

#include <memory>
#include <set>
#include <string>

class CLocalCopier : public CLocalCounter {
public:
    CLocalCopier() = default;
    ~CLocalCopier() override;

    // The main thread's port that every run's copy object reports to.
    void SetPortName(CFStringRef name);
    // destination NULL: each item is duplicated in its own folder.
    // neverReplace: an item whose name is taken at the destination is left out, never replacing it.
    bool StartCopy(const CFileInfoList* list, const FSSpec* destination, bool move,
                   bool neverReplace = false);
    // Deletes the listed items for good (a folder with everything in it) on the copier's thread, reporting
    // the share of the items done as progress. A stop ends it before the next item, leaving the rest. The
    // items that stayed are in the copy object's removeFailures once the run's message 4 came.
    bool StartRemove(const CFileInfoList* list);
    // The last run removed items instead of copying them.
    bool Removing() const { return removing; }
    // The folder the last run copied into; empty for a duplicate.
    const FSRef& Destination() const { return destination; }

    // The pending question's type and buttons are read from here by the main thread.
    std::unique_ptr<CFSCopyObject> copyObject;

protected:
    void Run() override;

private:
    int AskCopyQuestion(int mask, int type, const std::string& name);
    // The item's place in the folder, once no other transfer writes it; null when the run stops first.
    std::unique_ptr<LocalWrites::Claim> ClaimTarget(const std::string& folder, const std::string& name);
    // 0 moved or skipped, 1 copy it instead, 2 stop, 3 go on with the next item.
    int MoveOnVolume(const FSRef& item, const FSRef& destination);
    // The moves within a volume, then the copy pass over what is left.
    void CopyRun(std::vector<FileInfoClass*>& entries);
    // The copy pass over the items from first; false when the run ends.
    void CopyPass(std::vector<FileInfoClass*>& entries, size_t first, UInt64 total);
    void RemovePass(const std::vector<FileInfoClass*>& entries);
    bool DestinationOf(const FSRef& item, FSRef* destination) const;
    // Removes an item set aside once the new item is at target; false when it stayed.
    bool DiscardAside(const FSRef& aside, const std::string& target);
    // Puts an item set aside back under its name (what stands there now, a partial copy, is removed
    // first), or discards it once the new item is in place. False when the item set aside could not be
    // discarded (it stays under its temporary name).
    bool FinishAside(const FSRef& aside, const FSRef& folder, const std::string& name, bool keepNew);

    CFileInfoList sources;
    FSRef destination;
    bool move = false;
    bool neverReplace = false;
    std::string singleItemName;
    CFStringRef portName = nullptr;
    bool duplicate = false;
    bool removing = false;
    // The paths this run put an item at.
    std::set<std::string> written;
};

void DeleteLocalCopier(CLocalCopier* copier);
