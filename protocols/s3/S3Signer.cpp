// Addressing, encoding and the two signature forms.
#include "protocols/s3/S3Request.h"

#include "foundation/files/TextConversion.h"
#include "foundation/util/Base64.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace s3 {

// With keepSlash the '/' characters of an object key stay as path separators, so "x/y.txt" keeps
// its two segments.
std::string UriEncode(const std::string& text, bool keepSlash) {
    return URLEncodeBytes(text, keepSlash ? "/" : "");
}

// Lower-case hex, two characters per byte, high nibble first: byte 0xA7 gives "a7". An empty input
// gives an empty string.
std::string Hex(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// Returns the SHA-256 digest as 64 lower-case hex characters, in the form a signature's payload
// and canonical-request hashes take.
std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return Hex(std::string(reinterpret_cast<char*>(digest), length));
}

// Returns the raw binary digest, not hex, so that one result can key the next HMAC in a chain.
static std::string Hmac(const EVP_MD* md, const std::string& key, const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), digest, &length);
    return std::string(reinterpret_cast<char*>(digest), length);
}

std::string HmacSha256(const std::string& key, const std::string& data) {
    return Hmac(EVP_sha256(), key, data);
}

std::string HmacSha1Base64(const std::string& key, const std::string& data) {
    std::string text = Base64EncodeBytes(Hmac(EVP_sha1(), key, data));
    // Trailing line breaks are dropped so the value can sit inside a header or a link.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string SignV4(const std::string& secret, const std::string& day, const std::string& region,
                   const std::string& stringToSign) {
    // Each step keys the next HMAC with the previous raw digest, and only the last result is hex.
    // The key depends on secret, day and region, so a signature made for one region does not match
    // in another; that is why Address carries the region.
    const std::string dateKey = HmacSha256("AWS4" + secret, day);
    const std::string regionKey = HmacSha256(dateKey, region);
    const std::string serviceKey = HmacSha256(regionKey, "s3");
    const std::string signingKey = HmacSha256(serviceKey, "aws4_request");
    return Hex(HmacSha256(signingKey, stringToSign));
}

// gmtime_r reads the time as UTC whatever the local zone is. Both formats fit well within the
// 64-byte buffer.
static std::string FormatUtc(int64_t seconds, const char* format) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm utc;
    gmtime_r(&t, &utc);
    char text[64];
    std::strftime(text, sizeof text, format, &utc);
    return text;
}

std::string AmzDate(int64_t seconds) {
    return FormatUtc(seconds, "%Y%m%dT%H%M%SZ");
}

std::string HttpDate(int64_t seconds) {
    return FormatUtc(seconds, "%a, %d %b %Y %H:%M:%S GMT");
}

// Private, and any value outside the listed cases, gives nullptr, so no x-amz-acl header is sent.
const char* CannedAclText(S3CannedAcl acl) {
    switch (acl) {
    case S3CannedAclPublicRead:
        return "public-read";
    case S3CannedAclPublicReadWrite:
        return "public-read-write";
    case S3CannedAclAuthenticatedRead:
        return "authenticated-read";
    case S3CannedAclPrivate:
        break;
    }
    return nullptr;
}

std::string RegionOfHost(const std::string& host) {
    // "s3.eu-west-1.amazonaws.com", "s3-eu-west-1.amazonaws.com", "s3.dualstack.eu-west-1.amazonaws.com";
    // the plain "s3.amazonaws.com" and every other host are us-east-1.
    const std::string name = host.substr(0, host.find(':'));
    const std::string suffix = ".amazonaws.com";
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        std::string front = name.substr(0, name.size() - suffix.size());
        // Only the last dot-separated label before the suffix counts. "s3.dualstack.eu-west-1"
        // gives "eu-west-1", and "s3-eu-west-1", which has no dot, gives itself and then loses its
        // "s3-" prefix.
        const size_t dot = front.rfind('.');
        std::string last = dot == std::string::npos ? front : front.substr(dot + 1);
        if (last.rfind("s3-", 0) == 0)
            last = last.substr(3);
        // For the plain "s3.amazonaws.com" the label is "s3", so the request falls through to
        // us-east-1.
        if (!last.empty() && last != "s3" && last != "s3-external-1")
            return last;
    }
    return "us-east-1";
}

std::string SchemeOf(S3Protocol protocol) {
    return protocol == S3ProtocolHTTP ? "http" : "https";
}

namespace {
// Regions that answers named for buckets, by service host and bucket, for the rest of the process.
std::mutex gRegionLock;
// The key joins service host and bucket, so a region learned under one host is not reused after
// the host changes.
std::map<std::string, std::string> gBucketRegions;
} // namespace

void RememberBucketRegion(const std::string& bucket, const std::string& region) {
    std::lock_guard<std::mutex> hold(gRegionLock);
    // A later answer for the same host and bucket replaces the earlier region.
    gBucketRegions[ServiceHost() + "/" + bucket] = region;
}

static std::string RememberedRegion(const std::string& bucket) {
    std::lock_guard<std::mutex> hold(gRegionLock);
    const auto it = gBucketRegions.find(ServiceHost() + "/" + bucket);
    // An empty string means no region is known; AddressFor then keeps the host's region.
    return it != gBucketRegions.end() ? it->second : std::string();
}

S3Status AddressFor(const std::string& bucket, const std::string& key, Address* address) {
    std::string host = ServiceHost();
    address->region = RegionOfHost(host);
    address->path = "/";
    // A service request has path "/" and is signed for the region of the service host.
    if (bucket.empty()) {
        address->host = host;
        return S3StatusOK;
    }
    bool upper = false;
    for (unsigned char c : bucket)
        upper = upper || (c >= 'A' && c <= 'Z');
    // One upper-case letter is enough for the name to be checked under path-style rules, which
    // allow names that virtual-host style rejects.
    const S3Status status =
        S3_validate_bucket_name(bucket.c_str(), upper ? S3UriStylePath : S3UriStyleVirtualHost);
    if (status != S3StatusOK)
        return status;
    // A name with a dot makes a host name of several labels, which the service's wildcard certificate does
    // not cover: such a bucket is reached by path, as one with upper case is.
    address->style = upper || bucket.find('.') != std::string::npos ? S3UriStylePath : S3UriStyleVirtualHost;
    if (const std::string region = RememberedRegion(bucket); !region.empty()) {
        address->region = region;
        // The global endpoint sends requests for a bucket elsewhere away; its region's endpoint serves it.
        if (host == S3_DEFAULT_HOSTNAME)
            host = "s3." + region + ".amazonaws.com";
    }
    // For bucket "photos" on "s3.amazonaws.com", the key "x/y.txt" gives host
    // "photos.s3.amazonaws.com" and path "/x/y.txt". For bucket "My.Bucket" it gives host
    // "s3.amazonaws.com" and path "/My.Bucket/x/y.txt". The bucket is put in unencoded, since the
    // name has already been validated.
    if (address->style == S3UriStyleVirtualHost) {
        address->host = bucket + "." + host;
        address->path = "/" + UriEncode(key, true);
    } else {
        address->host = host;
        address->path = "/" + bucket + "/" + UriEncode(key, true);
    }
    return S3StatusOK;
}

} // namespace s3
