/*
 * Runs one HTTP GET through libcurl's multi interface on the Qt loop. Start makes the handles and
 * registers the socket and timer callbacks. These turn curl's wishes into QSocketNotifiers and a
 * single-shot QTimer, and each of those calls Drive, which hands the event to curl and passes
 * finished transfers to Finish. The first body bytes (or an end with no body) go through Answered,
 * which checks the status and opens a hidden part file. Finish either renames the part over the
 * target or leaves it to Release, CloseFile and KeepPartial. `driving` defers Release while curl
 * is inside its own callbacks.
 */
#include "protocols/youtube/HttpFileTransfer.h"

#include "platform/files/FileOps.h"
#include "protocols/curl/CurlGlobal.h"
#include "protocols/youtube/YouTubeConstants.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Called from the notifier's own signal too, so it goes at the next turn of the loop.
void DropNotifier(QSocketNotifier* n) {
    if (n) {
        // Disabling first stops any further activated signal, so no Drive runs for this socket
        // before the deferred deletion.
        n->setEnabled(false);
        n->deleteLater();
    }
}

// Prefers the text curl left in the error buffer and falls back to the generic text for the code
// when the buffer is empty.
QString CurlText(CURLcode code, const char* detail) {
    return QString::fromUtf8(detail && *detail ? detail : curl_easy_strerror(code));
}

} // namespace

HttpFileTransfer::HttpFileTransfer(QString url, QString filePath, int idleTimeoutMs, Handlers handlers)
    : url(std::move(url)), filePath(std::move(filePath)), idleTimeoutMs(idleTimeoutMs),
      handlers(std::move(handlers)), curlTimer(new QTimer(this)), idleTimer(new QTimer(this)) {
    curlTimer->setSingleShot(true);
    // Passing CURL_SOCKET_TIMEOUT lets curl run its own time-outs; the timer is single-shot
    // because TimerCallback rearms it each time curl asks.
    connect(curlTimer, &QTimer::timeout, this, [this] { Drive(CURL_SOCKET_TIMEOUT, 0); });
    // Like a request's time-out interval: the limit applies to each wait for an answer or the next data.
    idleTimer->setSingleShot(true);
    idleTimer->setInterval(idleTimeoutMs);
    // failCode is set before Finish, so the caller gets kErrTimedOut and this text rather than
    // curl's mapping of the result code.
    connect(idleTimer, &QTimer::timeout, this, [this] {
        failCode = youtube::kErrTimedOut;
        failText = QStringLiteral("The request timed out after %1 ms.").arg(this->idleTimeoutMs);
        Finish(CURLE_OPERATION_TIMEDOUT);
    });
}

void HttpFileTransfer::InitCurl() {
    CurlGlobalInit();
}

HttpFileTransfer::~HttpFileTransfer() {
    Release();
}

// On any set-up failure Release frees what was made, so a false return leaves no handle or file
// open. The idle timer starts last, so the wait for the first answer is limited too.
bool HttpFileTransfer::Start() {
    InitCurl();
    multi = curl_multi_init();
    easy = curl_easy_init();
    if (!multi || !easy) {
        Release();
        return false;
    }
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(easy, CURLOPT_URL, address.constData()); // curl copies the text
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    // curl must not use signals in a threaded program, for example for resolver time-outs.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpFileTransfer::WriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    // The buffer is a member, so it outlives the easy handle that writes into it.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &HttpFileTransfer::SocketCallback);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &HttpFileTransfer::TimerCallback);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        Release();
        return false;
    }
    idleTimer->start();
    return true;
}

void HttpFileTransfer::Abort() {
    // With `over` set, Drive, Write and Finish do nothing more, so `ended` is never called.
    over = true;
    CloseFile(); // at once, so the caller finds the partial file in its place
    // Inside one of curl's callbacks its handles must stay until curl_multi_socket_action has returned.
    if (!driving)
        Release();
}

void HttpFileTransfer::Dispose() {
    Abort(); // nothing calls the handlers after this
    // Deleting now would free the object that Drive, further up the stack, is still running in.
    if (driving)
        deleteLater();
    else
        delete this;
}

