#pragma once
// The protocol client for Amazon S3 accounts, built on the request layer of this folder. S3 has no folders
// and no connection of its own: "/" lists the account's buckets, "/b/x/y" is the key prefix "x/y/" of
// bucket b, and a folder is either a common prefix or a zero-length object whose key ends in "/" (its
// marker). Every request is queued on the client's own request context and run by RunRequests on the
// worker thread; the base's walks (downloads, uploads, moves) reach S3 only through the overrides below.
//
// The family files: CAmazonS3.cpp (connect, login, disconnect, the request loop, paths),
// CAmazonS3+Listing.cpp, CAmazonS3+Commands.cpp (folders, copies, deletion, links),
// CAmazonS3+Transfer.cpp (uploads and downloads).

#include "engine/ftp/CFtpClient.h"
#include "protocols/s3/S3Api.h"

#include <cstdint>
#include <string>

// The answers every request of the client shares (CAmazonS3.cpp): the response's properties and its end.
S3Status S3ClientPropertiesCallback(const S3ResponseProperties* properties, void* callbackData);
void S3ClientCompleteCallback(S3Status status, const S3ErrorDetails* errorDetails, void* callbackData);

class CAmazonS3 : public CFtpClient {
public:
    // The bytes of a name or key; none for an empty one.
    static std::string TextOf(const XString& text) { return text.Text() != nullptr ? text.Text() : ""; }

    explicit CAmazonS3(const char* text = nullptr);
    ~CAmazonS3() override;

    // ---- The overridden operations, in the base's order ----
    int GetProtocolKind() override;
    bool Disconnect() override;
    bool GetCurrentDir(XString* out = nullptr) override;
    // commandText: the key prefix to list (none: the current folder's).
    bool ListIntoFile(bool fromCache, CFileInfoList* list, FILE* listingFile, const char* commandText,
                      const char* listingArgument) override;
    bool ConnectAuthTls() override;
    bool Connect(int socketFd) override;
    bool Login() override;
    bool ListFolder(CFileInfoList* list, int linkFileMode, bool useCache) override;
    bool ListChildFolder(CFileInfoList* list, bool useCache) override;
    bool ChangeDir(const char* path = nullptr) override;
    bool ChangeDirAndPwd() override;
    bool ChangeDirUp() override;
    bool MakeDir(const char* name = nullptr) override;
    bool DeleteItems() override;
    bool Rename(const char* from = nullptr, const char* to = nullptr) override;
    bool QueryItemSizeText() override;
    bool ListFolderWithOptions(CFileInfoList* list, int option1, int option2, int option3,
                               const char* listingArgument, int linkFileMode) override;
    int ProbeMoveTarget(const char* path) override;
    bool MakeAndEnterFolder(bool* folderIsNew, const XString& name, XString* replyText) override;
    bool UploadFile(const FSSpec* file, CFStringRef displayName, const char* remoteName, bool moreFollow,
                    UInt64 resumeOffset, bool noQuestion, const char* localPath) override;
    bool SendFile(const FSSpec* file, CFStringRef displayName, char* remoteName,
                  UInt64 resumeOffset) override;
    bool ReceiveFile(const char* remoteName, CFStringRef localName, const FSRef* localFolder,
                     const char* permText, UInt64 size, bool moreFollow, const UTCDateTime* remoteTime,
                     const char* remoteFolder) override;
    bool ChangeCurrentDirS3(const char* path) override;
    XString MakeHTTPLink(const char* path, int64_t expires) override;

    // ---- Called directly by other code ----
    bool IsAtRoot() const;
    // Absolute, "..", or a component below the current folder (none: the first command text). With check,
    // true only when no object of the folder's exact name exists (the path is a folder).
    bool ChangeCurrentDir(const char* path, bool check);

