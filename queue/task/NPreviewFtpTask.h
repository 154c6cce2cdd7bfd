#pragma once
// The panes' preview downloads, made by the launch for the window's classes: each pane's task is a transfer
// task that borrows its clients from its document's own pool, so a preview never waits behind the queue's
// transfers, and a second preview from the same server needs no new login. Main thread only.

#include "foundation/sheets/MainLinks.h"
#include "queue/pool/NClientManager.h"
#include "queue/task/NFtpTask.h"

#include <memory>

class NPreviewClientPool : public NPreviewPool {
public:
    NClientManager iCM;
};

class NPreviewFtpTask : public NPreviewTask, private NFtpTaskDelegate {
public:
    NPreviewFtpTask();
    ~NPreviewFtpTask() override;

    void SetDelegate(NPreviewTaskDelegate* delegate) override;
    void SetServerInfo(const CServerInfo* info) override { iTask->SetServerInfo(info); }
    void SetInfo(const QString& previewPath) override { iTask->SetInfo(previewPath); }
    bool BeginAsyncCommand(int kind, const void* param) override {
        return iTask->BeginAsyncCommand(kind, param);
    }
    bool AbortCurrentCommand() override { return iTask->AbortCurrentCommand(); }
    bool Running() const override { return iTask->Running(); }

    NFtpTask* Task() const { return iTask.get(); }

    // The launch's maker of these tasks and their pools.
    static NPreviewTaskLink* Link();

private:
    NClientManager* CM() override;
    bool RespondsTo(Message m) const override;
    void FtpTask_Progress(const void* record, NFtpTask* sender, long msgId) override;
    bool FtpTask_CommandFinished(int result, NFtpTask* sender) override;

    NPreviewTaskDelegate* iOwner = nullptr; // not owned
    std::shared_ptr<NPreviewPool> iPool;    // shared with the document, which may go first
    std::unique_ptr<NFtpTask> iTask;
};
