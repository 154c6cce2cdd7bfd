// Moving panes between folders: up and down, the folder chosen in the path pop-up, standard folders,
// synchronised browsing, and refreshing panes after changes on disk, on a server or in the preferences.
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/strings/KestString.h"
#include "platform/files/FileRefs.h"
#include "platform/folders/SpecialFolders.h"
#include "platform/strings/StringTable.h"
#include "window/NBrowserCell.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NTabs.h"
#include "window/NZIP.h"
#include "window/WndController.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QTreeView>

using document::OfflineBrowsingPreferred;

namespace {

// The highest number GetRemoteNewFolderName appends to the base name; once the base name and every
// numbered name up to this one are taken, it returns an empty name.
constexpr int kMaxNewFolderNumber = 97;

// The spec of an absolute local path that names an item; none otherwise (the computer level).
std::optional<FSSpec> SpecOfPath(const QString& path) {
    // Only an absolute path can name an item, so a relative or empty path gives none.
    // GoLocalFolderUp and ChangeLocalDirByCombo treat none as the computer level, while SetFolder
    // treats it as nothing to do.
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // The path goes to FSPathMakeRef as UTF-8; a failure in either conversion gives none rather
    // than a partly filled spec.
    FSRef ref;
    FSSpec spec;
    if (FSPathMakeRef(path.toUtf8().constData(), &ref, nullptr) != noErr ||
        FSRefMakeFSSpec(&ref, &spec) != noErr)
        return std::nullopt;
    return spec;
}

// Two specs name the same item only when volume, parent and name all match.
bool SameSpec(const FSSpec& a, const FSSpec& b) {
    return a.vRefNum == b.vRefNum && a.parent == b.parent && a.name == b.name;
}

// QColor::fromRgbF takes each component as a fraction from 0 to 1, and the colour comes out
// opaque.
QColor ToColor(const PrefsColor& color) {
    return QColor::fromRgbF(color.red, color.green, color.blue);
}

} // namespace

// ---- Up and down ----

bool NDocument::GoLocalFolderUp(NFileBrowser* pane) {
    // A null pane gives false, so GoFolderUp does not move a linked pane.
    if (pane == nullptr)
        return false;
    QString title;
    // Without a window controller the up path is empty, SpecOfPath gives none, and the pane is
    // shown at the computer level.
    const QString up = iWC ? iWC->GetUpFolderFromCombo(pane->iPathSelector, &title) : QString();
    // Inside an archive the folder above is listed by the archive, whose listing puts its entry back.
    if (const std::optional<QString> inner =
            iWC ? iWC->ZipPathOfEntry(pane->iPathSelector, 1) : std::nullopt) {
        // A locked pane stays where it is inside the archive and reports that it did not move.
        if (pane->IsLocked())
            return false;
        // The archive case asks for position 1 and removes two entries; ChangeLocalDirByCombo uses
        // the same relation, position and position plus one.
        iWC->RemoveLastFoldersFromCombo(pane->iPathSelector, 2);
        return ListZipFolder(pane, *inner, title);
    }
    const std::optional<FSSpec> spec = SpecOfPath(up);
    // The path pop-up is only changed after the pane has been refilled, so a failed listing leaves
    // both the pane and the pop-up as they were.
    if (!RefreshBrowser(pane, spec ? &*spec : nullptr, title))
        return false;
    if (iWC) {
        if (spec)
            iWC->RemoveLastFolderFromCombo(pane->iPathSelector);
        else
            iWC->SetComputerItemInCombo(pane->iPathSelector);
    }
    return true;
}

// The title of the folder being left is read before the command starts, so the new listing can
// select it.
bool NDocument::GoRemoteFolderUp(NFileBrowser* pane) {
    if (pane == nullptr)
        return false;
    QString title;
    if (iWC)
        iWC->GetUpFolderFromCombo(pane->iPathSelector, &title);
    pane->SetSelectRemoteOn(title);
    // The offline preference is read again for every change of folder.
    pane->iUseOfflineBrowsing = OfflineBrowsingPreferred();
    // The pop-up loses its last entry when the command starts, not when the listing arrives; if
    // the command cannot start, nothing changes and false stops synchronised browsing.
    if (!BeginAsyncCommand(kCmdChangeDirUp, nullptr, pane))
        return false;
    if (iWC)
        iWC->RemoveLastFolderFromCombo(pane->iPathSelector);
    return true;
}

