#include "engine/transfer/CFtpSegmentClient.h"

#include "engine/transfer/SegmentPartFile.h"

#include <QVariant>
#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {
// Replies read after the NOOP that follows an abort, its own included.
constexpr int kAbortRepliesMax = 5;
} // namespace

CFtpSegmentClient::CFtpSegmentClient(CFtpClient* owner, UInt64 start, UInt64 size)
    : CFtpClient(nullptr), rangeStart(start), rangeSize(size) {
    isSegmentConnection = true;
    expectedDuration.Write(0);
    unreadBytes.Write(0);
    if (owner == nullptr)
        return;
    // The socket has one owner at a time: the giver keeps -1, so deleting either side closes nothing the
    // other still uses.
    controlSocket = owner->controlSocket;
    owner->controlSocket = -1;
    controlTls = owner->controlTls;
    controlTlsUp = owner->controlTlsUp;
    owner->controlTls = nullptr;
    owner->controlTlsUp = false;
    tlsOn = owner->tlsOn;
    pendingBytes = owner->pendingBytes;
    std::memcpy(pendingBuffer, owner->pendingBuffer, sizeof pendingBuffer);
    owner->pendingBytes = 0;
    localAddress = owner->localAddress;
    peerAddress = owner->peerAddress;
    passive = owner->passive;
    host = owner->host;
    connected.Write(owner->connected.Read());
    owner->connected.Write(false);
}

CFtpSegmentClient::~CFtpSegmentClient() {
    StopAndWaitForRun();
    CFtpClient::Disconnect();
    if (partFd >= 0)
        close(partFd);
    partFd = -1;
}

void CFtpSegmentClient::Run() {
    if (command.Read() != kCmdRetrieveSegment) {
        CFtpClient::Run();
        return;
    }
    reply.Clear();
    restState = 0;
    const bool ok = RetrieveSegment();
    // A failed retrieve keeps its state for the coordinator; a user's abort is no error.
    if (ok || state == kFtpDiscErr)
        state = kFtpNoErr;
    FreePatternList(&patternList);
    FreePatternList(&patternList2);
    command.Write(kCmdIdle);
}

bool CFtpSegmentClient::FinishTransfer(bool abort) {
    if (!readingReply) {
        CloseDataConnection();
        return true;
    }
    readingReply = false;
    if (!abort) {
        CloseDataConnection();
        return CheckTransferReply();
    }
    // ABOR goes out while the data connection is still open: a server that blocks writing to it would not
    // see the command once the connection is gone.
    const bool sent = SendAbort() > 0;
    abortSent = false; // the replies of this ABOR are read here
    CloseDataConnection();
    if (!sent)
        return false;
    // Servers answer an abort differently: 426 then 226, 225, only the transfer's own 226 when it had ended
    // already, or the transfer's summary under its 150 code and nothing for the ABOR itself (pure-ftpd). The
    // first reply comes when the server has left the transfer; a NOOP sent then marks where the rest ends
    // (sent earlier, a server still reading inside the transfer may drop it with the ABOR). Every reply
    // before the NOOP's 200 belongs to the transfer or the abort, so the next command meets an empty control
    // connection without a wait for replies that may never come.
    if (ReceiveReply(0) <= 0)
        return false;
    if (SendCommand("NOOP") <= 0)
        return false;
    for (int replies = 0; replies < kAbortRepliesMax; ++replies) {
        if (ReceiveReply(0) <= 0)
            return false;
        if (reply.code == 200)
            return true;
    }
    return false;
}

