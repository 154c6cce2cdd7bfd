// Buckets and folder markers, server-side copies (S3 has no rename: a rename or a move is a copy followed by
// the deletion of what was copied), deletion page by page, and signed links.
#include "engine/stores/DBOfflineBrowser.h"
#include "foundation/FoundationConstants.h"
#include "foundation/history/HistoryEvents.h"
#include "platform/strings/StringTable.h"
#include "protocols/s3/CAmazonS3.h"

#include <QDateTime>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kCopyNamesTried = 23; // " copy", then " copy 2" up to " copy 23"
// AskAfterFailure picks this button set while later items or keys are still to be deleted, and
// kButtonsLastItem (138) for the final one.
constexpr uint32_t kButtonsMoreItems = 7;
constexpr uint32_t kButtonsLastItem = 1;

// Each request in this file passes this handler with the client itself as callback data, so both
// callbacks receive the CAmazonS3 that sent the request.
const S3ResponseHandler kResponseHandler = {&S3ClientPropertiesCallback, &S3ClientCompleteCallback};

bool IsFolder(const FileInfoClass* entry) {
    return (entry->attrib & kAttribFolder) != 0;
}

// Takes the list's entries in order and skips null ones; a null list gives an empty vector. The
// pointers are still owned by the list.
std::vector<FileInfoClass*> Entries(CFileInfoList* list) {
    std::vector<FileInfoClass*> entries;
    FileInfoClass* entry = nullptr;
    int position = 0;
    while (list != nullptr && list->GetNext(&entry, &position)) {
        if (entry != nullptr)
            entries.push_back(entry);
    }
    return entries;
}

