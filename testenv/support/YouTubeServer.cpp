#include "testenv/support/YouTubeServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testenv {

namespace {

// Each poll for request bytes waits up to this long, so a silent client ends its worker within ten
// seconds rather than holding it forever.
constexpr int kReadLimitMs = 10000; // a request that does not arrive in this time is dropped

// Any status not listed gets the generic reason phrase "Status"; clients read the number, not the
// phrase.
const char* Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Strips spaces and tabs at the front, and also a trailing carriage return at the end, so a header
// value cut at "\n" loses its "\r"; an all-blank string gives "".
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    const size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Escapes only the four characters that can break element text or a double-quoted attribute.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// "&amp;" is replaced last, so "&amp;lt;" becomes "&lt;" rather than "<"; each search resumes just
// past the inserted text, so a replacement is never rescanned.
std::string Unescape(const std::string& text) {
    std::string out = text;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"},
                                   {"&gt;", ">"},
                                   {"&quot;", "\""},
                                   {"&amp;", "&"}}) {
        for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
            out.replace(at, from.size(), to);
    }
    return out;
}

// The value of name=value in a query or form (percent escapes and "+" decoded).
std::string FormValue(const std::string& form, const std::string& name) {
    // Walks the "&"-separated pairs; "at <= size" lets an empty last pair be seen, and a pair
    // without "=" is skipped.
    size_t at = 0;
    while (at <= form.size()) {
        const size_t end = std::min(form.find('&', at), form.size());
        const std::string pair = form.substr(at, end - at);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == name) {
            std::string out;
            const std::string v = pair.substr(eq + 1);
            for (size_t i = 0; i < v.size(); ++i) {
                if (v[i] == '+')
                    out += ' ';
                else if (v[i] == '%' && i + 2 < v.size()) {
                    // Two hex digits become one byte, so "a%20b" gives "a b"; a "%" too near the
                    // end is kept as it stands.
                    out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else
                    out += v[i];
            }
            return out;
        }
        at = end + 1;
    }
    return std::string();
}

// The text of the first element of that name (with its prefix) in an XML text.
std::string ElementText(const std::string& xml, const std::string& name) {
    // Matches by prefix of the tag, so "<media:title type='plain'>" is found when name is
    // "media:title".
    const size_t open = xml.find("<" + name);
    if (open == std::string::npos)
        return std::string();
    const size_t start = xml.find('>', open);
    // A self-closing element such as <media:title/> has no text and gives "".
    if (start == std::string::npos || xml[start - 1] == '/')
        return std::string();
    const size_t end = xml.find("</" + name + ">", start);
    return end == std::string::npos ? std::string() : Unescape(xml.substr(start + 1, end - start - 1));
}

const char kFeedNamespaces[] =
    "xmlns='http://www.w3.org/2005/Atom' xmlns:app='http://www.w3.org/2007/app' "
    "xmlns:media='http://search.yahoo.com/mrss/' xmlns:yt='http://gdata.youtube.com/schemas/2007' "
    "xmlns:gd='http://schemas.google.com/g/2005' xmlns:openSearch='http://a9.com/-/spec/opensearch/1.1/'";
// The uploads feed; entry edit links hang beneath it as "<path>/<id>", and uploads are posted to
// it under "/upload".
const char kUploadsPath[] = "/feeds/api/users/default/uploads";

// The body of every refusal from the account handlers, with the reason escaped into
// internalReason.
std::string ErrorDocument(const std::string& reason) {
    return "<?xml version='1.0' encoding='UTF-8'?><errors xmlns='http://schemas.google.com/g/2005'><error>"
           "<domain>yt:service</domain><code>Refused</code><internalReason>" +
           Escape(reason) + "</internalReason></error></errors>";
}

} // namespace

// FNV-1a over the bytes, seeded with start so ReadUpload can feed a body piece by piece and get
// the same value as hashing it whole.
uint64_t YouTubeServer::Hash(const char* data, size_t size, uint64_t start) {
    uint64_t h = start;
    for (size_t i = 0; i < size; ++i) {
        h ^= static_cast<unsigned char>(data[i]);
        h *= 1099511628211ull;
    }
    return h;
}

