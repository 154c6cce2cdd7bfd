#include "engine/ftp/CFtpClient.h"

#include "engine/ftp/OfflineCacheBridge.h"
#include "foundation/FoundationConstants.h"
#include "foundation/history/HistoryEvents.h"
#include "foundation/threads/ThreadFunctions.h"
#include "foundation/util/ConnectionURL.h"
#include "platform/cf/CFString.h"
#include "platform/strings/StringTable.h"

#include <QDateTime>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How a new command waits for the last one to end: 0.9 s in all.
constexpr int kEndingWaits = 900;
constexpr unsigned kEndingWaitMicroseconds = 1000;

// What BeginAsyncCommand copies for each kind.
enum class ParamShape { None, TwoStrings, ThreeStrings, String, StringOrEmpty, Empty, List, RequiredList };

ParamShape ShapeOf(int kind) {
    switch (kind) {
    case kCmdConnect:
    case kCmdConnectNewSocket:
    case kCmdConnectAuthTls:
        return ParamShape::TwoStrings;
    case kCmdLogin:
    case kCmdFind:
    case kCmdSetPermissions:
    case kCmdSetOwner:
        return ParamShape::ThreeStrings;
    case kCmdListFolder:
    case kCmdListSubFolder:
    case kCmdListFolderAgain:
        return ParamShape::StringOrEmpty;
    case kCmdChangeDir:
    case kCmdChangeDirIfFolder:
    case kCmdMakeDir:
    case kCmdFolderSize:
    case kCmdSetUmask:
    case kCmdChangeDirAndPwd:
    case kCmdQueryItemSize:
    case kCmdRawCommand:
    case kCmdRawCommandConsole:
    case kCmdRetrieveSegment:
        return ParamShape::String;
    case kCmdResetUmask:
        return ParamShape::Empty;
    case kCmdDownload:
    case kCmdUpload:
    case kCmdDownloadForEditor:
    case kCmdUploadFromEditor:
    case kCmdDownloadTotals:
    case kCmdUploadForSync:
    case kCmdServerCopyStart:
    case kCmdServerCopy:
    case kCmdConnectAndUpload:
        return ParamShape::RequiredList;
    case kCmdDelete:
    case kCmdRename:
    case kCmdMove:
    case kCmdItemSizes:
    case kCmdDefaultPermissions:
    case kCmdConnectAndDownload:
        return ParamShape::List;
    default:
        return ParamShape::None;
    }
}

// The kinds whose caller is handed the client's copy of the list.
bool HandsOutItems(int kind) {
    switch (kind) {
    case kCmdDownload:
    case kCmdUpload:
    case kCmdDownloadForEditor:
    case kCmdUploadFromEditor:
    case kCmdDownloadTotals:
    case kCmdUploadForSync:
    case kCmdServerCopyStart:
    case kCmdServerCopy:
        return true;
    default:
        return false;
    }
}

XString TextOrEmpty(const XString* text) {
    return text != nullptr && !text->IsNull() ? *text : XString("");
}

// A drive root is the whole text "X:\"; "C:\pub" is a folder below one.
bool IsDriveRoot(const char* path) {
    return path != nullptr && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           path[2] == '\\' && path[3] == '\0';
}

} // namespace

// ---- Pattern lists ----

void ParsePatternList(SPatternNode** head, const char* text) {
    FreePatternList(head);
    if (text == nullptr)
        return;
    const char* cursor = text;
    while (*cursor != '\0') {
        size_t length = std::strcspn(cursor, " ,;");
        if (length > 0) {
            std::string piece(cursor, length);
            auto* node = new SPatternNode;
            node->mask = new CDir;
            node->mask->SetMask(piece.c_str(), false);
            node->next = *head;
            *head = node;
        }
        cursor += length;
        if (*cursor != '\0')
            ++cursor;
    }
}

void FreePatternList(SPatternNode** head) {
    while (*head != nullptr) {
        SPatternNode* node = *head;
        *head = node->next;
        delete node->mask;
        delete node;
    }
}

// ---- Construction ----

namespace {
std::atomic<uint64_t> clientsCreated{0};
}

