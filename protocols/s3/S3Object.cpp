// The object calls: put, get, head, copy, delete, and the signed link.
#include "protocols/s3/S3Request.h"
#include "protocols/s3/S3Xml.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

using s3::RequestSpec;

namespace {

// A version 4 link may live at most this long.
constexpr int64_t kLongestV4Link = 7 * 24 * 3600;

// Takes the protocol, bucket and keys from the bucket context. A null name, key id or secret
// becomes an empty string, so Perform's checks see "" rather than null.
RequestSpec Base(S3MethodCode method, const S3BucketContext* bucket, const char* key,
                 const S3ResponseHandler* handler, void* callbackData) {
    RequestSpec spec;
    spec.method = method;
    spec.protocol = bucket->protocol;
    spec.bucket = bucket->bucketName != nullptr ? bucket->bucketName : "";
    spec.key = key != nullptr ? key : "";
    spec.accessKeyId = bucket->accessKeyId != nullptr ? bucket->accessKeyId : "";
    spec.secretAccessKey = bucket->secretAccessKey != nullptr ? bucket->secretAccessKey : "";
    spec.handler = handler;
    spec.callbackData = callbackData;
    return spec;
}

// A header value with a line break or another control byte (a local file name may hold them) would end
// the header early and put text of its own into the request.
bool Clean(const std::string& value) {
    // Bytes below 0x20, tab included, and 0x7f are refused; bytes 0x80 and above pass.
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

// Accepts only HTTP token characters; an empty name is refused.
bool IsTokenName(const std::string& name) {
    static const std::string kSigns = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               kSigns.find(c) != std::string::npos;
    });
}

// Adds a caller's header; a value it cannot carry refuses the request with the header's own status.
void AddHeader(RequestSpec& spec, const char* name, const char* value, S3Status bad) {
    // A null or empty value adds nothing and is not an error.
    if (value == nullptr || !value[0])
        return;
    if (!Clean(value)) {
        // Only the first refusal is kept, so the caller sees the earliest bad field in the order
        // the headers were added.
        if (spec.refusal == S3StatusOK)
            spec.refusal = bad;
        return;
    }
    spec.plainHeaders.emplace_back(name, value);
}

void AddPutProperties(RequestSpec& spec, const S3PutProperties* p) {
    // Null properties add no headers and refuse nothing.
    if (p == nullptr)
        return;
    AddHeader(spec, "Content-Type", p->contentType, S3StatusBadContentType);
    AddHeader(spec, "Content-MD5", p->md5, S3StatusBadMD5);
    AddHeader(spec, "Cache-Control", p->cacheControl, S3StatusBadCacheControl);
    AddHeader(spec, "Content-Encoding", p->contentEncoding, S3StatusBadContentEncoding);
    if (p->contentDispositionFilename != nullptr && p->contentDispositionFilename[0]) {
        // A quoted string: its quotes and backslashes are escaped.
        std::string quoted;
        // Example: a file name a"b\c becomes a\"b\\c inside the quotes.
        for (const char* c = p->contentDispositionFilename; *c; ++c) {
            if (*c == '"' || *c == '\\')
                quoted += '\\';
            quoted += *c;
        }
        // The assembled value still goes through Clean, so control bytes in the file name refuse
        // the request with BadContentDispositionFilename.
        AddHeader(spec, "Content-Disposition", ("attachment; filename=\"" + quoted + "\"").c_str(),
                  S3StatusBadContentDispositionFilename);
    }
    // A negative time means no Expires header; zero is a valid time.
    if (p->expires >= 0)
        spec.plainHeaders.emplace_back("Expires", s3::HttpDate(p->expires));
    if (const char* acl = s3::CannedAclText(p->cannedAcl))
        spec.amzHeaders.emplace_back("x-amz-acl", acl);
    // A bad entry is skipped, and the request is refused with BadMetaData unless an earlier field
    // already refused it.
    for (int i = 0; i < p->metaDataCount; ++i) {
        const std::string given = p->metaData[i].name != nullptr ? p->metaData[i].name : "";
        const std::string value = p->metaData[i].value != nullptr ? p->metaData[i].value : "";
        if (!IsTokenName(given) || !Clean(value)) {
            if (spec.refusal == S3StatusOK)
                spec.refusal = S3StatusBadMetaData;
            continue;
        }
        // The whole name, prefix included, is lower-cased, so "Color" and "color" give the same
        // header. This also matches the lower-case names that signing sorts.
        std::string name = S3_METADATA_HEADER_NAME_PREFIX + given;
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        spec.amzHeaders.emplace_back(name, value);
    }
}

