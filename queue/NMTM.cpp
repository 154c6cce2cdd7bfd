#include "queue/NMTM.h"

#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "engine/EngineConstants.h"
#include "engine/stores/DBOfflineBrowser.h"
#include "engine/transfer/LocalNames.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileInfoClass.h"
#include "foundation/files/LocalWrites.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/threads/CPortComm.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/ShownText.h"
#include "queue/QueueConstants.h"
#include "window/NLockedWindow.h"
#include "window/NMain.h"
#include "window/NTrace.h"

#include <QLabel>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <cstring>

using namespace queue;

namespace {

const char* HostOf(const NMTMRow* row) {
    const CServerInfo* server = row->Task() != nullptr ? row->Task()->ServerInfo() : row->Server();
    return server != nullptr ? server->addr.Text() : nullptr;
}

void TraceLine(NMTMRow* row, const QString& text) {
    row->Trace()->AppendText(text + QStringLiteral("\r\n"), kTraceLineError);
}

} // namespace

NMTM::NMTM() = default;

NMTM::~NMTM() {
    iWritesListener.reset(); // no release reaches the manager from here on
    // Questions still held behind a sheet are answered as their sheets would be when the window goes.
    for (const DeferredQuestion& held : iDeferred)
        for (const auto& row : iNodes)
            if (row->iSerial == held.rowSerial && !IsFinished(row->State()))
                held.portComm->WriteAnswerFor(held.question, kAnswerStop, 0, nullptr);
    iDeferred.clear();
    // Whoever asked to hear of a job's end may be going too: rows ending with the queue end no job.
    for (const auto& row : iNodes)
        if (row->iJobEnd)
            row->iJobEnd->Disarm();
    for (const PendingItem& item : iPending)
        if (item.batch->end)
            item.batch->end->Disarm();
    // The window with the running rows' views first, then the rows, whose tasks hand their clients back to
    // the pool that is still there.
    delete iWindow;
    iWindow = nullptr;
    iBrowser = nullptr;
    iTraceBrowser = nullptr;
    iNodes.clear();
}

std::unique_ptr<NMTM> NMTM::Init(Scheduler scheduler) {
    std::unique_ptr<NMTM> mtm(new NMTM);
    mtm->iScheduler = std::move(scheduler);
    mtm->iStartTimer.setSingleShot(true);
    mtm->iStartTimer.setInterval(0);
    QObject::connect(&mtm->iStartTimer, &QTimer::timeout, mtm.get(),
                     [m = mtm.get()] { m->StartQueuedRows(); });
    mtm->iClientPoll.setSingleShot(true);
    mtm->iClientPoll.setInterval(kClientPollMs);
    QObject::connect(&mtm->iClientPoll, &QTimer::timeout, mtm.get(),
                     [m = mtm.get()] { m->StartQueuedRows(); });
    mtm->iSessionRetry.setSingleShot(true);
    mtm->iSessionRetry.setInterval(kSessionRetryMs);
    QObject::connect(&mtm->iSessionRetry, &QTimer::timeout, mtm.get(),
                     [m = mtm.get()] { m->StartQueuedRows(); });
    // A release comes from any thread, a pane's copier's among them; the rows it held back look again on the
    // main thread, once for releases close together.
    mtm->iWritesListener = LocalWrites::OnRelease([m = mtm.get()] {
        if (!m->iReleaseDue.exchange(true))
            QMetaObject::invokeMethod(
                m, [m] { m->TargetsReleased(); }, Qt::QueuedConnection);
    });
    mtm->iOB = std::make_unique<DBOfflineBrowser>();
    mtm->iOBWork.setMaxThreadCount(1);
    mtm->iCM = std::make_unique<NClientManager>();
    if (!mtm->BuildWindow()) {
        qWarning("Failed to load the MTM window");
        return nullptr;
    }
    mtm->UpdateStatus(false);
    NMain::Shared()->ShowStatusIcon(1);
    return mtm;
}

void NMTM::After(int ms, QObject* context, std::function<void()> work) {
    if (iScheduler)
        iScheduler(ms, context, std::move(work));
    else
        NMTMRowDelegate::After(ms, context, std::move(work));
}

