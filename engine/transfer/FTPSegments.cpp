#include "engine/transfer/FTPSegments.h"

#include "engine/stores/SegmentsStore.h"
#include "engine/transfer/CombineSegmentFiles.h"
#include "engine/transfer/SegmentPartFile.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/prefs/PrefsBridges.h"
#include "platform/files/FileRefs.h"

#include <QVariant>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kKeyWords[4] = {kSegmentKeyOffset, kSegmentKeySize, kSegmentKeyCurrent,
                                      kSegmentKeyOldBytesRead};
constexpr int kConnectRetries = 3, kLoginRetries = 0, kFolderRetries = 0, kOtherRetries = 2;
constexpr OSType kUnfinishedCreator = 'Kstr', kUnfinishedType = 'kest', kBlankCode = 0x20202020;

bool IsIdle(CFtpSegmentClient* client) {
    return client->GetCommand() == kCmdIdle && !client->IsRunning();
}

} // namespace

FTPSegments::FTPSegments() {
    for (int n = 0; n < 4; ++n)
        for (int k = 0; k < 4; ++k)
            keys[n][k] = QString::fromLatin1(kKeyWords[k]) + QString::number(n);
}

FTPSegments::~FTPSegments() {
    for (CFtpSegmentClient*& client : clients) {
        delete client;
        client = nullptr;
    }
    if (portName != nullptr)
        CFRelease(portName);
    for (DividableProgressbar* bar = progress; bar != nullptr;) {
        DividableProgressbar* next = bar->next;
        delete bar;
        bar = next;
    }
}

double FTPSegments::Now() const {
    if (clock)
        return clock();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

UInt64 FTPSegments::MinimumSize() const {
    if (minSegmentSize != 0)
        return minSegmentSize;
    const int64_t pref = PrefsMinSegmentSize();
    return pref > 0 ? static_cast<UInt64>(pref) : 1;
}

int FTPSegments::CountSegments(UInt64 size, UInt64 minimum) {
    int n = kSegmentCount;
    // Compared by division, so no product can overflow for any 64-bit minimum.
    while (n > 0 && minimum > size / static_cast<UInt64>(n))
        --n;
    return n == 0 ? 1 : n;
}

CFtpSegmentClient* FTPSegments::SegmentClient(int number) {
    return number >= 1 && number <= 4 ? clients[number - 1] : nullptr;
}

bool FTPSegments::UpdateProgress(int number, int bytes) {
    CFtpSegmentClient* client = SegmentClient(number);
    if (client == nullptr || progress == nullptr)
        return false;
    if (bytes > 0)
        client->fileDoneBytes += bytes;
    const UInt64 size = client->rangeSize.load();
    // A range without a size has no share to show, and so no end to report.
    if (size == 0)
        return false;
    const short percent = static_cast<short>(std::min(100.0, client->fileDoneBytes * 100.0 / size));
    if (DividableProgressbar* part = progress->parts[number - 1])
        part->percent.Write(percent);
    if (owner == nullptr)
        return percent >= 100;
    const double elapsed = Now() - owner->startTime;
    double rate = elapsed > 0 ? client->fileDoneBytes / elapsed : 0;
    if (rate <= 0)
        rate = 0.1;
    client->expectedDuration.Write(static_cast<unsigned long>(size / rate));
    return percent >= 100;
}

void FTPSegments::SendToOwner(int id) {
    if (owner != nullptr && progress != nullptr && progress->control != nullptr)
        owner->CPortComm::SendData(id, nullptr, 0, true);
}

void FTPSegments::SetPartPercent(int index, short percent) {
    if (progress != nullptr && progress->parts[index] != nullptr)
        progress->parts[index]->percent.Write(percent);
}

void FTPSegments::SetKeys(CFtpSegmentClient* client, int keyIndex) {
    client->keyOffset = keys[keyIndex][0];
    client->keySize = keys[keyIndex][1];
    client->keyCurrent = keys[keyIndex][2];
    client->keyOldBytesRead = keys[keyIndex][3];
}

void FTPSegments::WriteClientRange(CFtpSegmentClient* c) {
    // A client continues its row range after the bytes earlier runs (or a given-up segment) received: the
    // row keeps the range's first byte and counts those bytes as old, so it always tells what is still owed.
    const UInt64 old = c->oldBytesRead;
    std::lock_guard<std::mutex> guard(infoMutex);
    info[c->keyOffset] = qint64(c->rangeStart - old);
    info[c->keySize] = qint64(old + c->rangeSize.load());
    info[c->keyCurrent] = qint64(c->received.load());
    info[c->keyOldBytesRead] = qint64(old);
}

bool FTPSegments::Install(int index, CFtpSegmentClient* client) {
    // The window's progress manager reads the list under the lock.
    CFtpSegmentClient* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock);
        old = clients[index];
        clients[index] = client;
    }
    delete old;
    return client != nullptr;
}

