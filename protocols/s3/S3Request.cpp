// The request path: signing, libcurl set-up, the answer's headers and body, the final status, the trace
// records, and the request contexts.
#include "protocols/s3/S3Request.h"

#include "engine/ftp/TlsContext.h"
#include "protocols/s3/S3Internal.h"
#include "protocols/s3/S3Xml.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <curl/curl.h>
#include <list>
#include <map>
#include <openssl/ssl.h>
#include <strings.h>

namespace s3 {
struct Request;
}

// One multi handle plus the Requests queued on it. From Perform until a run or destroy call takes
// it off, each queued Request is owned through this list.
struct S3RequestContext {
    CURLM* multi = nullptr;
    std::list<s3::Request*> requests;
};

namespace s3 {

namespace {

// The engine's block size: libcurl reads and uploads in pieces at least this large.
constexpr long kTransferBuffer = 64 * 1024;
// Seconds without a byte either way after which a request ends as failed.
constexpr long kStallSeconds = 60;
// An XML answer (listing, error document) larger than this is not one S3 sends.
constexpr size_t kMaxXmlAnswer = 16 * 1024 * 1024;
// Names that are part of a version 2 signature's resource.
const char* const kSubResources[] = {"acl",    "cors",    "delete",  "lifecycle", "location",   "logging",
                                     "policy", "tagging", "torrent", "uploads",   "versioning", "website"};

// Collects an Error answer's fields. Extra keeps, in document order, every child other than Code,
// Message, Resource and FurtherDetails.
struct ErrorDocument {
    std::string message, resource, furtherDetails;
    std::vector<std::pair<std::string, std::string>> extra;
};

} // namespace

// Holds the spec, the signed URI, the libcurl handle and the answer as it arrives. Its address is
// libcurl's private pointer and callback data, so it stays put while the handle is in use.
struct Request {
    RequestSpec spec;
    std::string uri;
    CURL* easy = nullptr;
    // False when the thread's shared handle is borrowed; the destructor then leaves that handle in
    // place for the next request.
    bool ownsEasy = true;
    // Handed to libcurl in SetUp; it lives as long as the Request and is freed in the destructor.
    curl_slist* headers = nullptr;
    // The answer.
    long httpCode = 0;
    std::string region; // the one the request was signed for
    std::string requestId, requestId2, contentType, server, eTag, bucketRegion;
    uint64_t contentLength = 0;
    // Stays -1 until a Last-Modified header arrives.
    int64_t lastModified = -1;
    Headers metaData;
    // Set on the first DeliverProperties call, whether or not the callback ran.
    bool propertiesDone = false;
    S3Status abortStatus = S3StatusOK; // set when a callback or a limit ends the transfer
    std::string kept;                  // the answer body that is read here (XML)
    // Advanced by OnUpload; when it reaches body.size(), the upload ends.
    size_t bodyOffset = 0;             // of spec.body already sent
    uint64_t uploaded = 0;             // bytes the caller's data callback gave

