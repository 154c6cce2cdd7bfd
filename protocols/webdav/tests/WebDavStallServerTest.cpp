// Servers a real one does not make: one that accepts and never answers, one that stops in mid-body, one that
// answers a range request with the whole file. Served by a small socket of the test's own on loopback.
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "protocols/webdav/WebDav.h"
#include "testenv/support/TestFiles.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <curl/curl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testenv::ReadAll;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Accepts one connection, reads the request head, sends `answer`, then holds the connection open until
// the test ends (at most 20 s).
class OneAnswerServer {
public:
    explicit OneAnswerServer(std::string answer) : answer(std::move(answer)) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 4) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        thread = std::thread([this] { Serve(); });
    }
    ~OneAnswerServer() {
        done = true;
        if (thread.joinable())
            thread.join();
        close(listener);
    }
    int Port() const { return port; }
    // The connection closes as soon as the request has arrived, with no answer at all.
    void CloseAfterRequest() { closeAtOnce = true; }
    // After the answer nothing more is read: a sender fills the connection and then waits.
    void ReadNothingMore() { readNothing = true; }
    // Everything received: the request and what followed it.
    std::string Request() const {
        std::lock_guard<std::mutex> lock(mutex);
        return request;
    }

private:
    bool WaitReadable(int fd) {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!done && Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0)
                return true;
        }
        return false;
    }
    void Serve() {
        if (!WaitReadable(listener))
            return;
        const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return;
        char buffer[4096];
        while (Request().find("\r\n\r\n") == std::string::npos && WaitReadable(peer)) {
            const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            std::lock_guard<std::mutex> lock(mutex);
            request.append(buffer, static_cast<size_t>(n));
        }
        send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
        if (closeAtOnce) {
            close(peer);
            return;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!done && Clock::now() < deadline) {
            pollfd p{peer, POLLIN, 0};
            if (readNothing) {
                poll(nullptr, 0, 50);
                continue;
            }
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            std::lock_guard<std::mutex> lock(mutex);
            request.append(buffer, static_cast<size_t>(n));
        }
        close(peer);
    }

    mutable std::mutex mutex; // guards request
    std::string answer, request;
    int listener = -1;
    int port = 0;
    std::atomic<bool> done{false};
    std::atomic<bool> closeAtOnce{false};
    std::atomic<bool> readNothing{false};
    std::thread thread;
};

