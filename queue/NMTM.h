#pragma once
// The transfer manager: the one window controller of the transfer queue. Batches of downloads and uploads
// become queue rows, each with its own queued transfer task borrowing clients from the queue's pool; at most
// the user's limit of rows run at once, the oldest waiting row starts whenever a slot frees up, and the user
// stops, retries and removes rows. The queue lives in memory only. Main thread only.

#include "document/NDocument.h"
#include "foundation/files/FileInfoClass.h"
#include "foundation/files/LocalWrites.h"
#include "foundation/sheets/MainLinks.h"
#include "queue/NMTMRow.h"
#include "queue/pool/NClientManager.h"
#include "queue/task/NFtpTask.h"

#include <QAbstractTableModel>
#include <QObject>
#include <QPointer>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class CFtpClient;
class CServerInfo;
class DBOfflineBrowser;
class NLockedWindow;
class NMTM;
class NMainStatus;
class QButtonGroup;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;

// The queue table; it remembers the row of the last right click.
class NMTMBrowser : public QTableView {
public:
    explicit NMTMBrowser(QWidget* parent = nullptr);
    int iRightClickedRow = -1;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

// The queue as the tables see it: newest row first.
class NMTMModel : public QAbstractTableModel {
public:
    explicit NMTMModel(NMTM* owner);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void RowChanged(int row) { RowsChanged(row, row); }
    void RowsChanged(int first, int last) { emit dataChanged(index(first, 0), index(last, 0)); }
    void Insert(int first, int last, const std::function<void()>& change);
    // Removes the rows at the given places (sorted), calling `erase` with each run of them, last run first.
    void Remove(const std::vector<int>& places, const std::function<void(int first, int last)>& erase);

private:
    NMTM* iOwner;
};

class NMTM : public QObject,
             public NMTMLink,
             public NFtpTaskDelegate,
             public NMTMRowDelegate,
             public FtpQuestionTarget {
public:
    // How the rows' tasks run; the queue's tests put fake tasks in its place.
    struct TaskRunner {
        std::function<bool(NMTMRow*)> begin;      // true when the task started
        std::function<bool(NMTMRow*)> abort;      // true when there was nothing to abort
        std::function<void(NMTMRow*)> disconnect; // at once
    };
    // Timed work (the delayed start after a limit change, a finished row's compact form); tests run it.
    using Scheduler = std::function<void(int ms, QObject* context, std::function<void()> work)>;

    // Builds the manager and its window; null when the window could not be made.
    static std::unique_ptr<NMTM> Init(Scheduler scheduler = nullptr);
    ~NMTM() override;

    // ---- The queue ----
    bool AddTasks(int kind, CFileInfoList* elements, const CServerInfo* server, const QString& remotePath,
                  const QString& localPath, JobEnded ended = {}) override;
    void AddTask(NMTMRow* row, bool refresh);
    void RemoveTask(NMTMRow* row);
    void RemoveTasksFromArray(const std::vector<NMTMRow*>& rows);
    bool Start(NMTMRow* row);
    void Stop(NMTMRow* row);
    void StartNextTask();
    void StopAll();
    // The stop menu, popped up at the stop button; the menu is answered for tests (the caller owns it).
    QMenu* StopTasks(bool popUp = true);
    int CountActiveTasks() const;
    int NumberOfTransfers() const;
    void MTMRowActionHandler(int action, NMTMRow* row) override;
    void CancelWaitingTransfers(CPortComm* portComm);
    void AllowOverwrite(int answer);
    void Refresh(NMTMRow* row);
    void RefreshLocalFolder(NMTMRow* row);
    void RefreshMovedFrom(NMTMRow* row);
    bool ShouldRefresh(NMTMRow* row) const;
    void RemoveOfflineInfoFor(NMTMRow* row, NFtpTask* task);
    void RemoveOfflineInfoIfSent(NMTMRow* row);
    void RemoveFinished();
    void RemoveAll();
    void ShowInFinder(NMTMRow* row);
    void ContextAction(int tag);
    bool ValidateContextItem(int tag) const;
    // The limit changed (the stepper).
    void StepperAction();
    int Limit() const;
    void SetLimit(int limit); // as the user sets the stepper
    void Show(bool makeKey);
    void CalculateFoldersSize() { iFolderSizeCalc = true; }

    // The rows, newest first (the table's order).
    int Count() const { return static_cast<int>(iNodes.size()); }
    // Items of queued batches not yet made into rows; they become rows a slice at a time.
    int PendingCount() const { return static_cast<int>(iPending.size()); }
    // Newly queued rows start in later turns of the event loop, one per turn; true while one is due.
    bool StartsDue() const { return iStartTimer.isActive(); }
    NMTMRow* RowAt(int displayIndex) const;
    int IndexOf(const NMTMRow* row) const;

    // ---- Status (NMTM+Status.cpp) ----
    // Counts the rows in progress (states 0 to 5, and items still to become rows) and the failed ones;
    // either pointer may be null, and without the first the answer comes at the first row in progress.
    bool TransferInProgress(int* inProgress, int* errors) const;
    bool TransferInProgress() const { return TransferInProgress(nullptr, nullptr); }
    // The six totals: unfinished, counted, bytes done, total bytes, failed, bytes transferred.
    const uint64_t* WyznaczIleCzego();
    void UpdateStatus() { UpdateStatus(true); }
    void UpdateStatus(bool);
    void UpdateDock(bool notify) override;
    // A row's command ended with `result`: the desktop is told when the user asked for it.
    void NotifyRowFinished(int result, const NMTMRow* row);
    NMainStatus* Status() const { return iStatus; }
    // The badge count last sent to the launcher and shown in the title.
    int Badge() const { return iBadge; }

    // ---- Views ----
    QProgressBar* CreateProgressCopy() override;
    QWidget* CreateViewForTask(NMTMRow* row) override;
    void RefreshBrowsersFor(NMTMRow* row, int viewH) override;
    void DropView(NMTMRow* row, QWidget* view) override;
    void After(int ms, QObject* context, std::function<void()> work) override;
    void Action(int value);
    void ShowTaskTrace();
    void ButtonsEnable(bool enable);
    void AnimateButton(QPushButton* button);
    bool Compact() const { return iCompact; }
    int CurrentTab() const { return iCurrentTab; }
    NMTMBrowser* Browser() const { return iBrowser; }
    NMTMBrowser* TraceBrowser() const { return iTraceBrowser; }
    QPlainTextEdit* TraceText() const { return iTextView3; }
    QSpinBox* Stepper() const { return iStepper; }
    QPushButton* StopButton() const { return iStopButton; }
    NMTMModel* Model() const { return iModel; }

    // ---- NMTMLink ----
    int MainState() const override;
    void ShowWindow() override { Show(true); }
    QWidget* Window() const override;
    bool IsLocked() const override;
    void SetLocked(bool locked) override;

    // ---- NFtpTaskDelegate ----
    NClientManager* CM() override { return iCM.get(); }
    bool RespondsTo(Message m) const override;
    void FtpTask_Trace(const QByteArray& piece, NFtpTask* sender) override;
    void FtpTask_TraceResult(int result, NFtpTask* sender) override;
    bool FtpTask_CommandFinished(int result, NFtpTask* sender) override;
    void FtpTask_WFRMessage(const QByteArray& payload, NFtpTask* sender, int error, unsigned buttons,
                            CPortComm* portComm) override;
    void FtpTask_Progress(const void* record, NFtpTask* sender, long msgId) override;
    void FtpTask_ProgressTO(NFtpTask* sender) override;
    void FtpTask_SegmentHandler(long msgId, NFtpTask* sender, const QByteArray& data) override;
    // An existence question: answered with the remembered answer, or asked with the row waiting for it.
    bool HandleFileExistence(uintptr_t data, int error, NMTMRow* row, unsigned buttons, CPortComm* portComm);
    // Shows a question on the queue window; true when a sheet now waits for the user.
    bool AskOnSheet(uintptr_t data, int error, NMTMRow* row, unsigned buttons, CPortComm* portComm,
                    std::optional<uint64_t> question = std::nullopt);

    // ---- FtpQuestionTarget: the end of the queue's question sheets ----
    QWidget* QuestionWindow() const override { return Window(); }
    void FtpUserInterface(const std::optional<QString>& enteredText, int returnCode,
                          std::unique_ptr<FtpQuestionContext> context) override;

    // One step of a segmented download's progress (message 16), as numbers: the segment record's counts
    // (q1 this download's bytes, q2 the job's bytes before it, p its percent of the job, f the job's size is
    // known) and the main channel's statistics, which the step moves on.
    struct SegmentStats {
        double s0 = 0, s1 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s9 = 0, s10 = 0;
    };
    struct SegmentInput {
        uint64_t q1 = 0, q2 = 0;
        unsigned p = 0;
        bool f = false;
        int n = 0;    // 0: the main connection's percentage; 1 to 4: bytes of that segment
        double v = 0; // the percentage or the bytes
        bool completed = false;
        bool preCalcSize = true;
    };
    struct SegmentReport {
        long msgId = 0; // 0: nothing to report
        uint32_t word = 0;
        uint32_t rate = 0;
    };
    static SegmentReport SegmentStep(const SegmentInput& in, SegmentStats& stats, double now);

    TaskRunner iRunner;
    // Seconds for the segment steps' throttles; the process's clock when unset.
    std::function<double()> iClock;
    // Milliseconds for the time a slice of a queued batch may take.
    std::function<int64_t()> iSliceClock = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    // Asks the panes of a server showing a folder to list it again; the application's by default.
    std::function<void(const CServerInfo* server, const QString& path)> iRefreshRemote;
    // Asks the local panes showing a folder to read it again; the application's by default.
    std::function<void(const FSSpec& folder)> iRefreshLocal;
    std::vector<FSSpec> iLocalRefreshes; // folders of downloads ended since the last turn of the event loop
    // Shows a local item (its path's bytes) in the desktop's file manager; the desktop's by default.
    std::function<void(const std::string& path)> iShowItem;
    QPointer<NMTMRow> iErrorRow;

private:
    // What the rows of one batch share.
    struct Batch {
        int kind = 0;
        FileInfoClass header;
        std::shared_ptr<const CServerInfo> server;
        QString remotePath, localPath;
        std::shared_ptr<NMTMJobEnd> end; // null when nobody asked to be told
    };
    // An item of a batch waiting to become a row; a stop of every waiting row reaches it too.
    struct PendingItem {
        std::shared_ptr<const Batch> batch;
        std::unique_ptr<FileInfoClass> entry;
        bool stopped = false;
    };

    NMTM();
    bool BuildWindow();
    std::unique_ptr<NMTMRow> MakeRow(PendingItem& item);
    // Makes the oldest waiting items into rows: at least `atLeast` of them, more while the slice has time.
    void InsertSlice(int atLeast);
    void StopPending();
    NFtpTask* TaskFor(NMTMRow* row);
    void CommandFinished(int result, NMTMRow* row);
    void SetCompact(bool compact);
    void ShowTraceOf(NMTMRow* row);
    // A running row's size, bytes done, percentage, time left and rate from its client's counts.
    void FollowCounts(const CFtpClient& ftp, NMTMRow* row, int* percentage, int* time, int* rate);
    void RemoveIf(const std::function<bool(const NMTMRow*)>& doomed);

    friend class NMTMModel;
    // Oldest first, the reverse of the table's order, so that queuing appends.
    std::vector<std::unique_ptr<NMTMRow>> iNodes;
    std::deque<PendingItem> iPending; // oldest first, all newer than every row
    // The question each open sheet of the queue asks.
    std::map<const CPortComm*, int> iAskedCodes;
    // Questions asked while a sheet was up, oldest first: each is put to the user, or settled by an answer
    // given for all rows, once the sheet before it has ended.
    struct DeferredQuestion {
        uint64_t rowSerial;
        uintptr_t data;
        int error;
        unsigned buttons;
        CPortComm* portComm;
        uint64_t question;
    };
    std::deque<DeferredQuestion> iDeferred;
    void AskDeferred();
    // The sheet each channel's question is on. A question the row's own controls answered takes its sheet
    // away without a second answer: one more record in the pipe would answer the worker's next question.
    std::map<const CPortComm*, QPointer<QDialog>> iSheets;
    std::vector<const CPortComm*> iDismissed;
    void DismissSheetOf(const CPortComm* portComm);
    bool iSliceDue = false;
    uint64_t iNextSerial = 1;
    std::unique_ptr<NClientManager> iCM;
    std::unique_ptr<DBOfflineBrowser> iOB;
    // The one thread that writes iOB, declared after it so that its last change ends before the store goes.
    QThreadPool iOBWork;
    Scheduler iScheduler;
    unsigned iStartRequest = 0; // the latest delayed start; older ones are cancelled
    bool iFolderSizeCalc = false;
    int iCurrentTab = 1;
    bool iCompact = false;
    int iLimitField = 0;
    uint64_t iIleCzego[6] = {};
    // The status line's walk over the rows; items still to become rows count as waiting rows.
    struct Totals;
    Totals Walk() const;
    void PlayFinishingSound();
    NMainStatus* iStatus = nullptr;
    bool iMakingRows = false;
    // Set while a walk starts rows: their changes reach the tables and the status together at its end.
    bool iWalking = false;
    // A row with a view of its own (a running row's bar) shows its texts there; the table paints the rest.
    void ShowInView(NMTMRow* row, int at);
    bool UploadTargetBusy(const NMTMRow* row) const;
    // The local item a download row writes (its folder's path and its name); empty for other rows.
    static std::string LocalTarget(const NMTMRow* row);
    // Another transfer writes the row's item now.
    bool TargetBusy(const NMTMRow* row) const;
    std::unique_ptr<LocalWrites::Listener> iWritesListener;
    std::atomic<bool> iReleaseDue{false};
    void TargetsReleased();
    int iReportedState = 1; // the overall state last reported: the queue going idle is seen against it
    int iBadge = 0;
    int iBadgeSent = 0; // what the launcher was last told
    bool iBadgeDue = false;
    uint32_t iSound = 0;
    // Starting a row makes its task, its client and the client's thread: a batch queued by a click would
    // otherwise make several of them before the window could answer again.
    QTimer iStartTimer;
    void StartQueuedRows();
    // Looks again at rows kept waiting for a client of their server whose worker is returning.
    QTimer iClientPoll;
    // The row must not log in now: a client of its server is about to be free, or the server turned its
    // login away while the queue holds other sessions there.
    bool WaitsForSession(NMTMRow* row);
    // The server refused the row's login for too many sessions, and the queue holds some there or has just
    // closed some: the row waits.
    bool WaitsAfterRefusal(NMTMRow* row);
    bool RefusedLately(const CServerInfo* server);
    struct Refusal {
        CServerInfo server;
        double time;
    };
    std::vector<Refusal> iRefusals; // logins turned away for too many sessions, oldest first
    // Tries a refused login again once sessions the queue closed have had time to end with the server.
    QTimer iSessionRetry;

    NLockedWindow* iWindow = nullptr;
    bool iPlaced = false;
    NMTMModel* iModel = nullptr;
    NMTMBrowser* iBrowser = nullptr;
    NMTMBrowser* iTraceBrowser = nullptr;
    QStackedWidget* iTabView = nullptr;
    QPlainTextEdit* iTextView3 = nullptr;
    QSpinBox* iStepper = nullptr;
    QLabel* iLimitLabel = nullptr;
    QButtonGroup* iMatrix = nullptr;
    QWidget* iDView = nullptr;
    QPushButton* iStopButton = nullptr;
    QMenu* iContextMenu = nullptr;
};
