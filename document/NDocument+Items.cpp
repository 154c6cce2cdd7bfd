// The document's actions that remove, create, duplicate or measure the items of a pane: delete (into the
// Trash, or ejecting volumes), new folder, rename in place, folder sizes, duplicate and alias.
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/LinkClipboard.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/files/NMacFS.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NQuestion.h"
#include "platform/appkit/NSApplication.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"
#include "platform/folders/Trash.h"
#include "platform/sound/Sounds.h"
#include "platform/strings/ShownText.h"
#include "platform/strings/StringTable.h"
#include "platform/udisks/VolumeEjector.h"
#include "window/LocalWorkers.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/WndController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

using namespace document;

namespace {

// Attributes that let a row be counted by CalcDirSize. Any one of the bits is enough, since the
// test there is a bitwise AND that only needs to be non-zero.
constexpr uint32_t kAttribCountable = kAttribFolder | kAttribAlias | kAttribEnterable;
// Marks an entry as a folder still waiting for its name. NewFolder gives it to the remote
// placeholder and to the freshly made local folder alike.
constexpr uint32_t kAttribNewFolder = kAttribFolder | kAttribNewItem;
// Localized text shown in a row's size column while its count is pending.
constexpr const char* kCalcIndicatorKey = "CalcIndicator";
// Appended to the item's full path to form the link's path, e.g. "/home/a/Notes" becomes
// "/home/a/Notes alias" in the same folder.
constexpr const char* kAliasSuffix = " alias";

QString Text(const char* key) {
    return LoadLocalized(QString::fromLatin1(key));
}

// The parent-folder row is listed like an item, so every action skips it. A null row is not an up
// row.
bool IsUpRow(const NFileBrowserRow* row) {
    return row != nullptr && row->iName == QLatin1String("..");
}

// The local path of a row's item; empty for rows without one.
std::string LocalPathOf(const NFileBrowserRow* row) {
    const FileInfoClass* item = row ? row->ItemID() : nullptr;
    return item != nullptr && item->spec != nullptr ? FSSpecPath(*item->spec) : std::string();
}

bool IsS3(const NFileBrowser* pane) {
    return pane->iConnectInfo && pane->iConnectInfo->protocol == kServerProtocolAmazonS3;
}

// Only a remote pane can be busy here; a local pane always answers false, whatever it is doing.
bool RemoteIsBusy(const NFileBrowser* pane) {
    return pane->Type() == kPaneRemote && pane->iAsyncCommand != kCmdIdle;
}

} // namespace

// True only for a name that stands for exactly one item inside a folder. Empty, ".", "..",
// anything with a slash and anything with a NUL are refused, so "a/b" fails while "..x" passes.
bool NDocument::IsSingleItemName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// ---- Deleting ----

void NDocument::DeleteItem(NFileBrowser* pane) {
    // With no item list the selection of the given pane is deleted, and it is not treated as a
    // drag.
    DeleteDraggedItems(nullptr, pane);
}

