#include "foundation/threads/CThread.h"

#include "foundation/threads/ThreadFunctions.h"

#include <cstdio>

namespace {
constexpr unsigned kEndingPollMicroseconds = 1000;
// The object whose Run() this thread is inside; lets an operation tell whether its caller is its own worker.
thread_local const CThread* runningObject = nullptr;
} // namespace

struct CThread::Launch {
    CThread* object;
    std::shared_ptr<State> state;
};

CThread::CThread() : state(std::make_shared<State>()) {
    state->stopRequest.store(false);
    state->running.Write(false);
}

CThread::~CThread() {
    StopAndWaitForRun();
}

bool CThread::StopAndWaitForRun() {
    if (!state->running.Read())
        return true;
    state->stopRequest.store(true);
    const int polls = state->destroyPolls;
    for (int i = 0; i < polls; ++i) {
        SleepMicroseconds(state->pollMicroseconds);
        if (!state->running.Read())
            return true;
    }
    // The run's own code is a member of the object being destroyed: freeing it under the run would let the
    // run write into freed memory. So past the limit the wait is reported and goes on until the run ends.
    std::fprintf(stderr, "Worker thread did not stop within %d polls; waiting for it to end.\n", polls);
    while (state->running.Read())
        SleepMicroseconds(state->pollMicroseconds);
    return true;
}

bool CThread::Start(bool startArgument) {
    // A run that has just reported its end is only returning: it is looked at every millisecond for one
    // poll's time first, so a start right after that report does not wait a whole poll. The polls and notices
    // below are for a run that goes on.
    for (unsigned waited = 0; waited < state->pollMicroseconds && state->running.Read();
         waited += kEndingPollMicroseconds)
        SleepMicroseconds(kEndingPollMicroseconds);
    while (state->running.Read()) {
        std::fputs("Thread already created. Waiting for finish.\n", stdout);
        std::fflush(stdout);
        int polls = 0;
        const int maxPolls = state->startPollsPerNotice;
        while (polls < maxPolls) {
            SleepMicroseconds(state->pollMicroseconds);
            ++polls;
            if (!state->running.Read())
                break;
        }
        std::printf("Thread finished (%d). Starting new one.\n", polls);
        std::fflush(stdout);
    }
    state->startArgument.Write(startArgument);
    state->stopRequest.store(false);

    // Marked running before the thread exists, so an owner that checks (or a destructor that begins) right
    // after Start already sees the run and waits for it instead of freeing the object under the new thread.
    state->running.Write(true);
    auto* launch = new Launch{this, state};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    const int rc = pthread_create(&thread, &attr, &CThread::ThreadEntry, launch);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete launch;
        state->running.Write(false);
        return false;
    }
    return true;
}

void* CThread::ThreadEntry(void* arg) {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(arg));
    launch->state->running.Write(true);
    runningObject = launch->object;
    launch->object->Run();
    runningObject = nullptr;
    // From here on only the shared state is touched: the destructor may free the object as soon as it sees
    // the run has ended.
    launch->state->running.Write(false);
    return nullptr;
}

void CThread::RequestStop() {
    state->stopRequest.store(true);
}

void CThread::ClearStop() {
    state->stopRequest.store(false);
}

bool CThread::IsStopRequested() {
    return state->stopRequest.load();
}

bool CThread::IsCurrentThread() const {
    return runningObject == this;
}

bool CThread::IsRunning() {
    return state->running.Read();
}

bool CThread::GetStartArgument() {
    return state->startArgument.Read();
}

void CThread::SetWaitTiming(const WaitTiming& timing) {
    state->pollMicroseconds = timing.pollMicroseconds;
    state->startPollsPerNotice = timing.startPollsPerNotice;
    state->destroyPolls = timing.destroyPolls;
}
