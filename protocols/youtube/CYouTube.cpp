/*
 * Runs the session and listing of the video-service client. The constructor makes this object the
 * delegate of a service wrapper it keeps for its whole life; Connect and Login only store the host
 * and credentials. ListFolder starts a fetch of the account's uploads and polls until the wrapper
 * stops collecting. ListIntoFile then turns the nodes into entries and moves the wrapper a page
 * on, or back to its first page after a short page, so repeated ListFolder calls walk every page.
 * Main-thread waits keep serving queued main-thread calls, which lets a worker still inside a
 * start finish.
 */
#include "protocols/youtube/CYouTube.h"

#include "foundation/FoundationConstants.h"
#include "foundation/threads/CThread.h"
#include "protocols/youtube/MainThreadCall.h"
#include "protocols/youtube/YTBridge.h"
#include "protocols/youtube/YouTubeConstants.h"

#include <QUrl>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Disconnect waits at most 35 checks of 100 ms, about 3.5 s, for the running command to end.
constexpr int kListPollMs = 200;
constexpr int kDisconnectChecks = 35;
constexpr int kDisconnectCheckMs = 100;
// The byte limit for reply texts and titles. Ids and links are cut at 31 and 1023 bytes.
constexpr size_t kTextBytes = 2047;

// The text cut to at most that many bytes without splitting a character.
QByteArray Utf8Cut(const QString& text, size_t limit) {
    QByteArray bytes = text.toUtf8();
    if (static_cast<size_t>(bytes.size()) <= limit)
        return bytes;
    qsizetype cut = static_cast<qsizetype>(limit);
    // Steps back over continuation bytes (10xxxxxx), so the cut falls on a character's first byte.
    // For example, limit 4 on "abcé" (a b c C3 A9): byte 4 is A9, byte 3 is C3, so the result is
    // "abc".
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    return bytes.left(cut);
}

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A wait of the main thread for the worker: the worker may be waiting for a call on the main thread (the
// cancel of its request, the release of a downloader), so those calls run meanwhile.
void PauseServingCalls(int ms) {
    constexpr int kStepMs = 5;
    // Queued calls are served every 5 ms, so a 100 ms pause serves them 20 times.
    for (int waited = 0; waited < ms; waited += kStepMs) {
        ServeMainThreadCalls();
        SleepMs(kStepMs);
    }
}

} // namespace

const YouTubeVideoObject* YouTubeVideoObject::Of(const FileInfoClass* item) {
    // dynamic_cast makes entries carrying any other object type answer null.
    return item ? dynamic_cast<const YouTubeVideoObject*>(cf::AsObject(item->object)) : nullptr;
}

CYouTube::CYouTube(const char* text) : CFtpClient(text) {
    service = YTServiceCreate();
    YTServiceSetDelegate(service, this);
    // The page size set here is the count ListIntoFile compares each page against.
    YTServiceSetPageSize(service, filesPerPage);
}

CYouTube::~CYouTube() {
    // The run must be over before the wrapper it polls goes; a worker waiting for a start on the main
    // thread gives it up on the stop request, and one waiting for its cancel there is served.
    RequestStop();
    // A pause that serves calls, unlike a plain sleep, lets the worker's pending main-thread call
    // run, so IsRunning can turn false.
    while (IsRunning())
        PauseServingCalls(5);
    StopAndWaitForRun();
    // The wrapper is destroyed only after the run is over.
    YTServiceDestroy(service);
    service = nullptr;
    ClearPendingUploads();
}

// ---- Small helpers of the poll loops ----

bool CYouTube::GiveUp() {
    return abortFlag.Read() || IsStopRequested();
}

void CYouTube::SetReplyText(const QString& text) {
    reply.Clear();
    // Empty text leaves the reply cleared. Longer text is cut at 2047 bytes on a character
    // boundary.
    if (!text.isEmpty())
        reply.AddLine(Utf8Cut(text, kTextBytes).constData(), false);
}

void CYouTube::AppendAbortText() {
    const QString before = QString::fromUtf8(reply.GetText() != nullptr ? reply.GetText() : "");
    // The abort note is appended to whatever reply text is already there.
    SetReplyText(before + QStringLiteral("Abort by User "));
}

bool CYouTube::PollDone(int periodMs, int abortState, const std::function<void()>& cancel) {
    while (!done) {
        const bool aborted = IsStopping();
        if (aborted || IsStopRequested()) {
            // IsStopping yields abortState, while a stop that is only requested yields
            // kFtpUserErr. `done` is set before `cancel` runs.
            done = true;
            state = aborted ? abortState : kFtpUserErr;
            AppendAbortText();
            if (cancel)
                cancel();
            return false;
        }
        SleepMs(periodMs);
    }
    return true;
}

// ---- Session ----

