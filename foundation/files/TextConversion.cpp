/*
 * Converts text between byte encodings, UTF-16 and length-prefixed names through the platform text
 * converters, and percent-decodes and -encodes URL text. Four shared converters are made and
 * disposed under one mutex; ConvertWhole and ConvertInto clear a converter's context, convert and
 * flush while holding that same mutex, so a converter a caller passes in needs no lock of its own.
 * The Str255 and HFSUniStr255 helpers make a MacRoman info for the call when none is given, and
 * both percent decoders share HexDigitValue.
 */
#include "foundation/files/TextConversion.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

TECObjectRef gConverterUTF8ToUnicode = nullptr;
TECObjectRef gConverterUnicodeToUTF8 = nullptr;
TECObjectRef gConverterUnicodeToText = nullptr;
TECObjectRef gConverterTextToUnicode = nullptr;

namespace {

// Guards every use of a converter, shared or given. A conversion and its flush run in one critical section:
// another thread's text between them would mix partial characters of two texts.
std::mutex gConverterMutex;
// Read and written only under gConverterMutex; it stays set until DisposeSharedConverters clears
// it.
bool gConvertersMade = false;

bool Accepted(OSStatus status) {
    // A full output buffer and a pending flush both count as progress: the caller goes on with
    // whatever was read and written.
    return status == noErr || status == kTECOutputBufferFullStatus || status == kTECNeedFlushStatus;
}

// Converts the whole input into out (growing it), under the lock. False on malformed input.
bool ConvertWhole(TECObjectRef converter, const UInt8* in, std::size_t length, std::string& out) {
    std::lock_guard<std::mutex> lock(gConverterMutex);
    // Drops state a previous text may have left, so a partial character never carries over into
    // this one.
    TECClearConverterContextInfo(converter);
    out.clear();
    // The chunk is twice the input plus 64 bytes (10 bytes give 84); when the output needs more,
    // the loop goes round again from where reading stopped.
    std::vector<UInt8> chunk(length * 2 + 64);
    std::size_t done = 0;
    while (done < length) {
        ByteCount read = 0, written = 0;
        const OSStatus status =
            TECConvertText(converter, in + done, length - done, &read, chunk.data(), chunk.size(), &written);
        // A call that neither reads nor writes makes no progress, so returning here keeps the loop
        // from spinning.
        if (!Accepted(status) || (read == 0 && written == 0))
            return false;
        out.append(reinterpret_cast<const char*>(chunk.data()), written);
        done += read;
    }
    ByteCount flushed = 0;
    // Collects the output still held inside the converter; its status is not checked, and flushed
    // stays 0 when there is nothing.
    TECFlushText(converter, chunk.data(), chunk.size(), &flushed);
    out.append(reinterpret_cast<const char*>(chunk.data()), flushed);
    return true;
}

// Converts as much as fits into out[0..room), cut at a character boundary, then appends what the flush gives
// as far as room remains. Returns the bytes written, or -1 on failure.
long ConvertInto(TECObjectRef converter, const UInt8* in, std::size_t length, UInt8* out, std::size_t room,
                 std::size_t flushScratch) {
    std::lock_guard<std::mutex> lock(gConverterMutex);
    TECClearConverterContextInfo(converter);
    ByteCount read = 0, written = 0;
    // A single call: input that does not fit in room is simply not read, and a full-output status
    // still counts as success.
    const OSStatus status = TECConvertText(converter, in, length, &read, out, room, &written);
    if (!Accepted(status))
        return -1;
    // Flush output lands in scratch first so that it can be cut to the room left in out.
    std::vector<UInt8> scratch(flushScratch);
    ByteCount flushed = 0;
    TECFlushText(converter, scratch.data(), scratch.size(), &flushed);
    // written never exceeds room; with room 10, written 8 and 4 bytes flushed, only 2 are copied.
    const std::size_t extra = std::min<std::size_t>(flushed, room - written);
    std::memcpy(out + written, scratch.data(), extra);
    return static_cast<long>(written + extra);
}

void MakeConverter(TECObjectRef* converter, TextEncoding from, TextEncoding to) {
    // A failed converter is left NULL, which every user tests for.
    if (TECCreateConverter(converter, from, to) != noErr)
        *converter = nullptr;
}

void DisposeConverter(TECObjectRef* converter) {
    // The pointer is reset, so a second dispose does nothing and a later CreateSharedConverters
    // can make it again.
    if (*converter)
        TECDisposeConverter(*converter);
    *converter = nullptr;
}

void PStringToC(const Str255 p, char* out) {
    // p[0] is the length, so out needs p[0] + 1 bytes, at most 256.
    std::memcpy(out, p + 1, p[0]);
    out[p[0]] = '\0';
}

bool IsHex(UniChar c) {
    // Only values below 256 reach isxdigit, which takes unsigned-char values; a wide character is
    // never a digit.
    return c < 256 && std::isxdigit(static_cast<unsigned char>(c));
}

} // namespace