void NDocument::DeleteDraggedItems(const std::vector<NFileBrowserRow*>* items, NFileBrowser* brws) {
    NFileBrowser* pane = brws != nullptr ? brws : SelectedBrowser();
    if (pane == nullptr || pane->IsLocked())
        return;
    // A drop counts as a drag only with both the list and the pane. A list without a pane falls
    // back to the selected browser's selection.
    const bool dragged = items != nullptr && brws != nullptr;
    // Dropped items always go to the Trash. Selected ones go there when the preference says so, or
    // when there are no preferences at all.
    const bool toTrash = dragged || NPrefs::Shared() == nullptr || NPrefs::Shared()->MoveToTrash();
    const bool local = pane->Type() == kPaneLocal;
    const bool archive = local && pane->ContainsZipListing() != nullptr;
    std::vector<NFileBrowserRow*> rows = dragged ? *items : pane->SelectedRows();
    // The answer comes later, through DeleteItems. The context is held in a shared_ptr so the
    // callback can be copied, while the unique_ptr inside is moved out on the first answer. The
    // QPointer drops the answer if the document is already gone.
    auto openConfirmation = [&](const QString& key, const QString& param) {
        auto context = std::make_shared<std::unique_ptr<SheetContext>>(std::make_unique<SheetContext>());
        (*context)->browser = pane;
        (*context)->flag = archive;
        // The pane may list again while the question waits (refresh, folder watcher, another command's
        // end), freeing its rows: the answer finds the dropped items again by their paths.
        if (dragged) {
            auto paths = std::make_shared<QStringList>();
            for (const NFileBrowserRow* row : rows)
                if (row != nullptr)
                    *paths << row->RelativePath();
            (*context)->object1 = paths;
        }
        NQuestion::ShowSheetFromRes(key, param, kQuestionOK | kQuestionCancel, 2, Window(),
                                    [document = QPointer<NDocument>(this), context](int code) {
                                        if (document && *context)
                                            document->DeleteItems(code, std::move(*context));
                                    });
    };
    // Only the first row is checked for null or a missing item; the loops below skip any later
    // such rows themselves.
    if (rows.empty() || rows.front() == nullptr || rows.front()->ItemID() == nullptr)
        return;
    if (rows.size() == 1 && IsUpRow(rows.front()))
        return;
    // Pane types other than local and remote offer no delete.
    if (!local && pane->Type() != kPaneRemote)
        return;
    // A local pane outside any archive, with no current folder, is showing the mounted volumes
    // (FillVolumeList resets iCurrentDirSpec). Deleting there means ejecting.
    const bool volumes = local && !archive && !pane->iCurrentDirSpec;
    // Remote items, archive members and (with the Trash rule off) local items cannot be got back: ask first.
    if (!local || archive || (!toTrash && !volumes)) {
        // With one row its shown name fills the question; with several, the key's text stands
        // alone.
        const bool one = rows.size() == 1;
        openConfirmation(QString::fromLatin1(one ? kRemoveOneKey : kRemoveSeveralKey),
                         one ? strings::ShownName(rows.front()->iName) : QString());
        return;
    }

    // The row to select afterwards is found while the removed rows are still there.
    FileInfoClass* after = dragged ? nullptr : pane->GetFileSelAfterRemoving();
    const QString select = after != nullptr ? EntryRowName(after) : QString();
    // Volumes are ejected whatever the Trash preference says, and no question is asked first.
    if (volumes) {
        EjectVolumes(rows, pane);
        return;
    }
    // A row inside another chosen folder goes with that folder; on its own it would be gone by its turn.
    RemoveRedundancePaths(&rows);
    // Each parent folder is recorded once, as an FSSpec for MergeBrowser, e.g. /a/x and /a/y give
    // the single entry /a. A parent whose spec cannot be made is left out, but its item still goes
    // to the Trash.
    std::vector<std::string> paths;
    std::vector<FSSpec> changed;
    QSet<QString> changedPaths;
    for (const NFileBrowserRow* row : rows) {
        const std::string path = LocalPathOf(row);
        if (path.empty() || IsUpRow(row))
            continue;
        paths.push_back(path);
        const QString parentPath = QString::fromStdString(PathParent(path));
        FSRef ref;
        FSSpec folder;
        if (!changedPaths.contains(parentPath) &&
            FSPathMakeRef(PathParent(path).c_str(), &ref, nullptr) == noErr &&
            FSRefMakeFSSpec(&ref, &folder) == noErr) {
            changedPaths.insert(parentPath);
            changed.push_back(folder);
        }
    }
    // Failures are reported inside the call, so its result is not needed here.
    MoveLocalPathsToTrash(paths);
    MergeBrowser(pane, changed);
    if (!select.isEmpty())
        pane->RefreshAndSelect(select);
}

// Turns the text paths back into the local file-name encoding, then uses the byte overload.
bool NDocument::MoveLocalPathsToTrash(const QStringList& paths) {
    std::vector<std::string> local;
    local.reserve(static_cast<size_t>(paths.size()));
    for (const QString& path : paths)
        local.push_back(QFile::encodeName(path).toStdString());
    return MoveLocalPathsToTrash(local);
}