CFtpClient::CFtpClient(const char* text) : creationStamp(++clientsCreated) {
    if (text != nullptr)
        clientText = text;
    useAltDone = false;
}

CFtpClient::~CFtpClient() {
    // The run must be over before anything it uses goes.
    StopAndWaitForRun();
    Disconnect();
    // Kept until now for reconnects; nothing will log in again.
    password.Wipe();
    account.Wipe();
    for (XString* secret : {&param2, &param3, &savedParam2, &savedParam3})
        secret->Wipe();
    findMask.reset();
    offlineCache.reset();
    savedItems.reset();
    items.reset();
    // The transfer queue's clients keep their resume store for the history.
    CloseClientStores(&stores, logHistory);
    serverInfo.reset();
    FreePatternList(&patternList);
    FreePatternList(&patternList2);
}

// ---- Command entry ----

bool CFtpClient::BeginAsyncCommand(int kind, const void* param, CFileInfoList** outItems) {
    // An unknown kind is refused rather than started and reported done.
    if (kind < kCmdIdle || kind > kCmdLast)
        return false;

    // A keep-alive may be replaced; any other command gets 0.9 s to finish. The one whose end was just
    // reported is only returning from its thread: it is looked at every millisecond, not every tenth of a
    // second, which held the window that long between one command and the next.
    int running = command.Read();
    for (int waits = 0; running != kCmdIdle && running != kCmdNoop && waits < kEndingWaits; ++waits) {
        SleepMicroseconds(kEndingWaitMicroseconds);
        running = command.Read();
    }
    if (running != kCmdIdle && running != kCmdNoop)
        return false;

    if (kind == kCmdRerun) {
        // The saved parameters stay saved while a keep-alive still runs, so the re-run can come later.
        if (command.Read() != kCmdIdle)
            return false;
        RestoreCommandParams();
    } else {
        ClearCommandParams();
        ParamShape shape = ShapeOf(kind);
        if (kind == kCmdIdle || kind == kCmdReserved32 || kind == kCmdReserved33)
            return true;
        if (kind == kCmdConnect || kind == kCmdConnectNewSocket)
            connectAttempts = 0;
        switch (shape) {
        case ParamShape::TwoStrings:
        case ParamShape::ThreeStrings: {
            const auto* strings = static_cast<const SCommandStrings*>(param);
            if (strings != nullptr) {
                param1 = TextOrEmpty(strings->first);
                param2 = TextOrEmpty(strings->second);
                if (shape == ParamShape::ThreeStrings)
                    param3 = TextOrEmpty(strings->third);
            }
            break;
        }
        case ParamShape::String:
        case ParamShape::StringOrEmpty:
            param1 = TextOrEmpty(static_cast<const XString*>(param));
            break;
        case ParamShape::Empty:
            param1 = "";
            break;
        case ParamShape::RequiredList:
        case ParamShape::List:
            if (param == nullptr) {
                if (shape == ParamShape::RequiredList)
                    return false;
                break;
            }
            items = std::make_unique<CFileInfoList>(*static_cast<const CFileInfoList*>(param));
            if (outItems != nullptr && HandsOutItems(kind))
                *outItems = items.get();
            break;
        case ParamShape::None:
            break;
        }
    }

    // A keep-alive still running: the caller starts this kind later.
    if (command.Read() != kCmdIdle) {
        if (!paramsSaved && kind != kCmdRerun)
            storedCommand = kind;
        return false;
    }

    resultText = "";
    state = kFtpNoErr;
    abortFromOwner = false;
    const int starting = kind == kCmdRerun ? storedCommand.load() : kind;
    listingParts->Begin(listingInParts && starting == kCmdListFolder);
    command.Write(starting);
    if (kind != kCmdRerun && !paramsSaved)
        storedCommand = kind;
    std::fill(std::begin(rememberedAnswers), std::end(rememberedAnswers), 0u);
    questionButtons = kQuestionButtonsDefault;
    std::fill(std::begin(silencedReplyCodes), std::end(silencedReplyCodes), uint16_t{0});
    if (!Start(false)) {
        command.Write(kCmdIdle);
        return false;
    }
    return true;
}

bool CFtpClient::RequestStop() {
    CThread::RequestStop();
    paramsSaved = false;
    return true;
}

