#pragma once
// One file pane. So far: the fields the document's command start, connection and message handling read and
// write, the pane's message port (its workers' messages reach the document through it), locking and the
// buttons, the transfer icon, the name converters, and the small setters the document uses.

#include "engine/ftp/CFtpClient.h"
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/strings/XString.h"
#include "foundation/threads/LocalMessagePort.h"
#include "localtools/BBEditInfo.h"
#include "localtools/SCEvents.h"
#include "platform/files/FilesTypes.h"
#include "platform/launch/OpenWith.h"
#include "platform/text/TextEncodingConverter.h"
#include "window/LocalWorkers.h"
#include "window/NBrowser.h"
#include "window/NFileBrowserDelegate.h"
#include "window/NTextViewer.h"
#include "window/NTrace.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class NBackFwd;
class NBackFwdObject;
class NBrowserView;
class NDocument;
class NTabs;
class NZIP;
class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QAction;
class QMenu;
class QMimeData;
class QUrl;
class QTimer;

// One queued folder-size count: a remote path or a local item, and the name shown while it runs.
struct NCounterItem {
    QString iName; // remote path, kept whole however long
    FSSpec iSpec{};
    QString iDisplayedName;
    QPointer<QObject> iGetInfo; // not owned: the window may close while its count runs
    NFileBrowserRow* iRow = nullptr; // the burn list's row the count is for; taken out with its row
};

class NFileBrowser;

// A Get Info window showing items of a pane; the pane closes its windows when it goes or leaves its server.
// A window that goes first takes itself off its pane's list, whatever its own class does.
class NGetInfoWindow {
public:
    virtual ~NGetInfoWindow();
    virtual void CloseGetInfo() = 0;
    // A permission or owner change this window asked for ended (or was stopped).
    virtual void PermReady(bool /*ok*/, bool /*stopped*/) {}
    // The remote folder holding the items the window shows.
    virtual QString RSuperPath() const { return {}; }
    NFileBrowser* GetInfoPane() const { return iGetInfoPane; }

private:
    friend class NFileBrowser;
    QPointer<NFileBrowser> iGetInfoPane; // the pane whose list holds the window
};

class NFileBrowser : public QObject, public NBrowser, public SCEventListener {
public:
    NFileBrowser();
    ~NFileBrowser() override;

    // The document that receives the pane's messages and calls.
    // The pane's archive object reports to the same delegate.
    void SetDelegate(NFileBrowserDelegate* delegate);
    NFileBrowserDelegate* Delegate() const { return iDelegate; }
    uint32_t BrowserId() const { return iBrowserId; }

    // Stores the kind; the port is made for the kinds that have workers. A change of kind forgets the
    // offline copies and moves the folder watcher: a local pane watches its folder ("/" when that is no
    // folder), other kinds watch nothing. The status, tab and history of the old kind are reset.
    void SetType(int kind);
    // The history of the pane's browser view; not owned.
    void SetBackFwd(NBackFwd* history) { iBackFwd = history; }
    NBackFwd* BackFwd() const { return iBackFwd; }
    // Shows a history entry: a remote pane asks its document for the folder again; a local pane has it
    // listed, then expands the rows the entry recorded and scrolls back to where it was.
    void BackFwdAction(int code, const std::shared_ptr<NBackFwdObject>& entry);
    // The base setup, then the port for the kinds that have workers, whose name the copier gets.
    void SetupBrowser(QTreeView* view, const QFont* font, NFileBrowserDelegate* delegate, bool editable);
    void SetStatusControls(QLabel* status, QLabel* placard);
    // The placard's width on the list's scroller (80 for a folder, 170 for the disks); only for the kinds
    // below 3 and only when the size changes.
    void SetPlacardSize(int size);
    // A drag over the list: the window's drag hint shows after a second of it and goes when it ends.
    void SetDragging(bool dragging);
    bool DragInProgress() const { return iDragInProgress; }

