#pragma once

#include <sys/types.h>

namespace testenv {

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0 and read back).
int FreeLoopbackPort();

// The first of `count` consecutive TCP ports on 127.0.0.1 that are all free right now, or 0.
int FreeLoopbackPortRange(int count);

// Waits until 127.0.0.1:port accepts a connection. Gives up after `timeoutMs`, or at once when `pid` (our
// child that should be listening there; 0 for none) has exited.
bool WaitUntilAccepting(int port, pid_t pid, int timeoutMs = 10000);

} // namespace testenv
