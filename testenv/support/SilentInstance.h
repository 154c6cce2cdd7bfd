#pragma once
// What a stopped or hung Kestrow shows a second start: the event lock held and a socket that queues
// connections but never accepts them, in a folder of the test's own.

#include <string>

namespace testenv {

class SilentInstance {
public:
    SilentInstance() = default;
    ~SilentInstance();
    SilentInstance(const SilentInstance&) = delete;
    SilentInstance& operator=(const SilentInstance&) = delete;

    // Makes the folder (0700), holds its "events.lock" and listens on its "events" with room for `backlog`
    // connections waiting.
    bool Start(const std::string& folder, int backlog, std::string* error);
    // Fills the queue of waiting connections, so that the next connect would have to wait; how many it took.
    int FillQueue();
    // Stops listening (a connect that waits is let go) and gives up the lock.
    void Stop();
    const std::string& SocketPath() const { return socketPath; }

private:
    std::string socketPath;
    int lockFd = -1;
    int listenFd = -1;
    int queued[64] = {};
    int queuedCount = 0;
};

} // namespace testenv
