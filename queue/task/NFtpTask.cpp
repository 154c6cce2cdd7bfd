#include "queue/task/NFtpTask.h"

#include "engine/EngineConstants.h"
#include "engine/ftp/CFtpClient.h"
#include "engine/stores/ResumeStore.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileInfoClass.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/threads/ChannelPayloads.h"
#include "foundation/threads/LocalMessagePort.h"
#include "platform/cf/CFData.h"
#include "platform/cf/CFString.h"
#include "queue/pool/NClientManager.h"
#include "window/NMain.h"

#include <QCoreApplication>
#include <QTimer>

#include <thread>

#include <unistd.h>

namespace {

// A failed connection is not lent again: the next command gets a fresh client.
bool ConnectionUnusable(int result) {
    switch (result) {
    case kFtpSendErr:
    case kFtpRecvErr:
    case kFtpSendDataErr:
    case kFtpRecvDataErr:
    case kFtpInitErr:
    case kFtpClosedErr:
    case kFtpAbortErr:
        return true;
    default:
        return false;
    }
}

constexpr int kSelfReleaseDelayMs = 1000;
// The header bit of a batch that asks, once it is sent, which sources may go: a move.
constexpr UInt32 kHeaderAskAfter = 0x002;

bool IsMove(const void* param) {
    auto* list = static_cast<CFileInfoList*>(const_cast<void*>(param));
    FileInfoClass* header = nullptr;
    int at = 0;
    return list != nullptr && list->GetNext(&header, &at) && header != nullptr &&
           (header->attrib & kHeaderAskAfter) != 0;
}

} // namespace

NFtpTask::NFtpTask() {
    iPortName =
        CFStringCreateWithQString(NAppHelp::CreateUniqueString(QString::fromLatin1(kPortPrefixTransferTask)));
    iMessagePort = CreateLocalMessagePort(this, iPortName, &NFtpTask::Callout);
}

NFtpTask::~NFtpTask() {
    // First, so that a message still queued for this task finds no owner.
    InvalidateLocalMessagePort(&iMessagePort);
    if (client != nullptr) {
        if (running) {
            NMain::Shared()->SetTransfer(false);
            AbortCurrentCommand();
        }
        // A command still running is aborted: the abort thread ends it, and the client is never lent again.
        if (NClientManager* pool = Pool(); pool != nullptr) {
            if (running && client->abortRequested)
                pool->DeallocClient(client);
            else
                pool->ReleaseClient(client, this);
        }
        client = nullptr;
    }
    if (iPortName != nullptr)
        CFRelease(iPortName);
    if (!iResumeStore.empty())
        unlink(iResumeStore.c_str());
}

CFDataRef NFtpTask::Callout(CFMessagePortRef, SInt32 msgId, CFDataRef data, void* info) {
    if (auto* task = static_cast<NFtpTask*>(GetPortOwner(info)))
        task->MainThreadResponseHandler(msgId, data);
    return nullptr;
}

void NFtpTask::ReleaseHeldClient() {
    // A client whose command still runs stays held: lent again it would run two commands at once, and its
    // finish hands it back anyway.
    if (client == nullptr || running)
        return;
    if (NClientManager* pool = Pool())
        pool->ReleaseClient(client, this);
    client = nullptr;
}

void NFtpTask::SetServerInfo(const CServerInfo* info) {
    ReleaseHeldClient();
    if (info != nullptr)
        iServerInfo = std::make_unique<CServerInfo>(*info);
}

NMTMRow* NFtpTask::Row() const {
    const auto* ref = std::get_if<QPointer<QObject>>(&iInfo);
    return ref != nullptr ? dynamic_cast<NMTMRow*>(ref->data()) : nullptr;
}

void NFtpTask::AssignDownloadedFileName(CFileInfoList* list) {
    if (list == nullptr || list->GetCount() < 2)
        return;
    FileInfoClass* entry = nullptr;
    int pos = 1;
    if (list->GetNext(&entry, &pos) && entry != nullptr)
        iFName = QString::fromUtf8(entry->name.Text() != nullptr ? entry->name.Text() : "");
}

bool NFtpTask::CreateClient() {
    if (running)
        return false;
    NMTMRow* row = Row();
    if (HasRowInfo() && row == nullptr)
        return false;
    ReleaseHeldClient();
    NClientManager* pool = Pool();
    if (pool == nullptr)
        return false;
    client = pool->RetainClient(iServerInfo.get(), this);
    if (client == nullptr)
        return false;
    CFtpClient* ftp = client->iFtp();
    if (ftp == nullptr) {
        // No client serves this protocol: nothing is kept for it.
        pool->DeallocClient(client);
        client = nullptr;
        return false;
    }
    if (row != nullptr) {
        if (!client->iPM) {
            client->iPM = std::make_unique<NFTPProgressbarManager>();
            ftp->segments = &client->iPM->segments;
        }
        client->iPM->SetupProgressbarManagerForMTM(ftp, row->iProgress.data());
    } else {
        // A preview downloads in one piece.
        client->iPM.reset();
        ftp->segments = nullptr;
    }
    ftp->ConnectToPort(iPortName);
    ftp->SetTraceLevel(row != nullptr ? kTraceLevelAll : kTraceLevelOff);
    ftp->logHistory = row != nullptr;
    return true;
}

