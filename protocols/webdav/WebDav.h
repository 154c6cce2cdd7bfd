#pragma once
// The protocol client for WebDAV servers over HTTP and HTTPS. It keeps no connection of its own in the
// sense of the FTP client: every operation is one or more HTTP requests made through one libcurl handle,
// which the client keeps for its whole life so that the server's connection is reused (keep-alive) and the
// authentication method learned once serves every later request.
//
// Paths are held decoded (as the user sees the names) everywhere inside the client; they are
// percent-encoded exactly once, segment by segment, when a URL or a Destination header is built.
//
// The family files: WebDav.cpp (construction), WebDav+Exchange.cpp (one HTTP exchange, status mapping,
// escaping, TLS), WebDav+Requests.cpp (the single requests and uploads), WebDav+Multistatus.cpp (PROPFIND
// answers into file lists, HTTP dates).

#include "engine/ftp/CFtpClient.h"

#include <QDateTime>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QUrl;
typedef void CURL;
struct _xmlNode;
struct _xmlTextReader;

// Made-up statuses of an exchange that did not end with a server's answer.
inline constexpr long kWebDavStoppedStatus = 100; // the user stopped the request
inline constexpr long kWebDavSkippedStatus = 666; // the user chose to skip the file

// One answer of the server: the status, its line, the headers of the final response, and the body (empty
// when a GET wrote it into a local file).
struct WebDavResponse {
    long status = 0;
    std::string statusLine; // "HTTP/1.1 404 Not Found" without the line end
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first header of that name (compared without regard to case); "" when absent.
    std::string Header(const char* name) const;
    bool HasHeader(const char* name) const;
};

// What one request sends besides its method and path. Empty texts are not sent.
struct WebDavRequest {
    std::string connection, te, translate, acceptEncoding, depth, timeOut, overwrite;
    bool sendCookie = true;
    bool hasBody = false;
    std::string body;
    // MOVE: the decoded path the item moves to (on this server).
    std::string destination;
    // GET into a file: the local file's path, and the remote size, date and "more items follow" text
    // ("%llu*%lld*%d") the overwrite and resume question needs.
    std::string localPath;
    std::string resumeText;
    // PUT: the local file sent as the body.
    std::string uploadPath;
};

class WebDav : public CFtpClient {
    struct Exchange; // one request's state, shared with libcurl's callbacks

public:
    // text: the server's address (scheme, host and port, maybe a path prefix).
    explicit WebDav(const char* text = nullptr);
    ~WebDav() override;

    // ---- The protocol client's operations, in the interface's order (WebDav+Session.cpp,
    // WebDav+Listing.cpp, WebDav+Items.cpp) ----
    int GetProtocolKind() override;
    bool Disconnect() override;
    bool GetCurrentDir(XString* out = nullptr) override;
    bool ListIntoFile(bool fromCache, CFileInfoList* list, FILE* listingFile, const char* commandText,
                      const char* listingArgument) override;
    bool ConnectAuthTls() override;
    bool Connect(int socketFd) override;
    bool Login() override;
    bool ListFolder(CFileInfoList* list, int linkFileMode, bool useCache) override;
    bool ListChildFolder(CFileInfoList* list, bool useCache) override;
    bool ChangeDir(const char* path = nullptr) override;
    bool ChangeDirAndPwd() override;
    bool ChangeDirUp() override;
    bool MakeDir(const char* name = nullptr) override;
    bool MoveItems() override;
    bool DeleteItems() override;
    bool Rename(const char* from = nullptr, const char* to = nullptr) override;
    bool SetPermissions(const char* name, const char* modeText) override;
    bool SetOwner() override;
    bool QueryItemSizeText() override;
    bool ListFolderWithOptions(CFileInfoList* list, int option1, int option2, int option3,
                               const char* listingArgument, int linkFileMode) override;
    bool DeleteFile(const char* name) override;
    bool MakeAndEnterFolder(bool* folderIsNew, const XString& name, XString* replyText) override;
    bool UploadFile(const FSSpec* file, CFStringRef displayName, const char* remoteName, bool moreFollow,
                    UInt64 resumeOffset, bool noQuestion, const char* localPath) override;
    bool DownloadFolder(CFileInfoList* list, const FSRef* localFolder, int firstIndex, CFStringRef localName,
                        const char* remoteFolder, bool returnToFolder) override;