// Null input and an alias that cannot be resolved both return true. Only an alias that resolves to
// something other than a folder returns false.
bool NDocument::GoLocalFolderDown(NFileBrowser* pane, FileInfoClass* item) {
    if (pane == nullptr || item == nullptr || item->spec == nullptr)
        return true;
    FSSpec spec = *item->spec;
    if (item->attrib & kAttribAlias) {
        FSRef ref, target;
        bool isFolder = false, wasAliased = false;
        if (FSpMakeFSRef(&spec, &ref) != noErr ||
            FSResolveAliasFile(&ref, &target, &isFolder, &wasAliased) != noErr ||
            FSRefMakeFSSpec(&target, &spec) != noErr) {
            // Any of the three resolving steps can fail; the item is then marked as an unresolved
            // alias and the call still reports true.
            item->attrib = kAttribUnresolvedAlias;
            return true;
        }
        if (!isFolder)
            return false;
        // Once its alias is shown to lead to a folder, the item is marked as a folder.
        item->attrib |= kAttribFolder;
    }
    // The new listing selects "..". The result of the refresh is not checked, so true comes back
    // even when the folder could not be read.
    RefreshBrowserAndCombo(pane, &spec, QStringLiteral(".."));
    return true;
}

// An item without a name is ignored, as is a null pane or item. The result of BeginAsyncCommand is
// not checked.
void NDocument::GoRemoteFolderDown(NFileBrowser* pane, const FileInfoClass* item) {
    if (pane == nullptr || item == nullptr || item->name.IsEmpty())
        return;
    pane->SetSelectRemoteOn(QStringLiteral(".."));
    pane->iUseOfflineBrowsing = OfflineBrowsingPreferred();
    BeginAsyncCommand(kCmdChangeDir, &item->name, pane);
}

// GetBrowserObjectForType maps the control to its pane. A pane that is neither remote nor local
// counts as not moved.
void NDocument::GoFolderUp(int controlId) {
    NFileBrowser* pane = GetBrowserObjectForType(controlId);
    if (pane == nullptr)
        return;
    const bool went = pane->Type() == kPaneRemote  ? GoRemoteFolderUp(pane)
                      : pane->Type() == kPaneLocal ? GoLocalFolderUp(pane)
                                                   : false;
    // The linked pane follows only a move that succeeded, by double-clicking its own ".." row.
    if (went)
        SynchroBrowsing(pane, QStringLiteral(".."));
}

// The bool argument is not used.
void NDocument::GoFolderUp(bool) {
    NFileBrowser* pane = SelectedBrowser();
    if (pane == nullptr)
        return;
    // The right-side control is chosen only when the selected pane is not the left pane and is the
    // one behind the right up control. Any other case uses the left control, which GoFolderUp
    // resolves to its own pane.
    GoFolderUp(pane != iLBrws && pane == GetBrowserObjectForType(kControlRightUp) ? kControlRightUp
                                                                                  : kControlLeftUp);
}

// ---- The folder chosen in the path pop-up ----

void NDocument::ChangeDirByCombo(int controlId) {
    // Both the pane and its pop-up must exist. A forceItem of -1 keeps whatever item the user just
    // chose.
    NFileBrowser* pane = GetBrowserObjectForType(controlId);
    QComboBox* control = GetControl(controlId, pane);
    if (pane == nullptr || control == nullptr)
        return;
    if (pane->Type() == kPaneRemote)
        ChangeRemoteDirByCombo(control, pane, -1);
    else if (pane->Type() == kPaneLocal)
        ChangeLocalDirByCombo(control, pane, -1);
}