void CreateSharedConverters() {
    std::lock_guard<std::mutex> lock(gConverterMutex);
    if (gConvertersMade)
        return;
    // The flag is set before the converters are made, so a converter that failed stays NULL until
    // DisposeSharedConverters runs.
    gConvertersMade = true;
    MakeConverter(&gConverterUTF8ToUnicode, kTextEncodingUTF8, kTextEncodingUnicodeDefault);
    MakeConverter(&gConverterUnicodeToUTF8, kTextEncodingUnicodeDefault, kTextEncodingUTF8);
    MakeConverter(&gConverterUnicodeToText, kTextEncodingUnicodeDefault, kTextEncodingISOLatin1);
    MakeConverter(&gConverterTextToUnicode, kTextEncodingISOLatin1, kTextEncodingUnicodeDefault);
}

void DisposeSharedConverters() {
    std::lock_guard<std::mutex> lock(gConverterMutex);
    DisposeConverter(&gConverterUTF8ToUnicode);
    DisposeConverter(&gConverterUnicodeToUTF8);
    DisposeConverter(&gConverterUnicodeToText);
    DisposeConverter(&gConverterTextToUnicode);
    gConvertersMade = false;
}

bool CStringToUniCharsTEC(const char* text, UInt16* buffer, TECObjectRef converter) {
    if (converter == nullptr)
        converter = gConverterTextToUnicode;
    if (converter == nullptr || text == nullptr || buffer == nullptr)
        return false;
    // The room is forced even so that only whole UTF-16 units fit: buffer[0] of 11 gives 10 bytes,
    // five units, written from buffer + 1.
    const std::size_t room = buffer[0] & ~1u;
    const long written = ConvertInto(converter, reinterpret_cast<const UInt8*>(text), std::strlen(text),
                                     reinterpret_cast<UInt8*>(buffer + 1), room, 255);
    // A failure leaves a count of 0.
    buffer[0] = static_cast<UInt16>(written < 0 ? 0 : written);
    return written >= 0;
}

void CStringToCFString(const char* text, CString* out, TECObjectRef converter, bool decodePercent) {
    if (text == nullptr || out == nullptr)
        return;
    if (converter == nullptr)
        converter = gConverterTextToUnicode;
    std::string units;
    CFStringRef made = nullptr;
    // Latin-1 gives every byte the character of the same number: no converter, lock or buffer is needed.
    if (converter != nullptr && converter == gConverterTextToUnicode)
        made = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text),
                                       static_cast<CFIndex>(std::strlen(text)), kCFStringEncodingISOLatin1,
                                       false);
    else if (converter != nullptr &&
             ConvertWhole(converter, reinterpret_cast<const UInt8*>(text), std::strlen(text), units))
        made = CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(units.data()),
                                            static_cast<CFIndex>(units.size() / 2));
    // Adopt takes over the created reference; when nothing was made, the C text itself is
    // assigned.
    if (made) {
        *out = CString::Adopt(made);
    } else {
        *out = text;
    }
    // Decoding after the conversion works on characters: "%e9" becomes the character U+00E9, not a
    // byte.
    if (decodePercent && out->Get()) {
        CFStringRef decoded = nullptr;
        URLDecodeCFString(out->Get(), &decoded);
        *out = decoded;
        CFRelease(decoded);
    }
}

bool CFStringToCString(CFStringRef text, char* buffer, UInt32 size, TECObjectRef converter) {
    if (text == nullptr || buffer == nullptr || size == 0)
        return false;
    if (converter == nullptr)
        converter = gConverterUnicodeToText;
    if (converter != nullptr) {
        const QString units = CFStringGetQString(text);
        const long written = ConvertInto(converter, reinterpret_cast<const UInt8*>(units.utf16()),
                                         static_cast<std::size_t>(units.size()) * 2,
                                         reinterpret_cast<UInt8*>(buffer), size - 1, 767);
        if (written >= 0) {
            // written is at most size - 1, so the terminator stays inside the buffer.
            buffer[written] = '\0';
            return true;
        }
    }
    // CFStringGetCString fails when the MacRoman text and its terminator do not fit, and the
    // buffer is then emptied; the result stays false even when this fallback succeeds.
    if (!CFStringGetCString(text, buffer, size, kCFStringEncodingMacRoman))
        buffer[0] = '\0';
    return false;
}

bool UniCharsToCString(const UniChar* chars, UniCharCount count, char* out, UnicodeToTextInfo info) {
    UnicodeToTextInfo own = nullptr;
    // An info is made only when the caller gives none, and it is disposed before returning.
    if (info == nullptr && CreateUnicodeToTextInfoByEncoding(kTextEncodingMacRoman, &own) != noErr)
        return false;
    Str255 p;
    // count * 2 is the input length in bytes.
    ConvertFromUnicodeToPString(info ? info : own, count * 2, chars, p);
    PStringToC(p, out);
    if (own)
        DisposeUnicodeToTextInfo(&own);
    return true;
}

