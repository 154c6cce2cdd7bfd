/*
 * Immutable byte buffers on cf::Object: each points either into its own vector, which CFDataCreate
 * fills with a copy, or at caller bytes in the NoCopy form. The destructor frees borrowed bytes
 * with free() unless kCFAllocatorNull was given, and the accessors treat a null ref as empty.
 */
#include "platform/cf/CFData.h"

#include "platform/cf/CFObject.h"

#include <cstdlib>
#include <vector>

struct CFDataObject : cf::Object {
    std::vector<UInt8> owned;
    const UInt8* bytes = nullptr;
    CFIndex length = 0;
    bool freeBorrowed = false;
    ~CFDataObject() override {
        if (freeBorrowed)
            std::free(const_cast<UInt8*>(bytes));
    }
};

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    // Negative lengths and null bytes with a positive length give null; null bytes with length 0
    // make an empty buffer.
    if (length < 0 || (bytes == nullptr && length > 0))
        return nullptr;
    auto* data = new CFDataObject;
    data->owned.assign(bytes, bytes + length);
    data->bytes = data->owned.data();
    data->length = length;
    return data;
}

CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef, const UInt8* bytes, CFIndex length,
                                      CFAllocatorRef bytesDeallocator) {
    if (length < 0 || (bytes == nullptr && length > 0))
        return nullptr;
    auto* data = new CFDataObject;
    data->bytes = bytes;
    data->length = length;
    // Any deallocator but kCFAllocatorNull, including the default null pointer, means the
    // destructor frees the bytes.
    data->freeBorrowed = bytesDeallocator != kCFAllocatorNull;
    return data;
}

CFIndex CFDataGetLength(CFDataRef data) {
    return data ? data->length : 0;
}

const UInt8* CFDataGetBytePtr(CFDataRef data) {
    return data ? data->bytes : nullptr;
}
