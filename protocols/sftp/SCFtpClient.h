#pragma once
// The protocol client for SFTP servers: an ssh child carries the session, the SFTP core talks over a socket
// pair on its standard input and output, and the askpass program hands ssh's prompts to us. The SFTP core
// takes the client as "the client" for state codes, traces and the session's log sink.
//
// The family files: SCFtpClient+Session.cpp (the child, the login and its prompts, the end of a session),
// SCFtpClient+Commands.cpp (the folder and item operations), SCFtpClient+Transfer.cpp (one file each way).

#include "engine/ftp/CFtpClient.h"
#include "protocols/sftp/SftpChild.h"
#include "protocols/sftp/SftpConnection.h"
#include "protocols/sftp/SftpConstants.h"
#include "protocols/sftp/SftpLog.h"

#include <chrono>
#include <memory>
#include <mutex>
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
    bool currentPathKnown = false;
    SftpLogSink logSink;      // the core's log lines of this session
    int errorRead = -1;       // the session's error pipe: the ssh child's standard error
    std::string errorPending; // an unfinished line of the error pipe

    // ---- The operations of the protocol-client interface ----
    void Run() override;
    int SendData(int length) override;
    int GetProtocolKind() override;
    bool Disconnect() override;
    bool GetCurrentDir(XString* out = nullptr) override;
    bool ListIntoFile(bool fromCache, CFileInfoList* list, FILE* listingFile, const char* commandText,
                      const char* listingArgument) override;
    bool ConnectAuthTls() override;
    bool Connect(int socketFd) override;
    bool Login() override;
    bool ChangeDir(const char* path = nullptr) override;
    bool ChangeDirAndPwd() override;
    bool ChangeDirUp() override;
    bool MakeDir(const char* name = nullptr) override;
    bool QuerySystem(XString* out) override;
    bool Rename(const char* from = nullptr, const char* to = nullptr) override;
    int AnswerMoveClash(const FileInfoClass* entry, const FileInfoClass* existing, bool moreFollow) override;
    // A plain SFTP rename never replaces: the server refuses a taken name, so nothing needs looking up.
    int ProbeMoveTarget(const char*) override { return 0; }
    bool Noop() override;
    bool SetPermissions(const char* name, const char* modeText) override;
    bool SetOwner() override;
    bool ApplyDefaultPermissions(FileInfoClass* entry, bool* allApplied) override;
    bool QueryItemSizeText() override;
    bool ConnectAndDownload() override;
    bool ConnectAndUpload() override;
    bool ConnectAndChangeDir(const char* folder) override;
    bool DeleteFile(const char* name) override;
    bool RemoveDir(const char* name) override;
    bool EndTransfer(bool abortAsked, int replyWait, bool abortOnError) override;
    bool GetRemoteSize(const char* path, UInt64* size) override;

    // One file each way through the transfer pipelines.
    bool ReceiveFile(const char* remoteName, CFStringRef localName, const FSRef* localFolder,
                     const char* permText, UInt64 size, bool moreFollow, const UTCDateTime* remoteTime,
                     const char* remoteFolder) override;
    bool SendFile(const FSSpec* file, CFStringRef displayName, char* remoteName,
                  UInt64 resumeOffset) override;

    // ---- The session (SCFtpClient+Session.cpp) ----
    // The next prompt of the askpass program: true with the text, or true with noPrompt when the SFTP stream
    // started or the child ended; false (state 14) on a stop, a failed channel, or when nothing came within
    // the wait.
    bool ReadAskpassPrompt(bool* noPrompt, std::string* prompt);
    // Ends the child and the stream of this session; the client can log in again.
    bool EndChildProcess();
    // Reads what the error pipe and the session's log sink hold and scans the complete lines: the first
    // "error: " line becomes reply 500 with state 16, a "connection error: " line the same with state 14.
    // True when such a line was found.
    bool ScanStderrLines();
    // The end of every operation that touched the server: the error lines scanned, then state 0 and true on
    // success, else the scan's state (or 16) and false.
    bool FinishOperation(bool succeeded);
    // Connected, logged in and in the folder of the command list's first item; state 13 without a list.
    bool ConnectToFirstItem();
    // The wait of every read and write on the session's stream: true once fd is ready for events. The
    // child's error pipe is drained meanwhile, so that ssh never blocks on it. A stop gives the server a
    // short grace to answer what was asked; after it the wait gives up and the child is ended, since the
    // session is out of step with its server.
    bool WaitForStream(int fd, short events);

private:
    // The transfer type says text, or leaves it to the name patterns and they match.
    bool IsTextTransfer(const char* remoteName) const;
    // One login attempt's wait for the askpass program, the stream or the child's end.
    int WaitForChild(std::string* prompt, double seconds);
    bool AnswerPrompt(const char* answer, size_t length);
    // Until the child and its askpass program have closed the error pipe, or the time is up.
    void WaitForChildEnd(double seconds);
    void CloseSessionDescriptors();
    void TraceErrorPipe();
    // Brings the error pipe's kept text back under its limit.
    void TrimErrorPending();

    AskpassChannel channel; // the prompt and answer FIFOs of the login in progress
    // The name a move's next rename may replace: the user agreed to it in the move's question.
    std::string agreedReplacement;
    std::mutex wakeMutex;   // childPid and the stream, as Disconnect on another thread wakes the worker
    // When the running command's stream wait first saw a stop; unset while none was seen.
    std::chrono::steady_clock::time_point stopSeen{};
};
