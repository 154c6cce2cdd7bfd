#include "testenv/support/LoopbackPort.h"

#include "testenv/support/ChildProcess.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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

int FreeLoopbackPortRange(int count) {
    // Below the kernel's ephemeral range. Data connections of earlier tests leave ports of this range in
    // TIME_WAIT all over it: walk it from a random place and take the first run of free ports, jumping past
    // each busy one, rather than trying random starts that a scattered busy port spoils.
    constexpr int kLow = 20000, kHigh = 32000;
    if (count <= 0 || count > kHigh - kLow)
        return 0;
    std::mt19937 rng(std::random_device{}());
    const int start = std::uniform_int_distribution<int>(kLow, kHigh - count)(rng);
    for (int pass = 0; pass < 2; ++pass) {
        const int from = pass == 0 ? start : kLow;
        const int to = pass == 0 ? kHigh - count : start;
        for (int first = from; first <= to;) {
            int i = 0;
            while (i < count && TryBind(first + i) == first + i)
                ++i;
            if (i == count)
                return first;
            first += i + 1;
        }
    }
    return 0;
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
