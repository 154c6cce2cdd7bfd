#pragma once
// Small helpers shared by every worker: a mutex wait that can be given up, sleeps and the wall clock.

#include "foundation/threads/CProtected.h"

#include <pthread.h>

#include <memory>
#include <system_error>
#include <thread>

// How often worker code polls a flag while it waits.
inline constexpr unsigned kFlagPollMicroseconds = 100000;

void SleepMicroseconds(unsigned microseconds);

// Wall-clock time in seconds since 1970, with the microseconds as the fraction. Every throttle and rate
// statistic uses this clock.
double GetCurrentTimeSeconds();

// Before threads make a large folder's many small objects: the heaps grow in large steps from then on. By
// default each thread's heap grows about a hundred kilobytes at a time, and each growth changes the address
// space, which the first touch of fresh memory in every other thread waits for. Once per process; a heap then
// keeps that much more of its free top.
void GrowHeapsInLargeSteps();

// Destroys what it is given on a thread of its own: a large folder's entries, say, which would hold the
// window's loop as long as they take to go. What it destroys may hold nothing that one thread owns.
template <class T> void DestroyOnAThread(std::unique_ptr<T> owned) {
    if (owned == nullptr)
        return;
    try {
        std::thread([owned = std::move(owned)]() mutable { owned.reset(); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: what it was given went here, with the thread that was not made.
    }
}

// Takes the mutex and returns true; gives up (mutex not taken) and returns false when the abort flag reads
// true while waiting. A free mutex is taken without looking at the flag.
bool LockMutexOrAbort(pthread_mutex_t* mutex, CProtected<bool>& abortFlag,
                      unsigned pollMicroseconds = kFlagPollMicroseconds);

// The same for any lockable with try_lock() (std::mutex, std::binary_semaphore via a wrapper, ...).
template <class Lockable>
bool LockMutexOrAbort(Lockable& mutex, CProtected<bool>& abortFlag,
                      unsigned pollMicroseconds = kFlagPollMicroseconds) {
    if (mutex.try_lock())
        return true;
    for (;;) {
        if (abortFlag.Read())
            return false;
        SleepMicroseconds(pollMicroseconds);
        if (mutex.try_lock())
            return true;
    }
}