std::string YouTubeServer::Thumbnail(const std::string& id) {
    // A 24-bit BMP, the simplest image any reader takes, in a colour of the id's own.
    constexpr int kWidth = 32, kHeight = 24, kRow = kWidth * 3, kPixels = kRow * kHeight;
    const uint64_t h = Hash(id.data(), id.size());
    std::string bmp = "BM";
    const auto put = [&bmp](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            bmp.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    // The 14-byte file header (size, reserved, pixel offset) and the 40-byte info header make the
    // 54 bytes before the pixels; all values are written little-endian.
    put(54 + kPixels, 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(kWidth, 4);
    put(kHeight, 4);
    put(1, 2);
    put(24, 2);
    put(0, 4);
    put(kPixels, 4);
    // Horizontal and vertical resolution fields, followed by zero palette counts.
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    for (int i = 0; i < kWidth * kHeight; ++i)
        put(static_cast<uint32_t>(h & 0xffffff), 3);
    return bmp;
}

YouTubeServer::Account YouTubeServer::AccountWith(int videos) {
    Account a;
    for (int i = 1; i <= videos; ++i) {
        Video v;
        v.id = "v" + std::to_string(i);
        v.title = "Video " + std::to_string(i);
        a.videos.push_back(v);
    }
    // Two assignable categories and one deprecated, so tests can check that only assignable ones
    // are offered.
    a.categories =
        "<?xml version='1.0' encoding='UTF-8'?><app:categories xmlns:app='http://www.w3.org/2007/app' "
        "xmlns:atom='http://www.w3.org/2005/Atom' xmlns:yt='http://gdata.youtube.com/schemas/2007' "
        "fixed='yes' scheme='http://gdata.youtube.com/schemas/2007/categories.cat'>"
        "<atom:category term='Film' label='Film &amp; Animation'><yt:assignable/></atom:category>"
        "<atom:category term='Music'><yt:assignable/></atom:category>"
        "<atom:category term='Shows' label='Shows'><yt:deprecated/></atom:category>"
        "</app:categories>";
    return a;
}

// From here on, Answer passes every request to AnswerAccount before it looks at the served
// documents.
void YouTubeServer::ServeAccount(Account a) {
    std::lock_guard<std::mutex> guard(mutex);
    account = std::move(a);
    hasAccount = true;
}

YouTubeServer::Account YouTubeServer::CurrentAccount() const {
    std::lock_guard<std::mutex> guard(mutex);
    return account;
}

std::vector<YouTubeServer::Upload> YouTubeServer::Uploads() const {
    std::lock_guard<std::mutex> guard(mutex);
    return uploads;
}

// The edit link's address is the one AnswerAccount accepts for PUT and DELETE, and the draft
// control appears only when the video has a state.
std::string YouTubeServer::EntryXml(const Video& v) const {
    std::string x = "<entry><id>tag:youtube.com,2008:video:" + v.id + "</id><title>" + Escape(v.title) +
                    "</title><link rel='edit' href='" + Url(std::string(kUploadsPath) + "/" + v.id) + "'/>";
    if (!v.state.empty())
        x += "<app:control><app:draft>yes</app:draft><yt:state name='" + v.state + "'/></app:control>";
    x += "<media:group><media:title type='plain'>" + Escape(v.title) +
         "</media:title><media:thumbnail url='" + Url("/thumb/" + v.id + ".jpg") +
         "' height='90' width='120' yt:name='default'/><yt:duration seconds='" + std::to_string(v.seconds) +
         "'/><yt:uploaded>" + v.uploaded + "</yt:uploaded><yt:videoid>" + v.id +
         "</yt:videoid></media:group></entry>";
    return x;
}

// Called with the mutex held.
std::string YouTubeServer::Feed(const Request& r) {
    const std::string startText = FormValue(r.query, "start-index");
    const std::string maxText = FormValue(r.query, "max-results");
    // Defaults to start-index 1 and 25 per page; with 30 videos, start-index=26 and max-results=25
    // list entries 26 to 30.
    const size_t start = startText.empty() ? 1 : std::stoul(startText);
    const size_t max = maxText.empty() ? 25 : std::stoul(maxText);
    std::string x = std::string("<?xml version='1.0' encoding='UTF-8'?><feed ") + kFeedNamespaces +
                    "><title>Uploads by " + Escape(account.user) + "</title><openSearch:totalResults>" +
                    std::to_string(account.videos.size()) +
                    "</openSearch:totalResults><openSearch:startIndex>" + std::to_string(start) +
                    "</openSearch:startIndex><openSearch:itemsPerPage>" + std::to_string(max) +
                    "</openSearch:itemsPerPage>";
    // The "i >= 1" test makes start-index=0 list no entries, and the upper bound stops at the last
    // video.
    for (size_t i = start; i >= 1 && i < start + max && i <= account.videos.size(); ++i)
        x += EntryXml(account.videos[i - 1]);
    return x + "</feed>";
}

// Splits a multipart body into the entry part and the video part as bytes arrive, hashing and
// counting the video's bytes and keeping them only when the account asks for that; r.body holds
// the bytes read together with the headers, and want is the Content-Length.
bool YouTubeServer::ReadUpload(int fd, Request& r, size_t want) {
    std::string contentType = r.headers["content-type"];
    const size_t b = contentType.find("boundary=");
    // A quoted boundary such as boundary="xyz" is unquoted to xyz.
    std::string boundary = b == std::string::npos ? std::string() : contentType.substr(b + 9);
    if (!boundary.empty() && boundary.front() == '"')
        boundary = boundary.substr(1, boundary.find('"', 1) - 1);
    const std::string delimiter = "\r\n--" + boundary;
    Upload u;
    u.slug = r.headers["slug"];
    size_t received = r.body.size();
    std::string pending = std::move(r.body);
    r.body.clear();
    bool inVideo = false;
    char buf[65536];
    uint64_t hash = 1469598103934665603ull;
    for (;;) {
        if (!inVideo) {
            // The entry part, then the video part's headers.
            const size_t first = pending.find("--" + boundary);
            // Each search starts where the one before it matched: the first boundary line, the end
            // of the entry's headers, the delimiter that closes the entry, then the end of the
            // video part's headers (past the delimiter's CRLF).
            const size_t entryHead = first == std::string::npos ? first : pending.find("\r\n\r\n", first);
            const size_t entryEnd =
                entryHead == std::string::npos ? entryHead : pending.find(delimiter, entryHead);
            const size_t videoHead =
                entryEnd == std::string::npos ? entryEnd : pending.find("\r\n\r\n", entryEnd + 2);
            if (videoHead != std::string::npos) {
                u.entry = pending.substr(entryHead + 4, entryEnd - entryHead - 4);
                // This slice starts at the closing delimiter and so holds the boundary line and
                // the video part's headers, lower-cased so "Content-Type:" is found whatever its
                // case.
                const std::string headers = Lower(pending.substr(entryEnd, videoHead - entryEnd));
                const size_t type = headers.find("content-type:");
                if (type != std::string::npos)
                    u.contentType = Trim(headers.substr(type + 13, headers.find("\r\n", type) - type - 13));
                pending.erase(0, videoHead + 4);
                inVideo = true;
            }
        }
        // The closing "\r\n--boundary--" may straddle two reads, so a tail of delimiter length
        // plus 8 bytes is held back; with boundary "xyz" the delimiter is 7 bytes and the last 15
        // bytes wait for more input.
        if (inVideo && pending.size() > delimiter.size() + 8) {
            // Everything but a tail that may hold the closing delimiter is the video's.
            const size_t sure = pending.size() - delimiter.size() - 8;
            hash = Hash(pending.data(), sure, hash);
            u.videoBytes += sure;
            if (account.keepUploadBodies)
                u.video.append(pending, 0, sure);
            pending.erase(0, sure);
        }
        // Counts against Content-Length, so once it has all arrived the loop ends and the held
        // tail is searched below.
        if (received >= want)
            break;
        // A pause cut short by Stop ends the upload unrecorded, like a timeout or the client
        // closing.
        if (account.uploadPauseMs > 0 && !Pause(account.uploadPauseMs))
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kReadLimitMs) <= 0)
            return false;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        received += static_cast<size_t>(n);
        pending.append(buf, static_cast<size_t>(n));
    }
    const size_t end = pending.find(delimiter);
    // Without both parts, or without the closing delimiter in the tail, nothing is recorded and
    // Answer closes without replying.
    if (!inVideo || end == std::string::npos)
        return false;
    hash = Hash(pending.data(), end, hash);
    u.videoBytes += end;
    if (account.keepUploadBodies)
        u.video.append(pending, 0, end);
    u.videoHash = hash;
    // The mutex is taken only here, to publish the finished upload.
    std::lock_guard<std::mutex> guard(mutex);
    uploads.push_back(std::move(u));
    return true;
}

