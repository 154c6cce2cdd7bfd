#pragma once
// The application shell's delegate: so far the count of running transfers, the open documents, the numbers
// of new main windows, the droplet flag and the files handed over before the application is ready.

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <sys/types.h>
#include <thread>

class CFtpClient;
class CServerInfo;
class NAddrBookWindowLink;
class NCombiningLink;
class NCommandLink;
class NDemoLink;
class NDocument;
class NExtEditor;
class NExtEditorPanes;
class NExtEditorLink;
class NFavoritesLink;
class NLockedWindow;
class NQuickConnectLink;
class NQLPreview;
class QAction;
class QMenu;
class QMenuBar;
struct SheetContext;
class NMTMLink;
class NNetServiceLink;
class NPreviewTaskLink;
class NUpgradeLink;
class NQuitStoresLink;
class NSideBarLink;
class NStatusIconLink;
class QDateTime;
class QMessageBox;
class QUrl;
class QWidget;
class NFileBrowser;
class WndController;
class XString;
struct FSSpec;

// The item of the running programs' menu names its process.
struct NAppPSN {
    pid_t iPSN = 0;
};
Q_DECLARE_METATYPE(NAppPSN)

class NMain {
public:
    NMain();
    ~NMain();
    NMain(const NMain&) = delete;
    NMain& operator=(const NMain&) = delete;
    // YES adds one running transfer, NO takes one away (never below 0).
    void SetTransfer(bool running);
    int RunningTransfers() const { return iTransfers; }
    // The application is the active one of the desktop.
    static bool AmIAtFront();

    // The application's delegate; made on first use.
    static NMain* Shared();
    // Set once start-up has opened the first windows; files handed over before then wait in the slots.
    bool IsReady() const { return iReady; }
    void SetReady(bool ready) { iReady = ready; }
    // Handed-over files: an "Internet Location" file connects, a segment-resume file resumes its download.
    // The application shell does the work (LocationFileOpener, ServerFileOpener); without it nothing opens.
    bool ReadURLFromResAndConnect(const QString& path) { return LocationFileOpener && LocationFileOpener(path); }
    bool ReadSrvInfoAndDownload(const QString& path) { return ServerFileOpener && ServerFileOpener(path); }
    static std::function<bool(const QString&)> LocationFileOpener;
    static std::function<bool(const QString&)> ServerFileOpener;

    // Every open document, oldest first. Documents add themselves when made and leave when destroyed.
    const QList<NDocument*>& Documents() const { return iDocuments; }
    void AddDocument(NDocument* document);
    void RemoveDocument(NDocument* document);

    // The number of the next main window: 1, 2, ... up to the count of windows stored at the last quit,
    // then 0 (no stored settings).
    int WhatsMyNumber();
    void SetLastOpenedDocNumber(int count) {
        iLastOpenedDocNumber = count;
        iCurrentDocNumber = 0;
    }
    // 1 while the user's command for a new main window makes a document.
    int iUserNewDocument = 0;

    // The nearest visible main window to the right of the given one, wrapping to the leftmost; none when
    // it is the only one.
    WndController* BrowserToTheRight(bool unused, WndController* controller) const;

    // Shows a local folder (for a file, the folder holding it) with ".." selected in the given pane of the
    // document, else its selected pane, or in a new local tab of that pane's strip when the pane is remote. A
    // spec without a path is the all-disks level, shown only by a local pane. Answers the pane that shows it;
    // nullptr when the document has no such pane or nothing exists at the path.
    NFileBrowser* OpenLocalFolder(const FSSpec* folder, NDocument* document, NFileBrowser* in = nullptr);

    // Set by whoever opens a droplet window, read and cleared by that window's controller.
    static bool DropletWindowFlag;

    // Files handed to documents before the application was ready: "Internet Location" files and the
    // others, one slot each, for start-up to open.
    static QString PendingLocationFile;
    static QString PendingServerFile;