CFtpSegmentClient* FTPSegments::NewClient(int index, bool withOwner) {
    // The part file first: a client made with the owner takes the owner's connection, which deleting it
    // again would close.
    std::string partPath;
    int partFd = -1;
    if (!CreateSegmentPartFile(&partPath, &partFd))
        return nullptr;
    auto* client = new CFtpSegmentClient(withOwner ? owner : nullptr, 0, 0);
    client->partPath = partPath;
    client->partFd = partFd;
    client->SetServerInfo(&server);
    client->SetTraceLevel(traceLevel);
    if (portName != nullptr) {
        client->ConnectToPort(portName);
        client->CreatePipe();
    }
    if (owner != nullptr) {
        client->startTime = owner->startTime.load();
        client->jobTotalBytes = owner->jobTotalBytes.load();
        client->remainStartTime = owner->remainStartTime.load();
        client->useAltDone = owner->useAltDone;
    }
    client->passive = passiveMode;
    client->info = &info;
    client->infoMutex = &infoMutex;
    client->segmentIndex = index + 1;
    client->connectRetries = kConnectRetries;
    client->loginRetries = kLoginRetries;
    client->folderRetries = kFolderRetries;
    client->otherRetries = kOtherRetries;
    SetKeys(client, index);
    return client;
}

bool FTPSegments::SaveToStore() {
    if (owner == nullptr)
        return false;
    QVariantMap copy;
    {
        std::lock_guard<std::mutex> guard(infoMutex);
        copy = info;
    }
    return SaveSegmentsInfo(GetSegmentsDB(&owner->stores, true), copy, targetPath.c_str());
}

void FTPSegments::SetupBars() {
    if (progress == nullptr)
        return;
    totalBarWidth = progress->frameWidth;
    const float width = segmentCount > 0 ? totalBarWidth / static_cast<float>(segmentCount) : 0;
    float start = progress->originX;
    for (uint32_t i = 0; i < segmentCount; ++i) {
        if (clients[i] == nullptr)
            continue;
        clients[i]->barStart = start;
        clients[i]->barWidth = width;
        clients[i]->barMarker = 1;
        start += width;
    }
    SendToOwner(kMsgSegment15);
}

int FTPSegments::StartSegments() {
    auto fail = [this] {
        result = kResultFailed;
        ok = false;
        FinishSegments();
        // Set after the hand-back, which clears the owner's state. No range ran, so there is nothing to
        // combine and no target to make.
        segmentCount = 0;
        resultState = kFtpFileWriteErr;
        if (owner != nullptr) {
            owner->questionButtons = 7;
            owner->state = kFtpFileWriteErr;
        }
        return -1;
    };
    fileManager = std::make_unique<KestSegmentFileManager>(targetPath, fileSize);
    if (clients[0] == nullptr && !Install(0, NewClient(0, true)))
        return fail();
    clients[0]->fileManager = fileManager.get();
    // The inherited connection is logged in already: binary type and it may retrieve at once.
    segState[0] = clients[0]->SetBinaryType() ? kSegStartRetrieve : kSegConnect;

    const int n = CountSegments(fileSize, MinimumSize());
    segmentCount = static_cast<uint32_t>(n);
    for (int i = 1; i < n; ++i) {
        if (!Install(i, NewClient(i, false)))
            return fail();
        clients[i]->fileManager = fileManager.get();
        segState[i] = kSegConnect;
    }
    const UInt64 size = fileSize / static_cast<UInt64>(n);
    for (int i = 0; i < n; ++i) {
        CFtpSegmentClient* c = clients[i];
        c->rangeStart = static_cast<UInt64>(i) * size;
        c->rangeSize = i == n - 1 ? fileSize - c->rangeStart : size;
        c->lastSegment = i == n - 1;
        c->received = 0;
        c->oldBytesRead = 0;
        WriteClientRange(c);
    }
    phase = kPhaseRunning;
    SetupBars();
    return 0;
}

