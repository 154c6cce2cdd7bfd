// One HTTP exchange of the WebDAV client through its libcurl handle: the request's headers, credentials,
// the answer into a buffer or a local file, progress, stop and time-outs, certificate checks, and the
// mapping of HTTP statuses to the client's state codes.
#include "engine/ftp/TlsContext.h"
#include "foundation/files/TextConversion.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileDates.h"
#include "platform/files/FileRefs.h"
#include "protocols/webdav/WebDav.h"

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The most of an error body kept when the request was to fill a local file.
constexpr size_t kErrorBodyLimit = 64 * 1024;
constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr long kSendBufferBytes = 256 * 1024;

bool IsSuccessStatus(long status) {
    return status >= 200 && status < 300;
}

std::string Trimmed(const char* bytes, size_t length) {
    while (length > 0 && (bytes[length - 1] == '\r' || bytes[length - 1] == '\n' || bytes[length - 1] == ' '))
        --length;
    size_t start = 0;
    while (start < length && (bytes[start] == ' ' || bytes[start] == '\t'))
        ++start;
    return std::string(bytes + start, length - start);
}

// "scheme://host[:port][/prefix]" split into host and port (the scheme's own port when none is written).
void HostAndPortOf(const std::string& address, std::string* host, int* port) {
    const size_t schemeEnd = address.find("://");
    const bool tls = address.compare(0, 8, "https://") == 0;
    size_t start = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const size_t end = address.find('/', start);
    std::string authority = address.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    *port = tls ? 443 : 80;
    size_t colon = authority.rfind(':');
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        *host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        colon = close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':'
                    ? close + 1
                    : std::string::npos;
    } else {
        *host = authority.substr(0, colon);
    }
    if (colon != std::string::npos && colon + 1 < authority.size())
        *port = std::atoi(authority.c_str() + colon + 1);
}

} // namespace

std::string WebDavResponse::Header(const char* name) const {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name) == 0)
            return value;
    }
    return {};
}

bool WebDavResponse::HasHeader(const char* name) const {
    for (const auto& header : headers) {
        if (strcasecmp(header.first.c_str(), name) == 0)
            return true;
    }
    return false;
}

// Everything one transfer's callbacks share.
struct WebDav::Exchange {
    WebDav* client = nullptr;
    WebDavResponse response;
    // GET into a file: where, from which offset (a resume), and what has happened to it.
    bool toFile = false;
    std::string filePath;
    uint64_t resumeOffset = 0;
    int fd = -1;
    bool fileRefused = false; // the answer's status is no success: its body is the error text
    uint64_t written = 0;
    uint64_t total = 0;
    int fileError = 0; // errno of a failed open or write
    // PUT from a file.
    FILE* upload = nullptr;
    uint64_t uploadSize = 0;
    bool readFailed = false;
    // Why the transfer ended early.
    bool stopped = false;
    bool aborted = false;
    bool timedOut = false;
    bool rangeMismatch = false;  // a 206 for another range than asked
    bool answerTooLarge = false; // a body beyond the client's limit for answers held in memory
    curl_off_t movedBytes = 0;
    std::chrono::steady_clock::time_point lastMove{};
    // The server's certificate when verification failed and nobody has accepted it.
    std::string host;
    int port = 0;
    bool certificateRefused = false;
    TlsPeerVerdict verdict;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // A new response begins (an interim 100, or a challenge that libcurl answers itself).
    void StartResponse(std::string statusLine) {
        response.statusLine = std::move(statusLine);
        response.headers.clear();
        response.body.clear();
        response.status = 0;
        fileRefused = false;
        const size_t space = response.statusLine.find(' ');
        if (space != std::string::npos)
            response.status = std::strtol(response.statusLine.c_str() + space + 1, nullptr, 10);
    }

