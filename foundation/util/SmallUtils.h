#pragma once
// The foundation's small free functions: four-character codes, the one-byte text XOR, the repair of a saved
// window rectangle and MacBinary file names. (The wall clock, GetCurrentTimeSeconds, is in
// foundation/threads/ThreadFunctions.h.)

#include "foundation/strings/XString.h"
#include "platform/files/FilesTypes.h"

#include <array>
#include <cstdint>
#include <string>

// A saved window rectangle (16-bit edges, top/left/bottom/right).
struct Rect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

constexpr size_t kBinNameCapacity = 256;

// Four characters to a code, the first in the high byte; a shorter text fills with 0 bytes.
OSType OSTypeFromString(const char* text);
// The code as four characters and a terminator (a value per call, safe on any thread).
std::array<char, 5> OSTypeToString(OSType code);

// Every byte XORed with 0x27 (at most the first 512 bytes).
void XorXString(XString* text);
void XorBytes(std::string* text);

// Puts a rectangle that lies off the screen or is too small back to 13/600 across and 44/400 down.
void SanitizeWindowRect(Rect* rect);

// `out` (kBinNameCapacity bytes) = the name when it ends in ".bin" (any case), else at most its first 251
// bytes + ".bin".
void AppendBinSuffix(const char* name, char* out);
