#pragma once
// An SFTP server of our own that answers from a transcript, for what the real sftp-server will not send:
// version 0, a reply to another id, an over-long packet, a bad string length, a reply of the wrong type,
// short READ answers and READ errors. It runs in a thread of the test program on the far end of a socket
// pair and records every request it read.
//
//     testenv::ScriptedSftpServer s;
//     s.Expect(1, [](auto&) { return S::Packet(2, S::U32(0)); })              // INIT -> VERSION 0
//         .Expect(17, [](auto& r) { return S::Status(r.id, 2); });          // STAT -> no such file
//     ASSERT_TRUE(s.Start());
//     ... requests on s.ClientFd() ...
//     s.Finish();
//     EXPECT_EQ(s.RequestTypes(), (std::vector<int>{1, 17}));
//
// Steps run in order; after the last one the server closes its end. A wait for a request gives up after a
// few seconds and is recorded as an error, as is a request of another type than expected.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testenv {

class ScriptedSftpServer {
public:
    struct Request {
        int type = 0;
        uint32_t id = 0;  // the first 32-bit word after the type (the version of INIT)
        std::string body; // everything after the type
    };
    using Answer = std::function<std::string(const Request&)>;

    ScriptedSftpServer();
    ~ScriptedSftpServer();
    ScriptedSftpServer(const ScriptedSftpServer&) = delete;
    ScriptedSftpServer& operator=(const ScriptedSftpServer&) = delete;

    // Reads one request of that type and sends what answer gives (whole packets, framing included).
    ScriptedSftpServer& Expect(int type, Answer answer);
    // Sends bytes without waiting for a request.
    ScriptedSftpServer& Send(std::string bytes);

    bool Start();
    int ClientFd() const { return fds[0]; }
    // Waits for the transcript's end (at most a few seconds); false when it did not end.
    bool Finish();
    std::vector<int> RequestTypes();
    std::vector<Request> Requests();
    std::vector<std::string> Errors();

    // Wire builders.
    static std::string U32(uint32_t value);
    static std::string U64(uint64_t value);
    static std::string Str(const std::string& bytes);
    static std::string Packet(int type, const std::string& body); // length, type, body
    static std::string Version(uint32_t version);
    static std::string Status(uint32_t id, uint32_t code);
    static std::string Handle(uint32_t id, const std::string& handle);
    static std::string Data(uint32_t id, const std::string& bytes);
    static std::string Attrs(uint32_t id, const std::string& attributes); // attributes in wire form

private:
    struct Step {
        int type = -1; // -1: send without reading
        Answer answer;
    };
    void Serve();
    bool ReadRequest(Request* out);
    void Fail(const std::string& why);

    int fds[2] = {-1, -1};
    std::vector<Step> steps;
    std::thread thread;
    std::mutex mutex;
    std::vector<Request> requests;
    std::vector<std::string> errors;
    bool finished = false;
};

} // namespace testenv