    bool OpenFile() {
        // A 206 continues the kept part; any other success is the whole file again.
        const bool append = response.status == 206 && resumeOffset > 0;
        // A part that does not begin where the kept part ends would corrupt the file; one that ends before
        // the file does, or holds more than its range, would leave a wrong file that looks complete.
        if (response.status == 206) {
            unsigned long long first = 0, last = 0, size = 0;
            const int fields = std::sscanf(response.Header("Content-Range").c_str(), "bytes %llu-%llu/%llu",
                                           &first, &last, &size);
            curl_off_t length = -1;
            curl_easy_getinfo(client->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (fields < 2 || first != resumeOffset || last < first || (fields == 3 && last + 1 != size) ||
                (length >= 0 && static_cast<unsigned long long>(length) != last - first + 1)) {
                rangeMismatch = true;
                return false;
            }
        }
        // Not blocking while opening, and only a plain file: a named pipe would wait for a reader, or fill
        // up.
        fd = open(filePath.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            fileError = errno;
            return false;
        }
        struct stat info {};
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
            fileError = S_ISREG(info.st_mode) ? errno : EINVAL;
            return false;
        }
        // An empty file is not truncated: on some file systems a truncation marks the file for a forced
        // write-back at close, which a fresh download does not need.
        if (!append && info.st_size > 0 && ftruncate(fd, 0) != 0) {
            fileError = errno;
            return false;
        }
        if (append && (lseek(fd, static_cast<off_t>(resumeOffset), SEEK_SET) < 0 ||
                       ftruncate(fd, static_cast<off_t>(resumeOffset)) != 0)) {
            fileError = errno;
            return false;
        }
        written = append ? resumeOffset : 0;
        curl_off_t length = -1;
        curl_easy_getinfo(client->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        total = length >= 0 ? written + static_cast<uint64_t>(length) : 0;
        client->fileDoneBytes = static_cast<double>(written);
        return true;
    }

    static size_t OnHeader(char* bytes, size_t size, size_t count, void* data) {
        auto* self = static_cast<Exchange*>(data);
        const size_t length = size * count;
        std::string line = Trimmed(bytes, length);
        if (line.compare(0, 5, "HTTP/") == 0) {
            self->StartResponse(std::move(line));
        } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
            self->response.headers.emplace_back(line.substr(0, colon),
                                                Trimmed(line.c_str() + colon + 1, line.size() - colon - 1));
        }
        return length;
    }

    static size_t OnBody(char* bytes, size_t size, size_t count, void* data) {
        auto* self = static_cast<Exchange*>(data);
        const size_t length = size * count;
        if (!self->toFile || self->fileRefused) {
            if (!self->toFile && self->response.body.size() + length > self->client->answerLimitBytes) {
                self->answerTooLarge = true;
                return 0;
            }
            if (!self->toFile || self->response.body.size() < kErrorBodyLimit)
                self->response.body.append(bytes, length);
            return length;
        }
        if (self->fd < 0) {
            // The user's file is touched only by a body that is the file.
            if (!IsSuccessStatus(self->response.status)) {
                self->fileRefused = true;
                self->response.body.append(bytes, std::min(length, kErrorBodyLimit));
                return length;
            }
            if (!self->OpenFile())
                return 0;
        }
        size_t done = 0;
        while (done < length) {
            const ssize_t n = write(self->fd, bytes + done, length - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                self->fileError = n < 0 ? errno : ENOSPC;
                return 0;
            }
            done += static_cast<size_t>(n);
        }
        self->written += length;
        self->client->SendProgress(static_cast<int>(length), self->total, false);
        return length;
    }

    static size_t OnUploadRead(char* buffer, size_t size, size_t count, void* data) {
        auto* self = static_cast<Exchange*>(data);
        const size_t n = std::fread(buffer, 1, size * count, self->upload);
        // A file cut shorter since its size was announced would leave the server waiting for the rest.
        if (n == 0 && size * count > 0 &&
            (std::ferror(self->upload) || static_cast<uint64_t>(ftello(self->upload)) < self->uploadSize)) {
            self->readFailed = true;
            return CURL_READFUNC_ABORT;
        }
        if (n > 0)
            self->client->SendProgress(static_cast<int>(n), self->uploadSize, false);
        return n;
    }

    // A challenge met while the file was being sent: libcurl sends it again from the start.
    static int OnUploadSeek(void* data, curl_off_t offset, int origin) {
        auto* self = static_cast<Exchange*>(data);
        if (self->upload == nullptr || fseeko(self->upload, static_cast<off_t>(offset), origin) != 0)
            return CURL_SEEKFUNC_FAIL;
        std::clearerr(self->upload);
        // What goes again was counted once already.
        const double again = self->client->fileDoneBytes - static_cast<double>(offset);
        if (again > 0)
            self->client->doneBytes -= again;
        self->client->fileDoneBytes = static_cast<double>(offset);
        return CURL_SEEKFUNC_OK;
    }

