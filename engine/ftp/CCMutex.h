#pragma once
// The exchange lock of a client. Two clients copying between servers use it as a signal: a side waits by
// taking its own lock and the other side's thread lets it go on by releasing it, so it must be a binary
// semaphore (a mutex may only be released by the thread that took it).

#include <semaphore>

class CCMutex {
public:
    CCMutex() = default;
    CCMutex(const CCMutex&) = delete;
    CCMutex& operator=(const CCMutex&) = delete;

    void lock() { signal.acquire(); }
    bool try_lock() { return signal.try_acquire(); }
    // Any thread may release; releasing a free lock keeps it free.
    void unlock() {
        signal.try_acquire();
        signal.release();
    }

private:
    std::binary_semaphore signal{1};
};