void HttpFileTransfer::Release() {
    // Timers and notifiers go first so no Drive can arrive mid-teardown. Released pointers are
    // nulled and the file state cleared, so a second call does nothing.
    curlTimer->stop();
    idleTimer->stop();
    for (auto& [fd, pair] : notifiers) {
        DropNotifier(pair.first);
        DropNotifier(pair.second);
    }
    notifiers.clear();
    if (multi && easy)
        curl_multi_remove_handle(multi, easy);
    if (easy)
        curl_easy_cleanup(easy);
    if (multi)
        curl_multi_cleanup(multi);
    easy = nullptr;
    multi = nullptr;
    CloseFile();
}

void HttpFileTransfer::CloseFile() {
    if (fileFd >= 0)
        close(fileFd);
    fileFd = -1;
    // After a successful PlaceFile, partPath is empty and KeepPartial returns at once.
    KeepPartial();
}

void HttpFileTransfer::KeepPartial() {
    if (partPath.isEmpty())
        return;
    const QByteArray part = partPath.toLocal8Bit();
    // A file that was there stays whole: a half video is worth less.
    placed = RenameNoReplace(part.toStdString(), filePath.toLocal8Bit().toStdString()) == noErr;
    if (!placed)
        unlink(part.constData());
    partPath.clear();
}

bool HttpFileTransfer::PlaceFile() {
    close(fileFd);
    fileFd = -1;
    const QByteArray part = partPath.toLocal8Bit();
    // A plain rename replaces an existing target in one step. On failure the part is removed and
    // failCode set, so Finish reports this error.
    if (rename(part.constData(), filePath.toLocal8Bit().constData()) != 0) {
        failCode = youtube::kErrCannotOpenFile;
        failText =
            QStringLiteral("Cannot replace %1: %2").arg(filePath, QString::fromLocal8Bit(strerror(errno)));
        unlink(part.constData());
        partPath.clear();
        return false;
    }
    partPath.clear();
    placed = true;
    return true;
}