    // Called by libcurl at least once a second, also while nothing arrives.
    static int OnProgress(void* data, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
        auto* self = static_cast<Exchange*>(data);
        // No byte in either direction for the idle limit ends the request.
        const auto now = std::chrono::steady_clock::now();
        if (received + sent != self->movedBytes || self->lastMove.time_since_epoch().count() == 0) {
            self->movedBytes = received + sent;
            self->lastMove = now;
        } else if (now - self->lastMove >= std::chrono::seconds(self->client->replyIdleSeconds)) {
            self->timedOut = true;
            return 1;
        }
        if (self->client->IsStopRequested()) {
            self->stopped = true;
            return 1;
        }
        if (self->client->abortFlag.Read()) {
            self->aborted = true;
            return 1;
        }
        return 0;
    }

    // Verification of the server's chain and name against the process's trust; a certificate the user
    // accepted for this host and port passes too. Anything else ends the handshake, and the exchange asks.
    static int OnVerify(int preverifyOk, X509_STORE_CTX* store) {
        if (preverifyOk)
            return 1;
        auto* tls =
            static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* client =
            tls != nullptr ? static_cast<WebDav*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(tls))) : nullptr;
        Exchange* self = client != nullptr ? client->currentExchange : nullptr;
        X509* leaf = X509_STORE_CTX_get0_cert(store);
        if (self == nullptr || leaf == nullptr)
            return 0;
        if (self->certificateRefused)
            return 0;
        TlsPeerVerdict verdict = DescribeTlsCertificate(leaf);
        if (IsTlsCertificateAccepted(self->host, self->port, verdict.fingerprint))
            return 1;
        verdict.reason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
        self->verdict = std::move(verdict);
        self->certificateRefused = true;
        return 0;
    }

    static CURLcode OnSslContext(CURL*, void* sslContext, void* data) {
        auto* self = static_cast<Exchange*>(data);
        auto* ctx = static_cast<SSL_CTX*>(sslContext);
        // The authorities every TLS connection of the process trusts: the system's and the added ones.
        SSL_CTX* shared = GetTlsClientContext();
        if (shared == nullptr)
            return CURLE_SSL_CERTPROBLEM;
        X509_STORE* store = SSL_CTX_get_cert_store(shared);
        X509_STORE_up_ref(store);
        SSL_CTX_set_cert_store(ctx, store);
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
        if (X509_VERIFY_PARAM_set1_ip_asc(param, self->host.c_str()) != 1)
            X509_VERIFY_PARAM_set1_host(param, self->host.c_str(), 0);
        // The connection may outlive this request: its context names the client, whose request in flight
        // is the one that meets a handshake.
        SSL_CTX_set_app_data(ctx, self->client);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, OnVerify);
        return CURLE_OK;
    }
};

// ---- URLs ----

std::string WebDav::EncodeUrlText(const std::string& path) {
    return URLEncodeBytes(path, "!$&'()*+,;=:@/");
}

std::string WebDav::DecodeUrlText(const std::string& text) {
    XString decoded;
    URLDecodeCString(text.c_str(), &decoded);
    return decoded.Text() != nullptr ? decoded.Text() : "";
}

std::string WebDav::UrlFor(const std::string& path) const {
    if (baseAddress.empty() || path.find('\0') != std::string::npos)
        return {};
    std::string url = baseAddress.find("://") == std::string::npos ? "http://" + baseAddress : baseAddress;
    if (!url.empty() && url.back() == '/' && !path.empty() && path[0] == '/')
        url.pop_back();
    return url + EncodeUrlText(path);
}

std::string WebDav::BasePathPrefix() const {
    const size_t schemeEnd = baseAddress.find("://");
    const size_t slash = baseAddress.find('/', schemeEnd == std::string::npos ? 0 : schemeEnd + 3);
    if (slash == std::string::npos)
        return {};
    std::string prefix = DecodeUrlText(baseAddress.substr(slash));
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    return prefix;
}

