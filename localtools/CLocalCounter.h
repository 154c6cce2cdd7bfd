#pragma once
// Counts the folders and files of a selection (or of one folder) and totals their sizes on a thread of its
// own. The owner starts it, polls IsDone() and then reads the walk record's counts and the two totals. The
// base of the other local tree workers and of the copier.

#include "foundation/files/CFileInfoList.h"
#include "foundation/files/CMacFSFinder.h"
#include "foundation/threads/CProtected.h"
#include "foundation/threads/CThread.h"

#include <memory>

class CLocalCounter : public CThread {
public:
    CLocalCounter();
    ~CLocalCounter() override;

    // A copy of the items is counted: files by their own sizes, folders with everything below them.
    bool StartForItems(const CFileInfoList* items, int sizeMode);
    // Everything below one folder.
    bool StartForSpec(const FSSpec* folder, int sizeMode);

    // True while no run goes on.
    bool IsDone() { return done.Read(); }

    CMacFSFinder finder;
    FSSpec target;                        // the folder of a single-folder run
    std::unique_ptr<CFileInfoList> items; // list mode while set
    UInt64 logicalTotal = 0;              // 0 after a stopped count
    UInt64 physicalTotal = 0;
    int sizeMode = 0;

protected:
    void Run() override;
    // Waits for a previous run to end (its inputs are about to be replaced), then clears the done flag.
    void BeginRun();
    void EndRun() { done.Write(true); }

private:
    CProtected<bool> done{true};
};

// The stop probe of the walks: the worker thread's stop request; false without a worker.
bool LocalStopCallback(void* worker, const FSSpec* item);