    // Made by start-up: starts the S3 library, notes the system version, leaves TMPDIR to the system.
    void Init(const QString& version);
    // At the very end: waits for the cache clean-up, then shuts the S3 library down.
    void Dealloc();
    // The system version as a number: 10.6 gives 0x1060, 10.10 gives 0x1110 (VERSION_ID of os-release).
    long iOSVer = 0;
    static long OSVersionFrom(const QString& versionId, const QString& kernelRelease);

    // --- Launch ---
    // 0 normal, 1 scheduled, 2 widget; set by start-up.
    int iCronActivation = 0;
    // Start-up asked for the launch sequence on the event loop's first turn.
    bool iDidFinishLaunchingObserved = false;
    // The launch sequence, once the event loop runs.
    void ApplicationDidStarted();
    // The first main windows: a file handed over during the launch instead, else two on the very first
    // launch, else as many as were open at the last quit.
    void StartFirstNewDocument();
    // The outside-editor manager, its saves going to ExternalEditorCallback, and its side the panes' sheets
    // reach (SheetEndLinks' editor); made once.
    void MakeExtEditor();
    bool ApplicationShouldOpenUntitledFile() const;
    // The user's command for a new main window; the document made, or null before the application is ready.
    NDocument* NewDocument();
    // The cache folder's "Kestrow" and its "KESTROWDB", made when missing.
    static void CreateCacheFolders();
    // Removes the cache folder's trace files when more than 20 days have passed since the last time (the
    // first launch only notes the date). `now` is the moment to compare with.
    void RemoveOldBDFiles(const QDateTime& now);
    // The moment the launch's clean-up compares with; the system clock unless a test sets it.
    std::function<QDateTime()> iClock;
    // Lets the offline listing cache expire old listings when offline browsing is on.
    static void FixOfflineIntegrity();

    // --- Quit ---
    enum class TerminateReply { Now, Cancel };
    // Whether closing the last main window quits (may put up the quit question and answer no).
    bool ApplicationShouldTerminateAfterLastWindowClosed();
    // The quit check: the quit question while transfers run, else the stores and the windows' settings and
    // counts saved; Cancel when the user stays after a failed save of the stores.
    TerminateReply ApplicationShouldTerminate();
    // The answer to the quit question: "BtnYes" (returnCode 0, the alternate button) quits shortly after.
    void WantQuitDialog(int returnCode);
    // The quit sequence's last steps: defaults written, windows closed, the event loop ended.
    void ApplicationWillTerminate();
    // A quit request (the Quit command, SIGTERM): checked, then carried out when allowed.
    void Terminate();
    // Quits, then starts the program at `path`.
    void Restart(const QString& path);
    // The quit question while it is up (for whoever answers it).
    QMessageBox* QuitQuestion() const;
    // The pause before a confirmed quit and a restart; tests shorten it.
    std::chrono::milliseconds iQuitDelay{500};
    std::chrono::milliseconds iRestartDelay{300};
    // Set when the event loop has been told to end.
    bool iTerminated = false;

    // --- Open-file limit ---
    // Raises the soft limit of open files to at least 1024, never above the hard limit; neither is lowered.
    static void RaiseOpenFileLimit();

    // --- Window walk (front to back) ---
    // Main windows front to back, kept from window activation: a new or activated window goes to the front.
    QList<NDocument*> MainWindowsFrontToBack() const;
    // Starts the one walk (discarding one still open) over the main windows as they are ordered now; the
    // number of them.
    int StartWindowEnumerator();
    // The next document of the walk; null at the end. A document closed since the walk started is passed
    // over, and windows coming forward meanwhile do not change the walk's order.
    NDocument* GetLastEnumeratedDocument();
    void ReleaseWindowEnumerator();
    // The next locked window of the walk (main windows, hidden ones too, and the transfer manager's window);
    // null at the end.
    NLockedWindow* GetEnumeratedLockedWindow();
    int NumberOfMainWindows() const;
    // Main windows hidden meanwhile are shown again; the front one ends in front.
    void UnhideMainWindows();
    // A Find Files window is going away: the document that owns it forgets it.
    void FindFileReleasaed(QObject* findWindow);
    // Every document refreshes its panes: the local pane showing the folder, the local pane, the panes of
    // the server showing the changed path, the computer view (a disk was mounted or unmounted).
    void RefreshAllLocalBrowsersWithDir(const FSSpec& folder);
    void RefreshAllLocalBrowsers();
    void RefreshAllRemoteBrowsersForServer(const CServerInfo* server, const XString& path);
    void RefreshAllCompView();
    // A window was activated (or made): it is now the front one.
    void WindowActivated(NDocument* document);

