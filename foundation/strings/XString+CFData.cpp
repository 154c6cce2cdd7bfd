/*
 * Moves XString bytes to and from CFData, and reads CFString text as MacRoman bytes. Each incoming
 * path stores its bytes through SetBytes, so a NUL byte ends the text.
 */
#include "foundation/strings/XString.h"

#include <string>

CFDataRef XString::CreateCFData() const {
    // Under the Create rule, the caller owns the returned CFData and must release it.
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                        static_cast<CFIndex>(text.size()));
}

XString::XString(CFDataRef data) {
    const CFIndex length = data != nullptr ? CFDataGetLength(data) : 0;
    if (length > 0)
        SetBytes(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), static_cast<std::size_t>(length));
}

XString& XString::operator=(CFStringRef source) {
    // MacRoman gives one byte per character, so the length and a terminator are room enough.
    const CFIndex size = source != nullptr ? CFStringGetLength(source) + 1 : 1;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // A NULL source, or text MacRoman cannot hold, leaves a single NUL, so the holder becomes a
    // non-null empty text.
    if (source == nullptr || !CFStringGetCString(source, bytes.data(), size, kCFStringEncodingMacRoman))
        bytes.assign(1, '\0');
    SetBytes(bytes.data(), bytes.size() - 1);
    return *this;
}