    // Offline copies of remote files: keyed by the remote folder joined with the file name.
    // The stamp says which state of the remote file the copy is of (empty: not said).
    void SetFileIntoOffline(const QString& fileName, const QString& localCopy,
                            const QString& stamp = QString());
    QString OfflineStamp(const QString& fileName) const { return iOfflineStamps.value(OfflineKey(fileName)); }
    void RemoveFile(const QString& fileName);
    // The copy's path when the copy still exists; empty otherwise.
    QString FileExistsInOffline(const QString& fileName) const;
    // Deletes the folder holding each recorded copy, then forgets them all.
    void RemoveOffline();

    // The selected row's local path; empty when it has none.
    QString GetSelectedFile() const;
    // A URL from dropped or pasted data: its URL, else its text; empty when neither.
    static QString GetURL(const QMimeData* data);

    // The Open With menu (the file list's context menu item "Open With"): the default application's item,
    // a separator and the applications for the file sorted by name; the default item alone for no file or
    // for a .desktop file. Uses the selected file unless one is given.
    void FillOpenWithMenu(QMenu* menu, const QString& file = QString());
    // Runs the chosen item's application on the file; false when it could not be started.
    bool OpenWithApplication(const QAction* item);

    // The process-wide panes of the current promise drag and of the last copy; cleared when they go.
    static QPointer<NFileBrowser> PromiseDragSourcePane;
    static QPointer<NFileBrowser> CopyPasteSourcePane;
    // The remote folder the rows of the last copy came from.
    static QString CopySourcePath;
    // Copies of the rows a copy of this pane is sending, kept while the road that sends them runs.
    std::vector<std::unique_ptr<NFileBrowserRow>> iPromisedNodes;

    // ---- Drags, drops, copies and pastes (NFileBrowser+DnD.cpp) ----
    // Puts the rows on data for a drag; with no data, on the clipboard for Copy, or for Cut (a paste of
    // them then moves). False, with nothing written, for a pane whose rows cannot leave it (a burn list,
    // YouTube, WebDAV search results, a locked pane) or when no row other than ".." can go.
    bool writeItems(const std::vector<NFileBrowserRow*>& rows, QMimeData* data, bool cut = false);
    // The drag kind (EDragKind) of data over this pane.
    int DragKind(const QMimeData* data) const;
    // The operation (EDropOperation) a drop of data onto *row (nullptr: the list) performs. A childIndex
    // other than -1 is a drop between rows; such a drop, and one on a row that holds nothing, goes to the
    // shown folder: *row is changed to where the drop goes. Shift (or Alt) moves, Ctrl copies.
    int validateDrop(const QMimeData* data, NFileBrowserRow** row, int childIndex,
                     Qt::KeyboardModifiers keys);
    // Hands a drop (drag) or a paste of data onto row (nullptr: the list) to the document's roads; whether
    // a road took it.
    bool acceptDrop(const QMimeData* data, NFileBrowserRow* row, int childIndex, bool drag,
                    Qt::KeyboardModifiers keys);
    // Paste: the clipboard's data onto the list.
    bool PasteFromClipboard();
    // Whether the Edit menu's Copy and Cut, and Paste, can act on this pane now.
    bool CanCopyOrCut() const;
    bool CanPaste() const;
    // On the source pane of a promise: its rows go to the local folder; the names of the rows sent.
    QStringList namesOfPromisedFilesDroppedAtDestination(const QUrl& destination);
    // Whether the promise's source pane is this one or shows the same place on the same server.
    bool DragPromiseIsTheSameAsMe() const;
    // What every road (drop, copy button, paste) may do with items of a drag kind (EDragKind) coming onto
    // this pane, into row (nullptr: the shown folder); moveKeys: the move key is held. Remote rows are
    // source's promised rows, listed below sourceFolder (empty: source's shown folder). Only a drop throws
    // items into the Trash.
    TransferAnswer TransferRule(int kind, const NFileBrowser* source, const QString& sourceFolder,
                                const NFileBrowserRow* row, bool moveKeys, bool drop) const;
    // The copied rows become the rows of a promise, and this pane its source.
    void CopyPromisedArrayForCopyPaste();
    void RemoveRowsPromisedNodesForCopyPaste();
    void SetSourcePathFrom(const QString& path) { iRemoteSourcePath = path; }
    // The rows a drag offers (copies, each with its own entry); false while another promise runs.
    bool SetPromisedNodesAndRetain(const std::vector<NFileBrowserRow*>& rows);
    void PromisedDragHasFinished();
    // Drags over the pane's view come to the pane (its validation and drop); set up with the view.
    void AcceptDrops();
    // Copies of copied rows, each with its own entry, kept for a paste.
    std::vector<std::unique_ptr<NFileBrowserRow>> iPromisedNodesForCopyPaste;
    bool iCut = false;         // the promise is a move
    QString iRemoteSourcePath; // the folder a pasted promise's rows came from

