// Copying between two servers. The target pane's client (command 37) links itself to the source pane's client
// (command 38); the source retrieves each file and hands every block to the target, which stores it. Nothing
// goes from server to server directly.
//
// The two worker threads take turns. A side waits by taking its own exchange lock; the other side writes what
// it has to say (its relay record, a block length, or a status in the waiting side's record) and then
// releases that lock. Every message gets exactly one answer, so neither side can wait for a signal that was
// never sent:
//   the totals                  source -> target  answer: nothing to say
//   an item offered (record)    source -> target  answer: 0 go on, 2 skip it, 3 stop
//   a block (length n > 0)      source -> target  answer: 0 copied, 2 the store failed, 3 stop
//   the end of a file (0)       source -> target  answer, after the target's server replied: 0 stored, 2 not
//   a file it cannot read (-1)  source -> target  answer, after the partial target file is gone
//   the end of a folder (done)  source -> target  answer inside folders; the top level ends the copy
// Status 3 may also come at any moment from a side that stops or fails: it stays set, every wait ends on it,
// and every wait also ends on the own stop request, abort flag, or an unlinked pair.
//
// The target decides about a folder only once it has made and entered it, so a folder it cannot make is
// skipped on both sides; the source of a move deletes only the items the target stored whole (a folder once
// all it held went).

#include "engine/ftp/CFtpClient.h"
#include "engine/stores/DBOfflineBrowser.h"
#include "engine/stores/ResumeStore.h"
#include "foundation/FoundationConstants.h"
#include "foundation/FoundationInitialize.h"
#include "foundation/prefs/PrefsBridges.h"
#include "foundation/threads/ThreadFunctions.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"

#include <chrono>
#include <cstring>
#include <string>

namespace {

constexpr UInt32 kAttribFolderLike = 0x2000;
constexpr UInt32 kSourceEnterFolder = 0x001; // source list: change first to the folder in the user text
constexpr UInt32 kSourceMove = 0x002;        // source list: delete the items that were copied
constexpr UInt32 kSourcePathItem = 0x020;    // source list: a typed path, expanded first
constexpr UInt32 kTargetNoChecks = 0x020;    // target list: the whole text is the folder; no conflicts

constexpr UInt32 kStatusGoOn = 0;
constexpr UInt32 kStatusSkip = 2;
constexpr UInt32 kStatusStop = 3;
constexpr int kNoStatus = -1;
constexpr int kUnreadableFile = -1; // a block length: the source could not read this file

constexpr uint32_t kOptionsErrorMore = 7; // 1 | 2 | 4
constexpr uint32_t kOptionsErrorLast = 1;
constexpr int kStopEndWaitSeconds = 10;
// A retrieve cut short because the copy ends: a server that answers at all answers within a round trip, and
// some never send a final reply; the session is given up after this wait rather than hold both panes.
constexpr int kRetrieveStopWaitSeconds = 2;

FileInfoClass* EntryAt(CFileInfoList* list, int index) {
    FileInfoClass* entry = nullptr;
    int position = index;
    return list != nullptr && list->GetNext(&entry, &position) ? entry : nullptr;
}

const char* Text(const XString& text) {
    return text.Text() != nullptr ? text.Text() : "";
}

bool IsEmpty(CFStringRef text) {
    return text == nullptr || CFStringGetLength(text) == 0;
}

// Only a copy that the connection cut short is worth running again (kind 24) with the same items.
bool SessionLost(int state) {
    return state == kFtpSendErr || state == kFtpRecvErr || state == kFtpClosedErr;
}

int QuestionSlot(int state) {
    return state >= 0 && state < kRememberedAnswerSlots ? state : kFtpUnknownErr;
}

// Runs the last exchanges of a stopped transfer with the stop flags lowered, so their replies are read
// rather than cut short; flags that were raised are raised again afterwards.
template <class Work> void WithStopLowered(CFtpClient& client, Work work) {
    const bool aborted = client.abortFlag.Read();
    const bool stopped = client.IsStopRequested();
    client.abortFlag.Write(false);
    if (stopped)
        client.CThread::ClearStop();
    work();
    if (aborted)
        client.abortFlag.Write(true);
    if (stopped)
        client.CThread::RequestStop();
}

} // namespace

bool CFtpClient::StartRelayType(UInt64 type) {
    const char* letter = TransferLetterFor(type, isUnixServer);
    if (letter == nullptr) {
        state = kFtpInitErr;
        return false;
    }
    transferType = letter;
    if (transferType != "X")
        return SendUploadType(letter);
    // The type goes out per file, once its name is known.
    XString patterns("");
    PrefsAsText(&patterns);
    ParsePatternList(&patternList, patterns.Text());
    return true;
}