int FTPSegments::ResumeSegments() {
    segmentCount = 4;
    for (int i = 0; i < kSegmentCount; ++i)
        Install(i, nullptr);
    fileManager = std::make_unique<KestSegmentFileManager>(targetPath, fileSize);
    sqlite3* db = owner != nullptr ? GetSegmentsDB(&owner->stores, true) : nullptr;
    std::optional<QVariantMap> stored =
        owner != nullptr ? LoadSegmentsInfo(db, targetPath.c_str()) : std::nullopt;
    if (!stored)
        return -1;

    // The row is trusted only while the server's file is the one it describes and the target still holds
    // every byte it claims; otherwise continuing would splice old and new bytes or leave holes.
    struct Range {
        int key;
        UInt64 start, size, earlier;
    };
    std::vector<Range> ranges;
    UInt64 claimedEnd = 0;
    bool trusted = true;
    const auto srcSize = stored->constFind(QString::fromLatin1(kSegmentKeySrcFileSize));
    if (srcSize != stored->constEnd() && static_cast<UInt64>(srcSize->toLongLong()) != fileSize)
        trusted = false;
    for (int n = 0; n < kSegmentCount && trusted; ++n) {
        if (!stored->contains(keys[n][0]))
            continue;
        const UInt64 start = static_cast<UInt64>(stored->value(keys[n][0]).toLongLong());
        UInt64 size = static_cast<UInt64>(stored->value(keys[n][1]).toLongLong());
        const UInt64 current = static_cast<UInt64>(stored->value(keys[n][2]).toLongLong());
        const UInt64 old = static_cast<UInt64>(stored->value(keys[n][3], qint64(0)).toLongLong());
        if (size == 0 && current == 0 && old == 0)
            continue; // a slot the download never used
        if (start > fileSize) {
            trusted = false;
            break;
        }
        // No range reaches past the end of the file as it is now ("to the end" rows included).
        size = std::min(size, fileSize - start);
        const UInt64 earlier = std::min(current + old, size);
        ranges.push_back({n, start, size, earlier});
    }
    // Every byte no range still owes arrived in an earlier run, also where no range covers it (a plain
    // download's row owes only its tail; a split's finished range leaves the row): the target must reach the
    // end of the highest such byte.
    UInt64 owedBytes = 0;
    if (trusted) {
        std::vector<std::pair<UInt64, UInt64>> owed;
        for (const Range& r : ranges)
            if (r.earlier < r.size)
                owed.emplace_back(r.start + r.earlier, r.start + r.size);
        std::sort(owed.begin(), owed.end());
        UInt64 at = 0;
        for (const auto& [from, to] : owed) {
            if (from > at)
                claimedEnd = from;
            if (to > at) {
                owedBytes += to - std::max(from, at);
                at = to;
            }
        }
        if (at < fileSize)
            claimedEnd = fileSize;
    }
    if (trusted && claimedEnd > 0 &&
        (access(targetPath.c_str(), F_OK) != 0 || GetPathFileSize(targetPath.c_str()) < claimedEnd))
        trusted = false;
    if (!trusted) {
        DeleteSegmentsEntry(db, targetPath.c_str());
        info = QVariantMap();
        segmentCount = 0;
        return -2;
    }

    info = *stored;
    bytesDone = fileSize - owedBytes;
    int kept = 0;
    for (const Range& r : ranges) {
        if (r.earlier >= r.size)
            continue;
        CFtpSegmentClient* c = NewClient(kept, kept == 0);
        if (c == nullptr) {
            if (owner != nullptr) {
                owner->questionButtons = 7;
                owner->state = kFtpFileWriteErr;
            }
            return -1;
        }
        c->fileManager = fileManager.get();
        SetKeys(c, r.key);
        c->rangeStart = r.start + r.earlier;
        c->rangeSize = r.size - r.earlier;
        c->received = 0;
        // Bytes before this run's start are counted here, so the next resume begins where this run ended.
        c->oldBytesRead = r.earlier;
        WriteClientRange(c);
        segState[kept] = kSegConnect;
        Install(kept++, c);
    }
    segmentCount = static_cast<uint32_t>(kept);
    if (kept == 0) {
        info = QVariantMap();
        return -2;
    }
    // The highest range runs to the end of the file.
    int last = 0;
    for (int i = 1; i < kept; ++i)
        if (clients[i]->rangeStart > clients[last]->rangeStart)
            last = i;
    clients[last]->lastSegment = true;
    if (clients[0]->SetBinaryType())
        segState[0] = kSegStartRetrieve;
    phase = kPhaseRunning;
    SetupBars();
    startTime = Now();
    return 0;
}

void FTPSegments::StartRetrieve(int index) {
    CFtpSegmentClient* c = clients[index];
    retryAt[index] = -1;
    c->retrieveEnded = false;
    c->rangeComplete = false;
    c->mayRetrieve = true;
    c->stopAfterBlock = false;
    if (!c->BeginAsyncCommand(kCmdRetrieveSegment, &remoteName)) {
        // Busy: tried again next tick.
        segState[index] = kSegStartRetrieve;
        return;
    }
    activeShared.Write(++activeCount);
    segState[index] = kSegRetrieving;
}

void FTPSegments::Retry(int index, int32_t* counter, int nextState) {
    if ((*counter)-- > 0) {
        retryAt[index] = Now() + retryDelaySeconds;
        retryState[index] = nextState;
        segState[index] = kSegWaitingRetry;
    } else {
        retryAt[index] = -1;
        segState[index] = kSegGivenUp;
    }
}

void FTPSegments::FireDueRetries() {
    const double now = Now();
    for (uint32_t i = 0; i < segmentCount; ++i) {
        if (segState[i] == kSegWaitingRetry && retryAt[i] >= 0 && now >= retryAt[i]) {
            retryAt[i] = -1;
            if (clients[i] != nullptr)
                clients[i]->reconnectNeeded = false;
            segState[i] = retryState[i];
        }
    }
}