// ---- The queue ----

NMTMRow* NMTM::RowAt(int displayIndex) const {
    if (displayIndex < 0 || displayIndex >= Count())
        return nullptr;
    return iNodes[iNodes.size() - 1 - static_cast<size_t>(displayIndex)].get();
}

int NMTM::IndexOf(const NMTMRow* row) const {
    if (row == nullptr)
        return -1;
    // Serials grow in queue order, so the row's place is found by halving.
    const auto at =
        std::lower_bound(iNodes.begin(), iNodes.end(), row->iSerial,
                         [](const std::unique_ptr<NMTMRow>& r, uint64_t s) { return r->iSerial < s; });
    if (at == iNodes.end() || at->get() != row)
        return -1;
    return Count() - 1 - static_cast<int>(at - iNodes.begin());
}

bool NMTM::AddTasks(int kind, CFileInfoList* elements, const CServerInfo* server, const QString& remotePath,
                    const QString& localPath, JobEnded ended) {
    if (elements == nullptr)
        return false;
    FileInfoClass* base = nullptr;
    int pos = 0;
    if (!elements->GetNext(&base, &pos) || base == nullptr) {
        if (ended)
            QMetaObject::invokeMethod(
                this, [ended] { ended(true); }, Qt::QueuedConnection);
        return true;
    }
    auto batch = std::make_shared<Batch>();
    batch->kind = kind;
    // Each row carries one item, so the header's text can only be the target folder as a whole: read as a
    // folder and a new name, every item of the batch would be written under that one name.
    batch->header = *base;
    if (kind == kRowUpload)
        batch->header.attrib |= kSyncUploadHeaderAttrib;
    if (server != nullptr)
        batch->server = std::make_shared<const CServerInfo>(*server);
    batch->remotePath = remotePath;
    batch->localPath = localPath;
    int items = 0;
    for (FileInfoClass* entry = nullptr; elements->GetNext(&entry, &pos);)
        if (entry != nullptr) {
            iPending.push_back({batch, std::make_unique<FileInfoClass>(*entry), false});
            ++items;
        }
    if (ended) {
        batch->end = std::make_shared<NMTMJobEnd>(items, std::move(ended), this);
        if (items == 0)
            batch->end->RowEnded(true);
    }
    // The first slice at once, so that a batch of a few items is in the table when this returns; a large
    // one follows a slice per turn of the event loop, and the window answers meanwhile.
    InsertSlice(kRowsAtOnce);
    UpdateDock(true);
    return true;
}

std::unique_ptr<NMTMRow> NMTM::MakeRow(PendingItem& item) {
    const Batch& batch = *item.batch;
    const FileInfoClass& entry = *item.entry;
    auto row = std::make_unique<NMTMRow>(
        batch.kind, QString::fromUtf8(entry.name.Text() != nullptr ? entry.name.Text() : ""), entry.size,
        (entry.attrib & kAttribFolder) != 0, this);
    const int command = batch.kind == kRowDownload ? kCmdConnectAndDownload
                        : batch.kind == kRowUpload ? kCmdConnectAndUpload
                                                   : 0;
    if (command != 0) {
        // The item's copy made when the batch was queued becomes the row's own.
        auto param = std::make_unique<CFileInfoList>();
        param->Add(new FileInfoClass(batch.header));
        param->Add(item.entry.release());
        row->SetCommand(command, std::move(param));
        // The local folder comes as a path that keeps its bytes; the row shows it as the panes show names.
        const QString local = document::ShownLocalPath(document::LocalPathBytes(batch.localPath));
        if (batch.kind == kRowDownload)
            row->SetFrom(batch.remotePath, local);
        else
            row->SetFrom(local, batch.remotePath);
    }
    row->SetServer(batch.server);
    row->iJobEnd = batch.end;
    return row;
}

