/*
 * Forwards each bridge call to an NYouTube service or an NGetVideoYT downloader. Setting
 * credentials, fetching uploads, uploading, deleting and renaming go through RunOnMainThreadUnless
 * with the caller's giveUp. The two cancels go through RunOnMainThreadAndWait. All of these run on
 * the main thread. Queries, paging, list access, delegates and every downloader call use the
 * object directly on the caller's thread. A service is made with new and destroyed on the thread
 * it belongs to. A downloader gets its endpoints when it is created and is deleted directly when
 * it is released.
 */
#include "protocols/youtube/YTBridge.h"

#include "protocols/youtube/MainThreadCall.h"
#include "protocols/youtube/NGetVideoYT.h"

#include <QThread>

NYouTube* YTServiceCreate() {
    return new NYouTube;
}

void YTServiceDestroy(NYouTube* service) {
    // Null is accepted and does nothing.
    if (service == nullptr)
        return;
    // Its requests live on the main thread: it goes there.
    if (QThread::currentThread() == service->thread())
        delete service;
    else
        RunOnMainThreadAndWait([service] { delete service; });
}

void YTServiceSetDelegate(NYouTube* service, YouTubeDownloadOwner* owner) {
    service->SetDelegate(owner);
}

bool YTServiceSetCredentials(NYouTube* service, const QString& name, const QString& pass,
                             const YTGiveUp& giveUp) {
    return RunOnMainThreadUnless([&] { service->OSetUserName(name, pass); }, giveUp);
}

bool YTServiceFetchUploads(NYouTube* service, const YTGiveUp& giveUp) {
    return RunOnMainThreadUnless([&] { service->FethUploadsList(); }, giveUp);
}

bool YTServiceIsWaiting(NYouTube* service) {
    return service->WaitForFeeds();
}

QList<YouTubeVideoNode> YTServiceFetchedList(NYouTube* service) {
    return service->GetFetchList();
}

bool YTServiceHasError(NYouTube* service) {
    return service->CheckError();
}

int YTServiceErrorCode(NYouTube* service) {
    return service->GetErrorCode();
}

QString YTServiceErrorText(NYouTube* service) {
    return service->GetErrorDescription();
}

void YTServiceClearList(NYouTube* service) {
    service->ClearFetchList();
}

bool YTServiceNextPage(NYouTube* service) {
    return service->IncreaseIndex();
}

void YTServiceFirstPage(NYouTube* service) {
    service->ClearIndex();
}

void YTServiceSetPageSize(NYouTube* service, int count) {
    service->SetFilesPerDownload(count);
}

void YTServiceCancelFetch(NYouTube* service) {
    // There is no giveUp here, so the caller waits until the main thread has run the cancel.
    RunOnMainThreadAndWait([service] { service->CancelFetch(); });
}

void YTServiceDropNodes(NYouTube* service) {
    service->DeallociNodes();
}

bool YTServiceUpload(NYouTube* service, const YouTubeUploadRecord& record, const YTGiveUp& giveUp) {
    bool started = false;
    // True only when the main-thread call ran and UploadVideoFile itself reported a start; started
    // stays false when the call was given up.
    return RunOnMainThreadUnless([&] { started = service->UploadVideoFile(record); }, giveUp) && started;
}

void YTServiceCancelUpload(NYouTube* service) {
    RunOnMainThreadAndWait([service] { service->CancelUploadForFile(); });
}

bool YTServiceDelete(NYouTube* service, const std::shared_ptr<const YouTubeVideoEntry>& entry,
                     const YTGiveUp& giveUp) {
    bool started = false;
    return RunOnMainThreadUnless([&] { started = service->DeleteEntry(entry); }, giveUp) && started;
}

bool YTServiceRename(NYouTube* service, const std::shared_ptr<const YouTubeVideoEntry>& entry,
                     const QString& name, const YTGiveUp& giveUp) {
    bool started = false;
    return RunOnMainThreadUnless([&] { started = service->RenameEntry(entry, name); }, giveUp) && started;
}

NGetVideoYT* YTDownloaderCreate(const YouTubeEndpoints& endpoints) {
    auto* downloader = new NGetVideoYT;
    // The endpoints are set before the downloader is handed out, so its first request already uses
    // them.
    downloader->SetEndpoints(endpoints);
    return downloader;
}

bool YTDownloaderStart(NGetVideoYT* downloader, const QString& videoId, const QString& folder,
                       const QString& name) {
    return downloader->GetVideoById(videoId, folder, name, false);
}

void YTDownloaderSetDelegate(NGetVideoYT* downloader, YouTubeDownloadOwner* owner) {
    downloader->SetDelegate(owner);
}

void YTDownloaderRelease(NGetVideoYT* downloader) {
    delete downloader;
}

void YTDownloaderCancel(NGetVideoYT* downloader) {
    downloader->Cancel();
}

int YTDownloaderStatus(NGetVideoYT* downloader) {
    return downloader->CheckStatus();
}

QString YTDownloaderErrorText(NGetVideoYT* downloader) {
    return downloader->GetError();
}

int YTDownloaderErrorCode(NGetVideoYT* downloader) {
    return downloader->GetErrorCode();
}

bool YTDownloaderRemoveFile(NGetVideoYT* downloader) {
    return downloader->RemoveDownloadFile();
}

bool YTDownloaderFileExists(NGetVideoYT* downloader, const QString& folder, const QString& name) {
    return downloader->CheckDownloadFileExist(folder, name);
}
