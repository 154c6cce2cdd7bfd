// The version exchange that opens every session.
#include "protocols/sftp/SftpBuffer.h"
#include "protocols/sftp/SftpLog.h"
#include "protocols/sftp/SftpRequests.h"

#include <algorithm>

// Builds the INIT packet from its type byte and our protocol version.
bool SftpSendInit(SftpConnection& conn) {
    SftpBuffer packet;
    packet.PutU8(kSftpInit);
    packet.PutU32(kSftpVersion); // INIT carries no id
    return SftpSendPacket(conn, packet);
}

// Fills a new connection, then sends INIT unless initSent says it has already gone out, and reads
// the single VERSION reply. The server's version and its extension name and value pairs are kept
// on the connection. Any failure returns nullptr, which destroys the connection.
std::unique_ptr<SftpConnection> SftpInit(int fdIn, int fdOut, uint32_t blockSize, uint32_t numRequests,
                                         SftpTraceFn trace, SCFtpClient* client, bool initSent) {
    auto conn = std::make_unique<SftpConnection>();
    conn->fdIn = fdIn;
    conn->fdOut = fdOut;
    conn->blockSize = blockSize;
    conn->numRequests = numRequests;
    conn->trace = trace;
    conn->client = client;

    SftpBuffer packet;
    if ((!initSent && !SftpSendInit(*conn)) || !SftpGetPacket(*conn, packet))
        return nullptr;
    const uint8_t type = packet.GetU8();
    if (!SftpPacketIntact(*conn, packet))
        return nullptr;
    if (type != kSftpVersionReply) {
        SftpLogError("Invalid packet back from SSH2_FXP_INIT (type %u)", type);
        return nullptr;
    }
    conn->version = packet.GetU32();
    SftpLogDebug2("Remote version: %u", conn->version);
    std::string name, value;
    // Pairs are read until the packet is used up or a string read fails; the intact check below
    // decides whether the packet was whole.
    while (packet.Length() > 0 && packet.GetString(&name) && packet.GetString(&value)) {
        SftpLogDebug2("Init extension: \"%s\"", name.c_str());
        conn->extensions.emplace_back(name, value);
    }
    if (!SftpPacketIntact(*conn, packet))
        return nullptr;
    // A version 0 server caps the block size at kSftpBlockSizeVersion0.
    if (conn->version == 0)
        conn->blockSize = std::min(conn->blockSize, kSftpBlockSizeVersion0);
    return conn;
}

// Asks for the server's limits only if it advertised the limits extension at the expected version.
// It returns false only when the session itself fails; no extension or a refusal leaves blockSize
// as it was.
bool SftpTakeServerLimits(SftpConnection& conn) {
    if (!conn.HasExtension(kSftpLimitsExtension, kSftpLimitsVersion))
        return true;
    const uint32_t id = conn.TakeId();
    SftpBuffer packet;
    packet.PutU8(kSftpExtended);
    packet.PutU32(id);
    packet.PutCString(kSftpLimitsExtension);
    if (!SftpSendPacket(conn, packet))
        return false;
    uint8_t type = 0;
    if (!SftpGetReplyTo(conn, packet, id, &type))
        return false;
    if (type == kSftpStatus)
        return true; // named, then refused: the sizes stay
    if (type != kSftpExtendedReply) {
        SftpUnexpectedReply(conn, "EXTENDED_REPLY", kSftpExtendedReply, type);
        return false;
    }
    const uint64_t maxPacket = packet.GetU64();
    const uint64_t maxRead = packet.GetU64();
    const uint64_t maxWrite = packet.GetU64();
    packet.GetU64(); // open handles: a transfer holds one
    if (!SftpPacketIntact(conn, packet))
        return false;
    // 0 means no limit; every block must also fit a packet the server takes and one we take.
    uint64_t block = kSftpMaxPacket - kSftpPacketOverhead;
    if (maxPacket > kSftpPacketOverhead)
        block = std::min(block, maxPacket - kSftpPacketOverhead);
    for (const uint64_t limit : {maxRead, maxWrite}) {
        if (limit != 0)
            block = std::min(block, limit);
    }
    conn.blockSize = static_cast<uint32_t>(block);
    SftpLogDebug2("Server limits: packet %llu, read %llu, write %llu; block %u",
                  static_cast<unsigned long long>(maxPacket), static_cast<unsigned long long>(maxRead),
                  static_cast<unsigned long long>(maxWrite), conn.blockSize);
    return true;
}
