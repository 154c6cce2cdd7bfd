#pragma once
// Immutable reference-counted byte buffers.

#include "platform/cf/CFBase.h"

struct CFDataObject;
using CFDataRef = const CFDataObject*;

// Copies the bytes.
CFDataRef CFDataCreate(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length);
// Borrows the bytes: kCFAllocatorNull never frees them (the caller keeps them alive while the value lives),
// kCFAllocatorDefault frees them with free() when the value goes.
CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length,
                                      CFAllocatorRef bytesDeallocator);
CFIndex CFDataGetLength(CFDataRef data);
const UInt8* CFDataGetBytePtr(CFDataRef data);
