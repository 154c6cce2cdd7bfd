// Listings: the account's buckets at "/", a folder's objects and common prefixes page by page, and the
// offline listing cache keyed by the S3 host, the access key id and the folder path.
#include "engine/ftp/ListingCacheFile.h"
#include "engine/stores/DBOfflineBrowser.h"
#include "foundation/FoundationConstants.h"
#include "protocols/s3/CAmazonS3.h"

#include <cstring>
#include <ctime>

namespace {

// A bucket entry's attribute: the listing at "/" shows buckets, not folders.
constexpr UInt32 kAttribBucket = 0x2000;

// Seconds since 1970 as the six local date numbers a listing entry takes.
void LocalDateParts(int64_t seconds, int parts[6]) {
    // localtime_r writes into a local struct, so concurrent calls do not share a result buffer.
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    localtime_r(&t, &local);
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted to the calendar numbers the
    // entry expects.
    parts[0] = local.tm_year + 1900;
    parts[1] = local.tm_mon + 1;
    parts[2] = local.tm_mday;
    parts[3] = local.tm_hour;
    parts[4] = local.tm_min;
    parts[5] = local.tm_sec;
}

// A folder of S3 is a key prefix: it has no date of its own.
FileInfoClass* FolderEntry(const char* name) {
    // Size 0, the folder attribute and no date, matching the folders that listings and the ".."
    // entry add.
    return new FileInfoClass(name, 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "", "", "");
}

S3Status S3ClientBucketCallback(const char*, const char* ownerDisplayName, const char* bucketName,
                                int64_t creationDateSeconds, void* callbackData) {
    auto* client = static_cast<CAmazonS3*>(callbackData);
    // Without a list target, or for a bucket with no name, the bucket is skipped and the listing
    // still continues.
    if (client->listTarget == nullptr || bucketName == nullptr)
        return S3StatusOK;
    int parts[6];
    LocalDateParts(creationDateSeconds, parts);
    client->listTarget->Add(new FileInfoClass(bucketName, 0, kAttribBucket, parts,
                                              ownerDisplayName != nullptr ? ownerDisplayName : "", "", ""));
    return S3StatusOK;
}

S3Status S3ClientFolderListCallback(int, const char* nextMarker, int contentsCount,
                                    const S3ListBucketContent* contents, int commonPrefixesCount,
                                    const char** commonPrefixes, void* callbackData) {
    auto* client = static_cast<CAmazonS3*>(callbackData);
    CFileInfoList* target = client->listTarget;
    // Each key loses the folder's prefix so that entries show names relative to the folder. For
    // example, prefix "docs/" and key "docs/a.txt" give "a.txt". A key not starting with the
    // prefix is kept whole.
    const std::string prefix = CAmazonS3::TextOf(client->keyPrefix);
    const auto cut = [&prefix](const char* key) {
        std::string name = key != nullptr ? key : "";
        if (!prefix.empty() && name.compare(0, prefix.size(), prefix) == 0)
            name.erase(0, prefix.size());
        return name;
    };
    const CFStringEncoding encoding = client->ServerTextEncoding();
    for (int i = 0; target != nullptr && i < contentsCount; ++i) {
        const std::string name = cut(contents[i].key);
        // The folder's own marker and a "." key are not items of the folder.
        if (name.empty() || name == ".")
            continue;
        int parts[6];
        LocalDateParts(contents[i].lastModified, parts);
        // The display string is built in the server's text encoding and released here once the
        // entry has been built; it may be null.
        CFStringRef shown = CFStringCreateWithCString(nullptr, name.c_str(), encoding);
        target->Add(new FileInfoClass(
            name.c_str(), contents[i].size, 0, shown, parts,
            contents[i].ownerDisplayName != nullptr ? contents[i].ownerDisplayName : "", ""));
        if (shown != nullptr)
            CFRelease(shown);
    }
    // Because the listing uses the "/" delimiter, sub-folders arrive as common prefixes. For
    // example, "docs/sub/" becomes "sub".
    for (int i = 0; target != nullptr && i < commonPrefixesCount; ++i) {
        std::string name = cut(commonPrefixes[i]);
        if (!name.empty() && name.back() == '/')
            name.pop_back();
        if (!name.empty() && name != ".")
            target->Add(FolderEntry(name.c_str()));
    }
    // Any non-empty marker is kept. ListIntoFile clears nextMarker before each page, so an empty
    // one ends its loop.
    if (nextMarker != nullptr && *nextMarker != '\0')
        client->SetNextMarker(nextMarker);
    return S3StatusOK;
}

const S3ListServiceHandler kListServiceHandler = {{&S3ClientPropertiesCallback, &S3ClientCompleteCallback},
                                                  &S3ClientBucketCallback};
const S3ListBucketHandler kFolderListHandler = {{&S3ClientPropertiesCallback, &S3ClientCompleteCallback},
                                                &S3ClientFolderListCallback};

} // namespace

