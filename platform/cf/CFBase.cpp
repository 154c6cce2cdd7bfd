/*
 * Implements the reference-counting calls over cf::Object and the two allocator constants: the
 * default one is a null pointer and the null one is a static object marked as not freeing bytes.
 */
#include "platform/cf/CFBase.h"

#include "platform/cf/CFObject.h"

struct CFAllocatorObject {
    bool freesBytes;
};

namespace {
const CFAllocatorObject gNullAllocator{false};
}

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFAllocatorRef kCFAllocatorNull = &gNullAllocator;

CFTypeRef CFRetain(CFTypeRef value) {
    const cf::Object* object = cf::AsObject(value);
    // Immortal objects are never counted, so retain and release leave them alone.
    if (!object->immortal)
        object->Retain();
    return value;
}

void CFRelease(CFTypeRef value) {
    const cf::Object* object = cf::AsObject(value);
    if (!object->immortal && object->Release())
        delete object;
}

CFIndex CFGetRetainCount(CFTypeRef value) {
    return cf::AsObject(value)->Count();
}