// An object request without a key addresses the bucket itself: a deletion would delete the bucket, a
// put would make it.
void RequireKey(RequestSpec& spec) {
    // An earlier refusal is kept, so a bad header is reported ahead of a missing key.
    if (spec.key.empty() && spec.refusal == S3StatusOK)
        spec.refusal = S3StatusErrorUserKeyMustBeSpecified;
}

} // namespace

void S3_put_object(const S3BucketContext* bucketContext, const char* key, uint64_t contentLength,
                   const S3PutProperties* putProperties, S3RequestContext* requestContext,
                   const S3PutObjectHandler* handler, void* callbackData) {
    // contentLength becomes the upload length. OnUpload compares it with what the callback gives,
    // and SetUp announces it to libcurl.
    RequestSpec spec = Base(S3MethodPUT, bucketContext, key, &handler->responseHandler, callbackData);
    spec.uploadLength = contentLength;
    spec.putData = handler->putObjectDataCallback;
    AddPutProperties(spec, putProperties);
    // Properties come first, so their refusal takes precedence over the missing-key status.
    RequireKey(spec);
    s3::Perform(std::move(spec), requestContext);
}

void S3_copy_object(const S3BucketContext* bucketContext, const char* key, const char* destinationBucket,
                    const char* destinationKey, const S3PutProperties* putProperties,
                    int64_t* lastModifiedReturn, int eTagReturnSize, char* eTagReturn,
                    S3RequestContext* requestContext, const S3ResponseHandler* handler, void* callbackData) {
    // The source names are copied first, because spec.bucket may be overwritten with the
    // destination below.
    const std::string sourceBucket = bucketContext->bucketName != nullptr ? bucketContext->bucketName : "";
    const std::string sourceKey = key != nullptr ? key : "";
    // Without a destination key the object is copied onto itself, which is useful, for example, to
    // replace its metadata.
    RequestSpec spec = Base(S3MethodCOPY, bucketContext, destinationKey != nullptr ? destinationKey : key,
                            handler, callbackData);
    // An empty or null destination bucket keeps the copy within the source bucket.
    if (destinationBucket != nullptr && destinationBucket[0])
        spec.bucket = destinationBucket;
    spec.amzHeaders.emplace_back("x-amz-copy-source",
                                 "/" + sourceBucket + "/" + s3::UriEncode(sourceKey, true));
    // REPLACE makes the server take its metadata from the given properties; COPY keeps the
    // source's metadata.
    spec.amzHeaders.emplace_back("x-amz-metadata-directive", putProperties != nullptr ? "REPLACE" : "COPY");
    AddPutProperties(spec, putProperties);
    RequireKey(spec);
    // An empty source key is refused too, even when a destination key is given.
    if (sourceKey.empty() && spec.refusal == S3StatusOK)
        spec.refusal = S3StatusErrorUserKeyMustBeSpecified;
    // The tag is cleared up front, so after any failure the caller finds an empty string.
    if (eTagReturn != nullptr && eTagReturnSize > 0)
        eTagReturn[0] = '\0';
    // The lambda captures the caller's output pointers; with a context, they must stay valid until
    // a run call finishes the request.
    spec.parse = [lastModifiedReturn, eTagReturnSize, eTagReturn](const std::string& answer) {
        const auto root = s3::ParseXml(answer);
        // S3 may answer 200 with an error document when the copy fails after it began.
        if (root == nullptr || root->name != "CopyObjectResult")
            return S3StatusXmlParseFailure;
        if (lastModifiedReturn != nullptr)
            *lastModifiedReturn = s3::ParseIsoTime(root->ChildText("LastModified"));
        // snprintf cuts a long ETag to eTagReturnSize - 1 characters and always terminates the
        // string.
        if (eTagReturn != nullptr && eTagReturnSize > 0)
            std::snprintf(eTagReturn, static_cast<size_t>(eTagReturnSize), "%s",
                          root->ChildText("ETag").c_str());
        return S3StatusOK;
    };
    s3::Perform(std::move(spec), requestContext);
}