void FTPSegments::Disconnect(CFtpSegmentClient* client) {
    client->CloseControlConnection();
    client->connected.Write(false);
}

void FTPSegments::VisitSegment(int i) {
    CFtpSegmentClient* c = clients[i];
    const int st = segState[i];
    // A given-up segment keeps nothing going; a finished one only while it finds work to take over.
    if (st != kSegGivenUp && st != kSegComplete && c != nullptr)
        idleRound = false;
    if (c == nullptr)
        return;
    switch (st) {
    case kSegConnect:
        if (connectSegment) {
            if (connectSegment(c) && c->SetBinaryType()) {
                c->mayRetrieve = true;
                if (c->rangeComplete)
                    segState[i] = kSegComplete;
                else
                    StartRetrieve(i);
            } else {
                Disconnect(c);
                Retry(i, &c->connectRetries, kSegConnect);
            }
            return;
        } else {
            XString security(owner != nullptr && owner->tlsOn ? "SSL" : "");
            SCommandStrings strings{&host, &security, nullptr};
            if (c->BeginAsyncCommand(kCmdConnect, &strings))
                segState[i] = kSegConnecting;
        }
        return;
    case kSegConnecting:
        if (!IsIdle(c))
            return;
        if (c->connected.Read()) {
            segState[i] = kSegConnected;
            SCommandStrings strings{&user, &password, &account};
            if (c->BeginAsyncCommand(kCmdLogin, &strings))
                segState[i] = kSegLoggingIn;
        } else {
            Retry(i, &c->connectRetries, kSegConnect);
        }
        return;
    case kSegLoggingIn:
        if (!IsIdle(c))
            return;
        if (c->state == kFtpNoErr) {
            c->SetBinaryType();
            if (c->BeginAsyncCommand(kCmdChangeDir, &remoteFolder))
                segState[i] = kSegChangingFolder;
        } else {
            Retry(i, &c->loginRetries, kSegConnecting);
        }
        return;
    case kSegChangingFolder:
        if (!IsIdle(c))
            return;
        if (c->state == kFtpNoErr) {
            c->mayRetrieve = true;
            if (c->rangeComplete)
                segState[i] = kSegComplete;
            else
                StartRetrieve(i);
        } else {
            Retry(i, &c->folderRetries, kSegLoggingIn);
        }
        return;
    case kSegStartRetrieve:
        StartRetrieve(i);
        return;
    case kSegRetrieving: {
        if (!IsIdle(c))
            return;
        activeShared.Write(--activeCount);
        c->retrieveEnded = true;
        const int state = c->state;
        if (state == kFtpNoErr || state == kFtpUserErr) {
            if (c->rangeComplete) {
                segState[i] = kSegComplete;
                SetPartPercent(i, 100);
                if (c->reachedEndOfFile)
                    fileEnd = std::min(fileEnd, c->rangeStart + c->received.load());
            } else if (c->reconnectNeeded) {
                c->mayRetrieve = false;
                Disconnect(c);
                Retry(i, &c->connectRetries, kSegConnect);
            } else if (state == kFtpUserErr) {
                segState[i] = kSegGivenUp;
            } else if (c->lastRetrieveBytes > 0) {
                // Cut short over a sound connection: the rest of the range is asked for again at once.
                StartRetrieve(i);
            } else {
                // Nothing came: the server may have no bytes there at all (its file is shorter than
                // listed). Counted, so the range ends given up instead of being asked for on every tick.
                Retry(i, &c->otherRetries, kSegStartRetrieve);
            }
            return;
        }
        if (state == kFtpFileWriteErr && owner != nullptr) {
            const short write = fileManager ? fileManager->ReadWriteState() : 0;
            const bool full = write == KestSegmentFileManager::kWriteDiskFull;
            if (full || write == KestSegmentFileManager::kWriteFatal ||
                write == KestSegmentFileManager::kWriteOther) {
                resultState = full ? kFtpDiskFullErr : kFtpFileWriteErr;
                result = kResultFailed;
                ok = false;
                FinishSegments();
                // Set after the hand-back, which clears the owner's state.
                owner->questionButtons = full ? 1 : 7;
                owner->state = resultState;
                return;
            }
        }
        // Another error: the record's length was written by the retrieve; a new connection continues.
        if (c->reconnectNeeded) {
            Disconnect(c);
            Retry(i, &c->connectRetries, kSegConnect);
        } else if (--c->otherRetries < 1) {
            segState[i] = kSegGivenUp;
        } else {
            Disconnect(c);
            retryAt[i] = Now() + retryDelaySeconds;
            retryState[i] = kSegConnect;
            segState[i] = kSegWaitingRetry;
        }
        return;
    }
    case kSegComplete:
        if (RebalanceSegment(i) == 0)
            idleRound = false;
        return;
    default:
        return;
    }
}

