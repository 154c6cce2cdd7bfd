// The download and upload pipelines: their opens, the READ request and one step of each.
#include "protocols/sftp/SftpTransfer.h"
#include "protocols/sftp/SftpAttrib.h"
#include "protocols/sftp/SftpLog.h"
#include "protocols/sftp/SftpRequests.h"
#include "protocols/sftp/SftpTrace.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace {

using ULL = unsigned long long;

// True once OPEN with path, flags and attributes was written; the HANDLE reply is read by the
// caller.
bool SendOpen(SftpConnection& conn, uint32_t id, const std::string& path, uint32_t flags,
              const SftpAttrib& attrib) {
    SftpBuffer packet;
    packet.PutU8(kSftpOpen);
    packet.PutU32(id);
    packet.PutString(path);
    packet.PutU32(flags);
    SftpEncodeAttrib(packet, attrib);
    if (!SftpSendPacket(conn, packet))
        return false;
    SftpLogDebug3("Sent message SSH2_FXP_OPEN I:%u P:%s", id, path.c_str());
    return true;
}

// Linear search by id in any container of SftpTransferRequest; end() when no queued request has
// that id.
template <class Queue> typename Queue::iterator FindRequest(Queue& queue, uint32_t id) {
    return std::find_if(queue.begin(), queue.end(),
                        [id](const SftpTransferRequest& r) { return r.id == id; });
}

} // namespace

// Lowers end to the first offset still unanswered or at or past an end-of-file answer. Example:
// end 100, with queued offsets 96 and 64 and unansweredFrom higher, gives 64.
uint64_t SftpDownload::GapFreeEnd(uint64_t end) const {
    end = std::min(end, unansweredFrom);
    for (const SftpTransferRequest& r : queue)
        end = std::min(end, r.offset);
    return end;
}

int SftpOpenDownload(SftpConnection& conn, const std::string& path, SftpDownload* out) {
    SftpAttrib attrib;
    if (!SftpStat(conn, path, false, &attrib))
        return -1;
    // The directory check needs permissions from the server. Without a size flag the size is 0,
    // and the download step then never finishes by size.
    if ((attrib.flags & kSftpAttrPermissions) && (attrib.perm & kSftpTypeMask) == kSftpTypeDirectory) {
        SftpLogError("Cannot download a directory: %s", path.c_str());
        return -1;
    }
    out->path = path;
    out->size = (attrib.flags & kSftpAttrSize) ? attrib.size : 0;
    out->blockSize = conn.blockSize;
    // requestLength starts at the block and can only shrink in SftpDownloadStep.
    out->requestLength = conn.blockSize;
    const uint32_t id = conn.TakeId();
    if (!SendOpen(conn, id, path, kSftpOpenRead, SftpAttrib{}))
        return -1;
    // An empty handle counts as a failure, just like a refused OPEN.
    return SftpGetHandle(conn, id, &out->handle) && !out->handle.empty() ? 1 : -1;
}

int SftpOpenUpload(SftpConnection& conn, const struct stat& local, const std::string& remotePath,
                   bool preserve, SftpUpload* out) {
    out->path = remotePath;
    out->blockSize = conn.blockSize;
    SftpAttrib attrib = SftpAttribFromStat(local);
    // Masking to 0777 drops the file type and higher mode bits. preserve keeps every attribute
    // except size and uid/gid; otherwise only the permissions are sent.
    attrib.perm &= 0777;
    if (preserve)
        attrib.flags &= ~(kSftpAttrSize | kSftpAttrUidGid);
    else
        attrib.flags &= kSftpAttrPermissions;
    const uint32_t id = conn.TakeId();
    if (!SendOpen(conn, id, remotePath, kSftpOpenWrite | kSftpOpenCreate | kSftpOpenTruncate, attrib))
        return -1;
    if (!SftpGetHandle(conn, id, &out->handle) || out->handle.empty())
        return -1;
    out->lastId = id;
    // acks rises by one per acknowledged WRITE, so lastId - acks tells SftpUploadStep how far sent
    // ids run ahead of acknowledgements.
    out->firstId = out->acks = id + 1;
    return 1;
}

bool SftpSendReadRequest(SftpConnection& conn, SftpBuffer& packet, uint32_t id, const std::string& handle,
                         uint64_t offset, uint32_t length) {
    // The buffer is reused for every READ, so it must be cleared first.
    packet.Clear();
    packet.PutU8(kSftpRead);
    packet.PutU32(id);
    packet.PutString(handle);
    packet.PutU64(offset);
    packet.PutU32(length);
    return SftpSendPacket(conn, packet);
}

