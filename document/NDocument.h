#pragma once
// The document of a main window: it starts the panes' remote commands, creates and connects their protocol
// clients, and turns the messages of their workers into what the panes show. It is the delegate of every
// pane of its window. The categories live in their own files: NDocument+Ftp.cpp (command start, clients,
// progress texts) and NDocument+Timers.cpp (worker messages, keep-alive, question answers).

#include "document/SheetContext.h"
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/sheets/MainLinks.h"
#include "platform/cf/CFData.h"
#include "window/NFileBrowserDelegate.h"
#include "window/NImageLoader.h"
#include "window/PVContent.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <variant>
#include <vector>

class BBEditInfo;
class CFtpClient;
class CPortComm;
class NAddrBookLink;
class NFileBrowser;
class NFileBrowserRow;
class NGetInfoWindow;
class NMTMLink;
class NZipLink;
class NDropletLink;
class QIODevice;
class NTrace;
class NTabs;
class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QMenuBar;
class QTimer;
class QTreeView;
class QMimeData;
class QUrl;
class WndController;
class VolumeEjector;

// One element of the array form of a connection request: the pane, the server record (owned), the type.
using ConnectArrayItem = std::variant<NFileBrowser*, std::unique_ptr<CServerInfo>, int>;

// What the end of a client's question sheet needs: the pane (none for a question of the transfer queue),
// the asking channel, and whether the outside-editor follow-up is already settled.
struct FtpQuestionContext {
    QPointer<NFileBrowser> pane;
    bool forPane = false; // asked by a pane's worker (else by the transfer queue)
    CPortComm* sender = nullptr;
    uint64_t question = 0; // the sender's question number when it asked
    bool flag = false;
    // Writes a go-on answer whose payload is no typed text (the video details' records, which the worker
    // takes over); called only once the asker is known to be the one that asked.
    std::function<void(CPortComm* sender, uint64_t question)> writeGoOn;
};

// A question target that is no document (the transfer queue): it names the window its question sheets go
// on and ends them itself, writing the answer through the context's channel.
class FtpQuestionTarget {
public:
    virtual QWidget* QuestionWindow() const = 0;
    virtual void FtpUserInterface(const std::optional<QString>& enteredText, int returnCode,
                                  std::unique_ptr<FtpQuestionContext> context) = 0;

protected:
    ~FtpQuestionTarget() = default;
};

// The figures of one progress step of a segmented download (message 16), and what the step sends.
struct SegmentFigures {
    uint64_t size = 0;    // Z: bytes this download covers
    uint64_t offset = 0;  // B: where it starts
    unsigned share = 0;   // P: percent of the whole job it stands for
    double total = 0;     // T: bytes received in total
    double run = 0;       // R: bytes received in this run
    double expected = 0;  // E: the expected total
    double jobStart = 0;  // t1
    double rateStart = 0; // t2
    double lastProgress = 0;
    double lastRate = 0;
    double currentRate = 0;
    bool overall = false;
    const void* record = nullptr; // the download these figures belong to
};
struct SegmentStep {
    int message = 0; // 0: nothing to send
    uint32_t word = 0;
    uint32_t rate = 0;
};

class NDocument : public QObject, public NFileBrowserDelegate, public NPreviewTaskDelegate {
public:
    // Remote sizes, permissions, menus and availability
    // (NDocument+RemoteInfo.cpp) What a Get Info window asks of a remote pane. Each answers whether the
    // command started; one that did not start leaves the pane as it was (counter list, size texts,
    // iInfoPerm, iNeedRefresh, the caller's list). Items are named by their paths from the pane's folder (a
    // row's RelativePath), entries' shown names too: a row of an opened folder may share its name with an
    // item of the folder shown.
    bool CalcMultiDirSize(QObject* requester, const CFileInfoList* dir, NFileBrowser* brws);
    bool CalcOneDirSize(QObject* requester, const QString& dir, const QString& name, NFileBrowser* brws);
    // Every item's mode becomes (mode | chmodSet) & chmodClear, the masks of the permission grid: the clear
    // mask holds the bits kept (on whole trees with recurse).
    bool ChangeRemPerm(NGetInfoWindow* requester, const CFileInfoList* dir, uint16_t chmodSet,
                       uint16_t chmodClear, bool recurse, NFileBrowser* brws);
    bool ChangeRemPerm(NGetInfoWindow* requester, const QString& dir, const QString& chmod, bool recurse,
                       NFileBrowser* brws);
    bool ChangeUserGroup(NGetInfoWindow* requester, const QString& dir, const QString& owner,
                         const QString& group, bool recurse, NFileBrowser* brws);
    // The size of kind 41's head entry: the bits to set in the upper half, the mask the client keeps the
    // mode's bits with in the lower half.
    static uint32_t PermissionMaskWord(uint16_t chmodSet, uint16_t chmodClear);

    // (NDocument+Menus.cpp) The drop-down menus of the panes' buttons, owned by the caller; the
    // address-book menus fill themselves each time they open.
    QMenu* GetMenuFor(int tag);
    int numberOfItemsInMenu(QMenu* menu);
    bool menuUpdateItem(QMenu* menu, QAction* item, int index);
    void SetFilter(int tag, const QString& text);
    bool AnyBrowserCanBeStopped() const;
    bool AnyBrowserCanBeDisconnected() const;
    NFileBrowser* GetRemoteBrowser() const;
    // Deletes the listed items of the pane without asking.
    void DeleteItemsFromList(const CFileInfoList* list, NFileBrowser* brws);
    // The default permissions of uploads: the pane's current mask shown as a mode to change.
    void SetPermissions(NFileBrowser* brws);
    // The mask SetPermissions starts from: the last reply's when it answered a successful UMASK query,
    // else the one the client keeps, else 133 (files 644).
    static unsigned CurrentUploadMask(NFileBrowser* brws);
    // Transfers the completion of commands starts.
    // The upload (transfer type 0) or download (1) that a script request left in the pane's edit record,
    // started after its login; false when there is none or it could not start.
    bool CarryOutEditRecordTransfer(NFileBrowser* brws);
    bool UploadFiles(const QStringList& files, const QString& intoDir, NFileBrowser* brws);
    bool DownloadFilesFromArray(const QStringList& paths, const QString& destDir, const QString& srcDir,
                                NFileBrowser* brws);
    bool DownloadFiles(const FSSpec& target, const QString& fromDir, NFileBrowser* brws,
                       const QString& oryginalName);
    // (NDocument+EditorUpload.cpp) Sends the edited copy of a remote file back into the remote folder (text
    // in the server's encoding) with the transfer mode (command 23); with cdDir the client stays in that
    // folder afterwards. The pane selects the file once it lists again. True when the command started.
    bool SaveBBEditFile(const FSSpec* spec, const char* intoDir, SInt16 mode, NFileBrowser* brws, bool cdDir,
                        const std::string& remoteName = std::string());

    // (NDocument+Availability.cpp) What menu validation asks; no message is ever shown.
    bool AnyFileSelectedOtherThenUpDir(NFileBrowser* brws) const;
    // Links can go by mail: a selected pane that does not show an archive's inside, with an item other than
    // "..".
    bool CanSendLinkBeEnabled() const;
    bool DetermineAliasFunctionFor(NFileBrowser* brws) const;
    bool DetermineCalcFunctionFor(NFileBrowser* brws) const;
    bool DetermineRenameFunctionFor(NFileBrowser* brws, bool checkSelection) const;
    bool DetermineViewFunctionFor(NFileBrowser* brws, bool existingEdit, const char* action) const;
    // 1 delete, 2 eject, 241 nothing to delete, 242 nothing to eject.
    int DetermineDeleteFunctionFor(NFileBrowser* brws) const;
    bool DetermineNewFolderFunctionFor(NFileBrowser* brws) const;
    bool CompareFunctionFor(NFileBrowser* brws, QString* left, QString* right, bool* folder) const;
    bool DetermineCompareFunctionFor(NFileBrowser* brws) const {
        return CompareFunctionFor(brws, nullptr, nullptr, nullptr);
    }
    // The same answers over the pane's selected rows collected beforehand, so that validating a whole menu
    // reads a large selection once.
    bool DetermineAliasFunctionFor(NFileBrowser* brws, const std::vector<NFileBrowserRow*>& rows) const;
    bool DetermineCalcFunctionFor(NFileBrowser* brws, const std::vector<NFileBrowserRow*>& rows) const;
    bool DetermineRenameFunctionFor(NFileBrowser* brws, const std::vector<NFileBrowserRow*>& rows) const;
    bool DetermineViewFunctionFor(NFileBrowser* brws, bool existingEdit, const char* action,
                                  const std::vector<NFileBrowserRow*>& rows) const;
    int DetermineDeleteFunctionFor(NFileBrowser* brws, const std::vector<NFileBrowserRow*>& rows) const;