void NMTM::InsertSlice(int atLeast) {
    if (iPending.empty())
        return;
    // Rows are made until the slice's time is up, so that a slow machine shows the window between slices
    // as often as a fast one; the few rows asked for at least come whatever the time.
    const int64_t start = iSliceClock();
    NMTMRow::StartAddingTasks();
    std::vector<std::unique_ptr<NMTMRow>> made;
    std::vector<bool> stopped;
    // A row being made is in neither list: the queue's state is not reported until it is in the table.
    iMakingRows = true;
    while (!iPending.empty() &&
           (static_cast<int>(made.size()) < atLeast || iSliceClock() - start < kSliceMs)) {
        made.push_back(MakeRow(iPending.front()));
        stopped.push_back(iPending.front().stopped);
        iPending.pop_front();
    }
    iMakingRows = false;
    const size_t count = made.size();
    NMTMRow::StopAddingTasks();
    // One insertion for the slice keeps a batch of thousands from redrawing the table thousands of times;
    // the rows then start in list order, as if each had been started as it was inserted.
    iModel->Insert(0, static_cast<int>(made.size()) - 1, [&] {
        for (auto& row : made) {
            row->iSerial = iNextSerial++;
            iNodes.push_back(std::move(row));
        }
    });
    const size_t first = iNodes.size() - count;
    // The rows wait here and start in queue order in the next turns, as slots allow.
    for (size_t i = first; i < iNodes.size(); ++i)
        iNodes[i]->SetState(stopped[i - first] ? kRowStopped : kRowWaiting);
    if (CountActiveTasks() < Limit())
        iStartTimer.start();
    UpdateDock(false);
    if (!iPending.empty() && !iSliceDue) {
        iSliceDue = true;
        After(0, this, [this] {
            iSliceDue = false;
            InsertSlice(kRowsPerSlice);
        });
    }
}

void NMTM::StopPending() {
    for (PendingItem& item : iPending)
        item.stopped = true;
}

NFtpTask* NMTM::TaskFor(NMTMRow* row) {
    if (row->Task() == nullptr) {
        auto task = std::make_unique<NFtpTask>();
        task->SetDelegate(this);
        task->SetServerInfo(row->Server());
        task->SetInfo(row);
        row->SetFtpTask(std::move(task));
    }
    return row->Task();
}

void NMTM::AddTask(NMTMRow* row, bool) {
    if (row == nullptr)
        return;
    iModel->Insert(0, 0, [&] {
        row->iSerial = iNextSerial++;
        iNodes.emplace_back(row);
    });
}

void NMTM::RemoveIf(const std::function<bool(const NMTMRow*)>& doomed) {
    std::vector<int> places;
    for (int i = 0; i < Count(); ++i)
        if (doomed(RowAt(i)))
            places.push_back(i);
    std::vector<std::unique_ptr<NMTMRow>> gone;
    iModel->Remove(places, [&](int first, int last) {
        // Display places first..last are queue positions Count()-1-last .. Count()-1-first.
        const auto from = iNodes.begin() + (Count() - 1 - last);
        const auto to = iNodes.begin() + (Count() - first);
        for (auto it = from; it != to; ++it)
            gone.push_back(std::move(*it));
        iNodes.erase(from, to);
    });
    if (iBrowser != nullptr)
        iBrowser->clearSelection();
    // Failed rows gone can make the queue one without errors: the status icon and the line must say so.
    if (!places.empty()) {
        UpdateDock(false);
        UpdateStatus();
    }
    // The rows go after the tables let go of them.
}

void NMTM::RemoveTask(NMTMRow* row) {
    RemoveIf([row](const NMTMRow* r) { return r == row; });
}

void NMTM::RemoveTasksFromArray(const std::vector<NMTMRow*>& rows) {
    RemoveIf([&rows](const NMTMRow* r) { return std::find(rows.begin(), rows.end(), r) != rows.end(); });
}

void NMTM::RemoveFinished() {
    RemoveIf([](const NMTMRow* r) { return r->State() == kRowDone || r->State() == kRowFailed; });
}

void NMTM::RemoveAll() {
    RemoveIf([](const NMTMRow* r) { return IsFinished(r->State()); });
    // Items stopped before they became rows are ended rows still to come: left, they would fill the table
    // the user just cleared.
    iPending.erase(std::remove_if(iPending.begin(), iPending.end(),
                                  [](const PendingItem& item) {
                                      if (item.stopped && item.batch->end)
                                          item.batch->end->RowEnded(false);
                                      return item.stopped;
                                  }),
                   iPending.end());
}