// ---- The exchange ----

void CFtpClient::RelaySignal(int status) {
    CFtpClient* other = peer.load();
    if (other == nullptr)
        return;
    // Before the status: the other side reads the reason once it sees the stop.
    if (status == static_cast<int>(kStatusStop) && IsStopRequested())
        other->relayPeerStopped = true;
    if (status >= 0)
        other->stsInfo.status = static_cast<UInt32>(status);
    other->linkMutex.unlock();
}

UInt32 CFtpClient::RelayWait() {
    for (;;) {
        if (stsInfo.status.load() == kStatusStop)
            return kStatusStop;
        // Looked at before every wait: while blocks flow the other side answers at once, and a stop looked
        // at only when no answer came would wait for the end of the file.
        if (abortFlag.Read() || IsStopRequested()) {
            state = abortFlag.Read() ? kFtpDiscErr : kFtpUserErr;
            RelaySignal(kStatusStop);
            return kStatusStop;
        }
        if (linkMutex.try_lock_for(std::chrono::microseconds(kFlagPollMicroseconds))) {
            UInt32 status = stsInfo.status.load();
            // A skip is an answer to one message; a stop stays.
            if (status == kStatusSkip)
                stsInfo.status.compare_exchange_strong(status, kStatusGoOn);
            return status;
        }
        if (peer.load() == nullptr)
            return kStatusStop;
    }
}

bool CFtpClient::RelayStopped() {
    relayAllStored = false;
    if (ShouldStop()) {
        if (state != kFtpDiscErr && state != kFtpUserErr)
            state = abortFlag.Read() ? kFtpDiscErr : kFtpUserErr;
        RelaySignal(kStatusStop);
        return false;
    }
    // One stop is the user's word for the whole copy: a move stopped on the target deletes nothing either.
    if (relayPeerStopped.load()) {
        state = kFtpUserErr;
        return false;
    }
    state = kFtpNoErr;
    return true;
}

int CFtpClient::AskRelayItemQuestion(CFStringRef shown, bool moreFollow) {
    int answer = kAnswerGoOn;
    if (state == kFtpReplyErr) {
        // The server's refusal is the message; "for all" silences its code for the rest of the command.
        if (!IsSilencedReplyCode(reply.code)) {
            questionButtons = kOptionsErrorMore;
            CString text;
            MakeServerCString(&text, reply.GetText());
            const QByteArray said = CFStringGetQString(text.Get()).toUtf8();
            answer = AskQuestion(reinterpret_cast<uintptr_t>(said.constData()));
            rememberedAnswers[kFtpReplyErr] = static_cast<uint32_t>(answer);
            if (answer == kAnswerForAll)
                SilenceReplyCode(reply.code);
        }
        return answer;
    }
    const int failed = QuestionSlot(state);
    questionButtons = moreFollow ? kOptionsErrorMore : kOptionsErrorLast;
    if (rememberedAnswers[failed] != kAnswerForAll) {
        state = failed;
        answer = AskQuestion(reinterpret_cast<uintptr_t>(shown));
        rememberedAnswers[failed] = static_cast<uint32_t>(answer);
    }
    return answer;
}

// ---- Target side ----

bool CFtpClient::StartServerToServer() {
    // Taken until the source has something to say.
    linkMutex.try_lock();
    stsInfo.status = kStatusGoOn;
    relayPeerStopped = false;
    SaveCommandParams();

    CFtpClient* source = nullptr;
    const int attempts = (PrefsConnRetry() > 0 ? PrefsConnRetry() : 0) + 1;
    for (int attempt = 0; attempt < attempts && source == nullptr; ++attempt) {
        if (attempt > 0 && SleepInterruptible(PrefsConnRetryDelay()) != 0) {
            linkMutex.unlock();
            ForgetSavedCommandParams();
            return false;
        }
        state = kFtpGetCLT;
        uint32_t length = 0;
        char* payload = nullptr;
        const int answer = AskQuestion(reinterpret_cast<uintptr_t>(items.get()), &length, &payload);
        if (answer == kAnswerStop || payload == nullptr) {
            delete[] payload;
            state = kFtpNoErr;
            linkMutex.unlock();
            ForgetSavedCommandParams();
            return false;
        }
        if (length == sizeof source)
            std::memcpy(&source, payload, sizeof source);
        delete[] payload;
        if (source == this)
            source = nullptr;
    }
    if (source == nullptr) {
        linkMutex.unlock();
        ForgetSavedCommandParams();
        return false;
    }

    state = kFtpNoErr;
    peer = source;
    source->stsInfo.status = kStatusGoOn;
    source->peer = this;

    ServerToServerTarget();

    // The pair ends with this command: whatever the source still waits for ends too.
    CFtpClient* other = peer.exchange(nullptr);
    linkMutex.unlock();
    if (other != nullptr) {
        CFtpClient* self = this;
        other->peer.compare_exchange_strong(self, nullptr);
        other->linkMutex.unlock();
    }
    const bool ok = state == kFtpNoErr;
    if (ok || !SessionLost(state))
        ForgetSavedCommandParams();
    return ok;
}

