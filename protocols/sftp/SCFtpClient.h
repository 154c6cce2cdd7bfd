#pragma once
// The protocol client for SFTP servers. For now it holds what a session keeps between requests; the SFTP core
// takes it as "the client" for state codes, traces and the session's log sink.

#include "engine/ftp/CFtpClient.h"
#include "protocols/sftp/SftpConnection.h"
#include "protocols/sftp/SftpConstants.h"
#include "protocols/sftp/SftpLog.h"

#include <memory>
#include <string>
#include <sys/types.h>

class SCFtpClient : public CFtpClient {
public:
    explicit SCFtpClient(const char* text = nullptr);
    ~SCFtpClient() override;

    std::unique_ptr<SftpConnection> sftp; // the protocol state of the running session
    int streamIn = -1;                    // the ssh child's socket, both ways in this program
    int streamOut = -1;
    std::string currentPath{"."}; // the current remote folder; "." until the server has named it
    char lastTrace[kSftpLastTraceBytes] = {};
    pid_t childPid = -1;
    int savedStderr = -1;
    bool currentPathKnown = false;
    bool spareFlag = false;
    SftpLogSink logSink; // the core's log lines of this session

    // One file each way through the transfer pipelines.
    bool ReceiveFile(const char* remoteName, CFStringRef localName, const FSRef* localFolder,
                     const char* permText, UInt64 size, bool moreFollow, const UTCDateTime* remoteTime,
                     const char* remoteFolder) override;
    bool SendFile(const FSSpec* file, CFStringRef displayName, char* remoteName,
                  UInt64 resumeOffset) override;

private:
    // The transfer type says text, or leaves it to the name patterns and they match.
    bool IsTextTransfer(const char* remoteName) const;
};