int NMTM::Limit() const {
    return iStepper != nullptr ? iStepper->value() : 0;
}

void NMTM::SetLimit(int limit) {
    if (iStepper != nullptr)
        iStepper->setValue(limit); // the stepper's signal runs StepperAction
}

bool NMTM::Start(NMTMRow* row) {
    // Every road that starts a row comes here, so the limit and the row's target are looked at here: a
    // row whose last command still runs (stopped at once, or one reporting only its rate) is not begun again.
    if (row->Task() != nullptr && row->Task()->Running())
        return false;
    row->SetState(kRowWaiting);
    // The row says what it waits for: another transfer writing its item, or a slot.
    row->SetWaitsForTarget(TargetBusy(row));
    if (row->WaitsForTarget() || CountActiveTasks() >= Limit())
        return false;
    const std::string local = LocalTarget(row);
    std::unique_ptr<LocalWrites::Claim> claim;
    if (!local.empty() && !(claim = LocalWrites::TryClaim(local))) {
        row->SetWaitsForTarget(true); // a pane's copy took it just now
        return false;
    }
    if (WaitsForSession(row))
        return false;
    row->SetTaskType(kTaskFull);
    row->iHaveErrors = false;
    row->iIncomplete = false;
    row->iRefusal.clear();
    row->iTargetClaim = std::move(claim);
    // The task and its port are made only now: a row that waits needs neither.
    NFtpTask* task = TaskFor(row);
    const bool started =
        iRunner.begin ? iRunner.begin(row) : task->BeginAsyncCommand(row->Command(), row->Param());
    if (started) {
        row->SetState(kRowConnecting);
        return true;
    }
    row->iTargetClaim.reset();
    // A row whose task never started would hold its slot for ever: it fails at once, and the walk that
    // asked for it goes on to the next waiting row.
    row->iReason = NAppHelp::LocalizedText("MTMNotStarted");
    TraceLine(row, row->iReason);
    row->SetState(kRowFailed);
    return false;
}

std::string NMTM::LocalTarget(const NMTMRow* row) {
    const FileInfoClass* head = row->ParamEntry(0);
    const FileInfoClass* item = row->ParamEntry(1);
    if (row->iKind != kRowDownload || head == nullptr || head->spec == nullptr || head->spec->name.empty() ||
        item == nullptr)
        return {};
    // The name the download itself gives the file: a row of an opened folder carries a remote path, but its
    // file lands in the target folder under its own name, as the engine derives it.
    std::string name;
    if (!DownloadLocalName(item, DownloadGivenName(head), false, &name) || !IsSafeLocalName(name))
        return {};
    return FSSpecPath(*head->spec) + '/' + name;
}

bool NMTM::TargetBusy(const NMTMRow* row) const {
    const std::string local = LocalTarget(row);
    return UploadTargetBusy(row) || (!local.empty() && LocalWrites::IsClaimed(local));
}

void NMTM::TargetsReleased() {
    iReleaseDue = false;
    // A row kept waiting by a pane's copy hears of its end only here.
    bool freed = false;
    for (const auto& row : iNodes)
        if (row->State() == kRowWaiting && row->WaitsForTarget()) {
            row->SetWaitsForTarget(TargetBusy(row.get()));
            freed = freed || !row->WaitsForTarget();
        }
    if (freed)
        iStartTimer.start();
}

void NMTM::StartQueuedRows() {
    const int before = CountActiveTasks();
    StartNextTask();
    // A row that started may leave a slot for the next one, in the next turn; nothing started, nothing
    // waiting could.
    if (CountActiveTasks() > before && CountActiveTasks() < Limit())
        iStartTimer.start();
}