void S3_get_object(const S3BucketContext* bucketContext, const char* key,
                   const S3GetConditions* getConditions, uint64_t startByte, uint64_t byteCount,
                   S3RequestContext* requestContext, const S3GetObjectHandler* handler, void* callbackData) {
    RequestSpec spec = Base(S3MethodGET, bucketContext, key, &handler->responseHandler, callbackData);
    spec.getData = handler->getObjectDataCallback;
    // Example: startByte 100 with byteCount 50 gives "bytes=100-149". With byteCount 0 it gives
    // "bytes=100-", read to the end. Both zero sends no Range at all.
    if (startByte > 0 || byteCount > 0) {
        std::string range = "bytes=" + std::to_string(startByte) + "-";
        if (byteCount > 0)
            range += std::to_string(startByte + byteCount - 1);
        spec.plainHeaders.emplace_back("Range", range);
    }
    if (getConditions != nullptr) {
        // A negative time leaves that condition unset.
        if (getConditions->ifModifiedSince >= 0)
            spec.plainHeaders.emplace_back("If-Modified-Since", s3::HttpDate(getConditions->ifModifiedSince));
        if (getConditions->ifNotModifiedSince >= 0)
            spec.plainHeaders.emplace_back("If-Unmodified-Since",
                                           s3::HttpDate(getConditions->ifNotModifiedSince));
        AddHeader(spec, "If-Match", getConditions->ifMatchETag, S3StatusBadIfMatchETag);
        AddHeader(spec, "If-None-Match", getConditions->ifNotMatchETag, S3StatusBadIfNotMatchETag);
    }
    s3::Perform(std::move(spec), requestContext);
}

void S3_head_object(const S3BucketContext* bucketContext, const char* key, S3RequestContext* requestContext,
                    const S3ResponseHandler* handler, void* callbackData) {
    s3::Perform(Base(S3MethodHEAD, bucketContext, key, handler, callbackData), requestContext);
}

void S3_delete_object(const S3BucketContext* bucketContext, const char* key, S3RequestContext* requestContext,
                      const S3ResponseHandler* handler, void* callbackData) {
    RequestSpec spec = Base(S3MethodDELETE, bucketContext, key, handler, callbackData);
    RequireKey(spec);
    s3::Perform(std::move(spec), requestContext);
}

S3Status S3_generate_authenticated_query_string(char* buffer, const S3BucketContext* bucketContext,
                                                const char* key, int64_t expires, const char* resource) {
    // GenerateLink takes the time as a parameter, so the link depends on the clock only through
    // this argument.
    return s3::GenerateLink(buffer, bucketContext, key, expires, resource, std::time(nullptr));
}