    using Clock = std::function<double()>;

    NDocument();
    ~NDocument() override;

    // ---- Lifecycle ----
    // A file opened with the program: handed to the application (at once when it is ready, else kept in
    // one of its two slots); the document then closes without a window. error gets a note when given.
    bool ReadFromURL(const QUrl& url, const QString& type, QString* error);
    bool ReadFromFile(const QString& path, const QString& type);
    // A document file handed to the application: opened at once when it is ready, else kept for the first
    // windows. Answers what opening it answered (true while kept).
    static bool OpenDocumentFile(const QString& path, bool internetLocation);
    // The window controller and its window; none for a document that is to close.
    void MakeWindowControllers();
    // Sent by the controller once its window is built: session number, the droplet's own pane, the first
    // listing and focus.
    void Initialize();
    bool WindowShouldClose(QObject* sender);
    // Marks the document closing and answers whether it was the last open one; the user defaults are
    // written when it was.
    bool WindowWillCloseAndIsLast();
    void Free();
    // The user asked to close the document's window: it closes and the document goes.
    void Close();
    bool ShouldBeClosed() const { return iIShouldBeClosed; }
    int Session() const { return iSession; }
    // The document's own pane of a droplet window.
    NFileBrowser* OwnBrowser() const { return iOwnBrowser.get(); }
    // The window controller's notices that no part of the document needs yet.
    void WindowDidBecomeKey() {}
    void WindowDidResize() {}

    // ---- Queries ----
    // Control id 5: the left pane, 10: the right one.
    NFileBrowser* Browser(int id) const;
    NFileBrowser* GetBrowserForConnectFromAB() const;
    bool AllowNewConnection(NFileBrowser* pane) const;
    NFileBrowser* GetAnyLocalBrowser() const;
    bool IsBrowserConnected(NFileBrowser* pane, const CServerInfo* server) const;
    // Among the window's idle unlocked panes connected to the server (left strip first), the one in path,
    // else the last one found.
    NFileBrowser* IsConnectedWithReady(const CServerInfo* server, const QString& path) const;
    // 1, 2 or 3 as stored, anything else 1.
    static int TransferType();
    static void UpdateTT(QMenu* menu);
    void UpdateTraceState(QMenu* menu) const;
    void SaveWindowSettings(int number);
    bool FindFileReleasaed(QObject* findWindow);
    // The Find Files window this document opened; it tells the application's delegate when it goes away.
    void SetFindFile(QObject* findWindow) { iFindFile = findWindow; }
    QObject* FindFileWindow() const { return iFindFile; }
    // The end of the drive chooser: the chosen drive's root becomes the pane's folder.
    void ChangeDOSDrive(int returnCode, std::unique_ptr<SheetContext> context);

    // ---- Panes and window (the document's lifecycle completes these) ----
    WndController* WC() const override { return iWC; }
    void SetWC(WndController* controller) { iWC = controller; }
    // The pane the window's commands act on when their sender is not a pane: the selected pane of the side
    // the user works in (the one that last had the keyboard focus), nullptr while a view covers it (the
    // address book shown inside its tab), which then takes no command.
    NFileBrowser* SelectedBrowser() const;
    // The address book shown inside a tab of this window while the focus is in it: it answers the window's
    // items it has commands for, from the menus and the toolbar alike. nullptr otherwise.
    NAddrBookLink* FocusedAddressBook() const;
    NFileBrowser* LeftBrowser() const { return iLBrws; }
    NFileBrowser* RightBrowser() const { return nullptr; }
    void SetLeftBrowser(NFileBrowser* pane);
    void SetRightBrowser(NFileBrowser*) { iRBrws = nullptr; }
    // Makes the document the pane's delegate and counts it among the window's panes.
    void AddBrowser(NFileBrowser* pane);
    void RemoveBrowser(NFileBrowser* pane) override;
    // Space in a pane's list: the selection in the preview panel, or the panel put away where it is shown.
    void ViewFile(NFileBrowser* pane) override;
    void SetWindowIsClosing() { iWindowIsClosing = true; }
    void SetUpdateMiniTitle(bool on) { iUpdateMiniTitle = on; }
    void SetViewStatus(bool on) { iViewStatus = on; }
    // The window comes to the front as the key window.
    void MakeCurrent();
    // The window's toolbar drops the first item whose tool tip is the text, or puts the new identifier's item
    // in its place.
    void CorrectToolbarAfterServerRemoving(const QString& server);
    void CorrectToolbarAfterServerRenaming(const QString& server, const QString& newName);

    // ---- Stop button and command availability ----
    void SetStopButton() override;
    NFileBrowser* SetStopButtonForDisconnect(bool unused);
    bool BrowserCanBeStopped(NFileBrowser* pane) const;
    bool BrowserCanBeDisconnected(NFileBrowser* pane) const;
    // Detaches every pane's transcript from the console and empties it.
    void ClearTraceAssigments();

    // ---- Command start and status ----
    // False, with nothing changed, when the command is refused.
    bool BeginAsyncCommand(int cmd, const void* param, NFileBrowser* brws);
    void BeginCommand(int cmd, NFileBrowser* brws);
    void StartOpositeClient(NFileBrowser* brws);
    void ShowProgress(NFileBrowser* brws);
    void UpdateControlItems(NFileBrowser* brws);
    void EnableDosDrive(NFileBrowser* brws, bool enable);

    // ---- Clients and connection ----
    void ConnectFtpClient(NFileBrowser* brws, const CServerInfo* server, int type);
    // Exactly three items (pane, record, type) connect; the record is freed on every path.
    void ConnectFtpClient(std::vector<ConnectArrayItem> array);
    void ConnectFtpClientForBrowser(NFileBrowser* brws);
    void DelayedConnectFtpClientForBrowser(NFileBrowser* brws);
    void InitFtp(NFileBrowser* brws);
    // The host and security texts of the connect command for a record.
    static XString ConnectHostText(const CServerInfo& server);
    static XString ConnectSecurityText(const CServerInfo& server);
    static void CorrectWebDavAddress(CServerInfo* server);
    static void CorrectiDiskAddress(CServerInfo* server);
    // The client for a protocol number; none when this program has no client for it.
    static std::unique_ptr<CFtpClient> CreateProtocolClient(int protocol);

    // ---- Progress ----
    void SetProgressForCopy(bool done, NFileBrowser* brws);
    static QString ConvertTimeLeft(uint32_t seconds);
    static QString ConvertTransRate(unsigned long rate);