// Called with the mutex held.
bool YouTubeServer::AnswerAccount(const Request& r, Document* doc) {
    if (r.path == "/accounts/ClientLogin") {
        const bool ok =
            FormValue(r.body, "Email") == account.user && FormValue(r.body, "Passwd") == account.password;
        *doc = ok ? Document{200, "SID=s\nLSID=l\nAuth=" + account.token + "\n"}
                  : Document{403, "Error=BadAuthentication\n"};
        // A correct login answers with the account's token in "Auth=", which the uploads paths
        // then require.
        return true;
    }
    if (r.path.rfind("/thumb/", 0) == 0) {
        // A thumbnail path the test served itself falls through to the documents.
        if (documents.count(r.path) != 0)
            return false; // the test serves this picture itself
        // The id runs from after "/thumb/" (7 characters) to the first dot, so "/thumb/v3.jpg"
        // gives "v3"; an unknown id falls through to the documents.
        const std::string id = r.path.substr(7, r.path.find('.') - 7);
        for (const Video& v : account.videos)
            if (v.id == id) {
                *doc = v.thumbnailMissing ? Document{404, "no such picture"} : Document{200, Thumbnail(id)};
                return true;
            }
        return false;
    }
    if (r.path == "/schemas/2007/categories.cat") {
        *doc = {200, account.categories};
        return true;
    }
    const bool uploadsPath = r.path == kUploadsPath || r.path == std::string("/upload") + kUploadsPath ||
                             r.path.rfind(std::string(kUploadsPath) + "/", 0) == 0;
    if (!uploadsPath)
        return false;
    const auto header = [&](const char* name) {
        const auto it = r.headers.find(name);
        return it == r.headers.end() ? std::string() : it->second;
    };
    // The token is checked before the developer key, so a request lacking both gets 401, not 403.
    if (header("authorization") != "GoogleLogin auth=" + account.token) {
        *doc = {401, ErrorDocument("Token invalid")};
        return true;
    }
    if (!account.developerKey.empty() && header("x-gdata-key") != "key=" + account.developerKey) {
        *doc = {403, ErrorDocument("Invalid developer key")};
        return true;
    }
    if (r.method == "GET" && r.path == kUploadsPath) {
        *doc = {200, Feed(r)};
        return true;
    }
    if (r.method == "POST") {
        // Answer ran ReadUpload for this POST before taking the mutex, so the last upload is this
        // request's.
        const Upload& u = uploads.back();
        Video v;
        // The id counts uploads, so the second upload becomes "up2", shown as still processing.
        v.id = "up" + std::to_string(uploads.size());
        v.title = ElementText(u.entry, "media:title");
        v.state = "processing";
        account.videos.push_back(v);
        *doc = {201, std::string("<?xml version='1.0' encoding='UTF-8'?>") + EntryXml(v)};
        return true;
    }
    // What follows the uploads path and "/" is the id; any method other than DELETE or PUT on a
    // known id, or any unknown id, reaches the 404 below.
    const std::string id = r.path.substr(std::string(kUploadsPath).size() + 1);
    for (auto it = account.videos.begin(); it != account.videos.end(); ++it) {
        if (it->id != id)
            continue;
        if (r.method == "DELETE") {
            if (it->refuseDelete) {
                *doc = {403, ErrorDocument("This video cannot be deleted.")};
                return true;
            }
            // Returns at once after erasing, so the invalidated iterator is never used again.
            account.videos.erase(it);
            *doc = {200, ""};
            return true;
        }
        if (r.method == "PUT") {
            if (it->refuseUpdate) {
                *doc = {403, ErrorDocument("This video cannot be changed.")};
                return true;
            }
            it->title = ElementText(r.body, "media:title");
            *doc = {200, std::string("<?xml version='1.0' encoding='UTF-8'?>") + EntryXml(*it)};
            return true;
        }
    }
    *doc = {404, ErrorDocument("Video not found")};
    return true;
}

