/*
 * Turns SFTP packets into one-line trace texts and passes them on to the client through a filter.
 * SftpTracePacket names a packet by its type byte, or a STATUS by its code, and picks the request,
 * reply or failed kind. SftpTraceFilter drops a text equal to the client's last shown line, and
 * also a READ after DATA or a WRITE after OK. It stores every text it shows in client->lastTrace,
 * which the next call compares against.
 */
#include "protocols/sftp/SftpTrace.h"

#include "protocols/sftp/SCFtpClient.h"
#include "protocols/sftp/SftpBuffer.h"

#include <cstdio>
#include <cstring>
#include <string>

const char* SftpPacketTypeName(unsigned type) {
    switch (type) {
    case kSftpInit:
        return "INIT";
    case kSftpVersionReply:
        return "VERSION";
    case kSftpOpen:
        return "OPEN";
    case kSftpClose:
        return "CLOSE";
    case kSftpRead:
        return "READ";
    case kSftpWrite:
        return "WRITE";
    case kSftpLstat:
        return "LSTAT";
    case kSftpFstat:
        return "FSTAT";
    case kSftpSetstat:
        return "SETSTAT";
    case kSftpFsetstat:
        return "FSETSTAT";
    case kSftpOpendir:
        return "OPENDIR";
    case kSftpReaddir:
        return "READDIR";
    case kSftpRemove:
        return "REMOVE";
    case kSftpMkdir:
        return "MKDIR";
    case kSftpRmdir:
        return "RMDIR";
    case kSftpRealpath:
        return "REALPATH";
    case kSftpStat:
        return "STAT";
    case kSftpRename:
        return "RENAME";
    case kSftpReadlink:
        return "READLINK";
    case kSftpSymlink:
        return "SYMLINK";
    case kSftpStatus:
        return "STATUS";
    case kSftpHandle:
        return "HANDLE";
    case kSftpData:
        return "DATA";
    case kSftpName:
        return "NAME";
    case kSftpAttrs:
        return "ATTRS";
    case kSftpExtended:
        return "EXTENDED";
    case kSftpExtendedReply:
        return "EXTENDED_REPLY";
    default:
        return nullptr;
    }
}

const char* SftpStatusName(uint32_t status) {
    static const char* const kNames[] = {
        "OK",          "EOF",           "NO_SUCH_FILE",    "PERMISSION_DENIED", "FAILURE",
        "BAD_MESSAGE", "NO_CONNECTION", "CONNECTION_LOST", "OP_UNSUPPORTED"};
    // Codes above kSftpLastStatus give nullptr here; SftpStatusText gives "Unknown status" for
    // them instead.
    return status <= kSftpLastStatus ? kNames[status] : nullptr;
}

const char* SftpStatusText(uint32_t status) {
    static const char* const kTexts[] = {"No error",          "End of file",     "No such file or directory",
                                         "Permission denied", "Failure",         "Bad message",
                                         "No connection",     "Connection lost", "Operation unsupported"};
    return status <= kSftpLastStatus ? kTexts[status] : "Unknown status";
}

void SftpTracePacket(const SftpBuffer& packet, SftpTraceFn trace, SCFtpClient* client) {
    if (trace == nullptr || packet.Length() == 0)
        return;
    const uint8_t* bytes = packet.Ptr();
    const unsigned type = bytes[0];
    const char* name = nullptr;
    std::string text;
    // Types up to kSftpLastRequestType count as requests, the rest as replies. A STATUS other than
    // OK becomes a failed line below.
    int kind = type <= kSftpLastRequestType ? kSftpTraceRequest : kSftpTraceReply;
    if (type == kSftpStatus) {
        // type, id, status code
        uint32_t status = UINT32_MAX;
        // A STATUS needs 9 bytes: the type (1), the id (4) and a big-endian code (4) in bytes 5 to
        // 8. A shorter one keeps UINT32_MAX, which has no name, so it is traced as "UNKNOWN
        // MESSAGE".
        if (packet.Length() >= 9)
            status = uint32_t(bytes[5]) << 24 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 8 | bytes[8];
        name = SftpStatusName(status);
        if (name != nullptr)
            text = std::string("SSH2_FX_") + name;
        if (status != kSftpOk)
            kind = kSftpTraceFailed;
    } else if ((name = SftpPacketTypeName(type)) != nullptr) {
        text = std::string("SSH2_FXP_") + name;
    }
    if (name == nullptr)
        text = "UNKNOWN MESSAGE";
    // The '\r' is part of every text, and the filter's comparisons include it.
    text += '\r';
    trace(text.c_str(), kind, client);
}

void SftpTraceFilter(const char* text, int kind, SCFtpClient* client) {
    if (client == nullptr || client->traceLevel == kTraceLevelOff)
        return;
    const char* last = client->lastTrace;
    // Example: a download shows "SSH2_FXP_READ\r", then "SSH2_FXP_DATA\r". The next READ is
    // dropped because the last line is DATA, and lastTrace stays DATA. The next DATA then equals
    // it and is dropped too, so later blocks add no lines.
    if (std::strcmp(text, last) == 0 ||
        (std::strcmp(text, "SSH2_FXP_READ\r") == 0 && std::strcmp(last, "SSH2_FXP_DATA\r") == 0) ||
        (std::strcmp(text, "SSH2_FXP_WRITE\r") == 0 && std::strcmp(last, "SSH2_FX_OK\r") == 0))
        return;
    // snprintf cuts a text longer than the buffer, so only that cut form is compared later.
    std::snprintf(client->lastTrace, sizeof client->lastTrace, "%s", text);
    client->Trace(text, kind);
}
