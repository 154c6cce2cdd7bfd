#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testenv {

using Clock = std::chrono::steady_clock;

// A pipe whose ends close with the object. Both ends are close-on-exec: a child gets only the descriptors
// that a ChildSpec maps into it.
class Pipe {
public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool IsOpen() const { return fds_[0] >= 0 && fds_[1] >= 0; }
    int ReadEnd() const { return fds_[0]; }
    int WriteEnd() const { return fds_[1]; }
    void CloseRead();
    void CloseWrite();

private:
    int fds_[2] = {-1, -1};
};

// Writes all of text to fd; false when the reader has gone.
bool WriteAll(int fd, const std::string& text);

// Appends what arrives on fd to into until done(into) holds (true), or the writer closes the pipe or the
// deadline passes (false). A null done reads to the end of the pipe and returns true there.
bool ReadUntil(int fd, std::string& into, Clock::time_point deadline,
               const std::function<bool(const std::string&)>& done = nullptr);

// What to start: argv[0] is the program's path, run without a shell.
struct ChildSpec {
    std::vector<std::string> argv = {};
    std::vector<std::pair<std::string, std::string>> setEnv = {}; // on top of this process's environment
    std::vector<std::string> unsetEnv = {};
    std::vector<std::pair<int, int>> descriptors =
        {};                  // {descriptor here, number in the child}; others are closed
    bool newSession = false; // setsid: the child has no controlling terminal
};

// One child process, started with posix_spawn and always reaped: the destructor kills and waits for a child
// that is still running.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const ChildSpec& spec, std::string* error = nullptr);
    pid_t Pid() const { return pid_; }
    bool IsRunning() const { return pid_ > 0; }

    // Waits until the child exits (true, with its wait status) or the deadline passes (false).
    bool WaitUntil(Clock::time_point deadline, int* status = nullptr);

    // Sends signal, waits up to grace, then SIGKILL; the child is reaped either way. Returns its wait status.
    int Stop(int signal, std::chrono::milliseconds grace = std::chrono::seconds(2));

private:
    pid_t pid_ = -1;
    int pidFd_ = -1;
};

// "exit 3", "signal 9": a wait status in words, for test messages.
std::string DescribeStatus(int status);

} // namespace testenv