// Paths as the disk spells them: a name that is no UTF-8 would not survive a trip through QString.
bool NDocument::MoveLocalPathsToTrash(const std::vector<std::string>& paths) {
    // Cleared first so that lines from an earlier run never join this report.
    iLocalErrors.clear();
    bool moved = false;
    // A path inside another one of the list goes with that folder; on its own it would be gone by its turn
    // and reported as not moved.
    const std::unordered_set<std::string> listed(paths.begin(), paths.end());
    for (const std::string& local : paths) {
        if (InsideListedFolder(local, listed))
            continue;
        // Read before the move, because afterwards the path is gone. lstat does not follow links,
        // so a link to a folder is worded as a file.
        struct stat st {};
        const bool folder = lstat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        // Never a permanent delete: what cannot go to the Trash stays where it is, and says so.
        if (MoveToTrash(local) == 0) {
            moved = true;
            continue;
        }
        // Each failure becomes one line built from the item's last path component, with the
        // access-denied text as the reason.
        iLocalErrors << Text(folder ? kRemoveFolderErrKey : kRemoveFileErrKey)
                            .arg(QString::fromStdString(PathLastComponent(local)), Text(kAccessDeniedKey));
    }
    if (iLocalErrors.isEmpty()) {
        // The sound plays only when something moved and nothing failed. A mixed result shows only
        // the error sheet.
        if (moved)
            sound::PlayEvent("trash-empty");
    } else {
        QString text;
        for (const QString& line : iLocalErrors)
            text += line + QLatin1Char('\n');
        NQuestion::ShowErrorSheet(text, QString::fromLatin1(kMoveErrorsTitleKey), Window());
        iLocalErrors.clear();
    }
    // True when at least one path went to the Trash, even if others failed.
    return moved;
}

void NDocument::EjectVolumes(const std::vector<NFileBrowserRow*>& rows, NFileBrowser* pane) {
    // The ejector is made on first use and kept for later ejects.
    if (!iEjector)
        iEjector = NewUDisksEjector();
    int failures = 0;
    QString firstFailed;
    for (const NFileBrowserRow* row : rows) {
        const std::string path = LocalPathOf(row);
        if (path.empty() || IsUpRow(row))
            continue;
        // The post-increment tests the count before raising it, so only the first failed row's
        // name is kept.
        if (iEjector->Eject(path) == VolumeEjector::Result::kFailed && failures++ == 0)
            firstFailed = row->iName;
    }
    // One key for a single failure, which is named; another for several, which still names only
    // the first.
    if (failures > 0)
        NQuestion::ShowSheetFromRes(QString::fromLatin1(failures == 1 ? kDiscInUseKey : kDiscsInUseKey),
                                    firstFailed, kQuestionOK, 0, Window());
    // The volume list is read again and the rows rebuilt whether or not the ejects worked.
    FillVolumeList(pane);
    AddFileListToBrowser(pane, &pane->iListing, QString());
}

// A permanent delete of a large tree would hold the window for seconds with no way to stop it: it runs on
// the pane's local worker, as a copy does.
void NDocument::RemoveLocalItems(NFileBrowser* pane, const CFileInfoList& items, const QString& select) {
    if (pane == nullptr || items.IsEmpty())
        return;
    // Short-circuiting means StartLocalCopierRemove runs only when the worker exists and is idle.
    // Any of the three failures leads to the busy report.
    if (!pane->iLocalCopier || pane->iLocalCopyInProgress ||
        !StartLocalCopierRemove(pane->iLocalCopier.get(), &items)) {
        // The worker is busy with another run: nothing is removed, and the user is told so.
        std::vector<std::pair<std::string, int>> busy;
        FileInfoClass* item = nullptr;
        int position = 0;
        // The list is copied so that walking it leaves the caller's position untouched. Every item
        // with a spec is reported with EBUSY.
        for (CFileInfoList copy(items); copy.GetNext(&item, &position);)
            if (item->spec != nullptr)
                busy.push_back({FSSpecPath(*item->spec), EBUSY});
        // A null pane makes FinishLocalRemove show the errors and stop before any refresh or
        // selection.
        FinishLocalRemove(nullptr, busy);
        return;
    }
    // Kept on the pane until FinishLocalRemove takes it, once the worker's run ends.
    pane->iSelectAfterLocalRun = select;
    SetProgressForCopy(false, pane);
    SetStatusKey(pane, kStatRemove);
    // The pane stays locked while the worker runs, so other commands, which check IsLocked, refuse
    // it.
    pane->LockForLocal();
    SetStopButton();
    if (iWC != nullptr)
        iWC->NotifyButtonsChanged();
}

