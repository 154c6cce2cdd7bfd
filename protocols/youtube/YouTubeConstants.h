#pragma once
// Numbers the YouTube downloader and its client share: download states, failure codes, format suffixes and
// the preference keys of the service's addresses.

#include "platform/defaults/ServiceAddresses.h"

#include <QString>

namespace youtube {

// NGetVideoYT::CheckStatus().
enum DownloadStatus : int {
    kDownloadStarted = 1,
    kDownloadDataBegan = 2,
    kDownloadCancelled = 3,
    kDownloadCreated = 4,
    kDownloadFailed = 5,
    kDownloadFinished = 6,
};

// NGetVideoYT::GetErrorCode(): the client maps these; an HTTP error answer carries its status code instead.
constexpr int kErrCancelled = -999;
constexpr int kErrTimedOut = -1001;
constexpr int kErrConnectionLost = -1005;
constexpr int kErrNotConnected = -1009;
constexpr int kErrCannotOpenFile = -3001;
constexpr int kErrCannotWriteFile = -3003;

// Format suffixes of the information request, by SetFormat's argument.
enum VideoFormat : int {
    kFormatMp4 = 0, // "&fmt=18", the one the downloader uses
    kFormatNone = 1,
    kFormatHd720 = 2,
    kFormatHd1080 = 3,
};

constexpr int kDownloadTimeoutMs = 60000;
inline const QString kVideoFileExtension = QStringLiteral(".mp4");

// User-defaults keys of the service's addresses (YouTubeEndpoints); the addresses are shared with the
// address book and quick connect.
inline const QString kWebHostKey = QLatin1String(services::kYouTubeWebHost.key);
inline const QString kDataServiceKey = QLatin1String(services::kYouTubeDataService.key);
inline const QString kUploadServiceKey = QLatin1String(services::kYouTubeUploadService.key);
inline const QString kLoginAddressKey = QLatin1String(services::kYouTubeLoginAddress.key);
inline const QString kDeveloperKeyKey = QStringLiteral("YouTubeDeveloperKey");

} // namespace youtube
