// The pane's rows following the folder they show: merging fresh listings, sub-folder listings of a remote
// pane, the folder watcher's events, folder sizes and counts, the placard and the selection walks.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CNamePattern.h"
#include "foundation/files/FileManager.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "window/NFileBrowser.h"
#include "window/NTabs.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>

#include <sys/stat.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

namespace {
constexpr int kListingRequestTries = 5;
constexpr std::chrono::milliseconds kListingRetryDelay{500};
constexpr uint64_t kUncountedSize = 0xFFFFFFFFull;
const QString kListingRetryName = QStringLiteral("ListingRequest");
constexpr std::chrono::milliseconds kRefreshDelay{500};
const QString kRefreshDelayName = QStringLiteral("TimerRefreshDelay");

QString DisplayName(const FileInfoClass* entry) {
    QString name = entry->cname.Get() ? CFStringGetQString(entry->cname.Get()) : QString();
    if (name.isEmpty() && entry->name.Text() != nullptr)
        name = QString::fromUtf8(entry->name.Text());
    return name;
}

bool SameDate(const UTCDateTime& a, const UTCDateTime& b) {
    return a.highSeconds == b.highSeconds && a.lowSeconds == b.lowSeconds && a.fraction == b.fraction;
}

void TakeFields(FileInfoClass* into, const FileInfoClass& from) {
    into->size = from.size;
    into->time = from.time;
    into->user = from.user;
    // The row's entry is what commands read the item's mode and owner from (a permission change sends
    // only what differs from it), so it follows the server, not only the row's text.
    into->group = from.group;
    into->perm = from.perm;
    // A file saved by writing a new one over its name has a new inode, which its next rename is found by.
    into->inode = from.inode;
}

QString PaneFolderPath(const NFileBrowser& pane) {
    if (!pane.iCurrentDirSpec)
        return {};
    return QString::fromStdString(FSSpecPath(*pane.iCurrentDirSpec));
}
} // namespace

// ---- Rows ----

NFileBrowserRow* NFileBrowser::AddRow(FileInfoClass* entry) {
    return AddRow(entry, &iNodes, nullptr);
}

void NFileBrowser::AddAndEditNewItem(FileInfoClass* entry) {
    if (NFileBrowserRow* row = AddRow(entry))
        RefreshAndEditNewItem(row->iName);
}

bool NFileBrowser::UpdateFolderSize(NFileBrowserRow* row) {
    return NBrowser::UpdateFolderSize(row);
}