    // ---- Worker messages (main thread) ----
    void MainThreadResponseHandler(long msgid, CFDataRef data, NFileBrowser* brws) override;
    void SegmentsResponseHandler(long msgid, CFDataRef data, NFileBrowser* brws);
    void SetProgress(unsigned msgid, const uint8_t* data, unsigned len, NFileBrowser* brws);
    void SetName(const QString& name, NFileBrowser* brws);
    // Local folder sizes: the pane's counter list counted item after item by a 0.2 s timer.
    bool StartCounting(NFileBrowser* brws);
    // A remote size (kinds 16, 27) arrived: shown, and the next queued folder asked for.
    void FinishRemoteSize(NFileBrowser* brws, bool ok);
    void TimerCounter(NFileBrowser* brws);
    // Stops a running count, waiting a bounded time for the counter; its result is dropped.
    static void StopLocalCount(NFileBrowser* brws);
    // The keep-alive: the timer's parent is its pane.
    void NoopTimer(QTimer* timer);
    // The repeating keep-alive timer of a pane whose record asks for one, as the completion makes it.
    QTimer* MakeNoopTimer(NFileBrowser* brws);
    // The end of a client's question sheet: writes the answer into the asking channel's pipe.
    void FtpUserInterface(const std::optional<QString>& enteredText, int returnCode,
                          std::unique_ptr<FtpQuestionContext> context);
    // What FtpUserInterface writes; it needs no document, so a sheet that outlives its document still
    // answers.
    static void AnswerQuestion(const std::optional<QString>& enteredText, int returnCode,
                               std::unique_ptr<FtpQuestionContext> context);
    // A worker's question: answered at once where no one needs to be asked, else shown as a sheet on the
    // target's window (a document's, or the target widget's own). With a pane, type says which of its workers
    // asks (1 local copier, 2 protocol client, 3 archive worker) and the code and buttons are the worker's;
    // without one (the transfer queue) type is the code. data is the question's pointer-sized datum, read
    // by the code. Every path answers the sender exactly once, at once or when the sheet ends.
    // `question`: the number the asking channel gave the question when it was sent (the message carries it);
    // without it, the question the channel waits for now.
    static void ShowFtpClientMessage(NFileBrowser* brws, QObject* target, int type, uintptr_t data,
                                     CPortComm* sender, unsigned buttons,
                                     std::optional<uint64_t> question = std::nullopt);
    // Codes 36 and 37: the overwrite sheet for a conflict description (six items), the plain question for
    // a name alone (one item); answer 4 without asking when the user default "warnExisting" is off. With
    // autoClose the sheet answers itself after a while (resume, else replace all, else replace).
    static void ShowOverwriteQuestion(NFileBrowser* brws, QObject* target, int code, uintptr_t data,
                                      CPortComm* sender, unsigned buttons, bool autoClose,
                                      std::optional<uint64_t> question = std::nullopt);
    // The pane that promised the files a server-to-server copy asks for (question 55).
    QPointer<NFileBrowser> iSrcPromiseBrowser;
    // One step of segment progress: the arithmetic of message 16 on the figures, at that time.
    static SegmentStep SegmentProgressStep(SegmentFigures& figures, int part, double count, bool forced,
                                           double now);

    // ---- Local folders ----
    // Lists the items of one folder (not below it) into list, which is emptied first: one readdir pass and
    // one lstat per item. False when the folder cannot be opened, so an unreadable folder is not taken for
    // an empty one.
    static bool GetListing(CFileInfoList* list, const QString& folderPath);
    // The same for a referenced folder; false without a reference or its path.
    static bool GetListing(CFileInfoList* list, const FSRef* folder);
    // The date of a listed item: its modification time with the fraction, or the whole seconds when the
    // fraction is not a valid one.
    static UTCDateTime LocalItemDate(const struct stat& st);

    // ---- Completion of commands ----
    // Reports the finished command's failure, starts what follows it and makes the keep-alive timer.
    virtual void FinishAsyncCommand(NFileBrowser* brws);
    // Puts a listing into the pane (the list is emptied). With nextCmd: NO when a PWD had to be started
    // first, *nextCmd telling whether it started.
    virtual bool FinishLISTCommand(NFileBrowser* brws, bool* nextCmd, int cmd, CFileInfoList* listing);
    // The entries of the running folder listing that have arrived join the pane's rows.
    void ShowListingPart(NFileBrowser* brws, uint64_t listing);
    // The rows of a listing's parts go when the listing ends without being shown whole: they are no folder.
    static void DropListingParts(NFileBrowser* brws);
    void FinishPwdCommand(NFileBrowser* brws, int lastError);
    void FinishCommandAlert(int returnCode, std::unique_ptr<SheetContext> context);
    // Question 60 of a video-service client: the details sheet for the paths, over the window. Its end
    // answers as every question sheet does, 1 with a reference to a new list of the confirmed records,
    // which the asker takes over, else 2.
    static void ShowUploadDetails(NFileBrowser* brws, QObject* target, QWidget* window,
                                  const QStringList& paths, CPortComm* sender, uint64_t question);
    // A remote pane goes back to its local folder; a droplet window closes.
    void SetDisconnectedState(NFileBrowser* brws);
    bool BrowserSupportsSegmenting(NFileBrowser* brws) const;
    void CheckRemoteForUnfinishedPrefix(NFileBrowser*) {}
    // Code 1 connects the pane again to return to its folder (re-running the lost command with flag).
    void ReconnectAnswer(int returnCode, std::unique_ptr<SheetContext> context);
    // The go-to-folder codes of the menus (see GoToFolder(QObject*)); 3 takes a remote pane home. On the
    // given pane, else on the selected one.
    void GoToFolder(int code, NFileBrowser* pane = nullptr);
    // A road of a later version: one sheet naming the action.
    void ShowNotAvailableYet(const QString& action);
    void ShowZipListing(NFileBrowser* pane);
    // A listing that gave nothing: what the tool said, and the pane back where the archive can be seen.
    void ZipListingFailed(NFileBrowser* pane);
    // The tool runs that failed during the archive job that ended, in one error sheet.
    void ShowZipFailures(NFileBrowser* pane);
    void HandExtractedMembers(NFileBrowser* pane, int action);
    NFileBrowser* ZipUploadTarget(NFileBrowser* pane) const;
    // Members taken out for a server pane that can no longer take them: the user is told.
    void NotUploadedFromZip(NFileBrowser* pane);
    // Frees the server pane that waited, locked, for members taken out of pane's archive for it.
    void ReleaseZipUploadTarget(NFileBrowser* pane);
    // Every local pane of every window that shows the folder lists it again.
    void RefreshZipDestination(const QString& folder);
    bool AreThereAnyRemoteBrowsers() const;