// A forceItem of zero or more selects that item first, as if the user had picked it. The window
// controller then fills in the title and the item's position.
std::optional<QString> NDocument::ChosenComboFolder(QComboBox* control, NFileBrowser* pane, int forceItem,
                                                    QString* title, int* position) const {
    if (control == nullptr || pane == nullptr || iWC == nullptr)
        return std::nullopt;
    if (forceItem >= 0)
        control->setCurrentIndex(forceItem);
    return iWC->GetSelectedFolderFromCombo(control, title, position);
}

void NDocument::ChangeLocalDirByCombo(QComboBox* control, NFileBrowser* pane, int forceItem) {
    QString title;
    int position = 0;
    const std::optional<QString> folder = ChosenComboFolder(control, pane, forceItem, &title, &position);
    if (!folder)
        return;
    // The position of the chosen item, not the current folder, decides whether the pane moves
    // within an archive.
    if (const std::optional<QString> inner = iWC->ZipPathOfEntry(control, position)) {
        if (pane->IsLocked())
            return;
        // For example, choosing position 2 removes three entries before ListZipFolder lists the
        // archive folder.
        iWC->RemoveLastFoldersFromCombo(control, position + 1);
        ListZipFolder(pane, *inner, title);
        return;
    }
    const std::optional<FSSpec> spec = SpecOfPath(*folder);
    // A spec trims the pop-up back to the chosen position; none replaces its items with the
    // computer item.
    if (!RefreshBrowser(pane, spec ? &*spec : nullptr, title))
        return;
    if (spec)
        iWC->RemoveLastFoldersFromCombo(control, position);
    else
        iWC->SetComputerItemInCombo(control);
}

void NDocument::ChangeRemoteDirByCombo(QComboBox* control, NFileBrowser* pane, int forceItem) {
    QString title;
    int position = 0;
    const std::optional<QString> folder = ChosenComboFolder(control, pane, forceItem, &title, &position);
    // An empty folder string is ignored as well as a missing one.
    if (!folder || folder->isEmpty())
        return;
    // The chosen folder is turned into the pane's XString form before it goes to the command.
    const XString path = pane->RealFileName(*folder);
    pane->SetSelectRemoteOn(title);
    pane->iUseOfflineBrowsing = OfflineBrowsingPreferred();
    // Unlike GoRemoteFolderUp, this path leaves the pop-up untouched when the command starts.
    BeginAsyncCommand(kCmdChangeDir, &path, pane);
}

// ---- Standard folders ----

QString NDocument::StandardFolderPath(uint32_t folderType) {
    // Any type not listed, kFolderComputer among them, gives an empty string, which SpecOfPath
    // turns into none.
    switch (folderType) {
    case kFolderHome:
        return QString::fromStdString(UserHomeFolder());
    case kFolderDocuments:
        return QString::fromStdString(UserDocumentsFolder());
    case kFolderDesktop:
        return QString::fromStdString(UserDesktopFolder());
    case kFolderDownloads:
        return QString::fromStdString(UserDownloadsFolder());
    case kFolderApplications:
        return QString::fromLatin1(kApplicationsFolder);
    default:
        return {};
    }
}

// The computer level has no path, so it is handled before any lookup. A standard folder that
// cannot be resolved leaves the pane unchanged.
void NDocument::SetFolder(uint32_t folderType, NFileBrowser* pane) {
    if (pane == nullptr)
        return;
    if (folderType == kFolderComputer) {
        RefreshBrowserAndCombo(pane, nullptr, QStringLiteral(".."));
        return;
    }
    const std::optional<FSSpec> spec = SpecOfPath(StandardFolderPath(folderType));
    if (spec)
        RefreshBrowserAndCombo(pane, &*spec, QStringLiteral(".."));
}

// ---- Synchronised browsing ----