void WebDav::TraceLine(const std::string& text, int kind) {
    Trace(text.substr(0, 1023).c_str(), kind);
}

// ---- One exchange ----

int WebDav::Perform(Exchange& exchange, const char* method, const std::string& url,
                    const WebDavRequest& request, long authForThis) {
    CURL* h = handle;
    curl_slist* headers = nullptr;
    auto add = [&headers](const std::string& name, const std::string& value) {
        if (!value.empty())
            headers = curl_slist_append(headers, (name + ": " + value).c_str());
    };
    add("Connection", request.connection);
    add("TimeOut", request.timeOut);
    add("Translate", request.translate);
    add("Depth", request.depth);
    if (request.sendCookie)
        add("Cookie", cookie);
    add("Cookie2", "$Version=\"1\"");
    if (!request.destination.empty())
        add("Destination", UrlFor(request.destination));
    add("Overwrite", request.overwrite);
    if (exchange.resumeOffset > 0)
        add("Range", "bytes=" + std::to_string(exchange.resumeOffset) + "-");
    if (request.hasBody)
        add("Content-Type", "text/xml; charset=\"utf-8\"");
    if (exchange.upload != nullptr)
        add("Content-Type", "application/octet-stream");
    // An empty Accept header line would drop libcurl's own; the default "*/*" is what every request wants.

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L); // clears the upload and body settings of the last request
    const bool plainGet = std::strcmp(method, "GET") == 0;
    const bool put = std::strcmp(method, "PUT") == 0;
    if (request.hasBody) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    } else if (put) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(exchange.uploadSize));
    }
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, plainGet || put ? nullptr : method);
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Kestrow");
    // Codings libcurl decodes itself; those it cannot (compress) are never asked for.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, request.acceptEncoding.empty() ? nullptr : "gzip, deflate");
    curl_easy_setopt(h, CURLOPT_TRANSFER_ENCODING, request.te.empty() ? 0L : 1L);
    if (authForThis != 0) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, authForThis);
        curl_easy_setopt(h, CURLOPT_USERNAME, userName.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, passwordText.c_str());
    } else {
        curl_easy_setopt(h, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(h, CURLOPT_PASSWORD, nullptr);
    }
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeoutSeconds));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kSendBufferBytes);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Exchange::OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &Exchange::OnUploadRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &Exchange::OnUploadSeek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, exchange.errorBuffer);
    // libcurl's own checks are replaced by the context's (OnSslContext): the same trust as the FTP side,
    // and a refusal that can be shown to the user.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &Exchange::OnSslContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &exchange);

    exchange.errorBuffer[0] = 0;
    // The idle clock starts with this transfer: time spent on a question before it is no server's silence.
    exchange.movedBytes = 0;
    exchange.lastMove = {};
    currentExchange = &exchange;
    const CURLcode result = curl_easy_perform(h);
    currentExchange = nullptr;
    // A success without a body is an empty file: the bytes the local file held before must not stand for it.
    if (result == CURLE_OK && exchange.toFile && exchange.fd < 0 && !exchange.fileRefused &&
        IsSuccessStatus(exchange.response.status))
        exchange.OpenFile(); // a refusal is kept in the exchange
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (exchange.fd >= 0) {
        // A stopped or broken download keeps exactly the bytes received.
        struct stat info;
        if ((fstat(exchange.fd, &info) != 0 ||
             (static_cast<uint64_t>(info.st_size) != exchange.written &&
              ftruncate(exchange.fd, static_cast<off_t>(exchange.written)) != 0)) &&
            exchange.fileError == 0)
            exchange.fileError = errno;
        close(exchange.fd);
        exchange.fd = -1;
    }
    return result;
}