YouTubeServer::YouTubeServer() = default;

YouTubeServer::~YouTubeServer() {
    // Stop returns at once when Start never ran, so destroying an unstarted server is fine.
    Stop();
}

// A later call for the same target replaces the document.
void YouTubeServer::Serve(const std::string& target, Document document) {
    std::lock_guard<std::mutex> guard(mutex);
    documents[target] = std::move(document);
}

bool YouTubeServer::Start() {
    // Binding port 0 of the loopback address lets the system pick a free port, which getsockname
    // then reads back.
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The wake pipe is made last; Stop writes to it to end every poll that watches its read end.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        pipe2(wake, O_CLOEXEC) != 0)
        return false;
    port = ntohs(a.sin_port);
    acceptor = std::thread([this] { AcceptLoop(); });
    return true;
}

void YouTubeServer::Stop() {
    // The joinable test makes a second Stop, or a Stop before Start, do nothing.
    if (!acceptor.joinable())
        return;
    stopping = true;
    const char byte = 0;
    (void)!write(wake[1], &byte, 1);
    // The acceptor is joined first so no worker is added after the list is taken; the workers are
    // joined outside the lock because they take the mutex themselves.
    acceptor.join();
    std::vector<std::thread> running;
    {
        std::lock_guard<std::mutex> guard(mutex);
        running.swap(workers);
    }
    for (auto& t : running)
        t.join();
    for (int fd : {listener, wake[0], wake[1]})
        if (fd >= 0)
            close(fd);
    listener = wake[0] = wake[1] = -1;
}

