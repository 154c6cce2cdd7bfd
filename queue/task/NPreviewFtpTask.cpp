/*
 * Adapts a transfer task to the panes' preview interface. The wrapper is the task's delegate and
 * hands it clients from the pool its owner gave it. It passes only progress and finished messages
 * on to the owner, naming itself rather than the inner task as the sender.
 */
#include "queue/task/NPreviewFtpTask.h"

namespace {

class PreviewTasks : public NPreviewTaskLink {
public:
    std::shared_ptr<NPreviewPool> NewPool() override { return std::make_shared<NPreviewClientPool>(); }
    std::unique_ptr<NPreviewTask> NewTask() override { return std::make_unique<NPreviewFtpTask>(); }
};

} // namespace

NPreviewFtpTask::NPreviewFtpTask() : iTask(std::make_unique<NFtpTask>()) {
    iTask->SetDelegate(this);
}

NPreviewFtpTask::~NPreviewFtpTask() {
    // The task hands its client back to the pool while both are still whole.
    iOwner = nullptr;
    iTask.reset();
}

void NPreviewFtpTask::SetDelegate(NPreviewTaskDelegate* delegate) {
    iOwner = delegate;
    // A new owner's pool is taken only while no command runs. A running command's client is then
    // given back to the pool it was borrowed from, which the shared pointer keeps alive.
    if (delegate != nullptr && !iTask->Running())
        iPool = delegate->CM();
}

NClientManager* NPreviewFtpTask::CM() {
    auto* pool = dynamic_cast<NPreviewClientPool*>(iPool.get());
    return pool != nullptr ? &pool->iCM : nullptr;
}

bool NPreviewFtpTask::RespondsTo(Message m) const {
    return m == Message::Progress || m == Message::CommandFinished;
}

void NPreviewFtpTask::FtpTask_Progress(const void* record, NFtpTask*, long msgId) {
    if (iOwner != nullptr)
        iOwner->FtpTask_Progress(record, this, msgId);
}

bool NPreviewFtpTask::FtpTask_CommandFinished(int result, NFtpTask*) {
    if (iOwner != nullptr)
        iOwner->FtpTask_CommandFinished(result, this);
    // The pane owns its task for good.
    return false;
}

NPreviewTaskLink* NPreviewFtpTask::Link() {
    static PreviewTasks tasks;
    return &tasks;
}
