#pragma once
// One entry of the transfer queue: the model of one queued download or upload (its item, command, sizes,
// state, remembered answers, trace) and what the queue window shows of it (name, size text, from and to
// texts, icon with a status badge, button image, progress bar and, while it runs, a view of its own).
// Main thread only.

#include "foundation/files/LocalWrites.h"

#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class CFileInfoList;
class CPortComm;
class CServerInfo;
class FileInfoClass;
class NFtpTask;
class NMTMRow;
class NTrace;
class QWidget;

// What a row needs of the queue that holds it.
class NMTMRowDelegate {
public:
    virtual void MTMRowActionHandler(int action, NMTMRow* row) = 0;
    virtual void UpdateDock(bool finished) {}
    // A bar for a row, like the template of the current display.
    virtual QProgressBar* CreateProgressCopy();
    // The view of a running row; null when the queue shows none.
    virtual QWidget* CreateViewForTask(NMTMRow* row) { return nullptr; }
    // A running row's view is no longer wanted.
    virtual void DropView(NMTMRow* row, QWidget* view);
    // The row changed how it is shown (its view or its values); viewH is the height of the view it had.
    virtual void RefreshBrowsersFor(NMTMRow* row, int viewH) {}
    // Runs `work` after `ms` unless `context` is gone by then; tests run it when they choose.
    virtual void After(int ms, QObject* context, std::function<void()> work);

protected:
    ~NMTMRowDelegate() = default;
};

// The end of one queued job, shared by its rows: told once, after each of them has ended (done, failed or
// stopped, or removed before that), whether all of them were done. A row counts at its first end only: a
// retry later is the user's own.
class NMTMJobEnd {
public:
    NMTMJobEnd(int rows, std::function<void(bool succeeded)> ended, QObject* context);
    void RowEnded(bool done);
    // The queue goes: nothing is told any more.
    void Disarm() { iEnded = nullptr; }

private:
    int iLeft;
    bool iAllDone = true;
    std::function<void(bool)> iEnded;
    QPointer<QObject> iContext;
};

class NMTMRow : public QObject {
public:
    // A bare row (no kind, no delegate), as a task's tests use it.
    NMTMRow();
    NMTMRow(int kind, const QString& name, uint64_t size, bool dir, NMTMRowDelegate* delegate);
    ~NMTMRow() override;
    NMTMRow(const NMTMRow&) = delete;
    NMTMRow& operator=(const NMTMRow&) = delete;

    // The icon cache shared by the rows of one batch: rows with one extension share their waiting icon.
    static void StartAddingTasks();
    static void StopAddingTasks();
    static void AddIcon(const QPixmap& icon, const QString& key);
    static QPixmap IconForExt(const QString& key);
    static bool IconCacheActive();
    // The state of the views' replace toggle, shared by every row (1 at start).
    static int GlobalReplaceState();
    static void SetGlobalReplaceState(int state);

    // A null list leaves the row without a command.
    void SetCommand(int command, const CFileInfoList* param);
    // The same with a list made for the row, which it takes.
    void SetCommand(int command, std::unique_ptr<CFileInfoList> param);
    int Command() const { return iCommand; }
    CFileInfoList* Param() const { return iParam.get(); }
    // An entry of the parameter list: 0 the batch's folder, 1 the row's item; null when missing.
    const FileInfoClass* ParamEntry(int index) const;
    int State() const { return iState; }
    // false when the state is the current one; see the source for the rules it keeps.
    bool SetState(int state);
    bool SetTaskType(int type);
    int TaskType() const { return iTaskType; }
    void SetSize(uint64_t size);
    void SetName(const QString& name, uint64_t size);
    // The row owns its task.
    void SetFtpTask(std::unique_ptr<NFtpTask> task);
    NFtpTask* Task() const { return iTask.get(); }
    // The server the row's task is for; the rows of one batch share one copy of the batch's record, and a
    // row's task is made from it only when the row is about to run.
    void SetServer(std::shared_ptr<const CServerInfo> server) { iServer = std::move(server); }
    const CServerInfo* Server() const { return iServer.get(); }
    void SetFrom(const QString& from, const QString& to);
    // Negative values mean "not given"; texts may be null.
    void SetProgress(int percentage, int time, int rate, const QString* timeS, const QString* rateS);
    // The bytes the running command has moved so far and, when known (not 0), how many it moves in all: from
    // then on the row's size, bytes done and bar follow these counts rather than a file's percentage, which
    // for a folder is that of the file on its way.
    void SetMoved(uint64_t done, uint64_t total);
    bool Moved() const { return iMoved; }
    void SetReady();
    void SetItemExists(const QString& name, bool isFile);
    // A waiting row says whether it waits for another transfer to finish writing its item, or for a slot.
    void SetWaitsForTarget(bool waits);
    void ShowRefreshIcon(bool show);
    QPixmap MakeIcon(const QString& badge, double alpha) const;
    QPixmap MakeIcon(const QString& badge) const;
    void SetPortComm(CPortComm* portComm) { iPortComm = portComm; }
    CPortComm* PortComm() const { return iPortComm; }

