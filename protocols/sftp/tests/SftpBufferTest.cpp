/*
 * Checks SftpBuffer, a growable block read between a read offset and an end offset, together with
 * the whole-transfer helpers SftpReadAll and SftpWriteAll. The cases cover the growth and
 * compaction policy, big-endian puts and gets, how shortfalls are logged, and the rule that only
 * buffers holding peer data are marked broken. They also cover both bignum encodings, the hex dump
 * and Free, and reads on pipes and sockets that either wait or give up. Log output is captured by
 * installing an SftpLogSink with SftpLogScope for the test's duration.
 */
#include "protocols/sftp/SftpBuffer.h"
#include "protocols/sftp/SftpConstants.h"
#include "protocols/sftp/SftpLog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <openssl/bn.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Returns the unread bytes, from the read offset to the end offset, as a string for exact byte
// comparison.
std::string Unread(const SftpBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.Ptr()), b.Length());
}

// The ordering every operation must keep: read offset ≤ end offset ≤ allocated size.
bool Sane(const SftpBuffer& b) {
    return b.ReadOffset() <= b.EndOffset() && b.EndOffset() <= b.Allocated();
}

// Joins the lines a sink collected, for one comparison.
std::string Lines(SftpLogSink& sink) {
    std::string all;
    for (const std::string& line : sink.Take())
        all += line;
    return all;
}

TEST(SftpBuffer, GrowsByTheRequestPlusSlackAndReusesAnEmptiedBlock) {
    SftpBuffer b;
    // A new buffer starts with a 4096-byte block.
    EXPECT_EQ(b.Allocated(), 4096u);
    const std::string bytes(5000, 'x');
    ASSERT_TRUE(b.Append(bytes.data(), 5000));
    EXPECT_EQ(b.Allocated(), 41864u); // 4096 + 5000 + 32768

    // Consuming all 5000 bytes leaves the buffer empty, so the next put starts at offset 0 instead
    // of appending at 5000.
    ASSERT_TRUE(b.Consume(5000));
    b.PutU8(7);
    EXPECT_EQ(b.ReadOffset(), 0u) << "an emptied buffer starts again at the front";
    EXPECT_EQ(b.EndOffset(), 1u);

    // More than half read: the unread bytes move to the front instead of the block growing.
    SftpBuffer c;
    const std::string first(3000, 'a');
    c.Append(first.data(), 3000);
    // Here 2500 of 3000 bytes have been read, and adding 2000 would end at 5000, past the 4096
    // block. The 500 unread bytes are moved to the front instead, giving 2500 bytes in the same
    // block.
    c.Consume(2500);
    c.Append(first.data(), 2000);
    EXPECT_EQ(c.Allocated(), 4096u);
    EXPECT_EQ(c.ReadOffset(), 0u);
    EXPECT_EQ(c.Length(), 2500u);
}

TEST(SftpBuffer, IntegersAndStringsAreBigEndian) {
    SftpBuffer b;
    // The high 32-bit word is written first, each word big-endian.
    b.PutU64(0x0000000100000002ull);
    EXPECT_EQ(Unread(b), std::string("\0\0\0\1\0\0\0\2", 8));
    b.Clear();
    b.PutU16(0x0102);
    b.PutU32(0x03040506);
    // PutCString writes a 4-byte length and the bytes without their NUL. PutString takes an
    // explicit length, so an embedded NUL is kept.
    b.PutCString("ab");
    b.PutString("c\0d", 3);
    // 2 + 4 + (4 + 2) + (4 + 3) = 19 bytes.
    EXPECT_EQ(Unread(b), std::string("\1\2\3\4\5\6\0\0\0\2ab\0\0\0\3c\0d", 19));
    EXPECT_EQ(b.GetU16(), 0x0102);
    EXPECT_EQ(b.GetU32(), 0x03040506u);
    std::string text;
    ASSERT_TRUE(b.GetString(&text));
    EXPECT_EQ(text, "ab");
    ASSERT_TRUE(b.GetString(&text));
    EXPECT_EQ(text, std::string("c\0d", 3));
    EXPECT_EQ(b.Length(), 0u);
}

