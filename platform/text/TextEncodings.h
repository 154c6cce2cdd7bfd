#pragma once
// Text encoding numbers shared by the string values and the text converters, and the iconv conversions
// beneath them. MacRoman is iconv's "MACINTOSH".

#include <cstddef>
#include <cstdint>
#include <string>

using TextEncoding = uint32_t;

constexpr TextEncoding kTextEncodingMacRoman = 0;
constexpr TextEncoding kTextEncodingUnicodeDefault = 0x0100; // UTF-16 in the machine's byte order
constexpr TextEncoding kTextEncodingISOLatin1 = 0x0201;
constexpr TextEncoding kTextEncodingUS_ASCII = 0x0600;
constexpr TextEncoding kTextEncodingUTF8 = 0x08000100;

namespace text {

// The iconv name of an encoding number, or nullptr when this system does not convert it.
const char* IconvName(TextEncoding encoding);

// Whole-text conversions, each on a fresh iconv descriptor so any thread may call them. False when the
// encoding is unknown, the bytes are malformed, or a character has no form in the target encoding.
bool DecodeToUtf16(TextEncoding encoding, const char* bytes, std::size_t length, std::u16string& out);
bool EncodeFromUtf16(TextEncoding encoding, const char16_t* chars, std::size_t count, std::string& out);

} // namespace text
