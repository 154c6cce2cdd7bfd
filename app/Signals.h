#pragma once
// The program's signals. SIGPIPE does nothing (a peer that went away shows as a failed write instead).
// SIGUSR1, SIGTERM and SIGINT only write one byte into a pipe that the main loop reads: SIGUSR1 asks for the
// list of computer-to-computer sessions, SIGTERM and SIGINT (a desktop logout, kill, ^C) ask to quit the
// way the Quit command does.

#include <functional>

// Installs the handlers and makes the pipe. Safe to call again (the pipe is made once).
void InstallSignalHandlers();

// Reads the pipe on the main loop (needs the QApplication): a quit request calls `quit`, a SIGUSR1 byte
// calls `listSessions` (when given).
void WatchSignalsOnMainLoop(std::function<void()> quit, std::function<void()> listSessions = {});