TEST(SftpBuffer, ShortagesAreLoggedAndNoOffsetPassesAnother) {
    SftpLogSink sink;
    SftpLogScope scope(&sink);
    SftpBuffer b;
    // A get from an empty buffer returns kSftpEmptyByte, and the note has no "connection error"
    // prefix because this buffer is not peer data.
    EXPECT_EQ(b.GetU8(), kSftpEmptyByte);
    EXPECT_EQ(Lines(sink), "buffer_get: trying to get more bytes 1 than in buffer 0\r\n");

    b.PutU8(1);
    // With only one byte present, these four calls each fail without moving any offset, and each
    // logs one line.
    EXPECT_EQ(b.GetU32(), 0u);
    EXPECT_EQ(b.GetU64(), 0u);
    EXPECT_FALSE(b.Consume(2));
    EXPECT_FALSE(b.ConsumeEnd(2));
    EXPECT_TRUE(Sane(b));
    EXPECT_EQ(b.Length(), 1u) << "a failed get leaves the byte in place";
    EXPECT_EQ(sink.Take().size(), 4u);
    // ConsumeEnd drops bytes from the end, so after it the buffer is empty and a one-byte Consume
    // fails.
    EXPECT_TRUE(b.ConsumeEnd(1));
    EXPECT_FALSE(b.Consume(1));
    EXPECT_EQ(b.Length(), 0u);
    EXPECT_TRUE(Sane(b));
    EXPECT_FALSE(b.broken) << "our own buffer's shortages are notes";
}

