#pragma once
// The exchange lock of a client. Two clients copying between servers use it as a signal: a side waits by
// taking its own lock and the other side's thread lets it go on by releasing it, so it is a binary
// semaphore (a mutex may only be released by the thread that took it). Releasing a free lock keeps it free.

#include <chrono>
#include <condition_variable>
#include <mutex>

class CCMutex {
public:
    CCMutex() = default;
    CCMutex(const CCMutex&) = delete;
    CCMutex& operator=(const CCMutex&) = delete;

    void lock() {
        std::unique_lock<std::mutex> hold(guard);
        changed.wait(hold, [this] { return free; });
        free = false;
    }
    bool try_lock() {
        std::lock_guard<std::mutex> hold(guard);
        const bool was = free;
        free = false;
        return was;
    }
    // Waits at most that long; true when the lock was taken. Waiters poll their stop flags between slices.
    bool try_lock_for(std::chrono::microseconds limit) {
        std::unique_lock<std::mutex> hold(guard);
        if (!changed.wait_for(hold, limit, [this] { return free; }))
            return false;
        free = false;
        return true;
    }
    // Any thread may release.
    void unlock() {
        {
            std::lock_guard<std::mutex> hold(guard);
            free = true;
        }
        changed.notify_one();
    }

private:
    std::mutex guard;
    std::condition_variable changed;
    bool free = true;
};
