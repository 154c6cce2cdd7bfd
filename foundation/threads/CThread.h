#pragma once
// The base of every worker object: each Start runs Run() once on a new detached thread; the work polls
// IsStopRequested() to end early.

#include "foundation/threads/CProtected.h"

#include <atomic>
#include <memory>
#include <pthread.h>

class CThread {
public:
    // How long Start and the destructor wait for a previous run. Tests shorten these.
    struct WaitTiming {
        unsigned pollMicroseconds = 100000;
        int startPollsPerNotice = 31; // Start prints its notice pair every 31 polls (3.1 s)
        int destroyPolls = 100;       // the destructor reports a run still going after 100 polls (10 s)
    };

    CThread();
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Waits for a previous run to end, then runs Run() on a new detached thread. True when the thread was
    // created.
    bool Start(bool startArgument);
    void RequestStop();
    void ClearStop();
    bool IsStopRequested();
    bool IsRunning();
    // True on the thread that runs this object's Run() right now.
    bool IsCurrentThread() const;
    bool GetStartArgument();

    void SetWaitTiming(const WaitTiming& timing);

protected:
    // The work, on the worker thread.
    virtual void Run() = 0;

    // Asks a run to stop and polls until it ended; past the destroy polls it says so once and goes on
    // waiting, so the object is never freed under its run. True when no run goes on. Every worker class calls
    // this first in its own destructor: by the time ~CThread runs, the worker's members are gone and a run
    // that has not yet entered Run() would meet the base's pure Run().
    bool StopAndWaitForRun();

private:
    // Everything ThreadEntry touches after Run() returns. The running thread shares ownership of it, so
    // marking the run ended never writes into a freed object.
    struct State {
        // Polled for every item of a walk: an atomic, not a locked value.
        std::atomic<bool> stopRequest{false};
        CProtected<bool> startArgument;
        CProtected<bool> running;
        std::atomic<unsigned> pollMicroseconds{WaitTiming{}.pollMicroseconds};
        std::atomic<int> startPollsPerNotice{WaitTiming{}.startPollsPerNotice};
        std::atomic<int> destroyPolls{WaitTiming{}.destroyPolls};
    };
    struct Launch;

    static void* ThreadEntry(void* launch);

    std::shared_ptr<State> state;
    pthread_t thread{};
};
