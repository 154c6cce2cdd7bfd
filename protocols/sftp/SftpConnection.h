#pragma once
// The protocol state of one SFTP session, and the trace callback that every request passes down to the
// packet layer.

#include "protocols/sftp/SftpConstants.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class SCFtpClient;

// Writes a packet's trace text with its kind for the client; SftpTraceFilter is the one the client uses.
using SftpTraceFn = void (*)(const char* text, int kind, SCFtpClient* client);

struct SftpConnection {
    int fdIn = -1;
    int fdOut = -1;
    uint32_t blockSize = kSftpBlockSize;
    uint32_t numRequests = kSftpOutstandingRequests;
    uint32_t version = 0; // the server's, from its VERSION reply
    // The extensions the VERSION reply named, with their version texts.
    std::vector<std::pair<std::string, std::string>> extensions;
    uint32_t nextId = kSftpFirstRequestId;
    SftpTraceFn trace = nullptr;
    SCFtpClient* client = nullptr; // state codes and traces; may be null
    // The stream can no longer be trusted (closed, out of step or sent something malformed): every further
    // request fails at once.
    bool broken = false;
    // What the stream gave beyond the packets taken so far: a read takes all the stream holds, so a packet
    // that already arrived costs no system call.
    std::vector<uint8_t> input;
    size_t inputStart = 0;
    size_t inputEnd = 0;

    uint32_t TakeId() { return nextId++; }
    bool HasExtension(const std::string& name, const std::string& extensionVersion) const {
        for (const auto& [offered, text] : extensions) {
            if (offered == name && text == extensionVersion)
                return true;
        }
        return false;
    }
};
