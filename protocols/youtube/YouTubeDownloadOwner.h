#pragma once
// What the video downloader calls back on its owner, the YouTube client. Progress arrives on the main thread;
// MarkDone there too, or on the worker inside GetVideoById when the information page fails. The client polls
// the downloader's status from its worker once MarkDone has come.

#include <QString>

#include <cstdint>

class YouTubeDownloadOwner {
public:
    virtual ~YouTubeDownloadOwner() = default;
    // `delta` bytes more arrived of `total` (-1 when the server did not say).
    virtual void ReportProgress(int64_t delta, int64_t total, bool resumed) = 0;
    // The download ended: finished, failed, or could not start.
    virtual void MarkDone() = 0;
    // The title of the video being uploaded, for the progress view.
    virtual void ShowItemName(const QString&) {}
};