    void PathWatcherEventOccurred(SCEvents* watcher, const SCEvent& event) override;
    void RowExpanded(NFileBrowserRow* row) override;
    // Also takes the row's sub-folder request off the queue of those waiting for the pane.
    void RowCollapsed(NFileBrowserRow* row) override;
    // While a drag hovers, folders never listed stay closed unless Ctrl is held.
    bool ChildrenHeldBack(const NFileBrowserRow* row) const override;
    void RowsReloaded() override;
    void SelectionChanged() override;
    // The window's preview drawer (and the preview panel) show the one selected row, or nothing.
    void FillPreviewInfo();
    SCEvents* Watcher() const { return iSCEvents.get(); }
    // The pane's port: messages of its workers arrive on the main loop. Made by SetType for kinds 1, 2, 4.
    void CreateMessagePort();
    static CFDataRef BrowserPortCallback(CFMessagePortRef local, SInt32 msgid, CFDataRef data, void* info);

    void Lock();
    void Unlock();
    void ButtonsEnable(bool enable);

    // Focus on the pane's outline: a remote or local pane that gains it tells its document, which then
    // sets the stop button for it; gaining answers yes. Both end a pending rename.
    bool BecomeFirstResponder();
    void ResignFirstResponder();
    // Copies the selection to the opposite pane through the document.
    void CopySelectedItems();
    // Up one folder now, when the up button allows it.
    void ForceFolderUp();
    // A local copy keeps the address book away from the pane; an archive's work locks it as a whole.
    void LockForLocal();
    void UnlockForLocal();
    void LockForLocalZip();
    void UnlockForLocalZip();
    void CanGoUp(bool enable);
    void CanFavor(bool enable);

    // The named image on the tab (an empty name: none).
    void SetTransferIcon(const QString& imageName);
    void RememberTransferIcon();
    void ClearTimeStrings();
    // The look of a pane whose command was asked to stop: the status text of the key, no times, no progress
    // and the pause image on its tab.
    void SetAbortMode(const char* statusKey);

    // Rebuilds both name converters from the server record's encoding.
    void InitConverters();
    // The name in the server's encoding, owned by the caller; UTF-8 when no converter can be used.
    XString RealFileName(const QString& name) const;
    // The drive letter of a DOS-like remote path ("C" of "c:/x"); empty when the path has none.
    QString GetDriveLetterFromRemotePath() const;
    void SetRemotePath(const QString& path) { iRemotePath = path; }
    void SetSelectRemoteOn(const QString& name) { iSelectRemoteOn = name; }
    void SetChangeDirAfterLogin(const QString& path) { iChangeDirAfterLogin = path; }
    // The Get Info windows of this pane: each is kept once; the one editing permissions is forgotten
    // with it.
    void RegisterForGetInfo(NGetInfoWindow* window);
    void UnregisterForGetInfo(NGetInfoWindow* window);
    void CloseGetInfoWindows();
    const std::vector<NGetInfoWindow*>& GetInfoWindows() const { return iGetInfoWindows; }

    // Stops the keep-alive timer, ends the workers and invalidates the port: nothing reaches the pane after.
    void ReleaseTimersAndThreads();
    // The workers whose messages the pane accepts: their channels.
    std::vector<const CPortComm*> LiveWorkers() const;

