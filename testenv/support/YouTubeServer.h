#pragma once

#include <atomic>
#include <map>
#include <mutex>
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

    int listener = -1, port = 0;
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::atomic<int> cut{0};
    std::thread acceptor;
    mutable std::mutex mutex;
    std::vector<std::thread> workers;
    std::map<std::string, Document> documents;
    std::vector<Request> requests;
};

} // namespace testenv
