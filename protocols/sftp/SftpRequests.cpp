// The single requests: real path, stat, set attributes, remove, folders, rename and close.
#include "protocols/sftp/SftpRequests.h"
#include "protocols/sftp/SftpBuffer.h"
#include "protocols/sftp/SftpLog.h"
#include "protocols/sftp/SftpTrace.h"

// Clears out first, so every failure returns an empty string. It then sends REALPATH and reads
// only the reply carrying this id.
bool SftpRealPath(SftpConnection& conn, const std::string& path, std::string* out) {
    out->clear();
    const uint32_t id = conn.TakeId();
    if (!SftpSendStringRequest(conn, id, kSftpRealpath, path))
        return false;
    SftpBuffer packet;
    uint8_t type = 0;
    if (!SftpGetReplyTo(conn, packet, id, &type))
        return false;
    // A refusal is logged only when its code was read whole. A truncated STATUS ends the session
    // through SftpPacketIntact instead.
    if (type == kSftpStatus) {
        const uint32_t status = packet.GetU32();
        if (SftpPacketIntact(conn, packet))
            SftpLogError("Couldn't canonicalise: %s", SftpStatusText(status));
        return false;
    }
    if (type != kSftpName) {
        SftpUnexpectedReply(conn, "NAME", kSftpName, type);
        return false;
    }
    const uint32_t count = packet.GetU32();
    // A count other than one is only noted. With 3 names, only the first name, long name and
    // attributes are decoded and the rest stays unread. With 0, named is false and the call fails.
    if (count != 1)
        SftpLogPlain("Got multiple names (%u) from SSH_FXP_REALPATH", count);
    std::string longName;
    SftpAttrib attrib;
    const bool named = count > 0 && packet.GetString(out) && packet.GetString(&longName) &&
                       SftpDecodeAttrib(packet, &attrib);
    // Intactness is checked before named is trusted, so a short packet ends the session. out is
    // cleared again so a half-read name is never returned.
    if (!SftpPacketIntact(conn, packet) || !named) {
        out->clear();
        return false;
    }
    SftpLogDebug3("SSH_FXP_REALPATH %s -> %s", path.c_str(), out->c_str());
    return true;
}

namespace {
// Reads the reply and checks its id in two steps, so the type and the received id are logged even
// when the id is wrong. out is cleared first, so any failure leaves empty attributes.
bool GetAttribReply(SftpConnection& conn, uint32_t id, bool quiet, SftpAttrib* out) {
    out->Clear();
    SftpBuffer packet;
    uint8_t type = 0;
    uint32_t received = 0;
    if (!SftpGetReply(conn, packet, &type, &received))
        return false;
    SftpLogDebug3("Received stat reply T:%u I:%u", type, received);
    if (!SftpCheckReplyId(conn, received, id))
        return false;
    if (type == kSftpStatus) {
        const uint32_t status = packet.GetU32();
        if (!SftpPacketIntact(conn, packet))
            return false;
        // quiet lowers a refusal to a debug line; it is still a failure.
        SftpLog(quiet ? kSftpLogDebug1 : kSftpLogError, "Couldn't stat remote file: %s",
                SftpStatusText(status));
        return false;
    }
    if (type != kSftpAttrs) {
        SftpUnexpectedReply(conn, "ATTRS", kSftpAttrs, type);
        return false;
    }
    SftpAttrib attrib;
    // Decodes into a local, so out changes only once the whole packet checked out.
    if (!SftpDecodeAttrib(packet, &attrib) || !SftpPacketIntact(conn, packet))
        return false;
    *out = attrib;
    return true;
}

// Shared by SftpStat and SftpLstat; type picks the request code sent with the path.
bool StatRequest(SftpConnection& conn, uint8_t type, const std::string& path, bool quiet, SftpAttrib* out) {
    const uint32_t id = conn.TakeId();
    if (!SftpSendStringRequest(conn, id, type, path)) {
        out->Clear();
        return false;
    }
    return GetAttribReply(conn, id, quiet, out);
}

int StatusRequest(SftpConnection& conn, uint8_t type, const std::string& path) {
    const uint32_t id = conn.TakeId();
    // -1 here means the request could not be written, which the packet layer treats as an ended
    // session.
    if (!SftpSendStringRequest(conn, id, type, path))
        return -1;
    return SftpGetStatus(conn, id);
}
} // namespace