int FTPSegments::RebalanceSegment(int i) {
    CFtpSegmentClient* taker = clients[i];
    if (taker == nullptr || taker->reconnectNeeded || !taker->mayRetrieve)
        return -1;
    // 1. A given-up (then a waiting) segment's unfinished range is taken over whole.
    for (int wanted : {static_cast<int>(kSegGivenUp), static_cast<int>(kSegWaitingRetry)}) {
        for (uint32_t j = 0; j < segmentCount; ++j) {
            CFtpSegmentClient* giver = clients[j];
            if (static_cast<int>(j) == i || segState[j] != wanted || giver == nullptr ||
                giver->rangeComplete || taker->barMarker != 0)
                continue;
            retryAt[j] = -1;
            // The giver's bytes stay in its part file; the taker continues after them in a new record and
            // under the giver's keys, whose row range then counts those bytes as received earlier.
            const UInt64 got = giver->received.load();
            const UInt64 giverSize = giver->rangeSize.load();
            taker->rangeStart = giver->rangeStart + got;
            taker->rangeSize = giverSize > got ? giverSize - got : 0;
            taker->received = 0;
            taker->oldBytesRead = giver->oldBytesRead + got;
            taker->lastSegment = giver->lastSegment.load();
            taker->keyOffset = giver->keyOffset;
            taker->keySize = giver->keySize;
            taker->keyCurrent = giver->keyCurrent;
            taker->keyOldBytesRead = giver->keyOldBytesRead;
            WriteClientRange(taker);
            taker->retrieveEnded = false;
            if (progress != nullptr)
                progress->parts[i] = progress->parts[j];
            {
                std::lock_guard<std::mutex> guard(lock);
                partPaths[j] = giver->partPath;
                giver->partPath.clear();
                delete giver;
                clients[j] = nullptr;
            }
            segState[j] = kSegGivenUp;
            segState[i] = kSegStartRetrieve;
            ++takeOvers;
            return 0;
        }
    }
    // 2. A running segment expected to take long gives away the second half of what it still has to do.
    const UInt64 minimum = MinimumSize();
    for (uint32_t j = 0; j < segmentCount; ++j) {
        CFtpSegmentClient* runner = clients[j];
        if (static_cast<int>(j) == i || segState[j] != kSegRetrieving || runner == nullptr ||
            taker->barMarker != 0 || runner->expectedDuration.Read() <= splitAfterSeconds)
            continue;
        const UInt64 oldSize = runner->rangeSize.load();
        const UInt64 got = runner->received.load();
        const UInt64 remaining = got >= oldSize ? 0 : oldSize - got;
        if (remaining / 2 < minimum)
            continue;
        const UInt64 newSize = got + remaining / 2;
        // The end of the file changes hands before the range shrinks, so the running retrieve never takes
        // the server's end of data inside the taker's part for its own.
        const bool runnerWasLast = runner->lastSegment.exchange(false);
        runner->rangeSize = newSize;
        taker->rangeStart = runner->rangeStart + newSize;
        taker->rangeSize = oldSize - newSize;
        taker->received = 0;
        taker->oldBytesRead = 0;
        taker->retrieveEnded = false;
        taker->lastSegment = runnerWasLast;
        {
            // Measured from the row range's first byte, which lies the runner's earlier bytes before its
            // start in this run.
            std::lock_guard<std::mutex> guard(infoMutex);
            info[runner->keySize] = qint64(runner->oldBytesRead + newSize);
        }
        // The taker's own keys: its finished range is in its part file, and no other segment uses them.
        WriteClientRange(taker);
        segState[i] = kSegStartRetrieve;
        ++splits;
        if (progress != nullptr && progress->parts[j] != nullptr) {
            const float w = progress->parts[j]->width.Read();
            const float f = newSize > 0 ? static_cast<float>(got) / static_cast<float>(newSize) : 0;
            const float w2 = (w - static_cast<float>(static_cast<int>(w * f))) * 0.5f;
            const float w1 = w - w2;
            SetPartPercent(i, 100);
            if (w1 > progress->height && w2 > progress->height) {
                runner->barWidth = w1;
                runner->barMarker = 2;
                taker->barStart = runner->barStart + w1;
                taker->barWidth = w2;
                taker->barMarker = 1;
                SendToOwner(kMsgSegment15);
            }
        }
        return 0;
    }
    return -1;
}

bool FTPSegments::AllSegmentsStopped() {
    std::lock_guard<std::mutex> guard(lock);
    for (CFtpSegmentClient* c : clients)
        if (c != nullptr && !c->retrieveEnded)
            return false;
    return true;
}

bool FTPSegments::AllSegmentsComplete() {
    std::lock_guard<std::mutex> guard(lock);
    bool all = true;
    for (CFtpSegmentClient* c : clients)
        if (c != nullptr && !c->rangeComplete)
            all = false;
    allComplete = all;
    return all;
}

