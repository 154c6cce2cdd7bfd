// A queued download of one large file from an FTP server runs over up to four connections at once (the
// client's own and three more), each retrieving one byte range; the queue's row shows a bar per range.
// A server that refuses the extra sessions leaves their ranges to the connection that finishes first, so the
// file still arrives, over one connection. A half-done one the user opens again goes on the same way from
// the parts in its target, over whichever connection downloads it.

#include "engine/ftp/CFtpClient.h"
#include "engine/stores/SegmentsStore.h"
#include "engine/transfer/FTPSegments.h"
#include "engine/transfer/SegmentResume.h"
#include "platform/files/FileRefs.h"

#include <cstdlib>
#include <map>
#include <mutex>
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

// One run of the segments over the remote file into localPath: from scratch, or from the stored row with
// resume. The ranges divide size, what the server said it holds now (the listing may be older than the file),
// as one connection would read every byte it sends; before is what the server said of the file (its size and
// time), asked again at the end.
bool RunSegments(CFtpClient& client, FTPSegments& segments, const FileInfoClass& entry,
                 const std::string& localPath, const char* remoteName, bool resume, CFStringRef port,
                 UInt64 size, const std::string& before) {
    if (!client.AnnounceFileSize(size))
        return false;
    CServerInfo record(*client.serverInfo);
    if (FSMakeFSSpec(PathParent(localPath).c_str(), PathLastComponent(localPath).c_str(), &record.local) !=
        noErr)
        return false;
    // The segments' sessions log in with the password this connection used: its record may not hold one
    // typed when the server asked for it.
    if (record.pass.IsEmpty() && !client.password.IsEmpty() && !(client.password == "\n"))
        record.pass = client.password;
    // The stored row names the item and its folder, so that opening the target later reconnects to them.
    const auto setText = [](CString* field, const char* text) {
        if (CFStringRef made = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8))
            *field = CString::Adopt(made);
    };
    setText(&record.name, remoteName);
    setText(&record.remote, client.currentDir.Text());
    // The segments' own sessions enter the folder this connection is in and ask for the file by its name.
    FileInfoClass one(entry);
    one.name = XString(remoteName);
    one.size = size;
    const bool whole =
        segments.SegmentedDownload(one, record, port, resume, client.currentDir, client.traceLevel);
    if (whole && !before.empty()) {
        const std::string after = ServerStamp(client, remoteName);
        if (!after.empty() && after != before) {
            // Nothing of the mix is kept: its row would resume into it.
            DeleteSegmentsEntry(GetSegmentsDB(&client.stores, true), localPath.c_str());
            unlink(localPath.c_str());
            client.questionButtons = kQuestionButtonsOneItem;
            client.state = kFtpResumeDiffErr;
            return false;
        }
        client.state = kFtpNoErr;
    }
    if (whole) {
        client.receivedLocalPath = localPath;
        // Whole, it takes the server's mode and date as a file received over one connection does.
        client.SetLocalSpecAttributes(&record.local, entry.perm.Text());
        client.PreserveLocalFileDate(&record.local, &entry.time);
    } else if (client.state == kFtpNoErr && !client.IsStopRequested() && !client.abortFlag.Read()) {
        // Whatever ended it, a download that did not arrive whole is never an item done.
        client.questionButtons = 43;
        client.state = kFtpFileIncompl;
    }
    return whole;
}

std::mutex resumeLock;
std::map<std::string, UInt64> resumeRequests;

} // namespace

bool CFtpClient::DownloadInSegments(const FileInfoClass& entry, const std::string& localPath,
                                    const char* remoteName) {
    UInt64 size = entry.size;
    const int stateBefore = state;
    const std::string before = ServerStamp(*this, remoteName, &size);
    state = stateBefore;
    return RunSegments(*this, *segments, entry, localPath, remoteName, false, PortName(), size, before);
}

void RequestSegmentResume(const std::string& target, UInt64 expectedSize) {
    std::lock_guard<std::mutex> guard(resumeLock);
    resumeRequests[target] = expectedSize;
}

bool TakeSegmentResume(const std::string& target, UInt64* expectedSize) {
    std::lock_guard<std::mutex> guard(resumeLock);
    const auto found = resumeRequests.find(target);
    if (found == resumeRequests.end())
        return false;
    if (expectedSize != nullptr)
        *expectedSize = found->second;
    resumeRequests.erase(found);
    return true;
}

bool ResumeDownloadInSegments(CFtpClient& client, const FileInfoClass& entry, const std::string& localPath,
                              const char* remoteName, UInt64 expectedSize, bool* whole) {
    // Ranges are bytes of the server's file over plain FTP: a text transfer changes them, and a secure
    // connection resumes in one stream.
    const bool text =
        client.transferType == "A" ||
        (client.transferType == "X" && client.NameMatchesPatterns(client.patternList, entry.name.Text()));
    if (client.serverInfo == nullptr || client.GetProtocolKind() != kProtocolKindFtp || client.tlsOn ||
        client.serverInfo->protocol == kServerProtocolFtpTls || client.syncTransfer || text)
        return false;
    // Only a target the segments store still holds as half done: a request left by a resume that never ran
    // (a refused login, a closed window) must not let a later download into that name skip its question, or
    // empty a finished file because the server's file has another size.
    sqlite3* db = GetSegmentsDB(&client.stores, true);
    if (db == nullptr || !SegmentsEntryExists(db, localPath.c_str()))
        return false;
    UInt64 size = 0;
    const int stateBefore = client.state;
    const std::string before = ServerStamp(client, remoteName, &size);
    client.state = stateBefore;
    if (before.empty() || size == 0)
        return false; // nothing tells whether the parts belong to the server's file
    if (size != expectedSize) {
        // Another file than the one the parts came from: joining them would give a file that never was. The
        // whole file comes again.
        DeleteSegmentsEntry(db, localPath.c_str());
        if (truncate(localPath.c_str(), 0) != 0)
            return false;
    }
    const bool resume = SegmentsEntryExists(db, localPath.c_str());
    // A pane's own connection has no segment record; the run gets one for its time. Its extra sessions send
    // no messages: the pane's are about its own connection.
    if (client.segments != nullptr) {
        *whole = RunSegments(client, *client.segments, entry, localPath, remoteName, resume,
                             client.PortName(), size, before);
        return true;
    }
    FTPSegments segments;
    segments.owner = &client;
    segments.progress = new DividableProgressbar(nullptr, 0);
    *whole = RunSegments(client, segments, entry, localPath, remoteName, resume, nullptr, size, before);
    return true;
}
