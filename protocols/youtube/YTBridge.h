#pragma once
// The plain functions through which the YouTube client reaches its service wrapper and its downloaders, so
// that the client's code never touches their Qt objects itself. Those that start network work run it on the
// main thread: the worker waits for the start only, and gives it up when `giveUp` says so first (then they
// answer false and nothing was started).

#include "protocols/youtube/NYouTube.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class NGetVideoYT;
class YouTubeDownloadOwner;

using YTGiveUp = std::function<bool()>;

NYouTube* YTServiceCreate();
void YTServiceDestroy(NYouTube* service);
void YTServiceSetDelegate(NYouTube* service, YouTubeDownloadOwner* owner);
bool YTServiceSetCredentials(NYouTube* service, const QString& name, const QString& pass,
                             const YTGiveUp& giveUp);
bool YTServiceFetchUploads(NYouTube* service, const YTGiveUp& giveUp);
bool YTServiceIsWaiting(NYouTube* service);
QList<YouTubeVideoNode> YTServiceFetchedList(NYouTube* service);
bool YTServiceHasError(NYouTube* service);
int YTServiceErrorCode(NYouTube* service);
QString YTServiceErrorText(NYouTube* service);
void YTServiceClearList(NYouTube* service);
bool YTServiceNextPage(NYouTube* service);
void YTServiceFirstPage(NYouTube* service);
void YTServiceSetPageSize(NYouTube* service, int count);
void YTServiceCancelFetch(NYouTube* service);
void YTServiceDropNodes(NYouTube* service);
bool YTServiceUpload(NYouTube* service, const YouTubeUploadRecord& record, const YTGiveUp& giveUp);
void YTServiceCancelUpload(NYouTube* service);
// False when there is no entry (nothing started) or the start was given up.
bool YTServiceDelete(NYouTube* service, const std::shared_ptr<const YouTubeVideoEntry>& entry,
                     const YTGiveUp& giveUp);
bool YTServiceRename(NYouTube* service, const std::shared_ptr<const YouTubeVideoEntry>& entry,
                     const QString& name, const YTGiveUp& giveUp);

NGetVideoYT* YTDownloaderCreate(const YouTubeEndpoints& endpoints);
bool YTDownloaderStart(NGetVideoYT* downloader, const QString& videoId, const QString& folder,
                       const QString& name);
void YTDownloaderSetDelegate(NGetVideoYT* downloader, YouTubeDownloadOwner* owner);
void YTDownloaderRelease(NGetVideoYT* downloader);
void YTDownloaderCancel(NGetVideoYT* downloader);
int YTDownloaderStatus(NGetVideoYT* downloader);
QString YTDownloaderErrorText(NGetVideoYT* downloader);
int YTDownloaderErrorCode(NGetVideoYT* downloader);
bool YTDownloaderRemoveFile(NGetVideoYT* downloader);
bool YTDownloaderFileExists(NGetVideoYT* downloader, const QString& folder, const QString& name);
