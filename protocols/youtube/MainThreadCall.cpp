#include "protocols/youtube/MainThreadCall.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <atomic>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

struct Pending {
    const std::function<void()>* call;
    bool done = false;
};

constexpr auto kGiveUpPoll = std::chrono::milliseconds(10);

// Calls waiting for the main thread. Callers queue under the mutex and wake the main loop through an
// eventfd it watches, so nothing a caller hands over travels inside a Qt event.
struct Relay {
    std::mutex mutex;
    std::condition_variable done;
    std::deque<Pending*> queue;
    int wakeup = -1;

    void RunPending() {
        uint64_t count;
        while (read(wakeup, &count, sizeof count) < 0 && errno == EINTR) {
        }
        std::unique_lock<std::mutex> lock(mutex);
        while (!queue.empty()) {
            Pending* p = queue.front();
            queue.pop_front();
            lock.unlock();
            (*p->call)();
            lock.lock();
            p->done = true;
            done.notify_all();
        }
    }
};

Relay gRelay;
std::atomic<bool> gRelayServed{false};

// The notifier must belong to the main thread; the application's constructor runs this there.
void ServeRelay() {
    gRelay.wakeup = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (gRelay.wakeup < 0)
        return;
    auto* notifier = new QSocketNotifier(gRelay.wakeup, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { gRelay.RunPending(); });
    gRelayServed = true;
}
Q_COREAPP_STARTUP_FUNCTION(ServeRelay)

// Queues the call for the main thread and wakes it; the caller holds the relay's lock.
void Enqueue(Pending* pending) {
    gRelay.queue.push_back(pending);
    const uint64_t one = 1;
    while (write(gRelay.wakeup, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

} // namespace

void RunOnMainThreadAndWait(const std::function<void()>& call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        call();
        return;
    }
    if (!gRelayServed) { // no eventfd: Qt's own hand-over, which the thread checker cannot follow
        QMetaObject::invokeMethod(
            app, [&call] { call(); }, Qt::BlockingQueuedConnection);
        return;
    }
    Pending pending{&call};
    std::unique_lock<std::mutex> lock(gRelay.mutex);
    Enqueue(&pending);
    gRelay.done.wait(lock, [&] { return pending.done; });
}

bool RunOnMainThreadUnless(const std::function<void()>& call, const std::function<bool()>& giveUp) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread() || !gRelayServed) {
        RunOnMainThreadAndWait(call);
        return true;
    }
    Pending pending{&call};
    std::unique_lock<std::mutex> lock(gRelay.mutex);
    Enqueue(&pending);
    while (!gRelay.done.wait_for(lock, kGiveUpPoll, [&] { return pending.done; })) {
        const auto queued = std::find(gRelay.queue.begin(), gRelay.queue.end(), &pending);
        if (queued == gRelay.queue.end())
            continue; // running now
        lock.unlock();
        const bool stop = giveUp();
        lock.lock();
        if (pending.done)
            break;
        const auto still = std::find(gRelay.queue.begin(), gRelay.queue.end(), &pending);
        if (stop && still != gRelay.queue.end()) {
            gRelay.queue.erase(still);
            return false;
        }
    }
    return true;
}

void ServeMainThreadCalls() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && gRelayServed && QThread::currentThread() == app->thread())
        gRelay.RunPending();
}
