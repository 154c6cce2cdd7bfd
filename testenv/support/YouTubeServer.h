#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testenv {

// A small HTTP/1.1 server standing in for the video web host, which tests cannot reach. It runs in threads
// of the test program on a free port of 127.0.0.1, answers each request from the documents the test set and
// closes the connection after every answer. Requests it has no document for get 404.
//
//     YouTubeServer s;
//     s.Serve("/get_video_info?video_id=abc&el=...", {200, "status=ok&video_id=abc&token=T1"});
//     s.Serve("/v/abc.mp4", {200, bytes});             // matched by path alone when no query matches
//     ASSERT_TRUE(s.Start());
//     ... point the client at s.Host() ...
//     EXPECT_EQ(s.RequestsFor("/get_video_info").size(), 2u);
class YouTubeServer {
public:
    struct Document {
        int status = 200;
        std::string body;
        // Sends only this many bytes of the body (then closes); -1 sends it whole.
        long long stopAfter = -1;
        // Sends the body in pieces of chunkBytes with chunkPauseMs between them (a slow body); 0: at once.
        size_t chunkBytes = 0;
        int chunkPauseMs = 0;
        // Waits this long before the status line (a slow answer).
        int headerDelayMs = 0;
        // Sent as the Location header when not empty (a redirect, with a 3xx status).
        std::string location = {};
    };
    struct Request {
        std::string method, path, query, body;
        std::map<std::string, std::string> headers; // names in lower case
    };

    // The data service of one account, in the version-2 GData formats (Atom with the atom, app, media, yt, gd
    // and openSearch namespaces), beside the documents above:
    //   POST /accounts/ClientLogin            form with Email and Passwd: "Auth=<token>", or 403
    //   GET  /feeds/api/users/default/uploads start-index and max-results page over the videos
    //   GET  /thumb/<id>.jpg                  a thumbnail (404 for a video marked so), unless served above
    //   GET  /schemas/2007/categories.cat     the category document
    //   POST /upload/feeds/api/users/default/uploads   the entry and the video as one multipart body
    //   DELETE and PUT /feeds/api/users/default/uploads/<id>   an entry's edit address
    // Feed, upload and edit requests without the token get 401; the developer-key header is checked only
    // when the account has one.
    struct Video {
        std::string id, title;
        long long seconds = 60;
        std::string uploaded = "2026-05-01T12:00:00.000Z";
        std::string state; // the publication state's name; "" for none
        bool thumbnailMissing = false;
        bool refuseDelete = false, refuseUpdate = false;
    };
    struct Account {
        std::string user = "ytuser", password = "ytpass", token = "TOKEN-1";
        std::string developerKey; // "" not checked
        std::vector<Video> videos;
        std::string categories;       // the category document
        bool keepUploadBodies = true; // false: an upload's body is only counted and hashed, never held
        int uploadPauseMs = 0;        // a pause after each piece of an upload's body read (a slow server)
    };
    // What an upload brought, once its body arrived whole.
    struct Upload {
        std::string slug, entry, contentType, video; // video empty when bodies are not kept
        uint64_t videoBytes = 0;
        uint64_t videoHash = 0; // FNV-1a of the video's bytes
    };
    static uint64_t Hash(const char* data, size_t size, uint64_t start = 1469598103934665603ull);
    // The picture the server answers for a video's thumbnail: a small image in a colour of the id's own.
    static std::string Thumbnail(const std::string& id);
    // The account with some videos named "v<n>", titled "Video <n>".
    static Account AccountWith(int videos);
    void ServeAccount(Account account);
    Account CurrentAccount() const;
    std::vector<Upload> Uploads() const;
    // The addresses the client is pointed at: data service, upload service and login.
    std::string DataService() const { return Url("/feeds/api"); }
    std::string UploadService() const { return Url("/upload/feeds/api"); }
    std::string LoginAddress() const { return Url("/accounts/ClientLogin"); }

    YouTubeServer();
    ~YouTubeServer();
    YouTubeServer(const YouTubeServer&) = delete;
    YouTubeServer& operator=(const YouTubeServer&) = delete;

    // Serves the document for "path?query" exactly, or for "path" when no entry matches the query too.
    void Serve(const std::string& target, Document document);

    bool Start();
    void Stop();
    int Port() const { return port; }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port); }
    std::string Url(const std::string& target) const { return "http://" + Host() + target; }

    std::vector<Request> Requests() const;
    std::vector<Request> RequestsFor(const std::string& path) const;
    // Connections that ended before the whole answer was sent (the client went away).
    int CutConnections() const { return cut.load(); }

private:
    void AcceptLoop();
    void Answer(int fd);
    bool Send(int fd, const char* data, size_t size);
    bool Pause(int ms); // false when stopping
    // An account request: true with the answer filled in.
    bool AnswerAccount(const Request& r, Document* doc);
    std::string Feed(const Request& r);
    std::string EntryXml(const Video& v) const;
    // Reads an upload's body as it comes, keeping only what the account asks to keep.
    bool ReadUpload(int fd, Request& r, size_t want);

    int listener = -1, port = 0;
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::atomic<int> cut{0};
    std::thread acceptor;
    mutable std::mutex mutex;
    std::vector<std::thread> workers;
    std::map<std::string, Document> documents;
    std::vector<Request> requests;
    bool hasAccount = false;
    Account account;
    std::vector<Upload> uploads;
};

} // namespace testenv
