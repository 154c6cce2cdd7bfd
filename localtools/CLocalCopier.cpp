/*
 * Copies, moves, duplicates or removes a list of local items on the worker thread. A Start method
 * stores the list and mode; Run then creates a fresh CFSCopyObject for the run, connects it to the
 * port, and picks RemovePass or CopyRun. CopyRun first moves items whose destination is on their
 * own volume, then sizes the rest, and CopyPass copies them. CopyPass claims each target name
 * against other transfers and sets an existing item aside until the copy's outcome is known.
 * written records every path this run produced.
 */
#include "localtools/CLocalCopier.h"

#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/files/FileNames.h"
#include "foundation/prefs/NAppHelp.h"
#include "localtools/CopyRoutines.h"
#include "platform/folders/Trash.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

// Serves both as the copy object's stop callback and as the copy routines' probe. Its data is the
// copier as CThread*, as Run and CopyPass pass it.
bool CopierStopProbe(void* copier) {
    return copier != nullptr && static_cast<CThread*>(copier)->IsStopRequested();
}

// lstat does not follow links, so a link to a folder counts as a file. On failure *isFolder is
// left untouched, so callers start it as false.
bool Exists(const std::string& path, bool* isFolder) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return false;
    *isFolder = S_ISDIR(st.st_mode);
    return true;
}

} // namespace

// The run is stopped and waited for first, because Run reads portName.
CLocalCopier::~CLocalCopier() {
    StopAndWaitForRun();
    if (portName != nullptr)
        CFRelease(portName);
}

void DeleteLocalCopier(CLocalCopier* copier) {
    // Only between runs: an earlier run's end handled late must not take the object a later run is using.
    if (copier != nullptr && copier->IsDone())
        copier->copyObject.reset();
}

// Retaining before releasing keeps the string alive when the same name is set again.
void CLocalCopier::SetPortName(CFStringRef name) {
    if (name != nullptr)
        CFRetain(name);
    if (portName != nullptr)
        CFRelease(portName);
    portName = name;
}

// A null destinationSpec means duplicate, where each item goes to its own parent. A destination
// that cannot be resolved stays empty, so each item then meets the create-error question instead
// of arriving. Only a one-item list records singleItemName.
bool CLocalCopier::StartCopy(const CFileInfoList* list, const FSSpec* destinationSpec, bool moveFlag,
                             bool neverReplaceFlag) {
    BeginRun();
    removing = false;
    duplicate = destinationSpec == nullptr;
    destination = FSRef{};
    if (!duplicate && FSpMakeFSRef(destinationSpec, &destination) != noErr)
        destination = FSRef{};
    sources = list != nullptr ? *list : CFileInfoList();
    move = moveFlag;
    neverReplace = neverReplaceFlag;
    singleItemName.clear();
    FileInfoClass* first = nullptr;
    int pos = 0;
    if (sources.GetCount() == 1 && sources.GetNext(&first, &pos) && first->spec != nullptr)
        singleItemName = first->spec->name;
    return Start(false);
}

bool CLocalCopier::StartRemove(const CFileInfoList* list) {
    BeginRun();
    removing = true;
    duplicate = false;
    destination = FSRef{};
    sources = list != nullptr ? *list : CFileInfoList();
    move = false;
    neverReplace = false;
    singleItemName.clear();
    return Start(false);
}

int CLocalCopier::AskCopyQuestion(int mask, int type, const std::string& name) {
    return copyObject->AskAbout(mask, type, name);
}

bool CLocalCopier::DiscardAside(const FSRef& aside, const std::string& target) {
    // What this run put there has no source left: these bytes are all that is left of it.
    if (written.count(target) != 0)
        return MoveToTrash(aside.path, nullptr, target) == 0;
    return DeleteLocalObject(copyObject.get(), &aside) == noErr;
}

// With keepNew and the new item present, the set-aside item is discarded. Otherwise any new item
// there, complete or partial, is removed and the set-aside item is renamed back to name; this
// counts as finished whatever the rename returns.
bool CLocalCopier::FinishAside(const FSRef& aside, const FSRef& folder, const std::string& name,
                               bool keepNew) {
    const std::string target = PathJoin(folder.path, name);
    FSRef current;
    const bool newThere = FSPathMakeRef(target.c_str(), &current, nullptr) == noErr;
    if (keepNew && newThere)
        return DiscardAside(aside, target);
    if (newThere)
        DeleteLocalObject(copyObject.get(), &current);
    FSRenameUnicode(&aside, name, nullptr);
    return true;
}

