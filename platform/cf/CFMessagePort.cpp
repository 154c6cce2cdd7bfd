/*
 * Runs named message ports inside one process. A local port registers a shared PortCore under its
 * name, and remote ports found by that name copy each message into the core's bounded queue. Once
 * a run-loop source for the port is added on a thread, each send posts the core to that thread's
 * inbox and wakes its eventfd. The thread's QSocketNotifier drains the inbox, and each posted
 * entry makes DeliverOne pop one message and run the callout with it.
 */
#include "platform/cf/CFMessagePort.h"

#include "platform/cf/CFObject.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace {

// The payload is copied at send time, so the sender may release its CFData at once; hasData keeps
// null data apart from empty data.
struct Message {
    SInt32 msgid;
    bool hasData;
    std::vector<UInt8> bytes;
};

struct Inbox;

// Each drain delivers for at most 20 ms before yielding to the event loop.
constexpr std::chrono::milliseconds kDrainSlice{20};

// Shared between the local port, its remote ports and the deliveries posted to the serving thread.
struct PortCore {
    // The mutex guards every field below; room wakes senders blocked on a full queue, whether a
    // slot opens or the port is invalidated.
    std::mutex mutex;
    std::condition_variable room;
    std::deque<Message> queue;
    bool valid = true;
    Inbox* inbox = nullptr;           // the serving thread's, once the source is added
    CFMessagePortRef local = nullptr; // cleared when the local port object goes
    CFMessagePortCallBack callout = nullptr;
    CFMessagePortContext context{};
    QString name;
};

std::mutex gRegistryMutex;
// The registry holds weak pointers, so a name alone keeps no core alive; the map is allocated once
// and never deleted.
std::map<QString, std::weak_ptr<PortCore>>& Registry() {
    static auto* registry = new std::map<QString, std::weak_ptr<PortCore>>;
    return *registry;
}

void Unregister(const std::shared_ptr<PortCore>& core) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    auto it = Registry().find(core->name);
    // Erases only when the entry still points at this core, since a newer local port may have
    // claimed the name.
    if (it != Registry().end() && it->second.lock() == core)
        Registry().erase(it);
}

void DeliverOne(const std::shared_ptr<PortCore>& core);

// The serving thread's list of deliveries to make, one entry per message sent. Senders append under the
// mutex and wake the thread through an eventfd watched by its event loop, so everything a sender hands over
// passes through this mutex (and stays visible to the thread checker). Deliveries are taken one at a time:
// a callout that runs a nested event loop lets later messages through in their order.
struct Inbox {
    std::mutex mutex;
    std::deque<std::shared_ptr<PortCore>> pending;
    int wakeup = -1;

    // The eventfd counter adds up writes, so several posts before a drain still wake the thread
    // once.
    void Post(const std::shared_ptr<PortCore>& core) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            pending.push_back(core);
        }
        const uint64_t one = 1;
        while (write(wakeup, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    // Busy workers can post faster than their callouts run: past its time the drain hands the loop back
    // (timers, painting, input) and takes the rest on the next turn, woken again by its own eventfd.
    void Drain() {
        // The read resets the counter to zero; on this non-blocking eventfd a read of an empty
        // counter fails, which also ends the loop because only EINTR is retried.
        uint64_t count;
        while (read(wakeup, &count, sizeof count) < 0 && errno == EINTR) {
        }
        const auto until = std::chrono::steady_clock::now() + kDrainSlice;
        for (;;) {
            std::shared_ptr<PortCore> core;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (pending.empty())
                    return;
                // With the slice used up and work left, one more write makes the notifier fire
                // again on the next loop turn.
                if (std::chrono::steady_clock::now() >= until) {
                    const uint64_t one = 1;
                    while (write(wakeup, &one, sizeof one) < 0 && errno == EINTR) {
                    }
                    return;
                }
                core = std::move(pending.front());
                pending.pop_front();
            }
            // Delivered outside the inbox lock, so a callout may post or send again without
            // deadlocking.
            DeliverOne(core);
        }
    }
};