    ~Request() {
        if (headers != nullptr)
            curl_slist_free_all(headers);
        if (easy != nullptr && ownsEasy)
            curl_easy_cleanup(easy);
    }
    // Only 2xx counts. A 100 status line is replaced by the next status line, so it never decides
    // the outcome.
    bool Succeeded() const { return httpCode >= 200 && httpCode < 300; }
};

namespace {

// Requests made without a context share one handle per thread, and with it its connections.
struct ThreadConnections {
    CURL* easy = nullptr;
    // Set while curl_easy_perform runs, so a request started from a callback on the same thread
    // gets its own handle instead of the one in use.
    bool busy = false;
    ~ThreadConnections() { Release(); }
    void Release() {
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        easy = nullptr;
    }
};
// Destroyed at thread exit, which closes that thread's cached connections.
thread_local ThreadConnections tConnections;

// Passes trace text and a code through propertiesCallback in a record whose requestId is
// S3_TRACE_MARKER. The text pointer is valid only during the call, and the callback's status is
// ignored.
void Trace(Request* r, const std::string& text, int code) {
    if (r->spec.handler == nullptr || r->spec.handler->propertiesCallback == nullptr)
        return;
    S3ResponseProperties record = {};
    record.requestId = S3_TRACE_MARKER;
    record.requestId2 = text.c_str();
    record.metaDataCount = code;
    record.lastModified = -1;
    (void)r->spec.handler->propertiesCallback(&record, r->spec.callbackData);
}

// Sends the answer's properties once, before its first body byte or at its end; a non-OK answer ends the
// request with that status.
S3Status DeliverProperties(Request* r) {
    if (r->propertiesDone)
        return S3StatusOK;
    r->propertiesDone = true;
    // A failed answer, or a handler without the callback, marks the properties done and returns
    // OK, so error answers never reach propertiesCallback.
    if (r->spec.handler == nullptr || r->spec.handler->propertiesCallback == nullptr || !r->Succeeded())
        return S3StatusOK;
    // The name and value pointers point into r->metaData and are valid only during the callback.
    std::vector<S3NameValue> meta;
    for (const auto& [name, value] : r->metaData)
        meta.push_back({name.c_str(), value.c_str()});
    S3ResponseProperties p = {};
    p.requestId = r->requestId.empty() ? nullptr : r->requestId.c_str();
    p.requestId2 = r->requestId2.empty() ? nullptr : r->requestId2.c_str();
    p.contentType = r->contentType.empty() ? nullptr : r->contentType.c_str();
    p.contentLength = r->contentLength;
    p.server = r->server.empty() ? nullptr : r->server.c_str();
    p.eTag = r->eTag.empty() ? nullptr : r->eTag.c_str();
    p.lastModified = r->lastModified;
    p.metaDataCount = static_cast<int>(meta.size());
    p.metaData = meta.empty() ? nullptr : meta.data();
    return r->spec.handler->propertiesCallback(&p, r->spec.callbackData);
}

// Text that is all blanks or line ends gives an empty string.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// libcurl calls this once per header line, including status lines and the closing blank line.
// Returning the full length lets the transfer go on.
size_t OnHeader(char* data, size_t size, size_t count, void* userData) {
    Request* r = static_cast<Request*>(userData);
    const size_t length = size * count;
    const std::string line(data, length);
    // Example: "HTTP/1.1 404 Not Found" gives 404 from the text after the first space.
    if (line.compare(0, 5, "HTTP/") == 0) {
        Trace(r, line, -1);
        // A new answer (after "100 Continue"): forget the previous one's headers.
        r->httpCode = 0;
        r->requestId.clear();
        r->requestId2.clear();
        r->contentType.clear();
        r->server.clear();
        r->eTag.clear();
        r->metaData.clear();
        r->bucketRegion.clear();
        r->contentLength = 0;
        r->lastModified = -1;
        const size_t blank = line.find(' ');
        if (blank != std::string::npos)
            r->httpCode = std::strtol(line.c_str() + blank + 1, nullptr, 10);
        return length;
    }
    // The blank line that ends the headers, and any other line without a colon, is ignored.
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return length;
    std::string name = line.substr(0, colon);
    // Names are lower-cased for matching, and values are trimmed, which also drops the trailing CR
    // LF.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string value = Trim(line.substr(colon + 1));
    // A name starting with S3_METADATA_HEADER_NAME_PREFIX is kept without that prefix. Each
    // repeated metadata header adds its own entry.
    if (name == "x-amz-request-id")
        r->requestId = value;
    else if (name == "x-amz-id-2")
        r->requestId2 = value;
    else if (name == "content-type")
        r->contentType = value;
    else if (name == "content-length")
        r->contentLength = std::strtoull(value.c_str(), nullptr, 10);
    else if (name == "server")
        r->server = value;
    else if (name == "x-amz-bucket-region")
        r->bucketRegion = value;
    else if (name == "etag")
        r->eTag = value;
    else if (name == "last-modified")
        r->lastModified = curl_getdate(value.c_str(), nullptr);
    else if (name.rfind(S3_METADATA_HEADER_NAME_PREFIX, 0) == 0)
        r->metaData.emplace_back(name.substr(std::strlen(S3_METADATA_HEADER_NAME_PREFIX)), value);
    return length;
}

// Properties go out before the first body byte. A successful answer with a data callback streams
// to the caller; any other body is kept for parsing, up to kMaxXmlAnswer.
size_t OnBody(char* data, size_t size, size_t count, void* userData) {
    Request* r = static_cast<Request*>(userData);
    const size_t length = size * count;
    S3Status status = DeliverProperties(r);
    if (status == S3StatusOK && r->Succeeded() && r->spec.getData != nullptr) {
        status = r->spec.getData(static_cast<int>(length), data, r->spec.callbackData);
    } else if (status == S3StatusOK) {
        if (r->kept.size() + length > kMaxXmlAnswer)
            status = S3StatusXmlDocumentTooLarge;
        else
            r->kept.append(data, length);
    }
    if (status != S3StatusOK) {
        r->abortStatus = status;
        // Returning less than the length makes libcurl stop with a write error. abortStatus
        // records the real reason, so Finish reports it instead of the libcurl code.
        return 0;
    }
    return length;
}

size_t OnUpload(char* buffer, size_t size, size_t count, void* userData) {
    Request* r = static_cast<Request*>(userData);
    const size_t room = size * count;
    // A fixed body is sent from memory. A request with neither a body nor a data callback, such as
    // a copy, sends nothing: n comes out 0 on the first call.
    if (!r->spec.body.empty() || r->spec.putData == nullptr) {
        const size_t n = std::min(room, r->spec.body.size() - r->bodyOffset);
        std::memcpy(buffer, r->spec.body.data() + r->bodyOffset, n);
        r->bodyOffset += n;
        return n;
    }
    // The callback takes an int, so room is capped at INT32_MAX.
    const int n =
        r->spec.putData(static_cast<int>(std::min<size_t>(room, INT32_MAX)), buffer, r->spec.callbackData);
    if (n < 0) {
        r->abortStatus = S3StatusAbortedByCallback;
        return CURL_READFUNC_ABORT;
    }
    // A source that ends before the announced length (a file cut while it is read) would leave the server
    // waiting for the rest until the stall limit: the request ends now, as failed.
    if (n == 0 && r->uploaded < r->spec.uploadLength) {
        r->abortStatus = S3StatusErrorIncompleteBody;
        return CURL_READFUNC_ABORT;
    }
    // A count above room is taken as room.
    const size_t given = static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(room)));
    r->uploaded += given;
    return given;
}