void FTPSegments::FailRun() {
    result = kResultFailed;
    ok = false;
    FinishSegments();
    // Set after the hand-back, which clears the owner's state: the end reports the unfilled ranges.
    owner->state = kFtpClosedErr;
}

void FTPSegments::FinishSegments() {
    for (double& at : retryAt)
        at = -1;
    SendToOwner(kMsgSegment14);
    ReleaseSegmentClients();
    phase = kPhaseEnded;
}

void FTPSegments::ReturnConnectionToOwner() {
    if (owner == nullptr)
        return;
    bool handed = false;
    bool sawAbortError = false;
    for (CFtpSegmentClient* c : clients) {
        if (c == nullptr || !c->connected.Read() || c->controlSocket < 0)
            continue;
        if (c->state == kFtpAbortErr)
            sawAbortError = true;
        if (!handed && !c->reconnectNeeded && c->mayRetrieve && IsIdle(c)) {
            c->state = kFtpNoErr;
            // The control connection goes back whole: socket and TLS state change hands, never shared.
            owner->controlSocket = c->controlSocket;
            owner->controlTls = c->controlTls;
            owner->controlTlsUp = c->controlTlsUp;
            owner->pendingBytes = c->pendingBytes;
            std::memcpy(owner->pendingBuffer, c->pendingBuffer, sizeof owner->pendingBuffer);
            c->controlSocket = -1;
            c->controlTls = nullptr;
            c->controlTlsUp = false;
            c->connected.Write(false);
            owner->connected.Write(true);
            handed = true;
        } else {
            c->mayRetrieve = false;
            if (IsIdle(c))
                Disconnect(c);
        }
    }
    if (!handed) {
        // An earlier reason for the end stays the reason.
        if (result == kResultNone)
            result = kResultReconnect;
        ok = false;
        resultState = sawAbortError ? kFtpAbortErr : kFtpClosedErr;
    }
    if (owner->state != kFtpUserErr)
        owner->state = kFtpNoErr;
}

void FTPSegments::ReleaseSegmentClients() {
    combinedBytes = 0;
    // Running retrieves end at their next block (their records stay whole), so a connection can go back to
    // the owner in step.
    for (CFtpSegmentClient* c : clients)
        if (c != nullptr)
            c->stopAfterBlock = true;
    const double limit = Now() + 30;
    for (CFtpSegmentClient* c : clients) {
        while (c != nullptr && !IsIdle(c) && Now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (c != nullptr)
            c->retrieveEnded = true;
    }
    if (owner != nullptr && !owner->abortFlag.Read())
        ReturnConnectionToOwner();
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < 4; ++i) {
        if (clients[i] == nullptr)
            continue;
        partPaths[i] = clients[i]->partPath;
        clients[i]->partPath.clear();
        delete clients[i];
        clients[i] = nullptr;
    }
}

OSErr FTPSegments::CombinePartsIntoTarget() {
    if (owner != nullptr)
        owner->fileDoneBytes = 0;
    // The bytes here arrived already: a stop or an abort of the download still keeps them, so the row saved
    // after combining lets the next run go on from them. Only a stop asked while combining (an impatient
    // disconnect) ends it early.
    auto stop = [this] { return owner != nullptr && owner->IsStopRequested(); };
    auto copied = [this](UInt64 n) { combinedBytes += n; };
    const OSErr error = CombineSegmentPartPaths(partPaths, targetPath, stop, copied, true);
    for (std::string& path : partPaths)
        if (access(path.c_str(), F_OK) != 0)
            path.clear();
    if (owner != nullptr)
        owner->SendStepProgress(-1, 0);
    return error;
}

void FTPSegments::SegmentsTick() {
    if (owner == nullptr)
        return;
    if (owner->IsStopRequested() || owner->abortFlag.Read() || stopRequested) {
        owner->state = kFtpUserErr;
        resultState = kFtpUserErr;
        FinishSegments();
        SendToOwner(kMsgSegment13);
        ended = true;
        return;
    }
    if (phase == kPhaseIdle) {
        if (StartSegments() == 0) {
            startTime = Now();
            // Written before any retrieve runs: the row then claims nothing the target lacks.
            savedAtStart = SaveToStore();
        }
        return;
    }
    if (phase != kPhaseRunning)
        return;
    FireDueRetries();
    auto endedAlready = [this] {
        if (AllSegmentsStopped() && AllSegmentsComplete()) {
            ok = true;
            FinishSegments();
            return true;
        }
        bool allGivenUp = true;
        for (uint32_t i = 0; i < segmentCount; ++i)
            if (segState[i] != kSegGivenUp)
                allGivenUp = false;
        if (allGivenUp) {
            FailRun();
            return true;
        }
        return false;
    };
    if (endedAlready())
        return;
    idleRound = true;
    for (int i = static_cast<int>(segmentCount) - 1; i >= 0 && phase == kPhaseRunning; --i) {
        if (endedAlready())
            return;
        VisitSegment(i);
    }
    if (idleRound && phase == kPhaseRunning) {
        // Nothing runs and nothing can take the unfilled ranges over: the download failed.
        if (AllSegmentsComplete())
            FinishSegments();
        else
            FailRun();
    }
}

