#pragma once
// The sockets of one remote session: the control connection (commands and replies, optionally under TLS) and
// one data connection at a time (passive or active, optionally under TLS). Every operation runs on the
// client's worker thread; the main thread only raises abortFlag or asks the thread to stop, and every wait is
// cut into short slices so both are noticed quickly.

#include "engine/EngineConstants.h"
#include "engine/ftp/CReply.h"
#include "foundation/strings/XString.h"
#include "foundation/threads/CPortComm.h"
#include "foundation/threads/CProtected.h"
#include "foundation/threads/CThread.h"
#include "platform/text/TextEncodingConverter.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <netinet/in.h>
#include <openssl/ssl.h>

struct addrinfo;

class CFtpConnection : public CThread, public CPortComm {
public:
    CFtpConnection();
    ~CFtpConnection() override;

    // Resolves and connects. Without outSocket this is the control connection (host kept in `host`),
    // otherwise a data connection stored in *outSocket. port 0 means 21. The control host may be an
    // "ftp://" or "sftp://" URL: its user and password fill empty `user` and `password`, its path goes to
    // `urlPath`, and a port of 1-65534 in it replaces the argument; a port that is no number of 0-65535 is
    // refused (RefusePort).
    bool ConnectSocket(const char* hostText, int* outSocket, int port, int socketFd = -1,
                       int* addressIndex = nullptr);
    // A port written outside 1-65535: said in a trace line and in `reply`, state 16, false.
    bool RefusePort(const char* written);
    // IPv4 address of a dotted text or a host name; with an index, walks the host's addresses (see .cpp).
    // False with state 10 when the name is not found, 15 when aborted and 26 when a stop is requested while
    // the lookup runs: the connect stops waiting for it then.
    bool ResolveHost(sockaddr_in* out, const char* text, int port, int* addressIndex);
    // The host name lookup in getaddrinfo's form, without a service; what it finds is freed with
    // freeaddrinfo. Empty: getaddrinfo. Tests put in one that does not answer.
    using NameLookup = std::function<int(const char* name, const addrinfo* hints, addrinfo** found)>;
    NameLookup nameLookup;
    // 0 connected; -1 failed; -2 stop requested (state 26); -3 aborted (state 15).
    int ConnectNonBlocking(int socketFd, const sockaddr_in& address);

    // Sends "word arg\r\n" (or "word\r\n"). Bytes sent (> 0) or <= 0. An argument with CR, LF or NUL, or a
    // line over the limit, is refused: nothing is sent, state 43, -1. argLength (when >= 0) is the argument's
    // real length, so a NUL inside it is seen.
    int SendCommand(const char* word, const char* arg = nullptr, int argLength = -1);
    int SendCommand(const char* word, const XString& arg) {
        return SendCommand(word, arg.Text(), arg.Length());
    }
    // One complete (multi-line) reply into `reply`; > 0 on success, 0 / < 0 as the socket results.
    // While a stop is requested, `retries` is how many reads that find nothing are still granted (0: none);
    // a reply that goes on for more than a few lines while the abort flag or a stop request is up ends. A
    // reply over kReplyMaxLines lines or kReplyMaxBytes bytes closes the connection (state 14).
    int ReceiveReply(int retries);
    // ReceiveReply until the reply is not preliminary (1xx); the retries and the size limits cover them all.
    int GetReply(int retries);
    // One line into lineBuffer, terminated after its line feed. A line longer than the buffer keeps its
    // start, loses the rest up to its line feed and sets lineTruncated.
    int ReadLine(int retries);
    // A trace line to the main thread: kind byte, then the text (length bytes, or up to its 0 when 0).
    void Trace(const char* text, int kind, int length = 0);

    bool EnterPassiveMode();
    bool CreateListenSocket();
    bool SendPort();
    bool AcceptDataConnection();
    // PRET (optional), PASV or PORT, REST (offset != 0), the command, and the data connection.
    virtual bool OpenDataConnection(const char* word, const char* arg, bool sendPret, uint64_t offset);
    bool SendPret(const char* word, const char* arg);
    void CloseDataConnection();
    int SendAbort();
    bool CheckTransferReply();