bool CAmazonS3::ListIntoFile(bool fromCache, CFileInfoList* list, FILE* listingFile, const char* commandText,
                             const char*) {
    // A given list replaces the target. Otherwise the current target stays, and with none set the
    // client's own listing is used.
    if (list != nullptr)
        listTarget = list;
    if (listTarget == nullptr)
        listTarget = &listing;
    nextMarker = "";
    if (fromCache && listingFile != nullptr) {
        // If the cached file cannot be read, the list is reset to just ".." and false is returned,
        // so the caller lists the folder live.
        if (ReadListingCache(this, listTarget, listingFile))
            return true;
        listTarget->DeleteAll();
        if (HasParentEntry())
            listTarget->Add(FolderEntry(".."));
        return false;
    }
    // When there is an offline cache, the live listing is also recorded as a new cache file.
    FILE* out = offlineCache ? offlineCache->CreateListing() : nullptr;
    const std::string here = TextOf(currentDir);
    bool ok = false;
    // Without command text, the root or a session with no bucket lists the buckets rather than
    // objects.
    if ((commandText == nullptr || *commandText == '\0') && (here == "/" || bucket.IsEmpty())) {
        lastStatus = S3StatusInternalError;
        S3_list_service(S3ProtocolHTTPS, user.Text(), password.Text(),
                        bucket.IsEmpty() ? nullptr : bucket.Text(), requestContext, &kListServiceHandler,
                        this);
        ok = RunRequests();
    } else {
        const std::string name = TextOf(bucket);
        const S3BucketContext context = BucketContext(name);
        // Command text wins as the prefix. At the bucket's top the prefix is empty; deeper folders
        // use the current key prefix.
        if (commandText != nullptr && *commandText != '\0')
            keyPrefix = commandText;
        else if (here == "/" + name)
            keyPrefix = "";
        else
            keyPrefix = CurrentKeyPrefix().c_str();
        const std::string prefix = TextOf(keyPrefix);
        // Pages are fetched until one fails or no marker comes back. The "/" delimiter keeps the
        // listing to the folder's direct children.
        do {
            const std::string marker = TextOf(nextMarker);
            lastStatus = S3StatusInternalError;
            S3_list_bucket(&context, prefix.empty() ? nullptr : prefix.c_str(),
                           marker.empty() ? nullptr : marker.c_str(), "/", 0, requestContext,
                           &kFolderListHandler, this);
            nextMarker = "";
            ok = RunRequests();
        } while (ok && !nextMarker.IsEmpty());
    }
    if (out != nullptr) {
        // The record is written only for a successful listing, but the file is committed either
        // way.
        if (ok)
            WriteListingCacheRecord(this, listTarget, out);
        offlineCache->CommitListing(out);
    }
    return ok;
}

bool CAmazonS3::HasParentEntry() const {
    // A start bucket's top is as far up as the pane goes.
    const std::string here = TextOf(currentDir);
    // "/" never gets "..". The start bucket's top gets one only when all buckets are shown: for
    // example, "/b" with bucket "b" and allBuckets false gets none.
    return here != "/" && (allBuckets || here != "/" + TextOf(bucket));
}

bool CAmazonS3::ListFolder(CFileInfoList* list, int, bool useCache) {
    listTarget = list != nullptr ? list : &listing;
    listTarget->DeleteAll();
    resultText = currentDir;
    if (HasParentEntry())
        listTarget->Add(FolderEntry(".."));
    if (!offlineCache)
        return ListIntoFile(false, listTarget, nullptr, nullptr, nullptr);
    // The cache is used when param1 is "O" and no list was passed, or when the caller asks for it.
    const bool wanted = (param1 == "O" && list == nullptr) || useCache;
    const XString server = OfflineServerKey();
    FILE* cached = offlineCache->OpenListing(server.Text(), user.Text(), currentDir.Text());
    // A cached listing that is not wanted is discarded and its record removed, so the live listing
    // below replaces it.
    if (cached != nullptr && !wanted) {
        offlineCache->DiscardListing(cached);
        offlineCache->RemoveFolderListing(server.Text(), user.Text(), currentDir.Text());
        cached = nullptr;
    }
    if (cached != nullptr) {
        // ListIntoFile does not close the file, so it is closed here whether or not it could be
        // read.
        const bool read = ListIntoFile(true, listTarget, cached, nullptr, nullptr);
        std::fclose(cached);
        if (read)
            return true;
    }
    return ListIntoFile(false, listTarget, nullptr, nullptr, nullptr);
}

bool CAmazonS3::ListChildFolder(CFileInfoList* list, bool useCache) {
    listTarget = list != nullptr ? list : &listing;
    listTarget->DeleteAll();
    resultText = currentDir;
    XString child = currentDir;
    // The child's path is the current folder plus param1, and it keys the child's cached listing.
    child.AppendPathComponent(param1.Text(), kPathStyleUnix, false);
    listTarget->Add(FolderEntry(".."));
    if (offlineCache) {
        const XString server = OfflineServerKey();
        FILE* cached = offlineCache->OpenListing(server.Text(), user.Text(), child.Text());
        if (cached != nullptr && !useCache) {
            offlineCache->DiscardListing(cached);
        } else if (cached != nullptr) {
            const bool read = ListIntoFile(true, listTarget, cached, nullptr, nullptr);
            std::fclose(cached);
            if (read)
                return true;
            // A cached file that cannot be read is no answer: the child is listed live, and that listing
            // replaces the file.
            listTarget->DeleteAll();
            listTarget->Add(FolderEntry(".."));
        }
    }
    const std::string back = TextOf(resultText);
    // Listing needs the child as the current folder. If it cannot be entered, the list holds only
    // "..".
    if (!ChangeDir(param1.Text()))
        return false;
    const bool ok = ListIntoFile(false, listTarget, nullptr, nullptr, nullptr);
    // Changing back overwrites state, so the listing's state is saved first and restored
    // afterwards.
    const int listState = state;
    ChangeDir(back.c_str());
    state = listState;
    return ok;
}

bool CAmazonS3::ListFolderWithOptions(CFileInfoList* list, int, int, int, const char*, int linkFileMode) {
    // The other options are ignored. linkFileMode goes into ListFolder's unused int, and the cache
    // is not preferred.
    return ListFolder(list, linkFileMode, false);
}