// The trust of the process's one TLS context (the system's authorities plus those added with
// AddTlsTrustedAuthority) for libcurl's connection. Sharing its store also spares every new connection
// reading the system's bundle again.
CURLcode OnSslContext(CURL*, void* sslContext, void*) {
    // A missing shared context gives CURLE_SSL_CACERT_BADFILE, which StatusOfCurl reports as
    // ServerFailedVerification.
    SSL_CTX* shared = GetTlsClientContext();
    if (shared == nullptr)
        return CURLE_SSL_CACERT_BADFILE;
    // The set1 call adds a reference to the shared store, so libcurl's context and the shared one
    // each hold it.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), SSL_CTX_get_cert_store(shared));
    return CURLE_OK;
}

// Matches names without regard to case and returns the first match. An absent header gives "",
// which is also the empty line a version 2 signature needs.
std::string HeaderValue(const Headers& headers, const char* name) {
    for (const auto& [n, v] : headers) {
        if (strcasecmp(n.c_str(), name) == 0)
            return v;
    }
    return {};
}

const char* MethodWord(S3MethodCode method) {
    switch (method) {
    case S3MethodHEAD:
        return "HEAD";
    case S3MethodPUT:
    case S3MethodCOPY:
        // A copy goes out as a PUT; the x-amz-copy-source header is what makes it a copy.
        return "PUT";
    case S3MethodDELETE:
        return "DELETE";
    case S3MethodGET:
        break;
    }
    return "GET";
}

