#include "testenv/support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testenv {

namespace {

// Descriptors handed to a child are first copied above every number a child is given, so mapping one never
// overwrites the source of another.
constexpr int kFirstSourceDescriptor = 64;

int RemainingMilliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

Pipe::Pipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0)
        fds_[0] = fds_[1] = -1;
}

Pipe::~Pipe() {
    CloseRead();
    CloseWrite();
}

void Pipe::CloseRead() {
    if (fds_[0] >= 0)
        close(fds_[0]);
    fds_[0] = -1;
}

void Pipe::CloseWrite() {
    if (fds_[1] >= 0)
        close(fds_[1]);
    fds_[1] = -1;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadUntil(int fd, std::string& into, Clock::time_point deadline,
               const std::function<bool(const std::string&)>& done) {
    for (;;) {
        if (done && done(into))
            return true;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, RemainingMilliseconds(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return !done;
        into.append(buffer, static_cast<size_t>(n));
    }
}

ChildProcess::~ChildProcess() {
    if (IsRunning())
        Stop(SIGKILL, std::chrono::seconds(5));
}

bool ChildProcess::Start(const ChildSpec& spec, std::string* error) {
    auto fail = [error](const std::string& what, int code) {
        if (error != nullptr)
            *error = what + ": " + std::strerror(code);
        return false;
    };
    if (IsRunning() || spec.argv.empty())
        return fail("nothing to start", EINVAL);

    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const size_t eq = entry.find('=');
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& name : spec.unsetEnv)
        env.erase(name);
    for (const auto& [name, value] : spec.setEnv)
        env[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : env)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : envText)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = spec.argv;
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<int> sources;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    int result = 0;
    for (const auto& [here, there] : spec.descriptors) {
        const int copy = fcntl(here, F_DUPFD_CLOEXEC, kFirstSourceDescriptor);
        if (copy < 0) {
            result = errno;
            break;
        }
        sources.push_back(copy);
        posix_spawn_file_actions_adddup2(&actions, copy, there);
    }
    if (result == 0) {
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (spec.newSession)
            flags |= POSIX_SPAWN_SETSID;
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, flags);
        result = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
    }
    for (int fd : sources)
        close(fd);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        pid_ = -1;
        return fail("cannot start " + spec.argv[0], result);
    }
    pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    return true;
}

bool ChildProcess::WaitUntil(Clock::time_point deadline, int* status) {
    if (!IsRunning())
        return false;
    for (;;) {
        int waitStatus = 0;
        const pid_t r = waitpid(pid_, &waitStatus, WNOHANG);
        // A child that can no longer be waited for (ECHILD) counts as gone, its status unknown.
        if (r == pid_ || (r < 0 && errno != EINTR)) {
            if (status != nullptr)
                *status = r == pid_ ? waitStatus : -1;
            pid_ = -1;
            if (pidFd_ >= 0)
                close(pidFd_);
            pidFd_ = -1;
            return true;
        }
        const int left = RemainingMilliseconds(deadline);
        if (left == 0)
            return false;
        if (pidFd_ >= 0) {
            // The process descriptor becomes readable when the child exits.
            pollfd p{pidFd_, POLLIN, 0};
            poll(&p, 1, left);
        } else {
            // Kernels without process descriptors: look again shortly.
            usleep(5000);
        }
    }
}

int ChildProcess::Stop(int signal, std::chrono::milliseconds grace) {
    int status = -1;
    if (!IsRunning())
        return status;
    kill(pid_, signal);
    if (WaitUntil(Clock::now() + grace, &status))
        return status;
    kill(pid_, SIGKILL);
    WaitUntil(Clock::now() + std::chrono::seconds(10), &status);
    return status;
}

std::string DescribeStatus(int status) {
    if (status == -1)
        return "not reaped";
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

} // namespace testenv