void NDocument::SynchroBrowsing(NFileBrowser* pane, const QString& name) {
    if (pane == nullptr)
        return;
    // A link to any pane but the opposite one is dropped rather than followed.
    if (pane->iLinkedWithBrowser != pane->iOppositeBrowser) {
        pane->iLinkedWithBrowser = nullptr;
        return;
    }
    NFileBrowser* linked = pane->iLinkedWithBrowser;
    // The flag is set around DoubleClick, so any synchro call made while the linked pane moves
    // returns at once instead of bouncing between the two panes.
    if (iDoubleClickSynchroFlag || linked == nullptr)
        return;
    // If the linked pane has no row of that name, it stays where it is and the two panes stop
    // showing matching folders.
    NFileBrowserRow* row = linked->GetRowNamed(name);
    if (row == nullptr || row->ItemID() == nullptr)
        return;
    iDoubleClickSynchroFlag = true;
    DoubleClick(linked, row->ItemID(), 0);
    iDoubleClickSynchroFlag = false;
}

// The link's corner button has no form in this window, so there is nothing to turn.
void NDocument::TurnSynchro(NFileBrowser*, bool) {}

// This has no effect, because TurnSynchro does nothing.
void NDocument::CheckForSynchro() {
    TurnSynchro(iLBrws, false);
}

// ---- Refreshing ----

bool NDocument::RefreshBrowser(NFileBrowser* pane, const FSSpec* dir, const QString& select) {
    // A null pane fails, while a pane that is not local succeeds without being touched.
    if (pane == nullptr)
        return false;
    if (pane->Type() != kPaneLocal)
        return true;
    if (pane->ContainsZipListing() != nullptr) {
        // The folder the archive sits in is shown afresh when the pane leaves the archive.
        pane->iNeedRefresh = true;
        // With no folder given, a pane inside an archive lists the archive's current folder again.
        // It only leaves the archive when a real folder is passed.
        if (dir == nullptr) {
            if (pane->IsLocked() || pane->iZip == nullptr)
                return false;
            if (iWC)
                iWC->RemoveLastFolderFromCombo(pane->iPathSelector);
            return ListZipFolder(pane, pane->iZip->Folder(), select);
        }
    }
    // For a folder, sameFolder means the pane already shows it. For the computer level it means
    // the pane is at that level and has rows, so an empty pane at that level still reads the
    // volumes.
    const bool sameFolder = dir != nullptr ? pane->iCurrentDirSpec && SameSpec(*dir, *pane->iCurrentDirSpec)
                                           : !pane->iCurrentDirSpec && !pane->Empty();
    // Nothing is reread when the folder is the same and neither flag asks for it; NeedsRefresh is
    // only consulted for a real folder. A folder's tab title is still set from its path.
    if (sameFolder && !pane->iNeedRefresh && (dir == nullptr || !pane->NeedsRefresh())) {
        if (pane->iTabs && dir != nullptr)
            pane->iTabs->SetTitleForTabWithBrowser(pane, QString::fromStdString(FSSpecPath(*dir)));
        return true;
    }
    // A different folder, or the same one with a name to select, goes through ShowLocalFolder.
    // Only the same folder with nothing to select is reread in place.
    if (!(sameFolder && select.isEmpty())) {
        // Another folder: it shows while it is read.
        if (!ShowLocalFolder(pane, dir, select))
            return false;
        // The flag is cleared only after a listing succeeds, so a failure leaves it set for the
        // next refresh.
        pane->iNeedRefresh = false;
        return true;
    }
    QPoint scroll;
    // Selection, scroll position and expanded folders are saved before the rows are replaced.
    // Expansion is restored first, then the selection.
    const QSet<QString> selection = pane->SaveSelection(&scroll);
    const QStringList expanded = pane->SaveExpandedItems();
    if (!FillFileListFromDir(pane, dir))
        return false;
    AddFileListToBrowser(pane, &pane->iListing, select);
    pane->RestoreExpandedItems(expanded);
    pane->RestoreSelection(selection, scroll);
    pane->iNeedRefresh = false;
    return true;
}

// The pop-up is set from what the pane shows after the refresh, not from dir. A failed refresh
// leaves it alone.
bool NDocument::RefreshBrowserAndCombo(NFileBrowser* pane, const FSSpec* dir, const QString& select) {
    if (!RefreshBrowser(pane, dir, select))
        return false;
    if (iWC && pane->Type() == kPaneLocal) {
        if (pane->iCurrentDirSpec)
            iWC->SetLocalComboSpec(pane->iPathSelector, pane->iCurrentPathString);
        else
            iWC->SetComputerItemInCombo(pane->iPathSelector);
    }
    return true;
}

