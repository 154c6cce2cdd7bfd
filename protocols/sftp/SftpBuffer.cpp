/*
 * Implements SftpBuffer as a byte vector with a read offset and an end offset. Writes reserve room
 * at the end through AppendSpace, which rewinds, compacts or grows the block. Reads take bytes
 * from the offset only after checking them against Length. Built on these are big-endian integers,
 * length-prefixed strings and two big-number forms. The free functions below move whole byte
 * ranges over a descriptor, optionally through a wait callback that lets a session stop waiting.
 */
#include "protocols/sftp/SftpBuffer.h"

#include "protocols/sftp/SftpConstants.h"
#include "protocols/sftp/SftpLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

SftpBuffer::SftpBuffer() {
    // A failed allocation here only sets outOfMemory.
    Grow(kSftpBufferInitial);
}

SftpBuffer::~SftpBuffer() {
    Free();
}

void SftpBuffer::Free() {
    // The contents are zeroed before release so packet bytes do not linger in freed memory.
    // Swapping with an empty vector releases the capacity, which clear would keep.
    std::fill(block.begin(), block.end(), 0);
    std::vector<uint8_t>().swap(block);
    offset = end = 0;
}

void SftpBuffer::Clear() {
    // outOfMemory is left as it is.
    offset = end = 0;
    broken = false;
}

bool SftpBuffer::Grow(uint64_t size) {
    try {
        // Sizes beyond 32 bits are refused like a failed allocation, since offsets are 32-bit.
        // resize zero-fills any new bytes.
        if (size > UINT32_MAX)
            throw std::bad_alloc();
        block.resize(static_cast<size_t>(size));
        return true;
    } catch (const std::bad_alloc&) {
        SftpLogConnectionError("buffer_append_space: out of memory (allocating %llu bytes)",
                               static_cast<unsigned long long>(size));
        outOfMemory = true;
        return false;
    }
}

uint8_t* SftpBuffer::AppendSpace(uint32_t length) {
    // An oversized length is only logged; the append still goes ahead.
    if (length > kSftpBufferMaxAppend)
        SftpLogPlain("buffer_append_space: len %u not supported", length);
    // An emptied buffer rewinds to the start, so its space is reused without a move.
    if (offset == end)
        offset = end = 0;
    // The strict test keeps one byte spare. Example: size 4096, offset 3000, end 3500, length
    // 1000. 4500 >= 4096, and the offset is past half, so 500 bytes move to the front (end 500).
    // Then 1500 fits without growing.
    while (uint64_t(end) + length >= block.size()) {
        if (offset > block.size() / 2) {
            std::memmove(block.data(), block.data() + offset, end - offset);
            end -= offset;
            offset = 0;
            continue;
        }
        const uint64_t grown = uint64_t(block.size()) + length + kSftpBufferGrowth;
        // Exceeding the allocation limit is only logged; Grow still refuses anything beyond 32
        // bits.
        if (grown >= kSftpBufferMaxAlloc)
            SftpLogPlain("buffer_append_space: alloc %llu not supported",
                         static_cast<unsigned long long>(grown));
        if (!Grow(grown))
            return nullptr;
    }
    // The pointer is valid only until the next growth or compaction.
    uint8_t* space = block.data() + end;
    end += length;
    return space;
}

bool SftpBuffer::Append(const void* bytes, uint32_t length) {
    uint8_t* space = AppendSpace(length);
    if (space == nullptr)
        return false;
    if (bytes != nullptr && length > 0)
        std::memcpy(space, bytes, length);
    return true;
}

int SftpBuffer::ReadLimitLevel() {
    // A buffer of the client's own data is logged at the plain level and never marked broken.
    if (!peerData)
        return kSftpLogPlain;
    broken = true;
    return kSftpLogConnection;
}

bool SftpBuffer::Get(void* out, uint32_t length) {
    // Nothing is consumed on failure; the offset stays where it was.
    if (length > Length()) {
        SftpLog(ReadLimitLevel(), "buffer_get: trying to get more bytes %u than in buffer %u", length,
                Length());
        return false;
    }
    std::memcpy(out, block.data() + offset, length);
    offset += length;
    return true;
}

bool SftpBuffer::Consume(uint32_t length) {
    if (length > Length()) {
        SftpLog(ReadLimitLevel(), "buffer_consume: trying to get more bytes than in buffer");
        return false;
    }
    offset += length;
    return true;
}

