// The version exchange that opens every session.
#include "protocols/sftp/SftpBuffer.h"
#include "protocols/sftp/SftpLog.h"
#include "protocols/sftp/SftpRequests.h"

#include <algorithm>

bool SftpSendInit(SftpConnection& conn) {
    SftpBuffer packet;
    packet.PutU8(kSftpInit);
    packet.PutU32(kSftpVersion); // INIT carries no id
    return SftpSendPacket(conn, packet);
}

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
    while (packet.Length() > 0 && packet.GetString(&name) && packet.GetString(&value)) {
        SftpLogDebug2("Init extension: \"%s\"", name.c_str());
        conn->extensions.emplace_back(name, value);
    }
    if (!SftpPacketIntact(*conn, packet))
        return nullptr;
    if (conn->version == 0)
        conn->blockSize = std::min(conn->blockSize, kSftpBlockSizeVersion0);
    return conn;
}
