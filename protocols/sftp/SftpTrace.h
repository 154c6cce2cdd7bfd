#pragma once
// Packet traces of the SFTP core: a text per packet sent and per piece of a packet read, filtered so that a
// long transfer shows one request line and one reply line instead of one pair per block.

#include "protocols/sftp/SftpConnection.h"

#include <cstdint>

class SftpBuffer;

// "INIT" ... "EXTENDED_REPLY"; nullptr for an unknown type.
const char* SftpPacketTypeName(unsigned type);
// "OK" ... "OP_UNSUPPORTED"; nullptr for an unknown code.
const char* SftpStatusName(uint32_t status);
// The status text used in messages: "No error" ... "Operation unsupported", else "Unknown status".
const char* SftpStatusText(uint32_t status);

// Traces the packet at the buffer's read offset (type byte first) without consuming it.
void SftpTracePacket(const SftpBuffer& packet, SftpTraceFn trace, SCFtpClient* client);

// Writes text to the client's trace with kind, unless it only repeats what the trace shows already.
void SftpTraceFilter(const char* text, int kind, SCFtpClient* client);
