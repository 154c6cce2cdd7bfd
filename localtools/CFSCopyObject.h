#pragma once
// The channel and state of one copy run: the copy routines ask their questions through it, report names and
// progress, and remember the answers by question type, so that "the same for all" and "skip all" hold for
// the rest of the run. The main thread reads the pending question's type and buttons from it.

#include "foundation/files/CMacFSFinder.h"
#include "foundation/strings/CString.h"
#include "foundation/threads/CPortComm.h"
#include "localtools/LocalToolsConstants.h"

#include <atomic>
#include <ctime>
#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// What a move copied: each item's device and inode, with its status-change time and size once it was
// copied.
struct CopiedState {
    struct timespec changed;
    off_t size;
};
using CopiedItems = std::map<std::pair<dev_t, ino_t>, CopiedState>;

class CFSCopyObject : public CPortComm {
public:
    using StopCallback = bool (*)(void* data);

    CFSCopyObject();
    ~CFSCopyObject() override;

    // Asks unless an earlier answer of that type was "the same for all" (go on) or "skip all" (skip). With
    // newName given, answer 47 with a name comes back as kAskNewName and that name.
    int Ask(int mask, int type, uintptr_t datum, std::string* newName = nullptr);
    // The same with the item's name as the question's datum.
    int AskAbout(int mask, int type, const std::string& name);

    // The name of the item being copied, as the datum of a question about it.
    uintptr_t ItemDatum() const { return reinterpret_cast<uintptr_t>(itemName.Get()); }

    // Sets the statistics' start times to now and clears the bytes done.
    void StartClock();
    // The stop callback's answer; false when none is set.
    bool StopNow() { return stopCallback != nullptr && stopCallback(stopData); }
    // The item is left out: its bytes count as done.
    void CountSkipped(UInt64 bytes);
    // The item being copied from now on; its name goes to the main thread (message 9, throttled).
    void SetItemName(const std::string& name);
    // The share of a removal's items done, as the file progress with the time left (items are no bytes: no
    // rate), at most every kRemoveProgressInterval.
    void SendRemoveProgress(UInt64 done, UInt64 total);

    std::atomic<int> questionType{0}; // 0: none pending
    int answers[kCopyQuestionTypes] = {};
    std::atomic<int> buttonMask{0};
    StopCallback stopCallback = nullptr;
    void* stopData = nullptr;
    CString itemName;
    CMacFSFinder finder;
    bool replacing = false;   // the file being written replaces an existing one
    // A run that may never replace or merge into what is at a top-level item's name (a rename's move): a
    // conflict, even one that appears after any check, leaves both as they are.
    bool neverReplace = false;
    std::string nameOverride; // the name of the next top-level copy, when not empty
    int skippedItems = 0;     // items left out by a skip answer in this run
    CopiedItems* copiedItems = nullptr; // set while a move copies: what arrived, so only that is removed
    // The items a removal left, each path with the errno value of its failure; read once message 4 came.
    std::vector<std::pair<std::string, int>> removeFailures;

protected:
    bool ShouldStop() override { return StopNow(); }
};