    // ---- The data callbacks' work (CAmazonS3+Transfer.cpp) ----
    int ReadUploadChunk(int wanted, char* buffer);
    S3Status WriteDownloadChunk(int count, const char* buffer);
    // The answer to a resumed GET: aborted (resumeRefused set) when the object is not the part's.
    S3Status CheckResumedObject(const S3ResponseProperties& properties);

    // ---- Paths ----
    // A relative path made absolute against the current folder, then SplitBucketKey.
    void SplitPath(const char* path, std::string* bucketOut, std::string* keyOut) const;
    // The first component is the bucket; the rest, when any, is the key with a final "/".
    static void SplitBucketKey(const std::string& path, std::string* bucketOut, std::string* keyOut);
    std::string CurrentKeyPrefix() const;
    void SetNextMarker(const char* marker) { nextMarker = marker != nullptr ? marker : ""; }
    // Each "/" of a local file name as ":", for a key cannot hold a name's slash as part of the name.
    static void NameToKey(std::string* name);

    // The request loop: true when the request ended with "OK"; the state as described for each end.
    bool RunRequests();
    // The bucket context of every request on that bucket (none for the service).
    S3BucketContext BucketContext(const std::string& bucketName) const;
    // A HEAD of the object; its status.
    S3Status HeadObject(const std::string& bucketName, const std::string& key);

    // ---- Fields, in order ----
    S3RequestContext* requestContext = nullptr;
    CFileInfoList* listTarget = nullptr;
    S3Status lastStatus = S3StatusOK;
    XString bucket{""};
    XString keyPrefix{""};
    XString nextMarker{""};
    int forkRef = -1;
    uint64_t transferSize = 0;
    bool allBuckets = true;

    // Where the next chunk is read from or written to (the descriptor is used with pread and pwrite).
    uint64_t forkMark = 0;
    // The bytes of the current file that moved, and the user asked to stop during the transfer.
    uint64_t fileBytesDone = 0;
    // A resumed GET: the offset it asked from (0: none), the part's last write (seconds since 1970), and
    // whether the answer showed another object than the one the part began.
    uint64_t resumeFrom = 0;
    int64_t resumeWrittenAt = 0;
    bool resumeRefused = false;
    // The entity tag the part recorded for its object (empty: none), and the one of the current answer.
    std::string partTag, answerTag;

private:
    // A fresh request context; false with state 5 and a trace line when none can be made.
    bool RenewContext();
    // The status of a deletion asked about when it failed; false when the user said stop.
    bool AskAfterFailure(bool moreFollow);
    // Picks a free " copy" name for the key; false when none is free or a name could not be checked (that
    // failure's state and reply kept).
    bool FindFreeCopyName(const S3BucketContext& context, std::string* key);
    // One server-side copy; true when it succeeded.
    bool CopyObject(const std::string& fromBucket, const std::string& fromKey, const std::string& toBucket,
                    const std::string& toKey);
    // One object deleted at once, without the request context; its status in lastStatus.
    bool DeleteObject(const std::string& bucketName, const std::string& key);
    // Every object under the source prefix copied under the target prefix, page by page; with removeSource
    // each copied object is deleted after its copy. False at the first failure (nothing uncopied deleted).
    bool CopyFolder(const std::string& fromBucket, const std::string& fromPrefix, const std::string& toBucket,
                    const std::string& toPrefix, bool removeSource);
    // Copies the object or folder at the source path to the target path, then deletes the source.
    bool MoveObject(const std::string& from, const std::string& to);
    // One page of keys below the prefix (no delimiter) into listTarget; the marker rule of listings.
    bool ListKeysPage(const std::string& bucketName, const std::string& prefix);
    // The current folder's listing begins with "..": it lies below the top the pane can reach.
    bool HasParentEntry() const;
    // The cached listing of the folder holding the object at the path (bucket and key) is dropped.
    void DropListingOfObject(const std::string& bucketName, const std::string& key);
    // The server path of a history event: the current folder and the name.
    std::string HistoryPath(const std::string& name) const;
    void AddRequestHistory(const std::string& path, int command, const QDateTime& started);
};
