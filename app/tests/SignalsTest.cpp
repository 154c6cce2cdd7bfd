// The program's signal handlers: a quit or session-list signal never breaks a blocking call of the thread it
// lands on.
#include "app/Signals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::string TaskFile(pid_t tid, const char* name) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/" + name);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Polls a thread's state until the condition holds (bounded).
template <typename Condition> bool Until(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

bool Pending(pid_t tid, int signal) {
    const std::string status = TaskFile(tid, "status");
    for (const char* field : {"SigPnd:", "ShdPnd:"}) {
        const size_t at = status.find(field);
        if (at != std::string::npos && (std::stoull(status.substr(at + 7), nullptr, 16) >> (signal - 1)) & 1)
            return true;
    }
    return false;
}

TEST(Signals, ASignalLeavesABlockingReadWaitingInsteadOfFailingIt) {
    InstallSignalHandlers();
    for (int signal : {SIGTERM, SIGINT, SIGUSR1}) {
        int pipe[2];
        ASSERT_EQ(pipe2(pipe, O_CLOEXEC), 0);
        const pthread_t reader = pthread_self();
        const pid_t readerTid = static_cast<pid_t>(syscall(SYS_gettid));
        bool sawBlocked = false;
        bool delivered = false;
        std::thread sender([&] {
            // Only once the reader sits in read(), and the data only once the handler has run.
            sawBlocked = Until(
                [&] { return TaskFile(readerTid, "syscall").rfind(std::to_string(SYS_read) + " ", 0) == 0; });
            pthread_kill(reader, signal);
            delivered = Until([&] { return !Pending(readerTid, signal); });
            [[maybe_unused]] const ssize_t written = write(pipe[1], "x", 1);
        });
        char byte = 0;
        const ssize_t n = read(pipe[0], &byte, 1);
        sender.join();
        EXPECT_TRUE(sawBlocked && delivered) << signal;
        EXPECT_EQ(n, 1) << "signal " << signal;
        EXPECT_EQ(byte, 'x');
        close(pipe[0]);
        close(pipe[1]);
    }
}

} // namespace
