#pragma once
// Conversions between Unicode names and length-prefixed byte strings (Str255) in one byte encoding. The
// info values only name the encoding, so any thread may use one at any time.

#include "platform/cf/MacTypes.h"
#include "platform/text/TextEncodings.h"

struct UnicodeToTextInfoObject;
using UnicodeToTextInfo = UnicodeToTextInfoObject*;
struct TextToUnicodeInfoObject;
using TextToUnicodeInfo = TextToUnicodeInfoObject*;

OSStatus CreateUnicodeToTextInfoByEncoding(TextEncoding encoding, UnicodeToTextInfo* info);
OSStatus CreateTextToUnicodeInfoByEncoding(TextEncoding encoding, TextToUnicodeInfo* info);
OSStatus DisposeUnicodeToTextInfo(UnicodeToTextInfo* info);
OSStatus DisposeTextToUnicodeInfo(TextToUnicodeInfo* info);

// unicodeLength is in bytes. A character the encoding lacks becomes "?"; a result longer than 255 bytes is
// cut at 255 (on a character boundary) and reported as -8785 (output buffer full).
OSStatus ConvertFromUnicodeToPString(UnicodeToTextInfo info, ByteCount unicodeLength, const UniChar* unicode,
                                     Str255 out);
// outputLength and *outputWritten are in bytes. Malformed input fails; a result that does not fit is cut
// and reported as -8785.
OSStatus ConvertFromPStringToUnicode(TextToUnicodeInfo info, ConstStringPtr text, ByteCount outputLength,
                                     ByteCount* outputWritten, UniChar* output);
