#include "protocols/youtube/MainThreadCall.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

struct Pending {
    const std::function<void()>* call;
    bool done = false;
};

std::mutex gMutex;
std::condition_variable gDone;
std::deque<Pending*> gQueue;

void RunPending() {
    std::unique_lock<std::mutex> lock(gMutex);
    while (!gQueue.empty()) {
        Pending* p = gQueue.front();
        gQueue.pop_front();
        lock.unlock();
        (*p->call)();
        lock.lock();
        p->done = true;
        gDone.notify_all();
    }
}

} // namespace

void RunOnMainThreadAndWait(const std::function<void()>& call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        call();
        return;
    }
    Pending pending{&call};
    std::unique_lock<std::mutex> lock(gMutex);
    gQueue.push_back(&pending);
    // Posted under the lock, so the main thread takes the lock after the posted event was made.
    QMetaObject::invokeMethod(app, &RunPending, Qt::QueuedConnection);
    gDone.wait(lock, [&] { return pending.done; });
}