void YouTubeServer::AcceptLoop() {
    while (!stopping) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
        // A wake or a poll failure loops back to the stopping test; the wake pipe stays readable,
        // so the loop cannot block again once Stop has begun.
        if (poll(fds, 2, -1) <= 0 || fds[1].revents)
            continue;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> guard(mutex);
        // Each connection gets its own thread, which closes the socket once Answer returns.
        workers.emplace_back([this, fd] {
            Answer(fd);
            close(fd);
        });
    }
}

// True only when the full time passed with no Stop; a wake from the pipe or the stopping flag
// gives false.
bool YouTubeServer::Pause(int ms) {
    pollfd p{wake[0], POLLIN, 0};
    return !stopping && poll(&p, 1, ms) == 0 && !stopping;
}

bool YouTubeServer::Send(int fd, const char* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a send to a closed client into an error instead of SIGPIPE; short
        // sends are resumed, and any failure counts as a cut connection.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            ++cut;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void YouTubeServer::Answer(int fd) {
    std::string in;
    size_t headEnd;
    char buf[4096];
    // Reads until the blank line ending the headers; a timeout, a wake from Stop or the client
    // closing drops the connection without an answer.
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (poll(fds, 2, kReadLimitMs) <= 0 || fds[1].revents)
            return;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        in.append(buf, static_cast<size_t>(n));
    }

    Request r;
    const std::string head = in.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    // The request line is split at its first and last spaces: "GET /a?b HTTP/1.1" gives method
    // "GET" and target "/a?b"; a line with fewer than two spaces is dropped.
    const size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1)
        return;
    r.method = first.substr(0, sp1);
    const std::string target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    const size_t q = target.find('?');
    r.path = target.substr(0, q);
    r.query = q == std::string::npos ? std::string() : target.substr(q + 1);
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const size_t colon = line.find(':');
        // Header names are lower-cased and values trimmed; a line without a colon is ignored, and
        // a repeated name keeps its last value.
        if (colon != std::string::npos)
            r.headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
    r.body = in.substr(headEnd + 4);
    const auto length = r.headers.find("content-length");
    const size_t want = length == r.headers.end() ? 0 : std::stoul(length->second);
    bool accountOn;
    {
        std::lock_guard<std::mutex> guard(mutex);
        accountOn = hasAccount;
    }
    // Only the account's upload address is streamed; any other body is read whole below.
    const bool upload = accountOn && r.method == "POST" && r.path == std::string("/upload") + kUploadsPath;
    if (upload && !ReadUpload(fd, r, want))
        return;
    // A body that stalls or ends short is still answered, with whatever part arrived.
    while (!upload && r.body.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kReadLimitMs) <= 0)
            break;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        r.body.append(buf, static_cast<size_t>(n));
    }

    Document doc{404, "not found"};
    {
        std::lock_guard<std::mutex> guard(mutex);
        requests.push_back(r);
        // The exact target, query included, is looked up before the bare path, so a query-specific
        // document wins.
        if (!(hasAccount && AnswerAccount(r, &doc))) {
            auto it = documents.find(target);
            if (it == documents.end())
                it = documents.find(r.path);
            if (it != documents.end())
                doc = it->second;
        }
    }

    // The delay is cut short by Stop, and then nothing is sent.
    if (doc.headerDelayMs > 0 && !Pause(doc.headerDelayMs))
        return;
    const std::string header =
        "HTTP/1.1 " + std::to_string(doc.status) + " " + Reason(doc.status) +
        "\r\nContent-Type: " + (r.path.find("info") != std::string::npos ? "text/plain" : "video/mp4") +
        "\r\nContent-Length: " + std::to_string(doc.body.size()) +
        (doc.location.empty() ? "" : "\r\nLocation: " + doc.location) + "\r\nConnection: close\r\n\r\n";
    if (!Send(fd, header.data(), header.size()))
        return;
    size_t total = doc.body.size();
    if (doc.stopAfter >= 0)
        total = std::min(total, static_cast<size_t>(doc.stopAfter));
    // The piece is at least one byte so "at" always advances; with a 10-byte body, stopAfter 7 and
    // chunkBytes 3, pieces of 3, 3 and 1 bytes are sent with pauses between them.
    const size_t piece = doc.chunkBytes > 0 ? doc.chunkBytes : std::max<size_t>(total, 1);
    for (size_t at = 0; at < total; at += piece) {
        if (at > 0 && doc.chunkPauseMs > 0 && !Pause(doc.chunkPauseMs))
            return;
        if (!Send(fd, doc.body.data() + at, std::min(piece, total - at)))
            return;
    }
    // Half-closing tells the client the answer is complete; the worker closes the socket
    // afterwards.
    shutdown(fd, SHUT_WR);
}

std::vector<YouTubeServer::Request> YouTubeServer::Requests() const {
    std::lock_guard<std::mutex> guard(mutex);
    return requests;
}

// Matches the path alone, so requests differing only in their query are all counted.
std::vector<YouTubeServer::Request> YouTubeServer::RequestsFor(const std::string& path) const {
    std::vector<Request> found;
    for (auto& r : Requests())
        if (r.path == path)
            found.push_back(r);
    return found;
}

} // namespace testenv
