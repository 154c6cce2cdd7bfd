// Connecting, logging in, disconnecting, the folder paths and the request loop. Connecting sends nothing:
// the keys are first used by the first listing, where wrong ones show as the status of that request.
#include "protocols/s3/CAmazonS3.h"

#include "foundation/FoundationConstants.h"
#include "foundation/history/HistoryEvents.h"
#include "platform/strings/StringTable.h"
#include "protocols/s3/S3Request.h"

#include <QDateTime>
#include <QDebug>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/select.h>
#include <unistd.h>

namespace {

// The longest wait for the request's sockets in one turn: an abort or a stop is seen within it.
constexpr int kTurnMilliseconds = 200;
// Together with the next constant this bounds the wait in Disconnect: 35 waits of 100000 µs each,
// so at most about 3.5 s for a running command to go idle.
constexpr int kDisconnectWaits = 35;
constexpr int kDisconnectWaitMicroseconds = 100000;

// Blanks and control characters off both ends.
std::string Trimmed(const std::string& text) {
    // Only bytes above the space that are not DEL are kept at the ends, so blanks, tabs, CR and LF
    // are trimmed while bytes from 0x80 up stay; for example "  key\r\n" becomes "key" and "\n"
    // becomes "".
    const auto keep = [](unsigned char c) { return c > ' ' && c != 0x7F; };
    size_t begin = 0, end = text.size();
    while (begin < end && !keep(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && !keep(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// The statuses a user meets most, in plain words below the status name; the others show their name only.
struct PlainStatus {
    S3Status status;
    const char* key;
};
// Searched in order and the first match wins; two statuses may share one text key, as both connect
// failures do.
constexpr PlainStatus kPlainStatuses[] = {
    {S3StatusNameLookupError, "S3NameLookup"},
    {S3StatusFailedToConnect, "S3NoConnection"},
    {S3StatusConnectionFailed, "S3NoConnection"},
    {S3StatusServerFailedVerification, "S3Certificate"},
    {S3StatusErrorInvalidAccessKeyId, "S3UnknownKey"},
    {S3StatusErrorSignatureDoesNotMatch, "S3WrongSecret"},
    {S3StatusErrorAccessDenied, "S3Denied"},
    {S3StatusHttpErrorForbidden, "S3Denied"},
    {S3StatusErrorNoSuchBucket, "S3NoBucket"},
    {S3StatusErrorBucketAlreadyExists, "S3BucketTaken"},
    {S3StatusErrorRequestTimeTooSkewed, "S3Clock"},
};

// The reply is always the status name; the localized words follow on a second line only when the
// status is in the table and its text loads as non-empty.
std::string StatusReply(S3Status status) {
    std::string text = S3_get_status_name(status);
    for (const PlainStatus& plain : kPlainStatuses)
        if (plain.status == status) {
            const QString words = LoadLocalized(QString::fromLatin1(plain.key));
            if (!words.isEmpty())
                text += "\n" + words.toStdString();
            break;
        }
    return text;
}

} // namespace

// ---- The callbacks every request shares ----

S3Status S3ClientPropertiesCallback(const S3ResponseProperties* properties, void* callbackData) {
    // Acts only on records whose requestId is the trace marker; every real response passes through
    // untouched with S3StatusOK.
    auto* client = static_cast<CAmazonS3*>(callbackData);
    if (client == nullptr || properties == nullptr || properties->requestId == nullptr ||
        std::strcmp(properties->requestId, S3_TRACE_MARKER) != 0)
        return S3StatusOK;
    const char* text = properties->requestId2 != nullptr ? properties->requestId2 : "";
    // In a trace record metaDataCount tells the kind: a negative value marks a reply line traced
    // as it is, and 0 to 4 index the method words below.
    if (properties->metaDataCount < 0) {
        client->Trace(text, kTraceReply);
        return S3StatusOK;
    }
    static const char* const kWords[] = {"GET ", "HEAD ", "PUT ", "COPY ", "DELETE "};
    const int method = properties->metaDataCount;
    std::string line = method >= 0 && method <= 4 ? kWords[method] : "? ";
    const std::string uri = text;
    const std::string& hostName = s3::ServiceHost();
    const size_t at = hostName.empty() ? std::string::npos : uri.find(hostName);
    if (at != std::string::npos)
        line += uri.substr(at + hostName.size());
    line += "\r";
    client->Trace(line.c_str(), kTraceCommand);
    return S3StatusOK;
}

// The final status lands in lastStatus, which RunRequests and HeadObject read after the loop;
// callers set it to S3StatusInternalError first so that a request that never completes counts as
// failed.
void S3ClientCompleteCallback(S3Status status, const S3ErrorDetails*, void* callbackData) {
    if (callbackData != nullptr)
        static_cast<CAmazonS3*>(callbackData)->lastStatus = status;
}

// ---- Construction ----

CAmazonS3::CAmazonS3(const char* text) : CFtpClient(text) {
    transferOptionA = false;
    transferOptionB = false;
}

CAmazonS3::~CAmazonS3() {
    Disconnect();
}

int CAmazonS3::GetProtocolKind() {
    return kProtocolKindAmazonS3;
}

// ---- Paths ----

bool CAmazonS3::IsAtRoot() const {
    return TextOf(currentDir) == "/";
}

// The first segment after any leading slashes is the bucket and the rest is a key that always gets
// a trailing slash: "/b/dir/x" gives "b" and "dir/x/", while "/b", "/b/" and "///" give an empty
// key.
void CAmazonS3::SplitBucketKey(const std::string& path, std::string* bucketOut, std::string* keyOut) {
    size_t start = path.find_first_not_of('/');
    bucketOut->clear();
    keyOut->clear();
    if (start == std::string::npos)
        return;
    const size_t end = path.find('/', start);
    *bucketOut = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos || end + 1 >= path.size())
        return;
    *keyOut = path.substr(end + 1);
    if (keyOut->back() != '/')
        *keyOut += '/';
}

// A relative path is joined to the current folder first: with currentDir "/b/d", "f" becomes
// "/b/d/f", so bucket "b" and key "d/f/".
void CAmazonS3::SplitPath(const char* path, std::string* bucketOut, std::string* keyOut) const {
    std::string full = path != nullptr ? path : "";
    if (full.empty() || full[0] != '/') {
        const std::string here = TextOf(currentDir);
        full = here + (here == "/" ? "" : "/") + full;
    }
    SplitBucketKey(full, bucketOut, keyOut);
}

// Inside the current bucket the result is the folder part after "/bucket" with a trailing slash:
// bucket "b" and folder "/b/docs" give "docs/", and "/b" gives "". In any other case the folder
// itself is returned, with a slash added.
std::string CAmazonS3::CurrentKeyPrefix() const {
    const std::string here = TextOf(currentDir);
    const std::string name = TextOf(bucket);
    const std::string top = "/" + name;
    // The last test keeps "/bx" from counting as inside bucket "b" just because it starts with
    // "/b".
    if (name.empty() || here.compare(0, top.size(), top) != 0 ||
        (here.size() > top.size() && here[top.size()] != '/'))
        return here.empty() || here.back() == '/' ? here : here + "/";
    if (here.size() <= top.size() + 1)
        return {};
    std::string prefix = here.substr(top.size() + 1);
    if (prefix.back() != '/')
        prefix += '/';
    return prefix;
}

// A slash in a local name would start a new key level, so "a/b" is sent as "a:b".
void CAmazonS3::NameToKey(std::string* name) {
    std::replace(name->begin(), name->end(), '/', ':');
}

// The context points into bucketName's characters, so the caller's string must outlive any request
// made with the context.
S3BucketContext CAmazonS3::BucketContext(const std::string& bucketName) const {
    // The request layer picks the addressing style from the bucket's name; the context's style is not read.
    return {bucketName.empty() ? nullptr : bucketName.c_str(), S3ProtocolHTTPS, S3UriStyleVirtualHost,
            user.Text(), password.Text()};
}

// ---- The request loop ----

bool CAmazonS3::RenewContext() {
    // An old context is always destroyed first; on failure requestContext stays null and state
    // becomes kFtpConnErr.
    if (requestContext != nullptr)
        S3_destroy_request_context(requestContext);
    requestContext = nullptr;
    const S3Status status = S3_create_request_context(&requestContext);
    if (status == S3StatusOK)
        return true;
    requestContext = nullptr;
    char line[160];
    std::snprintf(line, sizeof line, "The S3 request context cannot be made: %d - %s\r",
                  static_cast<int>(status), S3_get_status_name(status));
    Trace(line, kTraceError);
    qWarning().noquote() << QString::fromUtf8(line).trimmed();
    state = kFtpConnErr;
    return false;
}

// Drives the context until no request is left and returns true only when the final status is
// S3StatusOK; without a context, and none can be made, it fails before anything is sent.
bool CAmazonS3::RunRequests() {
    if (requestContext == nullptr && !RenewContext()) {
        lastStatus = S3StatusFailedToInitializeRequest;
        return false;
    }
    for (;;) {
        int remaining = 0;
        const S3Status step = S3_runonce_request_context(requestContext, &remaining);
        if (step != S3StatusOK) {
            lastStatus = step;
            break;
        }
        // The flags are read on each turn; the abandoned request is still in the context, so a
        // fresh context replaces it.
        if (abortFlag.Read() || IsStopRequested()) {
            state = abortFlag.Read() ? kFtpDiscErr : kFtpUserErr;
            lastStatus = S3StatusInterrupted;
            RenewContext();
            return false;
        }
        if (remaining == 0)
            break;
        // The request's own sockets are waited on, so bytes move as soon as they can and a raised flag is
        // still seen within one turn.
        fd_set readSet, writeSet, exceptSet;
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_ZERO(&exceptSet);
        int maxFd = -1;
        S3_get_request_context_fdsets(requestContext, &readSet, &writeSet, &exceptSet, &maxFd);
        // A negative timeout means none was given; both it and long ones are cut to 200 ms, so
        // 1500 gives a timeval of 0 s and 200000 µs.
        int64_t wait = S3_get_request_context_timeout(requestContext);
        if (wait < 0 || wait > kTurnMilliseconds)
            wait = kTurnMilliseconds;
        timeval tv{static_cast<time_t>(wait / 1000), static_cast<suseconds_t>((wait % 1000) * 1000)};
        // With no socket to wait on this is a plain sleep for the timeout; a zero wait turns again
        // at once.
        if (maxFd >= 0)
            select(maxFd + 1, &readSet, &writeSet, &exceptSet, &tv);
        else if (wait > 0)
            select(0, nullptr, nullptr, nullptr, &tv);
    }
    if (lastStatus == S3StatusAbortedByCallback) {
        // A data callback ended the request: a stop, or a local file error whose state it has set.
        if (abortFlag.Read() || IsStopRequested()) {
            state = abortFlag.Read() ? kFtpDiscErr : kFtpUserErr;
            return false;
        }
        // The callback has set state already, so it is left as it is and no reply text is written.
        if (state != kFtpNoErr)
            return false;
    }
    if (lastStatus == S3StatusInterrupted) {
        RenewContext();
        return false;
    }
    if (lastStatus == S3StatusOK) {
        state = kFtpNoErr;
        return true;
    }
    // Every other status becomes a reply error whose text is StatusReply's name and, when it has
    // them, plain words.
    state = kFtpReplyErr;
    reply.Clear();
    reply.AddLine(StatusReply(lastStatus).c_str(), false);
    return false;
}

// Returns the final status, not RunRequests' result, because a caller such as ChangeCurrentDir
// needs to tell HttpErrorNotFound from other failures.
S3Status CAmazonS3::HeadObject(const std::string& bucketName, const std::string& key) {
    static const S3ResponseHandler handler = {&S3ClientPropertiesCallback, &S3ClientCompleteCallback};
    const S3BucketContext context = BucketContext(bucketName);
    lastStatus = S3StatusInternalError;
    S3_head_object(&context, key.c_str(), requestContext, &handler, this);
    RunRequests();
    return lastStatus;
}

// The root adds no extra slash: "/" and "f" give "/f", and "/b" with "f" gives "/b/f".
std::string CAmazonS3::HistoryPath(const std::string& name) const {
    const std::string here = TextOf(currentDir);
    return here + (here == "/" ? "" : "/") + name;
}

// Records lastStatus as it is now, so it must be called right after the request's RunRequests.
void CAmazonS3::AddRequestHistory(const std::string& path, int command, const QDateTime& started) {
    AddHistoryEvent(host, user, path.c_str(), command, static_cast<int>(lastStatus),
                    S3_get_status_name(lastStatus), started, QDateTime::currentDateTimeUtc());
}

// ---- Connect, login, disconnect ----

bool CAmazonS3::ConnectAuthTls() {
    return ConnectSocket(param1.Text(), nullptr, 0);
}

// Success depends only on making the request context; no request goes to the service here.
bool CAmazonS3::Connect(int socketFd) {
    PrepareAnswerPipe(socketFd);
    state = kFtpNoErr;
    bucket = "";
    keyPrefix = "";
    restState = 0;
    host = s3::ServiceHost().c_str();
    offlineServer = host;
    ResetAbortForConnect();
    // Disconnect leaves the flag raised; left set, RunRequests would end every request on its
    // first turn.
    abortFlag.Write(false);
    char line[512];
    std::snprintf(line, sizeof line, "%s %s (%s)\r", "Connecting", "Amazon S3", host.Text());
    Trace(line, kTraceConnection);
    if (!RenewContext())
        return false;
    connected.Write(true);
    std::snprintf(line, sizeof line, " - %s\r", S3_get_status_name(S3StatusOK));
    Trace(line, kTraceReply);
    return true;
}

bool CAmazonS3::Login() {
    state = kFtpNoErr;
    // "\n" stands for a value known to be empty: trimming makes it one.
    if (!Trimmed(TextOf(param1)).empty())
        user = param1;
    // The answer holds the access key id and, after a new line, the secret key (into the second text).
    if (user.IsEmpty() && (!AskLoginValue(&user, kFtpUserNameErr) || user.IsEmpty()))
        return false;
    // The user value is trimmed whether it came from param1 or from asking; the secret is taken
    // from param2 each time.
    user = Trimmed(TextOf(user)).c_str();
    password = Trimmed(TextOf(param2)).c_str();
    currentDir = "/";
    currentDirValid = true;
    pathStyle = kPathStyleUnix;
    // The start bucket is entered by the owner as the record's remote folder, as any start folder is.
    bucket = Trimmed(TextOf(param3)).c_str();
    // Without a start bucket the session is not tied to one bucket.
    allBuckets = bucket.IsEmpty();
    param3 = "";
    return true;
}

// The abort flag goes up before the wait, so a RunRequests in progress on another thread returns
// within one turn; the context is destroyed only after that wait, or after the base has ended the
// command.
bool CAmazonS3::Disconnect() {
    ClosePipe();
    abortFlag.Write(true);
    const int running = GetCommand();
    // On the worker thread itself, or while the command is kCmdConnectNewSocket, nothing is waited
    // for.
    if (running != kCmdConnectNewSocket && !IsCurrentThread()) {
        for (int i = 0; i < kDisconnectWaits && !IsIdle(); ++i)
            usleep(kDisconnectWaitMicroseconds);
    }
    // A command that outlived the waits is ended the base's way before the context goes.
    if (!IsCurrentThread() && IsRunning())
        CFtpClient::Disconnect();
    if (requestContext != nullptr)
        S3_destroy_request_context(requestContext);
    requestContext = nullptr;
    if (connected.Read())
        Trace("Disconnected\r", kTraceStatus);
    connected.Write(false);
    // The command goes back to idle only when no other thread is still running it.
    if (IsCurrentThread() || !IsRunning())
        command.Write(kCmdIdle);
    return true;
}

// ---- The current folder ----

bool CAmazonS3::GetCurrentDir(XString* out) {
    (out != nullptr ? *out : resultText) = currentDir;
    currentDirValid = true;
    state = kFtpNoErr;
    return true;
}

// An absolute target replaces the folder, ".." drops the last segment and any other name is
// appended; trailing slashes are then cut, so "/b/d" with ".." gives "/b", "/b" with ".." gives
// "/", and a null path reads the target from param1.
bool CAmazonS3::ChangeCurrentDir(const char* path, bool check) {
    const bool given = path != nullptr;
    const std::string target = given ? path : TextOf(param1);
    std::string here = TextOf(currentDir);
    if (here.empty())
        here = "/";
    if (!target.empty() && target[0] == '/') {
        here = target;
    } else if (target == "..") {
        while (here.size() > 1 && here.back() == '/')
            here.pop_back();
        const size_t slash = here.rfind('/');
        here = slash == std::string::npos || slash == 0 ? "/" : here.substr(0, slash);
    } else if (!target.empty()) {
        here += (here.back() == '/' ? "" : "/") + target;
    }
    while (here.size() > 1 && here.back() == '/')
        here.pop_back();
    currentDir = here.c_str();
    currentDirValid = true;
    std::string name, key;
    SplitBucketKey(here, &name, &key);
    // The bucket always follows the first segment of the new folder, so going to "/" clears it.
    bucket = name.c_str();
    state = kFtpNoErr;
    // The check is made only for a given path with check set, a non-empty target and a key below
    // the bucket; a bucket alone is accepted unchecked.
    if (!given || !check || target.empty() || key.empty())
        return true;
    // Drops the slash SplitBucketKey added, leaving the object name to look up.
    key.pop_back();
    // Only a missing object of exactly that name makes the path a folder.
    const S3Status status = HeadObject(name, key);
    // A missing object ends RunRequests with kFtpReplyErr, but here it is the wanted answer, so
    // state is reset.
    state = kFtpNoErr;
    // An existing object, or any other error, makes the path no folder even though currentDir has
    // already moved.
    return status == S3StatusHttpErrorNotFound;
}

bool CAmazonS3::ChangeCurrentDirS3(const char* path) {
    return ChangeCurrentDir(path, true);
}

bool CAmazonS3::ChangeDir(const char* path) {
    return ChangeCurrentDir(path, false);
}

bool CAmazonS3::ChangeDirAndPwd() {
    if (!ChangeDir(nullptr))
        return false;
    return GetCurrentDir(nullptr);
}

// Always succeeds; at "/" the folder stays "/".
bool CAmazonS3::ChangeDirUp() {
    ChangeCurrentDir("..", false);
    state = kFtpNoErr;
    return true;
}

bool CAmazonS3::QueryItemSizeText() {
    resultText = "0";
    return true;
}
