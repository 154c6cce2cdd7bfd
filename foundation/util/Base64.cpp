/*
 * Encodes and decodes Base64 through an OpenSSL EVP encode context, whose output comes in lines of
 * 64 characters, each ended by a newline. The length helpers size the callers' buffers. Encode and
 * Decode work in a private vector and copy only the counted bytes out. The std::string wrappers
 * allocate buffers from the helpers and return an empty string when the call fails. Both calls
 * return 0 on success and -1 on failure, and a null or empty source gives length 0 and success.
 */
#include "foundation/util/Base64.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {
constexpr uint32_t kLineChars = 64;

struct EncodeCtxFree {
    void operator()(EVP_ENCODE_CTX* c) const { EVP_ENCODE_CTX_free(c); }
};
using EncodeCtx = std::unique_ptr<EVP_ENCODE_CTX, EncodeCtxFree>;

// OpenSSL feeds its update functions an int length; larger inputs go in slices a multiple of 3 (encode)
// or 4 (decode) long so the output is the same as one call.
constexpr int kSlice = 1 << 24;
} // namespace

uint32_t Base64EncodedLength(uint32_t length) {
    // Counts 4 characters per started 3 bytes, plus one newline per line, a short last line
    // included. For example, 100 bytes give 102 / 3 * 4 = 136 characters and (136 + 63) / 64 = 3
    // lines, 139 in all. The sum is capped at UINT32_MAX, which Base64Encode refuses.
    const uint64_t chars = (static_cast<uint64_t>(length) + 2) / 3 * 4;
    const uint64_t lines = (chars + kLineChars - 1) / kLineChars;
    const uint64_t total = chars + lines;
    return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

uint32_t Base64DecodedCapacity(uint32_t length) {
    // Gives 3 bytes per started 4 characters, so newlines and padding make this an upper bound:
    // "QUJD" gives 3.
    return static_cast<uint32_t>((uint64_t(length) + 3) / 4 * 3);
}

int Base64Encode(const uint8_t* source, uint32_t length, uint8_t* out, uint32_t* outLength) {
    if (outLength == nullptr)
        return -1;
    if (source == nullptr || length == 0) {
        *outLength = 0;
        return 0;
    }
    const uint32_t need = Base64EncodedLength(length);
    // *outLength is in and out: it holds the buffer's room on entry and the count written on
    // return.
    if (out == nullptr || *outLength < need || need == UINT32_MAX)
        return -1;
    // The encoder writes a terminating NUL past its output, so it works in a buffer of its own and only the
    // counted bytes reach the caller; that also makes overlapping source and out safe.
    std::vector<unsigned char> tmp(static_cast<size_t>(need) + 1 + 80);
    EncodeCtx ctx(EVP_ENCODE_CTX_new());
    if (!ctx)
        return -1;
    EVP_EncodeInit(ctx.get());
    size_t total = 0;
    for (uint32_t done = 0; done < length;) {
        const int chunk = static_cast<int>(std::min<uint32_t>(length - done, kSlice / 3 * 3));
        int n = 0;
        if (EVP_EncodeUpdate(ctx.get(), tmp.data() + total, &n, source + done, chunk) != 1)
            return -1;
        total += static_cast<size_t>(n);
        done += static_cast<uint32_t>(chunk);
    }
    int n = 0;
    EVP_EncodeFinal(ctx.get(), tmp.data() + total, &n);
    total += static_cast<size_t>(n);
    // Requires the encoder's count to equal need, the size that was checked against *outLength, so
    // out receives exactly that many bytes.
    if (total != need)
        return -1;
    std::memcpy(out, tmp.data(), total);
    *outLength = static_cast<uint32_t>(total);
    return 0;
}

int Base64Decode(const char* source, uint32_t length, uint8_t* out, uint32_t* outLength) {
    if (outLength == nullptr)
        return -1;
    if (source == nullptr || length == 0) {
        *outLength = 0;
        return 0;
    }
    std::vector<unsigned char> tmp(static_cast<size_t>(Base64DecodedCapacity(length)) + 3);
    EncodeCtx ctx(EVP_ENCODE_CTX_new());
    if (!ctx)
        return -1;
    EVP_DecodeInit(ctx.get());
    size_t total = 0;
    bool failed = false;
    for (uint32_t done = 0; done < length && !failed;) {
        const int chunk = static_cast<int>(std::min<uint32_t>(length - done, kSlice));
        int n = 0;
        if (EVP_DecodeUpdate(ctx.get(), tmp.data() + total, &n,
                             reinterpret_cast<const unsigned char*>(source) + done, chunk) < 0)
            failed = true;
        total += static_cast<size_t>(n);
        done += static_cast<uint32_t>(chunk);
    }
    if (!failed) {
        int n = 0;
        if (EVP_DecodeFinal(ctx.get(), tmp.data() + total, &n) == 1)
            total += static_cast<size_t>(n);
    }
    // The decoded size is known only after decoding, so the caller's room is checked here rather
    // than up front.
    if (out == nullptr || total > *outLength)
        return -1;
    std::memcpy(out, tmp.data(), total);
    *outLength = static_cast<uint32_t>(total);
    return 0;
}

std::string Base64EncodeBytes(const std::string& bytes) {
    // Sizes the string exactly, for example 139 characters for 100 bytes. An empty result means
    // either empty input or a failure.
    std::string out(Base64EncodedLength(static_cast<uint32_t>(bytes.size())), '\0');
    uint32_t len = static_cast<uint32_t>(out.size());
    if (Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                     reinterpret_cast<uint8_t*>(out.data()), &len) != 0)
        return {};
    out.resize(len);
    return out;
}

std::string Base64DecodeText(const std::string& text) {
    // Starts from the upper bound, and the resize below cuts the string to the count actually
    // decoded.
    std::string out(Base64DecodedCapacity(static_cast<uint32_t>(text.size())), '\0');
    uint32_t len = static_cast<uint32_t>(out.size());
    if (Base64Decode(text.data(), static_cast<uint32_t>(text.size()), reinterpret_cast<uint8_t*>(out.data()),
                     &len) != 0)
        return {};
    out.resize(len);
    return out;
}
