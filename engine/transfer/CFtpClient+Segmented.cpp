// A queued download of one large file from an FTP server runs over up to four connections at once (the
// client's own and three more), each retrieving one byte range; the queue's row shows a bar per range.
// A server that refuses the extra sessions leaves their ranges to the connection that finishes first, so the
// file still arrives, over one connection.

#include "engine/ftp/CFtpClient.h"
#include "engine/transfer/FTPSegments.h"
#include "platform/files/FileRefs.h"

#include <string>
#include <sys/stat.h>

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

bool CFtpClient::DownloadInSegments(const FileInfoClass& entry, const std::string& localPath,
                                    const char* remoteName) {
    if (!AnnounceFileSize(entry.size))
        return false;
    CServerInfo record(*serverInfo);
    if (FSMakeFSSpec(PathParent(localPath).c_str(), PathLastComponent(localPath).c_str(), &record.local) !=
        noErr)
        return false;
    // The segments' own sessions enter the folder this connection is in and ask for the file by its name.
    FileInfoClass one(entry);
    one.name = XString(remoteName);
    const bool whole = segments->SegmentedDownload(one, record, PortName(), false, currentDir, traceLevel);
    if (whole)
        receivedLocalPath = localPath;
    return whole;
}