bool NFileBrowser::MergeRow(NFileBrowserRow* row, CFileInfoList* listing) {
    if (row == nullptr || listing == nullptr)
        return false;
    if (row->ChildArray() == nullptr)
        row->UpdateChildren(nullptr);
    NBrowserRows* children = row->ChildArray();
    CFileInfoList* own = row->Listing();

    // One pass over the fresh listing builds the lookups, so the merge stays linear in the folder's size.
    std::vector<FileInfoClass*> fresh;
    fresh.reserve(static_cast<size_t>(listing->GetCount()));
    QHash<QString, size_t> byName;
    std::unordered_map<uint64_t, size_t> byInode;
    byName.reserve(listing->GetCount());
    FileInfoClass* entry = nullptr;
    std::vector<bool> taken;
    for (int pos = 0; listing->GetNext(&entry, &pos);) {
        if (entry == nullptr)
            continue;
        // A server naming one entry twice gets one row: two rows of one name would make every lookup by
        // name, and the selection kept through a merge, land on either of them.
        const QString name = DisplayName(entry);
        const bool repeated = !name.isEmpty() && byName.contains(name);
        if (!name.isEmpty() && !repeated)
            byName.insert(name, fresh.size());
        if (entry->inode != 0 && !repeated)
            byInode.emplace(entry->inode, fresh.size());
        fresh.push_back(entry);
        taken.push_back(repeated);
    }
    const auto findFree = [&](auto& index, const auto& key) -> FileInfoClass* {
        const auto it = index.find(key);
        if (it == index.end())
            return nullptr;
        const size_t at = [&] {
            if constexpr (std::is_same_v<std::decay_t<decltype(index)>, QHash<QString, size_t>>)
                return it.value();
            else
                return it->second;
        }();
        if (taken[at])
            return nullptr;
        taken[at] = true;
        return fresh[at];
    };

    // The selection is taken while every row is still there; rows that go stay alive until the view
    // let go of them.
    QPoint scroll;
    QSet<QString> selected = SaveSelection(&scroll);
    NBrowserRows removed;
    std::vector<NFileBrowserRow::LoadedRows> stale;
    bool changed = false;
    std::vector<FileInfoClass*> gone;
    // Kept rows move up over the ones that go, so a merge removing many rows stays one walk.
    auto keep = children->begin();
    for (auto it = children->begin(); it != children->end(); ++it) {
        NFileBrowserRow* child = it->get();
        FileInfoClass* mine = child->ItemID();
        FileInfoClass* found = findFree(byName, child->iName);
        // A folder that became a file (or the reverse) is another item: its row, children and expansion go.
        if (found != nullptr && mine != nullptr &&
            ((mine->attrib ^ found->attrib) & (kAttribFolder | kAttribAlias)) != 0) {
            taken[byName.value(child->iName)] = false;
            found = nullptr;
        } else if (found != nullptr) {
            if (mine != nullptr) {
                changed = changed || mine->size != found->size || !SameDate(mine->time, found->time);
                TakeFields(mine, *found);
                child->SetSizeDatePermFromFileInfo(found);
            }
            if (keep != it)
                *keep = std::move(*it);
            ++keep;
            continue;
        }
        FileInfoClass* renamed = nullptr;
        if (iType == kPaneLocal && mine != nullptr && mine->inode != 0) {
            // An inode handed on to an item of another kind is no rename.
            const auto same = byInode.find(mine->inode);
            if (same != byInode.end() &&
                ((mine->attrib ^ fresh[same->second]->attrib) & (kAttribFolder | kAttribAlias)) == 0)
                renamed = findFree(byInode, mine->inode);
        }
        changed = true;
        if (renamed != nullptr) {
            TakeFields(mine, *renamed);
            mine->SetFSSpec(renamed->spec);
            mine->name = renamed->name;
            mine->cname = renamed->cname;
            child->SetSizeDatePermFromFileInfo(renamed);
            const QString oldPath = child->RelativePath();
            child->iName = DisplayName(renamed);
            // The loaded children's entries still name the old folder: they go, and are listed anew.
            if (child->ChildrenLoaded())
                stale.push_back(child->TakeChildren());
            if (selected.remove(oldPath))
                selected.insert(child->RelativePath());
            if (keep != it)
                *keep = std::move(*it);
            ++keep;
            continue;
        }
        if (mine != nullptr)
            gone.push_back(mine);
        removed.push_back(std::move(*it));
    }
    children->erase(keep, children->end());

    for (size_t i = 0; i < fresh.size(); ++i) {
        if (taken[i])
            continue;
        const QString name = DisplayName(fresh[i]);
        if (name.isEmpty() || name == QLatin1String(".."))
            continue;
        auto* copy = new FileInfoClass(*fresh[i]);
        if (NBrowser::AddRow(copy, children, row->iRoot ? nullptr : row) == nullptr) {
            delete copy;
            continue;
        }
        if (own != nullptr)
            own->Add(copy);
        else
            iListing.Add(copy);
        changed = true;
    }
    if (listing != own)
        listing->DeleteAll();

    if (!changed && row->iSize != QLatin1String("-"))
        return false;
    const QString oldSize = row->iSize;
    UpdateFolderSize(row);
    UpdateParentFoldersSize(row);
    if (!changed && row->iSize == oldSize)
        return false;
    // The top rows are sorted with the reload that follows.
    if (children != &iNodes)
        SortArray(children);
    row->UpdateShownChildren();
    ReSortWithoutStoringSel();
    if (Browser() != nullptr)
        RestoreSelection(selected, scroll);
    removed.clear();
    // One walk of the listing for all that went: a removal each would make emptying a big folder quadratic.
    if (own != nullptr && !gone.empty()) {
        const std::unordered_set<const FileInfoClass*> doomed(gone.begin(), gone.end());
        own->RemoveIf([&doomed](const FileInfoClass* entry) { return doomed.contains(entry); });
    }
    return changed;
}

