#pragma once
// The small fixed-size types that the desktop interfaces this code was designed around pass by value.

#include <cstdint>

using UInt8 = uint8_t;
using SInt8 = int8_t;
using UInt16 = uint16_t;
using SInt16 = int16_t;
using UInt32 = uint32_t;
using SInt32 = int32_t;
using UInt64 = uint64_t;
using SInt64 = int64_t;
using Boolean = unsigned char;
using UniChar = uint16_t;
using UniCharCount = unsigned long;
using ByteCount = unsigned long;
using ByteOffset = unsigned long;
using OSStatus = int32_t;
using OSErr = int16_t;

constexpr OSErr noErr = 0;
constexpr OSErr paramErr = -50;
constexpr OSErr memFullErr = -108;

// A length-prefixed byte string of at most 255 bytes.
using Str255 = unsigned char[256];
using StringPtr = unsigned char*;
using ConstStringPtr = const unsigned char*;

// A length-prefixed Unicode name of at most 255 UTF-16 characters, as file systems hand out names.
struct HFSUniStr255 {
    UInt16 length;
    UniChar unicode[255];
};