    // --- Locked windows, called by the windows themselves ---
    // A locked window becomes key: the other visible locked windows come forward, then it.
    void OrderFrontExcept(NLockedWindow* window);
    // A locked window's drag begins, goes on, and ends: the other locked windows follow it.
    void LockedWindowWillMove(NLockedWindow* window);
    void MoveLockedWindowsBy(NLockedWindow* window);
    void MovingFinished(NLockedWindow* window);
    // A locked window is miniaturised: the other visible locked windows hide; it comes back: those show.
    void MiniaturizeLockedWindows(NLockedWindow* window);
    void DeminiaturizeLockedWindows(NLockedWindow* window);

    // --- Hide and unhide ---
    // The application is hidden: web previews are let go; it is active again: they are filled again.
    void ApplicationWillHide();
    void ApplicationDidActive();
    // Between the application being hidden and it being active again.
    bool IsHidden() const { return iHidden; }

    // Neighbours that come later; null until registered.
    NMTMLink* iMTM = nullptr;
    // The preview panel's list, made at launch and kept for the run (NQLPreview::Shared() answers it).
    std::unique_ptr<NQLPreview> iQLPreview;
    NStatusIconLink* iSI = nullptr;
    NSideBarLink* iSideBar = nullptr;
    NQuitStoresLink* iQuitStores = nullptr;
    NExtEditorLink* iExtEditor = nullptr;
    NNetServiceLink* iDNSService = nullptr;
    NUpgradeLink* iUpgrade = nullptr;
    NCombiningLink* iCombining = nullptr;
    NAddrBookWindowLink* iAddrBookWindow = nullptr;
    // Makes the panes' preview downloads and the documents' pools for them; panes made without it fetch no
    // previews.
    NPreviewTaskLink* iPreviewTasks = nullptr;
    // The pauses before the work the launch and the editor's end schedule; tests shorten them.
    std::chrono::milliseconds iUpgradeDelay{1000};
    std::chrono::milliseconds iCombiningDelay{10000};
    std::chrono::milliseconds iDemoDelay{1000};
    std::chrono::milliseconds iDemo2Delay{15000};
    std::chrono::milliseconds iEditorFinishedDelay{1500};
    // Where delayed work of the delegate is aimed (DelayedPerform), so that the quit cancels all of it.
    QObject* Target();

    // --- Tutorial (NMain+Demo.cpp) ---
    // The tutorial while "showDemo" is on; when the user has turned it off, it goes with all it has pending
    // and the answer is none.
    NDemoLink* iDemo();
    // Takes the tutorial (none drops it).
    void setIDemo(std::unique_ptr<NDemoLink> demo);
    // After the first windows: popover 1 over the key main window's lock button, and popover 4 later.
    void DemoForKeyWindow();
    // Popover 4 over the status view of the key main window's controller.
    void DemoForKeyWindow2();
    // The main window the tutorial points into: the first one of the walk whose window is active, else the
    // last one.
    NDocument* KeyMainDocument() const;
    // How the tutorial's delayed steps are run; a test runs them on its own clock.
    std::function<void(const QString& name, std::function<void()> action, std::chrono::milliseconds delay)>
        iDemoPerform;

    // --- Outside editor ---
    // A file open in an outside editor was saved (`edited` is the manager's own record of it): its upload
    // to the server it came from is queued.
    void ExternalEditorCallback(const void* edited);
    // A remote file's temporary copy was kept, its last upload having failed: the user is told where.
    void EditedCopyKept(const QString& path);
    // A program this application started has ended: the editor manager hears of it shortly after.
    void TerminateApplicationNotification(const QString& path);
    // Made by the launch: the one outside-editor manager, set as iExtEditor unless one is set already.
    NExtEditor* ExtEditor() const { return iExtEditorOwned.get(); }