int HttpFileTransfer::OpenPart() {
    // The bytes go to a file of their own beside the target and replace it only once they are all there, so
    // a failed download never spoils a file that was there and two downloads to one name never interleave.
    const QString folder = QFileInfo(filePath).absolutePath();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = folder + QStringLiteral("/.kestrow-download-%1")
                                               .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        // O_EXCL fails on an existing name, so a clash of the random part retries, up to 100
        // times. Any other error returns -1 with errno left for the caller's message. Example:
        // generate() giving 0x1a2b yields ".kestrow-download-00001a2b".
        const int fd = open(candidate.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            partPath = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

int HttpFileTransfer::SocketCallback(CURL*, curl_socket_t fd, int what, void* selfPtr, void*) {
    auto* self = static_cast<HttpFileTransfer*>(selfPtr);
    // operator[] makes an empty pair of notifiers for an fd seen for the first time.
    auto& pair = self->notifiers[fd];
    auto watch = [self, fd](QSocketNotifier*& n, QSocketNotifier::Type type, bool on, int event) {
        if (on && !n) {
            n = new QSocketNotifier(fd, type, self);
            connect(n, &QSocketNotifier::activated, self, [self, fd, event] { self->Drive(fd, event); });
        }
        if (n)
            n->setEnabled(on);
    };
    if (what == CURL_POLL_REMOVE) {
        DropNotifier(pair.first);
        DropNotifier(pair.second);
        self->notifiers.erase(fd);
        return 0;
    }
    // CURL_POLL_INOUT enables both notifiers. CURL_POLL_IN disables an existing write notifier,
    // and the reverse. A notifier is only created when it is turned on.
    watch(pair.first, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT,
          CURL_CSELECT_IN);
    watch(pair.second, QSocketNotifier::Write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT,
          CURL_CSELECT_OUT);
    return 0;
}

int HttpFileTransfer::TimerCallback(CURLM*, long timeoutMs, void* selfPtr) {
    auto* self = static_cast<HttpFileTransfer*>(selfPtr);
    // -1 asks for the timer to be deleted. A 0 ms start fires on the next turn of the loop, so
    // Drive is not re-entered from inside curl.
    if (timeoutMs < 0)
        self->curlTimer->stop();
    else
        self->curlTimer->start(static_cast<int>(timeoutMs));
    return 0;
}

void HttpFileTransfer::Drive(int fd, int events) {
    if (over || !multi)
        return;
    int running = 0;
    // Abort and Dispose check `driving` to keep the handles alive until curl_multi_socket_action
    // has returned.
    driving = true;
    curl_multi_socket_action(multi, fd, events, &running);
    driving = false;
    if (over) { // stopped from a callback
        Release();
        return;
    }
    int left = 0;
    // Every completion message is read, and the loop stops as soon as Finish has set `over` and
    // released the handles.
    while (!over && multi) {
        CURLMsg* message = curl_multi_info_read(multi, &left);
        if (!message)
            break;
        if (message->msg == CURLMSG_DONE)
            Finish(message->data.result);
    }
}

size_t HttpFileTransfer::WriteCallback(char* data, size_t size, size_t count, void* self) {
    // Returning less than size * count makes curl end the transfer with a write error.
    return static_cast<HttpFileTransfer*>(self)->Write(data, size * count);
}

bool HttpFileTransfer::Answered() {
    answered = true;
    long httpCode = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &httpCode);
    // Redirects are followed: a 3xx that ends the transfer had nowhere to send it, and its body is no video.
    if (httpCode >= 300) {
        failCode = static_cast<int>(httpCode);
        failText = QStringLiteral("The server answered %1.").arg(httpCode);
        return false;
    }
    // The file is opened only after a success status, so an error body never reaches the disk.
    fileFd = OpenPart();
    if (fileFd < 0) {
        failCode = youtube::kErrCannotOpenFile;
        failText =
            QStringLiteral("Cannot open %1: %2").arg(filePath, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    curl_off_t expected = -1;
    // Stays -1 when the length is unknown, for example with chunked encoding.
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    if (handlers.response)
        handlers.response(expected);
    return true;
}

size_t HttpFileTransfer::Write(const char* data, size_t size) {
    // A false Answered has already stored the failure; returning 0 stops curl, and Finish reports
    // the stored code instead of the write error.
    if (!over && !answered && !Answered())
        return 0;
    if (over) // stopped, perhaps by the response handler just now
        return 0;
    // Short writes loop until the block is out. EINTR retries, and a zero-byte write is reported
    // as ENOSPC. Example: a 16384-byte block whose first write takes 4096 bytes goes round again
    // with 12288 left.
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fileFd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            failCode = youtube::kErrCannotWriteFile;
            failText = QStringLiteral("Cannot write %1: %2")
                           .arg(filePath, QString::fromLocal8Bit(strerror(n < 0 ? errno : ENOSPC)));
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    // Each written block restarts the idle limit. The data handler gets this block's length, not a
    // running total.
    idleTimer->start();
    if (handlers.data)
        handlers.data(static_cast<int64_t>(size));
    return size;
}

void HttpFileTransfer::Finish(int curlResult) {
    if (over)
        return;
    // Example: a 404 makes Answered set failCode to 404. Write returns 0, curl ends with
    // CURLE_WRITE_ERROR, and here the stored 404 and "The server answered 404." are reported.
    over = true;
    const auto code = static_cast<CURLcode>(curlResult);
    // An answer without a body still makes its (empty) file, or fails as an error answer.
    if (code == CURLE_OK && !answered)
        Answered();
    // Only a complete success renames the part over the target. Every other outcome reaches
    // KeepPartial through Release.
    if (code == CURLE_OK && !failCode && fileFd >= 0)
        PlaceFile();
    int errorCode = failCode;
    QString text = failText;
    // Curl's result is mapped only when nothing stored a more precise failure first.
    if (!errorCode && code != CURLE_OK) {
        switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_GOT_NOTHING:
            errorCode = youtube::kErrNotConnected;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            errorCode = youtube::kErrTimedOut;
            break;
        default:
            errorCode = youtube::kErrConnectionLost;
        }
        text = CurlText(code, detail);
    }
    // Release runs before `ended`, so the handler sees the final PlacedFile and may abort or
    // dispose.
    Release();
    if (handlers.ended)
        handlers.ended(errorCode == 0, errorCode, text);
}