NFileBrowserRow* NFileBrowser::GetRowWithSpec(const FSSpec& spec) const {
    if (iCurrentDirSpec && FSSpecsEqual(&*iCurrentDirSpec, &spec))
        return iRootRow.get();
    for (NFileBrowserRow* row : VisibleRows()) {
        const FileInfoClass* entry = row->ItemID();
        if (entry != nullptr && entry->spec != nullptr && FSSpecsEqual(entry->spec, &spec))
            return row->iExpanded ? row : nullptr;
    }
    return nullptr;
}

bool NFileBrowser::MergeRowWithSpec(const FSSpec& spec, CFileInfoList* listing) {
    NFileBrowserRow* row = GetRowWithSpec(spec);
    return row != nullptr && MergeRow(row, listing);
}

NFileBrowserRow* NFileBrowser::FileRowAtIndex(int index) const {
    if (index < 0 || index >= static_cast<int>(iNodes.size()))
        return nullptr;
    return iNodes[static_cast<size_t>(index)].get();
}

void NFileBrowser::UpdateNames() {
    for (const auto& row : iNodes)
        if (row->ItemID() != nullptr) {
            const QString name = DisplayName(row->ItemID());
            if (name != row->iName)
                row->iName = name;
        }
}

QString NFileBrowser::GetRowName(const NFileBrowserRow* row, uint32_t* attrib) const {
    if (row == nullptr)
        return {};
    if (attrib != nullptr && row->ItemID() != nullptr)
        *attrib = row->ItemID()->attrib;
    return row->iName;
}

void NFileBrowser::CollapseFolders() {
    if (Browser() == nullptr)
        return;
    for (const auto& row : iNodes)
        if (row->iExpanded) {
            const int index = GetRowIndexNamed(row->RelativePath());
            if (index >= 0) {
                Browser()->collapse(Browser()->model()->index(index, 0, {}));
                row->iExpanded = false;
            }
        }
}

// ---- Sub-folder listings ----

QString NFileBrowser::SubforderWithoutPrefix(const QString& path) {
    for (const char* marker : {kListingMarkerChild, kListingMarkerAgain})
        if (path.startsWith(QLatin1String(marker)))
            return path.mid(static_cast<int>(qstrlen(marker)));
    return path;
}

void NFileBrowser::ListingRequest(NFileBrowserRow* row) {
    if (row != nullptr)
        ListingRequest(row->RelativePath());
}

bool NFileBrowser::ListingRequest(const QString& path) {
    if (iType != kPaneRemote || !iFtp)
        return false;
    if (!iFtp->connected.Read())
        return false;
    if (iLocked) {
        if (std::find(iWaitingForList.begin(), iWaitingForList.end(), path) == iWaitingForList.end())
            iWaitingForList.push_back(path);
        return true;
    }
    const QString bare = SubforderWithoutPrefix(path);
    if (!bare.isEmpty() && GetRowIndexNamed(bare) < 0)
        return false;
    const XString converted = RealFileName(path);
    if (converted.IsEmpty())
        return false;
    if (iDelegate != nullptr && iDelegate->BeginAsyncCommand(kCmdListSubFolder, &converted, this)) {
        SaveSelectionInternally();
        return true;
    }
    if (iListingRequestTry > 0) {
        --iListingRequestTry;
        // The path is relative to the folder shown now: once the pane shows another, the retry would list
        // a namesake there and fill its rows with it.
        DelayedPerform::Perform(
            this, kListingRetryName,
            [this, path, folder = iRemotePath] {
                if (folder == iRemotePath)
                    ListingRequest(path);
                else
                    iListingRequestTry = kListingRequestTries;
            },
            kListingRetryDelay);
    } else {
        iListingRequestTry = kListingRequestTries;
    }
    return false;
}