    // --- The Bonjour service's callbacks ---
    // Whether the service is published now.
    bool iDNSServiceStarted = false;
    void NetServiceWillPublish(NNetServiceLink* service);
    void NetServiceDidNotPublish(NNetServiceLink* service, const QString& errorCode);
    // Stopped (to change its TXT record): the record is set from the parameter text and it is published
    // again.
    void NetServiceDidStop(NNetServiceLink* service);
    // Shows the status icon in a state when the user wants it ("showSI"); false otherwise.
    bool ShowStatusIcon(int state);
    void HideStatusIcon();

    // --- Connection requests (NMain+Connect.cpp) ---
    // Opens the server (a null server: the local path) in the pane the request finds: the given pane or
    // the connection pane of the frontmost window that can take a connection, else a new tab beside it in
    // the front window, else a new window. A server path naming a file (folder false) lists its folder
    // after login with the file selected. Answers the pane used; nullptr when none could be found or made
    // or the application is not ready yet.
    NFileBrowser* MakeConnection(const CServerInfo* server, const QString& path, bool folder, bool createNew,
                                 NFileBrowser* browser = nullptr);
    // The end of the computer-to-computer login sheet (an NCtCAuthorize): object1 of the context owns the
    // server record (a CServerInfo). Code 1 logs the pane in (or opens the record when no pane is named);
    // any other code puts a named pane back to disconnected. The context goes in every case.
    void UserPassAuthorize(int returnCode, std::unique_ptr<SheetContext> context);
    // The first pane, front window first, connected and idle on the server (preferring one at the path).
    NFileBrowser* FindActiveConnection(const CServerInfo* server, const QString& path);
    // The left or right pane whose protocol client this is.
    NFileBrowser* FindBrowserOfSavedBBEdit(const CFtpClient* client);
    // A server's toolbar item in the front window goes, or takes the new name; a null server: nothing.
    void CorrectToolbarAfterServerRemoving(const QString* server);
    void CorrectToolbarAfterServerRenaming(const QString* server, const QString& newName);
    // The pending request of a URL handed over by another program; the delegate owns the record.
    void SetURLParameters(std::unique_ptr<CServerInfo> server, const QString& path, bool folder);
    const CServerInfo* GetServerInfo() const { return iServerInfo.get(); }
    QString GetPath() const { return iFavor; }
    bool DownloadURLAsFolder() const { return iIsFolder; }
    void DeleteServerInfo();
    // Whether the program that started this one has the creator code ("dplt": the droplet program). A
    // parent process can be named for tests; by default it is this process's parent.
    static bool WasLaunchedByProcess(const QString& creator);
    static bool WasLaunchedByProcess(const QString& creator, pid_t parent);
    // The running sharing server's port; -1 while none runs.
    int CurrentCtCPort() const;
    int CurrentCtC1Port() const;
    // The port the address book is published on; -1 when it is not.
    int CurrentPABPort() const { return iCurrentPABPort; }
    // This machine's IPv4 address in network order, read once; 0 when it has none.
    uint32_t MyIPAddress();
    long OSVersion() const { return iOSVer; }
    // The system's version text (VERSION_ID of os-release), read anew each time.
    static QString OSVersionString();
    // Written by the publishing thread as it ends.
    std::atomic<int> iCurrentPABPort{-1};