    // ---- Copy and move between panes (NDocument+DnD*.cpp) ----
    // Every road answers whether its work started (or was queued); nothing is changed when it did not.
    // The selection of the pane (the selected one without a pane) goes to the opposite pane.
    void UpDownCopy(NFileBrowser* pane) override;
    // A drop (drag) or a paste of local items onto a pane; row is the drop row's entry or null. An upload
    // moves when a cut is pasted; a local copy moves by the rule (ELocalMoveRule) its drop or paste chose.
    bool CopyLocalFilesToRemote(const QMimeData* data, FileInfoClass* row, NFileBrowser* pane, bool drag);
    bool CopyLocalFilesToLocal(const QMimeData* data, FileInfoClass* row, NFileBrowser* pane, int moveRule);
    // Whether a pane's answer lets items travel; a refusal that has something to say says it in a sheet.
    bool TransferAllowed(const TransferAnswer& answer);
    // The upload road: local paths into the remote pane's folder, or into the drop row's folder.
    bool CopyLocalFilesToRemoteFromArray(const QStringList& paths, FileInfoClass* row, NFileBrowser* pane,
                                         bool cut);
    // The local road by the pane's local copier, moving by the rule (ELocalMoveRule). A destination the user
    // may not write gets a sheet naming it, and nothing is copied.
    bool CopyLocalFilesToLocalFromArray(const QStringList& paths, FileInfoClass* row, NFileBrowser* pane,
                                        int moveRule);
    // The download road: rows of a remote pane into a local folder (a file URL). A null srcDir leaves the
    // rows' own folders as their sources; cut removes them after the transfer.
    bool CopyRemoteFilesToLocal(const QList<NFileBrowserRow*>& rows, NFileBrowser* pane,
                                const QUrl& destination, const QString& srcDir = QString(), bool cut = false);
    // The source pane's promised rows onto the target pane (row: the drop row, or null): another server
    // copies them server to server, the same pane copies or moves them inside its server.
    bool CopyRemoteFilesToRemote(NFileBrowser* source, NFileBrowserRow* row, NFileBrowser* target,
                                 const QString& srcDir = QString(), bool cut = false);
    bool CopyRemoteFilesToRemoteFromArray(const QList<NFileBrowserRow*>& rows, NFileBrowser* source,
                                          NFileBrowserRow* row, NFileBrowser* target, const QString& srcDir,
                                          bool cut);
    // The status field's blink after a job was queued, the queue's window and the sound as the user asked.
    void NotifyOfAddedItem(NFileBrowser* pane);
    // Hands a job (kind 0 download, 1 upload) to the transfer queue, which the pane's status then tells of;
    // without a queue the pane's own client runs it at once. False when it was refused.
    bool AddTransferTasks(int kind, CFileInfoList* list, const CServerInfo* server, const QString& remotePath,
                          const QString& localPath, NFileBrowser* pane);
    // A copy of the pane's server record for a queued job, with the client's login where the record lacks it.
    static std::unique_ptr<CServerInfo> QueueServerRecord(const NFileBrowser* pane);
    // Entries for the local items at the paths (file spec, name, kind, size); empty paths, ".." and items
    // that cannot be read are left out.
    static void AddLocalItems(CFileInfoList* list, const QStringList& paths);
    // Names to the user the paths that no longer name an item (removed or renamed by another program after
    // they were chosen); listed is how many items the list took for the paths.
    void TellOfVanishedItems(const QStringList& paths, int listed);
    // The transfer queue the roads hand their jobs to; not owned.
    NMTMLink* iTransferQueue = nullptr;
    // The keys held now, as the local road reads them; tests set their own.
    std::function<Qt::KeyboardModifiers()> iKeyboardModifiers;
    // Archive roads: one of the panes shows the inside of an archive. row is the drop row's entry or null.
    bool CopyLocalFilesToZip(const QStringList& paths, FileInfoClass* row, NFileBrowser* pane);
    bool CopyLocalFilesToZip(const QMimeData* data, FileInfoClass* row, NFileBrowser* pane);
    bool CopyZipFilesToLocalRemoteFromArray(const QStringList& names, NFileBrowser* pane);
    // Takes the members (in-archive names below the shown folder; a folder's ends in "/") out of the pane's
    // archive to a place of its own and opens each with the desktop's application when they are there.
    bool OpenZipMembers(const QStringList& names, NFileBrowser* pane);
    // The same for the preview panel: each member is previewed when it is there.
    bool ViewZipMembers(const QStringList& names, NFileBrowser* pane);
    // ... and for the outside editor, which then opens each.
    bool EditZipMembers(const QStringList& names, NFileBrowser* pane);
    // Deletes the rows' members from the pane's archive, which is listed again afterwards; false when the
    // job did not start.
    bool DeleteZipMembers(const std::vector<NFileBrowserRow*>& rows, NFileBrowser* pane);
    // The rows' in-archive names below the shown folder, a folder's ending in "/"; ".." is none.
    static QStringList ZipMemberNames(const std::vector<NFileBrowserRow*>& rows);
    // The pane's list file naming the members below the archive's shown folder; false when the pane shows
    // no archive that is free, a name is no member path, or the file cannot be written.
    bool WriteZipMemberList(const QStringList& names, NFileBrowser* pane);
    // Whether the archive the pane shows (free of a job) can take items; says so when its kind cannot.
    bool ZipTakesItems(NFileBrowser* pane);
    bool CopyRemoteFilesToZip1(NFileBrowser* source, FileInfoClass* row, NFileBrowser* pane);
    bool CopyRemoteFilesToZip2(NFileBrowser* source);
    // The download into an archive that source runs will not be appended (it failed, its connection went,
    // the archive pane goes): the archive pane is freed, the download's scratch folder and list file go.
    void AbandonZipDestination(NFileBrowser* source, bool paneGoes = false);
    // The relative folder made inside tempFolder for the archive's folder (and the drop row), or "-".
    QString MakeFolderStructure(const QString& tempFolder, const QString& zipFolder,
                                const FileInfoClass* row);
    static bool LinkObject(const QString& source, const QString& destination);

    // ---- Sheet answers (NDocument+SheetAnswers.cpp, NDocument+SheetAnswersFiles.cpp) ----
    // Each end takes the record its opener filled and lets go of it on every path. A client's question
    // carries the asking channel in object3; it gets exactly one answer whenever its worker is still there.
    // Login sheet (NLoginFailed): with flag the document's own login is retried (command 3), else the
    // channel gets 1 with "user\npassword" (no terminating zero) or 2.
    void UserPassRetype(int returnCode, std::unique_ptr<SheetContext> context);
    // Password sheet (NNewEntry): 1 with the text and its terminating zero, else 2.
    void UserPassPrompt(int returnCode, std::unique_ptr<SheetContext> context);
    // Go-to-folder sheet (NGoToFolder); without a sheet the path is object1 (a QString).
    void ChangeDirectory(int returnCode, std::unique_ptr<SheetContext> context);
    void DoRawCommand(int returnCode, std::unique_ptr<SheetContext> context);
    // Download of a typed remote path (NDownloadItem); a path naming no item is refused with a sheet.
    void DownloadItem(int returnCode, std::unique_ptr<SheetContext> context);
    // Rename sheet (NNewEntry): object1 the old name (a QString), attrib its attributes, object3 the row.
    void RenameFile(int returnCode, std::unique_ptr<SheetContext> context);
    // Delete confirmation; object2, when given, holds the dragged rows (std::vector<NFileBrowserRow*>).
    void DeleteItems(int returnCode, std::unique_ptr<SheetContext> context);
    // Select or deselect by pattern (NNewEntry); flag: select.
    void SelectGroup(int returnCode, std::unique_ptr<SheetContext> context);
    // Default permissions of uploads: attrib holds the octal mode typed; command 20 gets its mask.
    void SetUploadPerm(int returnCode, std::unique_ptr<SheetContext> context);
    // The mask text of command 20 for a mode: "%03o" of its complement within 0777.
    static QByteArray UploadMaskText(unsigned mode);
    // The document window's closing question; flag: quit afterwards.
    void Close(int returnCode, std::unique_ptr<SheetContext> context);
    void SynchronizeFolders(int returnCode, std::unique_ptr<SheetContext> context);
    // (NDocument+SheetAnswersNeighbours.cpp) Quick connect: object1 the sheet's server record (CServerInfo),
    // flag a new tab; the target pane connects to a copy 0.5 s later.
    void QuickConnect(int returnCode, std::unique_ptr<SheetContext> context);
    // Pack the selection: object1 a PackChoice (SheetEndLinks.h).
    void PackForZip(int returnCode, std::unique_ptr<SheetContext> context);
    // Unpack: object1 the archive's path (QString), object2 the chosen folders (QStringList).
    void SaveZip(int returnCode, std::unique_ptr<SheetContext> context);
    // Save a droplet: object1 the chosen path (QString).
    void SaveDroplet(int returnCode, std::unique_ptr<SheetContext> context);
    // A new file for the outside editor: the name typed in the NNewEntry sheet.
    void NewBBedit(int returnCode, std::unique_ptr<SheetContext> context);
    // Drops each row lying inside another row of the set (whole path components compared).
    static void RemoveRedundancePaths(std::vector<NFileBrowserRow*>* rows);
    // Opens the rename sheet for the pane's one selected row (not ".."); false when there is none.
    bool OpenRenameSheet(NFileBrowser* pane);
    // What a remote rename of the row sends, in the server's encoding: the row's path from the pane's folder,
    // and the new name taken from the row's own folder (a path the server reads as absolute stays as it is).
    static void RemoteRenamePaths(NFileBrowser* pane, const NFileBrowserRow* row, const QString& newName,
                                  XString* from, XString* to);
    // How the application ends after a closing question with flag; tests record instead.
    std::function<void()> iTerminate;