    // Deletes every entry of the list (a folder with one DELETE of its path ending in "/"); stops at the
    // first failure (state 16).
    bool DeleteList(CFileInfoList* list);
    // 1 when the folder (a path relative to the current one) holds no item of that name, 0 when it does,
    // -1 when it could not be listed.
    int NameIsFree(const std::string& folder, const std::string& name);

    // ---- One HTTP exchange (WebDav+Exchange.cpp) ----
    // Sends one request to the base address joined with `path` (decoded) and reads its answer. Null on
    // failure with the state set: 2 no answer, 17 time-out, 16 refused certificate or HTTP failure, 28 no
    // URL could be made, 29 the local file cannot be written, 15/26 aborted or stopped while writing a file.
    // A stop while the request runs gives the made-up status 100; a skipped local file 666.
    std::unique_ptr<WebDavResponse> SendRequest(const char* method, const std::string& path,
                                                const WebDavRequest& request);
    // True for statuses 1xx and 2xx (state 0); otherwise the state and reply describe the failure.
    bool StatusToState(long status);
    // The path percent-encoded once: every byte but RFC 3986's unreserved characters, "/" and the
    // sub-delimiters that are safe in a path.
    static std::string EncodeUrlText(const std::string& path);
    // Percent escapes replaced (an incomplete escape is kept as it stands).
    static std::string DecodeUrlText(const std::string& text);
    // Ends the request in flight, if any.
    bool CloseStream();

    // ---- Requests (WebDav+Requests.cpp) ----
    bool SendOptions();
    bool FetchCookie();
    // PROPFIND of depth 1 on the current path, parsed into the list (the client's listing when null).
    // Until a first listing succeeded, a refusal looks for the server's tree under "/dav" and "/webdav";
    // a redirect within this server is followed (at most kWebDavMaxRedirects in one listing). State 5 when
    // no listing can be had.
    bool SendPropfind(CFileInfoList* list, int kind);
    static constexpr int kWebDavMaxRedirects = 5;
    static constexpr int kWebDavPropfindListing = 3; // a folder listing
    static constexpr int kWebDavPropfindRetry = 4;   // the listing of the previous folder after a failure
    bool MakeCollection(const char* name);
    // A name holding "/" is a full path; otherwise it is relative to the current path.
    bool DeleteResource(const char* name);
    // Both paths decoded and full; overwrite "T" or "F". status: the answer's status (0 without one);
    // historyCommand: the history event written with "source --> destination" (none for 0).
    bool MoveResource(const std::string& source, const std::string& destination, const char* overwrite,
                      long* status = nullptr, int historyCommand = 0);
    // GET of the current path and name into localPath; resumeText as WebDavRequest's.
    bool GetResource(const char* name, const std::string& localPath, const std::string& resumeText);
    // PUT of a local file as the current path and name.
    bool SendPut(const char* name, const std::string& localPath);
    std::unique_ptr<WebDavResponse> PutFile(const std::string& remotePath, const std::string& localPath);

    // ---- Listings (WebDav+Multistatus.cpp) ----
    // False with state 16, the list left as it was, when the body is no readable XML.
    bool ParseMultistatus(const std::string& body, CFileInfoList* target);
    // The responses of the multistatus element the reader stands on, in document order, the folder's own
    // entry first. False when the document breaks off.
    bool ReadResponses(_xmlTextReader* reader, std::vector<std::unique_ptr<FileInfoClass>>* entries);
    // Fills the entry from one response; false when the response names no usable item (the name would
    // leave the listed folder, or it is the folder's own response in a listing of "/").
    bool ReadResponseNode(_xmlNode* response, FileInfoClass* entry);
    // An HTTP date in any of its three forms (RFC 1123, RFC 850, asctime), read as UTC; false when it
    // cannot be read.
    static bool ParseHttpDate(const std::string& text, int64_t* unixSeconds);