bool CFtpSegmentClient::RetrieveSegment() {
    rangeComplete = false;
    readingReply = false;
    lastRetrieveBytes = 0;
    reachedEndOfFile = false;
    const UInt64 receivedBefore = received.load();
    const UInt64 offset = rangeStart + receivedBefore;
    const bool opened = OpenDataConnection("RETR", param1.Text(), pretState == 0, offset);
    if (!opened || state == kFtpRESTNotSupp) {
        const int why = state;
        if (opened) {
            // The server refused the offset and sends from the start: none of that is ours.
            readingReply = true;
            FinishTransfer(true);
        } else {
            CloseDataConnection();
        }
        state = why;
        reconnectNeeded = true;
        return false;
    }
    readingReply = true;
    state = kFtpNoErr;
    fileDoneBytes = 0;
    lastProgressTime = 0;

    auto remaining = [this]() -> UInt64 {
        const UInt64 size = rangeSize.load();
        const UInt64 got = received.load();
        return got >= size ? 0 : size - got;
    };
    auto nextRead = [&]() -> int {
        const UInt64 left = remaining();
        if (lastSegment || left >= static_cast<UInt64>(kTransferBlockBytes))
            return kTransferBlockBytes;
        return static_cast<int>(left);
    };

    bool done = false;   // the whole range is in
    bool failed = false; // a local write failed
    bool closedAtEnd = false;
    bool endOfData = false; // the last range met the server's end of the file before its listed end
    bool firstBlock = receivedBefore == 0;
    if (firstBlock)
        lengthFieldPos = 0;
    if (remaining() == 0) {
        done = true;
    } else {
        int count = ReadData(nextRead());
        for (;;) {
            // A read error, or the server closing the data connection before the range is in: the range is
            // not done, and the coordinator fetches the rest again (a gap in the target is never left).
            if (count < 1) {
                endOfData = count == 0 && lastSegment;
                break;
            }
            if (ShouldStop() || stopAfterBlock)
                break;
            received += static_cast<UInt64>(count);
            SendStepProgress(count, static_cast<uint32_t>(segmentIndex));
            unreadBytes.Write(unreadBytes.Read() + static_cast<unsigned long long>(count));
            if (WriteSegmentData(transferBuffer, count, firstBlock, received.load()) < 1) {
                state = kFtpFileWriteErr;
                failed = true;
                break;
            }
            firstBlock = false;
            if (remaining() == 0) {
                done = true;
                SendStepProgress(-1, static_cast<uint32_t>(segmentIndex));
                // The last range ends with the file: the server closes the data connection right after it,
                // and nothing needs aborting. Bytes beyond the size we know of are not ours to keep.
                if (lastSegment && ReadData(kTransferBlockBytes) == 0)
                    closedAtEnd = true;
                break;
            }
            count = ReadData(nextRead());
        }
    }

    // The record's length, so the part file stays whole for combining and resuming.
    if (partFd >= 0 && lengthFieldPos != 0) {
        OSErr error = noErr;
        if (!WriteSegmentRecordLength(partFd, lengthFieldPos, received, &error) && fileManager != nullptr)
            fileManager->NoteWriteError(error);
    }
    const int s = state;
    bool success = false;
    bool controlFine = false;
    if (s != kFtpClosedErr) {
        // Anything the server still sends beyond the range (or after a failure) is aborted.
        const bool abort = ShouldStop() || stopAfterBlock || (done && !closedAtEnd) || failed;
        controlFine = FinishTransfer(abort);
    }
    // The server has fewer bytes than listed: an orderly end of the last range's data is the end of the
    // file, and the range ends there.
    if (endOfData && controlFine && s == kFtpNoErr) {
        rangeSize = received.load();
        reachedEndOfFile = true;
        done = true;
    }
    const bool whole = done && received.load() >= rangeSize.load();
    success = controlFine && s == kFtpNoErr && whole;
    lastRetrieveBytes = received.load() - receivedBefore;
    if (s != kFtpNoErr)
        state = s;
    rangeComplete = whole;

    if (traceLevel == kTraceLevelAll) {
        char text[64];
        std::snprintf(text, sizeof text, "Received %llu B\r",
                      static_cast<unsigned long long>(received.load()));
        Trace(text, kTraceStatus);
    }
    // A range cut short over a sound control connection is simply retrieved again from where it stopped.
    reconnectNeeded = !success && !(controlFine && s == kFtpNoErr);
    if (success)
        state = kFtpNoErr;
    return success;
}

int CFtpSegmentClient::WriteSegmentData(const void* data, int count, bool firstBlock, UInt64 totalReceived) {
    if (fileManager != nullptr && fileManager->ReadWriteState() != KestSegmentFileManager::kWriteFine)
        return -1;
    if (partFd < 0)
        return -1;
    OSErr error = noErr;
    if (firstBlock && !WriteSegmentRecordHead(partFd, rangeStart, &lengthFieldPos, &error)) {
        // The block is still written; the next call sees the state and stops.
        if (fileManager != nullptr)
            fileManager->NoteWriteError(error);
        else
            return -1;
    }
    if (!AppendSegmentData(partFd, data, static_cast<size_t>(count), &error)) {
        if (fileManager != nullptr)
            fileManager->NoteWriteError(error);
        return -1;
    }
    if (info != nullptr) {
        std::lock_guard<std::mutex> lock(*infoMutex);
        (*info)[keyCurrent] = QVariant::fromValue<qint64>(static_cast<qint64>(totalReceived));
        (*info)[keyOldBytesRead] = QVariant::fromValue<qint64>(static_cast<qint64>(oldBytesRead));
    }
    return count;
}
