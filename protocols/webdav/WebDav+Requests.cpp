// The single WebDAV requests: OPTIONS (authentication and cookie), PROPFIND, MKCOL, DELETE, MOVE, GET into
// a local file and PUT from one, with their history events.
#include "foundation/history/HistoryEvents.h"
#include "protocols/webdav/WebDav.h"

#include <QDateTime>
#include <curl/curl.h>
#include <strings.h>

namespace {

// Asks for exactly the properties ParseMultistatus reads (displayname, getlastmodified,
// getcontentlength, resourcetype), plus content type and lock discovery; sent with Depth 1, the
// answer holds the folder's own response and those of its direct members.
constexpr const char* kPropfindBody =
    "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:displayname/><D:getcontenttype/>"
    "<D:getlastmodified/><D:getcontentlength/><D:lockdiscovery/><D:resourcetype/></D:prop></D:propfind>";
// The MOVE body: WebDAV's propertybehavior with a keepalive of "*" asks the server to keep all
// live properties on the moved resource.
constexpr const char* kPropertyBehaviourBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><d:propertybehavior xmlns:d=\"DAV:\"><d:keepalive>*"
    "</d:keepalive></d:propertybehavior>";

constexpr const char* kKeepAliveTe = "Keep-Alive, TE";
constexpr const char* kTeValue = "trailers, deflate, gzip, compress";
constexpr const char* kAcceptEncodingValue = "deflate, gzip, x-gzip, compress, x-compress";

// The OPTIONS and GET header set.
WebDavRequest FullHeaders() {
    WebDavRequest r;
    r.connection = kKeepAliveTe;
    r.te = kTeValue;
    r.translate = "f";
    r.acceptEncoding = kAcceptEncodingValue;
    return r;
}

// What a refused request tells the user: the status and the path asked for. The body of a refusal is a page
// for a browser, whose markup would stand in the message as it is.
std::string FailureText(const WebDavResponse& response, const std::string& path) {
    std::string status = response.statusLine;
    // "HTTP/1.1 404 Not Found" loses its protocol word, giving "404 Not Found: /a/b"; a status
    // line without a space stays whole.
    if (status.compare(0, 5, "HTTP/") == 0 && status.find(' ') != std::string::npos)
        status.erase(0, status.find(' ') + 1);
    // With no status line at all, the numeric status stands in, as in "500: /a/".
    if (status.empty())
        status = std::to_string(response.status);
    return status + ": " + path;
}

// The folder that holds a path ("/a/b/" and "/a/b" both give "/a/").
std::string ParentFolder(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // "/a/b/" trims to "/a/b", whose last slash gives "/a/"; "/" stays "/", since trimming stops
    // at one character; a name with no slash, such as "x", gives "/".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1);
}

} // namespace

// A null response with the state still kFtpNoErr becomes kFtpReplyErr, so a caller that only tests
// the pointer still leaves an error state behind; a command of 0 records no history event.
std::unique_ptr<WebDavResponse> WebDav::SendLogged(const char* method, const std::string& path,
                                                   const WebDavRequest& request, int command) {
    // Taken before the send, so the history event spans the whole request.
    const QDateTime started = QDateTime::currentDateTimeUtc();
    auto response = SendRequest(method, path, request);
    if (command != 0)
        AddRequestHistory(path, command, response.get(), started);
    if (!response && state == kFtpNoErr)
        state = kFtpReplyErr;
    return response;
}

void WebDav::AddRequestHistory(const std::string& path, int command, const WebDavResponse* response,
                               const QDateTime& started) {
    // Without a response, the event carries status 0 and an empty status line.
    AddHistoryEvent(baseAddress.c_str(), userName.c_str(), path.c_str(), command,
                    response != nullptr ? static_cast<int>(response->status) : 0,
                    response != nullptr ? response->statusLine.c_str() : "", started,
                    QDateTime::currentDateTimeUtc());
}

