// Which commands the selection of a pane allows: menu validation asks these and shows nothing itself.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"

#include <QFileInfo>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace {

// These are the results of DetermineDeleteFunctionFor: delete items, eject volumes, or one of two
// "nothing" answers, chosen by whether the pane shows the volume list.
constexpr int kDeleteItems = 1;
constexpr int kEjectVolumes = 2;
constexpr int kNothingToDelete = 241;
constexpr int kNothingToEject = 242;
// On a single selected row, any of these attributes refuses an alias; several rows are never
// checked against them.
constexpr uint32_t kAliasRefused =
    kAttribVolume | kAttribAlias | kAttribUnresolvedAlias | kAttribNewItem | kAttribArchiveEntry;
// A row with any of these counts toward a size, unless it is an archive entry.
constexpr uint32_t kSizeCountable = kAttribFolder | kAttribVolume | kAttribAlias | kAttribEnterable;
// Editing refuses these attributes, while "ViewFile:" refuses only kAttribEnterable.
constexpr uint32_t kNotViewable = kAttribFolder | kAttribVolume | kAttribEnterable;

// Indexes without a row are skipped. Unlike the selection walker elsewhere, ".." is kept, and
// callers test IsUpDir themselves.
std::vector<NFileBrowserRow*> SelectedRows(const NFileBrowser* pane) {
    std::vector<NFileBrowserRow*> rows;
    for (int index : pane->SelectedRowIndexes())
        if (NFileBrowserRow* row = pane->FileRowAtIndex(index))
            rows.push_back(row);
    return rows;
}

bool IsUpDir(const NFileBrowserRow* row) {
    return row->iName == QLatin1String("..");
}

// A local pane is never busy. A remote pane is busy while any asynchronous command runs.
bool RemoteBusy(const NFileBrowser* pane) {
    return pane->Type() == kPaneRemote && pane->iAsyncCommand != kCmdIdle;
}

// -1 for a pane without a record, so it equals no protocol constant.
int Protocol(const NFileBrowser* pane) {
    return pane->iConnectInfo ? pane->iConnectInfo->protocol : -1;
}

// A local pane with no current folder is showing the volume list.
bool AtComputerLevel(const NFileBrowser* pane) {
    return pane->Type() == kPaneLocal && !pane->iCurrentDirSpec.has_value();
}

QString LocalPath(const NFileBrowserRow* row) {
    const FileInfoClass* item = row->ItemID();
    if (item == nullptr || item->spec == nullptr)
        return {};
    return QString::fromStdString(FSSpecPath(*item->spec));
}

// The volume is judged by the device number of the row's path. An empty path or a failing stat
// means it cannot be ejected.
bool VolumeCanBeEjected(const NFileBrowserRow* row) {
    const std::string path = LocalPath(row).toStdString();
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && VolumeIsEjectableOrRemote(st.st_dev);
}

} // namespace

bool NDocument::AnyFileSelectedOtherThenUpDir(NFileBrowser* brws) const {
    if (brws == nullptr)
        return false;
    for (const NFileBrowserRow* row : SelectedRows(brws))
        if (!IsUpDir(row))
            return true;
    return false;
}

bool NDocument::DetermineAliasFunctionFor(NFileBrowser* brws) const {
    return brws != nullptr && DetermineAliasFunctionFor(brws, SelectedRows(brws));
}

// This is allowed only on local panes and Amazon S3 remote panes. Several rows are always allowed,
// while a single row must be neither ".." nor carry kAliasRefused. A row without an item counts as
// attribute 0 and is allowed.
bool NDocument::DetermineAliasFunctionFor(NFileBrowser* brws, const std::vector<NFileBrowserRow*>& rows) const {
    if (brws == nullptr || !(brws->Type() == kPaneLocal ||
                             (brws->Type() == kPaneRemote && Protocol(brws) == kServerProtocolAmazonS3)))
        return false;
    if (rows.empty())
        return false;
    if (rows.size() > 1)
        return true;
    const NFileBrowserRow* row = rows.front();
    if (IsUpDir(row))
        return false;
    const uint32_t attrib = row->ItemID() ? row->ItemID()->attrib : 0;
    return (attrib & kAliasRefused) == 0;
}

bool NDocument::DetermineCalcFunctionFor(NFileBrowser* brws) const {
    return brws != nullptr && DetermineCalcFunctionFor(brws, SelectedRows(brws));
}

bool NDocument::DetermineCalcFunctionFor(NFileBrowser* brws, const std::vector<NFileBrowserRow*>& rows) const {
    // This is refused while a remote pane is busy or a local pane is still counting sizes. It is
    // allowed as soon as one row is countable.
    if (brws == nullptr || RemoteBusy(brws) || (brws->Type() == kPaneLocal && brws->CounterListSize() > 0))
        return false;
    for (const NFileBrowserRow* row : rows) {
        const uint32_t attrib = row->ItemID() ? row->ItemID()->attrib : 0;
        if (!IsUpDir(row) && (attrib & kSizeCountable) != 0 && (attrib & kAttribArchiveEntry) == 0)
            return true;
    }
    return false;
}