// A path that names no item is ignored unless it is empty, which stands for the computer level.
// Nothing is selected afterwards.
void NDocument::RefreshBrowserAndCombo(NFileBrowser* pane, const QString& folder) {
    const std::optional<FSSpec> spec = SpecOfPath(folder);
    if (spec || folder.isEmpty())
        RefreshBrowserAndCombo(pane, spec ? &*spec : nullptr, QString());
}

// Inside an archive, a null folder is passed so that the pane relists the archive's current
// folder. A pane with no current folder is refreshed at the computer level.
void NDocument::RefreshBrowser(NFileBrowser* pane) {
    if (pane == nullptr)
        return;
    if (pane->Type() == kPaneLocal) {
        const std::optional<FSSpec> folder =
            pane->ContainsZipListing() != nullptr ? std::nullopt : pane->iCurrentDirSpec;
        RefreshBrowser(pane, folder ? &*folder : nullptr, QString());
        return;
    }
    // A pane whose command has ended is ready, even while its worker, having reported the end, has yet to
    // mark itself idle: the client waits for that mark before it starts the listing.
    if (pane->Type() != kPaneRemote || pane->iFtp == nullptr || pane->iAsyncCommand != kCmdIdle)
        return;
    // A relisting never uses offline browsing, and the connection drops the folder it last listed
    // before the command starts.
    pane->iUseOfflineBrowsing = false;
    pane->iFtp->ForgetCurrentDir();
    BeginAsyncCommand(kCmdListFolderAgain, nullptr, pane);
}

// Forcing sets iNeedRefresh, which makes a local pane reread even the folder it already shows. For
// a remote pane, the flag plays no part in this path.
void NDocument::RefreshBrowser(NFileBrowser* pane, bool force) {
    if (pane == nullptr)
        return;
    if (force)
        pane->iNeedRefresh = true;
    RefreshBrowser(pane);
}

// Every local pane of the window, on either side and in every tab: a download into the folder the right side
// shows must appear there as it does on the left.
void NDocument::RefreshLocalBrowsersWithDir(const FSSpec& dir) {
    // The loop runs over a copy of the list, and QPointer skips panes destroyed on the way, so a
    // refresh that changes iBrowsers does not disturb it.
    for (const QPointer<NFileBrowser>& pane : QList<QPointer<NFileBrowser>>(iBrowsers)) {
        // A pane inside an archive keeps the folder it sits in as its own: it stays in the archive.
        if (!pane || pane->Type() != kPaneLocal || !pane->iCurrentDirSpec ||
            !SameSpec(dir, *pane->iCurrentDirSpec) || pane->ContainsZipListing() != nullptr)
            continue;
        pane->iNeedRefresh = true;
        // The folder is passed as a copy, because the refresh may assign iCurrentDirSpec while it
        // is still reading dir.
        const FSSpec folder = *pane->iCurrentDirSpec;
        RefreshBrowser(pane, &folder, QString());
    }
}

// No flag is set here, so a pane at the computer level is reread only if it was already marked. A
// pane in a folder is reread if it was marked or reports NeedsRefresh.
void NDocument::RefreshLocalBrowsers() {
    for (const QPointer<NFileBrowser>& pane : QList<QPointer<NFileBrowser>>(iBrowsers)) {
        if (!pane || pane->Type() != kPaneLocal || pane->ContainsZipListing() != nullptr)
            continue;
        const std::optional<FSSpec> folder = pane->iCurrentDirSpec;
        RefreshBrowser(pane, folder ? &*folder : nullptr, QString());
    }
}

