#pragma once
// Conversions between server byte texts (ISO Latin-1 or UTF-8), Unicode strings and length-prefixed byte
// names, and percent decoding of URL text.
//
// Converters are stateful and shared between threads, so every convert-and-flush on one runs under one
// process-wide lock; the four shared converters are made once by FoundationInitialize().

#include "foundation/strings/CString.h"
#include "foundation/strings/XString.h"
#include "platform/text/TextEncodingConverter.h"
#include "platform/text/UnicodeTextInfo.h"

#include <string>

// The shared converters; NULL until made, or when a converter could not be made.
extern TECObjectRef gConverterUTF8ToUnicode; // used by URLDecodeToCFString
extern TECObjectRef gConverterUnicodeToUTF8; // given by callers for UTF-8 servers
extern TECObjectRef gConverterUnicodeToText; // Unicode to ISO Latin-1: the default of CFStringToCString
extern TECObjectRef gConverterTextToUnicode; // ISO Latin-1 to Unicode: the default of CStringToUniCharsTEC

// Makes the four shared converters (once; later calls do nothing) and disposes of them again.
void CreateSharedConverters();
void DisposeSharedConverters();

// buffer[0] holds the room in bytes after it on entry and the bytes written on return; the UTF-16
// characters follow. A text longer than the room is cut at a character boundary and still counts as done.
// converter NULL: the shared text-to-Unicode one. False when there is no converter or the text is malformed.
bool CStringToUniCharsTEC(const char* text, UInt16* buffer, TECObjectRef converter);

// The whole text, whatever its length, into *out. When the conversion fails *out gets the text as ASCII
// (empty when it is not ASCII). decodePercent: *out is then percent-decoded. A NULL text leaves *out alone.
void CStringToCFString(const char* text, CString* out, TECObjectRef converter, bool decodePercent);

// The text into buffer (size bytes with the terminator), cut at a character boundary when it does not fit.
// converter NULL: the shared Unicode-to-text one. True when the converter did it; otherwise the buffer is
// filled in MacRoman ("" when even that fails) and the result is false. A NULL text gives false and leaves
// the buffer alone.
bool CFStringToCString(CFStringRef text, char* buffer, UInt32 size, TECObjectRef converter);

// Unicode names and Str255 byte names. info NULL: a MacRoman one made for the call. A character the
// encoding lacks becomes "?". False only when no info could be made, or (PString to Unicode) the bytes are
// malformed. C-string outputs need room for 256 bytes.
bool HFSUniStr255ToCString(const HFSUniStr255* name, char* out, UnicodeToTextInfo info);
bool HFSUniStr255ToPString(const HFSUniStr255* name, StringPtr out, UnicodeToTextInfo info);
bool UniCharsToCString(const UniChar* chars, UniCharCount count, char* out, UnicodeToTextInfo info);
bool PStringToHFSUniStr255(ConstStringPtr text, HFSUniStr255* name, TextToUnicodeInfo info);
bool CStringToHFSUniStr255(const char* text, HFSUniStr255* name, TextToUnicodeInfo info); // first 255 bytes

// 10-15 for A-F and a-f, the low four bits for the characters 42 to 63 (so 0-9 give 0-9), else 0.
int HexDigitValue(char c);
// "%xx" with two hex digits becomes that byte ("%00" excepted); everything else is copied. NULL gives "".
void URLDecodeCString(const char* text, XString* out);
// The same over UTF-16 characters: an escape is decoded only when both digits are hex characters below
// 256. *out is a new string the caller releases ("" for a NULL or empty text).
void URLDecodeCFString(CFStringRef text, CFStringRef* out);
// Percent-decodes the bytes, then reads them as UTF-8 with the shared converter.
void URLDecodeToCFString(const char* text, CString* out);
// Every byte but the ASCII letters and digits, "-._~" and the bytes of alsoKeep becomes "%XX" (upper-case
// hex digits). Letters are judged by value, so a single-byte locale never keeps the bytes of a UTF-8 letter.
std::string URLEncodeBytes(const std::string& text, const char* alsoKeep);