bool CFtpClient::ServerToServerTarget() {
    const XString returnFolder = currentDir;
    if (!uploadRestart)
        ClearResumeInfo(&stores);
    uploadRestart = false;
    const int savedTrace = traceLevel;
    auto fail = [&] {
        traceLevel = savedTrace;
        RelaySignal(kStatusStop);
        // The target folder was entered before the copy began: the pane's next command runs where it shows.
        if (!returnFolder.IsEmpty() && std::strcmp(returnFolder.Text(), Text(currentDir)) != 0) {
            const int kept = state;
            ChangeDir(returnFolder.Text());
            state = kept;
        }
        return false;
    };

    FileInfoClass* header = EntryAt(items.get(), 0);
    if (header == nullptr) {
        state = kFtpInitErr;
        return fail();
    }
    const UInt32 bits = header->attrib;
    const std::string target = Text(header->name);
    std::string folderPart;
    const auto slash = target.rfind('/');
    if (!(bits & kTargetNoChecks) && slash != std::string::npos && slash > 0)
        folderPart = target.substr(0, slash);

    if (traceLevel == 1)
        traceLevel = kTraceLevelOff;
    if (!StartRelayType(header->size))
        return fail();

    if (!folderPart.empty() && !ChangeDir(folderPart.c_str()))
        return fail();
    CFileInfoList conflicts;
    if (bits & kTargetNoChecks) {
        if (!target.empty() && !ChangeDir(target.c_str()))
            return fail();
    } else if (!ListFolderWithOptions(&conflicts, -1, -1, -1, "", 0)) {
        return fail();
    }

    // The source's totals (0 when it does not count first).
    jobTotalBytes = 0;
    if (RelayWait() == kStatusStop) {
        traceLevel = savedTrace;
        return RelayStopped();
    }
    if (CFtpClient* source = peer.load())
        jobTotalBytes = source->jobTotalBytes.load();
    RelaySignal(kNoStatus);

    if (ShouldStop()) {
        state = abortFlag.Read() ? kFtpDiscErr : kFtpUserErr;
        return fail();
    }
    doneBytes = 0;
    state = kFtpSetSize42;
    const int answer = AskQuestion(reinterpret_cast<uintptr_t>(items.get()));
    // The user's "stop" is a stop: ended with no error, the copy would be reported as done.
    state = answer == kAnswerStop ? kFtpUserErr : kFtpNoErr;
    if (answer == kAnswerStop)
        return fail();
    traceLevel = savedTrace;
    startTime = remainStartTime = lastOverallTime = Now();

    const bool ok = RelayTargetItems(&conflicts);
    if (!ok)
        RelaySignal(kStatusStop);
    currentType = -1;
    if (ok)
        ClearCommandParams();
    DropOfflineListing(currentDir);
    if (!returnFolder.IsEmpty() && std::strcmp(returnFolder.Text(), Text(currentDir)) != 0) {
        const int kept = state;
        ChangeDir(returnFolder.Text());
        state = kept;
    }
    return ok;
}

bool CFtpClient::RelayTargetItems(CFileInfoList* conflictListing) {
    return RelayTargetLoop(conflictListing, false, false);
}

bool CFtpClient::RelayTargetFolderItems(CFileInfoList* conflictListing, bool folderIsNew) {
    return RelayTargetLoop(conflictListing, true, folderIsNew);
}