// Drops bytes from the end, not the front.
bool SftpBuffer::ConsumeEnd(uint32_t length) {
    if (length > Length()) {
        SftpLog(ReadLimitLevel(), "buffer_consume_end: trying to get more bytes than in buffer");
        return false;
    }
    end -= length;
    return true;
}

void SftpBuffer::PutU8(uint8_t value) {
    Append(&value, 1);
}

void SftpBuffer::PutU16(uint16_t value) {
    const uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
    Append(bytes, sizeof bytes);
}

void SftpBuffer::PutU32(uint32_t value) {
    const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                              uint8_t(value)};
    Append(bytes, sizeof bytes);
}

void SftpBuffer::PutU64(uint64_t value) {
    PutU32(uint32_t(value >> 32));
    PutU32(uint32_t(value));
}

uint8_t SftpBuffer::GetU8() {
    uint8_t value = kSftpEmptyByte;
    // On a shortage the byte keeps its preset value.
    Get(&value, 1);
    return value;
}

uint16_t SftpBuffer::GetU16() {
    uint8_t bytes[2];
    if (!Get(bytes, sizeof bytes))
        return 0;
    // Big-endian order: bytes 01 02 give 258.
    return uint16_t(bytes[0] << 8 | bytes[1]);
}

uint32_t SftpBuffer::GetU32() {
    uint8_t bytes[4];
    if (!Get(bytes, sizeof bytes))
        return 0;
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

uint64_t SftpBuffer::GetU64() {
    // The check covers all eight bytes, so a short buffer never loses a high word it could not
    // pair. The failing Get is called only for its log line.
    if (Length() < 8) {
        uint8_t bytes[8];
        Get(bytes, sizeof bytes); // logs the shortage
        return 0;
    }
    // The high word is read in its own statement because operand order inside one expression is
    // unspecified.
    const uint64_t high = GetU32();
    return high << 32 | GetU32();
}

void SftpBuffer::PutString(const void* bytes, uint32_t length) {
    PutU32(length);
    Append(bytes, length);
}

void SftpBuffer::PutCString(const char* text) {
    // A null text writes nothing, not even a length.
    if (text == nullptr) {
        SftpLogPlain("buffer_put_cstring: s == NULL");
        return;
    }
    PutString(text, static_cast<uint32_t>(std::strlen(text)));
}

bool SftpBuffer::GetString(std::string* out) {
    out->clear();
    std::string_view bytes;
    if (!GetStringView(&bytes))
        return false;
    try {
        out->assign(bytes);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
        // The offset is rewound past the length and the bytes, so the string can be read again.
        offset -= 4 + static_cast<uint32_t>(bytes.size());
        return false;
    }
    return true;
}

bool SftpBuffer::GetStringView(std::string_view* out) {
    *out = {};
    // With fewer than four bytes, GetU32 logs the shortage and consumes nothing.
    if (Length() < 4) {
        GetU32(); // logs the shortage
        return false;
    }
    const uint32_t length = GetU32();
    // The limit is checked first. Both failures below put back the four length bytes, so the
    // offset ends where it started.
    if (length > kSftpMaxPacket) {
        SftpLog(ReadLimitLevel(), "buffer_get_string: bad string length %u", length);
        offset -= 4;
        return false;
    }
    // On success the view points into the block, which AppendSpace may move or reallocate.
    if (length > Length()) {
        SftpLog(ReadLimitLevel(), "buffer_get: trying to get more bytes %u than in buffer %u", length,
                Length());
        offset -= 4;
        return false;
    }
    *out = std::string_view(reinterpret_cast<const char*>(Ptr()), length);
    offset += length;
    return true;
}

namespace {
// A temporary copy of a number's bytes, zeroed before it goes.
struct SecretBytes {
    explicit SecretBytes(size_t size) : bytes(size, 0) {}
    // Zeroes the copy on every exit path.
    ~SecretBytes() { std::fill(bytes.begin(), bytes.end(), 0); }
    std::vector<uint8_t> bytes;
};
} // namespace

// Writes the SSH mpint form. Zero is an empty string. Byte 0 is a spare leading zero, sent only
// when the magnitude's top bit is set. Example: 0x80 goes out as length 2 with bytes 00 80; 0x7f
// goes out as length 1 with byte 7f.
void SftpBuffer::PutBignum2(const BIGNUM* value) {
    if (BN_is_zero(value)) {
        PutU32(0);
        return;
    }
    const int size = BN_num_bytes(value) + 1;
    SecretBytes copy(static_cast<size_t>(size));
    const int written = BN_bn2bin(value, copy.bytes.data() + 1);
    if (written != size - 1)
        SftpLogPlain("buffer_put_bignum: BN_bn2bin() failed: oi %d != bin_size %d", written, size - 1);
    const int noHighBit = (copy.bytes[1] & 0x80) ? 0 : 1;
    // The two's complement covers every byte, the spare one included. noHighBit was decided on the
    // magnitude before this step.
    if (BN_is_negative(value)) {
        SftpLogPlain("negativ!");
        int carry = 1;
        for (int i = size - 1; i >= 0; --i) {
            const int sum = (copy.bytes[i] ^ 0xff) + carry;
            copy.bytes[i] = uint8_t(sum);
            carry = sum >> 8;
        }
    }
    PutString(copy.bytes.data() + noHighBit, static_cast<uint32_t>(size - noHighBit));
}

bool SftpBuffer::GetBignum2(BIGNUM* value) {
    std::string bytes;
    // An oversized string is refused only after it was read, so its bytes are consumed. BN_bin2bn
    // reads the bytes as an unsigned magnitude.
    if (!GetString(&bytes))
        return false;
    if (bytes.size() > kSftpMaxBignumBytes) {
        SftpLog(ReadLimitLevel(), "buffer_get_bignum2: cannot handle BN of size %zu", bytes.size());
        return false;
    }
    const bool ok = BN_bin2bn(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                              value) != nullptr;
    // The copy is zeroed before it is released.
    std::fill(bytes.begin(), bytes.end(), 0);
    return ok;
}

// Writes a 16-bit bit count and then the magnitude bytes, without any sign. Example: 0x0100 has 9
// bits, so the output is 00 09 01 00.
void SftpBuffer::PutBignum(const BIGNUM* value) {
    const int bits = BN_num_bits(value);
    const int size = (bits + 7) / 8;
    SecretBytes copy(static_cast<size_t>(size) + 1);
    const int written = BN_bn2bin(value, copy.bytes.data());
    if (written != size)
        SftpLogPlain("buffer_put_bignum: BN_bn2bin() failed: oi %d != bin_size %d", written, size);
    PutU16(uint16_t(bits));
    Append(copy.bytes.data(), static_cast<uint32_t>(std::max(written, 0)));
}

bool SftpBuffer::GetBignum(BIGNUM* value) {
    // GetU16 is called only to log the shortage.
    if (Length() < 2) {
        GetU16();
        return false;
    }
    // The bit count is rounded up to whole bytes: 9 bits give 2. If the size check or the length
    // check below fails, the two count bytes are already consumed.
    const uint32_t size = (uint32_t(GetU16()) + 7) / 8;
    if (size > kSftpMaxBignumBytes) {
        SftpLog(ReadLimitLevel(), "buffer_get_bignum: cannot handle BN of size %u", size);
        return false;
    }
    if (size > Length()) {
        SftpLog(ReadLimitLevel(), "buffer_get_bignum: input buffer too small");
        return false;
    }
    const bool ok = BN_bin2bn(Ptr(), static_cast<int>(size), value) != nullptr;
    // The offset advances even when BN_bin2bn fails.
    offset += size;
    return ok;
}

std::string SftpBuffer::HexDump() const {
    std::string out;
    char hex[4];
    // Example: the bytes 01 02 03 give "0102 03\r\n".
    for (uint32_t i = 0; i < Length(); ++i) {
        std::snprintf(hex, sizeof hex, "%02x", Ptr()[i]);
        out += hex;
        if (i % 2 == 1)
            out += ' ';
        if (i % 16 == 15)
            out += "\r\n";
    }
    out += "\r\n";
    return out;
}

void SftpBuffer::Dump() const {
    std::fputs(HexDump().c_str(), stderr);
}

namespace {
// On a descriptor that is no socket, sendmsg fails with ENOTSOCK. A blocking call falls back to
// writev. A non-blocking call returns the error, which tells WholeTransfer to wait before each
// step.
ssize_t WriteSome(int fd, iovec* pieces, int count, bool nonBlocking) {
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<size_t>(count);
    // A server that went away must not end the process with SIGPIPE.
    const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL | (nonBlocking ? MSG_DONTWAIT : 0));
    if (sent < 0 && errno == ENOTSOCK && !nonBlocking)
        return writev(fd, pieces, count);
    return sent;
}

// A socket is read without blocking; another descriptor only after its wait said it is ready.
ssize_t ReadSomeOf(int fd, uint8_t* at, size_t length, bool nonBlocking) {
    return nonBlocking ? recv(fd, at, length, MSG_DONTWAIT) : read(fd, at, length);
}

// once: the first step that moves bytes ends the transfer with its count. With a wait, each step first
// tries the stream without blocking and waits only when it is not ready: a busy stream costs one system
// call a step. A descriptor that is no socket cannot be tried so, and is waited for before every step.
template <class Step>
ssize_t WholeTransfer(int fd, size_t length, short waitEvent, const SftpStreamWait& wait, Step step,
                      bool once = false) {
    // ready marks that a wait has just reported the descriptor ready, so the pre-step wait is
    // skipped once. socket starts true until a step reports ENOTSOCK.
    size_t done = 0;
    bool ready = false;
    bool socket = true;
    while (done < length) {
        // Only a non-socket is waited for ahead of its step.
        if (wait && !ready && !socket && !wait(fd, waitEvent)) {
            errno = ECANCELED;
            return -1;
        }
        // A step is non-blocking only with a wait and a descriptor still taken for a socket.
        // Without a wait, steps block unless the descriptor itself is non-blocking.
        const ssize_t result = step(done, wait && socket);
        ready = false;
        if (result < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOTSOCK && wait && socket) {
                // The same step is retried, now with a wait before it.
                socket = false;
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!wait) {
                    // Without a wait, poll blocks with no timeout and its result is not checked;
                    // the step is simply tried again.
                    pollfd waiter{fd, waitEvent, 0};
                    poll(&waiter, 1, -1);
                } else if (!wait(fd, waitEvent)) {
                    errno = ECANCELED;
                    return -1;
                }
                ready = true;
                continue;
            }
            return -1;
        }
        // 0 means end of file on a read and is returned the same way on a write. A zero length
        // makes no system call and also returns 0.
        if (result == 0)
            return 0;
        if (once)
            return result;
        done += static_cast<size_t>(result);
    }
    return static_cast<ssize_t>(length);
}
} // namespace