void CFtpClient::SaveCommandParams() {
    savedParam1 = param1;
    savedParam2 = param2;
    savedParam3 = param3;
    savedItems.reset(items ? new CFileInfoList(*items) : nullptr);
    paramsSaved = true;
}

void CFtpClient::ForgetSavedCommandParams() {
    savedParam1 = "";
    savedParam2.Wipe();
    savedParam3.Wipe();
    savedItems.reset();
    paramsSaved = false;
    storedCommand = kCmdIdle;
}

void CFtpClient::RestoreCommandParams() {
    param1 = savedParam1;
    param2 = savedParam2;
    param3 = savedParam3;
    items.reset(savedItems ? new CFileInfoList(*savedItems) : nullptr);
    const int rerun = storedCommand.load(); // the kind the re-run starts
    ForgetSavedCommandParams();
    storedCommand = rerun;
    uploadRestart = true;
}

void CFtpClient::ClearCommandParams() {
    param1 = "";
    // The last login's password or account may still be here.
    param2.Wipe();
    param3.Wipe();
    items.reset();
}

// ---- The worker ----

void CFtpClient::Run() {
    int kind = command.Read();
    reply.Clear();
    lastSpeed = 0;
    state = kFtpNoErr;
    commandStarted = true;
    // The folder a change of folder starts from, for its history line.
    XString startFolder = currentDir;
    QDateTime started = QDateTime::currentDateTimeUtc();

    bool ok = DispatchCommand(kind);

    QDateTime ended = QDateTime::currentDateTimeUtc();
    if (logHistory && kind == kCmdLogin) {
        AddHistoryEvent(host, user, "-", kHistoryLogin, reply.code, reply.GetText(), started, ended);
    } else if (logHistory && kind == kCmdChangeDir) {
        XString file = param1;
        if (!param1.IsAbsolutePath(pathStyle))
            file = XStringConcat(XStringConcat(startFolder, "/"), param1);
        AddHistoryEvent(host, user, file, kHistoryChangeDir, reply.code, reply.GetText(), started, ended);
    }
    // Only this kind is forgotten: the main thread may have just kept another one while a keep-alive ran.
    int done = kind;
    if (ok)
        storedCommand.compare_exchange_strong(done, kCmdIdle);
    // A failed command keeps its error for the main thread; a user's abort is no error. A rename keeps
    // whatever it left, and so does a TLS probe that succeeded: its state 16 tells the owner that the
    // greeting refused us.
    const bool keepsState = kind == kCmdRename || (kind == kCmdConnectAuthTls && ok);
    if (!keepsState && (ok || state == kFtpDiscErr))
        state = kFtpNoErr;
    FreePatternList(&patternList);
    FreePatternList(&patternList2);
    // Segment connections report to their owner, not to the main thread.
    if (segmentIndex == 0)
        SendFinished();
    command.Write(kCmdIdle);
}

