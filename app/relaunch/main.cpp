// kestrow-relaunch PROGRAM PID: started by a quitting Kestrow after an upgrade. Waits until the process PID
// has ended (at most 60 s), then starts PROGRAM, without a shell, and ends.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kWaitMs = 60000;

void WaitForEnd(pid_t pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        // Gone already, or a kernel without pidfds: then look every 100 ms.
        for (int waited = 0; waited < kWaitMs && ::kill(pid, 0) == 0; waited += 100)
            ::usleep(100 * 1000);
        return;
    }
    pollfd item{fd, POLLIN, 0};
    while (::poll(&item, 1, kWaitMs) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestrow-relaunch PROGRAM PID\n");
        return 2;
    }
    char* end = nullptr;
    const long pid = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || pid <= 0) {
        std::fprintf(stderr, "kestrow-relaunch: not a process id: %s\n", argv[2]);
        return 2;
    }
    WaitForEnd(static_cast<pid_t>(pid));
    char* const args[] = {argv[1], nullptr};
    pid_t child = 0;
    const int error = ::posix_spawn(&child, argv[1], nullptr, nullptr, args, environ);
    if (error != 0) {
        std::fprintf(stderr, "kestrow-relaunch: %s: %s\n", argv[1], std::strerror(error));
        return 1;
    }
    return 0;
}