bool NFtpTask::BeginAsyncCommand(int kind, const void* param) {
    if (!CreateClient())
        return false;
    CFtpClient* ftp = client->iFtp();
    bool started = false;
    iSkippedItems = 0;
    // A pooled client still counts the bytes of its previous command until this one's transfer begins.
    iSentData = false;
    iMovedBytes = 0;
    ftp->doneBytes = 0;
    // Nor are the bytes of its previous file this one's: a segmented download adds its ranges to them, and
    // its row would start out showing the last file's size as already here.
    ftp->fileDoneBytes = 0;
    // Nor is the total of its previous command this one's: a command that counts none leaves it unknown.
    ftp->jobTotalBytes = 0;
    iSessionRefused = false;
    switch (kind) {
    case kCmdConnectAndDownload:
    case kCmdConnectAndUpload:
        if (kind == kCmdConnectAndDownload)
            AssignDownloadedFileName(static_cast<CFileInfoList*>(const_cast<void*>(param)));
        iMoving = HasRowInfo() && IsMove(param);
        if (iMoving && !iResumeStore.empty()) {
            AdoptResumeDB(&ftp->stores, iResumeStore);
            iResumeStore.clear();
            ftp->uploadRestart = true;
        }
        started = ftp->BeginAsyncCommand(kind, param);
        break;
    case kCmdRerun:
        started = ftp->BeginAsyncCommand(kind, nullptr);
        break;
    default:
        return true;
    }
    if (!started)
        return false;
    client->abortRequested = false;
    running = true;
    NMain::Shared()->SetTransfer(true);
    return true;
}

bool NFtpTask::AbortCurrentCommand() {
    if (client == nullptr || client->iFtp() == nullptr || client->iAborting.load() ||
        client->iFtp()->IsIdle())
        return true;
    NClientManager* pool = Pool();
    std::shared_ptr<NClient> kept = pool != nullptr ? pool->Share(client) : nullptr;
    if (!kept)
        return true;
    client->abortRequested = true;
    client->iAborting.store(true);
    std::thread(&NFtpTask::AbortThread, std::move(kept)).detach();
    return false;
}

void NFtpTask::AbortThread(std::shared_ptr<NClient> kept) {
    kept->iFtp()->Disconnect();
    kept->iAborting.store(false);
    // The last reference may be this one (the pool let go of the client meanwhile): the client is then
    // destroyed on the main thread, like every other.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [last = std::move(kept)] {}, Qt::QueuedConnection);
}

void NFtpTask::Disconnect() {
    if (client != nullptr && client->iFtp() != nullptr)
        client->iFtp()->Disconnect();
}

unsigned NFtpTask::UnattendedAnswer(int question) {
    // Go on only past what reports no failure: a local copy to overwrite, sizes and found items, the file
    // that has arrived, a server that cannot resume or segment, status texts, prompts left empty. Going on
    // past a failure skips the item, and a preview of one file would then report a file that never arrived
    // whole (a cut session, a refused or missing file) as done; a host key, a certificate or a login it
    // cannot judge is refused too.
    switch (question) {
    case kFtpFileExistErr:
    case kFtpFileFound:
    case kFtpSetSize:
    case kFtpSetSize42:
    case kFtpBBEReady:
    case kMsgFileOverDir:
    case kMsgDirOverFile:
    case kMsgDirSubDir:
    case kFtpRESTNotSupp:
    case kFtpCantSegment:
    case kFtpSetInfo:
    case kFtpGetCLT:
    case kFtpSavePxM:
    case kFtpZipPass:
    case kFtpAborArr:
        return kAnswerGoOn;
    default:
        return kAnswerStop;
    }
}

unsigned NFtpTask::RowUnattendedAnswer(int question) {
    // A preview's copy is its own to replace; a queued transfer keeps the user's file, and its row ends
    // skipped.
    switch (question) {
    case kFtpFileExistErr:
    case kMsgFileOverDir:
    case kMsgDirOverFile:
        return kAnswerSkip;
    default:
        return UnattendedAnswer(question);
    }
}

