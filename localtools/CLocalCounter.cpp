/*
 * Runs a count on the worker thread: each start call waits for any earlier run to end, stores its
 * inputs and starts the thread, and Run either walks one folder or goes through a copy of the
 * selection, then sets the done flag that IsDone reports. The walks' stop probe asks the thread's
 * stop request, so a stopped count leaves a logical total of 0.
 */
#include "localtools/CLocalCounter.h"

#include "foundation/files/FileManager.h"

#include <chrono>
#include <thread>

CLocalCounter::CLocalCounter() = default;

CLocalCounter::~CLocalCounter() {
    StopAndWaitForRun();
}

void CLocalCounter::BeginRun() {
    // Polls every 5 ms instead of blocking; the inputs set after this must not change under a walk
    // still running.
    while (IsRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Cleared before Start, so an owner polling IsDone right after the start call never sees the
    // previous run's true.
    done.Write(false);
}

bool LocalStopCallback(void* worker, const FSSpec*) {
    return worker != nullptr && static_cast<CThread*>(worker)->IsStopRequested();
}

bool CLocalCounter::StartForItems(const CFileInfoList* list, int mode) {
    BeginRun();
    logicalTotal = 0;
    items = std::make_unique<CFileInfoList>();
    if (list != nullptr)
        *items = *list;
    sizeMode = mode;
    return Start(false);
}

bool CLocalCounter::StartForSpec(const FSSpec* folder, int mode) {
    BeginRun();
    logicalTotal = 0;
    items.reset();
    target = folder != nullptr ? *folder : FSSpec{};
    sizeMode = mode;
    return Start(false);
}

void CLocalCounter::Run() {
    finder.callback = LocalStopCallback;
    finder.context = static_cast<CThread*>(this);
    if (!items) {
        finder.SetCounts(0, 0);
        // The record's counts are zeroed first, so files and folders hold this folder's contents
        // only.
        const UInt64 sum = finder.CountSpec(&target);
        logicalTotal = sum == CMacFSFinder::kCountStopped ? 0 : sum;
        physicalTotal = finder.onDisk;
    } else {
        finder.SetCounts(0, 0);
        logicalTotal = physicalTotal = 0;
        FileInfoClass* entry = nullptr;
        int pos = 0;
        while (items->GetNext(&entry, &pos)) {
            FSRef ref;
            FSCatalogInfo info;
            // An entry with no spec, or whose ref or catalog info cannot be had, is left out of
            // every count.
            if (entry->spec == nullptr || FSpMakeFSRef(entry->spec, &ref) != noErr ||
                FSGetCatalogInfo(&ref, &info) != noErr)
                continue;
            if ((info.nodeFlags & kFSNodeIsDirectoryMask) == 0) {
                ++finder.files;
                logicalTotal += info.dataLogicalSize + info.rsrcLogicalSize;
                physicalTotal += info.dataPhysicalSize + info.rsrcPhysicalSize;
                continue;
            }
            ++finder.folders;
            // The folder itself was counted above; CountSpec adds what lies below it.
            const UInt64 sum = finder.CountSpec(entry->spec); // adds to the record's counts
            if (sum == CMacFSFinder::kCountStopped) {
                // Only the logical total is zeroed on a stop; the physical total keeps what was
                // summed so far.
                logicalTotal = 0;
                break;
            }
            logicalTotal += sum;
            physicalTotal += finder.onDisk;
        }
        // The copy is freed once counted.
        items.reset();
    }
    EndRun();
}