bool HFSUniStr255ToCString(const HFSUniStr255* name, char* out, UnicodeToTextInfo info) {
    // Longer lengths are clamped to 255, the number of units an HFSUniStr255 holds.
    return UniCharsToCString(name->unicode, name->length > 255 ? 255 : name->length, out, info);
}

bool HFSUniStr255ToPString(const HFSUniStr255* name, StringPtr out, UnicodeToTextInfo info) {
    UnicodeToTextInfo own = nullptr;
    if (info == nullptr && CreateUnicodeToTextInfoByEncoding(kTextEncodingMacRoman, &own) != noErr)
        return false;
    ConvertFromUnicodeToPString(info ? info : own, (name->length > 255 ? 255 : name->length) * 2u,
                                name->unicode, out);
    if (own)
        DisposeUnicodeToTextInfo(&own);
    return true;
}

bool PStringToHFSUniStr255(ConstStringPtr text, HFSUniStr255* name, TextToUnicodeInfo info) {
    TextToUnicodeInfo own = nullptr;
    if (info == nullptr && CreateTextToUnicodeInfoByEncoding(kTextEncodingMacRoman, &own) != noErr)
        return false;
    ByteCount written = 0;
    // sizeof name->unicode is the array's size in bytes; written is in bytes too, hence the
    // halving into units.
    const OSStatus status =
        ConvertFromPStringToUnicode(info ? info : own, text, sizeof name->unicode, &written, name->unicode);
    name->length = static_cast<UInt16>(written / 2);
    if (own)
        DisposeTextToUnicodeInfo(&own);
    return status == noErr || status == kTECOutputBufferFullStatus;
}

bool CStringToHFSUniStr255(const char* text, HFSUniStr255* name, TextToUnicodeInfo info) {
    Str255 p;
    // A Str255 length byte holds at most 255, so longer text is cut; a NULL text gives an empty
    // name.
    const std::size_t length = text ? std::min<std::size_t>(std::strlen(text), 255) : 0;
    p[0] = static_cast<unsigned char>(length);
    if (length > 0)
        std::memcpy(p + 1, text, length);
    return PStringToHFSUniStr255(p, name, info);
}

int HexDigitValue(char c) {
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // '7' is 55, and 55 & 0x0F is 7; both decoders test for hex digits first, so the other
    // characters of this range never reach it from them.
    if (c >= 42 && c <= 63)
        return c & 0x0F;
    return 0;
}

void URLDecodeCString(const char* text, XString* out) {
    if (out == nullptr)
        return;
    const std::size_t length = text ? std::strlen(text) : 0;
    std::string result;
    result.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The bounds test keeps both digits inside the text; a "%" without two hex digits after it
        // is copied as it is.
        if (text[i] == '%' && i + 2 < length && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // "%41" gives 16 * 4 + 1 = 65, the byte 'A'.
            const char byte = static_cast<char>(16 * HexDigitValue(text[i + 1]) + HexDigitValue(text[i + 2]));
            if (byte == '\0') {
                result += text[i]; // "%00" stays as it is: a NUL would silently end the name here
                continue;
            }
            result += byte;
            i += 2;
        } else {
            result += text[i];
        }
    }
    *out = XString(result.c_str());
}

std::string URLEncodeBytes(const std::string& text, const char* alsoKeep) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // strchr also finds the terminator when asked for 0, so without the c != 0 test a NUL byte
        // would be kept rather than encoded.
        if (alnum || (c != 0 && (std::strchr("-._~", c) != nullptr || std::strchr(alsoKeep, c) != nullptr))) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // A space (0x20) becomes "%20", and the byte 0xE9 becomes "%E9".
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

void URLDecodeCFString(CFStringRef text, CFStringRef* out) {
    if (out == nullptr)
        return;
    const QString in = CFStringGetQString(text);
    QString result;
    result.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const UniChar c = in[i].unicode();
        // The IsHex tests guarantee both digits are below 256, so casting them to char loses
        // nothing.
        if (c == '%' && i + 2 < in.size() && IsHex(in[i + 1].unicode()) && IsHex(in[i + 2].unicode())) {
            const char16_t decoded =
                static_cast<char16_t>(16 * HexDigitValue(static_cast<char>(in[i + 1].unicode())) +
                                      HexDigitValue(static_cast<char>(in[i + 2].unicode())));
            if (decoded == 0) {
                result += in[i]; // as in the byte form: "%00" is kept
                continue;
            }
            // Each escape gives one UTF-16 unit no higher than 255, so "%C3%A9" gives two
            // characters, not one.
            result += QChar(decoded);
            i += 2;
        } else {
            result += in[i];
        }
    }
    *out = CFStringCreateWithQString(result);
}

void URLDecodeToCFString(const char* text, CString* out) {
    XString decoded;
    URLDecodeCString(text, &decoded);
    // A NULL Text() is passed as "", so *out is always set; when the shared UTF-8 converter is
    // NULL, CStringToCFString falls back to the text-to-Unicode one.
    CStringToCFString(decoded.Text() ? decoded.Text() : "", out, gConverterUTF8ToUnicode, false);
}