// The string length is checked against the size limit and against the bytes present before any
// output is built. On failure out is cleared, broken is set and the read offset goes back to 0, so
// even the length word is left unread. The first case has length 0x00040001 = 262145, over the
// limit; the third claims 5 bytes where only 3 follow.
TEST(SftpBuffer, PeerStringsAreCheckedBeforeAnythingIsAllocated) {
    SftpLogSink sink;
    SftpLogScope scope(&sink);
    struct Case {
        std::string bytes;
        const char* line;
    } cases[] = {
        {std::string("\x00\x04\x00\x01", 4),
         "connection error: buffer_get_string: bad string length 262145\r\n"},
        {std::string("\xff\xff\xff\xff", 4),
         "connection error: buffer_get_string: bad string length 4294967295\r\n"},
        {std::string("\x00\x00\x00\x05"
                     "abc",
                     7),
         "connection error: buffer_get: trying to get more bytes 5 than in buffer 3\r\n"},
    };
    for (const Case& c : cases) {
        SftpBuffer b;
        b.peerData = true;
        b.Append(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        std::string out = "old";
        EXPECT_FALSE(b.GetString(&out));
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(b.broken);
        EXPECT_EQ(b.ReadOffset(), 0u);
        EXPECT_EQ(Lines(sink), c.line);
    }
}

// PutBignum2 writes a 4-byte length and big-endian bytes, adding a leading zero when the top bit
// is set. PutBignum writes a 16-bit bit count and then the magnitude.
TEST(SftpBuffer, BigNumbersInBothForms) {
    SftpLogSink sink;
    SftpLogScope scope(&sink);
    BIGNUM* n = BN_new();
    BIGNUM* back = BN_new();
    ASSERT_TRUE(BN_hex2bn(&n, "80ff"));
    SftpBuffer b;
    b.PutBignum2(n);
    EXPECT_EQ(Unread(b), std::string("\0\0\0\3\0\x80\xff", 7)) << "the top bit set gets a leading 0";
    ASSERT_TRUE(b.GetBignum2(back));
    EXPECT_EQ(BN_cmp(n, back), 0);

    // GetBignum2 consumed the earlier bytes, so Unread shows only this number; 0x7f01 has its top
    // bit clear and needs no padding byte.
    ASSERT_TRUE(BN_hex2bn(&n, "7f01"));
    b.PutBignum2(n);
    EXPECT_EQ(Unread(b), std::string("\0\0\0\2\x7f\x01", 6));
    b.Clear();

    // A negative value is logged and written in two's complement, so -1 becomes the single byte
    // 0xff.
    ASSERT_TRUE(BN_hex2bn(&n, "-1"));
    b.PutBignum2(n);
    EXPECT_EQ(Unread(b), std::string("\0\0\0\1\xff", 5)) << "two's complement";
    EXPECT_EQ(Lines(sink), "negativ!\r\n");
    b.Clear();

    ASSERT_TRUE(BN_hex2bn(&n, "80ff"));
    // 0x80ff has 16 significant bits, so the count word is 0x0010.
    b.PutBignum(n);
    EXPECT_EQ(Unread(b), std::string("\0\x10\x80\xff", 4)) << "16-bit bit count, then the magnitude";
    ASSERT_TRUE(b.GetBignum(back));
    EXPECT_EQ(BN_cmp(n, back), 0);

    // Claims 16 bits, which is two bytes, but only one byte follows, so the get fails and logs.
    b.PutU16(16);
    b.PutU8(1);
    EXPECT_FALSE(b.GetBignum(back));
    EXPECT_EQ(Lines(sink), "buffer_get_bignum: input buffer too small\r\n");
    BN_free(n);
    BN_free(back);
}

TEST(SftpBuffer, HexDumpGroupsPairsAndLines) {
    SftpBuffer b;
    for (int i = 0; i < 17; ++i)
        b.PutU8(uint8_t(i));
    // Each byte is two hex digits, pairs are separated by a space and each line of 16 bytes ends
    // in CRLF, so the 17th byte starts a second line.
    EXPECT_EQ(b.HexDump(), "0001 0203 0405 0607 0809 0a0b 0c0d 0e0f \r\n10\r\n");
}

TEST(SftpBuffer, FreeZeroesAndReleasesTheBlock) {
    SftpBuffer b;
    b.PutCString("secret");
    b.Free();
    // After Free there is no block at all; the put below allocates a new one.
    EXPECT_EQ(b.Allocated(), 0u);
    EXPECT_EQ(b.Length(), 0u);
    b.PutU8(1); // a freed buffer grows again
    EXPECT_EQ(b.Length(), 1u);
}

TEST(SftpBuffer, WholeTransferWaitsOutAFullPipeAndReportsTheEnd) {
    int fds[2];
    // Non-blocking ends make the writer get EAGAIN once the pipe fills, and SftpWriteAll must wait
    // for the reader rather than fail.
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    // Far more than a pipe holds: the writer meets EAGAIN and must wait for the reader.
    const std::string payload(1 << 20, 'k');
    std::string received(payload.size(), '\0');
    ssize_t readResult = 0;
    // The reader thread fills received concurrently; readResult is read only after join.
    std::thread reader([&] { readResult = SftpReadAll(fds[0], received.data(), received.size()); });
    EXPECT_EQ(SftpWriteAll(fds[1], payload.data(), payload.size()), ssize_t(payload.size()));
    reader.join();
    EXPECT_EQ(readResult, ssize_t(payload.size()));
    EXPECT_EQ(received, payload);

    // Two bytes and then end of file: a 4-byte read returns 0 rather than a partial count.
    SftpWriteAll(fds[1], "ab", 2);
    close(fds[1]);
    char more[4];
    EXPECT_EQ(SftpReadAll(fds[0], more, sizeof more), 0) << "end of file before the whole length";
    close(fds[0]);
    // An invalid descriptor returns -1.
    EXPECT_EQ(SftpReadAll(-1, more, 1), -1);
}

// A session's stream is read through a wait that watches for a stop. A socket that holds bytes is read
// without it; an empty one, or a descriptor that is no socket, is waited for, and a wait that gives up ends
// the read.
TEST(SftpBuffer, AStreamIsWaitedForOnlyWhenItHoldsNothingAndAWaitCanGiveUp) {
    // For a pipe the wait runs even when bytes are already there, which is why that case's wait
    // polls instead of giving up; for the socket with bytes, a wait that gave up would fail the
    // read if it were called.
    const struct {
        const char* name;
        bool socket;
        bool bytesThere;
        bool waitGivesUp;
        ssize_t result;
        bool waited;
    } cases[] = {
        {"socket with bytes", true, true, true, 4, false},
        {"empty socket, stop", true, false, true, -1, true},
        {"pipe with bytes", false, true, false, 4, true},
        {"empty pipe, stop", false, false, true, -1, true},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(c.socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : pipe(fds), 0);
        if (c.bytesThere)
            ASSERT_EQ(write(fds[1], "data", 4), 4);
        int waits = 0;
        // Counts its calls. Returning false stands for a stop and makes SftpReadAll return -1 with
        // errno ECANCELED; otherwise it polls for up to 5 seconds.
        const SftpStreamWait wait = [&](int fd, short events) {
            ++waits;
            if (c.waitGivesUp)
                return false;
            pollfd waiter{fd, events, 0};
            return poll(&waiter, 1, 5000) == 1;
        };
        char got[4] = {};
        // errno is cleared so the ECANCELED check reflects only this read.
        errno = 0;
        EXPECT_EQ(SftpReadAll(fds[0], got, sizeof got, wait), c.result) << c.name;
        if (c.result < 0)
            EXPECT_EQ(errno, ECANCELED) << c.name;
        else
            EXPECT_EQ(std::string(got, 4), "data") << c.name;
        EXPECT_EQ(waits > 0, c.waited) << c.name;
        close(fds[0]);
        close(fds[1]);
    }
}

} // namespace