// When checkSelection is false, an idle pane always allows the rename.
bool NDocument::DetermineRenameFunctionFor(NFileBrowser* brws, bool checkSelection) const {
    if (brws == nullptr || RemoteBusy(brws))
        return false;
    return !checkSelection || DetermineRenameFunctionFor(brws, SelectedRows(brws));
}

bool NDocument::DetermineRenameFunctionFor(NFileBrowser* brws, const std::vector<NFileBrowserRow*>& rows) const {
    if (brws == nullptr || RemoteBusy(brws) || rows.empty())
        return false;
    // Several rows are allowed even when ".." is among them; a single row must not be "..".
    return rows.size() > 1 || !IsUpDir(rows.front());
}

bool NDocument::DetermineViewFunctionFor(NFileBrowser* brws, bool existingEdit, const char* action) const {
    if (brws == nullptr || RemoteBusy(brws))
        return false;
    // Without existingEdit, an idle pane allows the command without looking at the selection.
    if (!existingEdit)
        return true;
    std::vector<NFileBrowserRow*> rows;
    for (int index : brws->SelectedRowIndexes()) {
        // A selected place without its row refuses the view, as a refused row does.
        NFileBrowserRow* row = brws->FileRowAtIndex(index);
        if (row == nullptr)
            return false;
        rows.push_back(row);
    }
    return DetermineViewFunctionFor(brws, existingEdit, action, rows);
}

bool NDocument::DetermineViewFunctionFor(NFileBrowser* brws, bool existingEdit, const char* action,
                                         const std::vector<NFileBrowserRow*>& rows) const {
    if (brws == nullptr || RemoteBusy(brws))
        return false;
    if (!existingEdit)
        return true;
    if (rows.empty())
        return false;
    // Example: "ViewFile:" on a folder row is allowed, while any other action refuses it. A row
    // without an item always refuses.
    const bool view = action != nullptr && std::strcmp(action, "ViewFile:") == 0;
    const uint32_t refused = view ? kAttribEnterable : kNotViewable;
    for (const NFileBrowserRow* row : rows)
        if (row->ItemID() == nullptr || (row->ItemID()->attrib & refused) != 0)
            return false;
    return true;
}

int NDocument::DetermineDeleteFunctionFor(NFileBrowser* brws) const {
    if (brws == nullptr)
        return kNothingToDelete;
    return DetermineDeleteFunctionFor(brws, SelectedRows(brws));
}

int NDocument::DetermineDeleteFunctionFor(NFileBrowser* brws, const std::vector<NFileBrowserRow*>& rows) const {
    if (brws == nullptr)
        return kNothingToDelete;
    // The volume list answers only with eject or nothing to eject, before any busy or empty
    // checks.
    if (AtComputerLevel(brws)) {
        for (const NFileBrowserRow* row : rows)
            if (VolumeCanBeEjected(row))
                return kEjectVolumes;
        return kNothingToEject;
    }
    // A busy remote pane or an empty selection deletes nothing; a lone ".." does the same.
    if (RemoteBusy(brws) || rows.empty())
        return kNothingToDelete;
    if (rows.size() > 1)
        return kDeleteItems;
    return IsUpDir(rows.front()) ? kNothingToDelete : kDeleteItems;
}

bool NDocument::DetermineNewFolderFunctionFor(NFileBrowser* brws) const {
    if (brws == nullptr || AtComputerLevel(brws) || RemoteBusy(brws))
        return false;
    // Every idle pane showing a folder allows a new folder, except YouTube servers.
    return Protocol(brws) != kServerProtocolYouTube;
}

// Only local panes answer. An empty selection or more than two rows returns true with no output
// filled. One or two rows must have items outside archives, and two must both be folders or both
// be files: a folder with a file gives false.
bool NDocument::CompareFunctionFor(NFileBrowser* brws, QString* left, QString* right, bool* folder) const {
    if (brws == nullptr || brws->Type() != kPaneLocal)
        return false;
    const std::vector<NFileBrowserRow*> rows = SelectedRows(brws);
    if (rows.empty())
        return true;
    if (rows.size() > 2)
        return true;
    const auto usable = [](const NFileBrowserRow* row) {
        return row->ItemID() != nullptr && (row->ItemID()->attrib & kAttribArchiveEntry) == 0;
    };
    const auto isFolder = [](const NFileBrowserRow* row) {
        return (row->ItemID()->attrib & (kAttribFolder | kAttribVolume)) != 0;
    };
    if (!usable(rows[0]))
        return false;
    const bool firstIsFolder = isFolder(rows[0]);
    if (rows.size() == 2 && (!usable(rows[1]) || isFolder(rows[1]) != firstIsFolder))
        return false;
    if (left != nullptr) {
        *left = LocalPath(rows[0]);
        if (left->isEmpty())
            return false;
    }
    // Right is filled only for two rows and only when left was also asked for; an unresolvable
    // path gives false.
    if (rows.size() == 2 && left != nullptr && right != nullptr) {
        *right = LocalPath(rows[1]);
        if (right->isEmpty())
            return false;
    }
    if (folder != nullptr)
        *folder = firstIsFolder;
    return true;
}