void NFileBrowser::SubfolderListingReady(bool) {
    if (!iFtp || iFtp->param1.IsEmpty())
        return;
    const QString requested = QString::fromUtf8(iFtp->param1.Text());
    const bool restore = requested.startsWith(QLatin1String(kListingMarkerChild));
    const QString bare = SubforderWithoutPrefix(requested);
    NFileBrowserRow* row = bare.isEmpty() ? iRootRow.get() : GetRowNamed(bare);
    if (row == nullptr)
        return;
    CFileInfoList fresh(iFtp->listing);
    row->UpdateChildren(&fresh);
    ReloadData();
    if (restore && !row->iRoot && Browser() != nullptr) {
        row->iExpanded = true;
        ExpandRow(row);
        if (iWaitingForList.empty() && IsStoredSelectionInternally())
            RestoreSelectionInternally();
    }
}

QStringList NFileBrowser::SaveExpandedItems() const {
    QStringList paths;
    for (NFileBrowserRow* row : VisibleRows())
        if (row->iExpanded)
            paths << row->RelativePath();
    return paths;
}

void NFileBrowser::RestoreExpandedItems(const QStringList& relativePaths) {
    if (iType == kPaneLocal) {
        NBrowser::RestoreExpandedItems(relativePaths);
        return;
    }
    for (const QString& path : relativePaths)
        ListingRequest(QLatin1String(kListingMarkerChild) + path);
}

// ---- The shown folder and its watcher ----

void NFileBrowser::SetCurrentPathString(const QString& path) {
    const bool moved = path != iCurrentPathString;
    iCurrentPathString = path;
    if (moved)
        NotifyPaneState();
    if (iType != kPaneLocal)
        return;
    const QFileInfo shown(path);
    // The disks view's path text is a title, not a folder: it watches the root.
    const QString watched = QDir::isAbsolutePath(path) && shown.isDir() ? path : QStringLiteral("/");
    // A listing may have set the path before it was shown: the folder is watched from the first showing.
    if (!moved && iSCEvents->IsWatchingPaths() && iSCEvents->WatchedPaths() == QStringList{watched})
        return;
    iSCEvents->StopWatchingPaths();
    iSCEvents->StartWatchingPaths({watched});
    WatchLoadedFolders();
}

NFileBrowserRow* NFileBrowser::RowForPath(const QString& path) const {
    const QString folder = PaneFolderPath(*this);
    if (folder.isEmpty())
        return nullptr;
    const QString clean = QDir::cleanPath(path);
    if (clean == QDir::cleanPath(folder))
        return iRootRow.get();
    const QString relative = QDir(folder).relativeFilePath(clean);
    if (relative.startsWith(QLatin1String("..")) || QDir::isAbsolutePath(relative))
        return nullptr;
    return GetRowNamed(relative);
}

bool NFileBrowser::NeedsRefresh() const {
    if (iCurrentDirTime.fraction == 0xFFFF)
        return false;
    if (!iCurrentDirSpec || iCurrentDirTimeRecent)
        return true;
    struct stat st {};
    if (stat(FSSpecPath(*iCurrentDirSpec).c_str(), &st) != 0)
        return true;
    return !SameDate(NDocument::LocalItemDate(st), iCurrentDirTime);
}

void NFileBrowser::RefreshRestoreSelection(bool keep) {
    NBrowser::RefreshRestoreSelection(keep);
    // Inside an archive the path names the archive's folder, set with its listing; the folder that holds
    // the archive is no path of the pane's, and watched it would hand its files to the pane as rows.
    if (iType != kPaneLocal || ContainsZipListing() != nullptr)
        return;
    const QString path = PaneFolderPath(*this);
    SetCurrentPathString(path.isEmpty() ? LoadLocalized(QStringLiteral("MsgDisksView")) : path);
}

void NFileBrowser::RefreshFileListByDocumentWithDelay(bool delay) {
    const auto refresh = [this] {
        if (iDelegate != nullptr)
            iDelegate->RefreshBrowser(this, true);
    };
    if (delay)
        DelayedPerform::Perform(this, kRefreshDelayName, refresh, kRefreshDelay);
    else
        refresh();
}