S3Status s3::GenerateLink(char* buffer, const S3BucketContext* bucketContext, const char* key, int64_t expires,
                          const char* resource, int64_t now) {
    if (buffer == nullptr)
        return S3StatusInternalError;
    // Emptied first, so on every later error the buffer holds an empty string.
    buffer[0] = '\0';
    const std::string bucket = bucketContext->bucketName != nullptr ? bucketContext->bucketName : "";
    const std::string keyText = key != nullptr ? key : "";
    // The key length is checked before the address is worked out.
    if (keyText.size() > S3_MAX_KEY_SIZE)
        return S3StatusKeyTooLong;
    s3::Address address;
    if (const S3Status status = s3::AddressFor(bucket, keyText, &address); status != S3StatusOK)
        return status;
    const std::string accessKey = bucketContext->accessKeyId != nullptr ? bucketContext->accessKeyId : "";
    const std::string secret =
        bucketContext->secretAccessKey != nullptr ? bucketContext->secretAccessKey : "";
    std::string sub = resource != nullptr ? resource : "";

    std::string query;
    // A version 4 link cannot name a time already past; such a link is the version 2 form, which the server
    // refuses as expired.
    if (expires > now && expires - now <= kLongestV4Link) {
        // The first eight characters of the AmzDate text form the day that goes into the
        // credential scope.
        const std::string date = s3::AmzDate(now), day = date.substr(0, 8);
        const std::string& region = address.region;
        const std::string scope = day + "/" + region + "/s3/aws4_request";
        const int64_t lifetime = expires - now;
        // The query is signed as sent, so it goes out in the canonical (sorted) order, the sub-resource
        // (lower case) after the upper-case names.
        std::vector<std::pair<std::string, std::string>> fields = {
            {"X-Amz-Algorithm", "AWS4-HMAC-SHA256"},
            {"X-Amz-Credential", s3::UriEncode(accessKey + "/" + scope, false)},
            {"X-Amz-Date", date},
            {"X-Amz-Expires", std::to_string(lifetime)},
            {"X-Amz-SignedHeaders", "host"}};
        // Example: a sub "versionId=abc" becomes the pair versionId and abc, while "acl" with no
        // "=" becomes "acl=" once joined.
        if (!sub.empty()) {
            const size_t equals = sub.find('=');
            fields.emplace_back(s3::UriEncode(sub.substr(0, equals), false),
                                equals == std::string::npos ? "" : s3::UriEncode(sub.substr(equals + 1), false));
        }
        // Sorting by byte value puts the upper-case X-Amz names before any lower-case sub-resource
        // name.
        std::sort(fields.begin(), fields.end());
        for (const auto& [name, value] : fields)
            query += (query.empty() ? "" : "&") + name + "=" + value;
        // Only the host header is signed, and the payload is left unsigned, so the link works for
        // any client that sends the same host and path.
        const std::string canonical =
            "GET\n" + address.path + "\n" + query + "\nhost:" + address.host + "\n\nhost\nUNSIGNED-PAYLOAD";
        const std::string toSign =
            "AWS4-HMAC-SHA256\n" + date + "\n" + scope + "\n" + s3::Sha256Hex(canonical);
        query += "&X-Amz-Signature=" + s3::SignV4(secret, day, region, toSign);
    } else {
        // Version 2 signs the bucket-and-key path whatever the host form is; a link with no bucket
        // signs "/". The sub-resource goes in as given.
        const std::string canonicalResource =
            (bucket.empty() ? "/" : "/" + bucket + "/" + s3::UriEncode(keyText, true)) +
            (sub.empty() ? "" : "?" + sub);
        // The empty lines stand for Content-MD5 and Content-Type; the Expires number takes the
        // place of the date.
        const std::string toSign = "GET\n\n\n" + std::to_string(expires) + "\n" + canonicalResource;
        query = (sub.empty() ? "" : sub + "&") + "AWSAccessKeyId=" + s3::UriEncode(accessKey, false) +
                "&Expires=" + std::to_string(expires) +
                "&Signature=" + s3::UriEncode(s3::HmacSha1Base64(secret, toSign), false);
    }
    const std::string link =
        s3::SchemeOf(bucketContext->protocol) + "://" + address.host + address.path + "?" + query;
    // The + 1 counts the terminator, so the buffer must hold
    // S3_MAX_AUTHENTICATED_QUERY_STRING_SIZE bytes.
    if (link.size() + 1 > S3_MAX_AUTHENTICATED_QUERY_STRING_SIZE)
        return S3StatusUriTooLong;
    std::memcpy(buffer, link.c_str(), link.size() + 1);
    return S3StatusOK;
}