    int ReceiveWithTimeout(int socketFd, char* buffer, int length, int flags);
    int SendWithTimeout(int socketFd, const char* bytes, int length, int flags);
    int ReadDataAt(int offset);
    int ReadData(int length);
    virtual int SendData(int length);
    // The same from extraBuffer (state 1 and -1 when there is none).
    int SendExtraBuffer(int length);
    // Up to a block less offset bytes of the file into transferBuffer at the offset, terminated with 0. The
    // bytes read; -1 with state 32 when the file cannot be read (a short read is never taken for its end), -1
    // with state 1 for an offset of a block or more.
    int FillBufferFromFile(FILE* file, int offset);
    int SleepInterruptible(double seconds);
    bool CloseControlConnection();
    // localAddress from the control socket, else the machine's first network interface.
    bool StoreLocalAddress();

    // The 227 reply's address and port, read from the first run of six numbers (separated by "," or ".").
    static bool ParsePassiveReply(const char* text, in_addr* address, int* port);

    int state = kFtpNoErr;
    CReply reply{true};
    bool passive = true;
    // The server's text encoding to and from Unicode; the client that sets them owns them.
    TECObjectRef toUnicode = nullptr;
    TECObjectRef fromUnicode = nullptr;
    bool decodeUrlNames = false;
    SSL* controlTls = nullptr;
    bool controlTlsUp = false;
    SSL* dataTls = nullptr;
    bool dataTlsUp = false;
    bool tlsOn = false;
    bool dataClear = false;
    int segmentIndex = 0;
    int controlSocket = -1;
    int dataSocket = -1;
    int listenSocket = -1;
    uint16_t dataPort = 0;  // network byte order
    in_addr localAddress{}; // this side of the control connection
    in_addr peerAddress{};  // the server's side of the control connection: the only data peer we accept
    int pendingBytes = 0;
    CProtected<bool> abortFlag{false};
    // Raised when the owner ends the session from its own thread, lowered by the next command. A connect
    // starts from it rather than from false, so an abort asked for before the worker reached its connect
    // still ends that connect; the worker's own reconnect after a cut still starts with a clear flag.
    std::atomic<bool> abortFromOwner{false};
    void ResetAbortForConnect() { abortFlag.Write(abortFromOwner.load()); }
    char lineBuffer[kLineBufferBytes] = {};
    char pendingBuffer[kLineBufferBytes] = {};
    char transferBuffer[kTransferBufferBytes] = {};
    char* extraBuffer = nullptr;
    CProtected<bool> connected{false};
    XString urlPath{""};
    bool connecting = false;
    double lastSendTime = 0;
    int traceLevel = kTraceLevelOff;
    XString host{""}, user{""}, password{""}, portText{""};
    bool isSegmentConnection = false;
    bool readingReply = false;
    bool ctcMode = false;
    bool countCommandTime = true;
    bool lineTruncated = false; // the line read last was longer than the buffer
    bool abortSent = false;     // ABOR went out; CheckTransferReply reads the replies it causes
    // A command went out and no reply to it has been read yet.
    bool awaitingReply = false;
    // A stop or abort gave up the wait for that reply: the next command first takes it off the connection.
    bool replyOwed = false;

    // Idle limits in seconds: no byte for this long while a reply is awaited, or on the data connection.
    int replyIdleSeconds = kReplyIdleSeconds;
    int dataIdleSeconds = kDataIdleSeconds;

protected:
    // The channel's stop test: a stop request or a raised abort flag.
    bool ShouldStop() override;

private:
    int ReadSome(char* buffer, int length, int& retries);
    int ReadLineWithin(int& retries);
    int ReceiveReplyWithin(int& retries);
    // Asked between the reads and lines of a reply: 0 to go on, or the result that ends the read.
    int FlagsEndReply();
    // The reply went past its size limits: the connection is closed without QUIT, state 14.
    int DropEndlessReply();
    // The server closed the control connection or answered 421: closed here too, without QUIT, and no longer
    // connected.
    void DropLostControlConnection();
    // Reads the reply a stopped command left owing, so that the next reply read is the next command's; a
    // server that stays silent is disconnected (state 14).
    int CatchUpOwedReply();
    // The abort flag (state 15, kSockAborted) or the stop request (state 26, kSockStopped) when one is
    // raised; 0 otherwise.
    int RaisedFlagResult();
    // Only what the peer sent on this connection is ever read as its reply.
    void ForgetPendingBytes();
    int replyLines = 0;
    int replyBytes = 0;
    double flagsSeenAt = 0; // when FlagsEndReply first found a flag up during this reply; 0 not yet
    int TlsRead(SSL* tls, char* buffer, int length);
    int ClassifyResult(int result, bool tlsRetryable, bool wouldBlock, int errorState);
    bool StartDataTls();
    bool MoreReplyWaiting();
    void SetSocketTimeouts(int socketFd, double seconds);
};
