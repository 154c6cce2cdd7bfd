// The service listing and the bucket calls: create, delete, list.
#include "protocols/s3/S3Request.h"
#include "protocols/s3/S3Xml.h"

#include <algorithm>
#include <cstdlib>

using s3::RequestSpec;
using s3::XmlElement;

namespace {

// Fills the fields every bucket-level call shares. A null key id, secret or bucket name becomes an
// empty string, so later code never has to test for null. The key is left as the spec's default.
RequestSpec Base(S3MethodCode method, S3Protocol protocol, const char* accessKeyId,
                 const char* secretAccessKey, const char* bucketName, const S3ResponseHandler* handler,
                 void* callbackData) {
    RequestSpec spec;
    spec.method = method;
    spec.protocol = protocol;
    spec.accessKeyId = accessKeyId != nullptr ? accessKeyId : "";
    spec.secretAccessKey = secretAccessKey != nullptr ? secretAccessKey : "";
    spec.bucket = bucketName != nullptr ? bucketName : "";
    spec.handler = handler;
    spec.callbackData = callbackData;
    return spec;
}

S3Status ReadServiceListing(const std::string& answer, const S3ListServiceHandler* handler,
                            void* callbackData) {
    // The whole answer is parsed at once. A document that does not parse, or whose root has
    // another name, ends the listing as XmlParseFailure before any callback runs.
    const auto root = s3::ParseXml(answer);
    if (root == nullptr || root->name != "ListAllMyBucketsResult")
        return S3StatusXmlParseFailure;
    // A handler with no listing callback still gets OK once the document has the right root;
    // nothing more is read from it.
    if (handler->listServiceCallback == nullptr)
        return S3StatusOK;
    const XmlElement* owner = root->Child("Owner");
    // A missing Owner element gives empty owner strings, and these reach the callback as "" rather
    // than as null.
    const std::string ownerId = owner != nullptr ? owner->ChildText("ID") : "";
    const std::string ownerName = owner != nullptr ? owner->ChildText("DisplayName") : "";
    if (const XmlElement* buckets = root->Child("Buckets")) {
        // Only children named Bucket count; any other element under Buckets is skipped.
        for (const XmlElement& bucket : buckets->children) {
            if (bucket.name != "Bucket")
                continue;
            // One callback per bucket, in document order. The name string passed is a temporary
            // that lives only for the duration of this call.
            const S3Status status = handler->listServiceCallback(
                ownerId.c_str(), ownerName.c_str(), bucket.ChildText("Name").c_str(),
                s3::ParseIsoTime(bucket.ChildText("CreationDate")), callbackData);
            // The first non-OK status from the callback stops the walk and becomes the status of
            // the whole listing.
            if (status != S3StatusOK)
                return status;
        }
    }
    return S3StatusOK;
}

S3Status ReadBucketListing(const std::string& answer, const S3ListBucketHandler* handler,
                           void* callbackData) {
    // Same gate as the service listing: an unparsable answer, or one with another root, is
    // XmlParseFailure before any callback.
    const auto root = s3::ParseXml(answer);
    if (root == nullptr || root->name != "ListBucketResult")
        return S3StatusXmlParseFailure;
    if (handler->listBucketCallback == nullptr)
        return S3StatusOK;
    // Item holds its own copies of the tree's text, so the C structs built below can point into
    // them safely.
    struct Item {
        std::string key, eTag, ownerId, ownerName;
        int64_t lastModified;
        uint64_t size;
    };
    std::vector<Item> items;
    std::vector<std::string> prefixes;
    // Contents and CommonPrefixes may interleave in the answer; each list keeps its own document
    // order.
    for (const XmlElement& child : root->children) {
        if (child.name == "Contents") {
            const XmlElement* owner = child.Child("Owner");
            // A missing Size element reads as 0 through strtoull, and a missing Owner element
            // gives empty owner fields.
            items.push_back({child.ChildText("Key"), child.ChildText("ETag"),
                             owner != nullptr ? owner->ChildText("ID") : "",
                             owner != nullptr ? owner->ChildText("DisplayName") : "",
                             s3::ParseIsoTime(child.ChildText("LastModified")),
                             std::strtoull(child.ChildText("Size").c_str(), nullptr, 10)});
        } else if (child.name == "CommonPrefixes") {
            for (const XmlElement& prefix : child.children) {
                if (prefix.name == "Prefix")
                    prefixes.push_back(prefix.text);
            }
        }
    }
    // Only the exact text "true" counts as truncated; anything else, or a missing element, means
    // the last page.
    const bool truncated = root->ChildText("IsTruncated") == "true";
    // S3 names every object and goes on from a page that holds something: a nameless entry, or a cut page
    // with nothing to go on from, would send the caller round the same page for good.
    if (std::any_of(items.begin(), items.end(), [](const Item& item) { return item.key.empty(); }) ||
        (truncated && items.empty() && prefixes.empty() && root->ChildText("NextMarker").empty()))
        return S3StatusXmlParseFailure;
    // Without a NextMarker (S3 gives one only with a delimiter) the last name of the page goes on.
    std::string nextMarker = root->ChildText("NextMarker");
    // Example: a page ends with key "photos/b.jpg" and prefix "photos/c/". The greater string,
    // "photos/c/", becomes the marker, so the next page starts past both.
    if (nextMarker.empty() && truncated) {
        // An empty side loses to the other in std::max. Both sides cannot be empty here, because
        // that case was already refused above.
        const std::string lastKey = items.empty() ? "" : items.back().key;
        const std::string lastPrefix = prefixes.empty() ? "" : prefixes.back();
        nextMarker = std::max(lastKey, lastPrefix);
    }
    // Each entry points into the strings held by items. Items is not changed again, so these
    // pointers stay valid until the callback returns.
    std::vector<S3ListBucketContent> contents;
    for (const Item& item : items) {
        // Empty owner fields are passed on as null pointers, not as "".
        contents.push_back({item.key.c_str(), item.lastModified, item.eTag.c_str(), item.size,
                            item.ownerId.empty() ? nullptr : item.ownerId.c_str(),
                            item.ownerName.empty() ? nullptr : item.ownerName.c_str()});
    }
    std::vector<const char*> prefixTexts;
    for (const std::string& prefix : prefixes)
        prefixTexts.push_back(prefix.c_str());
    // The callback runs exactly once per page, even when both lists are empty. Truncated becomes 1
    // or 0, and an empty marker becomes null.
    return handler->listBucketCallback(truncated ? 1 : 0, nextMarker.empty() ? nullptr : nextMarker.c_str(),
                                       static_cast<int>(contents.size()), contents.data(),
                                       static_cast<int>(prefixTexts.size()), prefixTexts.data(),
                                       callbackData);
}

} // namespace

