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

constexpr int kReadLimitMs = 10000; // a request that does not arrive in this time is dropped

const char* Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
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

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    const size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

} // namespace

YouTubeServer::YouTubeServer() = default;

YouTubeServer::~YouTubeServer() {
    Stop();
}

void YouTubeServer::Serve(const std::string& target, Document document) {
    std::lock_guard<std::mutex> guard(mutex);
    documents[target] = std::move(document);
}

bool YouTubeServer::Start() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        pipe2(wake, O_CLOEXEC) != 0)
        return false;
    port = ntohs(a.sin_port);
    acceptor = std::thread([this] { AcceptLoop(); });
    return true;
}

void YouTubeServer::Stop() {
    if (!acceptor.joinable())
        return;
    stopping = true;
    const char byte = 0;
    (void)!write(wake[1], &byte, 1);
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
        if (poll(fds, 2, -1) <= 0 || fds[1].revents)
            continue;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> guard(mutex);
        workers.emplace_back([this, fd] {
            Answer(fd);
            close(fd);
        });
    }
}

bool YouTubeServer::Pause(int ms) {
    pollfd p{wake[0], POLLIN, 0};
    return !stopping && poll(&p, 1, ms) == 0 && !stopping;
}

bool YouTubeServer::Send(int fd, const char* data, size_t size) {
    while (size > 0) {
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
        if (colon != std::string::npos)
            r.headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
    r.body = in.substr(headEnd + 4);
    const auto length = r.headers.find("content-length");
    const size_t want = length == r.headers.end() ? 0 : std::stoul(length->second);
    while (r.body.size() < want) {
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
        auto it = documents.find(target);
        if (it == documents.end())
            it = documents.find(r.path);
        if (it != documents.end())
            doc = it->second;
    }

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
    const size_t piece = doc.chunkBytes > 0 ? doc.chunkBytes : std::max<size_t>(total, 1);
    for (size_t at = 0; at < total; at += piece) {
        if (at > 0 && doc.chunkPauseMs > 0 && !Pause(doc.chunkPauseMs))
            return;
        if (!Send(fd, doc.body.data() + at, std::min(piece, total - at)))
            return;
    }
    shutdown(fd, SHUT_WR);
}

std::vector<YouTubeServer::Request> YouTubeServer::Requests() const {
    std::lock_guard<std::mutex> guard(mutex);
    return requests;
}

std::vector<YouTubeServer::Request> YouTubeServer::RequestsFor(const std::string& path) const {
    std::vector<Request> found;
    for (auto& r : Requests())
        if (r.path == path)
            found.push_back(r);
    return found;
}

} // namespace testenv