    // ---- Filling the pane ----
    static void FillVolumeList(NFileBrowser* brws);
    // Reads the folder first: false, with the pane as it was and a beep, when it cannot be read.
    static bool FillFileListFromDir(NFileBrowser* brws, const FSSpec* spec);
    // FillFileListFromDir and AddFileListToBrowser in one, for a folder the user opens: the first rows show
    // at once and a large folder's others are added, in order, as a thread reads them, without holding the
    // window. False, with the pane as it was and a beep, when the folder cannot be read.
    static bool ShowLocalFolder(NFileBrowser* brws, const FSSpec* spec, const QString& select);
    static void AddFileListToBrowser(NFileBrowser* brws, CFileInfoList* listing, const QString& select);
    // The rows of the first `most` entries only (0: all); answers the position of the first entry left out.
    static int AddFileListToBrowser(NFileBrowser* brws, CFileInfoList* listing, const QString& select,
                                    int most);
    // AddFileListToBrowser of the pane's own listing, for a large listing the user waits for: the first rows
    // show at once and the others are added in order in steps, without holding the window.
    static void ShowListingInSteps(NFileBrowser* brws, const QString& select);
    // A part of the listing numbered `listing`, taken over: its first part starts the rows anew, its first
    // rows made at once; the others are made and put in order by threads while more of it may come.
    static void ShowListingEntries(NFileBrowser* brws, const QString& select, uint64_t listing,
                                   std::vector<std::unique_ptr<FileInfoClass>> entries);
    // The end of that listing, `whole`: its parts' rows stand, and its entries after them and `rest` (its
    // parts not shown yet) join them. False when its rows are not being filled any more.
    static bool JoinListingEntries(NFileBrowser* brws, uint64_t listing, CFileInfoList* whole,
                                   std::vector<std::unique_ptr<FileInfoClass>> rest);
    // The fill of that listing, waiting for entries that will not come (the listing ended without them), goes
    // with its threads; the rows it handed over stay.
    static void EndListingFill(NFileBrowser* brws, uint64_t listing);
    static void MergeFileListToBrowser(NFileBrowser* brws, CFileInfoList* listing, const QString& select);
    static bool Create() { return true; }
    // A folder's date, taken before its reading so that a change during the reading shows as a newer date; a
    // date as new as the reading could be repeated by a change right after it (recent: read it again).
    struct LocalFolderDate {
        bool dated = false;
        UTCDateTime time{};
        bool recent = false;
    };
    static LocalFolderDate DateLocalFolder(const std::string& folder);
    // The pane takes the folder's place in its history, title, path and date; its rows are emptied.
    static void EnterLocalFolder(NFileBrowser* brws, const FSSpec& spec, const std::string& folder,
                                 const LocalFolderDate& date);

    // ---- Browsing a pane (NDocument+Delegate.cpp) ----
    // The modifier word of a click: the option key (Alt, or Shift, which window managers leave alone) and
    // the command key (Ctrl).
    static uint32_t KeyModFromQt(Qt::KeyboardModifiers keys);
    void DoubleClickItem(NFileBrowser* pane, FileInfoClass* entry, Qt::KeyboardModifiers keys) override;
    void DoubleClick(NFileBrowser* pane, FileInfoClass* item, uint32_t keyMod);
    bool DownloadSelectedItems(NFileBrowser* pane);
    bool ItemNameHasChanged(NFileBrowser* pane, NFileBrowserRow* row, const QString& newName) override;
    bool NewItemCreationAborted(NFileBrowser* pane, NFileBrowserRow* row) override;
    // The end of the bucket-name alert: the name editor opens again on the first selected row.
    void EditSelectedItem(int returnCode, NFileBrowser* pane);
    bool SwitchToVisitedRemoteFolder(const QString& path, NFileBrowser* pane) override;
    void SwitchToVisitedLocalFolder(const QString& path, NFileBrowser* pane);
    void BecomeFirstResponder(NFileBrowser* pane) override;
    void ResignFirstResponder(NFileBrowser* pane) override;
    void Refresh();
    void ChangePath() {}
    bool CheckFolder(const QString& path, QLabel* message, NFileBrowser* pane);
    // The path when it names an item, else the path inside the folder when that does; null otherwise.
    static QString GetFullFolderPath(const QString& path, const std::optional<FSSpec>& folder);
    // The local file manager's failures: each is recorded with its item and the operation goes on without it.
    bool FileManagerErrorCopying(const QString& error, const QString& from, const QString& to);
    bool FileManagerErrorRemoving(const QString& error, const QString& path);
    bool FileManagerErrorMoving(const QString& error, const QString& from, const QString& to);
    void SetError(const QString& error, const QString& path);
    void CantCreateFile(const QString& name);
    // An item of the address-book and favourites menus: its menu's title says which pane and what kind.
    void ABChosen(QAction* item);
    // The same with the keys held: Command (Control here) opens a chosen server in a new tab.
    void ABChosen(QAction* item, Qt::KeyboardModifiers keys);
    // Closes the selected pane's tab (asking first while its server command runs).
    void CloseTab();
    // A new tab in the strip, selected; its pane, or nullptr when it could not be made.
    NFileBrowser* CreateNewTab(const QString& title, NTabs* tabs, bool local, const QString& path);
    NFileBrowser* CreateNewTab(const QString& title, NTabs* tabs, bool local) {
        return CreateNewTab(title, tabs, local, QString());
    }
    // How a local file is opened with its default application; tests record instead.
    std::function<bool(const QUrl&)> iOpenLocalFile;
    // Opens the local files with their default applications, in order; a program or a launcher only once the
    // user agrees, one question at a time.
    bool OpenLocalFiles(QStringList paths) override;
    void OpenWithDefaultApplication(const QString& path);
    // Tells that no application opened the local file at path.
    void CannotOpenFile(const QString& path);
    QStringList iLocalErrors;
    bool iDoubleClickSynchroFlag = false;

    // ---- Folder navigation and refresh (NDocument+Navigation.cpp) ----
    bool GoLocalFolderUp(NFileBrowser* pane);
    bool GoRemoteFolderUp(NFileBrowser* pane);
    bool GoLocalFolderDown(NFileBrowser* pane, FileInfoClass* item);
    void GoRemoteFolderDown(NFileBrowser* pane, const FileInfoClass* item);
    void GoFolderUp(int controlId);
    void GoFolderUp(bool force) override;
    void ChangeDirByCombo(int controlId);
    void ChangeLocalDirByCombo(QComboBox* control, NFileBrowser* pane, int forceItem);
    void ChangeRemoteDirByCombo(QComboBox* control, NFileBrowser* pane, int forceItem);
    // The folder chosen in the pop-up (the item at forceItem when it is 0 or more); none without a window.
    std::optional<QString> ChosenComboFolder(QComboBox* control, NFileBrowser* pane, int forceItem,
                                             QString* title, int* position) const;
    // A standard folder by its four-letter code ('sdsk', 'cusr', 'docs', 'desk', 'issd', 'apps').
    void SetFolder(uint32_t folderType, NFileBrowser* pane);
    static QString StandardFolderPath(uint32_t folderType);
    // An archive file opens at its top level; a folder row of an archive's listing is entered (".." goes up).
    void GetZipListingFor(FileInfoClass* item, NFileBrowser* pane);
    // The pane's archive lists the folder (none: its top level) and the pane waits for it, locked.
    bool ListZipFolder(NFileBrowser* pane, const std::optional<QString>& folder, const QString& select);
    // The pane's archive job ended: by its last action the listing is shown, the panes that show folders are
    // refreshed, or the members it took out are handed on.
    void ZipProcessFinished(NFileBrowser* pane);
    // The members taken out for an upload go to the pane connected to the archive's server.
    void FinishZipUploading(NFileBrowser* pane, const QStringList& paths);
    void SynchroBrowsing(NFileBrowser* pane, const QString& name);
    void TurnSynchro(NFileBrowser* pane, bool on);
    void CheckForSynchro();
    // Without a spec: the computer level.
    bool RefreshBrowser(NFileBrowser* pane, const FSSpec* dir, const QString& select);
    bool RefreshBrowserAndCombo(NFileBrowser* pane, const FSSpec* dir, const QString& select);
    void RefreshBrowserAndCombo(NFileBrowser* pane, const QString& folder) override;
    void RefreshBrowser(NFileBrowser* pane);
    void RefreshBrowser(NFileBrowser* pane, bool force) override;
    void RefreshLocalBrowsersWithDir(const FSSpec& dir);
    void RefreshLocalBrowsers();
    void RefreshRemoteBrowsersForServer(const CServerInfo* server, const XString& path);
    void RefreshBrowsers(uint32_t flags, bool readFolders = true);
    void RefreshCompView();
    void RefreshWindow();
    bool MergeBrowser(NFileBrowser* pane, const std::vector<FSSpec>& dirs);
    void MergeAfterLocalCopy(NFileBrowser* pane);
    void StopLocalCopier(NFileBrowser* pane);
    QString GetRemoteNewFolderName(NFileBrowser* pane) const;

