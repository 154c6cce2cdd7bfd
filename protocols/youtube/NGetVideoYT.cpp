/*
 * Fetches one video: on the calling thread a blocking curl request reads the information page,
 * limited in size and total time and stopped by `cancelled` through curl's progress callback. The
 * token and then the stream address come from that page, the address falling back to a get_video
 * request. GetVideoById then starts the HttpFileTransfer on the main thread. Status, sizes and
 * error are atomics or lock-guarded, so a polling client may read them from another thread.
 */
#include "protocols/youtube/NGetVideoYT.h"

#include "protocols/youtube/HttpFileTransfer.h"
#include "protocols/youtube/MainThreadCall.h"
#include "protocols/youtube/YouTubeConstants.h"
#include "protocols/youtube/YouTubeDownloadOwner.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <curl/curl.h>

namespace {

// An information page is a few kilobytes; a server sending without end must not fill the memory.
constexpr qsizetype kMaxInfoPage = 1024 * 1024;

size_t Collect(char* data, size_t size, size_t count, void* out) {
    auto* body = static_cast<QByteArray*>(out);
    // Returning 0 makes curl fail with CURLE_WRITE_ERROR, which ReadVideoInfo reports as an
    // oversized page. Example: 1,048,000 bytes held plus a 1,000-byte block exceed 1,048,576.
    if (body->size() + static_cast<qsizetype>(size * count) > kMaxInfoPage)
        return 0;
    body->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

int StopWhenCancelled(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero return aborts the transfer, so a Cancel on another thread ends a blocking read at
    // curl's next progress call.
    return static_cast<std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

// A value as it may stand in a query: the id and the token come from the server.
QString Escaped(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

// The default suffix "&fmt=18" is the one SetFormat sets for kFormatMp4.
NGetVideoYT::NGetVideoYT()
    : endpoints(YouTubeEndpoints::Standard()), timeoutMs(youtube::kDownloadTimeoutMs),
      iFormat(QStringLiteral("&fmt=18")), status(youtube::kDownloadCreated) {}

NGetVideoYT::~NGetVideoYT() {
    // The client may release its downloader from its worker thread; the transfer belongs to the main loop.
    RunOnMainThreadAndWait([this] {
        if (download)
            download->Dispose();
        download = nullptr;
    });
}

void NGetVideoYT::SetFormat(int format) {
    // The suffix is appended both to the information request and to the get_video fallback
    // address.
    switch (format) {
    case youtube::kFormatMp4:
        iFormat = QStringLiteral("&fmt=18");
        break;
    case youtube::kFormatNone:
        iFormat.clear();
        break;
    case youtube::kFormatHd720:
        iFormat = QStringLiteral("&fmt=22");
        break;
    case youtube::kFormatHd1080:
        iFormat = QStringLiteral("&fmt=37");
        break;
    default:
        break;
    }
}

bool NGetVideoYT::CheckDownloadFileExist(const QString& folder, const QString& name) {
    valFolder = folder;
    nameDest = name;
    path = TargetFile();
    return QFileInfo::exists(path);
}

QString NGetVideoYT::TargetFile() const {
    // The id comes from the server: whatever it holds, the file stays in the chosen folder.
    QString file = (nameDest.isEmpty() ? idVideo : nameDest) + youtube::kVideoFileExtension;
    // Example: id "a/b" and no name give the file "a_b" plus the extension in valFolder.
    file.replace(QLatin1Char('/'), QLatin1Char('_'));
    file.replace(QChar(u'\0'), QLatin1Char('_')); // would end the path early, dropping ".mp4"
    return QDir(valFolder).filePath(file);
}

bool NGetVideoYT::RemoveDownloadFile() {
    // Always returns true; it removes the target only when no download started or when this
    // download left its bytes there.
    if (status == youtube::kDownloadCreated || placedFile)
        QFile::remove(path);
    return true;
}

QString NGetVideoYT::GetError() const {
    std::lock_guard<std::mutex> guard(lock);
    return error;
}

QString NGetVideoYT::TargetPath() const {
    return path;
}

QString NGetVideoYT::VideoToken() const {
    std::lock_guard<std::mutex> guard(lock);
    return videoToken;
}

void NGetVideoYT::Fail(int code, const QString& text) {
    {
        std::lock_guard<std::mutex> guard(lock);
        error = text;
    }
    // errorCode is stored before the status, so a poller that sees kDownloadFailed also finds the
    // code.
    errorCode = code;
    status = youtube::kDownloadFailed;
    if (delegate)
        delegate->MarkDone();
}

bool NGetVideoYT::ReadVideoInfo(const QString& videoId, QString* page, QString* why) {
    const QString address =
        endpoints.WebUrl(QStringLiteral("/get_video_info?video_id=%1&el=&pd=default&eurl=&gl=US&hl=en%2")
                             .arg(Escaped(videoId), iFormat));
    HttpFileTransfer::InitCurl();
    CURL* easy = curl_easy_init();
    if (!easy) {
        *why = QStringLiteral("Cannot make a request for %1").arg(address);
        return false;
    }
    QByteArray body;
    char detail[CURL_ERROR_SIZE] = {};
    const QByteArray url = address.toUtf8();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L); // this curl's default has no limit
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Unlike the transfer's idle limit, this bounds the whole read.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &StopWhenCancelled);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &cancelled);
    const CURLcode result = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    if (result != CURLE_OK) {
        *why = result == CURLE_WRITE_ERROR
                   ? QStringLiteral("The information page is larger than %1 bytes").arg(kMaxInfoPage)
                   : QString::fromUtf8(*detail ? detail : curl_easy_strerror(result));
        qWarning().noquote() << QStringLiteral("Error:%1").arg(*why);
        return false;
    }
    *page = QUrl::fromPercentEncoding(body);
    return true;
}

bool NGetVideoYT::GetVideoInfo(const QString& videoId) {
    QString page, why;
    if (!ReadVideoInfo(videoId, &page, &why)) {
        // A cancelled read is not reported as a failure; the status is left for Cancel.
        if (!cancelled)
            Fail(youtube::kErrNotConnected, why);
        return false;
    }
    if (GetVideoToken(videoId, page))
        return true;
    // Code 0 means the page came but named no such video or held no token.
    Fail(0, QStringLiteral("Error:invalid videoID: %1 (%2)").arg(videoId, page));
    return false;
}

QString NGetVideoYT::ChooseAddress(const QString& videoId) {
    // A second read for the stream addresses, still on this thread: the main thread only starts the transfer.
    QString page, why;
    const QList<VideoLink> links =
        ReadVideoInfo(videoId, &page, &why) ? GetLinksFromHeader(page, nameDest) : QList<VideoLink>();
    if (!links.isEmpty()) {
        const QString& url = links.first().url;
        const qsizetype tail = url.indexOf(QLatin1String("&http://"));
        return tail < 0 ? url : url.left(tail);
    }
    return endpoints.WebUrl(
        QStringLiteral("/get_video?asv=&video_id=%1&t=%2&eurl=&el=&ps=default&gl=US&hl=en%3")
            .arg(Escaped(videoId), Escaped(VideoToken()), iFormat));
}

bool NGetVideoYT::GetVideoById(const QString& videoId, const QString& folder, const QString& name,
                               bool withResume) {
    (void)withResume;
    idVideo = videoId;
    valFolder = folder;
    nameDest = name;
    if (cancelled || !GetVideoInfo(videoId))
        return false;
    const QString address = ChooseAddress(videoId);
    bool started = false;
    // `cancelled` is checked again on the main thread, so a Cancel between the page reads and this
    // point starts no transfer.
    RunOnMainThreadAndWait([&] { started = !cancelled && GetVideoData(address); });
    return started;
}