bool FTPSegments::SegmentedDownload(const FileInfoClass& entry, const CServerInfo& serverRecord,
                                    CFStringRef port, bool resume, const XString& folder, int level) {
    traceLevel = level;
    if (port != nullptr)
        CFRetain(port);
    if (portName != nullptr)
        CFRelease(portName);
    portName = port;
    ok = true;
    segmentedMode = true;
    busyShared.Write(true);
    activeShared.Write(0);
    activeCount = 0;
    phase = kPhaseIdle;
    ended = stopped = allComplete = false;
    bytesDone = 0;
    result = kResultNone;
    resultState = 0;
    for (int i = 0; i < 4; ++i) {
        segState[i] = kSegConnect;
        retryAt[i] = -1;
        partPaths[i].clear();
    }

    server = serverRecord;
    user = server.user;
    password = server.pass;
    account = server.acc;
    CServerInfo marked(server);
    marked.name = CStringConcat(CFSTR("#"), server.name);
    const QVariantMap serverDictionary = marked.CreateDictionary();
    remoteFolder = folder;
    passiveMode = server.passive;
    XString proxyHost{""};
    if (server.GetFirewallType(nullptr) != 0 && server.GetProxyParts(&proxyHost, nullptr, nullptr) &&
        proxyHost.Length() > 0) {
        const std::string address = server.addr.Text();
        const size_t colon = address.find(':');
        const std::string tail = colon != std::string::npos && colon > 0 ? address.substr(colon) : "";
        // The segments' clients log in through the firewall themselves, composing the user as its type asks.
        host = XString((std::string(proxyHost.Text()) + tail).c_str());
    } else {
        host = server.addr;
    }

    localName = entry.cname;
    if (owner != nullptr)
        owner->segmentIndex = 10; // no command-finished message while the segments run
    remoteName = entry.name;
    permissions = entry.perm.Text();
    fileSize = entry.size;
    fileEnd = fileSize;
    targetPath = FSSpecPath(server.local);
    auto cleanUp = [this] {
        // A part not combined (a stopped or failed combine) holds nothing the row claims: the next run
        // fetches those bytes again, so the part would only fill the temporary folder.
        for (std::string& path : partPaths)
            if (!path.empty()) {
                unlink(path.c_str());
                path.clear();
            }
        busyShared.Write(false);
        {
            std::lock_guard<std::mutex> guard(infoMutex);
            info = QVariantMap();
        }
        targetPath.clear();
        fileManager.reset();
        if (owner != nullptr)
            owner->segmentIndex = 0;
        activeShared.Write(0);
        activeCount = 0;
    };
    if (targetPath.empty() || owner == nullptr) {
        ok = false;
        cleanUp();
        return false;
    }

    bool resumed = false;
    if (resume) {
        const int r = ResumeSegments();
        if (r == -1 && !IsQueueClient()) {
            ok = false;
            cleanUp();
            return false;
        }
        resumed = r == 0;
        if (resumed && segmentCount == 1) {
            // Alone, it reads to the end of the file, which the server marks by closing the data.
            CFtpSegmentClient* c = clients[0];
            c->lastSegment = true;
            c->rangeSize = fileSize - c->rangeStart;
            WriteClientRange(c);
        }
    }
    if (!resumed) {
        std::lock_guard<std::mutex> guard(infoMutex);
        info = QVariantMap();
        info.insert(QString::fromLatin1(kSegmentKeyServerInfo), serverDictionary);
        info.insert(QString::fromLatin1(kSegmentKeyFileSpec), QString::fromStdString(targetPath));
        info.insert(QString::fromLatin1(kSegmentKeySrcFileSize), qint64(fileSize));
    } else {
        std::lock_guard<std::mutex> guard(infoMutex);
        info.insert(QString::fromLatin1(kSegmentKeyServerInfo), serverDictionary);
    }
    if (progress == nullptr && !IsQueueClient()) {
        ok = false;
        phase = kPhaseEnded;
    } else if (progress != nullptr) {
        progress->parts[0] = progress;
    }

    stopRequested = false;
    savedAtStart = false;
    // A resumed run's row is written before its first retrieve, so a run that dies leaves a row matching
    // the target.
    if (resumed)
        savedAtStart = SaveToStore();
    while (phase != kPhaseEnded) {
        SegmentsTick();
        if (phase != kPhaseEnded && !AllSegmentsStopped()) {
            if (sleep)
                sleep(tickSeconds);
            else
                std::this_thread::sleep_for(std::chrono::duration<double>(tickSeconds));
        }
    }

    phase = kPhaseIdle;
    idleRound = false;
    const bool stopAsked = owner->IsStopRequested();
    if (stopAsked)
        resultState = kFtpUserErr;
    activeShared.Write(-1);
    activeCount = -1;
    const int s = owner->state;
    int final = s;
    const double combineStart = Now();
    if (stopAsked)
        owner->ClearStop();
    OSErr combined = noErr;
    if (segmentCount > 0) {
        FSRef targetRef;
        targetRef.path = targetPath;
        if (!allComplete && s != kFtpCantSegment) {
            // A part that could not be written is that error; ranges left unfilled are a file that came
            // short. Either way the download is not done.
            const bool writeFailed = s == kFtpDiskFullErr || s == kFtpFileWriteErr;
            if (!writeFailed)
                owner->questionButtons = s == kFtpClosedErr ? 43 : 11;
            final = writeFailed ? s : s == kFtpClosedErr ? kFtpFileIncompl : kFtpNoErr;
            combined = CombinePartsIntoTarget();
            // Saved after combining, so the row never claims bytes the target does not hold.
            if (combined == noErr)
                SaveToStore();
            FSRefSetTypeCreator(&targetRef, kUnfinishedCreator, kUnfinishedType);
            ok = false;
        } else {
            combined = CombinePartsIntoTarget();
            // The target ends where the server's file did: at its listed size, or earlier when it had fewer
            // bytes; nothing of an older, longer file stays behind the end.
            if (combined == noErr && GetPathFileSize(targetPath.c_str()) > fileEnd &&
                truncate(targetPath.c_str(), static_cast<off_t>(fileEnd)) != 0)
                combined = ioErr;
            if (combined == noErr)
                DeleteSegmentsEntry(GetSegmentsDB(&owner->stores, true), targetPath.c_str());
            FSRefSetTypeCreator(&targetRef, kBlankCode, kBlankCode);
        }
    }
    startTime += Now() - combineStart;
    if (stopAsked) {
        resultState = kFtpUserErr;
        ok = false;
        owner->RequestStop();
    }
    if (combined != noErr && combined != eofErr) {
        ok = false;
        const bool full = combined == dskFulErr || combined == dirFulErr;
        owner->questionButtons = full ? 1 : 7;
        final = full ? kFtpDiskFullErr : kFtpFileWriteErr;
        owner->state = final;
    }
    owner->state = ended ? resultState : final;
    cleanUp();
    return ok;
}

