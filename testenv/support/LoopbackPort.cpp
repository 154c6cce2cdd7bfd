#include "testenv/support/LoopbackPort.h"

#include "testenv/support/ChildProcess.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace testenv {

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// Binds port (0: any) on 127.0.0.1; returns the bound port or 0.
int TryBind(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a = Loopback(port);
    int bound = 0;
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        bound = ntohs(a.sin_port);
    close(fd);
    return bound;
}

} // namespace

int FreeLoopbackPort() {
    return TryBind(0);
}

LoopbackPortRange::LoopbackPortRange(int count) {
    // Below the kernel's ephemeral range. Data connections of earlier tests leave ports of this range in
    // TIME_WAIT all over it, so a range holds the ports busy now among its free ones and is that much longer:
    // the server tries the ports of its range until one binds.
    constexpr int kLow = 20000, kHigh = 32000;
    if (count <= 0 || count > kHigh - kLow)
        return;
    // One file for the machine, not below TMPDIR: ports are shared by every process, whatever its TMPDIR.
    // The claims are open-file-description locks: two claims of one process exclude each other too, and the
    // kernel drops a claim when its process ends however it ends.
    fd = open("/tmp/kestrow-test-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    // Claims [from, to) on top of what is held already; false, with *past set after the claim in the way,
    // when another holds one of those ports.
    const auto claim = [this](int from, int to, int* past) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = from;
        lock.l_len = to - from;
        if (fcntl(fd, F_OFD_SETLK, &lock) == 0)
            return true;
        // When that claim ended a moment ago, the port after this one.
        const bool found = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
        *past = found ? static_cast<int>(lock.l_start + lock.l_len) : from + 1;
        return false;
    };
    const auto unclaim = [this](int from, int to) {
        struct flock lock {};
        lock.l_type = F_UNLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = from;
        lock.l_len = to - from;
        fcntl(fd, F_OFD_SETLK, &lock);
    };
    // Walked from a random place, so that the claims of tests starting at once seldom meet.
    std::mt19937 rng(std::random_device{}());
    const int start = std::uniform_int_distribution<int>(kLow, kHigh - count)(rng);
    for (int pass = 0; pass < 2; ++pass) {
        const int from = pass == 0 ? start : kLow;
        const int to = pass == 0 ? kHigh - count : start;
        for (int candidate = from; candidate <= to;) {
            int end = candidate, free = 0, past = kHigh;
            while (free < count && end + count - free <= kHigh && claim(end, end + count - free, &past))
                for (const int last = end + count - free; end < last; ++end)
                    free += TryBind(end) == end ? 1 : 0;
            if (free == count) {
                first = candidate;
                span = end - candidate;
                return;
            }
            if (end > candidate)
                unclaim(candidate, end);
            candidate = std::max(past, candidate + 1);
        }
    }
    Release();
}

LoopbackPortRange::~LoopbackPortRange() {
    Release();
}

LoopbackPortRange::LoopbackPortRange(LoopbackPortRange&& other) noexcept
    : fd(std::exchange(other.fd, -1)), first(std::exchange(other.first, 0)),
      span(std::exchange(other.span, 0)) {}

LoopbackPortRange& LoopbackPortRange::operator=(LoopbackPortRange&& other) noexcept {
    if (this != &other) {
        Release();
        fd = std::exchange(other.fd, -1);
        first = std::exchange(other.first, 0);
        span = std::exchange(other.span, 0);
    }
    return *this;
}

void LoopbackPortRange::Release() {
    if (fd >= 0)
        close(fd); // drops the lock with the last descriptor of its open file description
    fd = -1;
    first = 0;
}

bool WaitUntilAccepting(int port, pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pid > 0 && !ProgramIsRunning(pid))
            return false;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_in a = Loopback(port);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace testenv
