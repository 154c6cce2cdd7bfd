// The transfer of the video itself, on the main thread's loop, and its end.
#include "protocols/youtube/NGetVideoYT.h"

#include "protocols/youtube/HttpFileTransfer.h"
#include "protocols/youtube/MainThreadCall.h"
#include "protocols/youtube/YouTubeConstants.h"
#include "protocols/youtube/YouTubeDownloadOwner.h"

#include <QDebug>

bool NGetVideoYT::GetVideoData(const QString& address) {
    path = TargetFile();
    HttpFileTransfer::Handlers handlers;
    handlers.response = [this](int64_t expected) {
        status = youtube::kDownloadDataBegan;
        curDataSize = 0;
        fileSize = expected;
    };
    handlers.data = [this](int64_t length) {
        curDataSize = length;
        if (delegate)
            delegate->ReportProgress(length, fileSize.load(), false);
    };
    handlers.ended = [this, address](bool ok, int code, const QString& text) {
        if (!ok)
            qWarning().noquote() << QStringLiteral("Download failed! Error - %1 %2").arg(text, address);
        TransferEnded(ok, code, text);
    };
    download = new HttpFileTransfer(address, path, timeoutMs, std::move(handlers));
    if (!download->Start()) {
        CleanUp();
        Fail(youtube::kErrNotConnected, QStringLiteral("Cannot start the download of %1").arg(address));
        return false;
    }
    status = youtube::kDownloadStarted;
    return true;
}

void NGetVideoYT::TransferEnded(bool ok, int code, const QString& text) {
    placedFile = download->PlacedFile();
    CleanUp();
    if (!ok) {
        Fail(code, text);
        return;
    }
    status = youtube::kDownloadFinished;
    if (delegate)
        delegate->MarkDone();
}

void NGetVideoYT::Cancel() {
    cancelled = true; // a worker still reading the information page stops there
    // The client stops a download from its worker thread; the transfer lives on the main loop.
    RunOnMainThreadAndWait([this] {
        const int now = status.load();
        if (now == youtube::kDownloadFinished || now == youtube::kDownloadFailed)
            return; // over already: the finished file is not to be taken for a stopped one
        if (download) {
            download->Abort();
            placedFile = download->PlacedFile();
        }
        status = youtube::kDownloadCancelled;
        CleanUp();
    });
}

void NGetVideoYT::CleanUp() {
    if (download)
        download->deleteLater(); // its own handler may be what called us
    download = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    videoToken.clear();
}