bool CFtpClient::RelayTargetLoop(CFileInfoList* conflictListing, bool nested, bool folderIsNew) {
    const CFStringEncoding encoding = ServerTextEncoding();
    for (;;) {
        if (RelayWait() == kStatusStop)
            return RelayStopped();
        CFtpClient* source = peer.load();
        if (source == nullptr)
            return RelayStopped();
        // The source wrote its record before it let this side go on, and waits for the answer.
        const STS_Info& offer = source->stsInfo;
        const CString name = offer.name;
        const UInt64 size = offer.size;
        const UTCDateTime date = offer.date;
        const bool isFolder = offer.isFolder;
        const bool more = nested || offer.moreFollow;
        if (offer.done) {
            if (nested)
                RelaySignal(kNoStatus);
            return !ShouldStop();
        }
        if (IsEmpty(name.Get())) {
            RelaySignal(kNoStatus);
            continue;
        }

        char remote[kServerNameBytes] = {};
        if (!CFStringGetCString(name.Get(), remote, sizeof remote, encoding))
            CFStringGetCString(name.Get(), remote, sizeof remote, kCFStringEncodingUTF8);
        if (!isFolder) {
            // Done in an earlier run of this copy: rows are kept by the target path.
            XString folder = currentDir;
            int ok = 0;
            if (QueryResumeOk(&stores, &folder, remote, &ok) && ok == kResumeDone) {
                AccountTransferredBytes(size);
                RelaySignal(kStatusSkip);
                continue;
            }
        }

        bool itemIsNew = true;
        if (!(nested && folderIsNew)) {
            // A resume answer sends the whole file again: no restart offset is used between two servers.
            UInt64 resumeOffset = 0;
            const int outcome = ResolveUploadConflict(conflictListing, remote, isFolder, &itemIsNew, size,
                                                      date, &resumeOffset, more, true, nullptr);
            if (outcome == -1)
                return false;
            if (outcome == 0) {
                RelaySignal(kStatusSkip);
                continue;
            }
        }
        if (isFolder) {
            if (!RelayTargetFolder(XString(remote), more, itemIsNew, false))
                return false;
            continue;
        }
        RelaySignal(kStatusGoOn);
        if (!RelayStoreFileChecked(name.Get(), remote, size, more, false))
            return false;
        if (relayStored) {
            XString folder = currentDir;
            AddResumeItem(&stores, &folder, remote, false);
            UpdateLastResumeItem(&stores, kResumeDone, size);
        }
    }
}

bool CFtpClient::RelayTargetFolder(const XString& folderName, bool moreFollow, bool folderIsNew,
                                   bool noQuestion) {
    XString replyText("");
    bool isNew = folderIsNew;
    bool entered = MakeAndEnterFolder(&isNew, folderName, &replyText);
    CFileInfoList conflicts;
    if (entered && !isNew && !ListFolderWithOptions(&conflicts, 1, 0, 0, nullptr, 0)) {
        replyText = reply.GetText() != nullptr ? reply.GetText() : "";
        const int kept = state;
        ChangeDirUp();
        state = kept;
        entered = false;
    }
    if (!entered) {
        if (noQuestion || !AskFolderError(moreFollow, folderName, replyText))
            return false;
        // Nothing of the folder is offered: its items would land in this folder.
        RelaySignal(kStatusSkip);
        return true;
    }
    RelaySignal(kStatusGoOn);
    const bool contents = RelayTargetFolderItems(&conflicts, isNew);
    const int contentsState = state;
    const bool up = ChangeDirUp();
    if (!contents) {
        state = contentsState;
        return false;
    }
    // Staying in the folder would put every later item in the wrong place.
    if (!up)
        return false;
    GetCurrentDir();
    return true;
}

bool CFtpClient::RelayStoreFileChecked(CFStringRef displayName, const char* remoteName, UInt64 size,
                                       bool moreFollow, bool noQuestion) {
    if (RelayStoreFile(displayName, remoteName, size))
        return true;
    if (ShouldStop())
        return false;
    if (noQuestion)
        return false;
    const int answer = AskRelayItemQuestion(displayName, moreFollow);
    if (answer == kAnswerStop)
        return false;
    // The source still has a block of this file, or waits for word on its end: it goes on without it.
    if (relayBlockPending && RelayWait() == kStatusStop)
        return RelayStopped();
    relayBlockPending = false;
    RelaySignal(kStatusSkip);
    state = kFtpNoErr;
    return true;
}