// A duplicate's destination is the item's own parent. Otherwise it is the shared destination, and
// the result is false when that was never resolved.
bool CLocalCopier::DestinationOf(const FSRef& item, FSRef* folder) const {
    if (!duplicate) {
        *folder = destination;
        return !destination.path.empty();
    }
    return FSGetParentRef(&item, folder) == noErr;
}

// Waits until no other transfer holds the target path. A stop request ends the wait, and callers
// treat a null claim as a stop.
std::unique_ptr<LocalWrites::Claim> CLocalCopier::ClaimTarget(const std::string& folder,
                                                              const std::string& name) {
    return LocalWrites::WaitToClaim(
        PathJoin(folder, name), [this] { return IsStopRequested(); },
        [&] {
            // The pane says why nothing moves; unthrottled, or a name sent just before would drop it.
            CFStringRef shown = CreateCFStringFromFileName(name);
            const QByteArray text = NAppHelp::LocalizedText("CopyWaitTarget")
                                        .replace(QLatin1String("%@"), CFStringGetQString(shown))
                                        .toUtf8();
            if (shown != nullptr)
                CFRelease(shown);
            copyObject->SendData(kMsgStatusText, text.constData(), static_cast<int>(text.size()), true);
        });
}

// Moves item into folder on one volume. It returns 0 when the item is handled or left out, 1 when
// it must be copied instead, and 2 to stop. The paths that ask a question pass that question's
// answer on.
int CLocalCopier::MoveOnVolume(const FSRef& item, const FSRef& folder) {
    const std::string name = PathLastComponent(item.path);
    if (IsInsideFolder(&item, &folder) != noErr)
        return AskCopyQuestion(kButtonsGoOnStop, kQInsideSource, name);
    if (IsInFolder(item, folder))
        return 0; // it is there already
    // Another transfer writing that name is let finish first: asked about a half-written item, a "replace"
    // would set it aside and remove it while its writer goes on, and that writer's source with it.
    const std::unique_ptr<LocalWrites::Claim> claim = ClaimTarget(folder.path, name);
    if (!claim)
        return 2;
    FSRef aside;
    bool setAside = false;
    for (;;) {
        const OSErr error = FSMoveObject(&item, &folder, nullptr);
        if (error == noErr) {
            const std::string target = PathJoin(folder.path, name);
            const bool discarded = !setAside || DiscardAside(aside, target);
            written.insert(target);
            if (!discarded)
                return AskCopyQuestion(kButtonsGoOnStop, kQCannotRemove, name);
            return 0;
        }
        if (error == dupFNErr && neverReplace)
            return AskCopyQuestion(kButtonsGoOnStop, kQCreateError, name) == kAskStop ? 2 : 0;
        // Only the first conflict asks. With the existing item set aside under another name, the
        // loop retries the move once; a second conflict falls through to the restore below.
        if (error == dupFNErr && !setAside) {
            bool isFolder = false;
            Exists(PathJoin(folder.path, name), &isFolder);
            const int answer = AskCopyQuestion(kButtonsAll, isFolder ? kQFolderExists : kQFileExists, name);
            if (answer != kAskGoOn)
                return answer == kAskStop ? 2 : 0;
            if (!SetAsideInFolder(&folder, name, &aside))
                return AskCopyQuestion(kButtonsGoOnStop, kQCannotRemove, name);
            setAside = true;
            continue;
        }
        // Any failure after a set-aside puts the old item back under its name before reporting.
        if (setAside)
            FSRenameUnicode(&aside, name, nullptr);
        // These errors mean the move cannot be done here, so the caller copies the item instead.
        if (error == diffVolErr || error == paramErr)
            return 1;
        return AskCopyQuestion(kButtonsGoOnStop, kQCreateError, name);
    }
}

void CLocalCopier::Run() {
    // A new copy object is made for each run, so answers and counters never carry over from the
    // previous run.
    copyObject = std::make_unique<CFSCopyObject>();
    CFSCopyObject* copy = copyObject.get();
    copy->stopCallback = CopierStopProbe;
    copy->stopData = static_cast<CThread*>(this);
    copy->neverReplace = neverReplace;
    if (portName != nullptr)
        copy->ConnectToPort(portName);
    copy->StartClock();
    copy->CreatePipe();
    finder.callback = LocalStopCallback;
    finder.context = static_cast<CThread*>(this);

    written.clear();
    std::vector<FileInfoClass*> entries;
    FileInfoClass* entry = nullptr;
    int pos = 0;
    // The list is read into a vector first, so both passes can index entries and return to them.
    while (sources.GetNext(&entry, &pos))
        entries.push_back(entry);
    if (removing)
        RemovePass(entries);
    else
        CopyRun(entries);

    duplicate = false;
    copy->SendFinished();
    EndRun();
}