void NFtpTask::MainThreadResponseHandler(long msgId, CFDataRef data) {
    const QByteArray bytes = data != nullptr
                                 ? QByteArray(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                                              static_cast<int>(CFDataGetLength(data)))
                                 : QByteArray();
    using M = NFtpTaskDelegate::Message;
    switch (msgId) {
    case kMsgQuestion: {
        channel::Question question;
        if (!channel::ReadQuestion(data, &question) || question.sender == nullptr)
            return;
        // The address is only a name until it matches the client this task holds.
        CFtpClient* ftp = client != nullptr ? client->iFtp() : nullptr;
        if (ftp == nullptr || question.sender != static_cast<CPortComm*>(ftp))
            return;
        if (Responds(M::WFRMessage)) {
            // The datum may be an address; cut to 32 bits it would point elsewhere.
            const uintptr_t datum = question.datum;
            iDelegate->FtpTask_WFRMessage(QByteArray(reinterpret_cast<const char*>(&datum), sizeof datum),
                                          this, ftp->state, ftp->questionButtons, question.sender);
        } else {
            const unsigned answer =
                HasRowInfo() ? RowUnattendedAnswer(ftp->state) : UnattendedAnswer(ftp->state);
            if (HasRowInfo() && answer == kAnswerSkip)
                ++iSkippedItems;
            question.sender->WriteAnswer(answer, 0, nullptr);
        }
        return;
    }
    case kMsgFinished:
        Finish();
        return;
    case kMsgFileProgress:
    case kMsgJobProgress:
    case kMsgFileProgressSpeed:
    case kMsgJobProgressSpeed:
        // The record is read as 4 bytes, 8 with a rate: a shorter one is no record.
        if (Responds(M::Progress) &&
            bytes.size() >= ((msgId == kMsgFileProgressSpeed || msgId == kMsgJobProgressSpeed) ? 8 : 4))
            iDelegate->FtpTask_Progress(bytes.constData(), this, msgId);
        return;
    case kMsgStatusText:
        if (Responds(M::WFRMessage))
            iDelegate->FtpTask_WFRMessage(bytes, this, kFtpGetCLT, 0, nullptr);
        return;
    case kMsgTrace:
        if (Responds(M::Trace))
            iDelegate->FtpTask_Trace(bytes, this);
        return;
    case kMsgReserved11:
        return;
    case kMsgUnknownSizeProgress:
        if (Responds(M::ProgressTO))
            iDelegate->FtpTask_ProgressTO(this);
        return;
    default:
        if (Responds(M::SegmentHandler))
            iDelegate->FtpTask_SegmentHandler(msgId, this, bytes);
        return;
    }
}

void NFtpTask::Finish() {
    CFtpClient* ftp = client != nullptr ? client->iFtp() : nullptr;
    int result = kFtpMemErr;
    if (client != nullptr && (client->abortRequested || client->iAborting.load()))
        result = kFtpAbortErr;
    else if (ftp != nullptr)
        result = ftp->state;
    if (running)
        NMain::Shared()->SetTransfer(false);
    running = false;
    if (result == kFtpNoErr && ftp != nullptr)
        result = ftp->FindStopAnswer();
    iSentData = ftp != nullptr && ftp->doneBytes > 0;
    iMovedBytes = ftp != nullptr && ftp->doneBytes > 0 ? static_cast<uint64_t>(ftp->doneBytes.load()) : 0;
    if (result != kFtpNoErr && result != kFtpAbortErr && Responds(NFtpTaskDelegate::Message::Trace))
        iDelegate->FtpTask_TraceResult(result, this);
    // Taken before the client goes back, or away with its file: its command has ended.
    if (iMoving && ftp != nullptr && result != kFtpNoErr)
        iResumeStore = DetachResumeDB(&ftp->stores);
    iMoving = false;
    // A login the server closes at once ends with its reply as the message; on any later command a 421
    // comes as a closed connection.
    iSessionRefused = result == kFtpReplyErr && ftp != nullptr && ftp->reply.code == kReplyServiceClosing;
    if (NClientManager* pool = Pool(); pool != nullptr && client != nullptr) {
        if (!iSessionRefused && ftp != nullptr && (result == kFtpNoErr || ftp->connected.Read()))
            client->iHadSession = true;
        if (!iSessionRefused)
            iRefusedSince.reset();
        else if (!iRefusedSince)
            iRefusedSince = pool->Now();
        if (ConnectionUnusable(result) || iSessionRefused)
            pool->DeallocClient(client);
        else
            pool->ReleaseClient(client, this);
    }
    client = nullptr;
    if (Responds(NFtpTaskDelegate::Message::CommandFinished) &&
        iDelegate->FtpTask_CommandFinished(result, this))
        QTimer::singleShot(kSelfReleaseDelayMs, this, [this] { delete this; });
}
