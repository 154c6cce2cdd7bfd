/*
 * Implements the info handles as heap objects that hold only an encoding number, checked against
 * text::IconvName when they are created. Each conversion goes through the whole-text functions of
 * TextEncodings, which open a fresh descriptor per call, so the handles carry no converter state.
 * Results follow the Str255 convention: byte 0 holds the count, at most 255, and the characters
 * follow it.
 */
#include "platform/text/UnicodeTextInfo.h"

#include "platform/text/TextEncodingConverter.h"

#include <cstring>
#include <string>

struct UnicodeToTextInfoObject {
    TextEncoding encoding;
};
struct TextToUnicodeInfoObject {
    TextEncoding encoding;
};

OSStatus CreateUnicodeToTextInfoByEncoding(TextEncoding encoding, UnicodeToTextInfo* info) {
    if (info == nullptr)
        return paramErr;
    *info = nullptr;
    if (text::IconvName(encoding) == nullptr)
        return kTextUnsupportedEncodingErr;
    *info = new UnicodeToTextInfoObject{encoding};
    return noErr;
}

OSStatus CreateTextToUnicodeInfoByEncoding(TextEncoding encoding, TextToUnicodeInfo* info) {
    if (info == nullptr)
        return paramErr;
    *info = nullptr;
    if (text::IconvName(encoding) == nullptr)
        return kTextUnsupportedEncodingErr;
    *info = new TextToUnicodeInfoObject{encoding};
    return noErr;
}

OSStatus DisposeUnicodeToTextInfo(UnicodeToTextInfo* info) {
    if (info == nullptr)
        return paramErr;
    // Frees *info and clears it, so a second dispose through the same variable deletes a null
    // pointer.
    delete *info;
    *info = nullptr;
    return noErr;
}

OSStatus DisposeTextToUnicodeInfo(TextToUnicodeInfo* info) {
    if (info == nullptr)
        return paramErr;
    delete *info;
    *info = nullptr;
    return noErr;
}

OSStatus ConvertFromUnicodeToPString(UnicodeToTextInfo info, ByteCount unicodeLength, const UniChar* unicode,
                                     Str255 out) {
    if (info == nullptr || out == nullptr || (unicode == nullptr && unicodeLength > 0))
        return paramErr;
    // Bytes become units; an odd last byte is ignored.
    const std::size_t count = unicodeLength / 2;
    std::string result;
    std::string piece;
    OSStatus status = noErr;
    for (std::size_t i = 0; i < count;) {
        // One character at a time, so that a character the encoding lacks only costs itself.
        const bool pair = unicode[i] >= 0xD800 && unicode[i] < 0xDC00 && i + 1 < count &&
                          unicode[i + 1] >= 0xDC00 && unicode[i + 1] < 0xE000;
        const std::size_t units = pair ? 2 : 1;
        if (!text::EncodeFromUtf16(info->encoding, reinterpret_cast<const char16_t*>(unicode + i), units,
                                   piece))
            piece = "?";
        // Stops before the piece that would pass 255 bytes, so the result ends on a character
        // boundary: with 254 bytes so far, a two-byte piece ends the loop.
        if (result.size() + piece.size() > 255) {
            status = kTECOutputBufferFullStatus;
            break;
        }
        result += piece;
        i += units;
    }
    // Written even when the input did not fit, so out always holds a well-formed string of what
    // did fit.
    out[0] = static_cast<unsigned char>(result.size());
    std::memcpy(out + 1, result.data(), result.size());
    return status;
}

OSStatus ConvertFromPStringToUnicode(TextToUnicodeInfo info, ConstStringPtr text, ByteCount outputLength,
                                     ByteCount* outputWritten, UniChar* output) {
    if (outputWritten)
        *outputWritten = 0;
    if (info == nullptr || text == nullptr || (output == nullptr && outputLength > 0))
        return paramErr;
    std::u16string units;
    // text[0] is the length byte; the characters start after it.
    if (!text::DecodeToUtf16(info->encoding, reinterpret_cast<const char*>(text + 1), text[0], units))
        return kTextMalformedInputErr;
    std::size_t fit = units.size();
    OSStatus status = noErr;
    // For example, 5 units and 6 bytes of room give fit 3; if unit 3 is a high surrogate, fit
    // drops to 2.
    if (fit * 2 > outputLength) {
        fit = outputLength / 2;
        if (fit > 0 && units[fit - 1] >= 0xD800 && units[fit - 1] < 0xDC00)
            --fit; // never split a surrogate pair
        status = kTECOutputBufferFullStatus;
    }
    std::memcpy(output, units.data(), fit * 2);
    if (outputWritten)
        *outputWritten = fit * 2;
    return status;
}