// The parse step runs only on the kept body of a successful answer. The lambda captures the
// handler pointer, so the handler must outlive a request queued on a context.
void S3_list_service(S3Protocol protocol, const char* accessKeyId, const char* secretAccessKey,
                     const char* bucketName, S3RequestContext* requestContext,
                     const S3ListServiceHandler* handler, void* callbackData) {
    RequestSpec spec = Base(S3MethodGET, protocol, accessKeyId, secretAccessKey, bucketName,
                            &handler->responseHandler, callbackData);
    spec.parse = [handler, callbackData](const std::string& answer) {
        return ReadServiceListing(answer, handler, callbackData);
    };
    s3::Perform(std::move(spec), requestContext);
}

// Sends a PUT to the bucket. Without a location constraint the body stays empty; with one, the
// constraint goes into the XML text as given.
void S3_create_bucket(S3Protocol protocol, const char* accessKeyId, const char* secretAccessKey,
                      const char* bucketName, S3CannedAcl cannedAcl, const char* locationConstraint,
                      S3RequestContext* requestContext, const S3ResponseHandler* handler,
                      void* callbackData) {
    RequestSpec spec =
        Base(S3MethodPUT, protocol, accessKeyId, secretAccessKey, bucketName, handler, callbackData);
    // When CannedAclText gives null, no x-amz-acl header is sent.
    if (const char* acl = s3::CannedAclText(cannedAcl))
        spec.amzHeaders.emplace_back("x-amz-acl", acl);
    if (locationConstraint != nullptr && locationConstraint[0]) {
        spec.body = std::string("<CreateBucketConfiguration><LocationConstraint>") + locationConstraint +
                    "</LocationConstraint></CreateBucketConfiguration>";
    }
    s3::Perform(std::move(spec), requestContext);
}

// Sets no body and no parse step: the outcome reaches the caller only through the complete
// callback.
void S3_delete_bucket(S3Protocol protocol, S3UriStyle, const char* accessKeyId, const char* secretAccessKey,
                      const char* bucketName, S3RequestContext* requestContext,
                      const S3ResponseHandler* handler, void* callbackData) {
    s3::Perform(
        Base(S3MethodDELETE, protocol, accessKeyId, secretAccessKey, bucketName, handler, callbackData),
        requestContext);
}

// Each query field is added only when it is set. A maxkeys of zero or below leaves the page size
// to the server. Field order here does not matter, because SignRequest sorts the query.
void S3_list_bucket(const S3BucketContext* bucketContext, const char* prefix, const char* marker,
                    const char* delimiter, int maxkeys, S3RequestContext* requestContext,
                    const S3ListBucketHandler* handler, void* callbackData) {
    RequestSpec spec =
        Base(S3MethodGET, bucketContext->protocol, bucketContext->accessKeyId, bucketContext->secretAccessKey,
             bucketContext->bucketName, &handler->responseHandler, callbackData);
    if (delimiter != nullptr && delimiter[0])
        spec.query.emplace_back("delimiter", delimiter);
    if (marker != nullptr && marker[0])
        spec.query.emplace_back("marker", marker);
    if (maxkeys > 0)
        spec.query.emplace_back("max-keys", std::to_string(maxkeys));
    if (prefix != nullptr && prefix[0])
        spec.query.emplace_back("prefix", prefix);
    // The handler and callbackData are captured by value as pointers, so they must stay valid
    // until the page callback has run.
    spec.parse = [handler, callbackData](const std::string& answer) {
        return ReadBucketListing(answer, handler, callbackData);
    };
    s3::Perform(std::move(spec), requestContext);
}
