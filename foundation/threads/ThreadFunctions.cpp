/*
 * Implements the sleep, clock and heap helpers. The pthread overload of LockMutexOrAbort wraps the
 * raw mutex in an adapter so that the template's try_lock polling loop serves it too.
 */
#include "foundation/threads/ThreadFunctions.h"

#include <cerrno>
#include <ctime>
#include <malloc.h>
#include <mutex>
#include <sys/time.h>

namespace {
constexpr int kHeapStepBytes = 8 << 20;
} // namespace

void GrowHeapsInLargeSteps() {
    static std::once_flag once;
    // call_once sets the pad once even when several threads call at the same time; 8 << 20 is 8
    // MiB.
    std::call_once(once, [] { mallopt(M_TOP_PAD, kHeapStepBytes); });
}

void SleepMicroseconds(unsigned microseconds) {
    // nanosleep rather than usleep: whole seconds are allowed and a signal does not cut the sleep short.
    timespec left{static_cast<time_t>(microseconds / 1000000),
                  static_cast<long>(microseconds % 1000000) * 1000};
    // nanosleep writes the time still left into left, so after a signal the loop sleeps only the
    // remainder; any other error ends the sleep.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

double GetCurrentTimeSeconds() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // For example, 5 s and 250000 µs give 5.25.
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

namespace {
struct PthreadLockable {
    pthread_mutex_t* m;
    bool try_lock() { return pthread_mutex_trylock(m) == 0; }
};
} // namespace

bool LockMutexOrAbort(pthread_mutex_t* mutex, CProtected<bool>& abortFlag, unsigned pollMicroseconds) {
    PthreadLockable lockable{mutex};
    return LockMutexOrAbort(lockable, abortFlag, pollMicroseconds);
}