bool SftpStat(SftpConnection& conn, const std::string& path, bool quiet, SftpAttrib* out) {
    // On a version 0 connection the request goes out with the LSTAT code instead of STAT.
    return StatRequest(conn, conn.version == 0 ? kSftpLstat : kSftpStat, path, quiet, out);
}

bool SftpLstat(SftpConnection& conn, const std::string& path, bool quiet, SftpAttrib* out) {
    // For version 0 this falls back to SftpStat, which sends the LSTAT code too, so both calls
    // send the same request there.
    if (conn.version == 0) {
        SftpLog(quiet ? kSftpLogDebug1 : kSftpLogPlain, "Server version does not support lstat operation");
        return SftpStat(conn, path, quiet, out);
    }
    return StatRequest(conn, kSftpLstat, path, quiet, out);
}

int SftpSetStat(SftpConnection& conn, const std::string& path, const SftpAttrib& attrib) {
    const uint32_t id = conn.TakeId();
    if (!SftpSendStringAttribRequest(conn, id, kSftpSetstat, path, attrib))
        return -1;
    const int status = SftpGetStatus(conn, id);
    // Only codes above 0 are logged: 0 is success, and -1 means the session already ended.
    if (status > 0)
        SftpLogError("Couldn't setstat on \"%s\": %s", path.c_str(), SftpStatusText(status));
    return status;
}

int SftpRemove(SftpConnection& conn, const std::string& path) {
    SftpLogDebug2("Sending SSH2_FXP_REMOVE \"%s\"", path.c_str());
    const int status = StatusRequest(conn, kSftpRemove, path);
    if (status > 0)
        SftpLogError("Couldn't delete file: %s", SftpStatusText(status));
    return status;
}

int SftpMkdir(SftpConnection& conn, const std::string& path, const SftpAttrib& attrib) {
    const uint32_t id = conn.TakeId();
    if (!SftpSendStringAttribRequest(conn, id, kSftpMkdir, path, attrib))
        return -1;
    const int status = SftpGetStatus(conn, id);
    if (status > 0)
        SftpLogError("Couldn't create directory: %s", SftpStatusText(status));
    return status;
}

int SftpRmdir(SftpConnection& conn, const std::string& path) {
    const int status = StatusRequest(conn, kSftpRmdir, path);
    if (status > 0)
        SftpLogError("Couldn't remove directory: %s", SftpStatusText(status));
    return status;
}

namespace {
// RENAME, or the extension named (which takes its name before the paths); the status code.
int RenameRequest(SftpConnection& conn, const char* extension, const std::string& from,
                  const std::string& to) {
    const uint32_t id = conn.TakeId();
    SftpBuffer packet;
    // With an extension name this becomes an EXTENDED request carrying that name, then the two
    // paths. Without one, it is a plain RENAME.
    packet.PutU8(extension != nullptr ? kSftpExtended : kSftpRename);
    packet.PutU32(id);
    if (extension != nullptr)
        packet.PutString(std::string(extension));
    packet.PutString(from);
    packet.PutString(to);
    if (!SftpSendPacket(conn, packet))
        return -1;
    SftpLogDebug3("Sent message %s \"%s\" -> \"%s\"", extension != nullptr ? extension : "SSH2_FXP_RENAME",
                  from.c_str(), to.c_str());
    const int status = SftpGetStatus(conn, id);
    if (status > 0)
        SftpLogError("Couldn't rename file \"%s\" to \"%s\": %s", from.c_str(), to.c_str(),
                     SftpStatusText(status));
    return status;
}
} // namespace

int SftpRename(SftpConnection& conn, const std::string& from, const std::string& to) {
    return RenameRequest(conn, nullptr, from, to);
}

int SftpPosixRename(SftpConnection& conn, const std::string& from, const std::string& to) {
    return RenameRequest(conn, kSftpPosixRenameExtension, from, to);
}

int SftpClose(SftpConnection& conn, const std::string& handle) {
    const uint32_t id = conn.TakeId();
    // The handle goes out as a string, just as a path does in the other requests.
    if (!SftpSendStringRequest(conn, id, kSftpClose, handle))
        return -1;
    SftpLogDebug3("Sent message SSH2_FXP_CLOSE I:%u", id);
    const int status = SftpGetStatus(conn, id);
    if (status > 0)
        SftpLogError("Couldn't close file: %s", SftpStatusText(status));
    return status;
}
