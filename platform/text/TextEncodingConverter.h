#pragma once
// Stateful text converters between two encodings, on iconv. A converter keeps partial input between calls
// like the one it stands in for, so one converter must not be used by two threads at once: callers that
// share one serialise their calls.

#include "platform/cf/MacTypes.h"
#include "platform/text/TextEncodings.h"

struct TECObject;
using TECObjectRef = TECObject*;
using ConstTextPtr = const UInt8*;
using TextPtr = UInt8*;

// Statuses besides noErr. The first two still mean "converted what fitted".
constexpr OSStatus kTECOutputBufferFullStatus = -8785; // stopped because the output was full
constexpr OSStatus kTECNeedFlushStatus = -8784;        // input held back; TECFlushText gives it out
constexpr OSStatus kTECPartialCharErr = -8783;         // the input ended inside a character
constexpr OSStatus kTextUnsupportedEncodingErr = -8738;
constexpr OSStatus kTextMalformedInputErr = -8739; // malformed input, or a character the target lacks

OSStatus TECCreateConverter(TECObjectRef* converter, TextEncoding from, TextEncoding to);
OSStatus TECDisposeConverter(TECObjectRef converter);
// Forgets partial input and shift state.
OSStatus TECClearConverterContextInfo(TECObjectRef converter);
OSStatus TECConvertText(TECObjectRef converter, ConstTextPtr input, ByteCount inputLength,
                        ByteCount* inputRead, TextPtr output, ByteCount outputLength,
                        ByteCount* outputWritten);
OSStatus TECFlushText(TECObjectRef converter, TextPtr output, ByteCount outputLength,
                      ByteCount* outputWritten);
