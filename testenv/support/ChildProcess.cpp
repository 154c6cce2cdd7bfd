/*
 * Starts and reaps the tests' child processes in two ways. ChildProcess spawns a program by path,
 * with an edited copy of this environment, chosen descriptors mapped into it and every signal at
 * its default, and then waits for it through a process descriptor. Pipe, WriteAll and ReadUntil
 * carry its bytes. ChildTest joins them to rerun one test of this executable in a child and talk
 * to it over standard input and output. SpawnProgram, RunProgram, StopProgram and ProgramIsRunning
 * work on bare pids looked up in PATH, and ChildrenOf reads /proc.
 */
#include "testenv/support/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testenv {

namespace {

// Descriptors handed to a child are first copied above every number a child is given, so mapping one never
// overwrites the source of another.
constexpr int kFirstSourceDescriptor = 64;

// Time left as a poll timeout, clamped at 0, because a negative timeout would make poll wait
// forever.
int RemainingMilliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

// On failure both ends stay -1, which IsOpen reports; close-on-exec keeps the ends out of any
// child that doesn't map them.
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

// write may take only part of the text, so this loops; a zero or failed write, such as to a closed
// reader, gives false.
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

// done is checked before each read, so text already in into can satisfy it at once; each poll gets
// only the time left, so the call ends by the deadline.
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
        // End of input or an error counts as success only when reading to the end was asked for.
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

    // The map keeps each name once; unsetEnv is applied before setEnv, so a name in both ends up
    // set.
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
        // Copies go at or above 64 and are close-on-exec, so only the dup2 targets reach the
        // child. For {{5, 1}, {1, 2}}, mapping in place would overwrite 1 before copying it to 2;
        // with copies at 64 and 65 the child does dup2(64, 1) and then dup2(65, 2).
        const int copy = fcntl(here, F_DUPFD_CLOEXEC, kFirstSourceDescriptor);
        if (copy < 0) {
            result = errno;
            break;
        }
        sources.push_back(copy);
        posix_spawn_file_actions_adddup2(&actions, copy, there);
    }
    if (result == 0) {
        // The child starts with an empty signal mask and every signal at its default, whatever
        // this process set.
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (spec.newSession)
            flags |= POSIX_SPAWN_SETSID;
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, flags);
        // Not posix_spawnp: argv[0] must be a path.
        result = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data());
    }
    // After a failed copy the spawn was skipped; the copies made so far are closed either way.
    for (int fd : sources)
        close(fd);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        pid_ = -1;
        return fail("cannot start " + spec.argv[0], result);
    }
    // This is -1 where pidfd_open is missing, and WaitUntil then sleeps 5 ms between checks.
    pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    return true;
}

// waitpid runs before every sleep, so even a passed deadline reaps a child that is already gone;
// false leaves pid_ as it was.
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

// Returns -1 when no child runs, or when even SIGKILL and 10 s of waiting did not reap it.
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

namespace testenv {

namespace {

// The pointers point into argv's strings, so argv must outlive the result.
std::vector<char*> ArgumentVector(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& logPath, int stdoutFd) {
    if (argv.empty())
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const char* log = logPath.empty() ? "/dev/null" : logPath.c_str();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Standard error is opened first so that, without stdoutFd, standard output duplicates it and
    // both reach the log; dup2 clears the close-on-exec flag of a given stdoutFd in the child.
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);

    // The child starts with default signal handling and an empty mask, whatever the test program set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    auto args = ArgumentVector(argv);
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

} // namespace

pid_t SpawnProgram(const std::vector<std::string>& argv, const std::string& logPath) {
    return Spawn(argv, logPath, -1);
}

// The write end is closed right after the spawn, so read hits end of file once the child closes
// its output. Output is read fully before waitpid, so a child that fills the pipe cannot stall.
// After a failed spawn, end of file comes at once.
int RunProgram(const std::vector<std::string>& argv, std::string* output) {
    int fds[2] = {-1, -1};
    if (output != nullptr && pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = Spawn(argv, {}, output != nullptr ? fds[1] : -1);
    if (output != nullptr) {
        close(fds[1]);
        output->clear();
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            output->append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
    }
    if (pid < 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 0 from waitpid means still running. An exited child is reaped here, and a pid that is not our
// child makes waitpid fail; both read as not running.
bool ProgramIsRunning(pid_t pid) {
    if (pid <= 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// Polls every 5 ms after SIGTERM; a waitpid error other than EINTR, such as for an already reaped
// pid, ends it. After SIGKILL it waits without limit.
void StopProgram(pid_t pid, int graceMs) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    int status = 0;
    while (true) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Reads the PPid line of each /proc entry's status file; entries without one yield no lines. The
// value starts after the six characters of "PPid:\t".
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    if (pid <= 0)
        return children;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("PPid:\t", 0) == 0) {
                if (std::atoi(line.c_str() + 6) == pid)
                    children.push_back(std::atoi(entry->d_name));
                break;
            }
    }
    if (proc != nullptr)
        closedir(proc);
    return children;
}

// Reruns this executable with a filter that selects one test, which runs even when disabled.
bool ChildTest::Start(const std::string& name, const std::vector<std::pair<std::string, std::string>>& setEnv,
                      std::string* error) {
    const bool started = process_.Start(
        {.argv = {"/proc/self/exe", "--gtest_filter=" + name, "--gtest_also_run_disabled_tests"},
         .setEnv = setEnv,
         .descriptors = {{toChild_.ReadEnd(), STDIN_FILENO},
                         {fromChild_.WriteEnd(), STDOUT_FILENO},
                         {STDERR_FILENO, STDERR_FILENO}}},
        error);
    // The child's ends are closed here even on failure: while this process held fromChild_'s write
    // end, ReadUntil could never see end of file.
    toChild_.CloseRead();
    fromChild_.CloseWrite();
    return started;
}

// said_ keeps everything read across calls, so a line already seen satisfies later calls; the line
// matches anywhere in said_, newline included.
bool ChildTest::WaitForLine(const std::string& line) {
    return ReadUntil(fromChild_.ReadEnd(), said_, Clock::now() + std::chrono::seconds(60),
                     [&line](const std::string& s) { return s.find(line + "\n") != std::string::npos; });
}

bool ChildTest::Tell() {
    return WriteAll(toChild_.WriteEnd(), "g");
}

bool ChildTest::Wait(int* status) {
    return process_.WaitUntil(Clock::now() + std::chrono::seconds(60), status);
}

} // namespace testenv
