#pragma once
// The growable byte buffer every SFTP packet passes through: big-endian integers, length-prefixed strings and
// big numbers, read from the front and written at the end. Bad input never stops the program: a violated
// limit is logged and the operation leaves the offsets sane (read <= end <= allocated). A buffer that holds
// what a server sent (peerData) logs the limits its reads break as connection errors and remembers it
// (broken), so that the request layer ends the session instead of decoding on.

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/uio.h>
#include <vector>

class SftpBuffer {
public:
    SftpBuffer(); // 4096 bytes, offsets 0
    ~SftpBuffer();
    SftpBuffer(const SftpBuffer&) = delete;
    SftpBuffer& operator=(const SftpBuffer&) = delete;

    // Zeroes the whole block, then releases it.
    void Free();
    // Both offsets 0; the block stays. Also forgets broken.
    void Clear();
    // Copies the bytes to the end (only reserves the space when bytes is null). False when out of memory.
    bool Append(const void* bytes, uint32_t length);
    // length new bytes at the end; nullptr when out of memory (outOfMemory is set).
    uint8_t* AppendSpace(uint32_t length);

    uint32_t Length() const { return end - offset; }
    const uint8_t* Ptr() const { return block.data() + offset; }
    uint32_t Allocated() const { return static_cast<uint32_t>(block.size()); }
    uint32_t ReadOffset() const { return offset; }
    uint32_t EndOffset() const { return end; }

    // Copies length unread bytes out; with fewer present nothing is copied, the shortage is logged, false.
    bool Get(void* out, uint32_t length);
    bool Consume(uint32_t length);
    bool ConsumeEnd(uint32_t length);

    void PutU8(uint8_t value);
    void PutU16(uint16_t value);
    void PutU32(uint32_t value);
    void PutU64(uint64_t value);
    // From an exhausted buffer a byte is 101 and the wider values 0; the shortage is logged.
    uint8_t GetU8();
    uint16_t GetU16();
    uint32_t GetU32();
    uint64_t GetU64();

    void PutString(const void* bytes, uint32_t length);
    void PutString(const std::string& bytes) { PutString(bytes.data(), static_cast<uint32_t>(bytes.size())); }
    void PutCString(const char* text);
    // A string's bytes (which may hold NULs); false, out emptied, on a bad length or a shortage. The length
    // is checked against the limit and the unread bytes before anything is allocated.
    bool GetString(std::string* out);
    // The same string left in place: valid until the buffer is next written or cleared.
    bool GetStringView(std::string_view* out);

    void PutBignum2(const BIGNUM* value);
    bool GetBignum2(BIGNUM* value);
    void PutBignum(const BIGNUM* value);
    bool GetBignum(BIGNUM* value);

    // The unread bytes in hexadecimal: two digits a byte, a blank after every second byte, "\r\n" after
    // every sixteenth and once at the end. Dump writes it to standard error.
    std::string HexDump() const;
    void Dump() const;

    bool peerData = false;    // the bytes came from the server
    bool broken = false;      // a read of peer data broke a limit or ran short
    bool outOfMemory = false; // a growth could not be allocated

private:
    // The level at which a read's limit is logged: a connection error for peer data.
    int ReadLimitLevel();
    bool Grow(uint64_t size);

    std::vector<uint8_t> block;
    uint32_t offset = 0;
    uint32_t end = 0;
};

// Waits until fd is ready for events (POLLIN or POLLOUT); false gives the transfer up.
using SftpStreamWait = std::function<bool(int fd, short events)>;

// Repeats read (or write) until length bytes have passed: length on success, 0 when the peer reports end of
// file, -1 on an error other than EINTR or EAGAIN; EAGAIN waits for the descriptor with poll. With a wait,
// no step blocks in the call itself: a socket is tried first and waited for through it only when not ready,
// another descriptor is waited for before each step; a wait that gives up ends the transfer with -1 and
// errno ECANCELED.
ssize_t SftpReadAll(int fd, void* bytes, size_t length, const SftpStreamWait& wait = {});
ssize_t SftpWriteAll(int fd, const void* bytes, size_t length, const SftpStreamWait& wait = {});
// The pieces (at most four) in order, as one whole transfer: one system call when the stream takes them.
ssize_t SftpWriteAll(int fd, const iovec* pieces, int count, const SftpStreamWait& wait = {});
// One read of what is there, up to length (waiting as SftpReadAll does): its count, 0 at the end, -1.
ssize_t SftpReadSome(int fd, void* bytes, size_t length, const SftpStreamWait& wait = {});
