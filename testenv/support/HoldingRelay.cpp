/*
 * Stands between a client and a loopback server and lets a test hold back what the server sends.
 * Start listens on a loopback port the system picks. For each connection, Accept opens one to
 * serverPort and starts two Carry threads, one per direction. Only the server-to-client thread is
 * metered: after HoldAfter(n) it forwards n more bytes, then waits until HoldAfter changes the
 * budget or the server goes. The shared state is under lock, and the destructor shuts every socket
 * down to wake the threads before joining them.
 */
#include "testenv/support/HoldingRelay.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testenv {

namespace {

sockaddr_in RelayAddress(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// MSG_NOSIGNAL turns a gone peer into an error instead of a SIGPIPE that would end the test
// program.
bool SendAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

} // namespace

HoldingRelay::HoldingRelay(int serverPort) : serverPort(serverPort) {}

HoldingRelay::~HoldingRelay() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        if (listener >= 0)
            shutdown(listener, SHUT_RDWR);
        for (int fd : sockets)
            shutdown(fd, SHUT_RDWR);
    }
    changed.notify_all();
    if (acceptor.joinable())
        acceptor.join();
    // No new thread starts once the acceptor is gone.
    for (std::thread& thread : threads)
        thread.join();
    // Sockets are closed only here, after every thread has ended, so no thread can use a number
    // the system has already reused.
    for (int fd : sockets)
        close(fd);
    if (listener >= 0)
        close(listener);
}

// error must not be null. Binding port 0 lets the system pick a free port, which getsockname then
// reads.
bool HoldingRelay::Start(std::string* error) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = RelayAddress(0);
    socklen_t length = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        *error = std::string("relay: cannot listen: ") + strerror(errno);
        return false;
    }
    port = ntohs(a.sin_port);
    acceptor = std::thread([this] { Accept(); });
    return true;
}

void HoldingRelay::HoldAfter(uint64_t bytes) {
    {
        std::lock_guard<std::mutex> guard(lock);
        // HoldAfter(0) lifts the hold; any other value lets the server send that many more bytes
        // from now.
        limited = bytes > 0;
        budget = bytes;
    }
    changed.notify_all();
}

void HoldingRelay::Accept() {
    for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = RelayAddress(serverPort);
        // A client whose server can't be reached is dropped, and the relay keeps accepting.
        if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(client);
            if (server >= 0)
                close(server);
            continue;
        }
        std::lock_guard<std::mutex> guard(lock);
        // The destructor may already have shut the sockets down, and these two would not have
        // been, so they are closed and accepting ends.
        if (stopping) {
            close(client);
            close(server);
            return;
        }
        sockets.push_back(client);
        sockets.push_back(server);
        threads.emplace_back([this, client, server] { Carry(client, server, false); });
        threads.emplace_back([this, client, server] { Carry(server, client, true); });
    }
}

void HoldingRelay::Carry(int from, int to, bool fromServer) {
    char buffer[64 * 1024];
    for (;;) {
        size_t room = sizeof buffer;
        if (fromServer) {
            std::unique_lock<std::mutex> guard(lock);
            bool serverGone = false;
            while (!stopping && limited && budget == 0 && !serverGone) {
                // A server cut while held is a cut for the client too, whatever it had sent past the hold.
                changed.wait_for(guard, std::chrono::milliseconds(20));
                pollfd server{from, POLLRDHUP, 0};
                serverGone = poll(&server, 1, 0) > 0 && (server.revents & (POLLRDHUP | POLLHUP | POLLERR));
            }
            if (stopping || serverGone)
                break;
            if (limited)
                room = static_cast<size_t>(std::min<uint64_t>(room, budget));
        }
        const ssize_t got = recv(from, buffer, room, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (fromServer) {
            std::lock_guard<std::mutex> guard(lock);
            if (limited)
                budget -= std::min<uint64_t>(budget, static_cast<uint64_t>(got));
        }
        if (!SendAll(to, buffer, static_cast<size_t>(got)))
            break;
    }
    // Either side gone: the other learns it as a closed connection.
    shutdown(from, SHUT_RDWR);
    shutdown(to, SHUT_RDWR);
}

} // namespace testenv
