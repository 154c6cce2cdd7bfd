#pragma once

#include <sys/types.h>

namespace testenv {

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0 and read back).
int FreeLoopbackPort();

// A range of TCP ports on 127.0.0.1 holding `count` that are free when claimed, besides those busy then, kept
// from every other claim, of this or another test process, until the object dies (or its process does). A
// server that binds its ports only when a client asks (an FTP server's passive range) cannot take them
// beforehand; without the claim, two such servers of tests running at once could be handed overlapping
// ranges. First() is 0 when there was no room.
class LoopbackPortRange {
public:
    LoopbackPortRange() = default;
    explicit LoopbackPortRange(int count);
    ~LoopbackPortRange();
    LoopbackPortRange(LoopbackPortRange&& other) noexcept;
    LoopbackPortRange& operator=(LoopbackPortRange&& other) noexcept;

    int First() const { return first; }
    int Last() const { return first == 0 ? 0 : first + span - 1; }

private:
    void Release();

    // Holds the claim: a lock on the bytes First() to Last() of a file all test processes share.
    int fd = -1;
    int first = 0, span = 0;
};

// Waits until 127.0.0.1:port accepts a connection. Gives up after `timeoutMs`, or at once when `pid` (our
// child that should be listening there; 0 for none) has exited.
bool WaitUntilAccepting(int port, pid_t pid, int timeoutMs = 10000);

} // namespace testenv