    void MTMRowStop();
    void MTMRowRefresh();
    // A control of the row's view, by its tag; controlState is a toggle's state (-1: not a toggle).
    void MTMRowAction(int tag, int controlState = -1);
    // The local folder (download) or the remote one (upload) the item goes to; empty without one. A local
    // path keeps the bytes of a name that is no UTF-8 (document::LocalPathText), so that it still names the
    // item.
    QString Destination() const;
    // An upload's local file, kept as Destination keeps a local path; empty for a download.
    QString Source() const;

    // The row's bar, made when it is first needed.
    QProgressBar* Progress();
    // The row waits on something other than its bytes (its connection, an answer, its stop).
    bool ProgressIndeterminate() const { return iIndeterminate; }
    int ProgressValue() const { return iPercent; }
    // The row's trace, made when it is first needed.
    NTrace* Trace();
    bool HasTrace() const { return iTrace != nullptr; }
    QWidget* View() const { return iView.data(); }
    QString IconKey() const { return iIconKey; }
    // Rows are numbered as they are queued; the queue finds a row's place by it.
    uint64_t iSerial = 0;
    // The job the row is part of, until the row has ended once.
    std::shared_ptr<NMTMJobEnd> iJobEnd;

    uint64_t iSizeVal = 0;
    uint64_t iCurrentSize = 0;
    int iKind = 0;
    QString iTimeS;
    QPointer<QProgressBar> iProgress;
    bool iDir = false;
    bool iTransImage = false;
    bool iCurrProgress = true;
    bool iHaveErrors = false;
    int iAllowOverwrite = 0;
    bool iSkipped = false; // stopped because the item was already there and was kept
    // The command went on past an item the server refused: not everything arrived.
    bool iIncomplete = false;
    // The local item a running download writes, held from its start to the end of its command.
    std::unique_ptr<LocalWrites::Claim> iTargetClaim;
    bool WaitsForTarget() const { return iWaitsForTarget; }
    // Why the last run failed, in the client's words (a server's refusal is the server's own); shown on the
    // failed row.
    QString iReason;
    // The first item the server refused in this run, named, with the server's reply: why a run that went on
    // past it did not bring everything.
    QString iRefusal;
    int iAllowErrors = 0;
    int iTime = -1;
    int iRate = -1;
    // Where the running command's pace is measured from: the time (seconds, -1 before the first count) and
    // the bytes counted then.
    double iPaceSince = -1;
    double iPaceBytes = 0;
    bool iRefreshShown = false;

    QString pName, pSize, pFrom, pTo, pSize1, pSize2, pFileName;
    QPixmap pImage;
    QIcon pButton;
    QPixmap iIcon;

private:
    QString TaskOfText() const;
    void Changed();
    void ApplyProgressLook();

    int iState = 0;
    bool iWaitsForTarget = false;
    int iTaskType = 0;
    int iCommand = 0;
    bool iIndeterminate = false;
    int iPercent = 0;
    bool iMoved = false; // the bytes done are the command's own count (SetMoved)
    NMTMRowDelegate* iDelegate = nullptr;
    CPortComm* iPortComm = nullptr;
    QString iIconKey;
    std::unique_ptr<CFileInfoList> iParam;
    std::unique_ptr<NTrace> iTrace;
    std::unique_ptr<NFtpTask> iTask;
    std::shared_ptr<const CServerInfo> iServer;
    QPointer<QWidget> iView; // the table that shows it may delete it with the row's line
    // Counts the row's finishes, so that a compact form due from an earlier one is not applied late.
    unsigned iFinishSerial = 0;
};
