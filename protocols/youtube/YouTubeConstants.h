#pragma once
// Numbers the YouTube downloader and its client share: download states, failure codes, format suffixes and
// the preference keys of the service's addresses.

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

// User-defaults keys of the service's addresses (YouTubeEndpoints).
inline const QString kWebHostKey = QStringLiteral("YouTubeWebHost");
inline const QString kDataServiceKey = QStringLiteral("YouTubeDataService");
inline const QString kUploadServiceKey = QStringLiteral("YouTubeUploadService");
inline const QString kLoginAddressKey = QStringLiteral("YouTubeLoginAddress");
inline const QString kDeveloperKeyKey = QStringLiteral("YouTubeDeveloperKey");

} // namespace youtube