    // ---- Listing content ----
    using NBrowser::AddRow;
    // A top-level row for the entry; pasting waits for a new copy.
    NFileBrowserRow* AddRow(FileInfoClass* entry);
    void AddAndEditNewItem(FileInfoClass* entry);
    // Merges a fresh listing into the row's children (the root row for the pane's own rows), keeping the
    // rows, their selection and expansion: the listing is used up. True when a child changed, came or went.
    bool MergeRow(NFileBrowserRow* row, CFileInfoList* listing) override;
    bool MergeRowWithSpec(const FSSpec& spec, CFileInfoList* listing);
    // The root row for the pane's folder, else the expanded row of that folder; nullptr otherwise.
    NFileBrowserRow* GetRowWithSpec(const FSSpec& spec) const;
    bool UpdateFolderSize(NFileBrowserRow* row) override;
    // The protocol of a remote pane's server record (0 for other panes): a video pane's size column shows
    // each video's length.
    int ServerProtocol() const override;
    // Sub-folder listings of a remote pane: the path may carry a marker (kListingRestoreMarker expands the
    // row and restores the selection when it arrives, kListingPlainMarker only lists it).
    virtual bool ListingRequest(const QString& path);
    void ListingRequest(NFileBrowserRow* row) override;
    void SubfolderListingReady(bool unused = true);
    static QString SubforderWithoutPrefix(const QString& path);
    QStringList SaveExpandedItems() const;
    void RestoreExpandedItems(const QStringList& relativePaths);
    const QString& CurrentPathString() const { return iCurrentPathString; }
    // Stores the path; a local pane moves its folder watch to it (to "/" when it is no folder).
    void SetCurrentPathString(const QString& path);
    // The row of a local path: the root row for the pane's folder, nullptr outside it.
    NFileBrowserRow* RowForPath(const QString& path) const;
    bool NeedsRefresh() const;
    // The base refresh; a local pane then shows its folder's path (the disks view's title for the volumes).
    void RefreshRestoreSelection(bool keep) override;
    // The document lists the pane's folder again: now, or after half a second with delay.
    void RefreshFileListByDocumentWithDelay(bool delay);
    // The folder shown may have been moved or renamed: its path bar and pop-up follow it.
    void CheckParents();
    // The archive listing a local pane shows through its archive object; none without one.
    const void* ContainsZipListing() const;
    NFileBrowserRow* FileRowAtIndex(int index) const;
    void UpdateNames();
    QString GetRowName(const NFileBrowserRow* row, uint32_t* attrib) const;
    void CollapseFolders();
    // Selects (or deselects) every visible row whose name matches the "*" pattern.
    void SelectGroup(const QString& pattern, bool select);
    // The entry to select once the selected rows are gone: the row after the last selected, else the one
    // before the first; nullptr when neither exists.
    FileInfoClass* GetFileSelAfterRemoving() const;
    bool GetNextFileRowSel(NFileBrowserRow** row);
    bool GetNextFileSel(FileInfoClass** entry);
    // A folder size from a count: "%qu %u %u %c" (bytes, two counts, a state letter; a lower-case letter
    // while counting) with itIsSize, else the text itself.
    void ChangeSizeItem(const QString& relativePath, const QString& text, bool itIsSize);
    void ChangeSizeItem(const QString& relativePath, uint64_t size);
    void ChangeSizeOfItem(NFileBrowserRow* row, uint64_t size);
    // The selected count and size of the visible rows, or a lone selected volume's free space and capacity.
    void SetPlacardInfo();
    // SetPlacardInfo once the event loop turns.
    void PlacardNeedsUpdate();
    // Merges the folders the watcher reported while a name was typed in place.
    void MergeHeldBackFolders();
    // A local folder still being read into the rows (set by its filler); the folder changes heard meanwhile
    // wait for its end, as they would miss the rows still to come.
    void StartFolderFill(std::unique_ptr<QObject> filler);
    // The filler's work is done or useless; a filler that was replaced already changes nothing.
    void EndFolderFill(QObject* filler);
    bool FolderFillRunning() const { return iFolderFill != nullptr; }
    QObject* FolderFill() const { return iFolderFill.get(); }
    // A row whose texts changed: redrawn, the placard updated, the preview refilled when it is selected.
    void RefreshRow(NFileBrowserRow* row);
    // The watcher saw a change in that folder: a loaded row of it takes a fresh listing.
    void MergeWatchedFolder(const QString& folderPath);
    void SetFilterString(const QString& unused = QString());
    QString FilterText() const override;

