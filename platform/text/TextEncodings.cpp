/*
 * Maps encoding numbers to iconv names and converts whole buffers to and from UTF-16 in the
 * machine's byte order. Convert opens its own descriptor on each call and closes it before
 * returning, growing the output as iconv needs. DecodeToUtf16 and EncodeFromUtf16 only choose the
 * direction and reinterpret bytes as 16-bit units.
 */
#include "platform/text/TextEncodings.h"

#include <cerrno>
#include <iconv.h>

namespace text {

namespace {

// Chosen at compile time, so the UTF-16 bytes iconv produces can be copied straight into char16_t.
constexpr const char* kNativeUtf16 = (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) ? "UTF-16LE" : "UTF-16BE";

bool Convert(const char* from, const char* to, const char* in, std::size_t inLength, std::string& out) {
    out.clear();
    if (from == nullptr || to == nullptr)
        return false;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    // Every encoding here takes at most four bytes per input byte.
    out.resize(inLength * 4 + 8);
    char* inPtr = const_cast<char*>(in);
    std::size_t inLeft = inLength;
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    bool ok = true;
    while (inLeft > 0) {
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1))
            continue;
        if (errno == E2BIG) {
            const std::size_t used = out.size() - outLeft;
            // Doubling keeps what is already written; outPtr is rebuilt because resize may move
            // the data.
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        ok = false; // EILSEQ (no such character / malformed) or EINVAL (cut in the middle of a character)
        break;
    }
    // Writes any closing shift sequence of the target encoding.
    if (ok && iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
        ok = false;
    const std::size_t used = out.size() - outLeft;
    iconv_close(cd);
    // On failure the output is emptied, so callers never see part of a conversion.
    out.resize(ok ? used : 0);
    return ok;
}

} // namespace

const char* IconvName(TextEncoding encoding) {
    switch (encoding) {
    case kTextEncodingMacRoman:
        return "MACINTOSH";
    case kTextEncodingUnicodeDefault:
        return kNativeUtf16;
    case kTextEncodingISOLatin1:
        return "ISO-8859-1";
    case kTextEncodingUS_ASCII:
        return "ASCII";
    case kTextEncodingUTF8:
        return "UTF-8";
    default:
        return nullptr;
    }
}

bool DecodeToUtf16(TextEncoding encoding, const char* bytes, std::size_t length, std::u16string& out) {
    std::string raw;
    out.clear();
    // A null IconvName makes Convert fail, so an unknown encoding comes back as false.
    if (!Convert(IconvName(encoding), kNativeUtf16, bytes, length, raw))
        return false;
    // Bytes halve into units: six bytes give three units.
    out.resize(raw.size() / 2);
    raw.copy(reinterpret_cast<char*>(out.data()), out.size() * 2);
    return true;
}

bool EncodeFromUtf16(TextEncoding encoding, const char16_t* chars, std::size_t count, std::string& out) {
    // count is in units, so the byte length is twice it.
    return Convert(kNativeUtf16, IconvName(encoding), reinterpret_cast<const char*>(chars), count * 2, out);
}

} // namespace text