bool CYouTube::Disconnect() {
    // The abort flag and stop request go first so the worker's polls end. The loop stops early
    // when the command is idle or login, or the client is idle.
    abortFlag.Write(true);
    RequestStop();
    for (int i = 0; i < kDisconnectChecks; ++i) {
        const int running = command.Read();
        if (running == kCmdIdle || running == kCmdLogin || IsIdle())
            break;
        PauseServingCalls(kDisconnectCheckMs);
    }
    if (connected.Read())
        Trace("Disconnected\r", kTraceStatus);
    // Whether or not the worker ended within the checks, the client is marked disconnected and the
    // command idle, and the call answers true.
    connected.Write(false);
    command.Write(kCmdIdle);
    YTServiceCancelFetch(service);
    ClosePipe();
    return true;
}

bool CYouTube::GetCurrentDir(XString* out) {
    // Without an out pointer, the current directory is reset to the folder name. Either way the
    // call answers false.
    if (out != nullptr)
        *out = currentDir;
    else
        currentDir = kFolderName;
    return false;
}

bool CYouTube::ConnectAuthTls() {
    return ConnectSocket(param1.Text(), nullptr, 0);
}

bool CYouTube::Connect(int) {
    state = kFtpNoErr;
    // No request goes yet; the host named in the messages is the one the listing will reach.
    const QUrl feeds(service->Endpoints().dataService);
    // A URL port of 8080 gives "host:8080". A URL without a port gives the bare host, since port()
    // then answers -1.
    const QString shown = feeds.port() > 0 ? feeds.host() + QLatin1Char(':') + QString::number(feeds.port())
                                           : feeds.host();
    host = shown.toUtf8().constData();
    connected.Write(true);
    // The abort flag is cleared so one left by an earlier Disconnect does not end the first wait.
    abortFlag.Write(false);
    CreatePipe();
    return true;
}

bool CYouTube::Login() {
    // An empty account name fails the login. Trimmed copies of param1 and param2 go to the wrapper
    // together with GiveUp.
    if (param1.Text() == nullptr || param1.IsEmpty())
        return false;
    user = param1;
    password = param2;
    user.Trim();
    password.Trim();
    const QString name = QString::fromUtf8(user.Text() ? user.Text() : "");
    const QString pass = QString::fromUtf8(password.Text() ? password.Text() : "");
    YTServiceSetCredentials(service, name, pass, [this] { return GiveUp(); });
    return true;
}

bool CYouTube::ChangeDir(const char*) {
    return true;
}

bool CYouTube::ChangeDirAndPwd() {
    return false;
}

bool CYouTube::ListFolderWithOptions(CFileInfoList*, int, int, int, const char*, int) {
    return true;
}

bool CYouTube::ConnectAndChangeDir(const char* folder) {
    connectAttempts = 0;
    // `param1` holds the address for Connect and is then overwritten with the user for Login.
    // queueMode makes progress count for the whole job.
    param1 = serverInfo ? serverInfo->addr : XString("");
    queueMode = true;
    if (!Connect(-1))
        return false;
    param1 = serverInfo ? serverInfo->user : XString("");
    param2 = serverInfo ? serverInfo->pass : XString("");
    param3 = serverInfo ? serverInfo->acc : XString("");
    if (!Login())
        return false;
    return ChangeDir(folder);
}

bool CYouTube::MakeAndEnterFolder(bool* folderIsNew, const XString&, XString*) {
    // The account has one folder: a local folder's videos are only collected.
    if (folderIsNew != nullptr)
        *folderIsNew = true;
    return true;
}

// ---- Listing ----

bool CYouTube::WaitForFeeds() {
    for (;;) {
        const bool aborted = abortFlag.Read();
        // The abort flag is consumed and leaves kFtpDiscErr; a stop request leaves kFtpUserErr.
        // The result reports whether the wrapper is still collecting.
        if (aborted) {
            abortFlag.Write(false);
            state = kFtpDiscErr;
            break;
        }
        if (IsStopRequested()) {
            state = kFtpUserErr;
            break;
        }
        if (!YTServiceIsWaiting(service))
            break;
        SleepMs(kListPollMs);
    }
    return YTServiceIsWaiting(service);
}

