#include "foundation/threads/CThread.h"

#include "foundation/threads/ThreadFunctions.h"

#include <cstdio>

struct CThread::Launch {
    CThread* object;
    std::shared_ptr<State> state;
};

CThread::CThread() : state(std::make_shared<State>()) {
    state->stopRequest.Write(false);
    state->running.Write(false);
}

CThread::~CThread() {
    StopAndWaitForRun();
    // A run still going on keeps the shared state alive until its thread returns.
}

bool CThread::StopAndWaitForRun() {
    if (!state->running.Read())
        return true;
    if (state->waitGivenUp)
        return false;
    state->stopRequest.Write(true);
    const int polls = state->destroyPolls;
    for (int i = 0; i < polls; ++i) {
        SleepMicroseconds(state->pollMicroseconds);
        if (!state->running.Read())
            return true;
    }
    state->waitGivenUp = true;
    return false;
}

bool CThread::Start(bool startArgument) {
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
    state->stopRequest.Write(false);

    // Marked running before the thread exists, so an owner that checks (or a destructor that begins) right
    // after Start already sees the run and waits for it instead of freeing the object under the new thread.
    state->running.Write(true);
    state->waitGivenUp = false;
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
    launch->object->Run();
    // From here on only the shared state is touched: the object may be gone if its destructor gave up
    // waiting.
    launch->state->running.Write(false);
    return nullptr;
}

void CThread::RequestStop() {
    state->stopRequest.Write(true);
}

void CThread::ClearStop() {
    state->stopRequest.Write(false);
}

bool CThread::IsStopRequested() {
    return state->stopRequest.Read();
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
