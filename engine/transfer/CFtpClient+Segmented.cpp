// A queued download of one large file from an FTP server runs over up to four connections at once (the
// client's own and three more), each retrieving one byte range; the queue's row shows a bar per range.
// A server that refuses the extra sessions leaves their ranges to the connection that finishes first, so the
// file still arrives, over one connection.

#include "engine/ftp/CFtpClient.h"
#include "engine/stores/SegmentsStore.h"
#include "engine/transfer/FTPSegments.h"
#include "platform/files/FileRefs.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

bool CFtpClient::SegmentedDownloadFits(const FileInfoClass& entry, const std::string& localPath,
                                       bool topLevel) {
    if (!logHistory || segments == nullptr || serverInfo == nullptr || !topLevel || syncTransfer ||
        GetProtocolKind() != kProtocolKindFtp)
        return false;
    // Ranges are counted in bytes of the server's file; a text transfer changes them.
    const bool text =
        transferType == "A" || (transferType == "X" && NameMatchesPatterns(patternList, entry.name.Text()));
    if (text)
        return false;
    // A file already there is replaced, resumed or kept as the one-connection download asks the user; the
    // segments only ever write a new file.
    struct stat existing;
    if (lstat(localPath.c_str(), &existing) == 0)
        return false;
    const UInt64 minimum = segments->MinimumSize();
    return minimum > 0 && entry.size / 2 >= minimum;
}

namespace {

// What the server says of the file's size and time of change, over the owner's connection; "" where it
// does not answer. Asked before and after a segmented run: each range is a retrieve of its own, so a file
// replaced in between would arrive as a mix of both. *size becomes the size the server tells, if it does.
std::string ServerStamp(CFtpClient& client, const char* remoteName, UInt64* size = nullptr) {
    if (!client.connected.Read())
        return {};
    std::string stamp;
    for (const char* command : {"SIZE", "MDTM"}) {
        if (client.SendCommand(command, remoteName) <= 0 || client.GetReply(0) <= 0)
            return {};
        if (client.reply.replyClass != 2 || client.reply.GetText() == nullptr)
            continue;
        const std::string text = client.reply.GetText();
        stamp += text + "\n";
        const size_t digits = text.find_first_not_of(' ');
        if (size != nullptr && command[0] == 'S' && digits != std::string::npos && text[digits] >= '0' &&
            text[digits] <= '9')
            *size = std::strtoull(text.c_str() + digits, nullptr, 10);
    }
    return stamp;
}

} // namespace

bool CFtpClient::DownloadInSegments(const FileInfoClass& entry, const std::string& localPath,
                                    const char* remoteName) {
    // The listing may be older than the file: the ranges divide what the server holds now, as one connection
    // would read every byte it sends.
    UInt64 size = entry.size;
    const int stateBefore = state;
    const std::string before = ServerStamp(*this, remoteName, &size);
    state = stateBefore;
    if (!AnnounceFileSize(size))
        return false;
    CServerInfo record(*serverInfo);
    if (FSMakeFSSpec(PathParent(localPath).c_str(), PathLastComponent(localPath).c_str(), &record.local) !=
        noErr)
        return false;
    // The segments' own sessions enter the folder this connection is in and ask for the file by its name.
    FileInfoClass one(entry);
    one.name = XString(remoteName);
    one.size = size;
    const bool whole = segments->SegmentedDownload(one, record, PortName(), false, currentDir, traceLevel);
    if (whole && !before.empty()) {
        const std::string after = ServerStamp(*this, remoteName);
        if (!after.empty() && after != before) {
            // Nothing of the mix is kept: the target was new, and its row would resume into it.
            DeleteSegmentsEntry(GetSegmentsDB(&stores, true), localPath.c_str());
            unlink(localPath.c_str());
            questionButtons = kQuestionButtonsOneItem;
            state = kFtpResumeDiffErr;
            return false;
        }
        state = kFtpNoErr;
    }
    if (whole) {
        receivedLocalPath = localPath;
        // Whole, it takes the server's mode and date as a file received over one connection does.
        SetLocalSpecAttributes(&record.local, entry.perm.Text());
        PreserveLocalFileDate(&record.local, &entry.time);
    } else if (state == kFtpNoErr && !IsStopRequested() && !abortFlag.Read()) {
        // Whatever ended it, a download that did not arrive whole is never an item done.
        questionButtons = 43;
        state = kFtpFileIncompl;
    }
    return whole;
}