bool CFtpClient::RelayStoreFile(CFStringRef displayName, const char* remoteName, UInt64 size) {
    relayStored = false;
    relayBlockPending = true;
    const bool text =
        transferType == "X" ? UniNameMatchesPatterns(patternList, displayName) : transferType == "A";
    textTransfer = text;
    progressText = text ? gStatASCII : gStatBINAR;
    progressText += displayName;
    SendText(kMsgStatusText, progressText.Get());
    fileDoneBytes = 0;

    char name[kServerNameBytes] = {};
    std::snprintf(name, sizeof name, "%s", remoteName != nullptr ? remoteName : "");
    SlashesToColons(name);
    const bool typeOk =
        transferType != "X" || currentType == (text ? 1 : 0) || SendUploadType(text ? "A" : "I");
    if (!typeOk || !OpenDataConnection("STOR", name, pretState == 0, 0)) {
        AccountTransferredBytes(size);
        CloseDataConnection();
        return false;
    }
    state = kFtpNoErr;
    lastSendTime = 0;

    // What the server holds of a file that is not finished is of no use: copies never resume.
    auto dropPartial = [&](int endWait) {
        WithStopLowered(*this, [&] {
            CloseDataConnection();
            const bool ended = EndTransfer(false, endWait, false);
            if (state != kFtpClosedErr && connected.Read()) {
                const int kept = state;
                state = kFtpNoErr;
                DeleteFile(name);
                if (!ended)
                    state = kept;
            }
        });
    };

    UInt64 sent = 0;
    for (;;) {
        if (RelayWait() == kStatusStop) {
            relayBlockPending = false;
            const bool own = ShouldStop();
            const int stopState = state;
            // The STOR's reply is read before the DELE goes, also after an abort; else every later reply
            // answers the command before it.
            state = kFtpNoErr;
            dropPartial(kStopEndWaitSeconds);
            if (own) {
                state = stopState;
                return false;
            }
            return RelayStopped();
        }
        CFtpClient* source = peer.load();
        const int length = source != nullptr ? source->blockLength : kUnreadableFile;
        if (length > 0) {
            // Copied before the source may read the next block into its buffer.
            std::memcpy(transferBuffer, source->transferBuffer, static_cast<size_t>(length));
            RelaySignal(kNoStatus);
            SendProgress(length, size, false);
            if (SendData(length) <= 0) {
                if (state == kFtpSendErr)
                    state = kFtpSendDataErr;
                const int failed = state;
                dropPartial(0);
                // A session found lost on the way out is why the send failed: the copy is kept for its
                // re-run.
                if (!SessionLost(state))
                    state = failed == kFtpNoErr ? kFtpSendDataErr : failed;
                return false;
            }
            sent += static_cast<UInt64>(length);
            lastSendTime = Now();
            continue;
        }
        relayBlockPending = false;
        if (length < 0) {
            // The source could not read the file; it asks its own question.
            dropPartial(kStopEndWaitSeconds);
            RelaySignal(kNoStatus);
            state = kFtpNoErr;
            return true;
        }
        break;
    }

    // The end of the file on the source: the answer waits for this server's word on it.
    if (sent == size)
        SendProgress(-1, size, false);
    const int idle = replyIdleSeconds;
    replyIdleSeconds = kReplyIdleSeconds;
    const bool ended = EndTransfer(false, 0, false);
    replyIdleSeconds = idle;
    if (ended && state == kFtpNoErr) {
        relayStored = true;
        RelaySignal(kNoStatus);
        return true;
    }
    const int failed = state;
    if (state != kFtpClosedErr && connected.Read()) {
        state = kFtpNoErr;
        DeleteFile(name);
    }
    state = failed == kFtpNoErr ? kFtpReplyErr : failed;
    return false;
}

// ---- Source side ----

