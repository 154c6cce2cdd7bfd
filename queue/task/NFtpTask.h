#pragma once
// One unit of background transfer work: a queue row's transfer or a file browser's preview download. For
// each command the task borrows a logged-in client from its delegate's pool, turns the client's channel
// messages (sent to the task's own local port) into calls on the delegate, and gives the client back, or
// has it destroyed when its connection can no longer be trusted, when the command ends. Main thread only,
// except the abort thread.

#include "engine/serverinfo/CServerInfo.h"
#include "platform/cf/CFMessagePort.h"
#include "queue/NMTMRow.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <variant>

class CFileInfoList;
class CPortComm;
class NClient;
class NClientManager;
class NFtpTask;

// The owner of a task. Only CM is required; every other message reaches a delegate that says it handles it.
class NFtpTaskDelegate {
public:
    enum class Message { WFRMessage, SegmentHandler, Progress, Trace, CommandFinished, ProgressTO };

    virtual ~NFtpTaskDelegate() = default;
    // The owner's client pool; null when it has none.
    virtual NClientManager* CM() = 0;
    virtual bool RespondsTo(Message) const { return false; }

    // A question (answer it through portComm), or with portComm null a text that needs no answer.
    virtual void FtpTask_WFRMessage(const QByteArray& payload, NFtpTask* sender, int error, unsigned buttons,
                                    CPortComm* portComm) {}
    virtual void FtpTask_SegmentHandler(long msgId, NFtpTask* sender, const QByteArray& data) {}
    virtual void FtpTask_Progress(const void* record, NFtpTask* sender, long msgId) {}
    // A trace piece of the client, or the final state code of a command that failed.
    virtual void FtpTask_Trace(const QByteArray& piece, NFtpTask* sender) {}
    virtual void FtpTask_TraceResult(int result, NFtpTask* sender) {}
    // true: the delegate lets go of the task, which deletes itself a second later.
    virtual bool FtpTask_CommandFinished(int result, NFtpTask* sender) { return false; }
    virtual void FtpTask_ProgressTO(NFtpTask* sender) {}
};

class NFtpTask : public QObject {
public:
    NFtpTask();
    ~NFtpTask() override;
    NFtpTask(const NFtpTask&) = delete;
    NFtpTask& operator=(const NFtpTask&) = delete;

    void SetDelegate(NFtpTaskDelegate* delegate) { iDelegate = delegate; }
    // Hands a held client back (one whose command still runs stays held until it finishes); a record
    // (copied) replaces the task's server for the next command.
    void SetServerInfo(const CServerInfo* info);
    // A queue row (checked to still be a row before use) or the path of the file being previewed.
    void SetInfo(NMTMRow* row) { iInfo = QPointer<QObject>(row); }
    void SetInfo(const QString& previewPath) { iInfo = previewPath; }

    // Kinds 42 (download a list), 43 (upload a list) and 24 (only the finished message). false when no
    // client could be had, the client refused the command or the task's last command still runs.
    bool BeginAsyncCommand(int kind, const void* param);
    bool CreateClient();
    void AssignDownloadedFileName(CFileInfoList* list);
    // true when there is nothing to abort; otherwise the client is disconnected on a thread of its own.
    bool AbortCurrentCommand();
    void Disconnect();
    // A started command has not ended yet.
    bool Running() const { return running; }
    void MainThreadResponseHandler(long msgId, CFDataRef data);

    const QString& FName() const { return iFName; }
    const CServerInfo* ServerInfo() const { return iServerInfo.get(); }
    NClient* iClient() const { return client; }
    CFStringRef PortName() const { return iPortName; }
    // The row the info names when it is still a row; null for a preview or a row that is gone.
    NMTMRow* Row() const;
    bool HasRowInfo() const { return std::holds_alternative<QPointer<QObject>>(iInfo); }
    // Items the last command passed over because they were already there: the engine counts such a
    // command as a success, but the user's file was kept, not replaced.
    int SkippedItems() const { return iSkippedItems; }
    // The user chose to keep an item that was already there.
    void CountSkipped() { ++iSkippedItems; }
    // The last command sent file data to the server: what the server's folders held may have changed, also
    // when the command then failed or was stopped.
    bool SentData() const { return iSentData; }
    // The bytes the last command moved, counted when it ended.
    uint64_t MovedBytes() const { return iMovedBytes; }
    // The server turned the last command's login away for now (421): too many sessions, most often.
    bool SessionRefused() const { return iSessionRefused; }
    // When the server began turning this task's logins away, on the pool's clock; none while it does not.
    std::optional<double> RefusedSince() const { return iRefusedSince; }
    void ForgetRefusals() { iRefusedSince.reset(); }

    // The answer a task gives itself to a question when its delegate cannot show questions: nothing that
    // accepts a host key or a certificate, no login value, and no failure passed over as if it were done.
    static unsigned UnattendedAnswer(int question);
    // The same for a queue row, which never overwrites an item without the user's word.
    static unsigned RowUnattendedAnswer(int question);

private:
    static CFDataRef Callout(CFMessagePortRef port, SInt32 msgId, CFDataRef data, void* info);
    static void AbortThread(std::shared_ptr<NClient> client);
    void Finish();
    void ReleaseHeldClient();
    bool Responds(NFtpTaskDelegate::Message m) const {
        return iDelegate != nullptr && iDelegate->RespondsTo(m);
    }
    NClientManager* Pool() const { return iDelegate != nullptr ? iDelegate->CM() : nullptr; }

    CFStringRef iPortName = nullptr;
    CFMessagePortRef iMessagePort = nullptr;
    NFtpTaskDelegate* iDelegate = nullptr; // not owned
    std::variant<std::monostate, QPointer<QObject>, QString> iInfo;
    QString iFName;
    std::unique_ptr<CServerInfo> iServerInfo;
    NClient* client = nullptr; // lent by the pool
    bool running = false;      // a started command has not sent its finished message yet
    int iSkippedItems = 0;
    bool iSentData = false;
    uint64_t iMovedBytes = 0;
    bool iSessionRefused = false;
    std::optional<double> iRefusedSince;
    // A move (upload or download) that did not end done keeps its client's resume store: the re-run skips
    // what arrived and still counts it, so that the sources that arrived in either run are removed. Deleted
    // with the task.
    bool iMoving = false;
    std::string iResumeStore;
};