bool CFtpClient::DispatchCommand(int kind) {
    switch (kind) {
    case kCmdConnect:
        return Connect(-1);
    case kCmdConnectNewSocket:
        return ConnectNewSocket();
    case kCmdLogin:
        return Login();
    case kCmdListFolder:
    case kCmdListFolderAgain:
        return ListFolder(nullptr, 0, false);
    case kCmdListSubFolder:
        return ListSubfolder();
    case kCmdChangeDir:
    case kCmdChangeDirIfFolder:
        return ChangeDir(param1.Text());
    case kCmdChangeDirUp:
        return ChangeDirUp();
    case kCmdGetCurrentDir:
        return GetCurrentDir(nullptr);
    case kCmdDownload:
    case kCmdDownloadForEditor:
        return DownloadItems(false);
    case kCmdUpload:
        return UploadItems(false);
    case kCmdMakeDir:
        return MakeDir(param1.Text());
    case kCmdDelete:
        return DeleteItems();
    case kCmdRename:
        return Rename(nullptr, nullptr);
    case kCmdMove:
        return MoveItems();
    case kCmdFolderSize:
        return CalculateFolderSize(param1.Text(), nullptr, nullptr, nullptr, nullptr);
    case kCmdFind:
        return FindFiles();
    case kCmdSetPermissions:
        return SetPermissions(nullptr, param2.Text());
    case kCmdSetOwner:
        return SetOwner();
    case kCmdSetUmask:
    case kCmdResetUmask:
        return SiteUmask();
    case kCmdUploadFromEditor:
        // The editor's save must reach the disk before the file is read.
        SleepMicroseconds(500);
        return UploadItems(false);
    case kCmdChangeDirAndPwd:
        return ChangeDirAndPwd();
    case kCmdQueryItemSize:
        return QueryItemSizeText();
    case kCmdNoop:
        return Noop();
    case kCmdRawCommand:
    case kCmdRawCommandConsole:
        return RawCommand();
    case kCmdRetrieveSegment:
        return RetrieveSegment();
    case kCmdDownloadTotals:
        return SyncDownloadTotals();
    case kCmdUploadForSync:
        return UploadItems(true);
    case kCmdSynchronize:
        return ExecuteSyncActions();
    case kCmdServerCopyStart:
        return StartServerToServer();
    case kCmdServerCopy:
        return ServerToServerCopy();
    case kCmdConnectAuthTls:
        return ConnectAuthTls();
    case kCmdItemSizes:
        return SizesOfItems();
    case kCmdDefaultPermissions:
        return SetDefaultPermissions();
    case kCmdConnectAndDownload:
        return ConnectAndDownload();
    case kCmdConnectAndUpload:
        return ConnectAndUpload();
    default:
        return true;
    }
}

// ---- Slots the frame owns ----

int CFtpClient::SendData(int length) {
    return CFtpConnection::SendData(length);
}

bool CFtpClient::OpenDataConnection(const char* word, const char* arg, bool sendPret, uint64_t offset) {
    return CFtpConnection::OpenDataConnection(word, arg, sendPret, offset);
}

int CFtpClient::GetProtocolKind() {
    return kProtocolKindFtp;
}

bool CFtpClient::ShouldStop() {
    return CFtpConnection::ShouldStop();
}

CFStringEncoding CFtpClient::ServerTextEncoding() const {
    return serverInfo ? static_cast<CFStringEncoding>(serverInfo->unicode) : kCFStringEncodingUTF8;
}

bool CFtpClient::RetrieveSegment() {
    return true;
}

bool CFtpClient::ConnectAndChangeDir(const char* folder) {
    connectAttempts = 0;
    bool fresh = !connected.Read();
    for (;;) {
        if (fresh) {
            param1 = serverInfo ? serverInfo->addr : XString("");
            // A client made for a queued transfer has no TLS state yet: the record says what the server
            // wants.
            bool wantTls = tlsOn || (serverInfo && serverInfo->protocol == kServerProtocolFtpTls);
            param2 = wantTls ? "SSL" : "";
            if (!Connect(-1))
                return false;
            param1 = serverInfo ? serverInfo->user : XString("");
            param2 = serverInfo ? serverInfo->pass : XString("");
            if (serverInfo && serverInfo->protocol == kServerProtocolAmazonS3)
                param3 = serverInfo->remote.ToXString();
            else
                param3 = serverInfo ? serverInfo->acc : XString("");
            if (!Login())
                return false;
        }
        bool changed = ChangeDir(folder);
        if (changed || fresh)
            return changed;
        // An old connection refused the folder: once more on a new one.
        CloseControlConnection();
        fresh = true;
    }
}

bool CFtpClient::ConnectAndDownload() {
    FileInfoClass* first = nullptr;
    int position = 0;
    if (!items || !items->GetNext(&first, &position) || first == nullptr) {
        state = kFtpInitErr;
        return false;
    }
    XString folder = first->name;
    if (!ConnectAndChangeDir(folder.Text()))
        return false;
    return DownloadItems(false);
}

bool CFtpClient::ConnectAndUpload() {
    FileInfoClass* first = nullptr;
    int position = 0;
    if (!items || !items->GetNext(&first, &position) || first == nullptr) {
        state = kFtpInitErr;
        return false;
    }
    XString folder = first->name;
    if (!ConnectAndChangeDir(folder.Text()))
        return false;
    return UploadItems(false);
}