// Each failure is turned into a line from its errno text and path. The sheet then shows whatever
// iLocalErrors holds.
void NDocument::FinishLocalRemove(NFileBrowser* pane,
                                  const std::vector<std::pair<std::string, int>>& failures) {
    iLocalErrors.clear();
    for (const auto& [path, error] : failures)
        FileManagerErrorRemoving(QString::fromLocal8Bit(std::strerror(error)), QString::fromStdString(path));
    if (!iLocalErrors.isEmpty()) {
        QString text;
        for (const QString& line : iLocalErrors)
            text += line + QLatin1Char('\n');
        NQuestion::ShowErrorSheet(text, QString::fromLatin1(kRemoveErrorsTitleKey), Window());
        iLocalErrors.clear();
    }
    if (pane == nullptr)
        return;
    // What went, and what a stop left, shows.
    RefreshBrowser(pane, true);
    // exchange clears the pending name so a later run cannot reuse it. A null string means no
    // selection was asked for.
    const QString select = std::exchange(pane->iSelectAfterLocalRun, QString());
    if (!select.isNull())
        pane->RefreshAndSelect(select);
}

// ---- Creating ----

void NDocument::NewFolder(NFileBrowser* brws) {
    NFileBrowser* pane = brws != nullptr ? brws : SelectedBrowser();
    if (pane == nullptr || pane->IsLocked())
        return;
    if (pane->Type() == kPaneRemote) {
        if (RemoteIsBusy(pane))
            return;
        // A null name means there is no folder to make, so nothing is added.
        const QString name = GetRemoteNewFolderName(pane);
        if (name.isNull())
            return;
        pane->SetSelectRemoteOn(name);
        // The listing keeps the server's form of the name, while cname carries the name as typed
        // for display.
        const XString real = pane->RealFileName(name);
        auto* entry = new FileInfoClass(real.Text(), 0, kAttribNewFolder,
                                        static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr);
        CFStringRef display = CFStringCreateWithQString(name);
        entry->cname = display;
        CFRelease(display);
        // A list that refuses the entry does not own it, so it is freed here.
        if (!pane->iListing.Add(entry)) {
            delete entry;
            return;
        }
        // Editing is switched on just for this new row and the pane's own setting is put back
        // afterwards. The same pattern appears in the local branch and in RenameItem.
        const bool editable = pane->Editable();
        pane->SetEditable(true);
        pane->SetEditingAccepted();
        pane->AddAndEditNewItem(entry);
        pane->SetEditable(editable);
        return;
    }
    if (pane->Type() == kPaneLocal && pane->ContainsZipListing() != nullptr) {
        ShowNotAvailableYet(LoadLocalized(QStringLiteral("ActionNewFolderInArchive")));
        return;
    }
    // Also covers the volume list, which has no current folder to create in.
    if (pane->Type() != kPaneLocal || !pane->iCurrentDirSpec)
        return;
    const std::string folder = FSSpecPath(*pane->iCurrentDirSpec);
    CFStringRef folderText = CFStringCreateWithQString(QString::fromStdString(folder));
    // A name not yet taken in the folder; null means none was found, and nothing is made.
    CFStringRef untitled = NMacFS::GetNewUntitledDirName(folderText);
    CFRelease(folderText);
    if (untitled == nullptr)
        return;
    const QString name = CFStringGetQString(untitled);
    CFRelease(untitled);
    const std::string path = PathJoin(folder, name.toStdString());
    // Mode 0777 is narrowed by the process umask.
    if (mkdir(path.c_str(), 0777) != 0) {
        // Permission and read-only errors get their own message; any other error gets the general
        // one.
        const bool denied = errno == EACCES || errno == EPERM || errno == EROFS;
        NQuestion::ShowSheetFromRes(QString::fromLatin1(denied ? kCreateDeniedKey : kCreateErrKey), name,
                                    kQuestionOK, -1, Window());
        return;
    }
    FSSpec spec;
    // If the spec fails, the folder stays on disk but is not shown until the pane lists again.
    if (FSMakeFSSpec(folder.c_str(), name.toUtf8().constData(), &spec) != noErr)
        return;
    auto* entry = new FileInfoClass(&spec, name.toUtf8().constData(), 0, 0,
                                    static_cast<const UTCDateTime*>(nullptr), nullptr, 0);
    // The entry takes its size and attributes from the disk. Either failure frees it, because the
    // list does not own it.
    if (!entry->UpdateFromDisk(nullptr, kSizeModeDataLogical) || !pane->iListing.Add(entry)) {
        delete entry;
        return;
    }
    // Set after the disk read, so the pane treats the row as a folder waiting for its name.
    entry->attrib |= kAttribNewFolder;
    pane->AddRow(entry);
    const bool editable = pane->Editable();
    pane->SetEditable(true);
    pane->RefreshAndEditNewItem(name);
    pane->SetEditable(editable);
}