int SftpDownloadStep(SftpConnection& conn, SftpDownload& down) {
    // Fills the window up to allowed. Each range is queued before its READ goes out, so its reply
    // can be matched, and nextOffset moves on by requestLength.
    while (down.inFlight < down.allowed) {
        SftpTransferRequest r{conn.TakeId(), down.requestLength, down.nextOffset};
        SftpLogDebug3("Request range %llu -> %llu (%d/%d)", ULL(r.offset), ULL(r.offset + r.length - 1),
                      down.inFlight, down.allowed);
        down.queue.push_back(r);
        down.nextOffset += r.length;
        ++down.inFlight;
        if (!SftpSendReadRequest(conn, down.request, r.id, down.handle, r.offset, r.length))
            return -1;
    }

    SftpBuffer& packet = down.packet;
    uint8_t type = 0;
    uint32_t id = 0;
    if (!SftpGetReply(conn, packet, &type, &id))
        return -1;
    SftpLogDebug3("Received reply T:%u I:%u R:%d", type, id, down.inFlight);
    auto request = FindRequest(down.queue, id);
    // A reply with an unknown id returns -2 without ending the session.
    if (request == down.queue.end()) {
        SftpLogPlain("Unexpected reply %u", id);
        return -2;
    }

    if (type == kSftpStatus) {
        const uint32_t status = packet.GetU32();
        if (!SftpPacketIntact(conn, packet))
            return -1;
        // An end of file before bytes the server already sent, or bytes after one, is no file: it changed
        // under the READs or the server contradicts itself.
        if (!down.readError && (status != kSftpEof || request->offset < down.receivedEnd)) {
            down.readError = true;
            down.readStatus = status;
        }
        // allowed 0 stops new READs. The request leaves the queue, and the call returns 0 bytes.
        down.allowed = 0;
        down.unansweredFrom = std::min(down.unansweredFrom, request->offset);
        down.queue.erase(request);
        --down.inFlight;
        return 0;
    }
    if (type != kSftpData) {
        SftpUnexpectedReply(conn, "DATA", kSftpData, type);
        return -1;
    }

    if (!packet.GetStringView(&down.data) || !SftpPacketIntact(conn, packet))
        return -1;
    const uint32_t count = static_cast<uint32_t>(down.data.size());
    SftpLogDebug3("Received data %llu -> %llu", ULL(request->offset), ULL(request->offset + count - 1));
    if (count > request->length) {
        // Bytes past the request would land on data another request brings: the stream cannot be trusted.
        SftpLogConnectionError("Received more data than asked for %u > %u", count, request->length);
        SftpEndSession(conn, kFtpClosedErr);
        return -1;
    }
    down.dataOffset = request->offset;
    down.receivedEnd = std::max(down.receivedEnd, request->offset + count);
    // Data at or past an offset already answered with end of file contradicts that answer and is
    // flagged with the EOF status.
    if (!down.readError && count > 0 && request->offset >= down.unansweredFrom) {
        down.readError = true;
        down.readStatus = kSftpEof;
    }
    // A full answer retires the range. A short one keeps its queue entry and re-requests the rest
    // under a new id. Example: 32768 asked at 0 and 20000 received re-requests 12768 bytes at
    // 20000.
    if (count == request->length) {
        down.queue.erase(request);
        --down.inFlight;
    } else {
        request->id = conn.TakeId();
        request->offset += count;
        request->length -= count;
        SftpLogDebug3("Short data block, re-requesting %llu -> %llu (%2d)", ULL(request->offset),
                      ULL(request->offset + request->length - 1), down.inFlight);
        if (!SftpSendReadRequest(conn, down.request, request->id, down.handle, request->offset,
                                 request->length))
            return -1;
        // Shorter requests after a short answer, but never longer than the block: a server that named its
        // longest READ may refuse one past it.
        if (count < down.requestLength)
            down.requestLength = std::min(down.requestLength, std::max(count, kSftpMinReadRequest));
    }

    // Once allowed is 0 it stays 0, and the queue only drains. A known size that nextOffset passed
    // caps the window at 1; otherwise it grows by one per reply up to numRequests + 1.
    if (down.allowed < 1)
        return static_cast<int>(count);
    if (down.size != 0 && down.nextOffset > down.size) {
        SftpLogDebug3("Finish at %llu (%2d)", ULL(down.nextOffset), down.inFlight);
        down.allowed = 1;
    } else if (down.allowed < static_cast<int>(conn.numRequests) + 1) {
        ++down.allowed;
    }
    return static_cast<int>(count);
}