bool SetUp(Request* r) {
    CURL* e = r->easy;
    RequestSpec& spec = r->spec;
    curl_easy_setopt(e, CURLOPT_URL, r->uri.c_str());
    // "." and ".." are a key's own bytes: resolved away, "a/.." would name the bucket itself.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    // Lets the run loop find the Request from a finished handle.
    curl_easy_setopt(e, CURLOPT_PRIVATE, r);
    // Keeps libcurl from using signals, which would disturb other threads of the process.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, UserAgent().c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, r->headers);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, r);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, r);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kTransferBuffer);
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kTransferBuffer);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // No CA file or directory is read; trust comes only from OnSslContext.
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    // A server that stops answering ends the request instead of holding the thread for good.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Example: fewer than 1 byte per second for 60 seconds in a row ends the transfer, and
    // StatusOfCurl reports it as ConnectionFailed.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    switch (spec.method) {
    case S3MethodHEAD:
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        break;
    case S3MethodPUT:
    case S3MethodCOPY:
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, OnUpload);
        curl_easy_setopt(e, CURLOPT_READDATA, r);
        // The announced size is the body's size when there is a body, else uploadLength. A copy
        // has neither, so it announces an empty upload.
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(spec.body.empty() ? spec.uploadLength : spec.body.size()));
        break;
    case S3MethodDELETE:
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    case S3MethodGET:
        break;
    }
    return true;
}

// Any code not listed, time-outs and the stall limit included, becomes ConnectionFailed.
S3Status StatusOfCurl(CURLcode code) {
    switch (code) {
    case CURLE_OK:
        return S3StatusOK;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return S3StatusNameLookupError;
    case CURLE_COULDNT_CONNECT:
        return S3StatusFailedToConnect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return S3StatusServerFailedVerification;
    case CURLE_OUT_OF_MEMORY:
        return S3StatusOutOfMemory;
    default:
        return S3StatusConnectionFailed;
    }
}

// Example: code "NoSuchKey" is looked up as "ErrorNoSuchKey" among the statuses in
// KESTROW_S3_STATUSES. Code "Unknown" and any code not found give ErrorUnknown. The table is built
// on first use.
S3Status StatusOfCode(const std::string& code) {
    static const std::map<std::string, S3Status> kCodes = {
#define KESTROW_S3_CODE(name) {#name, S3Status##name},
        KESTROW_S3_STATUSES(KESTROW_S3_CODE)
#undef KESTROW_S3_CODE
    };
    const auto it = kCodes.find("Error" + code);
    return it != kCodes.end() && code != "Unknown" ? it->second : S3StatusErrorUnknown;
}

// Used only for failed answers without a body, such as a HEAD that gets 404. A 307 falls to
// HttpErrorUnknown.
S3Status StatusOfHttp(long code) {
    switch (code) {
    case 301:
        return S3StatusHttpErrorMovedTemporarily;
    case 400:
        return S3StatusHttpErrorBadRequest;
    case 403:
        return S3StatusHttpErrorForbidden;
    case 404:
        return S3StatusHttpErrorNotFound;
    case 409:
        return S3StatusHttpErrorConflict;
    default:
        return S3StatusHttpErrorUnknown;
    }
}