bool CFtpClient::ServerToServerCopy() {
    const XString returnFolder = currentDir;
    if (!uploadRestart)
        ClearResumeInfo(&stores);
    uploadRestart = false;
    // Taken until the target answers; nothing of an earlier pair counts.
    linkMutex.try_lock();
    stsInfo.status = kStatusGoOn;
    stsInfo.done = false;
    relayPeerStopped = false;
    relayAllStored = true;
    arrivedItems.clear();

    while (peer.load() == nullptr) {
        if (abortFlag.Read()) {
            state = kFtpDiscErr;
            return false;
        }
        if (IsStopRequested()) {
            state = kFtpUserErr;
            return false;
        }
        SleepMicroseconds(kFlagPollMicroseconds);
    }

    const int savedTrace = traceLevel;
    auto fail = [&] {
        traceLevel = savedTrace;
        RelaySignal(kStatusStop);
        peer = nullptr;
        return false;
    };
    FileInfoClass* header = nullptr;
    bool move = false;
    FSRef localRef;
    bool haveLocal = false;
    for (;;) {
        header = EntryAt(items.get(), 0);
        if (header == nullptr) {
            state = kFtpInitErr;
            return fail();
        }
        if (header->spec != nullptr) {
            FSRef ref;
            if (FSpMakeFSRef(header->spec, &ref) != noErr) {
                state = kFtpFileCreateErr;
                return fail();
            }
            bool isFolder = false, wasLink = false;
            if (FSResolveAliasFile(&ref, &localRef, &isFolder, &wasLink) != noErr)
                localRef = ref;
            FSSpec resolved;
            if (wasLink && FSRefMakeFSSpec(&localRef, &resolved) == noErr)
                header->SetFSSpec(&resolved);
            haveLocal = true;
        }
        if (traceLevel == 1)
            traceLevel = kTraceLevelOff;
        if ((header->attrib & kSourceEnterFolder) && !ChangeDir(Text(header->user)))
            return fail();
        if (header->attrib & kSourceMove)
            move = true;
        if (header->attrib & kSourcePathItem) {
            ForgetCurrentDir();
            if (!ExpandPathItem(items.get()))
                return fail();
            continue;
        }
        break;
    }

    if (!StartRelayType(header->size))
        return fail();

    jobTotalBytes = 0;
    if (PrefsPreCalcSize()) {
        XString here("");
        GetCurrentDir(&here);
        CFileInfoList counted(*items);
        counted.RemoveHead();
        folderCount = 0;
        jobTotalBytes = static_cast<double>(GetTotalFilesSize(
            &counted, 1, nullptr, haveLocal ? &localRef : nullptr, nullptr, nullptr, nullptr));
        if (state == kStateNotImplemented)
            state = kFtpNoErr;
        if (!here.IsEmpty()) {
            const int kept = state;
            ChangeDir(here.Text());
            state = kept;
        }
    }
    traceLevel = savedTrace;
    if (state == kFtpSendErr || state == kFtpRecvErr || state == kFtpClosedErr)
        return fail();
    if (ShouldStop()) {
        state = abortFlag.Read() ? kFtpDiscErr : kFtpUserErr;
        return fail();
    }
    // The totals; the target answers once it has them.
    if (RelayExchange() == kStatusStop) {
        const bool ok = RelayStopped();
        peer = nullptr;
        return ok;
    }

    doneBytes = 0;
    state = kFtpSetSize;
    const int answer = AskQuestion(reinterpret_cast<uintptr_t>(items.get()));
    state = kFtpNoErr;
    if (answer == kAnswerStop)
        return fail();
    startTime = remainStartTime = lastOverallTime = Now();

    CFStringRef display =
        (header->attrib & kAttribFolder) || IsEmpty(header->cname.Get()) ? nullptr : header->cname.Get();
    recordArrivals = move;
    if (move)
        ForgetCurrentDir();
    bool ok = RelaySourceTree(items.get(), 1, display, nullptr);
    recordArrivals = false;
    if (!ok)
        RelaySignal(kStatusStop);
    peer = nullptr;

    // Only what the target stored whole is deleted: an item that failed or was skipped stays.
    if (ok && state == kFtpNoErr && move && FindStopAnswer() == 0) {
        progressText.LoadLocalized(CFSTR("StatRMV"));
        SendText(kMsgStatusText, progressText.Get());
        items->RemoveHead();
        ok = DeleteArrivedItems();
    }
    arrivedItems.clear();
    if (ok)
        ClearCommandParams();
    if (state != kFtpAbortErr && !returnFolder.IsEmpty()) {
        const int kept = state;
        ChangeDir(returnFolder.Text());
        state = kept;
    }
    return ok;
}