std::unique_ptr<WebDavResponse> WebDav::SendRequest(const char* method, const std::string& path,
                                                    const WebDavRequest& request) {
    // The command's count (doneBytes) goes on over its requests: a folder's bytes are those of all its files.
    fileDoneBytes = 0;
    if (handle == nullptr) {
        state = kFtpMemErr;
        return nullptr;
    }
    const std::string url = UrlFor(path);
    if (url.empty()) {
        reply = "Wrong file name";
        state = kFtpFileCreateErr;
        return nullptr;
    }

    Exchange exchange;
    exchange.client = this;
    HostAndPortOf(url, &exchange.host, &exchange.port);

    // GET into a file: the overwrite and resume question comes first, once, whatever the answer brings.
    bool createdHere = false;
    unsigned long long remoteSize = 0; // as listed; 0 when unknown
    if (std::strcmp(method, "GET") == 0 && !request.localPath.empty()) {
        long long remoteDate = 0;
        int more = 0;
        std::sscanf(request.resumeText.substr(0, 64).c_str(), "%llu*%lld*%d", &remoteSize, &remoteDate,
                    &more);
        const UTCDateTime remoteTime = UTCDateTimeFromUnixSeconds(remoteDate);
        std::string folderPath = request.localPath.substr(0, request.localPath.rfind('/'));
        if (folderPath.empty())
            folderPath = "/";
        const std::string leaf = request.localPath.substr(request.localPath.rfind('/') + 1);
        FSRef folder;
        FSSpec spec;
        FSRef target;
        bool resume = false, existed = false;
        int answer;
        if (command.Read() == kCmdDownloadForEditor) {
            if (FSPathMakeRef(request.localPath.c_str(), &folder, nullptr) != noErr) {
                state = kFtpFileWriteErr;
                return nullptr;
            }
            answer = OpenLocalTarget(nullptr, &folder, &spec, &target, more != 0, remoteSize,
                                     remoteDate != 0 ? &remoteTime : nullptr, &resume, &existed, false);
        } else {
            if (FSPathMakeRef(folderPath.c_str(), &folder, nullptr) != noErr) {
                state = kFtpFileWriteErr;
                return nullptr;
            }
            CFStringRef name = CFStringCreateWithCString(nullptr, leaf.c_str(), kCFStringEncodingUTF8);
            answer = OpenLocalTarget(name, &folder, &spec, &target, more != 0, remoteSize,
                                     remoteDate != 0 ? &remoteTime : nullptr, &resume, &existed, false);
            if (name != nullptr)
                CFRelease(name);
        }
        if (answer < 0)
            return nullptr;
        if (answer == 0) {
            auto skipped = std::make_unique<WebDavResponse>();
            skipped->status = kWebDavSkippedStatus;
            return skipped;
        }
        exchange.toFile = true;
        exchange.filePath = target.path;
        createdHere = !existed;
        struct stat info;
        if (resume && stat(exchange.filePath.c_str(), &info) == 0 && info.st_size > 0)
            exchange.resumeOffset = static_cast<uint64_t>(info.st_size);
    }

    if (!request.uploadPath.empty()) {
        // Not blocking while opening: a named pipe would otherwise wait here for a writer that never comes.
        const int fd = open(request.uploadPath.c_str(),
                            O_RDONLY | O_CLOEXEC | O_NONBLOCK | (sendingAsItLies ? O_NOFOLLOW : 0));
        if (fd < 0) {
            state = kFtpFileWriteErr;
            return nullptr;
        }
        struct stat info;
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
            (exchange.upload = fdopen(fd, "rb")) == nullptr) {
            close(fd);
            state = kFtpFileReadErr;
            return nullptr;
        }
        exchange.uploadSize = static_cast<uint64_t>(info.st_size);
    }
    struct UploadCloser {
        Exchange& e;
        ~UploadCloser() {
            if (e.upload != nullptr)
                std::fclose(e.upload);
        }
    } closeUpload{exchange};

    TraceLine(std::string(method) + " " + path + "\r", kTraceCommand);
    long authForThis = authMethods;
    bool challenged = false;
    CURLcode result;
    for (;;) {
        NotePasswordInTheClear(url, authForThis);
        result = static_cast<CURLcode>(Perform(exchange, method, url, request, authForThis));
        if (exchange.certificateRefused && !exchange.stopped) {
            if (!AskAboutCertificate(exchange))
                break;
            exchange.certificateRefused = false;
            exchange.response = WebDavResponse();
            continue;
        }
        // The first challenge of an exchange is answered once with the method it offers.
        if (result == CURLE_OK && exchange.response.status == 401 && authForThis == 0 && !challenged &&
            !exchange.stopped) {
            long offered = 0;
            curl_easy_getinfo(handle, CURLINFO_HTTPAUTH_AVAIL, &offered);
            if (offered != 0 && !userName.empty()) {
                challenged = true;
                // Kept for the client's life: later requests carry the credentials without a new challenge.
                authMethods = authForThis = (offered & CURLAUTH_DIGEST) != 0 ? CURLAUTH_DIGEST : offered;
                plainPasswordNoted = false;
                exchange.response = WebDavResponse();
                exchange.fileRefused = false;
                if (exchange.upload != nullptr)
                    rewind(exchange.upload);
                continue;
            }
        }
        break;
    }

    auto response = std::make_unique<WebDavResponse>(std::move(exchange.response));
    const bool refusedFile = exchange.toFile && !IsSuccessStatus(response->status);
    auto dropEmptyFile = [&] {
        // Only a file this request created itself, still empty, goes again; the user's own file stays.
        struct stat info;
        if (createdHere && stat(exchange.filePath.c_str(), &info) == 0 && info.st_size == 0)
            unlink(exchange.filePath.c_str());
    };
    if (exchange.stopped || exchange.aborted) {
        if (exchange.toFile || exchange.upload == nullptr) {
            if (refusedFile || exchange.written == 0)
                dropEmptyFile();
            auto stopped = std::make_unique<WebDavResponse>();
            stopped->status = kWebDavStoppedStatus;
            return stopped;
        }
        state = exchange.aborted ? kFtpDiscErr : kFtpUserErr;
        return nullptr;
    }
    if (exchange.timedOut) {
        if (refusedFile || exchange.written == 0)
            dropEmptyFile();
        reply = "The server sent nothing for too long.";
        TraceLine(std::string(reply.GetText()) + "\r", kTraceError);
        state = kFtpTimeoutErr;
        return nullptr;
    }
    if (exchange.rangeMismatch) {
        reply = "The server sent another part of the file than the one asked for.";
        state = kFtpReplyErr;
        return nullptr;
    }
    if (exchange.answerTooLarge) {
        reply = "The server's answer is larger than any listing this client reads.";
        TraceLine(std::string(reply.GetText()) + "\r", kTraceError);
        state = kFtpReplyErr;
        return nullptr;
    }
    if (exchange.fileError != 0) {
        state =
            exchange.fileError == ENOSPC || exchange.fileError == EDQUOT ? kFtpDiskFullErr : kFtpFileWriteErr;
        reply = std::strerror(exchange.fileError);
        return nullptr;
    }
    if (exchange.readFailed) {
        state = kFtpFileReadErr;
        return nullptr;
    }
    if (exchange.certificateRefused) {
        dropEmptyFile();
        state = kFtpReplyErr;
        reply = "The server's certificate was not accepted.";
        return nullptr;
    }
    if (result != CURLE_OK) {
        if (refusedFile || exchange.written == 0)
            dropEmptyFile();
        reply = exchange.errorBuffer[0] != 0 ? exchange.errorBuffer : curl_easy_strerror(result);
        TraceLine(std::string(reply.GetText() != nullptr ? reply.GetText() : "") + "\r", kTraceError);
        state = result == CURLE_OPERATION_TIMEDOUT ? kFtpTimeoutErr
                : result == CURLE_URL_MALFORMAT    ? kFtpFileCreateErr
                : result == CURLE_OUT_OF_MEMORY    ? kFtpMemErr
                                                   : kFtpSockErr;
        return nullptr;
    }
    if (response->statusLine.empty() || response->status == 0) {
        dropEmptyFile();
        state = kFtpSockErr;
        return nullptr;
    }
    if (exchange.toFile && !refusedFile && remoteSize > 0 && exchange.written < remoteSize &&
        !response->HasHeader("Content-Length") &&
        strcasestr(response->Header("Transfer-Encoding").c_str(), "chunked") == nullptr) {
        // An answer without a length ends where the connection does, and a cut connection looks the same as
        // a finished one: the listed size tells them apart. The part stays for a resume.
        char line[160];
        std::snprintf(line, sizeof line, "The connection ended after %llu of the %llu bytes listed.",
                      static_cast<unsigned long long>(exchange.written), remoteSize);
        reply = line;
        TraceLine(response->statusLine + "\r", kTraceReply);
        TraceLine(std::string(line) + "\r", kTraceError);
        state = kFtpSockErr;
        return nullptr;
    }
    if (exchange.upload != nullptr && IsSuccessStatus(response->status)) {
        // A server that says yes before it has the whole file has not stored it.
        curl_off_t sent = 0;
        curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &sent);
        if (sent < static_cast<curl_off_t>(exchange.uploadSize)) {
            reply = "The server answered before it had received the whole file.";
            TraceLine(response->statusLine + "\r", kTraceReply);
            TraceLine(std::string(reply.GetText()) + "\r", kTraceError);
            state = kFtpReplyErr;
            return nullptr;
        }
    }
    if (refusedFile)
        dropEmptyFile();
    else if (exchange.toFile && exchange.written == exchange.total)
        SendProgress(-1, exchange.total, false);
    else if (exchange.upload != nullptr && static_cast<uint64_t>(fileDoneBytes) == exchange.uploadSize)
        SendProgress(-1, exchange.uploadSize, false);
    TraceLine(response->statusLine + "\r", kTraceReply);
    return response;
}