// One inbox per serving thread, kept for the life of the process; the main thread's notifier belongs to
// the application object.
Inbox* InboxForCurrentThread() {
    // The first call on a thread makes its inbox and notifier; the static vector keeps every inbox
    // alive, which the raw pointer in the notifier's lambda relies on.
    thread_local Inbox* inbox = nullptr;
    if (inbox == nullptr) {
        static std::mutex allMutex;
        static auto* all = new std::vector<std::unique_ptr<Inbox>>;
        auto made = std::make_unique<Inbox>();
        made->wakeup = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        QCoreApplication* app = QCoreApplication::instance();
        // Only the main thread's notifier gets the application as parent; notifiers on other
        // threads have none.
        QObject* parent = (app != nullptr && app->thread() == QThread::currentThread()) ? app : nullptr;
        auto* notifier = new QSocketNotifier(made->wakeup, QSocketNotifier::Read, parent);
        Inbox* raw = made.get();
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [raw] { raw->Drain(); });
        inbox = raw;
        std::lock_guard<std::mutex> lock(allMutex);
        all->push_back(std::move(made));
    }
    return inbox;
}

} // namespace

// Local and remote objects share the core; only a local one's destruction invalidates it, clears
// core->local so later deliveries are skipped, and calls the context's release outside the lock.
struct CFMessagePortObject : cf::Object {
    std::shared_ptr<PortCore> core;
    bool remote = false;
    ~CFMessagePortObject() override {
        if (remote)
            return;
        CFMessagePortInvalidate(this);
        CFMessagePortContext context;
        {
            std::lock_guard<std::mutex> lock(core->mutex);
            core->local = nullptr;
            context = core->context;
        }
        if (context.release != nullptr)
            context.release(context.info);
    }
};

struct CFRunLoopSourceObject : cf::Object {
    std::shared_ptr<PortCore> core;
};

struct CFRunLoopObject {};

const CFStringRef kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");

namespace {

// Handles one message per posted entry; after invalidation the queue is empty, and after the local
// object goes local is null, so leftover entries return without work.
void DeliverOne(const std::shared_ptr<PortCore>& core) {
    Message message;
    CFMessagePortRef local;
    CFMessagePortCallBack callout;
    void* info;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        if (!core->valid || core->queue.empty() || core->local == nullptr)
            return;
        message = std::move(core->queue.front());
        core->queue.pop_front();
        core->room.notify_one();
        local = core->local;
        callout = core->callout;
        info = core->context.info;
        // Retained under the lock so the port stays alive through the callout even if its owner
        // releases it meanwhile.
        CFRetain(local);
    }
    CFDataRef data = message.hasData ? CFDataCreate(nullptr, message.bytes.data(),
                                                    static_cast<CFIndex>(message.bytes.size()))
                                     : nullptr;
    // Any reply the callout returns is released unread, since no sender here waits for one.
    CFDataRef reply = callout ? callout(local, message.msgid, data, info) : nullptr;
    if (reply)
        CFRelease(reply);
    if (data)
        CFRelease(data);
    CFRelease(local);
}

} // namespace

// A name still held by a valid local port returns that port with one more reference and sets
// shouldFreeInfo, leaving the new callout and context unused; otherwise a fresh core replaces any
// stale registry entry.
CFMessagePortRef CFMessagePortCreateLocal(CFAllocatorRef, CFStringRef name, CFMessagePortCallBack callout,
                                          CFMessagePortContext* context, Boolean* shouldFreeInfo) {
    if (shouldFreeInfo)
        *shouldFreeInfo = false;
    if (name == nullptr)
        return nullptr;
    const QString key = CFStringGetQString(name);
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    auto it = Registry().find(key);
    if (it != Registry().end()) {
        if (std::shared_ptr<PortCore> existing = it->second.lock()) {
            std::lock_guard<std::mutex> coreLock(existing->mutex);
            if (existing->valid && existing->local != nullptr) {
                if (shouldFreeInfo)
                    *shouldFreeInfo = true;
                CFRetain(existing->local);
                return existing->local;
            }
        }
    }
    auto* port = new CFMessagePortObject;
    port->core = std::make_shared<PortCore>();
    port->core->local = port;
    port->core->callout = callout;
    port->core->name = key;
    if (context)
        port->core->context = *context;
    // The info is retained once for the stored copy, matched by the release in the local object's
    // destructor.
    if (context && context->retain)
        context->retain(context->info);
    Registry()[key] = port->core;
    return port;
}

