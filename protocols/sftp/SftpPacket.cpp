// The packet layer and the replies every request shares.
#include "protocols/sftp/SCFtpClient.h"
#include "protocols/sftp/SftpBuffer.h"
#include "protocols/sftp/SftpLog.h"
#include "protocols/sftp/SftpRequests.h"
#include "protocols/sftp/SftpTrace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {
// A session with a client waits on its stream through the client, which watches the stop and the child's
// error pipe meanwhile; the bare core (tests against a server process) blocks.
SftpStreamWait StreamWait(SftpConnection& conn) {
    if (conn.client == nullptr)
        return {};
    return [client = conn.client](int fd, short events) { return client->WaitForStream(fd, events); };
}

// A wait given up on a stop: the stop, not a broken connection, is what the command ends with.
bool GivenUpOnStop(SftpConnection& conn) {
    if (errno != ECANCELED)
        return false;
    SftpEndSession(conn, kFtpUserErr);
    return true;
}
} // namespace

void SftpEndSession(SftpConnection& conn, int state) {
    conn.broken = true;
    if (conn.client != nullptr)
        conn.client->state = state;
}

bool SftpSendPacket(SftpConnection& conn, SftpBuffer& packet, const void* tail, uint32_t tailLength) {
    if (conn.broken)
        return false;
    if (packet.outOfMemory) {
        SftpEndSession(conn, kFtpMemErr);
        return false;
    }
    SftpTracePacket(packet, conn.trace, conn.client);
    const uint32_t length = packet.Length() + tailLength;
    const uint8_t header[4] = {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8),
                               uint8_t(length)};
    const iovec pieces[] = {{const_cast<uint8_t*>(header), sizeof header},
                            {const_cast<uint8_t*>(packet.Ptr()), packet.Length()},
                            {const_cast<void*>(tail), tail != nullptr ? tailLength : 0}};
    if (SftpWriteAll(conn.fdOut, pieces, tail != nullptr ? 3 : 2, StreamWait(conn)) < 1) {
        if (GivenUpOnStop(conn))
            return false;
        SftpLogConnectionError("Couldn't send packet: %s", std::strerror(errno));
        SftpEndSession(conn, kFtpClosedErr);
        return false;
    }
    return true;
}