    // ---- Folder-size counts, run one after another by the document's counter timer ----
    void CreateCounterList() { iCounterList.clear(); }
    void AddCounterListItem(NCounterItem item) { iCounterList.push_back(std::move(item)); }
    NCounterItem* CounterListItem(int index);
    int CounterListSize() const { return static_cast<int>(iCounterList.size()); }
    void RemoveCounterListItem();
    void DisposeCounterList() { iCounterList.clear(); }
    void StopCounterTimer();

    // ---- Sorting ----
    // What the comparator reads, taken once per sort.
    struct SortContext {
        bool descending = false;
        bool folderFirst = true;
        bool caseSensitive = false;
        int columnId = 1;
        int paneKind = 0;
    };
    SortContext MakeSortContext() const;
    // A consistent order (a strict weak one through "< 0"): ".." first, folders first by the preference,
    // then the sort column with the name as tie-break where the column allows one.
    static int CompareFileRows(NFileBrowserRow* a, NFileBrowserRow* b, const SortContext& context);
    int CompareBrowserRows(const NFileBrowserRow* a, const NFileBrowserRow* b) const override;
    void SortArray(NBrowserRows* rows) const override;
    void MergeInOrder(NBrowserRows* rows, NBrowserRows added) const override;
    // What the order compares of a row, taken once: the pane's own sort compares these, and rows not yet
    // shown are put in its order on another thread by them, without reading rows the window may change.
    struct SortKey {
        NFileBrowserRow* row = nullptr;
        bool parent = false;
        bool hasEntry = false;
        bool folder = false;
        // As compared: folded when the case does not count, so plain code-unit order matches.
        QString name;
        uint64_t size = 0;
        uint64_t date = 0;
        QString kind;
        QString attr;
    };
    // Sorting by kind makes the row's kind text first.
    static SortKey MakeSortKey(NFileBrowserRow* row, const SortContext& context);
    static bool SortsBefore(const SortKey& a, const SortKey& b, const SortContext& context);
    // The order reads nothing of a row but whether it is a folder and its name.
    static bool SortsByNameAlone(const SortContext& context);
    // ---- Renaming and double clicks ----
    // A name typed for the row goes to the delegate; an unchanged name of an existing entry does nothing,
    // while a new entry is named even with its proposed name.
    bool CommitName(NFileBrowserRow* row, const QString& name) override;
    // Naming in place was abandoned: a new entry's row goes when the delegate agrees.
    void EditingAborted(NFileBrowserRow* row);
    // An editor opening accepts the names typed in it; Escape takes that back (and a new entry's naming).
    void EditingBegan(NFileBrowserRow* row) override;
    void EditingEnded(bool aborted) override;
    bool EditInProgress() const { return iEditing; }
    void SetEditingAccepted() { iEditingAccepted = true; }
    // Return renames the selected row with the "retSelect" default on (in an editable pane), else opens it.
    void ReturnPressed() override;
    // Type-ahead and Return's opening are for the remote and local panes.
    bool SupportTypeAhead() const override;
    bool EnterGoesAsDblClk() const override { return SupportTypeAhead(); }
    // Re-sorts the row's siblings and selects it alone.
    void RowHasChanged(NFileBrowserRow* row);
    // The selected row to the delegate; a remote row below the top level is named by its relative path.
    void DoubleClick() override;

    // ---- Display ----
    // Icons and kinds are made when a row is first shown and kept in the row.
    void PrepareRowForDisplay(NFileBrowserRow* row, int column) override;
    QVariant RowForeground(const NFileBrowserRow* row) const override;
    static QIcon GetRemoteIcon(const FileInfoClass* entry);
    // The kind text of the row, made once and kept.
    static void PrepareItemKind(NFileBrowserRow* row, int paneKind);