void NDocument::RefreshRemoteBrowsersForServer(const CServerInfo* server, const XString& path) {
    if (server == nullptr)
        return;
    // Two empty strings match, an empty and a filled one never do, and filled ones are compared
    // byte for byte.
    const auto same = [](const XString& a, const XString& b) {
        return (a.IsEmpty() && b.IsEmpty()) ||
               (!a.IsEmpty() && !b.IsEmpty() && strcmp(a.Text(), b.Text()) == 0);
    };
    for (const QPointer<NFileBrowser>& pane : QList<QPointer<NFileBrowser>>(iBrowsers)) {
        if (!pane || pane->Type() != kPaneRemote || !pane->iConnectInfo || !pane->iFtp)
            continue;
        if (!same(pane->iConnectInfo->addr, server->addr) || !same(pane->iConnectInfo->user, server->user))
            continue;
        XString rest;
        // A result of zero skips the pane. Otherwise the rest of the path, after the marker,
        // becomes the pane's request.
        const int inside = path.IsSubPathOf(pane->iFtp->currentDir.Text(), &rest);
        if (inside == 0)
            continue;
        // The pane asks for it, so that a busy pane lists it once it is free again.
        pane->ListingRequest(QLatin1String(kListingMarkerAgain) + QString::fromUtf8(rest.Text()));
    }
}

void NDocument::RefreshBrowsers(uint32_t flags, bool readFolders) {
    const NPrefs* prefs = NPrefs::Shared();
    // The selection style is set even when there is no window controller; without preferences it
    // is SelectAll(false).
    NBrowserCell::SelectAll(prefs != nullptr && !prefs->LeoSelect());
    if (iWC == nullptr)
        return;
    // The theme (flag 128) is applied by the window's tab strips and path bars.
    for (const QPointer<NFileBrowser>& pane : QList<QPointer<NFileBrowser>>(iBrowsers)) {
        if (!pane)
            continue;
        const bool local = pane->Type() == kPaneLocal;
        const bool remote = pane->Type() == kPaneRemote;
        // A pane is handled only when the flags name all panes or its own side.
        if (!((flags & kPrefsChangedAllPanes) || ((flags & kPrefsChangedLocalPanes) && local) ||
              ((flags & kPrefsChangedRemotePanes) && remote)))
            continue;
        QTreeView* view = pane->Browser();
        // The font changes only for the side whose font flag is set, and the text colour comes
        // along with it.
        if (view && prefs &&
            (((flags & kPrefsChangedLocalFont) && local) || ((flags & kPrefsChangedRemoteFont) && remote))) {
            const QColor text = ToColor(local ? prefs->LocalTColor() : prefs->RemoteTColor());
            const QFont before = view->font();
            pane->SetFont(local ? prefs->LBrwsFont() : prefs->RBrwsFont(), &text);
            // The widths were made for the old font: a larger one would cut the dates short. A pane without
            // rows (a window being set up) has nothing to fit to: every column would shrink to its title.
            if (view->font() != before && !pane->iNodes.empty())
                pane->FitColumnsToContents();
        }
        if (readFolders) {
            // The dot-file setting is given to the connection before the forced refresh, so the
            // new listing uses it.
            if (remote && pane->iFtp && prefs)
                pane->iFtp->showDotFiles = prefs->ShowPer();
            RefreshBrowser(pane, true);
        }
        // Background colour and alternating rows are set for every pane handled, whenever
        // preferences exist.
        if (view && prefs) {
            QPalette palette = view->palette();
            palette.setColor(QPalette::Base, ToColor(local ? prefs->LocalBColor() : prefs->RemoteBColor()));
            view->setPalette(palette);
            view->setAlternatingRowColors(prefs->Alternating());
        }
        pane->SetNewColumnsViewAndFit(true);
    }
    // The window is refreshed once, after all panes are done.
    if (flags & kPrefsChangedWindow)
        RefreshWindow();
}

// Only the two main panes at the computer level are touched. Their volume list is read again in
// place, keeping selection and scroll position.
void NDocument::RefreshCompView() {
    for (NFileBrowser* pane : {iLBrws, iRBrws}) {
        if (pane == nullptr || pane->Type() != kPaneLocal || pane->iCurrentDirSpec)
            continue;
        QPoint scroll;
        const QSet<QString> selection = pane->SaveSelection(&scroll);
        FillVolumeList(pane);
        AddFileListToBrowser(pane, &pane->iListing, QString());
        pane->RestoreSelection(selection, scroll);
    }
}