void NMTM::StartNextTask() {
    // With every slot taken each row would answer no; the walk is skipped rather than made.
    if (CountActiveTasks() >= Limit())
        return;
    // Every row that cannot start fails as the walk passes it, and a batch of thousands failing would hold
    // the window for as long as they all took: the walk fails a slice of them a turn and goes on in the next
    // one, and the table and the status hear of each slice's rows at once.
    QElapsedTimer clock;
    clock.start();
    std::vector<NMTMRow*> walked;
    int failed = 0;
    bool more = false;
    iWalking = true;
    for (size_t i = 0; i < iNodes.size(); ++i) {
        NMTMRow* row = iNodes[i].get();
        if (row->State() != kRowWaiting)
            continue;
        if (failed >= kRowsPerSlice && (failed >= kFailuresPerSlice || clock.elapsed() >= kSliceMs)) {
            more = true;
            break;
        }
        walked.push_back(row);
        if (Start(row))
            break;
        failed += row->State() == kRowFailed ? 1 : 0;
    }
    iWalking = false;
    if (!walked.empty()) {
        if (iModel != nullptr && iBrowser != nullptr) {
            // The walk's rows are one run of the table: one change for the run redraws it once.
            int first = Count();
            int last = -1;
            for (NMTMRow* row : walked)
                if (const int at = IndexOf(row); at >= 0) {
                    ShowInView(row, at);
                    first = std::min(first, at);
                    last = std::max(last, at);
                }
            if (last >= 0)
                iModel->RowsChanged(first, last);
        }
        UpdateDock(failed > 0);
    }
    if (more)
        iStartTimer.start();
}

bool NMTM::RefusedLately(const CServerInfo* server) {
    const double now = iCM->Now();
    std::erase_if(iRefusals,
                  [now](const Refusal& refusal) { return now - refusal.time >= kSessionRefusalSeconds; });
    return std::any_of(iRefusals.begin(), iRefusals.end(), [server](const Refusal& refusal) {
        return NClient::SameLogin(refusal.server, *server);
    });
}

bool NMTM::WaitsAfterRefusal(NMTMRow* row) {
    NFtpTask* task = row->Task();
    if (task == nullptr || !task->SessionRefused() || !iCM || task->ServerInfo() == nullptr)
        return false;
    const CServerInfo* server = task->ServerInfo();
    if (iCM->HoldsLiveSession(server)) {
        // One of the queue's sessions there frees sooner or later, and the row takes it then.
        task->ForgetRefusals();
    } else {
        // Sessions the queue has just closed may still count with the server for a moment; once none
        // did, or for long, the refusal is the row's.
        const double since = task->RefusedSince().value_or(iCM->Now());
        if (!iCM->HoldsSession(server) || iCM->Now() - since >= kSessionRefusalSeconds)
            return false;
        iSessionRetry.start();
    }
    iRefusals.push_back({*server, iCM->Now()});
    return true;
}

bool NMTM::WaitsForSession(NMTMRow* row) {
    const CServerInfo* server = row->Task() != nullptr ? row->Task()->ServerInfo() : row->Server();
    if (iRunner.begin || !iCM || server == nullptr)
        return false;
    // A row ends before its client's worker has returned, and the next row starts at once: a new login
    // for it would leave one more idle session with the server after every row.
    switch (iCM->WouldLend(server)) {
    case NClientManager::Lending::Now:
        return false;
    case NClientManager::Lending::Soon:
        if (!iClientPoll.isActive())
            iClientPoll.start();
        return true;
    case NClientManager::Lending::New:
        // After the server turned a login away, no row logs in there again until a session of the queue's
        // frees or the retry is due.
        return RefusedLately(server) && (iCM->HoldsLiveSession(server) || iSessionRetry.isActive());
    }
    return false;
}

bool NMTM::UploadTargetBusy(const NMTMRow* row) const {
    // Two uploads of one name into one server folder, side by side, would both find the name free: the
    // second would replace (or interleave with) the first unasked, and a move would remove both sources.
    const auto target = [](const NMTMRow* r) {
        const FileInfoClass* item = r->ParamEntry(1);
        const CServerInfo* server = r->Server();
        if (r->iKind != kRowUpload || item == nullptr || server == nullptr)
            return QString();
        return QString::number(server->protocol) + QLatin1Char('\n') +
               QString::fromUtf8(server->addr.Text() != nullptr ? server->addr.Text() : "") +
               QLatin1Char('\n') + r->Destination() + QLatin1Char('/') +
               QString::fromUtf8(item->name.Text() != nullptr ? item->name.Text() : "");
    };
    const QString own = target(row);
    if (own.isEmpty())
        return false;
    return std::any_of(iNodes.begin(), iNodes.end(), [&](const auto& other) {
        const int state = other->State();
        return other.get() != row && (HoldsSlot(state) || state == kRowStopping) &&
               target(other.get()) == own;
    });
}

