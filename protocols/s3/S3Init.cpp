// Start and end of the layer, status names, bucket-name rules and the User-Agent text.
#include "protocols/curl/CurlGlobal.h"
#include "protocols/s3/S3Api.h"
#include "protocols/s3/S3Internal.h"
#include "protocols/s3/S3Request.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <libxml/parser.h>
#include <sys/utsname.h>

namespace s3 {

namespace {
// Replaced by S3_initialize; requests made before that carry this fallback text.
std::string gUserAgent = "Unknown (Unknown)";
// Replaced in S3_initialize only by a non-empty host; otherwise the default stays.
std::string gServiceHost = S3_DEFAULT_HOSTNAME;
// Each thread has its own copy of this setting, and a thread that never sets it signs with version
// 4.
thread_local S3SignatureVersion tSignatureVersion = S3SignatureV4;
} // namespace

const std::string& UserAgent() {
    return gUserAgent;
}
const std::string& ServiceHost() {
    return gServiceHost;
}
S3SignatureVersion CurrentSignatureVersion() {
    return tSignatureVersion;
}

// Example: agentText "app/2" on a system reporting "Linux" and "x86_64" gives "app/2 (Linux
// x86_64)". The platform part is cut to S3_MAX_PLATFORM_SIZE first, then the whole string to
// S3_MAX_USER_AGENT_SIZE.
std::string MakeUserAgent(const char* agentText) {
    std::string platform = "Unknown";
    struct utsname names;
    if (uname(&names) == 0)
        platform = std::string(names.sysname) + (names.machine[0] ? " " : "") + names.machine;
    platform.resize(std::min<size_t>(platform.size(), S3_MAX_PLATFORM_SIZE));
    std::string agent =
        std::string(agentText != nullptr && agentText[0] ? agentText : "Unknown") + " (" + platform + ")";
    agent.resize(std::min<size_t>(agent.size(), S3_MAX_USER_AGENT_SIZE));
    return agent;
}

} // namespace s3

// libcurl's global set-up comes first; if it fails, the parser, agent and host stay as they were.
// Calling this again replaces the agent and the host.
S3Status S3_initialize(const char* userAgentInfo, int flags, const char* defaultS3HostName) {
    if (!CurlGlobalInit())
        return S3StatusInternalError;
    xmlInitParser();
    s3::gUserAgent = s3::MakeUserAgent(userAgentInfo);
    s3::gServiceHost =
        defaultS3HostName != nullptr && defaultS3HostName[0] ? defaultS3HostName : S3_DEFAULT_HOSTNAME;
    return S3StatusOK;
}

void S3_deinitialize() {
    // libcurl's set-up is the process's, shared with the other protocols: it stays.
    s3::ReleaseThreadConnections();
}

// Affects only the calling thread's later requests.
void S3_set_signature_version(S3SignatureVersion version) {
    s3::tSignatureVersion = version;
}

// Each status in KESTROW_S3_STATUSES becomes a case that returns its name without the S3Status
// prefix, so S3StatusOK gives "OK". A value not in the list gives "Unknown".
const char* S3_get_status_name(S3Status status) {
    switch (status) {
#define KESTROW_S3_NAME(name)                                                                                \
    case S3Status##name:                                                                                     \
        return #name;
        KESTROW_S3_STATUSES(KESTROW_S3_NAME)
#undef KESTROW_S3_NAME
    }
    return "Unknown";
}

S3Status S3_validate_bucket_name(const char* bucketName, S3UriStyle uriStyle) {
    // Virtual-host names become a DNS label sequence: lower-case letters, digits, "-" and ".", no empty
    // label, no label ending or starting with "-", at most 63 characters.
    const bool virtualHost = uriStyle == S3UriStyleVirtualHost;
    // Path-style names may be up to 255 characters long and may also hold "_".
    const size_t maxLength = virtualHost ? 63 : 255;
    if (bucketName == nullptr)
        return S3StatusInvalidBucketNameTooShort;
    size_t length = 0;
    bool hasDot = false, hasNonDigit = false;
    // Here length counts the characters before the current one. A virtual-host name of 64
    // characters therefore fails when its 64th character is reached.
    for (const char* b = bucketName; *b; ++b, ++length) {
        const unsigned char c = static_cast<unsigned char>(*b);
        const char previous = b > bucketName ? b[-1] : '\0';
        if (length == maxLength)
            return S3StatusInvalidBucketNameTooLong;
        // ASCII by value: the program's locale may count other bytes as letters.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            hasNonDigit = true;
        } else if (c >= '0' && c <= '9') {
        } else if (length == 0) {
            return S3StatusInvalidBucketNameFirstCharacter;
        } else if (c == '_') {
            if (virtualHost)
                return S3StatusInvalidBucketNameCharacter;
            hasNonDigit = true;
        } else if (c == '-') {
            // The sequence ".-" is refused here, and "-." and ".." are refused in the next branch.
            if (virtualHost && previous == '.')
                return S3StatusInvalidBucketNameCharacterSequence;
            hasNonDigit = true;
        } else if (c == '.') {
            if (virtualHost && (previous == '-' || previous == '.'))
                return S3StatusInvalidBucketNameCharacterSequence;
            hasDot = true;
        } else {
            return S3StatusInvalidBucketNameCharacter;
        }
    }
    // An empty name ends with length 0 and is reported as too short, the same status a null name
    // gets.
    if (length < 3)
        return S3StatusInvalidBucketNameTooShort;
    const char last = bucketName[length - 1];
    if (virtualHost && (last == '-' || last == '.'))
        return S3StatusInvalidBucketNameCharacter;
    if (hasDot && !hasNonDigit) {
        unsigned a, b, c, d;
        char tail;
        if (std::sscanf(bucketName, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4)
            return S3StatusInvalidBucketNameDotQuadNotation;
    }
    return S3StatusOK;
}