bool CFtpClient::RelaySourceTree(CFileInfoList* listing, int start, CFStringRef displayName,
                                 const char* folderPath) {
    const bool top = start == 1;
    XString levelFolder(folderPath != nullptr ? folderPath : "");
    if (folderPath == nullptr) {
        XString here("");
        if (GetCurrentDir(&here))
            levelFolder = here;
    }
    auto returnToLevel = [&] {
        const int kept = state;
        if (!levelFolder.IsEmpty())
            ChangeDir(levelFolder.Text());
        else
            ChangeDirUp();
        state = kept;
    };
    // Whether the target stored every entry of this level whole, and where each one that arrived was.
    int entriesMet = 0, entriesArrived = 0;
    auto noteArrived = [&](const FileInfoClass* entry, bool folder) {
        ++entriesArrived;
        if (!recordArrivals)
            return;
        XString path = levelFolder;
        path.AppendPathComponent(Text(entry->name), pathStyle, false);
        arrivedItems.push_back({path, folder, std::string()});
    };
    const int count = listing != nullptr ? listing->GetCount() : 0;
    for (int index = start; index < count; ++index) {
        if (stsInfo.status.load() == kStatusStop)
            return RelayStopped();
        FileInfoClass* entry = EntryAt(listing, index);
        if (entry == nullptr)
            continue;
        const bool more = index + 1 < count;
        const char* name = Text(entry->name);
        if (std::strcmp(name, "..") == 0 || std::strcmp(name, ".") == 0)
            continue;
        ++entriesMet;
        const bool isLink = (entry->attrib & kAttribAlias) != 0;
        // Links are copied only where the user selected them.
        if (isLink && !top)
            continue;
        bool asFile = (entry->attrib & (kAttribFolder | kAttribFolderLike)) == 0;

        if (!asFile) {
            const bool entered = ChangeDir(name);
            if (!entered && isLink) {
                state = kFtpNoErr;
                asFile = true;
            } else {
                CFileInfoList sub;
                const bool listed =
                    entered && ListFolderWithOptions(&sub, -1, 0, 0, nullptr, PrefsPreCalcSize() ? 1 : 0);
                if (!listed) {
                    if (entered)
                        returnToLevel();
                    if (ShouldStop())
                        return false;
                    if (state == kFtpReplyErr)
                        state = kFtpCdListErr;
                    const int type = QuestionSlot(state);
                    if (rememberedAnswers[type] != kAnswerForAll) {
                        questionButtons = more ? kOptionsErrorMore : kOptionsErrorLast;
                        const int answer = AskQuestion(reinterpret_cast<uintptr_t>(entry->cname.Get()));
                        rememberedAnswers[type] = static_cast<uint32_t>(answer);
                        if (answer == kAnswerStop)
                            return false;
                    }
                    relayAllStored = false;
                    state = kFtpNoErr;
                    continue;
                }
                // A move deletes by the folder the server says it entered, not by the cached one.
                if (recordArrivals)
                    ForgetCurrentDir();
                XString subFolder = currentDir;
                if (recordArrivals && !GetCurrentDir(&subFolder))
                    return false;
                stsInfo.name = entry->cname;
                stsInfo.size = entry->size;
                stsInfo.date = entry->time;
                stsInfo.isFolder = true;
                stsInfo.moreFollow = more;
                stsInfo.done = false;
                const UInt32 decision = RelayExchange();
                if (decision == kStatusStop) {
                    const bool ok = RelayStopped();
                    if (ok)
                        returnToLevel();
                    return ok;
                }
                if (decision == kStatusSkip) {
                    relayAllStored = false;
                    returnToLevel();
                    continue;
                }
                if (isLink)
                    ForgetCurrentDir();
                const size_t arrivedBefore = arrivedItems.size();
                if (!RelaySourceTree(&sub, 0, nullptr, subFolder.Text()))
                    return false;
                if (isLink && recordArrivals) {
                    // What a link leads to belongs elsewhere: only the link itself goes.
                    arrivedItems.resize(arrivedBefore);
                }
                if (levelArrivedWhole)
                    noteArrived(entry, !isLink);
                returnToLevel();
                if (ShouldStop())
                    return false;
                continue;
            }
        }

        UInt64 size = entry->size;
        if (isLink) {
            // A link's listing gives the link's own size.
            UInt64 linked = 0;
            if (CalculateFolderSize(name, &linked, nullptr, nullptr, nullptr)) {
                entry->size = linked;
                size = linked;
            }
            state = kFtpNoErr;
        }
        stsInfo.name = entry->cname;
        stsInfo.size = size;
        stsInfo.date = entry->time;
        stsInfo.isFolder = false;
        stsInfo.moreFollow = more;
        stsInfo.done = false;
        const UInt32 decision = RelayExchange();
        if (decision == kStatusStop)
            return RelayStopped();
        if (decision == kStatusSkip) {
            relayAllStored = false;
            AccountTransferredBytes(size);
            continue;
        }
        const bool retrieved = RelayRetrieveFile(name, size);
        if (retrieved && lastFileArrived)
            noteArrived(entry, false);
        if (!retrieved) {
            relayAllStored = false;
            if (stsInfo.status.load() == kStatusStop)
                return RelayStopped();
            if (ShouldStop())
                return false;
            if (state == kFtpFileIncompl || state == kFtpFileExistErr)
                return false;
            const int answer =
                AskRelayItemQuestion(displayName != nullptr ? displayName : entry->cname.Get(), more);
            if (answer == kAnswerStop || state == kFtpDiskFullErr)
                return false;
            state = kFtpNoErr;
        }
        if (ShouldStop())
            return false;
    }

    if (stsInfo.status.load() == kStatusStop)
        return RelayStopped();
    levelArrivedWhole = entriesArrived == entriesMet;
    // The end of this level. The top level ends the copy; a folder's end is answered.
    stsInfo.name = CString();
    stsInfo.size = 0;
    stsInfo.isFolder = false;
    stsInfo.moreFollow = false;
    stsInfo.done = true;
    if (top) {
        RelaySignal(kNoStatus);
        return true;
    }
    if (RelayExchange() == kStatusStop)
        return RelayStopped();
    return true;
}

