#pragma once
// Fetches one video by its id from the video web host into "<name>.mp4" in a folder. The worker thread of
// the YouTube client calls GetVideoById: the video-information page is read there (twice: once for the
// token, once for the stream addresses), and only the transfer itself is started on the main thread, where
// it runs on the Qt loop and reports to the owner. The client then polls CheckStatus.

#include "protocols/youtube/YouTubeEndpoints.h"

#include <QList>
#include <QString>

#include <atomic>
#include <mutex>

class HttpFileTransfer;
class YouTubeDownloadOwner;

class NGetVideoYT {
public:
    struct VideoLink {
        QString url;
        QString res; // "1080p", "720p", "480p" or "360p"
        bool operator==(const VideoLink&) const = default;
    };

    NGetVideoYT();
    ~NGetVideoYT(); // any thread, once GetVideoById has returned; a running transfer stops, its part kept
    NGetVideoYT(const NGetVideoYT&) = delete;
    NGetVideoYT& operator=(const NGetVideoYT&) = delete;

    void SetDelegate(YouTubeDownloadOwner* owner) { delegate = owner; }
    void SetFormat(int format); // youtube::VideoFormat; other values leave the suffix as it is
    void SetEndpoints(YouTubeEndpoints e) { endpoints = std::move(e); }
    // Limit on a request without an answer or new data; the default is youtube::kDownloadTimeoutMs.
    void SetTimeoutMs(int ms) { timeoutMs = ms; }

    // Remembers folder and name as the target; true when a file is already there.
    bool CheckDownloadFileExist(const QString& folder, const QString& name);
    // Worker thread (or the main thread itself): reads the information page and starts the transfer on the
    // main thread. False, with status kDownloadFailed and the owner marked done, when it could not start;
    // false with status kDownloadCancelled and no call to the owner when a Cancel came first.
    // There is no resume: `withResume` downloads afresh like the client always asks.
    bool GetVideoById(const QString& videoId, const QString& folder, const QString& name, bool withResume);
    // Any thread: stops the transfer (or a start still to come) and leaves the partial file where it is. A
    // download that has ended keeps its status.
    void Cancel();
    // Deletes the target, unless a download ran and left there a file it did not write.
    bool RemoveDownloadFile();

    int CheckStatus() const { return status.load(); }
    int64_t GetCurrentSize() const { return curDataSize.load(); }
    int64_t GetFileSize() const { return fileSize.load(); }
    int GetErrorCode() const { return errorCode.load(); }
    QString GetError() const;
    QString TargetPath() const;
    QString VideoToken() const;

    // The token after "&token=", when the page names this video ("&video_id=<id>"); false otherwise.
    bool GetVideoToken(const QString& videoId, const QString& videoInfo);
    // The stream addresses of an information page, in the page's order.
    static QList<VideoLink> GetLinksFromHeader(const QString& videoInfo, const QString& destName);

private:
    // Worker side: the page with its percent escapes replaced; false, with the reason, when nothing came.
    bool ReadVideoInfo(const QString& videoId, QString* page, QString* why);
    bool GetVideoInfo(const QString& videoId);
    // "<name>.mp4" in the folder, the id standing in for a missing name.
    QString TargetFile() const;
    QString ChooseAddress(const QString& videoId);
    // Main thread.
    bool GetVideoData(const QString& address);
    void TransferEnded(bool ok, int code, const QString& text);
    void Fail(int code, const QString& text);
    void CleanUp();

    YouTubeDownloadOwner* delegate = nullptr;
    YouTubeEndpoints endpoints;
    int timeoutMs;
    QString iFormat;
    QString idVideo, valFolder, nameDest, path;
    HttpFileTransfer* download = nullptr; // main thread only

    std::atomic<int> status;
    std::atomic<int> errorCode{0};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> placedFile{false}; // the target holds bytes of this download
    std::atomic<int64_t> curDataSize{0}, fileSize{0};
    mutable std::mutex lock; // guards the texts below, which the worker and the main thread both touch
    QString error, videoToken;
};