// With move, entries are moved on their volume until the first one that must be copied. From then
// on moving stops, and that entry and every later one are sized and copied. For entries A, B, C,
// where A moves and B is on another volume, firstCopy is 1 and CopyPass copies B and C. Without
// move, firstCopy is 0; if every entry moved, CopyPass does not run.
void CLocalCopier::CopyRun(std::vector<FileInfoClass*>& entries) {
    // First pass: moves within the destination's volume, then the sizes of everything left to copy.
    bool moving = move;
    size_t firstCopy = move ? entries.size() : 0;
    UInt64 total = 0;
    for (size_t i = 0; i < entries.size() && !IsStopRequested(); ++i) {
        FSRef item, folder;
        // Sizes start at 0, so an entry that is passed over adds nothing to total.
        entries[i]->size = 0;
        if (entries[i]->spec == nullptr || FSpMakeFSRef(entries[i]->spec, &item) != noErr)
            continue;
        if (!DestinationOf(item, &folder)) {
            // The destination is gone: nothing can arrive there, and the run must not look done.
            if (AskCopyQuestion(kButtonsGoOnStop, kQCreateError, PathLastComponent(item.path)) == kAskStop)
                RequestStop();
            continue;
        }
        if (moving) {
            struct stat st {};
            // Sharing the destination folder's device is the condition for a move. A failing stat
            // leads to copying instead.
            const int result = stat(folder.path.c_str(), &st) == 0 && st.st_dev == item.device
                                   ? MoveOnVolume(item, folder)
                                   : 1;
            if (result == 2)
                RequestStop();
            if (result != 1)
                continue;
            moving = false;
            firstCopy = i;
        }
        if (FSRefIsDirectory(&item)) {
            finder.SetCounts(0, 0);
            const UInt64 size = finder.CountSpec(entries[i]->spec);
            // A stopped count ends the sizing loop.
            if (size == CMacFSFinder::kCountStopped)
                break;
            entries[i]->size = size;
        } else {
            FSCatalogInfo info;
            if (FSGetCatalogInfo(&item, &info) == noErr)
                entries[i]->size = info.dataLogicalSize + info.rsrcLogicalSize;
        }
        total += entries[i]->size;
    }
    if (!IsStopRequested() && firstCopy < entries.size())
        CopyPass(entries, firstCopy, total);
}

namespace {

// Probed before every item a removal meets: counts it for the progress, and answers the stop request.
struct RemoveProgress {
    CThread* worker;
    CFSCopyObject* copy;
    UInt64 total;
    UInt64 done = 0;
};

bool RemoveProbe(void* context) {
    auto* progress = static_cast<RemoveProgress*>(context);
    progress->copy->SendRemoveProgress(++progress->done, progress->total);
    return progress->worker->IsStopRequested();
}

} // namespace

void CLocalCopier::RemovePass(const std::vector<FileInfoClass*>& entries) {
    // Counted first, so that the pane can show how much of the removal is done.
    finder.SetCounts(0, 0);
    std::vector<std::string> paths;
    for (const FileInfoClass* entry : entries) {
        const std::string path = entry->spec != nullptr ? FSSpecPath(*entry->spec) : std::string();
        // An empty path or the root is left out of both the count and the removal.
        if (path.empty() || path == "/")
            continue;
        paths.push_back(path);
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            finder.CountPath(path.c_str()) == CMacFSFinder::kCountStopped)
            return;
    }
    // The total is the top-level paths plus the files and folders the finder counted across all of
    // them, since its counts were reset only once.
    RemoveProgress progress{this, copyObject.get(), paths.size() + finder.files + finder.folders};
    for (const std::string& path : paths) {
        if (IsStopRequested())
            return;
        progress.copy->SetItemName(PathLastComponent(path));
        // errno is cleared first, so a failure that sets none is recorded as EIO.
        errno = 0;
        const bool removed = DeleteCPathRecursive(path.c_str(), RemoveProbe, &progress);
        if (IsStopRequested())
            return; // what the stop left is no failure
        if (!removed)
            progress.copy->removeFailures.push_back({path, errno != 0 ? errno : EIO});
        // Each finished path counts as one more item; the call is still throttled.
        progress.copy->SendRemoveProgress(++progress.done, progress.total);
    }
}

