#pragma once
// Immutable reference-counted Unicode strings (UTF-16 code units) and their byte-encoding conversions.
// Create/Copy functions return a value the caller releases; Get functions borrow.

#include "platform/cf/CFBase.h"
#include "platform/text/TextEncodings.h"

#include <QString>
#include <cstdarg>

struct CFStringObject;
using CFStringRef = const CFStringObject*;

using CFStringEncoding = UInt32;
constexpr CFStringEncoding kCFStringEncodingMacRoman = kTextEncodingMacRoman;
constexpr CFStringEncoding kCFStringEncodingUnicode = kTextEncodingUnicodeDefault;
constexpr CFStringEncoding kCFStringEncodingISOLatin1 = kTextEncodingISOLatin1;
constexpr CFStringEncoding kCFStringEncodingASCII = kTextEncodingUS_ASCII;
constexpr CFStringEncoding kCFStringEncodingUTF8 = kTextEncodingUTF8;

using CFStringCompareFlags = CFOptionFlags;
constexpr CFStringCompareFlags kCFCompareCaseInsensitive = 1;
constexpr CFStringCompareFlags kCFCompareBackwards = 4;
constexpr CFStringCompareFlags kCFCompareAnchored = 8;

// A string that lives for the whole process (CFSTR("text")): retain and release leave it alone. Equal
// texts give the same value.
CFStringRef CFStringMakeConstantString(const char* ascii);
#define CFSTR(text) CFStringMakeConstantString("" text "")

// NULL when the bytes are not valid in the encoding (for ASCII: any byte of 0x80 or more).
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* text, CFStringEncoding encoding);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars, CFIndex count);
CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef text);
CFStringRef CFStringCreateWithSubstring(CFAllocatorRef alloc, CFStringRef text, CFRange range);

CFIndex CFStringGetLength(CFStringRef text);
UniChar CFStringGetCharacterAtIndex(CFStringRef text, CFIndex index);
void CFStringGetCharacters(CFStringRef text, CFRange range, UniChar* buffer);
// Writes the text and a terminating 0 into buffer; false (buffer unspecified) when the text does not fit
// in size bytes with its terminator or a character has no form in the encoding.
Boolean CFStringGetCString(CFStringRef text, char* buffer, CFIndex size, CFStringEncoding encoding);
// The most bytes length UTF-16 units can need in the encoding, without a terminator.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);

// Options: kCFCompareCaseInsensitive. Literal comparison of UTF-16 units otherwise.
CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options);
// Options: kCFCompareCaseInsensitive, kCFCompareBackwards, kCFCompareAnchored. {kCFNotFound, 0} when absent.
CFRange CFStringFind(CFStringRef text, CFStringRef find, CFStringCompareFlags options);
Boolean CFStringHasPrefix(CFStringRef text, CFStringRef prefix);
Boolean CFStringHasSuffix(CFStringRef text, CFStringRef suffix);

// printf-style formatting with one more conversion: %@ takes a CF value and inserts its description (a
// string's text). %s takes NUL-terminated bytes in UTF-8, read as MacRoman when they are not valid UTF-8.
// formatOptions is accepted for the familiar signature and must be NULL. NULL on a malformed format.
CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, const void* formatOptions, CFStringRef format,
                                     ...);
CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef alloc, const void* formatOptions,
                                                 CFStringRef format, va_list arguments);

// Bridges to Qt for code that works on QString (window code, path arithmetic).
QString CFStringGetQString(CFStringRef text); // NULL gives a null QString
CFStringRef CFStringCreateWithQString(const QString& text);