void WebDav::NotePasswordInTheClear(const std::string& url, long authForThis) {
    // Basic is what libcurl picks only when nothing stronger was offered with it.
    const bool basic = (authForThis & CURLAUTH_BASIC) != 0 &&
                       (authForThis & ~static_cast<long>(CURLAUTH_BASIC | CURLAUTH_ONLY)) == 0;
    if (plainPasswordNoted || !basic || passwordText.empty() || url.compare(0, 7, "http://") != 0)
        return;
    plainPasswordNoted = true;
    TraceLine("The password is sent unencrypted: the server asks for it in the clear over plain HTTP.\r",
              kTraceError);
}

bool WebDav::AskAboutCertificate(const Exchange& exchange) {
    if (IsTlsCertificateAccepted(exchange.host, exchange.port, exchange.verdict.fingerprint))
        return true;
    const std::string question = UntrustedCertificateQuestion(exchange.verdict, exchange.host);
    state = kFtpCertUntrusted;
    questionButtons = kQuestionButtonsGoOnOrStop;
    const int answer = AskQuestion(reinterpret_cast<uintptr_t>(question.c_str()));
    if (answer != kAnswerGoOn)
        return false;
    AcceptTlsCertificate(exchange.host, exchange.port, exchange.verdict.fingerprint);
    state = kFtpNoErr;
    return true;
}

