#include "platform/cf/CFMessagePort.h"

#include "platform/cf/CFObject.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct Message {
    SInt32 msgid;
    bool hasData;
    std::vector<UInt8> bytes;
};

// Shared between the local port, its remote ports and the deliveries posted to the serving thread.
struct PortCore {
    std::mutex mutex;
    std::condition_variable room;
    std::deque<Message> queue;
    bool valid = true;
    QPointer<QObject> dispatcher;     // lives on the serving thread once the source is added
    CFMessagePortRef local = nullptr; // cleared when the local port object goes
    CFMessagePortCallBack callout = nullptr;
    CFMessagePortContext context{};
    QString name;
};

std::mutex gRegistryMutex;
std::map<QString, std::weak_ptr<PortCore>>& Registry() {
    static auto* registry = new std::map<QString, std::weak_ptr<PortCore>>;
    return *registry;
}

void Unregister(const std::shared_ptr<PortCore>& core) {
    std::lock_guard<std::mutex> lock(gRegistryMutex);
    auto it = Registry().find(core->name);
    if (it != Registry().end() && it->second.lock() == core)
        Registry().erase(it);
}

void DeliverOne(const std::shared_ptr<PortCore>& core);

void PostDelivery(const std::shared_ptr<PortCore>& core, QObject* dispatcher) {
    QMetaObject::invokeMethod(
        dispatcher, [core] { DeliverOne(core); }, Qt::QueuedConnection);
}

// One dispatcher object per serving thread; the main thread's belongs to the application object.
QObject* DispatcherForCurrentThread() {
    thread_local QPointer<QObject> dispatcher;
    thread_local std::unique_ptr<QObject> owned;
    if (dispatcher.isNull()) {
        QCoreApplication* app = QCoreApplication::instance();
        if (app != nullptr && app->thread() == QThread::currentThread()) {
            dispatcher = new QObject(app);
        } else {
            owned = std::make_unique<QObject>();
            dispatcher = owned.get();
        }
    }
    return dispatcher.data();
}

} // namespace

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
        CFRetain(local);
    }
    CFDataRef data = message.hasData ? CFDataCreate(nullptr, message.bytes.data(),
                                                    static_cast<CFIndex>(message.bytes.size()))
                                     : nullptr;
    CFDataRef reply = callout ? callout(local, message.msgid, data, info) : nullptr;
    if (reply)
        CFRelease(reply);
    if (data)
        CFRelease(data);
    CFRelease(local);
}

} // namespace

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
    if (context && context->retain)
        context->retain(context->info);
    Registry()[key] = port->core;
    return port;
}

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
    QObject* dispatcher = nullptr;
    {
        std::unique_lock<std::mutex> lock(core->mutex);
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(sendTimeout > 0 ? sendTimeout : 0));
        while (core->valid && core->queue.size() >= static_cast<std::size_t>(kCFMessagePortQueueLimit)) {
            if (core->room.wait_until(lock, deadline) == std::cv_status::timeout &&
                core->queue.size() >= static_cast<std::size_t>(kCFMessagePortQueueLimit) && core->valid)
                return kCFMessagePortSendTimeout;
        }
        if (!core->valid)
            return kCFMessagePortIsInvalid;
        core->queue.push_back(std::move(message));
        dispatcher = core->dispatcher.data();
    }
    // Before the source is added the message just waits; adding the source posts one delivery per message.
    if (dispatcher)
        PostDelivery(core, dispatcher);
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
    thread_local CFRunLoopObject loop;
    return &loop;
}

void CFRunLoopAddSource(CFRunLoopRef, CFRunLoopSourceRef source, CFStringRef) {
    if (source == nullptr)
        return;
    QObject* dispatcher = DispatcherForCurrentThread();
    std::size_t waiting;
    {
        std::lock_guard<std::mutex> lock(source->core->mutex);
        if (!source->core->dispatcher.isNull())
            return;
        source->core->dispatcher = dispatcher;
        waiting = source->core->queue.size();
    }
    for (std::size_t i = 0; i < waiting; ++i)
        PostDelivery(source->core, dispatcher);
}