    // ---- Control ids and stopping (NDocument+Stop.cpp) ----
    NFileBrowser* GetBrowserObjectForType(int controlId) const;
    QComboBox* GetControl(int controlId, NFileBrowser* pane) const;
    bool Stop(bool unused, NFileBrowser* pane, bool disconnect);
    bool Stop(bool unused, NFileBrowser* pane) { return Stop(unused, pane, false); }
    void StopFtp(QObject* sender);
    void DisconnectFtp(QObject* sender);

    // Seconds for the throttles of segment progress; tests inject their own.
    void SetClock(Clock clock) { iClock = std::move(clock); }
    double Now() const;

    WndController* iWC = nullptr;
    NFileBrowser* iLBrws = nullptr;
    NFileBrowser* iRBrws = nullptr;
    NTrace* iTrace = nullptr; // the transcript shown in the console
    bool iUpdateMiniTitle = true;
    bool iWindowIsClosing = false;
    uint32_t iSound = 0; // the user's completion sound playing last; a new one stops it

private:
    bool iIShouldBeClosed = false;
    bool iViewStatus = false;
    int iSession = 0;
    QObject* iFindFile = nullptr;
    std::unique_ptr<WndController> iOwnedWC;
    std::unique_ptr<QTreeView> iOwnView; // the droplet's own pane's list, never shown
    std::unique_ptr<NFileBrowser> iOwnBrowser;

    // The other pane of a running copy between two servers, or none: a stop of either side is a stop of both.
    NFileBrowser* ServerCopyPartner(const NFileBrowser* pane) const;
    // Asks the pane's running remote command to stop and shows that it is stopping.
    void StopRemoteCommand(NFileBrowser* pane);

    // The completion's parts.
    bool HandleFailure(NFileBrowser* brws, int kind, int state);
    void FinishKind(NFileBrowser* brws, int kind, int state);
    void FinishLogin(NFileBrowser* brws, int state);
    void FinishList(NFileBrowser* brws, int kind, int state);
    void FinishPermissions(NFileBrowser* brws, int state);
    void AfterFolderChange(NFileBrowser* brws, bool setDefaultPermissions);
    void TransferTail(NFileBrowser* brws, int kind, int state);
    // The end of command 23 (NDocument+EditorUpload.cpp): a record the pane carries is sent once more, now
    // as the file being saved; else the file being saved is settled. True when a new command runs.
    bool FinishEditorUpload(NFileBrowser* brws);
    // After a question of the pane's command 23 was answered.
    void AfterEditorUpload(NFileBrowser* brws);
    bool Relist(NFileBrowser* brws, const char* param = nullptr);
    void ShowCommandAlert(NFileBrowser* brws, int kind, int state);
    void ShowLoginRefused(NFileBrowser* brws, int state);
    // Another computer's sharing asks for a user and password (filled with those tried); the delegate's
    // UserPassAuthorize takes the answer.
    void ShowCtCAuthorize(NFileBrowser* brws, const char* user, const char* password);
    // A client asking for its login: the login sheet, answered on the asking channel exactly once.
    void AskLogin(NFileBrowser* brws, CPortComm* sender, uint64_t question, const QString& password);
    // The parts of a worker's question (NDocument+Questions.cpp).
    static QWidget* QuestionWindow(QObject* target);
    static void BeginQuestionSheet(NFileBrowser* brws, QObject* target, CPortComm* sender, uint64_t question,
                                   QWidget* window, const std::function<void(std::function<void(int)>)>& show,
                                   std::function<std::optional<QString>(int)> enteredText = {},
                                   std::function<void(CPortComm*, uint64_t)> writeGoOn = {});
    static void ShowPrompt(NDocument* document, NFileBrowser* brws, int code, uintptr_t data,
                           CPortComm* sender, uint64_t question);
    static void AnswerStopWhenDestroyed(QObject* sheet,
                                        std::shared_ptr<std::unique_ptr<SheetContext>> context);
    static void CountedSizes(NFileBrowser* pane, uintptr_t data);
    static void StoreDetectedFirewall(NFileBrowser* brws, UInt16 code);
    void OpenFetchedFile(NFileBrowser* brws, uintptr_t data);
    void StartPromisedFile(NFileBrowser* target, uintptr_t data, CPortComm* sender, uint64_t question);
    QString ClientErrorText(NFileBrowser* brws) const;
    void PlayCompletionSound();
    void SetWindowTitleWithPercent(NFileBrowser* brws, int percent);
    void SetMiniTitle(NFileBrowser* brws, const QString& own);
    void SetStatusKey(NFileBrowser* brws, const char* key);
    void ConnectRemote(NFileBrowser* brws, const CServerInfo* server, int type);
    QWidget* Window() const;
    static void WriteAnswer(CPortComm* sender, unsigned code, const QByteArray& payload = {});
    static bool IsLiveWorker(NFileBrowser* brws, const CPortComm* sender);

    QList<QPointer<NFileBrowser>> iBrowsers;
    QHash<NFileBrowser*, SegmentFigures> iSegmentFigures;
    Clock iClock;

public:
    // Deleting and creating items (NDocument+Items.cpp). Each acts on the pane given, else on the selected
    // one, and does nothing where it does not apply.
    void NewFolder(NFileBrowser* pane = nullptr);
    void DeleteItem(NFileBrowser* pane = nullptr);
    // With both rows and a pane: rows dropped onto the Trash, which always go there. Local items go to the
    // Trash (volumes are ejected), remote ones after a confirmation.
    void DeleteDraggedItems(const std::vector<NFileBrowserRow*>* rows, NFileBrowser* pane);
    void RenameItem(NFileBrowser* pane = nullptr);
    // False when no count started; the rows then show what they showed before.
    bool CalcDirSize(NFileBrowser* pane = nullptr);
    bool MakeDuplicate(NFileBrowser* pane = nullptr);
    void MakeAlias(NFileBrowser* pane = nullptr);
    // A name typed for a new or renamed item must name one item: not empty, ".", "..", nor holding "/" or
    // NUL.
    static bool IsSingleItemName(const QString& name);
    // Each local item into the Trash; the ones that cannot go are listed in one error sheet. True when any
    // item went.
    bool MoveLocalPathsToTrash(const QStringList& paths);
    bool MoveLocalPathsToTrash(const std::vector<std::string>& paths);
    void EjectVolumes(const std::vector<NFileBrowserRow*>& rows, NFileBrowser* pane);
    // Deletes the local items for good on the pane's local worker, with the pane's progress and Stop; the
    // pane is read again when the run ends (FinishLocalRemove), selecting the row named select.
    void RemoveLocalItems(NFileBrowser* pane, const CFileInfoList& items, const QString& select);
    // The end of that run: the items that stayed are listed in one error sheet, each with its errno value.
    void FinishLocalRemove(NFileBrowser* pane, const std::vector<std::pair<std::string, int>>& failures);
    // How volumes are ejected; made on first use, tests give their own.
    std::shared_ptr<VolumeEjector> iEjector;

