#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testenv {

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

} // namespace testenv