namespace {
// At least need unread bytes in conn.input: need, 0 when the stream ended first, -1 on an error. Each read
// takes as much as the stream holds, up to a block that fits the largest packet.
ssize_t FillInput(SftpConnection& conn, size_t need, const SftpStreamWait& wait) {
    while (conn.inputEnd - conn.inputStart < need) {
        const size_t held = conn.inputEnd - conn.inputStart;
        if (conn.inputStart > 0) {
            std::memmove(conn.input.data(), conn.input.data() + conn.inputStart, held);
            conn.inputStart = 0;
            conn.inputEnd = held;
        }
        const size_t room = std::max<size_t>(need, kSftpInputBlock);
        if (conn.input.size() < room)
            conn.input.resize(room);
        const ssize_t got = SftpReadSome(conn.fdIn, conn.input.data() + conn.inputEnd,
                                         conn.input.size() - conn.inputEnd, wait);
        if (got <= 0)
            return got;
        conn.inputEnd += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(need);
}

// A read that gave less than asked: end of file or an error; the session ends either way.
void ReadFailed(SftpConnection& conn, ssize_t result, bool logClose) {
    if (result < 0 && GivenUpOnStop(conn))
        return;
    if (result < 0)
        SftpLogConnectionError("Couldn't read packet: %s", std::strerror(errno));
    else if (logClose)
        SftpLogConnectionError("Connection closed");
    SftpEndSession(conn, kFtpClosedErr);
}
} // namespace

bool SftpGetPacket(SftpConnection& conn, SftpBuffer& packet) {
    packet.Clear();
    packet.peerData = true;
    if (conn.broken)
        return false;
    const SftpStreamWait wait = StreamWait(conn);
    const ssize_t got = FillInput(conn, 4, wait);
    if (got != 4) {
        ReadFailed(conn, got, false);
        return false;
    }
    const uint8_t* header = conn.input.data() + conn.inputStart;
    const uint32_t length =
        uint32_t(header[0]) << 24 | uint32_t(header[1]) << 16 | uint32_t(header[2]) << 8 | header[3];
    // Reading on would start the next packet in the middle of this one.
    if (length > kSftpMaxPacket) {
        SftpLogConnectionError("Received message too long %u", length);
        SftpEndSession(conn, kFtpClosedErr);
        return false;
    }
    uint8_t* space = packet.AppendSpace(length);
    if (space == nullptr) {
        SftpEndSession(conn, kFtpMemErr);
        return false;
    }
    const size_t held = std::min<size_t>(conn.inputEnd - conn.inputStart - 4, length);
    std::memcpy(space, conn.input.data() + conn.inputStart + 4, held);
    conn.inputStart += 4 + held;
    if (held < length) {
        // The rest of the packet is all the stream holds for now: it is read into the packet itself, which
        // spares a long DATA block a second copy.
        const ssize_t rest = SftpReadAll(conn.fdIn, space + held, length - held, wait);
        if (rest != static_cast<ssize_t>(length - held)) {
            ReadFailed(conn, rest, true);
            return false;
        }
    }
    SftpTracePacket(packet, conn.trace, conn.client);
    return true;
}

bool SftpPacketIntact(SftpConnection& conn, const SftpBuffer& packet) {
    if (packet.outOfMemory) {
        SftpEndSession(conn, kFtpMemErr);
        return false;
    }
    if (packet.broken) {
        SftpEndSession(conn, kFtpClosedErr);
        return false;
    }
    return !conn.broken;
}

bool SftpGetReply(SftpConnection& conn, SftpBuffer& packet, uint8_t* type, uint32_t* id) {
    if (!SftpGetPacket(conn, packet))
        return false;
    *type = packet.GetU8();
    *id = packet.GetU32();
    return SftpPacketIntact(conn, packet);
}

bool SftpCheckReplyId(SftpConnection& conn, uint32_t received, uint32_t expected) {
    if (received == expected)
        return true;
    // A stream that answers out of step cannot be trusted for the requests that follow.
    SftpLogConnectionError("ID mismatch (%u != %u)", received, expected);
    SftpEndSession(conn, kFtpClosedErr);
    return false;
}

bool SftpGetReplyTo(SftpConnection& conn, SftpBuffer& packet, uint32_t id, uint8_t* type) {
    uint32_t received = 0;
    return SftpGetReply(conn, packet, type, &received) && SftpCheckReplyId(conn, received, id);
}

void SftpUnexpectedReply(SftpConnection& conn, const char* what, unsigned expected, unsigned received) {
    SftpLogConnectionError("Expected SSH2_FXP_%s(%u) packet, got %u", what, expected, received);
    SftpEndSession(conn, kFtpClosedErr);
}

int SftpGetStatus(SftpConnection& conn, uint32_t id) {
    SftpBuffer packet;
    uint8_t type = 0;
    if (!SftpGetReplyTo(conn, packet, id, &type))
        return -1;
    if (type != kSftpStatus) {
        SftpUnexpectedReply(conn, "STATUS", kSftpStatus, type);
        return -1;
    }
    const uint32_t status = packet.GetU32();
    if (!SftpPacketIntact(conn, packet))
        return -1;
    SftpLogDebug3("SSH2_FXP_STATUS %u", status);
    return static_cast<int>(std::min<uint32_t>(status, INT32_MAX));
}

bool SftpGetHandle(SftpConnection& conn, uint32_t id, std::string* handle, uint32_t* status) {
    handle->clear();
    SftpBuffer packet;
    uint8_t type = 0;
    if (!SftpGetReplyTo(conn, packet, id, &type))
        return false;
    if (type == kSftpStatus) {
        const uint32_t code = packet.GetU32();
        if (!SftpPacketIntact(conn, packet))
            return false;
        SftpLogError("Couldn't get handle: %s", SftpStatusText(code));
        if (status != nullptr)
            *status = code;
        return false;
    }
    if (type != kSftpHandle) {
        SftpUnexpectedReply(conn, "HANDLE", kSftpHandle, type);
        return false;
    }
    packet.GetString(handle);
    return SftpPacketIntact(conn, packet);
}

bool SftpSendStringRequest(SftpConnection& conn, uint32_t id, uint8_t type, const std::string& text) {
    SftpBuffer packet;
    packet.PutU8(type);
    packet.PutU32(id);
    packet.PutString(text);
    SftpLogDebug3("Sent message fd %d T:%u I:%u", conn.fdOut, type, id);
    return SftpSendPacket(conn, packet);
}

bool SftpSendStringAttribRequest(SftpConnection& conn, uint32_t id, uint8_t type, const std::string& text,
                                 const SftpAttrib& attrib) {
    SftpBuffer packet;
    packet.PutU8(type);
    packet.PutU32(id);
    packet.PutString(text);
    SftpEncodeAttrib(packet, attrib);
    SftpLogDebug3("Sent message fd %d T:%u I:%u", conn.fdOut, type, id);
    return SftpSendPacket(conn, packet);
}
