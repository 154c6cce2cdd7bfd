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

// One test of this test program run in a process of its own (the DISABLED_ half of a test between two
// processes), with a pipe to its standard input and one from its standard output; its standard error is
// this process's.
class ChildTest {
public:
    // Runs the test `name` ("Suite.DISABLED_Case") with the variables set on top of this environment.
    bool Start(const std::string& name, const std::vector<std::pair<std::string, std::string>>& setEnv,
               std::string* error);
    // Reads what it writes until that holds the line (and its "\n"); false when it ends or 60 s pass.
    bool WaitForLine(const std::string& line);
    // Writes one byte to its standard input: the go-ahead it waits for.
    bool Tell();
    // Waits up to 60 s for its end (true, with its wait status).
    bool Wait(int* status);
    pid_t Pid() const { return process_.Pid(); }
    const std::string& Said() const { return said_; }

private:
    Pipe toChild_;
    Pipe fromChild_;
    ChildProcess process_;
    std::string said_;
};

// "exit 3", "signal 9": a wait status in words, for test messages.
std::string DescribeStatus(int status);

// Simpler helpers for servers that run until stopped and tools run to their end.
// Starts a program from an argument vector (no shell; argv[0] is looked up in PATH). Its standard output and
// error go to `logPath` when given, else to /dev/null; its standard input is /dev/null. Returns the pid, or
// -1.
pid_t SpawnProgram(const std::vector<std::string>& argv, const std::string& logPath = {});

// Runs a program to its end. Returns its exit status, or -1 when it could not be started or did not exit
// normally. Its standard output goes to *output when given (standard error is dropped).
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// Sends SIGTERM to our own child and reaps it; SIGKILL after `graceMs` if it is still there.
void StopProgram(pid_t pid, int graceMs = 5000);

// True while our child `pid` has not exited (reaps it when it has).
bool ProgramIsRunning(pid_t pid);

// The processes whose parent is `pid` (a server's per-session children), from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid);

} // namespace testenv