// An answer that refuses a request for being signed for the wrong region names the bucket's own: the
// region is kept for the bucket, and a request that can be sent again (its body not streamed from the
// caller) is, once.
// A region is a short name of lower-case letters, digits and "-"; on the global endpoint it becomes part of
// a host name, so anything else an answer puts there is not taken.
bool IsRegionName(const std::string& region) {
    // Example: "eu-west-1" passes; "EU" or a name longer than 32 characters does not.
    return !region.empty() && region.size() <= 32 && std::all_of(region.begin(), region.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

bool RepeatInBucketRegion(Request* r) {
    // Repeats only when nothing aborted, there is a bucket, the answer names a well-formed region
    // other than the one signed for, and the status is 301, 307 or 400.
    if (r->abortStatus != S3StatusOK || r->spec.bucket.empty() || !IsRegionName(r->bucketRegion) ||
        r->bucketRegion == r->region || (r->httpCode != 301 && r->httpCode != 307 && r->httpCode != 400))
        return false;
    // The region is recorded even when the request is not repeated, so later requests to the
    // bucket can be signed for it.
    RememberBucketRegion(r->spec.bucket, r->bucketRegion);
    const bool streamed = r->spec.body.empty() && r->spec.putData != nullptr && r->spec.uploadLength > 0;
    // A streamed body cannot be read from the caller a second time, and attempt 1 is never
    // repeated again.
    return r->spec.attempt == 0 && !streamed;
}

// Ends the request: its status from the transport, the callbacks and the answer, then the complete callback.
void Finish(Request* r, CURLcode code) {
    // Precedence: abortStatus, then the transport code, then the incomplete-body check, then the
    // properties callback, then the parse step or the error document.
    S3Status status = r->abortStatus;
    if (status == S3StatusOK)
        status = StatusOfCurl(code);
    // An answer that came before the whole body went out does not mean the object is stored.
    if (status == S3StatusOK && r->Succeeded() && r->spec.method == S3MethodPUT) {
        // Example: an uploadLength of 1000 with a 200 answer after 600 bytes ends as
        // ErrorIncompleteBody.
        const uint64_t expected = r->spec.body.empty() ? r->spec.uploadLength : r->spec.body.size();
        curl_off_t sent = 0;
        curl_easy_getinfo(r->easy, CURLINFO_SIZE_UPLOAD_T, &sent);
        if (static_cast<uint64_t>(sent) < expected)
            status = S3StatusErrorIncompleteBody;
    }
    if (status == S3StatusOK)
        status = DeliverProperties(r);
    ErrorDocument error;
    bool haveError = false;
    if (status == S3StatusOK && r->Succeeded()) {
        // With a data callback the successful body was streamed out, so parse sees an empty kept
        // string.
        if (r->spec.parse)
            status = r->spec.parse(r->kept);
    } else if (status == S3StatusOK) {
        // A failure without a body is judged by its HTTP code alone.
        if (r->kept.empty()) {
            status = StatusOfHttp(r->httpCode);
        } else if (auto root = ParseXml(r->kept); root == nullptr || root->name != "Error") {
            status = S3StatusXmlParseFailure;
        } else {
            status = StatusOfCode(root->ChildText("Code"));
            for (const XmlElement& child : root->children) {
                if (child.name == "Message")
                    error.message = child.text;
                else if (child.name == "Resource")
                    error.resource = child.text;
                else if (child.name == "FurtherDetails")
                    error.furtherDetails = child.text;
                else if (child.name != "Code")
                    error.extra.emplace_back(child.name, child.text);
            }
            haveError = true;
        }
    }
    // Without a complete callback the final status reaches no one.
    if (r->spec.handler == nullptr || r->spec.handler->completeCallback == nullptr)
        return;
    if (!haveError) {
        r->spec.handler->completeCallback(status, nullptr, r->spec.callbackData);
        return;
    }
    // The detail pointers point into error and are valid only during the callback.
    std::vector<S3NameValue> extra;
    for (const auto& [name, value] : error.extra)
        extra.push_back({name.c_str(), value.c_str()});
    S3ErrorDetails details = {};
    details.message = error.message.empty() ? nullptr : error.message.c_str();
    details.resource = error.resource.empty() ? nullptr : error.resource.c_str();
    details.furtherDetails = error.furtherDetails.empty() ? nullptr : error.furtherDetails.c_str();
    details.extraDetailsCount = static_cast<int>(extra.size());
    details.extraDetails = extra.empty() ? nullptr : extra.data();
    r->spec.handler->completeCallback(status, &details, r->spec.callbackData);
}

// Ends a request refused before any Request exists; such a request has no properties and no error
// details.
void Complete(const RequestSpec& spec, S3Status status) {
    if (spec.handler != nullptr && spec.handler->completeCallback != nullptr)
        spec.handler->completeCallback(status, nullptr, spec.callbackData);
}

} // namespace

// Writes the URI and returns every header to send, Authorization included. The query is encoded
// and sorted once, so the URI and the signed text carry the same query.
Headers SignRequest(const RequestSpec& spec, const Address& address, int64_t now, std::string* uri) {
    std::vector<std::pair<std::string, std::string>> query;
    for (const auto& [name, value] : spec.query)
        query.emplace_back(UriEncode(name, false), UriEncode(value, false));
    // Sorted by encoded name, then by value.
    std::sort(query.begin(), query.end());
    std::string queryText;
    for (const auto& [name, value] : query)
        queryText += (queryText.empty() ? "" : "&") + name + "=" + value;
    *uri = SchemeOf(spec.protocol) + "://" + address.host + address.path +
           (queryText.empty() ? "" : "?" + queryText);

    Headers amz = spec.amzHeaders;
    Headers plain = spec.plainHeaders;
    std::string authorization;
    if (CurrentSignatureVersion() == S3SignatureV2) {
        // Version 2 uses x-amz-date instead of Date; the amz headers are then sorted by name.
        amz.emplace_back("x-amz-date", HttpDate(now));
        std::sort(amz.begin(), amz.end());
        // Example: a GET without MD5 or type starts "GET\n\n\n\n"; the last empty line stands for
        // the Date header.
        std::string canonical = std::string(MethodWord(spec.method)) + "\n" +
                                HeaderValue(plain, "Content-MD5") + "\n" +
                                HeaderValue(plain, "Content-Type") + "\n\n";
        for (const auto& [name, value] : amz)
            canonical += name + ":" + Trim(value) + "\n";
        const std::string resource =
            spec.bucket.empty() ? "/" : "/" + spec.bucket + "/" + UriEncode(spec.key, true);
        std::string subs;
        // Only names in kSubResources join the resource, in spec.query order and with their values
        // unencoded.
        for (const auto& [name, value] : spec.query) {
            if (std::find_if(std::begin(kSubResources), std::end(kSubResources),
                             [&](const char* s) { return name == s; }) != std::end(kSubResources))
                subs += (subs.empty() ? "?" : "&") + name + (value.empty() ? "" : "=" + value);
        }
        canonical += resource + subs;
        authorization = "AWS " + spec.accessKeyId + ":" + HmacSha1Base64(spec.secretAccessKey, canonical);
    } else {
        const std::string date = AmzDate(now), day = date.substr(0, 8);
        const std::string& region = address.region;
        // A body streamed from the caller cannot be hashed before it is sent; every other body is known.
        const bool streamed = spec.body.empty() && spec.putData != nullptr && spec.uploadLength > 0;
        const std::string payload = streamed ? "UNSIGNED-PAYLOAD" : Sha256Hex(spec.body);
        amz.emplace_back("x-amz-content-sha256", payload);
        amz.emplace_back("x-amz-date", date);
        // Signed besides the x-amz-* headers: the host, and the range, which changes what comes back.
        Headers signedHeaders = amz;
        signedHeaders.emplace_back("host", address.host);
        if (const std::string range = HeaderValue(plain, "Range"); !range.empty())
            signedHeaders.emplace_back("range", range);
        // The signed headers are sorted by name, so the names must already be lower case to sort
        // in canonical order.
        std::sort(signedHeaders.begin(), signedHeaders.end());
        std::string canonicalHeaders, names;
        for (const auto& [name, value] : signedHeaders) {
            canonicalHeaders += name + ":" + Trim(value) + "\n";
            names += (names.empty() ? "" : ";") + name;
        }
        // The path is the one sent, and queryText is the same sorted text as in the URI.
        const std::string canonical = std::string(MethodWord(spec.method)) + "\n" + address.path + "\n" +
                                      queryText + "\n" + canonicalHeaders + "\n" + names + "\n" + payload;
        const std::string scope = day + "/" + region + "/s3/aws4_request";
        const std::string toSign = "AWS4-HMAC-SHA256\n" + date + "\n" + scope + "\n" + Sha256Hex(canonical);
        authorization = "AWS4-HMAC-SHA256 Credential=" + spec.accessKeyId + "/" + scope +
                        ",SignedHeaders=" + names +
                        ",Signature=" + SignV4(spec.secretAccessKey, day, region, toSign);
    }
    // Host is not in the list because libcurl sends it from the URI, and it carries the same value
    // that was signed above.
    Headers all = amz;
    all.insert(all.end(), plain.begin(), plain.end());
    all.emplace_back("Authorization", authorization);
    return all;
}

// Refusals complete at once, without touching the network. With a context the request is queued
// and this returns; without one it runs on the calling thread and completes before returning.
void Perform(RequestSpec spec, S3RequestContext* context) {
    Address address;
    if (const S3Status status = AddressFor(spec.bucket, spec.key, &address); status != S3StatusOK) {
        Complete(spec, status);
        return;
    }
    if (spec.key.size() > S3_MAX_KEY_SIZE) {
        Complete(spec, S3StatusKeyTooLong);
        return;
    }
    if (spec.refusal != S3StatusOK) {
        Complete(spec, spec.refusal);
        return;
    }
    auto r = std::make_unique<Request>();
    r->spec = std::move(spec);
    r->region = address.region;
    // The signing time is taken now, so a queued request carries the time it was queued.
    Headers headers = SignRequest(r->spec, address, static_cast<int64_t>(std::time(nullptr)), &r->uri);
    // libcurl would wait for "100 Continue" before a large upload; S3 answers at once either way.
    headers.emplace_back("Expect", "");
    for (const auto& [name, value] : headers)
        r->headers = curl_slist_append(r->headers, (name + ":" + (value.empty() ? "" : " " + value)).c_str());
    // Copied because r is released or reset before the trace call.
    const std::string uri = r->uri;
    const S3MethodCode method = r->spec.method;

    if (context != nullptr) {
        r->easy = curl_easy_init();
        // On failure r is destroyed here, and because it owns its handle, the handle is cleaned up
        // with it.
        if (r->easy == nullptr || !SetUp(r.get()) ||
            curl_multi_add_handle(context->multi, r->easy) != CURLM_OK) {
            Complete(r->spec, S3StatusFailedToInitializeRequest);
            return;
        }
        // Ownership passes to the context's list.
        Request* queued = r.release();
        context->requests.push_back(queued);
        Trace(queued, uri, method);
        return;
    }

    // Without a context: the thread's handle keeps its connections for the next request.
    const bool shared = !tConnections.busy;
    // Created on first use and kept across requests.
    if (shared && tConnections.easy == nullptr)
        tConnections.easy = curl_easy_init();
    r->easy = shared ? tConnections.easy : curl_easy_init();
    r->ownsEasy = !shared;
    if (r->easy == nullptr) {
        Complete(r->spec, S3StatusFailedToInitializeRequest);
        return;
    }
    if (shared) {
        // The reset clears the last request's options but keeps the handle's live connections.
        curl_easy_reset(r->easy);
        tConnections.busy = true;
    }
    SetUp(r.get());
    const CURLcode code = curl_easy_perform(r->easy);
    // Cleared before the repeat and before Finish, so a request started from the complete callback
    // can use the shared handle.
    if (shared)
        tConnections.busy = false;
    if (code == CURLE_OK && RepeatInBucketRegion(r.get())) {
        Trace(r.get(), uri, method);
        RequestSpec again = r->spec;
        again.attempt = 1;
        // Freeing r releases its header list but not the shared handle; the repeat is made with
        // attempt 1, so it does not loop.
        r.reset();
        Perform(std::move(again), nullptr);
        return;
    }
    Finish(r.get(), code);
    Trace(r.get(), uri, method);
}

void ReleaseThreadConnections() {
    tConnections.Release();
}

} // namespace s3