class StalledDav : public ::testing::Test {
protected:
    void SetUp() override {
        std::string base = (fs::temp_directory_path() / "kestrow-davstall-XXXXXX").string();
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        local = base;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(local, ec); // the test's own temporary folder
    }
    std::unique_ptr<WebDav> Client(int port) {
        auto dav = std::make_unique<WebDav>(("http://127.0.0.1:" + std::to_string(port)).c_str());
        dav->currentPath = "/";
        main.Attach(*dav);
        WebDav* raw = dav.get();
        main.SetQuestionReader([raw](CPortComm*, uintptr_t) { return raw->state; });
        return dav;
    }
    // Asks the client to stop once `ready` holds (checked every 10 ms, for at most 10 s); the moment it did.
    std::thread StopWhen(WebDav& dav, std::function<bool()> ready, Clock::time_point* stoppedAt) {
        return std::thread([&dav, ready, stoppedAt] {
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (!ready() && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            *stoppedAt = Clock::now();
            dav.RequestStop();
        });
    }

    testenv::ScriptedMainThread main;
    std::string local;
};

TEST_F(StalledDav, AServerThatNeverAnswersEndsAfterTheIdleLimit) {
    OneAnswerServer server("");
    auto dav = Client(server.Port());
    dav->replyIdleSeconds = 2;
    bool ok = true;
    const auto start = Clock::now();
    OnWorker(main, [&] { ok = dav->SendPropfind(nullptr, 3); });
    const double seconds = SecondsSince(start);
    EXPECT_FALSE(ok);
    EXPECT_EQ(dav->state, kFtpTimeoutErr);
    EXPECT_GE(seconds, 1.5);
    EXPECT_LT(seconds, 6.0);
    std::printf("idle_timeout_seconds=%.2f\n", seconds);
}

TEST_F(StalledDav, NoAnswerAndNoUrlAreFailuresWithTheirOwnStates) {
    OneAnswerServer server("");
    auto dav = Client(server.Port());
    server.CloseAfterRequest();
    bool closed = true, badPath = true;
    OnWorker(main, [&] { closed = dav->SendPropfind(nullptr, 3); });
    EXPECT_FALSE(closed);
    EXPECT_EQ(dav->state, kFtpSockErr);
    dav->currentPath = std::string("/a\0b/", 5);
    OnWorker(main, [&] { badPath = dav->SendPropfind(nullptr, 3); });
    EXPECT_FALSE(badPath);
    EXPECT_EQ(dav->state, kFtpFileCreateErr);
}

TEST_F(StalledDav, AStopEndsAWaitingRequestWithinASecond) {
    OneAnswerServer server("");
    auto dav = Client(server.Port());
    bool ok = true;
    Clock::time_point stoppedAt;
    std::thread stopper = StopWhen(
        *dav, [&] { return server.Request().find("\r\n\r\n") != std::string::npos; }, &stoppedAt);
    OnWorker(main, [&] { ok = dav->SendPropfind(nullptr, 3); });
    stopper.join();
    const double seconds = SecondsSince(stoppedAt);
    EXPECT_FALSE(ok);
    EXPECT_EQ(dav->state, kFtpUserErr);
    EXPECT_LT(seconds, 1.0);
    std::printf("stop_seconds=%.2f\n", seconds);
}

TEST_F(StalledDav, AStoppedDownloadKeepsExactlyTheBytesReceived) {
    const std::string part(100000, 'k');
    OneAnswerServer server("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + part);
    auto dav = Client(server.Port());
    const std::string path = local + "/cut.bin";
    bool ok = false;
    Clock::time_point stoppedAt;
    std::thread stopper = StopWhen(
        *dav,
        [&] {
            std::error_code ec;
            return fs::file_size(path, ec) == part.size();
        },
        &stoppedAt);
    OnWorker(main, [&] { ok = dav->GetResource("cut.bin", path, "1048576*0*0"); });
    stopper.join();
    // Stopped by the user: what arrived stays for a resume, but the download is not done.
    EXPECT_FALSE(ok);
    EXPECT_EQ(dav->state, kFtpUserErr);
    EXPECT_LT(SecondsSince(stoppedAt), 1.0);
    EXPECT_EQ(ReadAll(path), part);
}

TEST_F(StalledDav, ARangeAnswerIsAppendedOnlyWhenItContinuesThePart) {
    const std::string whole = "0123456789abcdef";
    struct Case {
        const char* what;
        std::string answer;
        bool ok;
        std::string file;
    } const cases[] = {
        {"the whole file replaces the part", "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n" + whole, true,
         whole},
        {"the rest is appended",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-15/16\r\nContent-Length: 11\r\n\r\n" +
             whole.substr(5),
         true, "XXXXX" + whole.substr(5)},
        {"an empty whole file replaces the part", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, ""},
        {"another range leaves the part alone",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-15/16\r\nContent-Length: 16\r\n\r\n" + whole,
         false, "XXXXX"},
        {"a part that stops short of the end leaves the part alone",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/16\r\nContent-Length: 5\r\n\r\n" +
             whole.substr(5, 5),
         false, "XXXXX"},
        {"a part longer than its range leaves the part alone",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-15/16\r\nContent-Length: 16\r\n\r\n" + whole,
         false, "XXXXX"},
    };
    for (const auto& c : cases) {
        OneAnswerServer server(c.answer);
        auto dav = Client(server.Port());
        main.Script(kFtpFileExistErr, kAnswerResume);
        const std::string path = local + "/range.bin";
        std::ofstream(path, std::ios::binary) << "XXXXX";
        bool ok = !c.ok;
        OnWorker(main, [&] { ok = dav->GetResource("range.bin", path, "16*0*0"); });
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_NE(server.Request().find("Range: bytes=5-\r\n"), std::string::npos) << server.Request();
        EXPECT_EQ(ReadAll(path), c.file) << c.what;
    }
}

// An answer ended by closing the connection says nothing about its length: the listed size does. Anything
// short of it fails and keeps the part for a resume; all of it, or more (the file grew), is a download.
TEST_F(StalledDav, ADownloadCutShortIsNoSuccessAndKeepsWhatCame) {
    const std::string part(70000, 'c');
    const std::string hundred(100, 'h');
    struct Case {
        const char* what;
        std::string answer;
        const char* listed; // the listing's size, date and "more follow" text
        bool ok;
        size_t kept;
    } const cases[] = {
        {"fewer bytes than the length", "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + part,
         "1048576*0*0", false, part.size()},
        {"chunks without their end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n11170\r\n" + part,
         "1048576*0*0", false, part.size()},
        {"no length, ended early", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + part, "1048576*0*0",
         false, part.size()},
        {"no length, one byte short", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + hundred.substr(1),
         "100*0*0", false, 99},
        {"a length, one byte short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + hundred.substr(1),
         "100*0*0", false, 99},
        {"an old answer without a length", "HTTP/1.0 200 OK\r\n\r\n" + hundred.substr(1), "100*0*0", false,
         99},
        {"no length, all of it", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + hundred, "100*0*0", true,
         100},
        {"no length, more than listed", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + hundred, "60*0*0",
         true, 100},
    };
    for (const auto& c : cases) {
        OneAnswerServer server(c.answer);
        server.CloseAfterRequest();
        auto dav = Client(server.Port());
        const std::string path = local + "/cut.bin";
        bool ok = !c.ok;
        OnWorker(main, [&] { ok = dav->GetResource("cut.bin", path, c.listed); });
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(dav->state, c.ok ? kFtpNoErr : kFtpSockErr) << c.what;
        std::error_code ec;
        EXPECT_EQ(fs::file_size(path, ec), c.kept) << c.what;
        fs::remove(path, ec); // inside the test's own temporary folder
    }
}

// A folder's listing where one member's own response, or its only property set, failed: that member is
// not there to be fetched, and the trace says why it is missing.
TEST_F(StalledDav, AResponseThatFailedIsNoItem) {
    auto propstat = [](const std::string& props, const char* status) {
        return "<D:propstat><D:prop>" + props + "</D:prop><D:status>HTTP/1.1 " + status +
               "</D:status></D:propstat>";
    };
    const std::string file = "<D:resourcetype/><D:getcontentlength>5</D:getcontentlength>";
    const std::string body =
        "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">"
        "<D:response><D:href>/</D:href>" +
        propstat("<D:resourcetype><D:collection/></D:resourcetype>", "200 OK") +
        "</D:response>"
        "<D:response><D:href>/gone.txt</D:href><D:status>HTTP/1.1 404 Not Found</D:status></D:response>"
        "<D:response><D:href>/locked.txt</D:href>" +
        propstat(file, "423 Locked") +
        "</D:response>"
        "<D:response><D:href>/broken.txt</D:href><D:status>HTTP/1.1 500 Internal Server Error</D:status>" +
        propstat(file, "200 OK") +
        "</D:response>"
        "<D:response><D:href>/kept.txt</D:href>" +
        propstat(file, "200 OK") + propstat("<D:displayname/>", "404 Not Found") +
        "</D:response></D:multistatus>";
    OneAnswerServer server("HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
    auto dav = Client(server.Port());
    dav->SetTraceLevel(kTraceLevelAll);
    bool ok = false;
    OnWorker(main, [&] { ok = dav->SendPropfind(nullptr, 3); });
    ASSERT_TRUE(ok);
    std::vector<std::string> names;
    FileInfoClass* e = nullptr;
    int pos = 0;
    while (dav->listing.GetNext(&e, &pos))
        names.push_back(e->name.Text());
    EXPECT_EQ(names, std::vector<std::string>{"kept.txt"});
    for (const char* left : {"gone.txt", "locked.txt", "broken.txt"}) {
        int said = 0;
        for (const std::string& t : Traces(main))
            said += t.find(left) != std::string::npos ? 1 : 0;
        EXPECT_EQ(said, 1) << left;
    }
}

// The address a connection is asked for may carry its user and password: the trace names the server only.
TEST_F(StalledDav, TheConnectingLineNamesNoUserOrPassword) {
    OneAnswerServer server("HTTP/1.1 200 OK\r\nDAV: 1\r\nContent-Length: 0\r\n\r\n");
    auto dav = Client(server.Port());
    dav->SetTraceLevel(kTraceLevelAll);
    dav->param1 = ("http://alice:s3cret@127.0.0.1:" + std::to_string(server.Port()) + "/").c_str();
    bool ok = false;
    OnWorker(main, [&] { ok = dav->Connect(-1); });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(HasTrace(main, kTraceConnection,
                         "Connecting http://127.0.0.1:" + std::to_string(server.Port()) + "/\r"));
    for (const std::string& t : Traces(main)) {
        EXPECT_EQ(t.find("s3cret"), std::string::npos) << t;
        EXPECT_EQ(t.find("alice"), std::string::npos) << t;
    }
}

TEST_F(StalledDav, AnUploadTheServerDidNotTakeWholeIsNoSuccess) {
    struct Case {
        const char* what;
        size_t size;
        std::string answer;
    } const cases[] = {
        {"a success before the body", 2 * 1024 * 1024, "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"},
        {"a success in the middle of the body", 8 * 1024 * 1024,
         "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"},
        {"the connection closed without an answer", 8 * 1024 * 1024, ""},
    };
    for (const auto& c : cases) {
        const std::string path = local + "/up.bin";
        std::ofstream(path, std::ios::binary) << std::string(c.size, 'u');
        OneAnswerServer server(c.answer);
        server.CloseAfterRequest();
        auto dav = Client(server.Port());
        bool ok = true;
        OnWorker(main, [&] { ok = dav->SendPut("up.bin", path); });
        EXPECT_FALSE(ok) << c.what;
        EXPECT_NE(dav->state, kFtpNoErr) << c.what;
    }
}

TEST_F(StalledDav, ARedirectIsNotFollowedAndLeavesTheFileAlone) {
    OneAnswerServer server("HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1:1/elsewhere\r\n"
                           "Content-Length: 5\r\n\r\nmoved");
    auto dav = Client(server.Port());
    main.Script(kFtpFileExistErr, kAnswerGoOn);
    const std::string path = local + "/mine.txt";
    std::ofstream(path, std::ios::binary) << "mine";
    bool ok = true;
    OnWorker(main, [&] { ok = dav->GetResource("mine.txt", path, "4*0*0"); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(dav->state, kFtpReplyErr);
    EXPECT_EQ(ReadAll(path), "mine");
}

TEST_F(StalledDav, AListingLargerThanTheLimitIsRefusedWithoutHoldingIt) {
    const std::string body =
        "<D:multistatus xmlns:D=\"DAV:\"><!--" + std::string(3 * 1024 * 1024, 'x') + "--></D:multistatus>";
    OneAnswerServer server("HTTP/1.1 207 Multi-Status\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body);
    auto dav = Client(server.Port());
    dav->answerLimitBytes = 1024 * 1024;
    bool ok = true;
    OnWorker(main, [&] { ok = dav->SendPropfind(nullptr, 3); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(dav->state, kFtpReplyErr);
}

TEST_F(StalledDav, ACookieKeepsNoControlCharacters) {
    OneAnswerServer server("HTTP/1.1 200 OK\r\nSet-Cookie: s=1\rX-Injected: yes; path=/\r\n"
                           "Content-Length: 0\r\n\r\n");
    auto dav = Client(server.Port());
    bool ok = false;
    OnWorker(main, [&] { ok = dav->FetchCookie(); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(dav->cookie, "s=1");
}

TEST_F(StalledDav, AnUploadTheServerStopsReadingEndsByTheIdleLimitOrAStop) {
    const std::string path = local + "/up.bin";
    std::ofstream(path, std::ios::binary) << std::string(32 * 1024 * 1024, 'u');
    for (const bool stop : {false, true}) {
        OneAnswerServer server("");
        server.ReadNothingMore();
        auto dav = Client(server.Port());
        dav->replyIdleSeconds = 2;
        bool ok = true;
        Clock::time_point stoppedAt = Clock::now();
        std::thread stopper;
        if (stop)
            stopper = StopWhen(
                *dav, [&] { return server.Request().find("\r\n\r\n") != std::string::npos; }, &stoppedAt);
        const auto start = Clock::now();
        OnWorker(main, [&] { ok = dav->SendPut("up.bin", path); });
        if (stopper.joinable())
            stopper.join();
        EXPECT_FALSE(ok) << stop;
        EXPECT_EQ(dav->state, stop ? kFtpUserErr : kFtpTimeoutErr) << stop;
        EXPECT_LT(SecondsSince(stop ? stoppedAt : start), stop ? 1.0 : 8.0) << stop;
    }
}

TEST_F(StalledDav, AFolderDeletedOrMovedOnlyInPartIsNoSuccess) {
    const std::string body = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response>"
                             "<D:href>/box/locked.txt</D:href><D:status>HTTP/1.1 423 Locked</D:status>"
                             "</D:response></D:multistatus>";
    const std::string answer = "HTTP/1.1 207 Multi-Status\r\nContent-Type: text/xml\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    for (const bool move : {false, true}) {
        OneAnswerServer server(answer);
        auto dav = Client(server.Port());
        bool ok = true;
        OnWorker(main, [&] {
            ok = move ? dav->MoveResource("/box/", "/elsewhere/", "F") : dav->DeleteResource("/box/");
        });
        EXPECT_FALSE(ok) << move;
        EXPECT_EQ(dav->state, kFtpReplyErr) << move;
    }
}

TEST_F(StalledDav, ALocalFileCutWhileItIsSentEndsTheUploadAtOnce) {
    const std::string path = local + "/shrinks.bin";
    std::ofstream(path, std::ios::binary) << std::string(4 * 1024 * 1024, 's');
    OneAnswerServer server("");
    auto dav = Client(server.Port());
    dav->replyIdleSeconds = 5;
    // The file is cut while the client waits for the server's go-ahead to send the body.
    std::thread cutter([&] {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (server.Request().find("\r\n\r\n") == std::string::npos && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::filesystem::resize_file(path, 1000); // inside the test's own temporary folder
    });
    bool ok = true;
    const auto start = Clock::now();
    OnWorker(main, [&] { ok = dav->SendPut("shrinks.bin", path); });
    cutter.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(dav->state, kFtpFileReadErr);
    EXPECT_LT(SecondsSince(start), 4.0);
}

TEST_F(StalledDav, ALocalFileThatGrowsWhileItIsSentSendsOnlyTheAnnouncedBytes) {
    const size_t size = 4 * 1024 * 1024;
    const std::string path = local + "/grows.bin";
    std::ofstream(path, std::ios::binary) << std::string(size, 'g');
    // The go-ahead for the body, and then no answer: the test reads what arrived once the client gives up.
    OneAnswerServer server("HTTP/1.1 100 Continue\r\n\r\n");
    auto dav = Client(server.Port());
    dav->replyIdleSeconds = 2;
    std::thread grower([&] {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (server.Request().find("\r\n\r\n") == std::string::npos && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ofstream(path, std::ios::binary | std::ios::app) << std::string(size, 'G');
    });
    OnWorker(main, [&] { dav->SendPut("grows.bin", path); });
    grower.join();
    const std::string received = server.Request();
    const size_t head = received.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_EQ(received.size() - head - 4, size);
}

TEST_F(StalledDav, ARedirectToAnotherPortOrSchemeIsNotFollowed) {
    OneAnswerServer other("HTTP/1.1 207 Multi-Status\r\nContent-Length: 0\r\n\r\n");
    const std::string otherPort = std::to_string(other.Port());
    const std::string locations[] = {
        "http://127.0.0.1:" + otherPort + "/taken/",
        "//127.0.0.1:" + otherPort + "/taken/",
        "ftp://127.0.0.1:" + otherPort + "/taken/",
    };
    for (const std::string& location : locations) {
        OneAnswerServer server("HTTP/1.1 302 Found\r\nLocation: " + location +
                               "\r\nContent-Length: 0\r\n\r\n");
        auto dav = Client(server.Port());
        dav->userName = "alice";
        dav->passwordText = "secret";
        dav->authMethods = CURLAUTH_BASIC;
        bool ok = true;
        OnWorker(main, [&] { ok = dav->SendPropfind(nullptr, 3); });
        EXPECT_FALSE(ok) << location;
        EXPECT_EQ(dav->state, kFtpConnErr) << location;
        EXPECT_EQ(dav->baseAddress, "http://127.0.0.1:" + std::to_string(server.Port())) << location;
    }
    EXPECT_EQ(other.Request(), "");
}

TEST_F(StalledDav, AnUploadCutMidFileHasNotArrived) {
    OneAnswerServer server("");
    server.CloseAfterRequest();
    auto dav = Client(server.Port());
    const std::string path = local + "/big.bin";
    std::ofstream(path, std::ios::binary) << std::string(4 << 20, 'u');
    bool ok = true;
    OnWorker(main, [&] { ok = dav->UploadFile(nullptr, nullptr, "big.bin", false, 0, true, path.c_str()); });
    EXPECT_FALSE(ok);
    EXPECT_FALSE(dav->lastFileArrived);
    EXPECT_NE(dav->state, kFtpNoErr);
}

TEST_F(StalledDav, AConnectionToAnotherServerCarriesNoEarlierCredentials) {
    OneAnswerServer server("HTTP/1.1 200 OK\r\nDAV: 1\r\nContent-Length: 0\r\n\r\n");
    auto dav = Client(server.Port());
    dav->userName = "alice";
    dav->passwordText = "secret";
    dav->authMethods = CURLAUTH_BASIC;
    dav->param1 = ("127.0.0.1:" + std::to_string(server.Port()) + "/").c_str();
    bool ok = false;
    OnWorker(main, [&] { ok = dav->Connect(-1); });
    EXPECT_TRUE(ok);
    EXPECT_NE(server.Request().find("OPTIONS / "), std::string::npos) << server.Request();
    EXPECT_EQ(server.Request().find("Authorization"), std::string::npos) << server.Request();
}

TEST_F(StalledDav, ADownloadCutMidFileFails) {
    OneAnswerServer server("HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n01234");
    server.CloseAfterRequest();
    auto dav = Client(server.Port());
    bool ok = true;
    OnWorker(main, [&] { ok = dav->GetResource("cut.bin", local + "/cut.bin", "16*0*0"); });
    EXPECT_FALSE(ok);
    EXPECT_NE(dav->state, kFtpNoErr);
}

TEST_F(StalledDav, AStoppedDeleteOrMoveIsNoSuccessAndSendsNothingMore) {
    for (const bool move : {false, true}) {
        OneAnswerServer server("");
        auto dav = Client(server.Port());
        auto list = std::make_unique<CFileInfoList>();
        for (const char* name : {"other/", "a.txt", "b.txt"})
            list->Add(new FileInfoClass(name, 0, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
        dav->RequestStop();
        bool ok = true;
        if (move) {
            dav->items = std::move(list);
            OnWorker(main, [&] { ok = dav->MoveItems(); });
        } else {
            OnWorker(main, [&] { ok = dav->DeleteList(list.get()); });
        }
        EXPECT_FALSE(ok) << (move ? "move" : "delete");
        EXPECT_EQ(dav->state, kFtpUserErr) << (move ? "move" : "delete");
        EXPECT_EQ(server.Request(), "");
    }
}

TEST_F(StalledDav, ARenameMeetingARaceEndsWithTheServersReason) {
    struct Case {
        const char* answer;
        bool ok;
        int state;
    } const cases[] = {
        {"412 Precondition Failed", true, kFtpFileExistErr},
        {"423 Locked", false, kFtpReplyErr},
        {"507 Insufficient Storage", false, kFtpDiskFullErr},
    };
    for (const Case& c : cases) {
        OneAnswerServer server(std::string("HTTP/1.1 ") + c.answer + "\r\nContent-Length: 0\r\n\r\n");
        auto dav = Client(server.Port());
        main.Script(kFtpDiskFullErr, kAnswerGoOn);
        dav->items = std::make_unique<CFileInfoList>();
        for (const char* name : {"one.txt", "two.txt"})
            dav->items->Add(
                new FileInfoClass(name, 0, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
        bool ok = !c.ok;
        OnWorker(main, [&] { ok = dav->Rename(); });
        EXPECT_EQ(ok, c.ok) << c.answer;
        EXPECT_EQ(dav->state, c.state) << c.answer;
        EXPECT_NE(server.Request().find("Overwrite: F\r\n"), std::string::npos) << server.Request();
    }
}

} // namespace
