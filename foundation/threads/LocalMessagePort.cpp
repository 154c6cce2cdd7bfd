#include "foundation/threads/LocalMessagePort.h"

#include <atomic>

namespace {

// The one-pointer cell the port's context holds. It is freed with the port, not at invalidation, so a
// message already taken off the queue still finds a cell (with no owner in it).
struct OwnerCell {
    std::atomic<void*> owner;
};

void FreeCell(const void* info) {
    delete static_cast<const OwnerCell*>(info);
}

} // namespace

CFMessagePortRef CreateLocalMessagePort(void* owner, CFStringRef name, CFMessagePortCallBack callout) {
    auto* cell = new OwnerCell{owner};
    CFMessagePortContext context{0, cell, nullptr, FreeCell, nullptr};
    Boolean shouldFreeInfo = false;
    CFMessagePortRef port = CFMessagePortCreateLocal(nullptr, name, callout, &context, &shouldFreeInfo);
    if (port == nullptr || shouldFreeInfo) {
        delete cell;
        return port;
    }
    CFRunLoopSourceRef source = CFMessagePortCreateRunLoopSource(nullptr, port, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    CFRelease(source);
    return port;
}

void* GetPortOwner(void* info) {
    return info ? static_cast<OwnerCell*>(info)->owner.load() : nullptr;
}

void InvalidateLocalMessagePort(CFMessagePortRef* port) {
    if (port == nullptr || *port == nullptr)
        return;
    CFMessagePortContext context{};
    CFMessagePortGetContext(*port, &context);
    if (context.info)
        static_cast<OwnerCell*>(context.info)->owner.store(nullptr);
    if (CFMessagePortIsValid(*port))
        CFMessagePortInvalidate(*port);
    CFRelease(*port);
    *port = nullptr;
}
