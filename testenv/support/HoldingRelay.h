#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testenv {

// A TCP relay on 127.0.0.1 in front of a server on 127.0.0.1: a client that connects to Port() talks to the
// server. Once the server has sent HoldAfter's bytes (over all connections together), the rest of what it
// sends waits in the server's socket until Release(): a test can stop a fast transfer at a chosen point,
// however loaded the machine, where watching the files arrive and cutting races the transfer. A connection
// ends when either side closes it.
class HoldingRelay {
public:
    explicit HoldingRelay(int serverPort);
    ~HoldingRelay();
    HoldingRelay(const HoldingRelay&) = delete;
    HoldingRelay& operator=(const HoldingRelay&) = delete;

    bool Start(std::string* error);
    int Port() const { return port; }

    // From now on, the server's bytes past `bytes` more are held; 0 lets everything through.
    void HoldAfter(uint64_t bytes);
    void Release() { HoldAfter(0); }

private:
    void Accept();
    void Carry(int from, int to, bool fromServer);

    const int serverPort;
    int port = 0;
    int listener = -1;
    bool stopping = false;
    std::mutex lock;
    std::condition_variable changed;
    bool limited = false;
    uint64_t budget = 0;
    std::vector<int> sockets;
    std::vector<std::thread> threads;
    std::thread acceptor;
};

} // namespace testenv