// The key-collecting callback of a deletion or a folder copy: every key of the page, whole.
S3Status S3ClientKeyListCallback(int isTruncated, const char* nextMarker, int contentsCount,
                                 const S3ListBucketContent* contents, int, const char**, void* callbackData) {
    // The callback data is the client that passed kKeyListHandler, and its listTarget is the page
    // the caller set up.
    auto* client = static_cast<CAmazonS3*>(callbackData);
    // With no listTarget, the page's keys are dropped rather than written anywhere.
    for (int i = 0; client->listTarget != nullptr && i < contentsCount; ++i) {
        const char* key = contents[i].key != nullptr ? contents[i].key : "";
        // A key ending in '/' is a folder marker and is stored as a folder of size 0. For example,
        // "pics/" becomes a folder, while "pics/a.jpg" is a file keeping its size. The empty-key
        // test keeps strlen(key) - 1 from reading before the string.
        const bool marker = *key != '\0' && key[std::strlen(key) - 1] == '/';
        client->listTarget->Add(new FileInfoClass(key, marker ? 0 : contents[i].size,
                                                  marker ? UInt32{kAttribFolder} : UInt32{0},
                                                  static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    }
    // The marker is kept only for a truncated page. Callers clear nextMarker before each request,
    // so an empty marker afterwards means that was the last page.
    if (isTruncated && nextMarker)
        client->SetNextMarker(nextMarker);
    return S3StatusOK;
}

const S3ListBucketHandler kKeyListHandler = {kResponseHandler, &S3ClientKeyListCallback};

} // namespace

// ---- Buckets and folders ----

bool CAmazonS3::MakeDir(const char* name) {
    // A null name falls back to the command's param1.
    const std::string given = name != nullptr ? name : TextOf(param1);
    // At the root the name is a bucket name, so a bucket is created instead of a folder.
    if (IsAtRoot()) {
        // New buckets are private: nothing the user makes here is opened to the world.
        lastStatus = S3StatusInternalError;
        S3_create_bucket(S3ProtocolHTTPS, user.Text(), password.Text(), given.c_str(), S3CannedAclPrivate,
                         nullptr, requestContext, &kResponseHandler, this);
        const bool ok = RunRequests();
        // This range covers libs3's invalid-bucket-name statuses in enum order. For those statuses
        // only, the reply becomes the status name followed by a localized hint, and only when the
        // hint text exists.
        if (!ok && lastStatus >= S3StatusInvalidBucketNameTooLong &&
            lastStatus <= S3StatusInvalidBucketNameDotQuadNotation) {
            const QString more = LoadLocalized(QStringLiteral("S3BucketShort2"));
            if (!more.isEmpty()) {
                const std::string text =
                    std::string(S3_get_status_name(lastStatus)) + "\n" + more.toStdString();
                reply.Clear();
                reply.AddLine(text.c_str(), false);
            }
        }
        return ok;
    }
    std::string name_, key;
    SplitPath(given.c_str(), &name_, &key);
    // An empty key means the path names only a bucket, and there is no folder to create inside it.
    if (key.empty()) {
        state = kFtpInitErr;
        return false;
    }
    const S3BucketContext context = BucketContext(name_);
    static const S3PutObjectHandler kMarkerHandler = {kResponseHandler, nullptr};
    const QDateTime started = QDateTime::currentDateTimeUtc();
    lastStatus = S3StatusInternalError;
    // The folder is stored as a zero-length object under its key. Because no bytes are sent, the
    // handler needs no data callback.
    S3_put_object(&context, key.c_str(), 0, nullptr, requestContext, &kMarkerHandler, this);
    const bool ok = RunRequests();
    // A given path starting with '/' is recorded as it is; any other path goes through
    // HistoryPath.
    AddRequestHistory(given[0] == '/' ? given : HistoryPath(given), kHistoryMakeDir, started);
    return ok;
}

bool CAmazonS3::MakeAndEnterFolder(bool* folderIsNew, const XString& name, XString* replyText) {
    std::string bucketName, key;
    SplitPath(name.Text(), &bucketName, &key);
    // An empty key (a bucket name) skips the existence check and goes straight to MakeDir, which
    // creates a bucket at the root.
    bool ok = !key.empty() && HeadObject(bucketName, key) == S3StatusOK;
    if (folderIsNew != nullptr)
        *folderIsNew = false;
    if (!ok) {
        ok = MakeDir(name.Text());
        if (folderIsNew != nullptr)
            *folderIsNew = ok;
    }
    // The folder is entered whether it was found or just made, and ChangeDir's own result is not
    // checked.
    if (ok)
        ChangeDir(name.Text());
    if (replyText != nullptr)
        *replyText = S3_get_status_name(lastStatus);
    return ok;
}

// ---- Copies ----

bool CAmazonS3::FindFreeCopyName(const S3BucketContext& context, std::string* key) {
    // A folder's copy name goes before its final "/".
    const bool folder = !key->empty() && key->back() == '/';
    // For example, "docs/pics/" is tried as "docs/pics copy/", then "docs/pics copy 2/", and so
    // on, while "a.txt" is tried as "a.txt copy", "a.txt copy 2", and so on.
    const std::string base = folder ? key->substr(0, key->size() - 1) : *key;
    for (int n = 1; n <= kCopyNamesTried; ++n) {
        std::string candidate = base + (n == 1 ? std::string(" copy") : " copy " + std::to_string(n));
        if (folder)
            candidate += '/';
        const std::string bucketName = context.bucketName != nullptr ? context.bucketName : "";
        S3Status status = HeadObject(bucketName, candidate);
        // A folder name is taken by objects under it as well as by its marker.
        if (folder && status == S3StatusHttpErrorNotFound) {
            CFileInfoList page;
            listTarget = &page;
            // A single key under the candidate prefix is enough to show the name is taken, so at
            // most one key is asked for.
            S3_list_bucket(&context, candidate.c_str(), nullptr, nullptr, 1, requestContext, &kKeyListHandler,
                           this);
            const bool listed = RunRequests();
            listTarget = nullptr;
            // The probe's truncated page may have set a marker, and a paged listing started
            // afterwards would otherwise resume from it.
            nextMarker = "";
            // A failed listing keeps its own status. Otherwise any key found counts as taken, and
            // an empty page leaves the name free.
            status = !listed ? lastStatus : page.GetCount() > 0 ? S3StatusOK : S3StatusHttpErrorNotFound;
        }
        if (status == S3StatusHttpErrorNotFound) {
            *key = candidate;
            state = kFtpNoErr;
            return true;
        }
        // Only "not found" frees a name: a check that failed (refused, cut, a server fault) says nothing
        // of it, and the request loop has left that failure's own state and reply for the user.
        if (status != S3StatusOK)
            return false;
    }
    // Never a copy onto the source itself.
    state = kFtpReplyErr;
    // Every name from " copy" through " copy 23" was answered as existing.
    reply.Clear();
    reply.AddLine(("Every copy name of \"" + base + "\" up to \" copy 23\" is taken.").c_str(), false);
    return false;
}

bool CAmazonS3::CopyObject(const std::string& fromBucket, const std::string& fromKey,
                           const std::string& toBucket, const std::string& toKey) {
    const S3BucketContext context = BucketContext(fromBucket);
    int64_t lastModified = 0;
    char eTag[64] = {};
    lastStatus = S3StatusInternalError;
    // A null destination bucket asks libs3 to copy within the source bucket.
    S3_copy_object(&context, fromKey.c_str(), toBucket == fromBucket ? nullptr : toBucket.c_str(),
                   toKey.c_str(), nullptr, &lastModified, sizeof eTag, eTag, requestContext,
                   &kResponseHandler, this);
    // The destination folder's cached listing is dropped before the request runs, so the pane
    // lists it again with the new object.
    DropListingOfObject(toBucket, toKey);
    // The copy was only queued on requestContext, and RunRequests performs it. DeleteObject, by
    // contrast, passes no context, so its request has already run when it reads lastStatus.
    return RunRequests();
}

bool CAmazonS3::DeleteObject(const std::string& bucketName, const std::string& key) {
    const S3BucketContext context = BucketContext(bucketName);
    lastStatus = S3StatusInternalError;
    DropListingOfObject(bucketName, key);
    S3_delete_object(&context, key.c_str(), nullptr, &kResponseHandler, this);
    return lastStatus == S3StatusOK;
}

bool CAmazonS3::ListKeysPage(const std::string& bucketName, const std::string& prefix) {
    const S3BucketContext context = BucketContext(bucketName);
    // The marker left by the previous page is used to continue the listing. It is cleared before
    // the run, so only a truncated page's callback sets it again.
    const std::string marker = TextOf(nextMarker);
    lastStatus = S3StatusInternalError;
    // Without a delimiter, every key under the prefix is returned, nested ones included, so one
    // pass over the pages covers the whole folder tree.
    S3_list_bucket(&context, prefix.c_str(), marker.empty() ? nullptr : marker.c_str(), nullptr, 0,
                   requestContext, &kKeyListHandler, this);
    nextMarker = "";
    return RunRequests();
}

bool CAmazonS3::CopyFolder(const std::string& fromBucket, const std::string& fromPrefix,
                           const std::string& toBucket, const std::string& toPrefix, bool removeSource) {
    CFileInfoList page;
    listTarget = &page;
    // The page goes with this call, whichever way it ends: no later listing may write into it.
    const std::unique_ptr<CFileInfoList*, void (*)(CFileInfoList**)> release(
        &listTarget, [](CFileInfoList** target) { *target = nullptr; });
    // Starting with no marker makes the listing begin at the first key under the prefix.
    nextMarker = "";
    bool any = false;
    do {
        page.DeleteAll();
        if (!ListKeysPage(fromBucket, fromPrefix))
            return false;
        for (FileInfoClass* entry : Entries(&page)) {
            if (IsStopping()) {
                state = IsStopRequested() ? kFtpUserErr : kFtpDiscErr;
                return false;
            }
            const std::string key = TextOf(entry->name);
            SendText(kMsgStatusText, entry->cname.Get());
            // The source prefix is swapped for the target prefix. For example, fromPrefix "a/",
            // key "a/b/c.txt" and toPrefix "x/" give "x/b/c.txt".
            if (!CopyObject(fromBucket, key, toBucket, toPrefix + key.substr(fromPrefix.size())))
                return false;
            // Each object is deleted right after its own copy. A move that stops partway therefore
            // leaves the objects already moved at the target and the rest at the source.
            if (removeSource && !DeleteObject(fromBucket, key)) {
                state = kFtpReplyErr;
                reply.Clear();
                reply.AddLine(S3_get_status_name(lastStatus), false);
                return false;
            }
            any = true;
        }
    } while (!nextMarker.IsEmpty());
    if (!any) {
        // Nothing lies under the prefix: there was nothing of that name to copy.
        lastStatus = S3StatusHttpErrorNotFound;
        state = kFtpReplyErr;
        reply.Clear();
        reply.AddLine(S3_get_status_name(lastStatus), false);
        return false;
    }
    return true;
}

bool CAmazonS3::MoveObject(const std::string& from, const std::string& to) {
    std::string fromBucket, fromKey, toBucket, toKey;
    SplitPath(from.c_str(), &fromBucket, &fromKey);
    SplitPath(to.c_str(), &toBucket, &toKey);
    // A target path without a bucket moves within the source bucket.
    if (toBucket.empty())
        toBucket = fromBucket;
    if (fromKey.empty() || toKey.empty()) {
        state = kFtpInitErr;
        return false;
    }
    // A trailing '/' marks the source as a folder, so the single-object check below is skipped.
    const bool folderPath = from.back() == '/';
    const std::string fileKey = fromKey.substr(0, fromKey.size() - 1);
    const std::string fileTarget = toKey.substr(0, toKey.size() - 1);
    // Moving a path onto itself succeeds without any request.
    if (fromBucket == toBucket && fileKey == fileTarget)
        return true;
    // A path is a file when an object of exactly its name exists, else a folder (a key prefix).
    if (!folderPath) {
        // OK means a single object, which is copied and then deleted. "Not found" falls through to
        // the folder move. Any other status is a failure that HeadObject has already reported.
        const S3Status status = HeadObject(fromBucket, fileKey);
        if (status == S3StatusOK) {
            if (!CopyObject(fromBucket, fileKey, toBucket, fileTarget))
                return false;
            if (!DeleteObject(fromBucket, fileKey)) {
                state = kFtpReplyErr;
                reply.Clear();
                reply.AddLine(S3_get_status_name(lastStatus), false);
                return false;
            }
            state = kFtpNoErr;
            return true;
        }
        if (status != S3StatusHttpErrorNotFound)
            return false;
    }
    // The move runs over every key under fromKey, and each source object is removed after its
    // copy.
    const bool ok = CopyFolder(fromBucket, fromKey, toBucket, toKey, true);
    if (ok) {
        // Only a successful folder move drops the source folder's offline listing.
        XString folder(("/" + fromBucket + "/" + fileKey).c_str());
        DropOfflineListing(folder);
        state = kFtpNoErr;
    }
    return ok;
}

bool CAmazonS3::Rename(const char* from, const char* to) {
    if (from == nullptr) {
        // The document's rename: the old and the new name come with the command's item list.
        const std::vector<FileInfoClass*> entries = Entries(items.get());
        // Entry 0 holds the old name and entry 1 the new one, so fewer than two entries leave
        // nothing to rename.
        if (entries.size() < 2) {
            state = kFtpInitErr;
            return false;
        }
        std::string oldName = TextOf(entries[0]->name);
        std::string newName = TextOf(entries[1]->name);
        // A folder entry's names get a trailing '/' so that MoveObject treats them as key
        // prefixes.
        if (IsFolder(entries[0])) {
            oldName += '/';
            newName += '/';
        }
        // The item list is released before the move and is not used afterwards.
        items.reset();
        const QDateTime started = QDateTime::currentDateTimeUtc();
        const bool ok = MoveObject(oldName, newName);
        AddRequestHistory(HistoryPath(oldName) + " --> " + HistoryPath(newName), kHistoryRename, started);
        // The current folder's cached listing is dropped so the rename shows up at the next
        // listing.
        DropOfflineListing(currentDir);
        return ok;
    }
    // An empty source path is a rename of nothing and succeeds.
    if (*from == '\0')
        return true;
    // An empty or missing target means a copy onto the source itself, which is handled below as a
    // duplicate under a free copy name.
    const std::string target = to != nullptr && *to != '\0' ? to : from;
    std::string fromBucket, fromKey, toBucket, toKey;
    SplitPath(from, &fromBucket, &fromKey);
    SplitPath(target.c_str(), &toBucket, &toKey);
    if (toBucket.empty())
        toBucket = fromBucket;
    // The key's last character is dropped for a path without a trailing '/', so the two keys
    // compare the same way MoveObject's fileKey and fileTarget do.
    if (std::string(from).back() != '/' && !fromKey.empty())
        fromKey.pop_back();
    if (target.back() != '/' && !toKey.empty())
        toKey.pop_back();
    // A different bucket or key is a real move. Only a path given as its own target reaches the
    // copy below.
    if (fromBucket != toBucket || fromKey != toKey)
        return MoveObject(from, target);
    // A bucket given as its own target has no key to copy.
    if (fromKey.empty()) {
        state = kFtpInitErr;
        return false;
    }
    // A copy onto itself keeps the source and takes the first free copy name. A path is a file when an
    // object of exactly its name exists, else a folder, whose every object goes along.
    bool folder = fromKey.back() == '/';
    if (!folder) {
        const S3Status status = HeadObject(fromBucket, fromKey);
        // Only OK or "not found" tells a file from a folder; any other status ends the request.
        if (status != S3StatusOK && status != S3StatusHttpErrorNotFound)
            return false;
        folder = status == S3StatusHttpErrorNotFound;
        if (folder) {
            fromKey += '/';
            toKey += '/';
        }
    }
    const S3BucketContext context = BucketContext(toBucket);
    // The free name is looked up in the target bucket. For example, "notes.txt" becomes "notes.txt
    // copy" when that name is free.
    if (!FindFreeCopyName(context, &toKey))
        return false;
    if (folder)
        return CopyFolder(fromBucket, fromKey, toBucket, toKey, false);
    return CopyObject(fromBucket, fromKey, toBucket, toKey);
}

// Returns 0 when the path is free, 1 when it is taken or cannot be decided (a bucket path, or any
// failed check), and -1 when the check was interrupted.
int CAmazonS3::ProbeMoveTarget(const char* path) {
    std::string bucketName, key;
    SplitPath(path, &bucketName, &key);
    if (key.empty())
        return 1;
    key.pop_back();
    const S3Status status = HeadObject(bucketName, key);
    if (status == S3StatusInterrupted)
        return -1;
    // The check's own failure is cleared here, because its answer is the return value.
    state = kFtpNoErr;
    return status == S3StatusHttpErrorNotFound ? 0 : 1;
}

// Without an offline cache there is no listing to drop.
void CAmazonS3::DropListingOfObject(const std::string& bucketName, const std::string& key) {
    if (!offlineCache)
        return;
    std::string folder = "/" + bucketName;
    const size_t slash =
        key.find_last_of('/', key.empty() || key.back() != '/' ? std::string::npos : key.size() - 2);
    if (slash != std::string::npos)
        folder += "/" + key.substr(0, slash);
    DropOfflineListing(XString(folder.c_str()));
}

// ---- Deletion ----

bool CAmazonS3::AskAfterFailure(bool moreFollow) {
    if (lastStatus == S3StatusOK)
        return true;
    const int code = static_cast<int>(lastStatus);
    // A status code the user chose to skip for all items is not asked about again. The "go on"
    // answer is stored in the slot for the current state, or in slot 0 when the state is out of
    // range.
    if (IsSilencedReplyCode(code)) {
        rememberedAnswers[state < kRememberedAnswerSlots ? state : 0] = kAnswerGoOn;
        return true;
    }
    questionButtons = moreFollow ? kButtonsMoreItems : kButtonsLastItem;
    state = kFtpReplyErr;
    const char* name = S3_get_status_name(lastStatus);
    reply.Clear();
    reply.AddLine(name, false);
    // AskQuestion receives the reply text's address as an integer.
    const int answer = AskQuestion(reinterpret_cast<uintptr_t>(reply.GetText()));
    rememberedAnswers[kFtpReplyErr] = static_cast<uint32_t>(answer);
    state = kFtpNoErr;
    // "For all" silences this status code, so later failures with the same code pass through at
    // 478 without a question.
    if (answer == kAnswerForAll)
        SilenceReplyCode(code);
    // Every answer except "stop" lets the deletion continue with the next item.
    return answer != kAnswerStop;
}

bool CAmazonS3::DeleteItems() {
    if (!items) {
        state = kFtpInitErr;
        return false;
    }
    const std::vector<FileInfoClass*> entries = Entries(items.get());
    // Each entry's key is its name after the current folder's key prefix.
    const std::string prefix = CurrentKeyPrefix();
    const std::string bucketName = TextOf(bucket);
    const XString server = OfflineServerKey();
    for (size_t i = 0; i < entries.size() && !IsStopping(); ++i) {
        FileInfoClass* entry = entries[i];
        const bool more = i + 1 < entries.size();
        const std::string name = TextOf(entry->name);
        SendText(kMsgStatusText, entry->cname.Get());
        if (IsAtRoot()) {
            lastStatus = S3StatusInternalError;
            // No request context is passed, so the bucket deletion has already finished when
            // AskAfterFailure reads lastStatus.
            S3_delete_bucket(S3ProtocolHTTPS, S3UriStyleVirtualHost, user.Text(), password.Text(),
                             name.c_str(), nullptr, &kResponseHandler, this);
            if (!AskAfterFailure(more))
                break;
            continue;
        }
        if (!IsFolder(entry)) {
            // DeleteObject's result is ignored here because AskAfterFailure reads the same
            // lastStatus.
            DeleteObject(bucketName, prefix + name);
            if (!AskAfterFailure(more))
                break;
            continue;
        }
        // A folder is emptied key by key: every object under its prefix is deleted page by page,
        // which also removes nested folders.
        const std::string folderKey = prefix + name + "/";
        CFileInfoList page;
        listTarget = &page;
        nextMarker = "";
        bool stop = false;
        do {
            page.DeleteAll();
            const QDateTime started = QDateTime::currentDateTimeUtc();
            const bool listed = ListKeysPage(bucketName, folderKey);
            AddRequestHistory(HistoryPath(name), kHistoryRemove, started);
            if (!listed) {
                // A folder that cannot be listed is not skipped silently: it is asked about like a deletion.
                if (state == kFtpDiscErr || state == kFtpUserErr || !AskAfterFailure(more))
                    stop = true;
                break;
            }
            const std::vector<FileInfoClass*> keys = Entries(&page);
            for (size_t k = 0; k < keys.size() && !IsStopping(); ++k) {
                SendText(kMsgStatusText, keys[k]->cname.Get());
                DeleteObject(bucketName, TextOf(keys[k]->name));
                // Further items follow while there are later entries, later keys on this page, or
                // another page.
                if (!AskAfterFailure(more || k + 1 < keys.size() || !nextMarker.IsEmpty())) {
                    stop = true;
                    break;
                }
            }
        } while (!stop && !nextMarker.IsEmpty() && !IsStopping());
        listTarget = nullptr;
        // The folder's cached listing is dropped even when the deletion stopped partway.
        if (offlineCache)
            offlineCache->RemoveFolderListing(server.Text(), user.Text(), HistoryPath(name).c_str());
        if (stop)
            break;
    }
    // Also clears the list target when the loop left early through the bucket path.
    listTarget = nullptr;
    ClearCommandParams();
    // The result is always true. Failures were already put to the user, so only a disconnect or a
    // user stop keeps an error state.
    if (state != kFtpDiscErr && state != kFtpUserErr)
        state = kFtpNoErr;
    return true;
}

// ---- Signed links ----

XString CAmazonS3::MakeHTTPLink(const char* path, int64_t expires) {
    // An empty or missing path gives an empty link rather than a request.
    if (path == nullptr || *path == '\0')
        return XString("");
    std::string bucketName, key;
    SplitPath(path, &bucketName, &key);
    // As in Rename, the key's last character is dropped when the path has no trailing '/'.
    if (!key.empty() && path[std::strlen(path) - 1] != '/')
        key.pop_back();
    const S3BucketContext context = BucketContext(bucketName);
    // The link is longer than a transfer block at most by the key's encoding; a buffer of the layer's
    // longest link always holds it.
    std::vector<char> buffer(S3_MAX_AUTHENTICATED_QUERY_STRING_SIZE, '\0');
    // A signing failure gives an empty link.
    if (S3_generate_authenticated_query_string(buffer.data(), &context, key.c_str(), expires, nullptr) !=
        S3StatusOK)
        return XString("");
    return XString(buffer.data());
}
