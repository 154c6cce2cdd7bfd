#pragma once
// Internal to platform/cf: the common base of every reference-counted value.

#include "platform/cf/CFBase.h"

#include <atomic>

namespace cf {

class Object {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    void Retain() const { refs.fetch_add(1, std::memory_order_relaxed); }
    // True when this was the last reference.
    bool Release() const { return refs.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    CFIndex Count() const { return refs.load(std::memory_order_relaxed); }
    // Constant strings live for the whole process: retain and release leave them alone.
    bool immortal = false;

private:
    mutable std::atomic<CFIndex> refs{1};
};

inline const Object* AsObject(CFTypeRef value) {
    return static_cast<const Object*>(value);
}

} // namespace cf