void NMTM::StepperAction() {
    iLimitField = Limit();
    if (iLimitLabel != nullptr)
        iLimitLabel->setNum(iLimitField);
    const unsigned request = ++iStartRequest;
    After(kStartAfterLimitChangeMs, this, [this, request] {
        if (request != iStartRequest)
            return; // a later change replaced it
        // The user's limit is what runs: rows start until it is reached, not one only.
        while (CountActiveTasks() < Limit()) {
            const int before = CountActiveTasks();
            StartNextTask();
            if (CountActiveTasks() == before)
                return; // nothing left waiting
        }
    });
}

void NMTM::Stop(NMTMRow* row) {
    if (row->State() == kRowStopping) {
        if (iRunner.disconnect)
            iRunner.disconnect(row);
        else if (row->Task() != nullptr)
            row->Task()->Disconnect();
        row->SetState(kRowStopped);
        return;
    }
    if (iRunner.abort)
        iRunner.abort(row);
    else if (row->Task() != nullptr)
        row->Task()->AbortCurrentCommand();
}

void NMTM::StopAll() {
    StopPending();
    // Copied first: stopping a waiting row changes nothing of the list, but a row's handler may.
    std::vector<NMTMRow*> rows;
    for (const auto& row : iNodes)
        if (row->State() != kRowConnecting && IsStoppable(row->State()))
            rows.push_back(row.get());
    for (NMTMRow* row : rows)
        row->MTMRowStop();
}

int NMTM::CountActiveTasks() const {
    return static_cast<int>(
        std::count_if(iNodes.begin(), iNodes.end(), [](const auto& r) { return HoldsSlot(r->State()); }));
}

int NMTM::NumberOfTransfers() const {
    return static_cast<int>(std::count_if(iNodes.begin(), iNodes.end(), [](const auto& r) {
        return r->State() == kRowTransferring || r->State() == kRowCounting;
    }));
}

void NMTM::MTMRowActionHandler(int action, NMTMRow* row) {
    const CPortComm* asked = row->PortComm();
    switch (action) {
    case kActionAnswerGoOn:
    case kActionAnswerForAll:
    case kActionAnswerResume:
    case kActionAnswerResumeAll:
        if (row->PortComm() != nullptr)
            row->PortComm()->WriteAnswer(static_cast<unsigned>(action), 0, nullptr);
        row->SetPortComm(nullptr);
        row->SetTaskType(kTaskFull);
        break;
    case kActionRefuse:
        row->SetState(kRowStopping);
        if (row->PortComm() != nullptr)
            row->PortComm()->WriteAnswer(kAnswerStop, 0, nullptr);
        row->SetPortComm(nullptr);
        break;
    case kActionRetry:
        row->iSkipped = false;
        row->iAllowErrors = 0;
        row->iAllowOverwrite = 0;
        row->iTime = 0;
        row->iRate = 0;
        if (!Start(row) && row->State() == kRowFailed)
            StartNextTask();
        break;
    case kActionStop: {
        const bool wasStopping = row->State() == kRowStopping;
        Stop(row);
        if (!(wasStopping && row->State() == kRowStopped))
            row->SetState(kRowStopping);
        break;
    }
    default:
        break;
    }
    if (asked != nullptr && row->PortComm() == nullptr)
        DismissSheetOf(asked);
    UpdateStatus();
}

void NMTM::CancelWaitingTransfers(CPortComm* portComm) {
    AllowOverwrite(0);
    StopPending();
    std::vector<NMTMRow*> rows;
    for (const auto& row : iNodes)
        if ((row->State() == kRowWaiting || row->State() == kRowAsking) && row->PortComm() != portComm)
            rows.push_back(row.get());
    for (NMTMRow* row : rows)
        row->MTMRowStop();
}

void NMTM::AllowOverwrite(int answer) {
    for (const auto& row : iNodes)
        row->iAllowOverwrite = answer;
}

// ---- End of a command ----

bool NMTM::RespondsTo(Message) const {
    return true;
}

