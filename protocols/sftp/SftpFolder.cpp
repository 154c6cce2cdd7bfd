// Folder listings: open, read step by step, and read whole.
#include "protocols/sftp/SftpBuffer.h"
#include "protocols/sftp/SftpLog.h"
#include "protocols/sftp/SftpRequests.h"
#include "protocols/sftp/SftpTrace.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

bool SftpOpenFolder(SftpConnection& conn, const std::string& path, std::string* handle) {
    handle->clear();
    std::string real;
    if (!SftpRealPath(conn, path, &real))
        return false;
    if (!SftpCheckFolder(conn, real, "Can't ls: \"%s\" is not a directory"))
        return false;
    const uint32_t id = conn.TakeId();
    if (!SftpSendStringRequest(conn, id, kSftpOpendir, real))
        return false;
    return SftpGetHandle(conn, id, handle);
}

int SftpReadFolderStep(SftpConnection& conn, const std::string& handle, SftpBuffer& packet,
                       uint32_t* status) {
    if (status != nullptr)
        *status = kSftpFailure;
    const uint32_t id = conn.TakeId();
    SftpLogDebug3("Sending SSH2_FXP_READDIR I:%u", id);
    if (!SftpSendStringRequest(conn, id, kSftpReaddir, handle))
        return -1;
    uint8_t type = 0;
    uint32_t received = 0;
    if (!SftpGetReply(conn, packet, &type, &received))
        return -1;
    SftpLogDebug3("Received reply T:%u I:%u", type, received);
    if (!SftpCheckReplyId(conn, received, id))
        return -1;
    if (type == kSftpStatus) {
        const uint32_t code = packet.GetU32();
        if (!SftpPacketIntact(conn, packet))
            return -1;
        if (status != nullptr)
            *status = code;
        if (code == kSftpEof)
            return 0;
        SftpLogError("Couldn't read directory: %s", SftpStatusText(code));
        SftpClose(conn, handle);
        return -1;
    }
    if (type != kSftpName) {
        SftpUnexpectedReply(conn, "NAME", kSftpName, type);
        return -1;
    }
    const uint32_t count = packet.GetU32();
    if (!SftpPacketIntact(conn, packet))
        return -1;
    // Every entry takes at least its two string lengths and its flags: more cannot be in this packet.
    if (count > packet.Length() / 12) {
        SftpLogConnectionError("Bad SSH2_FXP_NAME count %u", count);
        SftpEndSession(conn, kFtpClosedErr);
        return -1;
    }
    SftpLogDebug3("Received %u SSH2_FXP_NAME responses", count);
    return static_cast<int>(count);
}

bool SftpReadFolderEntry(SftpConnection& conn, SftpBuffer& packet, SftpDirEntry* entry) {
    packet.GetString(&entry->filename);
    packet.GetString(&entry->longname);
    SftpDecodeAttrib(packet, &entry->attrib);
    return SftpPacketIntact(conn, packet);
}

namespace {
// The status a refused listing reports: never 0 (that would read as a listing that worked) and never
// negative (that would read as the session ending).
int RefusalCode(uint32_t status) {
    return status == kSftpOk ? static_cast<int>(kSftpFailure)
                             : static_cast<int>(std::min<uint32_t>(status, INT32_MAX));
}
} // namespace

int SftpReadWholeFolder(SftpConnection& conn, const std::string& path, bool print,
                        std::vector<SftpDirEntry>* out) {
    out->clear();
    const uint32_t id = conn.TakeId();
    if (!SftpSendStringRequest(conn, id, kSftpOpendir, path))
        return -1;
    std::string handle;
    uint32_t refused = kSftpFailure;
    if (!SftpGetHandle(conn, id, &handle, &refused))
        return conn.broken ? -1 : RefusalCode(refused);
    SftpBuffer packet;
    for (;;) {
        uint32_t status = kSftpOk;
        const int count = SftpReadFolderStep(conn, handle, packet, &status);
        if (count == 0)
            break;
        if (count < 0)
            return conn.broken ? -1 : RefusalCode(status);
        for (int i = 0; i < count; ++i) {
            SftpDirEntry entry;
            if (!SftpReadFolderEntry(conn, packet, &entry))
                return -1;
            // A name with a slash or a NUL is no item of this folder: joined to the folder's path it would
            // reach another folder, or be cut to another item's name.
            if (entry.filename.find_first_of(std::string("/\0", 2)) != std::string::npos) {
                SftpLogError("Server listed \"%s\" in \"%s\", which names no item in it",
                             entry.filename.c_str(), path.c_str());
                continue;
            }
            if (print)
                std::printf("%s\n", entry.longname.c_str());
            out->push_back(std::move(entry));
        }
    }
    SftpClose(conn, handle);
    return conn.broken ? -1 : 0;
}