    // ---- Fields, in order ----
    std::string baseAddress; // scheme "://" host[:port], maybe with a path prefix
    std::string currentPath; // "/"-framed once connected; "" before
    std::string userName, passwordText;
    std::string cookie; // the last Set-Cookie value up to its first ";"
    std::string previousPath;
    std::string rootPath;
    std::string folderName{"/"}; // the last component of the current path, without slashes
    bool foundOwnEntry = false;
    bool addressSettled = false; // a listing succeeded: the base address is the server's tree
    std::string errorText;
    // The authentication object: the method (CURLAUTH_*) learned from the client's first 401 or 407; 0
    // until then, and no credentials are sent.
    long authMethods = 0;
    // The trace said that this login's password goes out readable (Basic over plain HTTP).
    bool plainPasswordNoted = false;
    CURL* handle = nullptr;              // the one easy handle, kept for the client's life
    Exchange* currentExchange = nullptr; // the request in flight
    uint32_t statStartTime = 0, statLastTime = 0;
    uint64_t statBytes = 0, statLastBytes = 0;
    // A request that moves no byte for this long ends (state 17); connecting gives up after this long.
    int connectTimeoutSeconds = kWebDavConnectSeconds;
    // The most of an answer held in memory (a listing); a larger one ends the request (state 16).
    uint64_t answerLimitBytes = 512ull * 1024 * 1024;

    static constexpr int kWebDavConnectSeconds = 30;

private:
    // One PROPFIND of the current path; its status (0 without an answer) and Location header.
    bool PropfindOnce(CFileInfoList* list, long* status, std::string* location);
    // Follows a redirect within this server; false when the Location leads elsewhere or cannot be read.
    bool FollowRedirect(const std::string& location);
    bool AtRootPath() const;
    // "host[:port]" of a URL, an IPv6 host in brackets; the port only when the URL names one.
    static std::string AuthorityOf(const QUrl& url);
    // MOVE of one item without replacing anything unasked: a clash (a name found or a 412 answer) asks
    // question 37 (for a rename, ends with it); only the user's answer sends it again with overwriting.
    // 1 moved or left as the user chose, 0 the user stopped the walk, -1 the move failed.
    int MoveAsking(const std::string& source, const std::string& destination, bool nameTaken,
                   CFStringRef shown);
    // One libcurl transfer of a prepared exchange; the curl result code.
    int Perform(Exchange& exchange, const char* method, const std::string& url, const WebDavRequest& request,
                long authForThis);
    // Once per login whose password goes out readable (Basic over plain HTTP): a trace line that says so.
    void NotePasswordInTheClear(const std::string& url, long authForThis);
    // The certificate question after a refused handshake: true when the user trusts it for this process.
    bool AskAboutCertificate(const Exchange& exchange);
    // The URL of a decoded path on this server; "" when none can be made.
    std::string UrlFor(const std::string& path) const;
    // The decoded path a listing asked for, without its trailing "/": the own response's href.
    std::string listedPath;
    // The request path part of the base address ("" or "/prefix").
    std::string BasePathPrefix() const;
    // SendRequest with the history event of `command` (none for 0); null with a failure state when no
    // answer came.
    std::unique_ptr<WebDavResponse> SendLogged(const char* method, const std::string& path,
                                               const WebDavRequest& request, int command);
    void AddRequestHistory(const std::string& path, int command, const WebDavResponse* response,
                           const QDateTime& started);
    void TraceLine(const std::string& text, int kind);
};