ssize_t SftpReadAll(int fd, void* bytes, size_t length, const SftpStreamWait& wait) {
    auto* at = static_cast<uint8_t*>(bytes);
    return WholeTransfer(fd, length, POLLIN, wait, [&](size_t done, bool nonBlocking) {
        return ReadSomeOf(fd, at + done, length - done, nonBlocking);
    });
}

// Each step reads at the start of bytes with the whole length, which is sound only because once
// returns after the first step that moves bytes.
ssize_t SftpReadSome(int fd, void* bytes, size_t length, const SftpStreamWait& wait) {
    auto* at = static_cast<uint8_t*>(bytes);
    return WholeTransfer(
        fd, length, POLLIN, wait,
        [&](size_t, bool nonBlocking) { return ReadSomeOf(fd, at, length, nonBlocking); }, true);
}

ssize_t SftpWriteAll(int fd, const void* bytes, size_t length, const SftpStreamWait& wait) {
    const iovec piece{const_cast<void*>(bytes), length};
    return SftpWriteAll(fd, &piece, 1, wait);
}

ssize_t SftpWriteAll(int fd, const iovec* pieces, int count, const SftpStreamWait& wait) {
    constexpr int kMaxPieces = 4;
    // Pieces after the fourth are ignored and left out of the total.
    count = std::min(count, kMaxPieces);
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += pieces[i].iov_len;
    return WholeTransfer(fd, total, POLLOUT, wait, [&](size_t done, bool nonBlocking) {
        // Each step rebuilds the unsent pieces from done. Example: pieces of 10 and 20 bytes with
        // done 15: the first is skipped, leaving done at 5, and the second starts at its byte 5
        // with 15 bytes left.
        iovec rest[kMaxPieces];
        int left = 0;
        for (int i = 0; i < count; ++i) {
            if (done >= pieces[i].iov_len) {
                done -= pieces[i].iov_len;
                continue;
            }
            rest[left++] = {static_cast<uint8_t*>(pieces[i].iov_base) + done, pieces[i].iov_len - done};
            done = 0;
        }
        return WriteSome(fd, rest, left, nonBlocking);
    });
}