void NDocument::RenameItem(NFileBrowser* brws) {
    NFileBrowser* pane = brws != nullptr ? brws : SelectedBrowser();
    // Renaming needs exactly one selected row in an idle local or remote pane.
    if (pane == nullptr || pane->IsLocked() || RemoteIsBusy(pane) ||
        (pane->Type() != kPaneRemote && pane->Type() != kPaneLocal) || pane->SelectedRowIndexes().size() != 1)
        return;
    NFileBrowserRow* row = pane->SelectedRow();
    if (row == nullptr || IsUpRow(row))
        return;
    if (pane->Type() == kPaneLocal && pane->ContainsZipListing() != nullptr) {
        ShowNotAvailableYet(LoadLocalized(QStringLiteral("ActionRenameMember")));
        return;
    }
    const bool editable = pane->Editable();
    pane->SetEditable(true);
    // The existing row is put into name editing, found by its relative path.
    pane->RefreshAndEditNewItem(row->RelativePath());
    pane->SetEditable(editable);
}

// ---- Folder sizes ----

bool NDocument::CalcDirSize(NFileBrowser* brws) {
    NFileBrowser* pane = brws != nullptr ? brws : SelectedBrowser();
    // A count list still present, or a running counter timer, means a count is under way, so a
    // second one is refused.
    if (pane == nullptr || pane->CounterListSize() != 0 || pane->iCounterTimer != nullptr)
        return false;
    const bool remote = pane->Type() == kPaneRemote;
    if (!remote && pane->Type() != kPaneLocal)
        return false;
    if (remote && RemoteIsBusy(pane))
        return false;
    const std::vector<NFileBrowserRow*> rows = pane->SelectedRows();
    if (rows.empty())
        return false;
    pane->CreateCounterList();
    // What the size column showed, given back when the count does not start.
    std::vector<std::pair<QString, QString>> shown;
    for (NFileBrowserRow* row : rows) {
        const FileInfoClass* item = row->ItemID();
        // Plain files and up rows are skipped, so a selection of files alone starts nothing.
        if (item == nullptr || IsUpRow(row) || !(item->attrib & kAttribCountable))
            continue;
        NCounterItem counter;
        counter.iDisplayedName = row->RelativePath();
        // Remote items are counted by their relative path; local ones by spec and full path.
        if (remote) {
            counter.iName = row->RelativePath();
        } else {
            if (item->spec == nullptr)
                continue;
            counter.iSpec = *item->spec;
            counter.iName = QString::fromStdString(FSSpecPath(*item->spec));
        }
        shown.emplace_back(counter.iDisplayedName, row->iSize);
        pane->AddCounterListItem(std::move(counter));
        // The indicator replaces the size at once, before it is known whether the count starts.
        pane->ChangeSizeItem(row->RelativePath(), Text(kCalcIndicatorKey), false);
    }
    if (pane->CounterListSize() == 0) {
        pane->DisposeCounterList();
        return false;
    }
    bool started = false;
    if (remote) {
        // The remote command is started with the first listed item's server name.
        const XString path = pane->RealFileName(pane->CounterListItem(0)->iName);
        started = BeginAsyncCommand(kCmdFolderSize, &path, pane);
    } else {
        started = StartCounting(pane);
    }
    if (!started) {
        // A count that never ran must not leave the rows counting for ever nor block the next request.
        pane->DisposeCounterList();
        for (const auto& [path, size] : shown)
            pane->ChangeSizeItem(path, size, false);
    }
    // The result tells the caller whether a count is now running.
    return started;
}

// ---- Duplicate and alias ----

