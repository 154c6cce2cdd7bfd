#include "foundation/util/PasswordScramble.h"

#include "foundation/util/Base64.h"

#include <algorithm>

namespace {
constexpr unsigned char kKey = 0x6D;
constexpr unsigned char kOldKey = 0x3E;
// A stored byte of this value or more is followed by one filler byte.
constexpr unsigned char kFillerFrom = 181;
constexpr unsigned char kFillerKey = 0x51;
constexpr unsigned char kFillerAdd = 15;
} // namespace

std::string ScrambleBytes(const std::string& password) {
    const size_t n = std::min(password.size(), kMaxPasswordBytes);
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(password[i]);
        const auto s = static_cast<unsigned char>(b ^ kKey);
        out.push_back(static_cast<char>(s));
        if (s >= kFillerFrom) {
            const auto f = static_cast<unsigned char>((b ^ kFillerKey) + kFillerAdd);
            out.push_back(f <= 31 ? '.' : static_cast<char>(f));
        }
    }
    return out;
}

std::string UnscrambleBytes(const std::string& scrambled) {
    std::string out;
    out.reserve(scrambled.size());
    for (size_t i = 0; i < scrambled.size(); ++i) {
        const auto s = static_cast<unsigned char>(scrambled[i]);
        out.push_back(static_cast<char>(s ^ kKey));
        if (s >= kFillerFrom)
            ++i;
    }
    return out;
}

void ScramblePasswordBytes(std::string* password) {
    if (password == nullptr)
        return;
    std::string encoded = Base64EncodeBytes(ScrambleBytes(*password));
    if (!encoded.empty() && encoded.back() == '\n')
        encoded.pop_back();
    *password = kScrambledBase64Marker + encoded;
}

void UnscramblePasswordBytes(std::string* stored) {
    if (stored == nullptr || stored->empty())
        return;
    switch ((*stored)[0]) {
    case kScrambledBase64Marker:
        *stored = UnscrambleBytes(Base64DecodeText(stored->substr(1)));
        break;
    case kScrambledRawMarker:
        *stored = UnscrambleBytes(stored->substr(1));
        break;
    case kOldScrambledMarker: {
        std::string out = stored->substr(1);
        for (char& c : out)
            c = static_cast<char>(static_cast<unsigned char>(c) ^ kOldKey);
        *stored = out;
        break;
    }
    default:
        break;
    }
}

bool IsScrambledMarker(char c) {
    return c == kScrambledBase64Marker;
}

void ScramblePassword(XString* password) {
    if (password == nullptr)
        return;
    std::string bytes = password->Text() ? password->Text() : "";
    ScramblePasswordBytes(&bytes);
    *password = XString(bytes.c_str());
}

void UnscramblePassword(XString* stored) {
    if (stored == nullptr || stored->Text() == nullptr)
        return;
    std::string bytes = stored->Text();
    UnscramblePasswordBytes(&bytes);
    // A byte string ends at its first 0; a plain password never holds one.
    *stored = XString(bytes.c_str());
}