bool CFtpClient::ConnectAuthTls() {
    restState = -1;
    pretState = -1;
    connecting = true;
    ResetAbortForConnect();
    // The address may carry a port ("host:port").
    std::string address, portPart;
    bool isSftp = false;
    SplitUserHostPathBytes(param1.Text() != nullptr ? param1.Text() : "", &address, &isSftp, nullptr, nullptr,
                           nullptr, &portPart);
    const bool portWritten = !portPart.empty();
    const int port = portWritten ? std::atoi(portPart.c_str()) : 0;
    if (portWritten &&
        (portPart.size() > 5 || portPart.find_first_not_of("0123456789") != std::string::npos || port < 1 ||
         port > 65535)) {
        connecting = false;
        return RefusePort(portPart.c_str());
    }
    if (!ConnectSocket(address.c_str(), nullptr, port)) {
        connecting = false;
        state = kFtpConnErr;
        return false;
    }
    int got = GetReply(0);
    connecting = false;
    if (got <= 0) {
        state = kFtpReplyErr;
        return false;
    }
    if (reply.replyClass != 2) {
        // The probe's answer is tlsOn; a refusing greeting answers "no TLS", and state 16 says why.
        state = kFtpReplyErr;
        return true;
    }
    connected.Write(true);
    // A record that asks for TLS gets no session without it: nothing may log in on this connection in the
    // clear.
    if (SendCommand("AUTH", "TLS") <= 0 || GetReply(0) <= 0)
        return DropFailedConnection(kFtpReplyErr);
    if (reply.replyClass == 2) {
        tlsOn = true;
        return true;
    }
    tlsOn = false;
    if (param2 == "SSL")
        return DropFailedConnection(kFtpReplyErr);
    state = kFtpNoErr;
    return true;
}

bool CFtpClient::SetBinaryType() {
    if (SendCommand("TYPE", "I") <= 0 || GetReply(0) <= 0)
        return false;
    if (reply.replyClass == 2) {
        currentType = 0;
        return true;
    }
    if (reply.replyClass >= 3 && reply.replyClass <= 5)
        state = kFtpReplyErr;
    return false;
}

bool CFtpClient::ConnectNewSocket() {
    int socketFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) {
        state = kFtpSockErr;
        return false;
    }
    Disconnect();
    // Connect owns the socket from here, also when it fails.
    return Connect(socketFd);
}

// ---- Synchronous forms ----

bool CFtpClient::ConnectSync(const XString& hostText, const XString& security) {
    param1 = hostText;
    param2 = security;
    return ConnectNewSocket();
}

bool CFtpClient::LoginSync(const XString& userName, const XString& passwordText, const XString& accountText) {
    // "\n" is a value known to be empty, which login does not ask for.
    param1 = userName.IsEmpty() ? XString("\n") : userName;
    param2 = passwordText.IsEmpty() ? XString("\n") : passwordText;
    param3 = accountText.IsEmpty() ? XString("\n") : accountText;
    return Login();
}

bool CFtpClient::ChangeDirSync(const XString& folder) {
    return ChangeDir(folder.Text());
}

bool CFtpClient::FolderSizeSync(const XString& folder) {
    param1 = folder;
    return CalculateFolderSize(param1.Text(), nullptr, nullptr, nullptr, nullptr);
}

// ---- Answers and silenced reply codes ----

bool CFtpClient::IsSilencedReplyCode(int code) const {
    for (uint16_t silenced : silencedReplyCodes) {
        if (silenced == 0)
            return false;
        if (silenced == code)
            return true;
    }
    return false;
}

void CFtpClient::SilenceReplyCode(int code) {
    if (code <= 0 || code > UINT16_MAX || IsSilencedReplyCode(code))
        return;
    for (uint16_t& place : silencedReplyCodes) {
        if (place == 0) {
            place = static_cast<uint16_t>(code);
            return;
        }
    }
}

int CFtpClient::FindStopAnswer() const {
    for (int type = 0; type < kRememberedAnswerSlots; ++type) {
        if (rememberedAnswers[type] == kAnswerStop)
            return type;
    }
    return 0;
}

// ---- Messages ----