// Each call makes a new remote object on the live core; null for an unknown or invalidated name.
CFMessagePortRef CFMessagePortCreateRemote(CFAllocatorRef, CFStringRef name) {
    if (name == nullptr)
        return nullptr;
    std::shared_ptr<PortCore> core;
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        auto it = Registry().find(CFStringGetQString(name));
        if (it != Registry().end())
            core = it->second.lock();
    }
    if (!core)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        if (!core->valid)
            return nullptr;
    }
    auto* port = new CFMessagePortObject;
    port->core = core;
    port->remote = true;
    return port;
}

Boolean CFMessagePortIsValid(CFMessagePortRef port) {
    if (port == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(port->core->mutex);
    return port->core->valid;
}

Boolean CFMessagePortIsRemote(CFMessagePortRef port) {
    return port != nullptr && port->remote;
}

void CFMessagePortInvalidate(CFMessagePortRef port) {
    if (port == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(port->core->mutex);
        if (!port->core->valid)
            return;
        port->core->valid = false;
        port->core->queue.clear();
        port->core->room.notify_all();
    }
    Unregister(port->core);
}

void CFMessagePortGetContext(CFMessagePortRef port, CFMessagePortContext* context) {
    if (port == nullptr || context == nullptr)
        return;
    std::lock_guard<std::mutex> lock(port->core->mutex);
    *context = port->core->context;
}

// Only one-way requests work: a non-null replyMode fails with a transport error, and the receive
// timeout is ignored.
SInt32 CFMessagePortSendRequest(CFMessagePortRef remote, SInt32 msgid, CFDataRef data,
                                CFTimeInterval sendTimeout, CFTimeInterval, CFStringRef replyMode,
                                CFDataRef* returnData) {
    if (returnData)
        *returnData = nullptr;
    if (remote == nullptr)
        return kCFMessagePortIsInvalid;
    if (replyMode != nullptr)
        return kCFMessagePortTransportError;
    Message message{msgid, data != nullptr, {}};
    if (data)
        message.bytes.assign(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));

    const std::shared_ptr<PortCore>& core = remote->core;
    Inbox* inbox = nullptr;
    {
        std::unique_lock<std::mutex> lock(core->mutex);
        // A timeout of zero or less puts the deadline at now, so a full queue gives
        // kCFMessagePortSendTimeout at once; 0.5 waits up to 500 ms for room.
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(sendTimeout > 0 ? sendTimeout : 0));
        // The loop checks again after every wake; it fails with a timeout only if the queue is
        // still full and the port still valid at the deadline, while an invalidation during the
        // wait ends in kCFMessagePortIsInvalid.
        while (core->valid && core->queue.size() >= static_cast<std::size_t>(kCFMessagePortQueueLimit)) {
            if (core->room.wait_until(lock, deadline) == std::cv_status::timeout &&
                core->queue.size() >= static_cast<std::size_t>(kCFMessagePortQueueLimit) && core->valid)
                return kCFMessagePortSendTimeout;
        }
        if (!core->valid)
            return kCFMessagePortIsInvalid;
        core->queue.push_back(std::move(message));
        inbox = core->inbox;
    }
    // Before the source is added the message just waits; adding the source posts one delivery per message.
    if (inbox)
        inbox->Post(core);
    return kCFMessagePortSuccess;
}

CFRunLoopSourceRef CFMessagePortCreateRunLoopSource(CFAllocatorRef, CFMessagePortRef local, CFIndex) {
    if (local == nullptr || local->remote)
        return nullptr;
    auto* source = new CFRunLoopSourceObject;
    source->core = local->core;
    return source;
}

CFRunLoopRef CFRunLoopGetCurrent() {
    // A per-thread placeholder: CFRunLoopAddSource ignores its run-loop argument and binds to the
    // calling thread.
    thread_local CFRunLoopObject loop;
    return &loop;
}

void CFRunLoopAddSource(CFRunLoopRef, CFRunLoopSourceRef source, CFStringRef) {
    if (source == nullptr)
        return;
    Inbox* inbox = InboxForCurrentThread();
    std::size_t waiting;
    {
        std::lock_guard<std::mutex> lock(source->core->mutex);
        // Only the first add binds the core to an inbox; later adds from any thread change
        // nothing.
        if (source->core->inbox != nullptr)
            return;
        source->core->inbox = inbox;
        waiting = source->core->queue.size();
    }
    for (std::size_t i = 0; i < waiting; ++i)
        inbox->Post(source->core);
}
