#pragma once
// Base64 in OpenSSL's line format: a line break after every 64 characters and one after the last line.

#include <cstdint>
#include <string>

// The exact number of bytes Base64Encode writes for `length` input bytes; callers size their buffers by it.
uint32_t Base64EncodedLength(uint32_t length);

// The most bytes Base64Decode can write for `length` input characters.
uint32_t Base64DecodedCapacity(uint32_t length);

// *outLength holds the capacity of `out` on entry and the bytes written on return. Returns 0, or -1 when
// outLength is NULL or the capacity is below Base64EncodedLength(length) (nothing is written then). A NULL
// source or length 0 writes nothing. `out` may overlap `source`.
int Base64Encode(const uint8_t* source, uint32_t length, uint8_t* out, uint32_t* outLength);

// *outLength holds the capacity of `out` on entry and the bytes written on return. Returns 0, or -1 when
// outLength is NULL or the decoded bytes do not fit. Characters the decoder rejects end the decoding
// quietly; what it yielded until then is the result. `out` may overlap `source`.
int Base64Decode(const char* source, uint32_t length, uint8_t* out, uint32_t* outLength);

// Convenience forms over byte strings.
std::string Base64EncodeBytes(const std::string& bytes);
std::string Base64DecodeText(const std::string& text);