    // ---- Fields the document reads and writes ----
    bool iCanGoUp = false;
    bool iCanFavor = true;
    QString iPortName;
    CFMessagePortRef iMessagePort = nullptr;
    uint32_t iBrowserId = 0;
    QPointer<QAbstractButton> iUp, iFavor, iAB;
    QPointer<QLineEdit> iFilter;
    NTabs* iTabs = nullptr;
    // The pane asks that the address book opens in its own window; the address book clears it.
    bool iABinWindow = false;
    QPointer<QComboBox> iPathSelector;
    QPointer<QAbstractButton> iDrive;
    QPointer<QLabel> iStatus, iTimeStat, iRateStat, iLeftStat;
    QPointer<QLabel> iPlacard;
    int iCurrentPlacardSize = 170;
    bool iPlacardPending = false;
    bool iPreviewPending = false;
    QString iCurrentPathString;
    QHash<QString, QString> iOfflineInfo;
    QHash<QString, QString> iOfflineStamps;
    std::deque<QString> iWaitingForList; // sub-folder listing paths asked for while locked, markers kept
    std::vector<DesktopApp> iFileOpeners;
    DesktopApp iDefaultOpener;
    QString iOpenWithFile; // sub-folder listings asked for while locked
    std::unique_ptr<SCEvents> iSCEvents;
    std::unique_ptr<CLocalCounter, LocalWorkerDeleter> iLocalCounter;
    std::unique_ptr<CLocalCopier, LocalWorkerDeleter> iLocalCopier;
    NBrowserView* iBrowserTab = nullptr;
    TECObjectRef iRemoteLocalFNConv = nullptr;
    TECObjectRef iLocalRemoteFNConv = nullptr;
    NFileBrowser* iOppositeBrowser = nullptr;
    NFileBrowser* iLinkedWithBrowser = nullptr; // the pane linked for synchronised browsing
    std::unique_ptr<CFtpClient> iFtp;
    QTimer* iNoopTimer = nullptr; // a child of the pane
    std::unique_ptr<CServerInfo> iConnectInfo;
    bool iUseOfflineBrowsing = false;
    bool iListOfflineOptimize = false;
    int iAsyncCommand = 0;
    bool iLocalCopyInProgress = false;
    QString iSelectAfterLocalRun; // the row to select once the local worker's removal has ended
    bool iLocalZipInProgress = false;
    int iConnectType = 0;
    QString iRemotePath;
    QString iSelectRemoteOn;
    bool iUseSelectRemoteOn = false;
    // The client's listing whose first parts the rows show (0: none) and the rows they went into: the rows
    // of another generation are no longer theirs.
    uint64_t iListingPart = 0;
    uint64_t iListingPartRows = 0;
    // The outside-editor record a request left for the pane to carry out (its file sent back, say).
    std::unique_ptr<BBEditInfo> iBBEditInfo;
    // The record's file while the pane sends it back; none (no name) otherwise.
    FSSpec iBBEditSavingFile;
    // The remote folder (in the server's encoding) the last edited copy the pane sent back went to.
    std::string iEditorUploadDir;
    // What follows a file fetched for an action (EAfterFetch): edit, view, open with the desktop's
    // application or preview it.
    int iActionAfterBBE = 0;
    FSSpec iSavedBBEditFile{}; // the copy of a remote file opened in the outside editor last
    FSSpec iDestSpec{};
    QString iChangeDirAfterLogin;
    std::unique_ptr<NTrace> iTrace; // the pane's transcript
    // The download of remote files for the previews; none when the program has no maker of such tasks.
    std::unique_ptr<NPreviewTask> iFtpPV;
    // The row (its path from the pane's folder) waiting for its preview download; empty when none.
    QString iPVLastObject;
    NTextViewer iTextViewer; // the raw listing of the pane's folder
    uint32_t iNoData = 0;
    QString pTransImage;
    NFileBrowser* iZipDestination = nullptr;
    bool iButtonsEnabled = true;
    bool iStopIsDispl = false;
    QString pMiniTitle;
    int pProgress = 0;
    QObject* iPM = nullptr;              // the segment bars' manager; none yet
    NGetInfoWindow* iInfoPerm = nullptr; // the Get Info window waiting for permissions; not owned
    // What the completion of commands keeps between commands.
    QString iRemoteHome;                   // the folder the server put the login in
    std::optional<FSSpec> iCurrentDirSpec; // the local folder shown; none for the volume list
    UTCDateTime iCurrentDirTime{};
    // The folder's date was no older than its reading: a change right after the reading can carry the same
    // date, so the listing is read again at the next refresh.
    bool iCurrentDirTimeRecent = false;
    bool iSetDefPerm = false;    // apply the record's default permissions once the folder is known
    bool iLogin = false;         // the login chain runs
    bool iClearPassword = false; // the record's password is forgotten after the login
    bool iCwdOnLink = false;
    bool iStopAfterCwd = false;
    bool iNeedRefresh = false;
    int iLastKind = 0;             // the client's command that finished last
    bool iLastKindOk = false;      // and whether it succeeded
    bool iEditingAccepted = false; // names typed in place are committed
    bool iEditing = false;         // a name is being edited
    QStringList iMergesAfterEdit;  // folders the watcher reported changed while a name was edited
    std::unique_ptr<QObject> iFolderFill;
    bool iDateColumn = false;
    bool iSilentReconnect = false; // a reconnect without asking runs its chain
    bool iWebDavRetried = false;   // the WebDAV login was retried with the user in the address
    // Column "3" shows the disc use of volumes (on) or dates (off); its title follows.
    void SetDateColumn(bool on);
    QString ColumnTitle(int column) const override;
    // A volume row of a local pane showing the volumes: its used fraction.
    QVariant RowLevel(const NFileBrowserRow* row) const override;
    // Shows and hides columns "2" to "5" by their preferences; a column shown again comes back where it
    // belongs: the size right after the name, the others at the end. With fit, the shown columns are sized
    // to their contents when anything changed.
    void SetNewColumnsViewAndFit(bool fit);
    // Sizes every shown column to its contents, as a new font needs.
    void FitColumnsToContents();
    void ClearWaitingForList() { iWaitingForList.clear(); }
    std::vector<NCounterItem> iCounterList;
    QTimer* iCounterTimer = nullptr; // the document's, running while iCounterList is worked through
    int iListingRequestTry = 5;