    // Menu and toolbar actions (NDocument+Actions*.cpp). The sender is the menu item or toolbar item, its tag
    // choosing among an action's variants; null acts as the toolbar does.
    void GetInfo(QObject* sender = nullptr);
    // Shares this computer: stops a running sharing server and starts a new one on a free port with the
    // preferences' settings (NDocument+ActionsSharing.cpp). A refusal is told in a sheet.
    void StartCtCServer();
    // Stops the running sharing server, if any.
    void StopCtCServer();
    // The information panel of the pane's selection: one panel for one row, one summary for several.
    void GetInfoForPane(NFileBrowser* pane);
    void ViewFile(QObject* sender = nullptr);
    void FindFile(QObject* sender = nullptr);
    void BBEdit(QObject* sender = nullptr);
    // The outside editor. Edits the pane's selected files (nil: the selected pane), or with newFile asks for
    // the name of a new one: local files open in place, archive members once they are taken out, remote
    // files once a temporary copy of each arrived (after which the pane's iActionAfterBBE decides).
    void EditWithBBEdit(bool newFile, NFileBrowser* pane) override;
    void EditWithBBEdit(bool newFile);
    // One item, named by its path on a remote pane (a found item).
    void EditWithBBEdit(bool newFile, const FileInfoClass* item, NFileBrowser* pane);
    // Opens the arrived (or new) copy of a remote file of the pane, from the folder remoteFolder (the
    // pane's own when empty), in the outside editor: the one named, else the one its extension chooses.
    // remoteName: the file's name as the server listed it (by default, the copy's own name).
    void EditInBBEdit(const FSSpec* spec, NFileBrowser* pane, const QString& remoteFolder = QString(),
                      const QString& editor = QString(), const std::string& remoteName = std::string());
    // The editor for the file: the second one when its extension is exactly the CssExt preference.
    static QString EditorFor(const QString& path);
    // Opens the user's own file in place with the editor: nothing is copied, queued or ever deleted.
    bool EditLocalFile(const FSSpec& spec, const QString& editor);
    // Hands the record to the outside editor's manager. An editor that does not start is told on the
    // window, and a server file's copy made for it goes with it.
    bool OpenInEditor(std::unique_ptr<BBEditInfo> info, const QString& editor);
    // Fetches the pane's remote rows for the outside editor (for viewing or opening when the pane's
    // iActionAfterBBE says so), each into a temporary copy; editor, when given, opens them all.
    void FetchForEditor(NFileBrowser* pane, const std::vector<const NFileBrowserRow*>& rows,
                        const QString& editor = QString());
    void QuickConnect(QObject* sender = nullptr);
    void SendMailWithLink(QObject* sender = nullptr);
    // Runs the action a menu item names by its kMenuActionProperty, with the item as sender.
    virtual void PerformAction(QObject* item);
    // Whether PerformAction runs anything for this selector.
    static bool PerformsAction(const QString& selector);
    // Folder codes: 1 up, 2 root, 3 home, 4-7 and 10 standard folders, 8 a typed folder, 100/101 back and
    // forward. The sender's tag is the code (a number sender gives it as its value).
    void GoToFolder(QObject* sender);
    void ViewFilePath(const QString& path);
    void PreviewNextforPath(const QString& path);
    void OpenFile(QObject* sender = nullptr);
    void DownloadFileOrFolder(QObject* sender = nullptr);
    // The selection as a queued job: a download into the opposite local folder (else the download folder),
    // an upload into the opposite remote folder.
    void AddToTM(QObject* sender = nullptr);
    void ShowTM(QObject* sender = nullptr);
    void RawCommand(QObject* sender = nullptr);
    void SetDefUploadPerm(QObject* sender = nullptr);
    void DefaultFolder(QObject* sender = nullptr);
    // Folder synchronisation starts from its own window; the item has nothing to do.
    void Synchronize(QObject* = nullptr) {}
    void TogglePreview(QObject* sender = nullptr);
    // Shows or hides the path bars of every main window, and remembers the choice.
    void TogglePathBar();
    void ShowTrace(QObject* sender = nullptr);
    // The raw listing of the pane's folder in its text viewer; a text view sender gets the text instead,
    // and no sender only refreshes a viewer that is open.
    void ShowFileListing(QObject* sender = nullptr);
    void FitColumns(QObject* sender = nullptr);
    void CopyPath(QObject* sender = nullptr);
    void Pack(QObject* sender = nullptr);
    void Unpack(QObject* sender = nullptr);
    void ZipActions(QObject* sender = nullptr);
    // The save panel of Pack: the name the user entered, with the extension of the archive kind chosen
    // unless it has it already.
    QString PanelUserEnteredFilename(const QString& filename, bool confirmed);
    // What the pack and unpack panels' ends hand their work to when nothing else was installed: the pane's
    // own archive object.
    static NZipLink& PaneArchive();
    // What the droplet panel's end hands its work to when nothing else was installed.
    static NDropletLink& DropletMaker();
    // Droplets: a droplet is a desktop launcher whose index name stands, in the droplet index, for an
    // address-book server and one of its folders.
    // Records the index name for the server's address-book entry and the folder; false when it could not.
    static bool SaveIndexForServer(const CServerInfo& server, const QString& folder,
                                   const QString& indexName);
    // A new index name, made from the time given in seconds.
    static QString GetIndexName(std::time_t now);
    static QString GetIndexName();
    static bool CheckIndexName(const QString& text);
    // Finds the next droplet marker from the device's position and leaves the device at its first byte.
    static bool IsTemplateInFile(QIODevice& fork);
    void NewTab(QObject* sender = nullptr);
    void ChangeTab(QObject* sender = nullptr);
    // The new window's document, or nullptr when none could be opened.
    NDocument* DuplicateBrowser(QObject* sender = nullptr);
    void MakeVF(QObject* sender = nullptr);
    void CompareFiles(QObject* sender = nullptr);
    void SelectItems(QObject* sender = nullptr);
    void BurnFiles(QObject* sender = nullptr);
    void EraseCD(QObject* sender = nullptr);
    // Nothing to start: the operation the item once named exists nowhere.
    void ShowWF(QObject* = nullptr) {}
    void AddWF(QObject* = nullptr) {}
    void CornerViewClicked(QObject* = nullptr) {}
    int LaunchHFguiForHFpath(const QString&) { return 0; }
    // The proxy sheet for the selected remote pane's record; OK stores it and connects the pane again.
    void Proxy(QObject* sender = nullptr);
    void ProxyChosen(int returnCode, std::unique_ptr<SheetContext> context);
    // File kinds by extension (ignoring case) or by the Finder type kept with the file.
    static bool IsGraphicsFile(const QString& path);
    static bool IsRTFFile(const QString& path);
    static bool IsSoundFile(const QString& path);
    static bool IsMovieFile(const QString& path);
    static bool IsPDFFile(const QString& path);
    // "mailto:?body=" with the text percent-escaped in UTF-8, "&" included.
    static QUrl MailURLForLinks(const QString& links);
    // (NDocument+Links.cpp) The links of the pane's selected items (none: the selected pane), one per item
    // other than "..", each ending in a newline when several are selected: the server's protocol address
    // ("ftp://", "sftp://", "webdav://", the S3 service's "http://"), with the user and password written
    // plainly when userpass is set; "file://" and the path for local items; a video's name and web address.
    // With http, web addresses from the record's HTTP URL (its folder part is the web root the paths lose),
    // or the text kHttpUrlNotSetKey names when it has none; on S3, signed links until a time the user picks.
    // With one item its ordinary link also goes into *url. Null for no pane, nothing selected, or a cancelled
    // expiry.
    QString GetLinksOfSelectedItemsAsHTTP(bool http, QUrl* url, bool userpass, NFileBrowser* pane) override;
    QString GetLinksOfSelectedItemsAsHTTP(bool http, QUrl* url, bool userpass) {
        return GetLinksOfSelectedItemsAsHTTP(http, url, userpass, nullptr);
    }
    // What the link actions ask for the links of a pane's selection; GetLinksOfSelectedItemsAsHTTP unless a
    // test records the questions instead.
    std::function<QString(NFileBrowser* pane, bool http, QUrl* url, bool userPass)> iLinksOfSelection;
    // The expiry panel of signed S3 links (showMessage: with its message line): the chosen time in seconds
    // since 1970, 0 when cancelled. Without one, S3 links are not signed.
    std::function<int64_t(bool showMessage)> iExpirationTime;
    // How a URL is handed to the desktop (mail links); tests record instead.
    std::function<bool(const QUrl&)> iOpenURL;
    // How a new document window is opened; tests give their own.
    std::function<NDocument*()> iNewDocument;