bool WebDav::SendOptions() {
    // Read before the request goes out, so it tells whether this very OPTIONS carried credentials.
    const bool credentialsSent = authMethods != 0;
    auto response = SendLogged("OPTIONS", currentPath, FullHeaders(), 0);
    if (!response)
        return false;
    if (response->status == 401 || response->status == 407) {
        long offered = 0;
        curl_easy_getinfo(handle, CURLINFO_HTTPAUTH_AVAIL, &offered);
        // A challenge before any credentials went out names the method; one after them refuses them.
        if (!credentialsSent && userName.empty() && offered != 0) {
            // Digest is chosen whenever the server offers it; otherwise the whole offered mask is
            // kept. Returning true with kFtpNoErr lets Connect succeed, and the credentials go out
            // on Login's own OPTIONS.
            authMethods = (offered & CURLAUTH_DIGEST) != 0 ? CURLAUTH_DIGEST : offered;
            state = kFtpNoErr;
            return true;
        }
    }
    // Every other answer, a refused challenge included, is judged by StatusToState, with the
    // status and path kept in errorText.
    errorText = FailureText(*response, currentPath);
    return StatusToState(response->status);
}

bool WebDav::FetchCookie() {
    auto response = SendLogged("OPTIONS", currentPath, FullHeaders(), 0);
    if (!response)
        return false;
    // Cleared first, so a server that stops setting a cookie leaves none from an earlier answer.
    cookie.clear();
    if (response->HasHeader("Set-Cookie")) {
        const std::string value = response->Header("Set-Cookie");
        // A control character would end or split the header line the cookie is sent back in.
        size_t end = 0;
        // Only the first name=value pair is kept: "sid=abc; Path=/" gives "sid=abc".
        while (end < value.size() && value[end] != ';' && static_cast<unsigned char>(value[end]) >= 0x20 &&
               value[end] != 0x7f)
            ++end;
        cookie = value.substr(0, end);
    } else {
        // Only when there is no Set-Cookie is the state reset; with one, the state stays as
        // SendLogged left it, and true is returned either way.
        state = kFtpNoErr;
    }
    return true;
}

bool WebDav::PropfindOnce(CFileInfoList* list, long* status, std::string* location) {
    WebDavRequest request;
    request.depth = "1";
    request.hasBody = true;
    request.body = kPropfindBody;
    auto response = SendLogged("PROPFIND", currentPath, request, 0);
    if (!response)
        return false;
    *status = response->status;
    *location = response->Header("Location");
    // A request the user stopped is a user error, not a server failure, and leaves errorText as it
    // was.
    if (response->status == kWebDavStoppedStatus) {
        state = kFtpUserErr;
        return false;
    }
    errorText = FailureText(*response, currentPath);
    if (!StatusToState(response->status))
        return false;
    // Cleared on success, so a listing that then fails to parse reports through the reply that
    // ParseMultistatus sets.
    errorText.clear();
    return ParseMultistatus(response->body, list);
}

bool WebDav::MakeCollection(const char* name) {
    // Relies on currentPath ending in "/", since the name is appended without a separator.
    const std::string path = currentPath + (name != nullptr ? name : "");
    WebDavRequest request;
    request.te = kTeValue;
    request.translate = "f";
    request.acceptEncoding = kAcceptEncodingValue;
    auto response = SendLogged("MKCOL", path, request, kHistoryMakeDir);
    if (!response)
        return false;
    if (response->status == 405) {
        // The folder exists already.
        if (rememberedAnswers[kFtpDirExistErr] == kAnswerForAll) {
            state = kFtpNoErr;
            return true;
        }
        state = kFtpDirExistErr;
        return false;
    }
    errorText = FailureText(*response, path);
    const bool ok = StatusToState(response->status);
    if (ok)
        DropOfflineListing(XString(ParentFolder(path).c_str()));
    return ok;
}