bool NDocument::MakeDuplicate(NFileBrowser* brws) {
    NFileBrowser* pane = brws != nullptr ? brws : SelectedBrowser();
    if (pane == nullptr || pane->IsLocked())
        return false;
    const std::vector<NFileBrowserRow*> rows = pane->SelectedRows();
    if (pane->Type() == kPaneRemote) {
        // Remote duplicate exists only for S3 panes, and only when no command is running.
        if (!IsS3(pane) || RemoteIsBusy(pane))
            return false;
        // The list opens with an entry whose name is empty, so fewer than two entries means no
        // item was added.
        CFileInfoList list;
        list.Add(
            new FileInfoClass("", 0, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr));
        QStringList folders;
        for (const NFileBrowserRow* row : rows) {
            if (row->ItemID() == nullptr || IsUpRow(row))
                continue;
            auto* copy = new FileInfoClass(*row->ItemID());
            copy->name = pane->RealFileName(row->RelativePath());
            list.Add(copy);
            const QString path = row->RelativePath();
            // The item's parent folder, e.g. "a/b/c" gives "a/b" and "c" gives the empty top
            // folder. Each folder appears once.
            const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
            const QString folder = slash < 0 ? QString() : path.left(slash);
            if (!folders.contains(folder))
                folders << folder;
        }
        if (list.GetCount() < 2)
            return false;
        // The pane is marked for a refresh while the command runs; if it does not start, the old
        // mark is put back.
        const bool neededRefresh = pane->iNeedRefresh;
        pane->iNeedRefresh = true;
        if (!BeginAsyncCommand(kCmdMove, &list, pane)) {
            pane->iNeedRefresh = neededRefresh;
            return false;
        }
        // Each folder that got copies is asked for again, its path prefixed by the marker.
        for (const QString& folder : folders)
            pane->ListingRequest(QString::fromLatin1(kListingMarkerAgain) + folder);
        return true;
    }
    // A local duplicate needs an idle worker and a folder outside an archive.
    if (pane->Type() != kPaneLocal || !pane->iLocalCopier || pane->iLocalCopyInProgress ||
        pane->ContainsZipListing() != nullptr)
        return false;
    // The paths keep their bytes: a name that is no UTF-8 must duplicate that very item, not a look-alike.
    QStringList paths;
    for (const NFileBrowserRow* row : rows)
        if (!IsUpRow(row) && !LocalPathOf(row).empty())
            paths << LocalPathText(LocalPathOf(row));
    CFileInfoList items;
    // Entries are built from the paths; TellOfVanishedItems is given the paths and how many
    // entries were made.
    AddLocalItems(&items, paths);
    TellOfVanishedItems(paths, items.GetCount());
    // No destination is passed; the run copies the items where they are.
    if (items.IsEmpty() || !StartLocalCopierRun(pane->iLocalCopier.get(), &items, nullptr, false))
        return false;
    SetProgressForCopy(false, pane);
    SetStatusKey(pane, kStatLocalCopy);
    pane->SetTransferIcon(QString::fromLatin1(kLocalCopyImage));
    pane->LockForLocal();
    SetStopButton();
    if (iWC != nullptr)
        iWC->NotifyButtonsChanged();
    return true;
}

void NDocument::MakeAlias(NFileBrowser* brws) {
    NFileBrowser* pane = brws != nullptr ? brws : SelectedBrowser();
    if (pane == nullptr)
        return;
    // On S3 the command is titled and shown as the signed link's copy, so that is what it does.
    if (pane->Type() == kPaneRemote && IsS3(pane)) {
        QUrl url;
        // Without a links provider the command does nothing. Otherwise the selection's links and a
        // URL go to the clipboard.
        if (iLinksOfSelection)
            document::PutLinksOnClipboard(iLinksOfSelection(pane, true, &url, false), url);
        return;
    }
    // The lock is checked only after the S3 branch, so copying links works on a locked pane.
    if (pane->IsLocked() || pane->Type() != kPaneLocal)
        return;
    QStringList failed;
    for (const NFileBrowserRow* row : pane->SelectedRows()) {
        const std::string path = LocalPathOf(row);
        if (path.empty() || IsUpRow(row))
            continue;
        // symlink never replaces what is there: a taken name is reported, not overwritten.
        const std::string link = path + kAliasSuffix;
        // The link points at the item's absolute path and sits beside it in the same folder.
        if (symlink(path.c_str(), link.c_str()) != 0)
            failed << QString::fromStdString(PathLastComponent(link));
    }
    // The pane acted on, and the document's own panes that may show the same folder.
    std::vector<NFileBrowser*> refreshed;
    // The acted-on pane may also be iLBrws or iRBrws. The list of done panes keeps each one from
    // being refreshed twice, and only local panes are refreshed.
    for (NFileBrowser* own : {pane, iLBrws, iRBrws}) {
        if (own == nullptr || own->Type() != kPaneLocal ||
            std::find(refreshed.begin(), refreshed.end(), own) != refreshed.end())
            continue;
        refreshed.push_back(own);
        RefreshBrowser(own, false);
    }
    // The failed names are joined with closing and opening curly quotes, e.g. "a" and "b" become
    // a”, “b.
    if (!failed.isEmpty())
        NQuestion::ShowSheetFromRes(QString::fromLatin1(kCreateErrKey), failed.join(QStringLiteral("”, “")),
                                    kQuestionOK, -1, Window());
}