bool ReadSegmentsInfo(sqlite3* db, const char* id, bool existsOnly) {
    if (existsOnly)
        return SegmentsEntryExists(db, id);
    return QuerySegmentsInfo(db, id);
}

bool QuerySegmentsInfo(sqlite3* db, const char* id, const UInt64* remoteSize) {
    std::optional<QVariantMap> stored = LoadSegmentsInfo(db, id);
    if (!stored)
        return false;
    const auto srcSize = stored->constFind(QString::fromLatin1(kSegmentKeySrcFileSize));
    const bool sizeKnown = srcSize != stored->constEnd();
    const UInt64 rowFileSize = sizeKnown ? static_cast<UInt64>(srcSize->toLongLong()) : UINT64_MAX;
    if (remoteSize != nullptr && sizeKnown && rowFileSize != *remoteSize)
        return false; // the server's file is not the one the row describes
    // Every byte below the first one some range still owes is in the file; the cut goes there. Bytes of no
    // range arrived in an earlier run.
    UInt64 cut = rowFileSize;
    UInt64 claimedEnd = 0;
    for (int n = 0; n < kSegmentCount; ++n) {
        auto value = [&](const char* word) {
            return static_cast<UInt64>(
                stored->value(QString::fromLatin1(word) + QString::number(n), qint64(0)).toLongLong());
        };
        if (!stored->contains(QString::fromLatin1(kSegmentKeyOffset) + QString::number(n)))
            continue;
        const UInt64 start = value(kSegmentKeyOffset);
        const UInt64 current = value(kSegmentKeyCurrent);
        const UInt64 old = value(kSegmentKeyOldBytesRead);
        UInt64 size = value(kSegmentKeySize);
        if (size == 0 && current == 0 && old == 0)
            continue; // a slot the download never used
        if (start > rowFileSize)
            return false;
        size = std::min(size, rowFileSize - start);
        const UInt64 received = std::min(current + old, size);
        claimedEnd = std::max(claimedEnd, start + received);
        if (received < size)
            cut = std::min(cut, start + received);
    }
    cut = std::min(cut, claimedEnd);
    struct stat st;
    if (stat(id, &st) != 0 || static_cast<UInt64>(st.st_size) < claimedEnd)
        return false; // the file lacks bytes the row says arrived
    return truncate(id, static_cast<off_t>(cut)) == 0;
}