void NFileBrowser::MergeWatchedFolder(const QString& folderPath) {
    // A pane inside an archive keeps the folder that holds it as its own, and that folder's watch goes on
    // hearing it (the archive itself is rewritten there): its files are no rows of the archive. The pane
    // reads the folder afresh when it leaves the archive.
    if (ContainsZipListing() != nullptr)
        return;
    NFileBrowserRow* row = iCurrentDirSpec ? RowForPath(folderPath) : GetRowNamed(folderPath);
    if (row == nullptr || !row->ChildrenLoaded())
        return;
    FSSpec spec{};
    if (row->iRoot) {
        if (!iCurrentDirSpec)
            return;
        spec = *iCurrentDirSpec;
    } else if (row->ItemID() != nullptr && row->ItemID()->spec != nullptr) {
        spec = *row->ItemID()->spec;
    } else {
        return;
    }
    FSRef ref;
    CFileInfoList fresh;
    if (FSpMakeFSRef(&spec, &ref) != noErr || !NDocument::GetListing(&fresh, &ref))
        return;
    MergeRow(row, &fresh);
}

// ---- Selection ----

void NFileBrowser::SelectGroup(const QString& pattern, bool select) {
    CNamePattern matcher;
    CFStringRef text = CFStringCreateWithQString(pattern);
    matcher.SetPattern(text);
    CFRelease(text);
    std::vector<NFileBrowserRow*> matching;
    for (NFileBrowserRow* row : VisibleRows()) {
        CFStringRef name = CFStringCreateWithQString(row->iName);
        if (matcher.Matches(name))
            matching.push_back(row);
        CFRelease(name);
    }
    if (select) {
        SelectRows(matching);
        return;
    }
    DeselectRows(matching);
}

FileInfoClass* NFileBrowser::GetFileSelAfterRemoving() const {
    const auto selected = SelectedRowIndexes();
    if (selected.empty())
        return nullptr;
    const auto rows = VisibleRows();
    const int last = *std::max_element(selected.begin(), selected.end());
    const int first = *std::min_element(selected.begin(), selected.end());
    if (last + 1 < static_cast<int>(rows.size()))
        return rows[static_cast<size_t>(last + 1)]->ItemID();
    if (first > 0)
        return rows[static_cast<size_t>(first - 1)]->ItemID();
    return nullptr;
}

bool NFileBrowser::GetNextFileRowSel(NFileBrowserRow** row) {
    return GetNextSelRow(row);
}

bool NFileBrowser::GetNextFileSel(FileInfoClass** entry) {
    NFileBrowserRow* row = nullptr;
    const bool more = GetNextFileRowSel(&row);
    *entry = row ? row->ItemID() : nullptr;
    return more;
}

// ---- Sizes and the placard ----

void NFileBrowser::ChangeSizeOfItem(NFileBrowserRow* row, uint64_t size) {
    if (row == nullptr)
        return;
    row->iSize = ConvertSize(size);
    if (row->ItemID() != nullptr)
        row->ItemID()->size = size;
    RefreshRow(row);
    const std::vector<NFileBrowserRow*> selected = SelectedRows();
    if (selected.size() == 1 && selected.front() == row && iDelegate != nullptr &&
        iDelegate->IsPaneInUse(this))
        FillPreviewInfo();
}

void NFileBrowser::ChangeSizeItem(const QString& relativePath, uint64_t size) {
    ChangeSizeOfItem(GetRowNamed(relativePath), size);
}