int SftpUploadStep(SftpConnection& conn, SftpUpload& up, const uint8_t* data, uint32_t length) {
    // A positive length sends a WRITE whose data follows the header unchanged. Length 0 drains the
    // queue and returns 1 once it is empty.
    if (length > 0) {
        up.lastId = conn.TakeId();
        up.queue.push_back(SftpTransferRequest{up.lastId, length, up.offset});
        SftpBuffer& packet = up.packet;
        packet.Clear();
        packet.PutU8(kSftpWrite);
        packet.PutU32(up.lastId);
        packet.PutString(up.handle);
        packet.PutU64(up.offset);
        packet.PutU32(length); // the data string's length; its bytes go out from where they are
        if (!SftpSendPacket(conn, packet, data, length))
            return -1;
        SftpLogDebug3("Sent message SSH2_FXP_WRITE I:%u O:%llu S:%u", up.lastId, ULL(up.offset), length);
    } else if (up.queue.empty()) {
        return 1;
    }

    // One acknowledgement is read for the first WRITE, on every drain call, or when the writes not
    // yet acknowledged reach numRequests.
    if (up.lastId == up.firstId || length == 0 || up.lastId - up.acks >= conn.numRequests) {
        SftpBuffer& packet = up.packet;
        uint8_t type = 0;
        uint32_t id = 0;
        if (!SftpGetReply(conn, packet, &type, &id))
            return -1;
        // Any reply but STATUS ends the session through SftpUnexpectedReply and returns -2.
        if (type != kSftpStatus) {
            SftpUnexpectedReply(conn, "STATUS", kSftpStatus, type);
            return -2;
        }
        const uint32_t status = packet.GetU32();
        if (!SftpPacketIntact(conn, packet))
            return -1;
        SftpLogDebug3("SSH2_FXP_STATUS %u", status);
        auto request = FindRequest(up.queue, id);
        if (request == up.queue.end()) {
            SftpLogPlain("Can't find request for ID %u", id);
            return -2;
        }
        const SftpTransferRequest acked = *request;
        up.queue.erase(request);
        // The refusal is logged once, and every refused write returns -1.
        if (status != kSftpOk) {
            // The writes in flight behind a refused one are usually refused for the same reason.
            if (!up.refused)
                SftpLogError("Couldn't write to remote file \"%s\": %s", up.path.c_str(),
                             SftpStatusText(status));
            up.refused = true;
            return -1;
        }
        SftpLogDebug3("In write loop, ack for %u %u bytes at %llu", acked.id, acked.length,
                      ULL(acked.offset));
        ++up.acks;
    }
    // The offset moves only after a WRITE went out and any acknowledgement read was OK. A drain
    // call adds 0 and returns 0.
    up.offset += length;
    return static_cast<int>(length);
}

// Turns CR, LF and CRLF into lineEnd. out needs room for (length + 1) times strlen(lineEnd) bytes,
// since one held CR may be written first.
size_t SftpConvertTextLineEnds(const uint8_t* in, size_t length, const char* lineEnd, bool* pendingCR,
                               uint8_t* out) {
    const size_t endLength = std::strlen(lineEnd);
    size_t n = 0;
    auto putEnd = [&] {
        std::memcpy(out + n, lineEnd, endLength);
        n += endLength;
    };
    size_t i = 0;
    // Only a non-empty buffer resolves a held CR; an empty one leaves it pending.
    if (length > 0 && *pendingCR) {
        *pendingCR = false;
        putEnd();
        if (in[0] == '\n')
            i = 1;
    }
    for (; i < length; ++i) {
        const uint8_t c = in[i];
        if (c == '\r') {
            // A CR at the buffer's end may be half of a CRLF split across buffers, so it is held.
            // Example: "a\r" then "\nb" gives "a", then lineEnd followed by "b".
            if (i + 1 == length) {
                *pendingCR = true;
                break;
            }
            putEnd();
            if (in[i + 1] == '\n')
                ++i;
        } else if (c == '\n') {
            putEnd();
        } else {
            out[n++] = c;
        }
    }
    return n;
}

// At the end of input a still-held CR becomes one line end.
std::string SftpFlushTextLineEnd(const char* lineEnd, bool* pendingCR) {
    if (!*pendingCR)
        return std::string();
    *pendingCR = false;
    return lineEnd;
}

const char* SftpUploadLineEnd(int systemType) {
    // 1 gives LF, 3 gives CR, and any other value gives CRLF.
    switch (systemType) {
    case 1:
        return "\n";
    case 3:
        return "\r";
    default:
        return "\r\n";
    }
}
