/*
 * Converts file-name bytes to and from CFStrings and tests whether a listed name names one item of
 * its folder. Bytes that fail to decode as UTF-8 are decoded as ISO Latin-1; outgoing names are
 * always UTF-8.
 */
#include "foundation/files/FileNames.h"

#include <cstring>
#include <vector>

CFStringRef CreateCFStringFromFileName(const std::string& bytes) {
    const UInt8* data = reinterpret_cast<const UInt8*>(bytes.data());
    const CFIndex length = static_cast<CFIndex>(bytes.size());
    CFStringRef s = CFStringCreateWithBytes(nullptr, data, length, kCFStringEncodingUTF8, false);
    if (s == nullptr)
        s = CFStringCreateWithBytes(nullptr, data, length, kCFStringEncodingISOLatin1, false);
    return s;
}

std::string FileNameFromCFString(CFStringRef name) {
    if (name == nullptr)
        return {};
    const CFIndex size =
        CFStringGetMaximumSizeForEncoding(CFStringGetLength(name), kCFStringEncodingUTF8) + 1;
    std::vector<char> buffer(static_cast<size_t>(size));
    // The buffer holds the largest possible UTF-8 size plus a NUL. A failed conversion gives "",
    // the same as null, and an embedded NUL ends the name.
    if (!CFStringGetCString(name, buffer.data(), size, kCFStringEncodingUTF8))
        return {};
    return std::string(buffer.data());
}

bool IsOwnItemName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

// name must not be null. A C string cannot hold a NUL inside it, so no NUL test is needed.
bool IsOwnItemAsciiName(const char* name) {
    return name[0] != 0 && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           std::strchr(name, '/') == nullptr;
}