    // ---- Archive work (NFileBrowser+Zip.cpp) ----
    // The archive object the pane works through: its own, made with it, unless another was put in its place.
    NZIP* iZip = nullptr;
    std::unique_ptr<NZIP> iOwnZip;
    // Shows a folder of an archive (inner "" for its top level) as the history names it; false when the
    // archive is gone or the pane is busy.
    bool ShowArchiveLocation(const QString& archive, const QString& inner);
    QString iTmpZipFile; // the member-list file of the pane's last archive job; empty for none
    // A new member-list file (mode 0600 in the temporary folder), open for writing; its path replaces
    // iTmpZipFile. Null when none can be made.
    FILE* OpenZipTempFile();
    // Writes path + name as one line of the list; the line's text. A name that would break the line (a
    // line feed) writes nothing and answers a null array.
    static QByteArray AddToZipFile(const QByteArray& name, const QByteArray& path, FILE* file);
    // Deletes the member-list file and forgets it.
    void RemoveZipTempFile();
    // A new member-list file of the lines path + name, one per name; false, and no file, when one cannot be
    // written.
    bool WriteZipTempFile(const QList<QByteArray>& names, const QByteArray& path);

private:
    void SetLocalCopyInProgress(bool busy);
    // The window's "discBtnEnabled" and "refreshBtnEnabled" notices.
    void NotifyButtons();
    // The delegate's notice that the folder or the up button changed.
    void NotifyPaneState();
    QString OfflineKey(const QString& fileName) const;
    // Watches the folders of the expanded rows the view can show, and no other sub-folder.
    void WatchLoadedFolders();

    NFileBrowserDelegate* iDelegate = nullptr;
    NBackFwd* iBackFwd = nullptr;
    bool iDragInProgress = false;
    QString iEditedPath;                          // the relative path of the row whose name is edited
    std::vector<NGetInfoWindow*> iGetInfoWindows; // not owned
    // The entries of the promised rows' copies: a listing that changes under a drag or before a paste frees
    // the entries of the rows shown, never these.
    std::vector<std::unique_ptr<FileInfoClass>> iPromisedEntries;
    std::vector<std::unique_ptr<FileInfoClass>> iPromisedEntriesForCopyPaste;
    QPointer<QObject> iDropFilter; // a child of the view's viewport
};