void NDocument::RefreshWindow() {
    // The window shows the current path in a path bar in every tab; the focus follows the selected pane.
    const NPrefs* prefs = NPrefs::Shared();
    // Without preferences the path bar is hidden.
    const bool showPath = prefs && prefs->ShowFullPath();
    if (iWC) {
        if (showPath)
            iWC->DisplayPwdOnWindow();
        else
            iWC->RemovePwdFromWindow();
    }
    if (showPath)
        if (NFileBrowser* pane = SelectedBrowser(); pane && pane->Browser())
            pane->Browser()->setFocus();
    // Menu items are found by their property, and the path-bar toggle's check mark follows the
    // setting.
    for (const QPointer<QAction>& item : iMenuItems)
        if (item && item->property(kMenuActionProperty).toString() == QLatin1String(kTogglePathBarAction))
            item->setChecked(showPath);
    if (QWidget* window = Window())
        window->update();
}

// ---- Merging after changes ----

bool NDocument::MergeBrowser(NFileBrowser* pane, const std::vector<FSSpec>& dirs) {
    // Panes that are not local report no change.
    if (pane == nullptr)
        return false;
    if (pane->Type() != kPaneLocal)
        return false;
    bool changed = false;
    for (const FSSpec& dir : dirs) {
        FSRef ref;
        CFileInfoList listing;
        // A folder that cannot be listed is skipped, and the others are still merged.
        if (FSpMakeFSRef(&dir, &ref) != noErr || !GetListing(&listing, &ref))
            continue;
        // The merge is called before the || test, so every folder is merged even after an earlier
        // one has reported a change.
        changed = pane->MergeRowWithSpec(dir, &listing) || changed;
    }
    return changed;
}

void NDocument::MergeAfterLocalCopy(NFileBrowser* pane) {
    // A run that was asked to stop is not merged.
    if (pane == nullptr || pane->iLocalCopier == nullptr ||
        LocalCopierStopRequested(pane->iLocalCopier.get()))
        return;
    const QString destination = LocalCopierDestination(pane->iLocalCopier.get());
    // An empty destination, a destination without a row in the pane, or a failed listing leaves
    // the pane as it is.
    NFileBrowserRow* row = destination.isEmpty() ? nullptr : pane->RowForPath(destination);
    CFileInfoList listing;
    if (row != nullptr && GetListing(&listing, destination))
        pane->MergeRow(row, &listing);
}

void NDocument::StopLocalCopier(NFileBrowser* pane) {
    if (pane == nullptr)
        return;
    std::vector<std::pair<std::string, int>> failures;
    // A removal run fills in its failures; any other run merges its destination, before the run is
    // ended and the pane unlocked.
    const bool removal = LocalCopierRemoveRun(pane->iLocalCopier.get(), &failures);
    if (!removal)
        MergeAfterLocalCopy(pane);
    EndLocalCopierRun(pane->iLocalCopier.get());
    pane->UnlockForLocal();
    // A pane inside an archive lists the archive's current folder again, because a null folder
    // keeps it there.
    if (pane->ContainsZipListing())
        RefreshBrowser(pane, nullptr, QString());
    SetStopButton();
    pane->ClearTimeStrings();
    if (pane->iBrowserTab)
        pane->iBrowserTab->SetProgressValue(-1);
    if (pane->iStatus)
        pane->iStatus->clear();
    // The failures of a removal are handled last, after the progress display and status have been
    // reset.
    if (removal)
        FinishLocalRemove(pane, failures);
}

// For example, if the base name and "base 1" are both taken, "base 2" is returned. If every name
// up to the limit is taken, or the pane is null, the result is empty.
QString NDocument::GetRemoteNewFolderName(NFileBrowser* pane) const {
    if (pane == nullptr)
        return {};
    const QString base = LoadLocalized(QStringLiteral("NewFold"));
    if (!pane->FileNameExists(base))
        return base;
    for (int number = 1; number <= kMaxNewFolderNumber; ++number) {
        const QString name = QStringLiteral("%1 %2").arg(base).arg(number);
        if (!pane->FileNameExists(name))
            return name;
    }
    return {};
}
