/*
 * Serves a scripted SFTP conversation over a Unix socket pair: the test uses fds[0] and the thread
 * running Serve uses fds[1]. Serve runs the steps in order. An Expect step reads one
 * length-prefixed request, records it and checks its type before calling its answer function,
 * while a Send step skips the read. The recorded requests, the errors and the finished flag are
 * shared with the test under the mutex, and Finish polls that flag. The static builders produce
 * big-endian SFTP framing for answers.
 */
#include "testenv/support/ScriptedSftpServer.h"

#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testenv {

namespace {
// Each poll for request bytes waits at most this long; Finish allows twice as long for the whole
// script.
constexpr int kWaitMilliseconds = 5000;

// Loops because read may return fewer bytes than asked; returns false on a time-out, end of stream
// or error.
bool ReadExactly(int fd, char* into, size_t length) {
    size_t done = 0;
    while (done < length) {
        pollfd waiter{fd, POLLIN, 0};
        if (poll(&waiter, 1, kWaitMilliseconds) <= 0)
            return false;
        const ssize_t got = read(fd, into + done, length - done);
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

uint32_t ReadU32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    // Big-endian: the bytes 00 00 00 0D give 13.
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
} // namespace

ScriptedSftpServer::ScriptedSftpServer() = default;

ScriptedSftpServer::~ScriptedSftpServer() {
    if (thread.joinable()) {
        // Shutting down the client end makes a read pending in Serve see end of stream, so join
        // does not sit out the 5-second poll.
        if (fds[0] >= 0)
            shutdown(fds[0], SHUT_RDWR); // a server still waiting for a request stops at once
        thread.join();
    }
    for (int& fd : fds) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

ScriptedSftpServer& ScriptedSftpServer::Expect(int type, Answer answer) {
    steps.push_back({type, std::move(answer)});
    return *this;
}

ScriptedSftpServer& ScriptedSftpServer::Send(std::string bytes) {
    // Type -1 marks a step that reads nothing; the captured bytes are sent whatever the request.
    steps.push_back({-1, [bytes = std::move(bytes)](const Request&) { return bytes; }});
    return *this;
}

bool ScriptedSftpServer::Start() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    // Serve walks steps without the lock, so every step must be added before Start.
    thread = std::thread([this] { Serve(); });
    return true;
}

bool ScriptedSftpServer::Finish() {
    // 2 × 5000 ms gives a 10-second deadline, checked every 5 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kWaitMilliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (finished)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> lock(mutex);
    return finished;
}

std::vector<int> ScriptedSftpServer::RequestTypes() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int> types;
    for (const Request& r : requests)
        types.push_back(r.type);
    return types;
}

std::vector<ScriptedSftpServer::Request> ScriptedSftpServer::Requests() {
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
}

std::vector<std::string> ScriptedSftpServer::Errors() {
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
}

void ScriptedSftpServer::Fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex);
    errors.push_back(why);
}

bool ScriptedSftpServer::ReadRequest(Request* out) {
    char header[4];
    if (!ReadExactly(fds[1], header, sizeof header))
        return false;
    const uint32_t length = ReadU32(header);
    // A zero length cannot hold the type byte, and anything over 1 MiB is refused; both count as a
    // failed read.
    if (length == 0 || length > (1u << 20))
        return false;
    std::string packet(length, '\0');
    if (!ReadExactly(fds[1], packet.data(), length))
        return false;
    out->type = static_cast<unsigned char>(packet[0]);
    out->body = packet.substr(1);
    // The id is 0 when the body is shorter than 4 bytes.
    out->id = out->body.size() >= 4 ? ReadU32(out->body.data()) : 0;
    return true;
}

void ScriptedSftpServer::Serve() {
    for (const Step& step : steps) {
        Request request;
        if (step.type >= 0) {
            if (!ReadRequest(&request)) {
                Fail("no request of type " + std::to_string(step.type));
                break;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                requests.push_back(request);
            }
            // A type mismatch is recorded, but the answer is still sent.
            if (request.type != step.type)
                Fail("request of type " + std::to_string(request.type) + ", expected " +
                     std::to_string(step.type));
        }
        // For a Send step the request is default-constructed, with type 0 and an empty body.
        const std::string bytes = step.answer(request);
        // An empty answer sends nothing. MSG_NOSIGNAL turns a closed peer into an error instead of
        // SIGPIPE, and a short send counts as a failure.
        if (!bytes.empty() &&
            send(fds[1], bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size())) {
            Fail("could not send the answer");
            break;
        }
    }
    // The client reads end of stream after the last step or after a failure.
    shutdown(fds[1], SHUT_RDWR);
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
}

std::string ScriptedSftpServer::U32(uint32_t value) {
    // Most significant byte first: U32(13) gives "\0\0\0\x0D".
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

std::string ScriptedSftpServer::U64(uint64_t value) {
    return U32(uint32_t(value >> 32)) + U32(uint32_t(value));
}

std::string ScriptedSftpServer::Str(const std::string& bytes) {
    return U32(static_cast<uint32_t>(bytes.size())) + bytes;
}

std::string ScriptedSftpServer::Packet(int type, const std::string& body) {
    // The length counts the type byte, so a 4-byte body gets length 5.
    return U32(static_cast<uint32_t>(body.size() + 1)) + char(type) + body;
}

std::string ScriptedSftpServer::Version(uint32_t version) {
    return Packet(2, U32(version));
}

std::string ScriptedSftpServer::Status(uint32_t id, uint32_t code) {
    // The two empty strings fill the message and language-tag fields of an SFTP status.
    return Packet(101, U32(id) + U32(code) + Str("") + Str(""));
}

std::string ScriptedSftpServer::Handle(uint32_t id, const std::string& handle) {
    return Packet(102, U32(id) + Str(handle));
}

std::string ScriptedSftpServer::Data(uint32_t id, const std::string& bytes) {
    return Packet(103, U32(id) + Str(bytes));
}

std::string ScriptedSftpServer::Attrs(uint32_t id, const std::string& attributes) {
    // The attributes are appended as given, with no length prefix.
    return Packet(105, U32(id) + attributes);
}

} // namespace testenv
