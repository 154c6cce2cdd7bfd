#pragma once
// Reference-counted values in the shape the engine code was written against: every value starts with one
// reference owned by its creator; CFRetain adds one, CFRelease drops one and frees the value at zero.

#include "platform/cf/MacTypes.h"

#include <cstddef>

using CFIndex = long;
using CFOptionFlags = unsigned long;
using CFTimeInterval = double;
using CFTypeRef = const void*;

struct CFRange {
    CFIndex location;
    CFIndex length;
};
inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
    return CFRange{location, length};
}

constexpr CFIndex kCFNotFound = -1;

enum CFComparisonResult : CFIndex {
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1,
};

// Allocators only say who frees borrowed bytes: the default frees with free(), the null one never frees.
struct CFAllocatorObject;
using CFAllocatorRef = const CFAllocatorObject*;
extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFAllocatorRef kCFAllocatorNull;

// Takes one more reference and returns the value. NULL is not allowed, as with the original.
CFTypeRef CFRetain(CFTypeRef value);
// Drops one reference; the last one frees the value. NULL is not allowed.
void CFRelease(CFTypeRef value);
CFIndex CFGetRetainCount(CFTypeRef value);
