#pragma once
// The protocol client of a video-service account. It speaks no protocol of its own: the account's uploads
// show as the one folder "Uploads", and each operation is started on the main thread through the service
// wrapper (NYouTube) or a downloader (NGetVideoYT), after which the worker polls for its end while watching
// the abort flag and its stop request. The main thread never waits for the worker while the worker waits
// for it: the worker only ever waits for the short start calls, and gives them up on a stop.
//
// The family files: CYouTube.cpp (session and listing), CYouTube+Transfer.cpp (downloads and uploads),
// CYouTube+Items.cpp (delete and rename).

#include "engine/ftp/CFtpClient.h"
#include "foundation/files/EntryPicture.h"
#include "foundation/history/HistoryEvents.h"
#include "platform/cf/CFObject.h"
#include "protocols/youtube/NYouTube.h"
#include "protocols/youtube/YouTubeDownloadOwner.h"
#include "protocols/youtube/YouTubeUpload.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>

class NGetVideoYT;

// The attribute of a video's listing entry.
inline constexpr UInt32 kAttribVideo = 0x400;

// What a listing entry of this client carries as its attached object: the thumbnail's bytes (empty for the
// stand-in image) and the service's entry, by which delete and rename find the video again.
class YouTubeVideoObject : public EntryPictureObject {
public:
    std::shared_ptr<const YouTubeVideoEntry> entry;
    // The object an entry of this client carries; null for any other.
    static const YouTubeVideoObject* Of(const FileInfoClass* item);
};

class CYouTube : public CFtpClient, public YouTubeDownloadOwner {
public:
    // The text of a name or parameter, read as UTF-8; none for an empty one.
    static QString Utf8(const XString& text) {
        return QString::fromUtf8(text.Text() != nullptr ? text.Text() : "");
    }
    static constexpr int kFilesPerPage = 40;
    static constexpr const char* kFolderName = "Uploads";

    explicit CYouTube(const char* text = nullptr);
    ~CYouTube() override;

    // ---- The protocol client's operations, in the interface's order ----
    bool Disconnect() override;
    bool GetCurrentDir(XString* out = nullptr) override;
    bool ListIntoFile(bool fromCache, CFileInfoList* list, FILE* listingFile, const char* commandText,
                      const char* listingArgument) override;
    bool ConnectAuthTls() override;
    bool Connect(int socketFd) override;
    bool Login() override;
    bool ListFolder(CFileInfoList* list, int linkFileMode, bool useCache) override;
    bool ListChildFolder(CFileInfoList* list, bool useCache) override;
    bool ChangeDir(const char* path = nullptr) override;
    bool ChangeDirAndPwd() override;
    bool DownloadItems(bool synchronisation) override;
    bool UploadItems(bool synchronisation) override;
    bool DeleteItems() override;
    bool Rename(const char* from = nullptr, const char* to = nullptr) override;
    bool ListFolderWithOptions(CFileInfoList* list, int option1, int option2, int option3,
                               const char* listingArgument, int linkFileMode) override;
    bool ConnectAndChangeDir(const char* folder) override;
    bool MakeAndEnterFolder(bool* folderIsNew, const XString& name, XString* replyText) override;
    bool UploadFile(const FSSpec* file, CFStringRef displayName, const char* remoteName, bool moreFollow,
                    UInt64 resumeOffset, bool noQuestion, const char* localPath) override;
    bool SendFile(const FSSpec* file, CFStringRef displayName, char* remoteName,
                  UInt64 resumeOffset) override;

    // ---- What the wrapper and the downloaders call back (main thread, or the worker inside a start) ----
    void MarkDone() override { done = true; }
    void ReportProgress(int64_t delta, int64_t total, bool resumed) override;
    void ShowItemName(const QString& text) override;
    void SetCurrentItemSize(uint64_t size);
    // Waits for the listing the wrapper collects; true when it is still collecting (the wait was stopped).
    bool WaitForFeeds();

    // One video into the folder as "<title>.mp4"; true when it arrived.
    bool DownloadVideo(FileInfoClass* entry, const QString& folder);
    // The engine's handling after one item; true to go on with the next.
    bool FinishItem(bool result);
    // Uploads the confirmed records one after the other; false at the first failure or a stop.
    bool UploadVideos(const QList<YouTubeUploadRecord>& records);
    void ClearPendingUploads() { pendingUploads.clear(); }
    // Asks for the collected files' details and uploads them (nothing to ask: true).
    bool UploadPending(const char* remoteName);

    NYouTube* Service() const { return service; }
    const QStringList& PendingUploads() const { return pendingUploads; }

    // ---- Fields, in order ----
    NYouTube* service = nullptr;
    QStringList pendingUploads;
    FileInfoClass* currentItem = nullptr;
    CFileInfoList* listTarget = nullptr;
    int filesPerPage = kFilesPerPage;
    std::atomic<uint64_t> expectedTotal{0};
    int16_t forkRef = 0;
    std::atomic<bool> done{false};
    bool queueMode = false; // set by ConnectAndChangeDir: progress counts for the whole job

private:
    // Polls `done` every periodMs until it is set; on the abort flag or a stop request sets the state and
    // "Abort by User ", runs `cancel` and answers false. abortState: the state an abort leaves.
    bool PollDone(int periodMs, int abortState, const std::function<void()>& cancel);
    // Whether a worker waiting for a main-thread start should give it up.
    bool GiveUp();
    void SetReplyText(const QString& text);
    void AppendAbortText();
    const char* HistoryHost() const { return "YouTube"; }
};