void NFileBrowser::ChangeSizeItem(const QString& relativePath, const QString& text, bool itIsSize) {
    NFileBrowserRow* row = GetRowNamed(relativePath);
    if (row == nullptr)
        return;
    if (!itIsSize) {
        row->iSize = text;
        RefreshRow(row);
        return;
    }
    const QByteArray bytes = text.toLatin1();
    unsigned long long count = kUncountedSize;
    unsigned files = 0, folders = 0;
    char state = 0;
    const int read = std::sscanf(bytes.constData(), "%llu %u %u %c", &count, &files, &folders, &state);
    const bool number =
        read >= 1 && count != kUncountedSize && !bytes.isEmpty() && bytes[0] >= '0' && bytes[0] <= '9';
    if (!number)
        count = 0;
    row->iSize = !number ? QStringLiteral("-")
                         : (read == 4 && state >= 'a' && state <= 'z' ? QStringLiteral("~") : QString()) +
                               ConvertSize(count);
    if (row->ItemID() != nullptr)
        row->ItemID()->size = count;
    RefreshRow(row);
}

void NFileBrowser::RefreshRow(NFileBrowserRow* row) {
    RedrawRow(row);
    SetPlacardInfo();
    // The previews show the pane in use: a size arriving for another pane's row leaves them where they are.
    if (iDelegate != nullptr && iDelegate->IsPaneInUse(this) && row == SelectedRow()) {
        if (iType == kPaneLocal)
            iDelegate->FillPreviewLocalInfo(row, this);
        else
            iDelegate->FillPreviewRemoteInfo(row, this);
    }
}

void NFileBrowser::SetPlacardInfo() {
    if (iPlacard == nullptr)
        return;
    // Under the address book the counts would describe rows nobody sees.
    if (iCanCrash || (iTabs != nullptr && iTabs->AddressBookCovers(this))) {
        iPlacard->clear();
        return;
    }
    const auto rows = VisibleRows();
    uint64_t total = 0;
    unsigned counted = 0;
    const FileInfoClass* lone = nullptr;
    for (int index : SelectedRowIndexes()) {
        if (index < 0 || index >= static_cast<int>(rows.size()))
            continue;
        const NFileBrowserRow* row = rows[static_cast<size_t>(index)];
        if (row->iName == QLatin1String(".."))
            continue;
        ++counted;
        if (const FileInfoClass* entry = row->ItemID()) {
            total += entry->size;
            lone = entry;
        }
    }
    // A volume is known by the device of its mount point; an FSSpec's volume number is too narrow for it.
    FSVolumeInfo volume;
    struct stat mount {};
    if (counted == 1 && lone != nullptr && (lone->attrib & kAttribVolume) && lone->spec != nullptr &&
        stat(FSSpecPath(*lone->spec).c_str(), &mount) == 0 && GetVolumeInfoByRefNum(mount.st_dev, &volume)) {
        iPlacard->setText(QStringLiteral("%1 %2 %3 %4")
                              .arg(LoadLocalized(QStringLiteral("FreeSpace")), ConvertSize(volume.freeBytes),
                                   LoadLocalized(QStringLiteral("Capacity")),
                                   ConvertSize(volume.totalBytes)));
        return;
    }
    if (rows.empty()) {
        iPlacard->clear();
        return;
    }
    iPlacard->setText(QStringLiteral("%1 %2 %3 (%4)")
                          .arg(counted)
                          .arg(LoadLocalized(QStringLiteral("OfStr")))
                          .arg(rows.size())
                          .arg(ConvertSize(total)));
}

QString NFileBrowser::FilterText() const {
    return iFilter != nullptr ? iFilter->text() : QString();
}

void NFileBrowser::SetFilterString(const QString&) {
    SaveSelectionInternally();
    ReloadData();
    iScrollPoint.setY(0);
    RestoreSelectionInternally();
}

// ---- Folder-size counts ----

NCounterItem* NFileBrowser::CounterListItem(int index) {
    if (index < 0 || index >= static_cast<int>(iCounterList.size()))
        return nullptr;
    return &iCounterList[static_cast<size_t>(index)];
}

void NFileBrowser::RemoveCounterListItem() {
    if (!iCounterList.empty())
        iCounterList.erase(iCounterList.begin());
}

void NFileBrowser::StopCounterTimer() {
    if (iCounterTimer != nullptr) {
        iCounterTimer->stop();
        iCounterTimer->deleteLater();
        iCounterTimer = nullptr;
    }
    DisposeCounterList();
}