bool WebDav::DeleteResource(const char* name) {
    if (name == nullptr)
        return false;
    // A name holding a "/" is taken as a full path; a bare name is joined to the current folder.
    const std::string path = std::strchr(name, '/') != nullptr ? std::string(name) : currentPath + name;
    WebDavRequest request;
    request.translate = "f";
    request.acceptEncoding = kAcceptEncodingValue;
    auto response = SendLogged("DELETE", path, request, kHistoryRemove);
    if (!response)
        return false;
    // A multistatus lists the members the server could not delete: the folder is only partly gone.
    const bool partly = response->status == 207;
    errorText = partly ? "Some items inside could not be deleted." : FailureText(*response, path);
    // A partial delete counts as failed, yet the parent's listing is still dropped below, since
    // some items did go.
    const bool ok = !partly && StatusToState(response->status);
    if (partly) {
        reply = errorText.c_str();
        state = kFtpReplyErr;
    }
    // A stopped request leaves the cached listing as it is.
    if ((ok || partly) && response->status != kWebDavStoppedStatus)
        DropOfflineListing(XString(ParentFolder(path).c_str()));
    return ok;
}

bool WebDav::MoveResource(const std::string& source, const std::string& destination, const char* overwrite,
                          long* status, int historyCommand) {
    WebDavRequest request;
    request.hasBody = true;
    request.body = kPropertyBehaviourBody;
    request.destination = destination;
    request.overwrite = overwrite != nullptr ? overwrite : "";
    const QDateTime started = QDateTime::currentDateTimeUtc();
    auto response = SendLogged("MOVE", source, request, 0);
    // History is recorded here rather than through SendLogged (command 0), so the event names both
    // ends, as "source --> destination".
    if (historyCommand != 0)
        AddRequestHistory(source + " --> " + destination, historyCommand, response.get(), started);
    // Set even without a response, to 0, so the caller never reads a stale status.
    if (status != nullptr)
        *status = response ? response->status : 0;
    if (!response)
        return false;
    if (response->status == 207) {
        // A multistatus lists the members the server could not move.
        errorText = "Some items inside could not be moved.";
        reply = errorText.c_str();
        state = kFtpReplyErr;
        return false;
    }
    errorText = FailureText(*response, source);
    return StatusToState(response->status);
}

bool WebDav::GetResource(const char* name, const std::string& localPath, const std::string& resumeText) {
    const std::string path = currentPath + (name != nullptr ? name : "");
    WebDavRequest request = FullHeaders();
    request.localPath = localPath;
    request.resumeText = resumeText;
    auto response = SendLogged("GET", path, request, kHistoryDownload);
    if (!response)
        return false;
    // A skipped download counts as success and leaves the state untouched.
    if (response->status == kWebDavSkippedStatus)
        return true;
    // A stopped download keeps what arrived for a resume, but it has not arrived: nothing may count it done.
    if (response->status == kWebDavStoppedStatus) {
        state = kFtpUserErr;
        return false;
    }
    errorText = FailureText(*response, path);
    return StatusToState(response->status);
}

bool WebDav::SendPut(const char* name, const std::string& localPath) {
    const std::string path = currentPath + (name != nullptr ? name : "");
    // The transfer statistics restart here, so speed and byte counts describe this upload alone.
    statBytes = statLastBytes = 0;
    statStartTime = statLastTime = static_cast<uint32_t>(QDateTime::currentSecsSinceEpoch());
    const QDateTime started = QDateTime::currentDateTimeUtc();
    auto response = PutFile(path, localPath);
    // PutFile bypasses SendLogged, so the history event and the null-response error rule are
    // repeated here.
    AddRequestHistory(path, kHistoryUpload, response.get(), started);
    if (!response) {
        if (state == kFtpNoErr)
            state = kFtpReplyErr;
        return false;
    }
    errorText = FailureText(*response, path);
    return StatusToState(response->status);
}

std::unique_ptr<WebDavResponse> WebDav::PutFile(const std::string& remotePath, const std::string& localPath) {
    WebDavRequest request;
    request.connection = "keep-alive";
    // Only PUT in these requests sets sendCookie, so the cookie FetchCookie kept goes out with
    // uploads.
    request.sendCookie = true;
    request.uploadPath = localPath;
    return SendRequest("PUT", remotePath, request);
}