    // --- Bonjour registration and address-book publishing (NMain+Rendezvous.cpp) ---
    // The name this computer is announced under: the host name ("Kestrow" when there is none), cut before
    // its last ".".
    static QString GetMyRdvName();
    static QString RdvNameOf(const QString& hostName);
    // Sets parameter 1 (the publishing port), 2 (the computer-to-computer port) or 3 (whether that server
    // asks for a user) of the announced text; true when the text changed. With `start`, a change is
    // announced at once (the service is made at the first such change).
    bool SetRdvParam(int param, int value, bool start);
    // The announced text: 15 characters.
    QByteArray RdvParams() const { return iRdvParams; }
    // A TCP socket on every IPv4 address at *port (0: any free port), the port bound written back; -1 when
    // it cannot be had.
    static int CreateSocket(int* port);
    // The first announcement, when the first windows open: publishing when the user allows it, and no
    // computer-to-computer server.
    void RegisterInRdv();
    // Publishing the address book to the peers that connect, on the configured port ("PABPort"), or any
    // free one when that is taken; a configured port below 1 publishes nothing.
    void StartPublishingAB(bool start);
    // Ends the publishing thread and waits for it: at most one send time-out while a peer stops reading.
    void StopPublishingAB(bool start);
    // Waits for a connection on the listening socket or a byte on the stopper; the connection, or -1 for
    // a stop (the byte is read) or a failure.
    static int AcceptSense(int socket, sockaddr* addr, socklen_t* len, int stopper);
    // The computer-to-computer server started on `port` (> 0) or stopped (0): the announcement tells peers.
    void AnnounceCtCServer(int port);
    // The quit's part: publishing stopped, the pipes closed, the announcement withdrawn for good.
    void EndRdv();
    // How long a send to a peer may wait for it to read.
    std::chrono::milliseconds iPABSendLimit{5000};

    // --- Sharing this computer (NMain+CtC.cpp) ---
    // A sharing server runs.
    bool CtCStarted() const;
    // The preferences' stop and start of sharing: nothing, since the preferences cannot allow sharing on
    // their own; the windows' Share This Computer and Stop Sharing start and stop it.
    void StopCtCServer(QObject* sender = nullptr) { (void)sender; }
    void SenseStartCtCServer() {}
    // Stops a running server and starts it again with the stored settings; with none running, nothing.
    void RestartCtCServer();
    // The end of sharing at quit.
    void StopSharingAtQuit();

    // --- Menus (NMain+Menus.cpp) ---
    // A pane's favourites menu, titled "FVL" or "FVR": the own favourites, the mounted volumes (tags 900
    // upwards), the side bar's places (tags 1000 upwards); nullptr when there is nothing to offer. The
    // caller owns it.
    QMenu* FavoritesMenuFor(bool left);
    // Adds the delegate's menus and items to the main menu bar (made when there is none) and answers it.
    QMenuBar* InstallMainMenu(QMenuBar* bar);
    // From now on every window shown, other than the main windows, carries the application's menus (the
    // transfer list, the address book's own window, ...); the windows already shown get them now.
    void GiveMenusToEveryWindow();
    // Gives one window a menu bar with the application's menus; false when it is not a plain window, is a
    // main window, has a bar already or has no place for one.
    bool GiveWindowMenus(QWidget* window);
    // A menu is about to open: the running programs listed afresh, item states brought up to date.
    void MenuNeedsUpdate(QMenu* menu);
    bool ValidateMenuItem(const QAction* item) const;
    // The running programs' submenu: one item per other program with a window; GoToApp activates it.
    void UpdateGoToApp(QMenu* menu);
    void GoToApp(const QAction* item);
    // The menu icons: standard places from the icon theme, in that bar or the main menu bar.
    void IconsForMenu(QMenuBar* bar = nullptr);
    // A quick-connect sheet is open.
    bool iQuickConnOpen = false;

    // --- Commands of the menus ---
    void OpenQuickConnectFor(const QString& address);
    void ShowAddrBook();
    void ShowHL();
    // The transfer manager's window, in front.
    void ShowTM();
    void ShowAbout();
    void ShowPreferences();
    void AboutHasClosed() {}
    void Rendezvous(int tag);
    void ShowCtC(int tag) { Rendezvous(tag); }
    void RendezvousWillClose() {}
    void CheckForUpdate();
    void BurnCD();
    void SetHelper(bool on);
    // The installed help page, opened with the desktop's browser; false when no help is installed.
    bool ShowManual();
    bool OpenHelpAnchor();
    void AskForSupport();
    void ReportBugs() { AskForSupport(); }
    void KESTonline();
    void GoToSleep();
    void EmptyAction() {}
    void StatusIconClicked() {}
    // The installed help page; empty when none is installed.
    static QString HelpPagePath();
    // How pages are opened; tests record instead.
    std::function<bool(const QUrl&)> iOpenUrl;
    // The host of the support and product pages: the build's unless set; empty hides their items.
    QString WebHost() const;
    QString iWebHost;