bool NMTM::FtpTask_CommandFinished(int result, NFtpTask* sender) {
    NMTMRow* row = sender != nullptr ? sender->Row() : nullptr;
    if (row == nullptr || IndexOf(row) < 0)
        return false;
    CommandFinished(result, row);
    return false;
}

void NMTM::CommandFinished(int result, NMTMRow* row) {
    // The command wrote its last byte: another writer of its item may go on.
    row->iTargetClaim.reset();
    if (result == kFtpNoErr && row->iHaveErrors) {
        // The user let the command go on past an item the server refused: the engine calls that a success,
        // but what was asked for did not all arrive, and the row must not be counted, told or removed as
        // done.
        row->iIncomplete = true;
        row->iReason =
            row->iRefusal.isEmpty()
                ? NAppHelp::LocalizedText("MTMIncomplete")
                : strings::FillFormat(NAppHelp::LocalizedText("MTMIncompleteItem"), {row->iRefusal});
        TraceLine(row, row->iReason);
        result = kFtpReplyErr;
    } else if (result == kFtpNoErr && row->Task() != nullptr && row->Task()->SkippedItems() > 0) {
        // The engine calls a command whose items were passed over a success; the row must not say done.
        row->iSkipped = true;
        TraceLine(row, NAppHelp::LocalizedText("MTMSkipped"));
        result = kFtpFileExistErr;
    }
    if (result != kFtpNoErr && WaitsAfterRefusal(row)) {
        // The server allows the user no more sessions while the queue holds some there: the row waits
        // for one of them rather than fail.
        row->SetState(kRowWaiting);
        UpdateStatus();
        StartNextTask();
        return;
    }
    Refresh(row);
    switch (result) {
    case kFtpNoErr:
        // All of it arrived: a folder nobody counted before is what its command moved.
        if (row->Task() != nullptr)
            row->SetMoved(row->iSizeVal > 0 ? row->iSizeVal : row->Task()->MovedBytes(), 0);
        row->SetProgress(100, 0, -1, nullptr, nullptr);
        UpdateStatus();
        row->SetState(kRowDone);
        RemoveOfflineInfoFor(row, row->Task());
        NotifyRowFinished(result, row);
        break;
    case kFtpDirExistErr:
    case kFtpFileExistErr:
        RemoveOfflineInfoIfSent(row);
        row->SetState(kRowStopped);
        break;
    case kFtpUserErr:
    case kFtpAbortErr:
        RemoveOfflineInfoFor(row, row->Task());
        row->SetState(kRowStopped);
        break;
    default:
        RemoveOfflineInfoIfSent(row);
        // Told before the state changes: the last failed row ends the queue, and its summary must follow it.
        NotifyRowFinished(result, row);
        row->SetState(kRowFailed);
        break;
    }
    UpdateStatus();
    StartNextTask();
}

void NMTM::Refresh(NMTMRow* row) {
    if (row != nullptr && row->iKind != kRowUpload) {
        RefreshLocalFolder(row);
        RefreshMovedFrom(row);
        return;
    }
    // Downloads refresh no remote pane: the walk of the whole queue is spared them.
    if (row == nullptr || row->Command() != kCmdConnectAndUpload || row->Task() == nullptr)
        return;
    const QString destination = row->Destination();
    if (destination.isEmpty() || !ShouldRefresh(row))
        return;
    if (iRefreshRemote)
        iRefreshRemote(row->Task()->ServerInfo(), destination);
    else
        NMain::Shared()->RefreshAllRemoteBrowsersForServer(row->Task()->ServerInfo(),
                                                           XString(destination.toUtf8().constData()));
}

