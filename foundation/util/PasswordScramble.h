#pragma once
// The reversible forms in which preferences and server records keep passwords, told by their first byte:
// "$" Base64 of the scrambled bytes (what ScramblePassword writes), "#" the scrambled bytes themselves, "*"
// an older single-key form; any other text is a plain password.
//
// Scrambled bytes may hold 0 (a password byte 'm' scrambles to it), so every form travels with its length
// in a std::string and is never read as NUL-terminated text.

#include "foundation/strings/XString.h"

#include <string>

constexpr char kScrambledBase64Marker = '$';
constexpr char kScrambledRawMarker = '#';
constexpr char kOldScrambledMarker = '*';
constexpr size_t kMaxPasswordBytes = 512;

// The scrambled bytes of a password, without a marker (at most kMaxPasswordBytes of it are used).
std::string ScrambleBytes(const std::string& password);
// The password of scrambled bytes (no marker).
std::string UnscrambleBytes(const std::string& scrambled);

// "$" + the Base64 text of the scrambled bytes, without the encoder's final line break (a NULL text counts
// as "").
void ScramblePassword(XString* password);
void ScramblePasswordBytes(std::string* password);
// The plain form of any stored form; texts without a known marker are left as they are.
void UnscramblePassword(XString* stored);
void UnscramblePasswordBytes(std::string* stored);
bool IsScrambledMarker(char c);