bool CFtpClient::RelayRetrieveFile(const char* remoteName, UInt64 size) {
    const bool text =
        transferType == "X" ? NameMatchesPatterns(patternList, remoteName) : transferType == "A";
    textTransfer = text;
    progressText = text ? gStatASCII : gStatBINAR;
    CString shown;
    MakeServerCString(&shown, remoteName);
    progressText += shown;
    SendText(kMsgStatusText, progressText.Get());
    fileDoneBytes = 0;
    lastFileArrived = false;

    // Whatever happens from here, the target hears of this file's end exactly once.
    auto tellUnreadable = [&](int failed) {
        blockLength = kUnreadableFile;
        const UInt32 answer = RelayExchange();
        if (answer != kStatusStop || !ShouldStop())
            state = failed;
        return false;
    };

    const bool typeOk =
        transferType != "X" || currentType == (text ? 1 : 0) || SendUploadType(text ? "A" : "I");
    if (!typeOk || !OpenDataConnection("RETR", remoteName, pretState == 0, 0)) {
        const int failed = state != kFtpNoErr ? state : kFtpRecvDataErr;
        CloseDataConnection();
        return tellUnreadable(failed);
    }
    state = kFtpNoErr;
    UInt64 received = 0;
    // A retrieve ends early by closing this side of the data connection: the server answers the RETR with
    // one reply (426, or 226 when it had sent everything), whereas an ABOR is not answered by every server.
    // A copy that goes on after a skipped file waits longer for it: without it the session is given up.
    auto abortRetrieve = [&](int replyWait = kRetrieveStopWaitSeconds) {
        WithStopLowered(*this, [&] {
            const int kept = state;
            state = kFtpNoErr;
            CloseDataConnection();
            EndTransfer(false, replyWait, false);
            state = kept;
        });
    };

    for (;;) {
        const int n = ReadData(kTransferBlockBytes);
        if (n == kSockStopped || n == kSockAborted) {
            const int stopState = state;
            RelaySignal(kStatusStop);
            abortRetrieve();
            state = stopState;
            return false;
        }
        if (n < 0) {
            const int failed = state;
            if (state != kFtpClosedErr && state != kFtpRecvErr)
                abortRetrieve(kStopEndWaitSeconds);
            else
                CloseDataConnection();
            return tellUnreadable(failed != kFtpNoErr ? failed : kFtpRecvDataErr);
        }
        if (n == 0) {
            // The server's word on the file comes first: a file it could not send whole is not offered as
            // finished.
            const bool ended = EndTransfer(false, 0, true);
            if (!ended || state != kFtpNoErr)
                return tellUnreadable(state != kFtpNoErr ? state : kFtpRecvDataErr);
            blockLength = 0;
            const UInt32 answer = RelayExchange();
            if (answer == kStatusStop)
                return false;
            if (answer == kStatusSkip) {
                // The target could not store it and asked its own question.
                relayAllStored = false;
                state = kFtpNoErr;
                return true;
            }
            if (received == size)
                SendProgress(-1, size, false);
            lastFileArrived = true;
            return true;
        }
        blockLength = n;
        const UInt32 answer = RelayExchange();
        if (answer == kStatusStop) {
            abortRetrieve();
            return false;
        }
        if (answer == kStatusSkip) {
            relayAllStored = false;
            abortRetrieve(kStopEndWaitSeconds);
            state = kFtpNoErr;
            return true;
        }
        received += static_cast<UInt64>(n);
        SendProgress(n, size, false);
    }
}