    // Targets of the menu commands that come later; their items stay disabled while null.
    NFavoritesLink* iFavorites = nullptr;
    NQuickConnectLink* iQuickConnect = nullptr;
    NCommandLink* iHistoryWindow = nullptr;
    NCommandLink* iAboutWindow = nullptr;
    // The preferences window (app/).
    NCommandLink* iPreferences = nullptr;
    NCommandLink* iRendezvousWindow = nullptr;
    NCommandLink* iUpgradeCommand = nullptr;
    NCommandLink* iBurn = nullptr;
    NCommandLink* iDefaultHandler = nullptr;

private:
    // A new main window, shown; one the user asked for opens fresh, the others with their saved settings.
    NDocument* OpenDocument(bool userAsked);
    void AskQuitQuestion();
    // The stores' save at quit (and the address book's open state); false when the user chose to stay.
    bool SaveStoresBeforeQuit();
    void OpenWebPage(const char* format);
    void WatchWindowActivation();
    // The application's menus and items, added to a bar where they are missing.
    void AddApplicationMenus(QMenuBar* bar);
    // Main windows front to back, then the transfer manager's window.
    QList<NLockedWindow*> OrderedLockedWindows() const;
    QList<NLockedWindow*> OtherLockedWindows(NLockedWindow* window, bool visibleOnly) const;

    int iTransfers = 0;
    int iWndEnumerator = 0;
    QList<QPointer<NDocument>> iWalk;
    QList<QPointer<NLockedWindow>> iLockedWalk;
    int iLckWndEnumerator = 0;
    QList<QPointer<NLockedWindow>> iMovingWindows;
    bool iHidden = false;
    QList<NDocument*> iFrontToBack;
    QPointer<QWidget> iQuitQuestion;
    std::unique_ptr<QObject> iTarget;
    std::unique_ptr<NExtEditor> iExtEditorOwned;
    std::unique_ptr<NDemoLink> iDemoObject;
    void PerformDemoStep(const QString& name, std::function<void()> action, std::chrono::milliseconds delay);
    std::unique_ptr<NExtEditorPanes> iExtEditorPanes;
    QString iRestartFrom;
    // The launch's cache clean-up; joined before the program's shared state goes away.
    std::thread iCleanUp;
    bool iWatchingActivation = false;
    bool iGivingWindowMenus = false;
    bool iReady = false;
    // The user answered the quit question with Quit: the quit that follows asks nothing more.
    bool iQuitConfirmed = false;
    int iCurrentDocNumber = 0;
    int iLastOpenedDocNumber = 0; // written by the quit handling
    QList<NDocument*> iDocuments;
    std::unique_ptr<CServerInfo> iServerInfo;
    QString iFavor;
    bool iIsFolder = false;
    bool iIPAddressRead = false;
    uint32_t iMyIPAddress = 0;

    // Bonjour: the announced text, the service (iDNSService while it lives), the publishing thread's state
    // and the pipes that stop it and answer the stop.
    struct PABShared;
    class RdvService;
    void PublishAB(int socket, std::shared_ptr<PABShared> shared);
    QByteArray iRdvParams;
    std::shared_ptr<RdvService> iRdvService;
    std::shared_ptr<PABShared> iPABShared;
    std::atomic<bool> iABStarted{false};
    int iStopPABPipe[2] = {-1, -1};
    int iStopPABReplyPipe[2] = {-1, -1};
    int iStopCtCPipe[2] = {-1, -1};
    int iStopCtCReplyPipe[2] = {-1, -1};
};
