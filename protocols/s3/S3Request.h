#pragma once
// The layer's one request path: a request description is addressed, signed, handed to libcurl (queued on a
// context or performed at once) and its answer read into the caller's callbacks.

#include "protocols/s3/S3Api.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace s3 {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RequestSpec {
    S3MethodCode method = S3MethodGET;
    S3Protocol protocol = S3ProtocolHTTPS;
    std::string bucket; // "" for the service
    std::string key;    // unencoded; "" for the bucket or the service
    Headers query;      // unencoded names and values, sent in this order
    Headers amzHeaders; // x-amz-* headers, lower-case names; signed
    Headers plainHeaders;
    std::string accessKeyId, secretAccessKey;
    // Upload: its length and where its bytes come from; a body made here (bucket creation) wins.
    uint64_t uploadLength = 0;
    S3PutObjectDataCallback* putData = nullptr;
    std::string body;
    int attempt = 0; // 1 for the repeat after an answer that named the bucket's region
    // Download of a successful answer: to the caller, or kept whole for the answer's XML.
    S3GetObjectDataCallback* getData = nullptr;
    // Reads the kept answer of a successful request; returns the request's status.
    std::function<S3Status(const std::string& answer)> parse;
    const S3ResponseHandler* handler = nullptr;
    void* callbackData = nullptr;
    // Set when the caller's request cannot be sent as asked; it ends with this status, nothing sent.
    S3Status refusal = S3StatusOK;
};

// Addresses the request by its bucket name, checks the name, and queues the request on context or performs
// it. Every outcome ends in the handler's complete callback.
void Perform(RequestSpec spec, S3RequestContext* context);

// Building blocks shared with the signed links.
std::string UriEncode(const std::string& text, bool keepSlash);
const std::string& ServiceHost();
std::string RegionOfHost(const std::string& host);
S3SignatureVersion CurrentSignatureVersion();
// "20261212T200000Z" for a time, and its HTTP form "Sat, 12 Dec 2026 20:00:00 GMT".
std::string AmzDate(int64_t seconds);
std::string HttpDate(int64_t seconds);
std::string Sha256Hex(const std::string& bytes);
std::string HmacSha256(const std::string& key, const std::string& data);
std::string HmacSha1Base64(const std::string& key, const std::string& data);
std::string Hex(const std::string& bytes);
// The version 4 signing key's final signature of stringToSign for a date ("20261212") and region.
std::string SignV4(const std::string& secret, const std::string& day, const std::string& region,
                   const std::string& stringToSign);

// The request's address: the host (with port) and the encoded path, by the bucket's addressing style.
struct Address {
    std::string host, path;
    std::string region; // the one signatures name
    S3UriStyle style = S3UriStyleVirtualHost;
};
// Checks the name against the style its letters call for; a status other than OK when it fails. A bucket
// whose region an answer named is signed for that region (and, on the global endpoint, addressed there).
S3Status AddressFor(const std::string& bucket, const std::string& key, Address* address);
std::string SchemeOf(S3Protocol protocol);
void RememberBucketRegion(const std::string& bucket, const std::string& region);
// The x-amz-acl value of a canned ACL; NULL for private, which is what S3 does without the header.
const char* CannedAclText(S3CannedAcl acl);
// S3_generate_authenticated_query_string for the time `now`.
S3Status GenerateLink(char* buffer, const S3BucketContext* bucketContext, const char* key, int64_t expires,
                      const char* resource, int64_t now);
// The request's URI and its headers, signed for the time `now` (seconds since 1970).
Headers SignRequest(const RequestSpec& spec, const Address& address, int64_t now, std::string* uri);

} // namespace s3