bool CYouTube::ListFolder(CFileInfoList* list, int linkFileMode, bool useCache) {
    listTarget = list != nullptr ? list : &listing;
    currentDir = kFolderName;
    // A refused fetch start or an interrupted wait cancels the fetch and overwrites the wait's
    // state with kFtpConnErr.
    if (!YTServiceFetchUploads(service, [this] { return GiveUp(); }) || WaitForFeeds()) {
        YTServiceCancelFetch(service);
        state = kFtpConnErr;
        currentDir = "";
        return false;
    }
    if (YTServiceHasError(service)) {
        const int code = YTServiceErrorCode(service);
        // 401 and 403 become a login error, and not-connected or 404 a connection error. On every
        // error, the wrapper returns to its first page and empties its list.
        if (code == 401 || code == 403) {
            state = kFtpLogin5Err;
        } else if (code == youtube::kErrNotConnected || code == 404) {
            state = kFtpConnErr;
        } else {
            state = kFtpReplyErr;
            SetReplyText(YTServiceErrorText(service));
        }
        YTServiceFirstPage(service);
        YTServiceClearList(service);
        currentDir = "";
        return false;
    }
    // Parameter "I" puts a blank folder row before the videos.
    const bool more = param1.Text() != nullptr && std::strcmp(param1.Text(), "I") == 0;
    if (more)
        listTarget->Add(new FileInfoClass("", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr),
                                          nullptr, nullptr, nullptr));
    (void)linkFileMode;
    const bool offline = param1.Text() != nullptr && std::strcmp(param1.Text(), "O") == 0;
    // A page is read only when the cache is not asked for. With "O", no list given and an offline
    // cache present, nothing is read and the call answers false.
    if (!useCache && (!offline || list != nullptr || !offlineCache)) {
        // A full page: the folder is known and the owner asks for the next one.
        if (ListIntoFile(false, listTarget, nullptr, nullptr, nullptr)) {
            currentDirValid = true;
            return true;
        }
    }
    currentDir = "";
    currentDirValid = false;
    return false;
}

bool CYouTube::ListChildFolder(CFileInfoList* list, bool) {
    // The pane puts what this brings in place of the folder's rows (a refresh after a transfer): a first page
    // alone would drop every video after it, so all pages come in the one listing.
    while (ListFolder(list, 0, false)) {
    }
    if (state != kFtpNoErr)
        return false;
    currentDir = kFolderName;
    currentDirValid = true;
    return true;
}

bool CYouTube::ListIntoFile(bool, CFileInfoList* list, FILE*, const char*, const char*) {
    // The target is the given list, else listTarget, else the client's own listing.
    CFileInfoList* target = list != nullptr ? list : (listTarget != nullptr ? listTarget : &listing);
    const QList<YouTubeVideoNode> nodes = YTServiceFetchedList(service);
    const QByteArray owner = QByteArray(user.Text() ? user.Text() : "");
    for (const YouTubeVideoNode& node : nodes) {
        // parts[0] of -1 marks an entry without a date.
        int parts[6] = {-1, 0, 0, 0, 0, 0};
        if (node.date.isValid()) {
            const QDateTime local = node.date.toLocalTime();
            // The hour is shown one on, as the service's own pages showed it.
            parts[0] = local.date().year();
            parts[1] = local.date().month();
            parts[2] = local.date().day();
            parts[3] = local.time().hour() + 1;
            parts[4] = local.time().minute();
            parts[5] = local.time().second();
        }
        const QByteArray title = Utf8Cut(node.title, kTextBytes);
        const QByteArray id = Utf8Cut(node.videoId, 31);
        const QByteArray embed = Utf8Cut(node.videoUrl, 1023);
        const QString shown = QString::fromUtf8(title);
        CFStringRef display = CFStringCreateWithQString(shown);
        auto* entry = new FileInfoClass(
            title.constData(), static_cast<UInt64>(static_cast<int64_t>(static_cast<int16_t>(node.duration))),
            kAttribVideo, parts, owner.constData(), id.constData(), embed.constData(), display);
        CFRelease(display);
        auto* object = new YouTubeVideoObject;
        object->picture = node.image;
        object->entry = node.entry;
        entry->SetCFObject(object);
        // The local reference is given up after attaching the object to the entry.
        CFRelease(object);
        target->Add(entry);
    }
    // A page shorter than filesPerPage ends the walk. With 40 per page, 40 nodes advance to the
    // next page and return true; 17 nodes reset to the first page, drop the nodes and return
    // false.
    if (nodes.size() != filesPerPage) {
        YTServiceFirstPage(service);
        YTServiceDropNodes(service);
        YTServiceClearList(service);
        return false;
    }
    YTServiceNextPage(service);
    YTServiceClearList(service);
    return true;
}

// ---- Callbacks ----

void CYouTube::ReportProgress(int64_t delta, int64_t total, bool) {
    // A total of zero or less is stored as 0. In queue mode, a positive total also becomes the
    // job's byte total.
    expectedTotal = total > 0 ? static_cast<uint64_t>(total) : 0;
    if (queueMode && total > 0)
        jobTotalBytes = static_cast<double>(total);
    SendProgress(static_cast<int>(delta), expectedTotal.load(), queueMode);
}

void CYouTube::ShowItemName(const QString& text) {
    CFStringRef shown = CFStringCreateWithQString(text);
    SendText(kMsgStatusText, shown);
    CFRelease(shown);
}

void CYouTube::SetCurrentItemSize(uint64_t size) {
    // Only the running download's entry takes the size. Between downloads, currentItem is null and
    // the size is dropped.
    if (currentItem != nullptr)
        currentItem->size = size;
}