bool WebDav::CloseStream() {
    // A transfer of the handle runs only inside SendRequest; what is left after it is the connection,
    // which the handle keeps for the next request.
    currentExchange = nullptr;
    return true;
}

// ---- Status mapping ----

bool WebDav::StatusToState(long status) {
    const long statusClass = status > 99 ? status / 100 : status / 10;
    if (statusClass == 1 || statusClass == 2) {
        state = kFtpNoErr;
        return true;
    }
    reply.Clear();
    if (!errorText.empty())
        reply.AddLine(errorText.substr(0, 499).c_str(), false);
    if (status == 507) {
        state = kFtpDiskFullErr;
        const std::string shown = errorText.empty() ? "Insufficient Storage" : errorText;
        CFStringRef text = CFStringCreateWithCString(nullptr, shown.c_str(), kCFStringEncodingUTF8);
        AskQuestion(reinterpret_cast<uintptr_t>(text));
        if (text != nullptr)
            CFRelease(text);
        return false;
    }
    const char* line = "Unknown responce";
    switch (status) {
    case 400:
        line = "Bad Request";
        break;
    case 403:
        line = "Forbidden";
        break;
    case 404:
        line = "Item Not Found";
        break;
    case 409:
        line = "Conflict";
        break;
    case 412:
        line = "Precondition Failed";
        break;
    case 415:
        line = "Unsupported Media Type";
        break;
    case 422:
        line = "Unprocessable Entity";
        break;
    case 423:
        line = "Locked";
        break;
    case 424:
        line = "Failed Dependency";
        break;
    case 502:
        line = "Bad Gateway";
        break;
    default:
        break;
    }
    reply.AddLine(line, false);
    state = kFtpReplyErr;
    return false;
}
