// Receiving and sending one file over SFTP: the loops around the transfer pipelines, with the local file,
// resume, text line ends, progress and stop requests.
#include "engine/stores/ResumeStore.h"
#include "foundation/files/FileManager.h"
#include "foundation/prefs/PrefsBridges.h"
#include "platform/files/FileOps.h"
#include "platform/files/FileRefs.h"
#include "platform/files/Forks.h"
#include "platform/files/ListedEntries.h"
#include "protocols/sftp/SCFtpClient.h"
#include "protocols/sftp/SftpLog.h"
#include "protocols/sftp/SftpRequests.h"
#include "protocols/sftp/SftpTrace.h"
#include "protocols/sftp/SftpTransfer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool IsDiskFull(OSErr error) {
    return error == dskFulErr || error == dirFulErr;
}

bool WriteAllAt(int fd, const void* bytes, size_t length, off_t offset, OSErr* error) {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t done = offset >= 0 ? pwrite(fd, p, length, offset) : write(fd, p, length);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            *error = OSErrFromErrno(done < 0 ? errno : ENOSPC);
            return false;
        }
        p += done;
        length -= static_cast<size_t>(done);
        if (offset >= 0)
            offset += done;
    }
    return true;
}

// Whether the part of a block that falls below the end of the local file repeats what the file holds there.
bool SameAsLocal(int fd, std::string_view block, UInt64 offset, UInt64 localEnd) {
    if (offset >= localEnd)
        return true;
    const size_t length = static_cast<size_t>(std::min<UInt64>(block.size(), localEnd - offset));
    std::string held(length, '\0');
    size_t got = 0;
    while (got < length) {
        const ssize_t n = pread(fd, held.data() + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return block.compare(0, length, held) == 0;
}

} // namespace

bool SCFtpClient::IsTextTransfer(const char* remoteName) const {
    return transferType == "A" || (transferType == "X" && NameMatchesPatterns(patternList, remoteName));
}

bool SCFtpClient::ReceiveFile(const char* remoteName, CFStringRef localName, const FSRef* localFolder,
                              const char* permText, UInt64 size, bool moreFollow,
                              const UTCDateTime* remoteTime, const char* remoteFolder) {
    (void)size;
    (void)remoteFolder;
    if (!sftp || sftp->broken) {
        state = kFtpClosedErr;
        return false;
    }
    SftpConnection& conn = *sftp;
    SftpDownload down;
    if (SftpOpenDownload(conn, SftpMakeAbsolute(remoteName, currentPath), &down) < 0) {
        if (!conn.broken)
            state = kFtpReplyErr;
        return false;
    }

    // Every SFTP server can start a READ anywhere.
    restState = 0;
    FSSpec spec;
    FSRef ref;
    bool resume = false;
    bool existed = false;
    const int opened = OpenLocalTarget(localName, localFolder, &spec, &ref, moreFollow, down.size, remoteTime,
                                       &resume, &existed, false);
    if (opened <= 0) {
        const int kept = state;
        SftpClose(conn, down.handle);
        if (!conn.broken)
            state = kept;
        return opened == 0;
    }
    auto removeNewFile = [&] {
        if (!existed && !ref.path.empty())
            unlink(ref.path.c_str());
    };
    // The walk marks this row done once the file is whole; without it a retried move cannot tell what an
    // earlier run received, and asks about those files as if they were new.
    AddResumeItemForLocalFile(&stores, &ref, false);

    FSIORefNum fork = -1;
    if (OpenDataFork(&ref, fsRdWrPerm, &fork) != noErr) {
        SftpClose(conn, down.handle);
        questionButtons = 7;
        state = kFtpFileWriteErr;
        return false;
    }
    UInt64 hadSize = 0;
    FSGetForkSize(fork, &hadSize);
    if (IsDiskFull(FSReserveForkSpace(fork, down.size))) {
        const CString displayName = TargetDisplayName(localName, spec);
        questionButtons = kQuestionButtonsOneItem;
        state = kFtpDiskFullErr;
        const int answer = AskQuestion(reinterpret_cast<uintptr_t>(displayName.Get()));
        rememberedAnswers[kFtpDiskFullErr] = static_cast<uint32_t>(answer);
        FSSetForkSize(fork, hadSize);
        if (answer == kAnswerStop || answer == kAnswerSkip) {
            FSCloseFork(fork);
            removeNewFile();
            SftpClose(conn, down.handle);
            if (answer == kAnswerSkip) {
                AccountTransferredBytes(down.size);
                state = kFtpNoErr;
            }
            return answer == kAnswerSkip;
        }
        state = kFtpNoErr;
    }
    // The reservation is only the disk-full check: a file left at the remote size would look complete
    // after a crash, and the next run would offer no resume. A fork that kept its size keeps the reserved
    // blocks for the writes to come; the size set at the end releases what they did not fill.
    UInt64 reservedSize = hadSize;
    FSGetForkSize(fork, &reservedSize);
    if (reservedSize != hadSize)
        FSSetForkSize(fork, hadSize);

    const bool text = IsTextTransfer(remoteName);
    const UInt64 localStart = resume && hadSize > kSftpResumeOverlap ? hadSize - kSftpResumeOverlap : 0;
    down.nextOffset = localStart;
    if (text && localStart > 0)
        down.nextOffset += CountLineEndBytes(static_cast<SInt16>(fork), localStart);
    FSSetForkPosition(fork, localStart);
    AccountTransferredBytes(localStart);

    const bool perFileProgress = preCalculated || keepResumeState || syncTransfer;
    const char* lineEnd = PrefsUnixLineEnds() ? "\n" : "\r";
    std::vector<uint8_t> converted;
    pendingCR = false;
    OSErr writeError = noErr;
    UInt64 writtenEnd = localStart;      // binary: the end of the furthest block written
    UInt64 droppedFrom = UINT64_MAX;     // binary: the first byte that arrived but is not in the file
    UInt64 textNext = down.nextOffset;   // text: the remote offset the next appended byte has
    std::map<UInt64, std::string> early; // text: blocks that arrived before textNext reached them
    bool remoteChanged = false;          // binary resume: the server's bytes differ from the local part
    int result = 0;
    while (down.inFlight > 0 || down.allowed > 0) {
        if (writeError != noErr || down.readError || remoteChanged || ShouldStop())
            break;
        result = SftpDownloadStep(conn, down);
        if (result > 0) {
            bool written = false;
            if (text) {
                // The rest of a short block comes back after blocks asked for before it; those wait here,
                // because converted text can only be appended.
                early.emplace(down.dataOffset, std::string(down.data));
                written = true;
                for (auto next = early.find(textNext); next != early.end() && written;
                     next = early.find(textNext)) {
                    const std::string& block = next->second;
                    converted.resize((block.size() + 1) * 2);
                    const size_t n =
                        SftpConvertTextLineEnds(reinterpret_cast<const uint8_t*>(block.data()), block.size(),
                                                lineEnd, &pendingCR, converted.data());
                    written = WriteAllAt(fork, converted.data(), n, -1, &writeError);
                    textNext += block.size();
                    early.erase(next);
                }
            } else if (resume && !SameAsLocal(fork, down.data, down.dataOffset, hadSize)) {
                remoteChanged = true;
                droppedFrom = std::min<UInt64>(droppedFrom, down.dataOffset);
            } else {
                written = WriteAllAt(fork, down.data.data(), down.data.size(),
                                     static_cast<off_t>(down.dataOffset), &writeError);
                if (written)
                    writtenEnd = std::max<UInt64>(writtenEnd, down.dataOffset + down.data.size());
                else
                    droppedFrom = std::min<UInt64>(droppedFrom, down.dataOffset);
            }
            if (written)
                SendProgress(result, down.size, perFileProgress);
            else
                down.allowed = 0;
        }
        if (result < 0)
            break;
    }
    bool loopedToEnd = result >= 0 && writeError == noErr && !down.readError && !remoteChanged &&
                       down.inFlight == 0 && down.allowed <= 0;
    const UInt64 reached = text ? textNext : down.GapFreeEnd(writtenEnd);
    if (loopedToEnd && !text && resume && reached < hadSize) {
        // A remote file that ends inside the local part is not the one the part came from.
        remoteChanged = true;
        loopedToEnd = false;
    } else if (loopedToEnd && down.size != 0 && reached < down.size) {
        // The file was cut on the server while it was read: what arrived is the start of an older version.
        down.readError = true;
        down.readStatus = kSftpEof;
        loopedToEnd = false;
    }

    if (!abortFlag.Read()) {
        // The replies already asked for still come; reading them keeps the stream in step for the CLOSE.
        down.allowed = 0;
        if (result != -2 && state != kFtpClosedErr) {
            while (down.inFlight > 0 && !conn.broken) {
                const int r = SftpDownloadStep(conn, down);
                if (r > 0)
                    droppedFrom = std::min<UInt64>(droppedFrom, down.dataOffset);
                if (r < -1 || state == kFtpClosedErr)
                    break;
            }
        }
        SftpClose(conn, down.handle);
    }

    // An early end keeps only the bytes that arrived without a gap: a resume trusts all but the last few.
    if (text) {
        if (loopedToEnd) {
            const std::string last = SftpFlushTextLineEnd(lineEnd, &pendingCR);
            if (!last.empty())
                WriteAllAt(fork, last.data(), last.size(), -1, &writeError);
        }
        const off_t position = lseek(fork, 0, SEEK_CUR);
        if (position >= 0)
            FSSetForkSize(fork, static_cast<UInt64>(position));
    } else {
        // Bytes of a resumed file below its old end were the user's, or checked equal to them: they stay.
        UInt64 keep = std::min(down.GapFreeEnd(writtenEnd), droppedFrom);
        if (resume)
            keep = std::max(keep, hadSize);
        FSSetForkSize(fork, keep);
    }
    // Open until the received file's mode is set through it.
    const ScopedFd closeFork(fork);

    if (writeError != noErr) {
        if (IsDiskFull(writeError)) {
            questionButtons = 1;
            state = kFtpDiskFullErr;
        } else {
            questionButtons = 7;
            state = kFtpFileWriteErr;
        }
        return false;
    }
    if (down.readError) {
        SftpLogError("Couldn't read from remote file \"%s\": %s", down.path.c_str(),
                     SftpStatusText(down.readStatus));
        state = kFtpReplyErr;
        return false;
    }
    if (remoteChanged) {
        SftpLogError("Couldn't resume \"%s\": the remote file has changed", down.path.c_str());
        state = kFtpReplyErr;
        return false;
    }
    if (!loopedToEnd || conn.broken) {
        if (result < 0 && state == kFtpNoErr)
            state = kFtpReplyErr;
        return false;
    }

    SetLocalFileAttributes(&ref, fork, permText, text);
    const OSType blank = OSTypeFromText("    ");
    FSSetTypeCreator(&ref, blank, blank);
    PreserveLocalFileDate(&spec, remoteTime);
    SendProgress(-1, down.size, perFileProgress);
    receivedLocalPath = ref.path;
    return true;
}

bool SCFtpClient::SendFile(const FSSpec* file, CFStringRef displayName, char* remoteName,
                           UInt64 resumeOffset) {
    (void)displayName;
    (void)resumeOffset; // the open truncates: an upload always starts at 0
    if (!sftp || sftp->broken) {
        state = kFtpClosedErr;
        return false;
    }
    SftpConnection& conn = *sftp;
    const std::string localPath = PathJoin(file->parent, file->name);
    // Opened once, before the server is asked for anything: what is sent is the file whose status the OPEN
    // carries, and a file that cannot be read leaves the server alone, as an FTP upload does.
    // Not blocking while opening: a named pipe would otherwise wait here for a writer that never comes.
    const int fd =
        open(localPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (sendingAsItLies ? O_NOFOLLOW : 0));
    struct stat st {};
    const bool opened = fd >= 0 && fstat(fd, &st) == 0;
    if (!opened || !S_ISREG(st.st_mode)) {
        const std::string why = opened ? "not a plain file" : std::strerror(errno);
        const std::string line = "Couldn't open local file \"" + localPath + "\" for reading: " + why + "\r";
        if (fd >= 0)
            close(fd);
        Trace(line.c_str(), kTraceError);
        questionButtons = kAnswerGoOn | kAnswerStop | kAnswerForAll;
        state = kFtpFileReadErr;
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SftpUpload up;
    if (SftpOpenUpload(conn, st, SftpUploadPath(remoteName, currentPath), true, &up) < 0) {
        close(fd);
        if (!conn.broken)
            state = kFtpReplyErr;
        return false;
    }
    const UInt64 total = static_cast<UInt64>(st.st_size);

    const bool text = IsTextTransfer(remoteName);
    const char* lineEnd = SftpUploadLineEnd(serverInfo ? serverInfo->OSType : 0);
    const bool perFileProgress = preCalculated || keepResumeState || syncTransfer;
    // The server's longest WRITE may be longer than the client's transfer buffer. Text may grow in
    // conversion (each byte to a line end, and a CR carried from the block before): read what still fits.
    const size_t endLength = std::strlen(lineEnd);
    const size_t block = std::max<size_t>(up.blockSize, 1);
    const size_t readLength = text && block / endLength > 1 ? block / endLength - 1 : text ? 1 : block;
    std::vector<uint8_t> readBuffer(readLength);
    std::vector<uint8_t> converted;
    bool carriedCR = false;
    bool readFailed = false;
    int result = 1;
    while (!IsStopRequested() && !abortFlag.Read() && result > 0) {
        ssize_t got = read(fd, readBuffer.data(), readBuffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            readFailed = true;
            break;
        }
        std::string last;
        if (got == 0) {
            // The CR that ended the file has no block after it to say whether it was a pair.
            last = SftpFlushTextLineEnd(lineEnd, &carriedCR);
            if (last.empty())
                break;
        } else {
            SendProgress(static_cast<int>(got), total, perFileProgress);
        }
        const uint8_t* bytes = readBuffer.data();
        size_t length = static_cast<size_t>(got);
        if (!last.empty()) {
            bytes = reinterpret_cast<const uint8_t*>(last.data());
            length = last.size();
        } else if (text) {
            converted.resize((length + 1) * 2);
            length = SftpConvertTextLineEnds(bytes, length, lineEnd, &carriedCR, converted.data());
            bytes = converted.data();
            if (length == 0)
                continue; // a block of one CR: it is carried to the next
        }
        result = SftpUploadStep(conn, up, bytes, static_cast<uint32_t>(length));
        if (!last.empty())
            break;
    }
    // Every WRITE still in flight is answered before the CLOSE, refused or not: a reply left unread would be
    // taken for the CLOSE's and end the session.
    int drained = 0;
    while (!up.queue.empty() && !conn.broken) {
        const size_t waiting = up.queue.size();
        const int r = SftpUploadStep(conn, up, nullptr, 0);
        drained = std::min(drained, r);
        if (r == -2 || up.queue.size() == waiting)
            break;
    }
    close(fd);
    const int closed = SftpClose(conn, up.handle);

    if (readFailed) {
        state = kFtpFileReadErr;
        return false;
    }
    if (result < 0 || drained < 0 || closed != 0) {
        if (!conn.broken)
            state = kFtpReplyErr;
        return false;
    }
    if (IsStopRequested() || abortFlag.Read())
        return false;
    // Every WRITE was acknowledged, yet a server may hold fewer bytes (a write it cut, a file cut beside
    // the upload): what it holds now is its own word on whether the file arrived whole.
    SftpAttrib held;
    if (SftpStat(conn, up.path, true, &held) && (held.flags & kSftpAttrSize) != 0) {
        if (held.size != up.offset) {
            SftpLogError("Couldn't write to remote file \"%s\": the server holds %llu of %llu bytes",
                         up.path.c_str(), static_cast<unsigned long long>(held.size),
                         static_cast<unsigned long long>(up.offset));
            state = kFtpReplyErr;
            return false;
        }
    } else if (conn.broken) {
        return false;
    } else {
        Trace("The server gave no size after the transfer: the size of the upload was not checked.\r",
              kTraceStatus);
    }
    lastFileArrived = true;
    return true;
}