void CFtpClient::AddTransferHistoryEvent(const QString& file, int command, bool success,
                                         const QDateTime& started) {
    const bool serverFailed = GetProtocolKind() == kProtocolKindFtp ? reply.replyClass >= 4 : reply.code != 0;
    if (!success && !serverFailed) {
        CString failure;
        GetErrorText(&failure);
        AddHistoryEvent(host, user, file, command, 0, CFStringGetQString(failure.Get()).toUtf8().constData(),
                        started, QDateTime::currentDateTimeUtc());
        return;
    }
    AddHistoryEvent(host, user, file, command, reply.code, reply.GetText(), started,
                    QDateTime::currentDateTimeUtc());
}

void CFtpClient::GetErrorText(CString* out) {
    if (out == nullptr)
        return;
    if (state == kFtpReplyErr) {
        MakeServerCString(out, reply.GetText() != nullptr ? reply.GetText() : "");
        return;
    }
    QString text = LoadLocalized(QString::fromLatin1(StateCodeKey(state)));
    if (text.contains(QLatin1Char('%'))) {
        QString hostText = host.IsEmpty() ? QStringLiteral("?") : QString::fromUtf8(host.Text());
        text.replace(QStringLiteral("%@"), hostText);
    }
    CFStringRef made = CFStringCreateWithQString(text);
    *out = made;
    CFRelease(made);
}

void CFtpClient::MakeServerCString(CString* out, const char* bytes) {
    if (out == nullptr)
        return;
    const char* text = bytes != nullptr ? bytes : "";
    CFStringRef made =
        CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text),
                                static_cast<CFIndex>(std::strlen(text)), ServerTextEncoding(), false);
    if (made == nullptr) // bytes the server's encoding cannot read: keep what Latin-1 makes of them
        made = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text),
                                       static_cast<CFIndex>(std::strlen(text)), kCFStringEncodingISOLatin1,
                                       false);
    *out = CString::Adopt(made);
}

// ---- Paths and patterns ----

bool CFtpClient::IsRootPathCF(CFStringRef path) const {
    if (path == nullptr)
        return false;
    QString text = CFStringGetQString(path);
    if (pathStyle == kPathStyleDos)
        return text.size() == 3 && text.contains(QStringLiteral(":\\"));
    return text == QStringLiteral("/");
}

bool CFtpClient::IsRootPath(const char* path) const {
    if (path == nullptr)
        return false;
    if ((pathStyle == kPathStyleGuess || pathStyle == kPathStyleDos) && IsDriveRoot(path))
        return true;
    return std::strcmp(path, "/") == 0;
}

bool CFtpClient::NameMatchesPatterns(const SPatternNode* list, const char* name) const {
    if (name == nullptr)
        return false;
    for (const SPatternNode* node = list; node != nullptr; node = node->next) {
        if (node->mask != nullptr && node->mask->MatchMask(name))
            return true;
    }
    return false;
}

bool CFtpClient::UniNameMatchesPatterns(const SPatternNode* list, CFStringRef name) {
    if (list == nullptr || name == nullptr)
        return false;
    char bytes[769] = {};
    if (!CFStringGetCString(name, bytes, sizeof bytes, ServerTextEncoding()))
        return false;
    return NameMatchesPatterns(list, bytes);
}

// ---- Bookkeeping ----

void CFtpClient::AccountTransferredBytes(UInt64 count) {
    doneBytes += static_cast<double>(count);
    if (count > 10 && lastSpeed > 10) {
        // Bytes skipped by a resume took no time: move the clocks back so speed and remaining time stay true.
        double seconds = static_cast<double>(count) / lastSpeed;
        startTime -= seconds;
        remainStartTime -= seconds;
    }
}

void CFtpClient::SetServerInfo(const CServerInfo* info) {
    if (info != nullptr)
        serverInfo = std::make_unique<CServerInfo>(*info);
}

void CFtpClient::FindOfflineListing(XString* out, const char* folder) {
    if (out == nullptr)
        return;
    if (connected.Read() && offlineCache)
        *out = OfflineCacheFindListing(offlineCache.get(), OfflineServerKey(), user, folder);
    else
        *out = "";
}