void CLocalCopier::CopyPass(std::vector<FileInfoClass*>& entries, size_t first, UInt64 total) {
    CFSCopyObject* copy = copyObject.get();
    copy->nameOverride.clear();
    for (size_t i = first; i < entries.size() && !IsStopRequested(); ++i) {
        FSRef item, folder;
        if (entries[i]->spec == nullptr || FSpMakeFSRef(entries[i]->spec, &item) != noErr ||
            !DestinationOf(item, &folder))
            continue;
        if (move && IsInFolder(item, folder))
            continue; // it is there already: never a conflict with itself
        // A lone item keeps the name it was given; one given by its path alone has its own.
        const bool named = entries.size() == 1 && !singleItemName.empty();
        const std::string name = named ? singleItemName : PathLastComponent(item.path);
        // Held until the item and the removal of its source are done. A duplicate takes a free name of its
        // own and never meets another writer.
        std::unique_ptr<LocalWrites::Claim> claim;
        // A null claim means a stop was requested while waiting, and that ends the pass.
        if (!duplicate && !(claim = ClaimTarget(folder.path, name)))
            return;
        FSRef aside;
        bool setAside = false;
        bool isFolder = false;
        // A run that never replaces learns of a taken name only from the creation itself, which refuses
        // it whenever it came.
        if (move && !neverReplace && Exists(PathJoin(folder.path, name), &isFolder)) {
            const int answer = AskCopyQuestion(kButtonsAll, isFolder ? kQFolderExists : kQFileExists, name);
            if (answer == kAskStop)
                return;
            if (answer != kAskGoOn)
                continue;
            // When the set-aside fails and the user goes on, the copy proceeds with the existing
            // item still in place.
            setAside = SetAsideInFolder(&folder, name, &aside);
            if (!setAside && AskCopyQuestion(kButtonsGoOnStop, kQCannotRemove, name) == kAskStop)
                return;
        }
        if (named)
            copy->nameOverride = singleItemName;

        struct statvfs volume {};
        const UInt64 size = entries[i]->size;
        // For example, 5 GB to copy with 4 GB available (f_bavail times f_frsize) asks; a folder's
        // size is its counted total. A skip restores any set-aside item and removes the entry's
        // size from total, so the progress does not wait for those bytes.
        if (statvfs(folder.path.c_str(), &volume) == 0 &&
            size > static_cast<UInt64>(volume.f_bavail) * volume.f_frsize) {
            const int answer = AskCopyQuestion(kButtonsGoOnStopSkip, kQDiskFull, name);
            if (answer != kAskGoOn) {
                if (setAside)
                    FinishAside(aside, folder, name, false);
                if (answer == kAskStop)
                    return;
                total -= size;
                copy->nameOverride.clear();
                continue;
            }
        }

        // Compared after the copy to learn whether a skip answer left part of this item out.
        const int skippedBefore = copy->skippedItems;
        CopiedItems copied;
        // Only a move collects what arrived, for DeleteMovedSource.
        copy->copiedItems = move ? &copied : nullptr;
        const OSErr error =
            CopyLocalObject(copy, &item, &folder, total, CopierStopProbe, static_cast<CThread*>(this));
        copy->copiedItems = nullptr;
        // The set-aside item is discarded only when the copy succeeded. Otherwise it is restored
        // over any partial copy.
        const bool finished = !setAside || FinishAside(aside, folder, name, error == noErr);
        if (error == noErr)
            written.insert(PathJoin(folder.path, name));
        if (!finished && AskCopyQuestion(kButtonsGoOnStop, kQCannotRemove, name) == kAskStop)
            return;
        if (error == noErr) {
            // A source is removed only when all of it arrived: nothing in it was left out by a skip.
            if (move && copy->skippedItems == skippedBefore &&
                DeleteMovedSource(copy, &item, copied) != noErr)
                AskCopyQuestion(kButtonsGoOnStop, kQDeleteError, name);
            continue;
        }
        if (error == kCopyErrInsideSource) {
            if (AskCopyQuestion(kButtonsGoOnStop, kQInsideSource, name) == kAskStop)
                return;
            continue;
        }
        // Any other copy error ends the whole pass, with no question asked here.
        return;
    }
}
