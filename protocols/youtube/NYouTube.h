#pragma once
// The YouTube client's view of the video service: a small GData client over QtNetwork. Every request is made
// and answered on the main thread; the client's worker starts them there (RunOnMainThreadUnless) and then
// polls this object's state: waitForFeeds for a listing, its owner's MarkDone for the other operations, and
// the error once either says the operation is over. Feeds are Atom documents read with libxml2.
//
// The first request after new credentials logs in ("ClientLogin" form post answering "Auth=..."); every
// later request carries the token. A developer key is sent only when one is configured.

#include "protocols/youtube/YouTubeEndpoints.h"
#include "protocols/youtube/YouTubeUpload.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class YouTubeDownloadOwner;

// One video of the uploads feed as the service described it: what delete and rename need to find it again.
struct YouTubeVideoEntry {
    QString editUrl;
    QByteArray xml; // the entry element, for the update that renames it
};

// A finished listing dictionary.
struct YouTubeVideoNode {
    QString title;
    QString videoId;
    QString videoUrl;
    QDateTime date; // the media group's uploaded date
    int duration = 0;
    QByteArray image; // the thumbnail's bytes; empty for the "novideo" image
    std::shared_ptr<const YouTubeVideoEntry> entry;
};

class NYouTube : public QObject {
public:
    // Made on any thread; the object lives on the application's main thread.
    NYouTube();
    ~NYouTube() override;

    void SetDelegate(YouTubeDownloadOwner* owner) { iDelegate = owner; }
    void SetFilesPerDownload(int count) { iFilesPerDownload = count; }
    void SetEndpoints(YouTubeEndpoints e) { endpoints = std::move(e); }
    const YouTubeEndpoints& Endpoints() const { return endpoints; }
    // A thumbnail that takes longer, or is larger, gets the stand-in image instead.
    static constexpr int kImageTimeoutMs = 20000;
    static constexpr qint64 kImageMaxBytes = 2 * 1024 * 1024;
    // A page of the list is a few hundred kilobytes; an answer past this is no page (one that never ends).
    static constexpr qint64 kFeedMaxBytes = 16 * 1024 * 1024;
    void SetImageTimeoutMs(int ms) { imageTimeoutMs = ms; }

    // Main thread. Fetches the categories; stores the credentials, which take effect with the next request
    // (an empty name or password clears them).
    void OSetUserName(const QString& name, const QString& pass);
    // Main thread: one page of the uploads feed from `index`.
    bool FethUploadsList();
    bool WaitForFeeds() const;
    void SetWaitForFeeds(bool waiting);
    QList<YouTubeVideoNode> GetFetchList() const;
    void ClearFetchList();
    void DeallociNodes() { ClearFetchList(); }
    bool IncreaseIndex();
    void ClearIndex() { index = 1; }
    int Index() const { return index.load(); }
    bool CheckError() const;
    int GetErrorCode() const;
    QString GetErrorDescription() const;
    // Main thread.
    void CancelFetch();
    bool UploadVideoFile(const YouTubeUploadRecord& record);
    void CancelUploadForFile();
    bool DeleteEntry(const std::shared_ptr<const YouTubeVideoEntry>& entry);
    bool RenameEntry(const std::shared_ptr<const YouTubeVideoEntry>& entry, const QString& name);
    void StopThread();

    // Categories of a category document: the assignable ones, each with its label or else its term. False
    // when the document cannot be read or offers none.
    static bool ParseCategories(const QByteArray& document, QList<YouTubeCategory>* out);

private:
    QNetworkAccessManager* Manager();
    // Runs `send` with the login's token, logging in first when credentials wait for one. On a login
    // failure `failed` runs instead, with the error stored.
    void WithLogin(std::function<void()> send, std::function<void()> failed);
    void Login();
    QNetworkRequest Request(const QString& url, bool authorised) const;
    void SetError(int code, const QString& text);
    void ClearError();
    // The error of a finished reply (none: false).
    bool ReplyError(QNetworkReply* reply, const QByteArray& body);
    void FetchStandardCategories();
    void FeedArrived(QNetworkReply* reply);
    // The thumbnail of the node in that slot arrived (empty: the stand-in image).
    void FinishNode(int slot, const QByteArray& image);
    void OperationEnded(QNetworkReply* reply);

    YouTubeDownloadOwner* iDelegate = nullptr;
    YouTubeEndpoints endpoints;
    QNetworkAccessManager* manager = nullptr;
    QList<QPointer<QNetworkReply>> iTickets;
    QList<QPointer<QNetworkReply>> iImageTickets;
    QPointer<QNetworkReply> currentUpload;
    QString iUserName, iPassword;
    QByteArray token;
    bool loggingIn = false;
    QList<std::pair<std::function<void()>, std::function<void()>>> waitingForLogin;

    mutable std::mutex iLocker; // waitForFeeds, iNodes and the error
    bool waitForFeeds = false;
    QList<YouTubeVideoNode> iNodes;
    bool hasError = false;
    int errorCode = 0;
    QString errorText;
    std::atomic<int> index{1};
    std::atomic<int> iFilesPerDownload{50};
    int iFeeds = 0;
    int finishedNodes = 0;
    int64_t bytesCounter = 0;
    int imageTimeoutMs = kImageTimeoutMs;
    QSet<QString> listedIds; // main thread: the videos the pages since the first one brought
};