// Nothing watches the local disk, so the panes showing a download's folder are told to read it again. Rows
// ending together into one folder make one refresh, on the next turn of the event loop.
void NMTM::RefreshLocalFolder(NMTMRow* row) {
    const FileInfoClass* head = row->ParamEntry(0);
    if (head == nullptr || head->spec == nullptr || head->spec->name.empty())
        return;
    const FSSpec folder = *head->spec;
    const auto same = [&](const FSSpec& other) {
        return other.vRefNum == folder.vRefNum && other.parent == folder.parent && other.name == folder.name;
    };
    if (std::any_of(iLocalRefreshes.begin(), iLocalRefreshes.end(), same))
        return;
    iLocalRefreshes.push_back(folder);
    if (iLocalRefreshes.size() > 1)
        return;
    QTimer::singleShot(0, this, [this] {
        const std::vector<FSSpec> folders = std::move(iLocalRefreshes);
        iLocalRefreshes.clear();
        for (const FSSpec& spec : folders)
            if (iRefreshLocal)
                iRefreshLocal(spec);
            else if (NMain::Shared() != nullptr)
                NMain::Shared()->RefreshAllLocalBrowsersWithDir(spec);
    });
}

// A moved download took its item off the server: once no other row is still moving items out of that folder,
// the panes showing it list it again.
void NMTM::RefreshMovedFrom(NMTMRow* row) {
    const FileInfoClass* head = row->ParamEntry(0);
    const CServerInfo* server = row->Task() != nullptr ? row->Task()->ServerInfo() : row->Server();
    if (head == nullptr || (head->attrib & kCopyHeadMove) == 0 || server == nullptr ||
        head->name.Text() == nullptr)
        return;
    const char* host = HostOf(row);
    for (int i = 0; i < Count(); ++i) {
        const NMTMRow* other = RowAt(i);
        const FileInfoClass* otherHead = other->ParamEntry(0);
        const char* otherHost = HostOf(other);
        if (other != row && other->iKind != kRowUpload && other->State() < kRowDone && otherHead != nullptr &&
            (otherHead->attrib & kCopyHeadMove) != 0 && otherHead->name.Text() != nullptr &&
            std::strcmp(otherHead->name.Text(), head->name.Text()) == 0 && host != nullptr &&
            otherHost != nullptr && std::strcmp(host, otherHost) == 0)
            return;
    }
    if (iRefreshRemote)
        iRefreshRemote(server, QString::fromUtf8(head->name.Text()));
    else if (NMain::Shared() != nullptr)
        NMain::Shared()->RefreshAllRemoteBrowsersForServer(server, head->name);
}

bool NMTM::ShouldRefresh(NMTMRow* row) const {
    const QString destination = row->Destination();
    const char* host = HostOf(row);
    for (int i = 0; i < Count(); ++i) {
        const NMTMRow* other = RowAt(i);
        if (other == row || other->State() >= kRowDone)
            continue;
        if (other->Destination() == destination) {
            if (row->iKind != kRowUpload)
                return false; // another unfinished transfer writes to the same folder
            const char* otherHost = HostOf(other);
            if (host == nullptr && otherHost == nullptr)
                return false;
            if (host == nullptr && otherHost != nullptr)
                return false;
            if (host != nullptr && otherHost != nullptr && std::strcmp(host, otherHost) == 0)
                return false;
        }
        if (other->State() == kRowWaiting)
            return true;
    }
    return true;
}

// A row that ends short of done has still changed the server's folder once it sent something; one that never
// got that far (a refused login, an unreachable server) leaves the listing that offline browsing needs.
void NMTM::RemoveOfflineInfoIfSent(NMTMRow* row) {
    if (row->Task() != nullptr && row->Task()->SentData())
        RemoveOfflineInfoFor(row, row->Task());
}

void NMTM::RemoveOfflineInfoFor(NMTMRow* row, NFtpTask* task) {
    if (!iOB || row == nullptr || row->iKind != kRowUpload || task == nullptr)
        return;
    const CServerInfo* server = task->ServerInfo();
    const FileInfoClass* first = row->ParamEntry(0);
    if (server == nullptr || first == nullptr)
        return;
    // The store opens itself on first use and stays open: reopening it for every finished row of a batch
    // of thousands cost a file open and two schema statements each. The change is made off the main thread:
    // when a pane's listing thread or the upload's own thread holds the index at that moment, a try waits
    // half a second, which the window must not.
    iOBWork.start([store = iOB.get(), addr = std::string(server->addr.Text()),
                   user = std::string(server->user.Text()), path = std::string(first->name.Text())] {
        store->RemoveFolderListing(addr.c_str(), user.c_str(), path.c_str());
    });
}
