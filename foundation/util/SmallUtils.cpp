/*
 * Small stateless helpers: packing four characters into an OSType and back, XOR with a one-byte
 * key over at most 512 bytes, resetting out-of-range window edges one axis at a time, and building
 * a name that ends in .bin inside a 256-byte buffer. The XString form of the XOR goes through the
 * std::string form, and no function keeps state between calls.
 */
#include "foundation/util/SmallUtils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {
constexpr unsigned char kXorKey = 0x27;
constexpr size_t kXorMaxBytes = 512;
constexpr int16_t kMaxScreenEdge = 3000;
constexpr int16_t kMinSide = 99;
constexpr Rect kFallbackRect = {44, 13, 400, 600};
constexpr size_t kBinNameKeep = 251;
constexpr const char* kBinSuffix = ".bin";
} // namespace

// Once a 0 byte or a null text is met, every later byte is 0 and text is not read further. So "ab"
// gives 'a'<<24 | 'b'<<16 and is never read past its terminator.
OSType OSTypeFromString(const char* text) {
    OSType code = 0;
    bool ended = text == nullptr;
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = ended ? 0 : static_cast<unsigned char>(text[i]);
        ended = ended || c == 0;
        code = (code << 8) | c;
    }
    return code;
}

// The high byte comes first, so a code built from a four-character text gives that text back. A 0
// byte inside the code shows as an early terminator.
std::array<char, 5> OSTypeToString(OSType code) {
    return {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
            static_cast<char>(code), '\0'};
}

void XorBytes(std::string* text) {
    if (text == nullptr)
        return;
    // Only the first 512 bytes change and a longer text keeps the rest as it is. Applying the XOR
    // twice restores the text.
    const size_t n = std::min(text->size(), kXorMaxBytes);
    for (size_t i = 0; i < n; ++i)
        (*text)[i] = static_cast<char>(static_cast<unsigned char>((*text)[i]) ^ kXorKey);
}

void SanitizeWindowRect(Rect* rect) {
    if (rect == nullptr)
        return;
    // Each axis is repaired on its own: a left edge of -5 replaces only left and right, with 13
    // and 600, and keeps top and bottom. A side of 99 or less also counts as too small, e.g. left
    // 100 with right 199, while a side of 100 is kept.
    if (rect->left < 0 || rect->right > kMaxScreenEdge || std::abs(rect->left - rect->right) <= kMinSide) {
        rect->left = kFallbackRect.left;
        rect->right = kFallbackRect.right;
    }
    if (rect->top < 0 || rect->bottom > kMaxScreenEdge || std::abs(rect->top - rect->bottom) <= kMinSide) {
        rect->top = kFallbackRect.top;
        rect->bottom = kFallbackRect.bottom;
    }
}

void AppendBinSuffix(const char* name, char* out) {
    if (out == nullptr)
        return;
    if (name == nullptr)
        name = "";
    const size_t len = std::strlen(name);
    const size_t suffixLen = std::strlen(kBinSuffix);
    // The check ignores case, so "a.BIN" is copied as it is, cut to at most 255 bytes plus the
    // terminator.
    if (len >= suffixLen && strcasecmp(name + len - suffixLen, kBinSuffix) == 0) {
        const size_t n = std::min(len, kBinNameCapacity - 1);
        std::memcpy(out, name, n);
        out[n] = '\0';
        return;
    }
    // The 251 kept bytes, the 4 suffix bytes and the terminator copied with the suffix fill
    // exactly the 256 bytes of out.
    const size_t n = std::min(len, kBinNameKeep);
    std::memcpy(out, name, n);
    std::memcpy(out + n, kBinSuffix, suffixLen + 1);
}

void XorXString(XString* text) {
    if (text == nullptr || text->Text() == nullptr)
        return;
    std::string bytes = text->Text();
    XorBytes(&bytes);
    // The key is not 0, but a text byte equal to it XORs to 0, which a byte string cannot hold: such a byte
    // ends the text, as it always did for NUL-terminated texts.
    *text = XString(bytes.c_str());
}
