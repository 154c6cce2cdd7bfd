#pragma once
// The two transfer pipelines: several READ or WRITE requests in flight at once, each for one block, replies
// matched to requests by id. Each pipeline is a sequence of single steps that the client's receive and send
// loops call; the opens start them.

#include "protocols/sftp/SftpBuffer.h"
#include "protocols/sftp/SftpConnection.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <sys/stat.h>

struct SftpTransferRequest {
    uint32_t id = 0;
    uint32_t length = 0;
    uint64_t offset = 0;
};

struct SftpDownload {
    std::string path; // as the server knows it, for messages
    std::string handle;
    uint64_t size = 0; // 0 when the server did not say
    uint32_t blockSize = kSftpBlockSize;
    std::deque<SftpTransferRequest> queue; // in the order they were sent
    int inFlight = 0;
    int allowed = 1;
    uint64_t nextOffset = 0;
    uint32_t requestLength = kSftpBlockSize;
    bool readError = false;
    uint32_t readStatus = 0; // the status that set readError
    // Where a request came back with nothing (end of file or an error): no byte at or past it is known.
    uint64_t unansweredFrom = UINT64_MAX;
    uint64_t receivedEnd = 0; // the end of the furthest DATA block
    // The data block of the last step that returned a count (in packet, valid until the next step), with
    // its file offset.
    SftpBuffer packet;
    SftpBuffer request; // the READ being sent: one block for the whole download
    std::string_view data;
    uint64_t dataOffset = 0;

    // The end of the bytes that arrived without a gap before them, provided every block handed out up to
    // end was written: the first request still waiting or unanswered bounds it.
    uint64_t GapFreeEnd(uint64_t end) const;
};

struct SftpUpload {
    std::string path;
    std::string handle;
    uint32_t blockSize = kSftpBlockSize;
    std::deque<SftpTransferRequest> queue;
    uint32_t lastId = 0;
    uint32_t firstId = 0;
    uint32_t acks = 0;
    uint64_t offset = 0;
    bool refused = false; // a WRITE was refused and said so
    SftpBuffer packet;    // each WRITE and each acknowledgement: one block for the whole upload
};

// STAT, size, OPEN for reading and its handle: 1, or -1 (a folder: "Cannot download a directory: %s").
int SftpOpenDownload(SftpConnection& conn, const std::string& path, SftpDownload* out);
// The OPEN for writing, creating and truncating, carrying the local file's permissions from its status (and
// its times when preserve). 1, or -1.
int SftpOpenUpload(SftpConnection& conn, const struct stat& local, const std::string& remotePath,
                   bool preserve, SftpUpload* out);
// Builds the READ in packet (cleared first) and sends it.
bool SftpSendReadRequest(SftpConnection& conn, SftpBuffer& packet, uint32_t id, const std::string& handle,
                         uint64_t offset, uint32_t length);
// Fills the window, reads one reply. The byte count of a DATA block (in down.data, at down.dataOffset), 0
// after a STATUS, -1 on a protocol fault, -2 on a reply to an id that is not waiting.
int SftpDownloadStep(SftpConnection& conn, SftpDownload& down);
// Sends one WRITE (length > 0) and reads the acknowledgements the window needs. The length sent, 1 when
// nothing was given or outstanding, -1 when the server refused a write, -2 on a reply out of place.
int SftpUploadStep(SftpConnection& conn, SftpUpload& up, const uint8_t* data, uint32_t length);

// Line ends of a text transfer: CR LF, a lone CR and a lone LF each become lineEnd. A CR that ends the input
// is held in pendingCR until the next call (or SftpFlushTextLineEnd) says whether an LF follows. out needs
// room for length * strlen(lineEnd) + strlen(lineEnd) bytes. Gives the bytes written.
size_t SftpConvertTextLineEnds(const uint8_t* in, size_t length, const char* lineEnd, bool* pendingCR,
                               uint8_t* out);
// The held CR at the end of the file: its line end, or nothing.
std::string SftpFlushTextLineEnd(const char* lineEnd, bool* pendingCR);
// The line end an upload writes for the server's system type: 1 LF, 3 CR, any other CR LF.
const char* SftpUploadLineEnd(int systemType);