    // The preview drawer's content (NDocument+Preview.cpp). While the drawer is open, the selected row of
    // the pane in use is shown in it: local items read here (pictures and folder sizes in the background),
    // remote ones fetched by the pane's preview task.
    bool iPVDrawerIsOpen = false;
    std::unique_ptr<NImageLoader> iImageLoaderPV;
    void FillPreviewLocalInfo(NFileBrowserRow* row, NFileBrowser* pane) override;
    // The general page (or a volume's) for the row: icon, kind, size, date, owner and permissions; a local
    // item's path, or none for a remote one.
    void FillPreviewGeneralInfo(NFileBrowserRow* row, const QString& path, const QString& perm,
                                const QString& owner);
    // The item's permission text ("" when it cannot be read), and "owner/group" ("?" for a missing name).
    static QString GetPVPermissions(const FSRef* ref);
    static QString GetPVOwnerGroup(const QString& path);
    // A fetched copy shown as a local file would be, in the page for its kind.
    void FillPreviewRemotePath(const QString& localCopy);
    // The preview no longer follows the pane: background work and fetches stop.
    void StopPVInProgress(NFileBrowser* pane) override;
    bool IsPaneInUse(const NFileBrowser* pane) const override {
        return pane != nullptr && pane == SelectedBrowser();
    }
    // Another pane is in use (another side or tab): the drawer leaves the last one's preview for its
    // selection.
    void PaneInUseChanged();
    // The drawer's buttons by their tag: 1 the preview panel, 2 Get Info, 3 stop a fetch, 4 reveal.
    void PVAction(QObject* sender);
    // How an item is shown in the desktop's file manager; tests record instead.
    std::function<void(const std::string& path)> iRevealItem;

    // Menu validation (NDocument+Validation.cpp): whether the item is enabled for the selected pane, giving
    // it its title and icon where they depend on the pane. The item names its action by the property
    // kMenuActionProperty ("GoToFolder:") and its variant by its tag.
    bool validateMenuItem(QAction* item);
    // Validates the items over one look at the selected pane.
    void ValidateMenuItems(const QList<QAction*>& items);
    // The document's items of the window's menu bar (NDocument+MainMenu.cpp), added beside the application's;
    // the items made.
    QList<QAction*> InstallMainMenu(QMenuBar* bar);
    // The selected pane's state changed: the items are validated again once the event loop turns.
    void MenusNeedValidation();
    // A pane's folder or up button changed: the items follow when that pane is the selected one.
    void PaneStateChanged(NFileBrowser* pane) override;
    // The document's items of a menu of the bar.
    static QList<QAction*> DocumentItems(const QMenu* menu);

    // Remote previews (NDocument+PreviewRemote.cpp): pictures, sounds and movies of a remote pane are
    // fetched a while after its selection settles, into a private folder, and kept in the pane's offline
    // cache; a second look at the same file shows that copy.
    void FillPreviewRemoteInfo(NFileBrowserRow* row, NFileBrowser* pane) override;
    // The remote part of stopping the pane's preview: its waiting and running downloads.
    void StopRemotePreview(NFileBrowser* pane);
    NPreviewTaskDelegate* PreviewTaskDelegate() override { return this; }
    std::shared_ptr<NPreviewPool> CM() override;
    void FtpTask_Progress(const void* record, NPreviewTask* sender, long msgId) override;
    void FtpTask_CommandFinished(int result, NPreviewTask* sender) override;
    // The pane's waiting row is fetched, unless the pane is locked or the row went meanwhile.
    void DelayedPreview(NFileBrowser* pane);
    static constexpr int kRemotePreviewDelayMs = 500;
    // The one waiting fetch: restarted by each selection that asks for one.
    QTimer iPVDelay;
    QPointer<NFileBrowser> iPVDelayPane;
    // A fetch of a pane's task, and what it fetched.
    struct RemotePreviewFetch {
        QPointer<NFileBrowser> pane;
        QString folder;           // made for this fetch alone
        QString file;             // the copy being written
        QString relativePath;     // the row's path from the pane's folder
        QString listed;           // the row's size and date when the fetch began (ListedStamp)
        bool listedBytes = false; // the listing gave the entry bytes: an empty copy is none of them
    };
    std::vector<std::pair<const NPreviewTask*, RemotePreviewFetch>> iPVFetches;
    // The temporary copies a download for the outside editor is filling, each with its file's path from its
    // pane's folder: a file of an expanded sub-folder goes back to that sub-folder.
    struct EditFetch {
        QPointer<NFileBrowser> pane;
        QString relativePath;
        bool forEditor = true;
        QString editor; // the one that opens the copy; empty: the one its extension chooses
    };
    QHash<QString, EditFetch> iEditFetches;
    // The copies of the pane's download for the outside editor that never arrived.
    void RemoveUnfetchedCopies(NFileBrowser* pane);
    std::shared_ptr<NPreviewPool> iCM;

    // What the listing says of a remote file (size and date): a copy fetched under another such text is
    // no longer the file the server holds.
    static QString ListedStamp(const FileInfoClass* entry);

private:
    // The parts of the drawer a remote preview fills.
    bool RemotePreviewShown() const;
    void ShowRemoteGeneralInfo(NFileBrowserRow* row, NFileBrowser* pane);
    void ShowRemoteFetchProgress(int percent); // below 0 hides it
    void ShowFetchedCopy(const QString& path);
    void SetCurrentPreviewPane(NFileBrowser* pane);
    void AbortPreviewLoader();
    const RemotePreviewFetch* RunningFetch(const NFileBrowser* pane) const;

    // Whether a view of the window covers the pane, so that it takes no command.
    bool PaneIsCovered(const NFileBrowser* pane) const;
    void MenuItemTriggered(QAction* item);
    void InstallGoFavorites(QAction* item);
    bool ValidateResponderItem(QAction* item);
    void ResponderItemTriggered(QAction* item);
    void WatchSelections();
    NMTMLink* TransferQueueForMenus() const;
    QList<QPointer<QAction>> iMenuItems;
    bool iMenuValidationPending = false;

    // A local picture, PDF, sound or movie as the preview shows it; false for another kind of file.
    struct PVFile {
        int kind = 0;
        PVContent content;
        QString dim;
        bool background = false; // a large picture, loaded by the image loader
    };
    static bool ReadPVFile(const QString& path, uint64_t size, PVFile* file);
    // The duration and frame of a sound or movie once its media is read, into the page still showing it.
    void ProbePVMedia(const QString& path, bool movie);
    QPointer<QObject> iPVProbe;
    void GetInfoForRow(NFileBrowser* pane, NFileBrowserRow* row);
};