using s3::Request;

// If the multi handle cannot be made, *requestContextReturn is left untouched.
S3Status S3_create_request_context(S3RequestContext** requestContextReturn) {
    auto* context = new S3RequestContext;
    context->multi = curl_multi_init();
    if (context->multi == nullptr) {
        delete context;
        return S3StatusOutOfMemory;
    }
    *requestContextReturn = context;
    return S3StatusOK;
}

void S3_destroy_request_context(S3RequestContext* requestContext) {
    if (requestContext == nullptr)
        return;
    // Each queued request completes with Interrupted. Requests that a complete callback queues
    // here are taken by the same loop.
    while (!requestContext->requests.empty()) {
        std::unique_ptr<Request> r(requestContext->requests.front());
        requestContext->requests.pop_front();
        curl_multi_remove_handle(requestContext->multi, r->easy);
        r->abortStatus = S3StatusInterrupted;
        s3::Finish(r.get(), CURLE_OK);
    }
    curl_multi_cleanup(requestContext->multi);
    delete requestContext;
}

// Takes one transfer step, then finishes every completed transfer. The remaining count includes
// repeats and requests queued from callbacks.
S3Status S3_runonce_request_context(S3RequestContext* requestContext, int* requestsRemainingReturn) {
    int running = 0;
    if (curl_multi_perform(requestContext->multi, &running) != CURLM_OK)
        return S3StatusInternalError;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(requestContext->multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        Request* found = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &found);
        const CURLcode code = message->data.result;
        if (found == nullptr)
            continue;
        // Taken off the list and the multi handle before Finish, so a complete callback that
        // queues new work never meets this request.
        requestContext->requests.remove(found);
        curl_multi_remove_handle(requestContext->multi, message->easy_handle);
        std::unique_ptr<Request> r(found);
        // The repeat is queued on the same context; the old Request is freed at the end of this
        // pass.
        if (code == CURLE_OK && s3::RepeatInBucketRegion(r.get())) {
            s3::RequestSpec again = r->spec;
            again.attempt = 1;
            s3::Perform(std::move(again), requestContext);
            continue;
        }
        // The complete callback may queue further requests on this context.
        s3::Finish(r.get(), code);
    }
    if (requestsRemainingReturn != nullptr)
        *requestsRemainingReturn = static_cast<int>(requestContext->requests.size());
    return S3StatusOK;
}

S3Status S3_runall_request_context(S3RequestContext* requestContext) {
    int remaining = 0;
    do {
        if (const S3Status status = S3_runonce_request_context(requestContext, &remaining);
            status != S3StatusOK)
            return status;
        if (remaining > 0)
            curl_multi_poll(requestContext->multi, nullptr, 0, 1000, nullptr);
    } while (remaining > 0);
    return S3StatusOK;
}

// Lets a caller with its own select loop wait on the context's sockets.
S3Status S3_get_request_context_fdsets(S3RequestContext* requestContext, fd_set* readFdSet,
                                       fd_set* writeFdSet, fd_set* exceptFdSet, int* maxFd) {
    return curl_multi_fdset(requestContext->multi, readFdSet, writeFdSet, exceptFdSet, maxFd) == CURLM_OK
               ? S3StatusOK
               : S3StatusInternalError;
}

int64_t S3_get_request_context_timeout(S3RequestContext* requestContext) {
    // The value is in milliseconds, and -1 means libcurl has no time-out set.
    long timeout = -1;
    curl_multi_timeout(requestContext->multi, &timeout);
    return timeout;
}
