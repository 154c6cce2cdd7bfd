/*
 * Runs one FTP control connection, plain or over TLS: it resolves and connects the socket, sends
 * command lines, reads single- and multi-line replies, traces both directions and closes the
 * session. ConnectSocket resolves the host through ResolveHost, whose lookup runs on a detached
 * thread, then connects through ConnectNonBlocking and records the local address. SendCommand
 * writes a checked line and sets awaitingReply; GetReply and ReceiveReply build the reply from
 * ReadLineWithin, which draws bytes through ReadSome from ReceiveWithTimeout or TlsRead and keeps
 * bytes past the line feed in pendingBuffer for the next line. Every wait looks at abortFlag and
 * the stop request, and a stop that cuts off an awaited reply sets replyOwed, which the next
 * SendCommand settles first through CatchUpOwedReply. CloseControlConnection sends QUIT when the
 * session is still up, frees the TLS object, clears the reply state and closes the data
 * connection.
 */
#include "engine/ftp/CFtpConnection.h"

#include "foundation/FoundationConstants.h"
#include "foundation/prefs/AppHelpBridges.h"
#include "foundation/threads/ThreadFunctions.h"
#include "foundation/util/ConnectionURL.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// A reply under way when the user aborts or the thread is asked to stop is still read up to this size.
constexpr int kReplyLinesAfterStop = 16;
constexpr int kReplyBytesAfterStop = 16 * 1024;
// ... and for this long: a peer sending a byte now and then is never silent for a slice and never long.
constexpr double kReplySecondsAfterStop = 1.0;
// How long the next command waits for the reply a stopped command never got, before the session is dropped.
constexpr double kOwedReplySeconds = 10.0;
// Poll interval while CatchUpOwedReply waits; after each poll the flags and the ten-second limit
// are checked again.
constexpr int kOwedReplyPollMs = 100;

bool IsDottedNumber(const char* text) {
    if (*text == 0)
        return false;
    for (const char* p = text; *p; ++p) {
        if ((*p < '0' || *p > '9') && *p != '.')
            return false;
    }
    return true;
}

bool IsConnectionURL(const char* text) {
    return std::strncmp(text, "ftp://", 6) == 0 || std::strncmp(text, "sftp://", 7) == 0;
}

// A URL's port: 0 and 65535 stand for "none" in stored addresses, any other number of 1-65534 replaces the
// argument. -1 when the text is no port at all.
int URLPort(const XString& portText) {
    // No port in the URL gives 0, so the caller keeps the port it was given.
    if (portText.IsEmpty())
        return 0;
    char* end = nullptr;
    errno = 0;
    const long port = std::strtol(portText.Text(), &end, 10);
    // strtol would skip leading blanks and accept a sign, so these are refused by hand: "21x",
    // "-5", "+21" and " 21" all give -1, as does "70000".
    if (end == portText.Text() || *end != 0 || errno != 0 || port < 0 || port > 65535 ||
        portText.Text()[0] == '-' || portText.Text()[0] == '+' || portText.Text()[0] == ' ')
        return -1;
    // "2121" gives 2121; "65535" gives 0, the same as no port.
    return port == 65535 ? 0 : static_cast<int>(port);
}

// A command line whose argument is a secret: PASS and ACCT in any letter case, also when the whole line came
// as the word (a line typed at the console), whatever separates the word from the secret: a server may take
// a tab as well as a space.
bool CarriesSecret(const std::string& line) {
    // "PASS x", "pass\tx" and a bare "PASS" count as secret; "PASSWD x" and "ACCTS" do not,
    // because the fifth character is a letter.
    return line.size() >= 4 &&
           (strncasecmp(line.c_str(), "PASS", 4) == 0 || strncasecmp(line.c_str(), "ACCT", 4) == 0) &&
           (line.size() == 4 || std::isalnum(static_cast<unsigned char>(line[4])) == 0);
}

// A name lookup on a thread of its own: a resolver that does not answer must not hold a disconnect. When the
// connect stops waiting, the lookup's thread frees what it finds later.
struct PendingLookup {
    // Guards every field below; the waiting connect and the lookup thread each take it before
    // touching them.
    std::mutex lock;
    std::condition_variable done;
    // Set only by the lookup thread once result and found are stored; the waiter's predicate reads
    // it.
    bool finished = false;
    // Set only by the waiter when it gives up; the lookup thread then frees its own list instead
    // of storing it.
    bool abandoned = false;
    int result = EAI_FAIL;
    // Ownership of the list passes to the waiter, which nulls this field while holding the lock
    // before it frees the list.
    addrinfo* found = nullptr;
};

} // namespace

CFtpConnection::CFtpConnection() : CPortComm(kPortCommKindRemote) {}

// The worker is stopped and joined first so nothing still uses the buffer or the sockets freed
// below; CloseControlConnection may still send QUIT and read its reply.
CFtpConnection::~CFtpConnection() {
    StopAndWaitForRun();
    delete[] extraBuffer;
    extraBuffer = nullptr;
    CloseControlConnection();
    if (listenSocket >= 0)
        close(listenSocket);
}

bool CFtpConnection::ShouldStop() {
    return IsStopRequested() || abortFlag.Read();
}

// Splits the seconds into whole seconds and microseconds, so 2.5 gives 2 s and 500000 us; with
// both timeouts set, blocking recv and send calls return EAGAIN now and then and the loops get a
// chance to check the flags.
void CFtpConnection::SetSocketTimeouts(int socketFd, double seconds) {
    timeval tv{static_cast<time_t>(seconds),
               static_cast<suseconds_t>((seconds - static_cast<int>(seconds)) * 1e6)};
    setsockopt(socketFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(socketFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// ---- Connecting ----

bool CFtpConnection::ResolveHost(sockaddr_in* out, const char* text, int port, int* addressIndex) {
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(static_cast<uint16_t>(port));
    // A dotted number needs no lookup and has one address only, so the address walk starts again
    // at 0.
    if (IsDottedNumber(text)) {
        if (addressIndex != nullptr)
            *addressIndex = 0;
        if (inet_pton(AF_INET, text, &out->sin_addr) == 1)
            return true;
        state = kFtpSrvErr;
        return false;
    }
    // getaddrinfo, not gethostbyname: several worker threads resolve at once.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // Held by both sides through shared_ptr, so the struct lives until the later of the waiting
    // connect and the lookup thread lets go.
    auto pending = std::make_shared<PendingLookup>();
    try {
        // The name is copied into the closure, so the thread never reads the caller's buffer;
        // nameLookup, when set, takes the place of getaddrinfo.
        std::thread([pending, name = std::string(text), hints, lookup = nameLookup] {
            addrinfo* found = nullptr;
            const int result = lookup ? lookup(name.c_str(), &hints, &found)
                                      : getaddrinfo(name.c_str(), nullptr, &hints, &found);
            const std::lock_guard<std::mutex> hold(pending->lock);
            if (pending->abandoned) {
                if (found != nullptr)
                    freeaddrinfo(found);
                return;
            }
            pending->result = result;
            pending->found = found;
            pending->finished = true;
            pending->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        state = kFtpSrvErr;
        return false;
    }
    std::unique_lock<std::mutex> hold(pending->lock);
    // Waits in slices so a raised flag is seen between them; the predicate also covers a lookup
    // that finished before the wait began and spurious wakeups.
    while (!pending->done.wait_for(hold, std::chrono::milliseconds(kNameLookupSliceMs),
                                   [&pending] { return pending->finished; })) {
        if (abortFlag.Read() || IsStopRequested()) {
            // Set under the lock, so the lookup thread either has already stored its result or
            // will see this and free the list itself.
            pending->abandoned = true;
            // When both flags are up, the abort decides the state.
            state = abortFlag.Read() ? kFtpDiscErr : kFtpUserErr;
            return false;
        }
    }
    addrinfo* list = pending->found;
    pending->found = nullptr;
    hold.unlock();
    if (pending->result != 0 || list == nullptr) {
        if (list != nullptr)
            freeaddrinfo(list);
        state = kFtpSrvErr;
        return false;
    }
    // addressIndex picks the nth address of the list, so repeated connects can walk through all of
    // a host's addresses.
    const int wanted = addressIndex != nullptr ? *addressIndex : 0;
    int k = 0;
    const addrinfo* found = nullptr;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next, ++k) {
        if (k == wanted) {
            found = a;
            break;
        }
    }
    if (found != nullptr) {
        out->sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        if (addressIndex != nullptr)
            *addressIndex = found->ai_next != nullptr ? wanted + 1 : 0;
    } else if (addressIndex != nullptr) {
        *addressIndex = 0;
    }
    freeaddrinfo(list);
    if (found == nullptr)
        state = kFtpSrvErr;
    return found != nullptr;
}

int CFtpConnection::ConnectNonBlocking(int socketFd, const sockaddr_in& address) {
    // Set to the connection error first, so every kConnectFailed return leaves that state.
    state = kFtpConnErr;
    const int flags = fcntl(socketFd, F_GETFL, 0);
    // Non-blocking, so connect returns EINPROGRESS at once and the wait for it can be cut into
    // slices.
    fcntl(socketFd, F_SETFL, flags | O_NONBLOCK);
    int pendingError = 0;
    if (connect(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            return kConnectFailed;
        while (true) {
            pollfd p{socketFd, POLLIN | POLLOUT, 0};
            // A poll that times out (r == 0) falls through to the flag checks and polls again.
            const int r = poll(&p, 1, kConnectSliceMs);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return kConnectFailed;
            if (r > 0) {
                // Ready but with none of these bits, POLLNVAL for instance, counts as failure.
                if ((p.revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) == 0)
                    return kConnectFailed;
                break;
            }
            if (abortFlag.Read()) {
                state = kFtpDiscErr;
                return kConnectAborted;
            }
            if (IsStopRequested()) {
                state = kFtpUserErr;
                return kConnectStopped;
            }
        }
        socklen_t len = sizeof pendingError;
        // SO_ERROR carries the outcome of the pending connect; it is judged only after the flags,
        // below.
        if (getsockopt(socketFd, SOL_SOCKET, SO_ERROR, &pendingError, &len) != 0)
            return kConnectFailed;
    }
    fcntl(socketFd, F_SETFL, flags);
    // Checked even after an immediate success, so a flag raised during the connect outranks the
    // new connection.
    if (abortFlag.Read()) {
        state = kFtpDiscErr;
        return kConnectAborted;
    }
    if (IsStopRequested()) {
        state = kFtpUserErr;
        return kConnectStopped;
    }
    if (pendingError != 0)
        return kConnectFailed;
    state = kFtpNoErr;
    return kConnectOk;
}

// A null outSocket means the control connection; otherwise a data connection is opened and handed
// back through outSocket. A socketFd of -1 asks for a new socket, and one given by the caller is
// closed on every failure.
bool CFtpConnection::ConnectSocket(const char* hostText, int* outSocket, int port, int socketFd,
                                   int* addressIndex) {
    const bool control = outSocket == nullptr;
    // Port 0 stands for the default FTP port.
    if (port == 0)
        port = kFtpDefaultPort;
    if (control) {
        // A new control connection clears the previous session's state: leftover reply bytes, an
        // awaited or owed reply and the URL path must not carry over.
        host = hostText;
        host.Trim();
        connected.Write(false);
        ResetAbortForConnect();
        ForgetPendingBytes();
        awaitingReply = replyOwed = false;
        urlPath = "";
        if (IsConnectionURL(host.Text())) {
            XString urlHost, urlUser, urlPassword, urlPort;
            bool sftp = false;
            ParseConnectionURL(host.Text(), &urlHost, &sftp, &urlUser, &urlPassword, &urlPath, &urlPort);
            host = urlHost;
            host.Trim();
            if (user.IsEmpty())
                user = urlUser;
            if (password.IsEmpty())
                password = urlPassword;
            portText = urlPort;
            const int urlPortNumber = URLPort(urlPort);
            if (urlPortNumber < 0) {
                if (socketFd >= 0)
                    close(socketFd);
                return RefusePort(urlPort.Text());
            }
            if (urlPortNumber > 0)
                port = urlPortNumber;
        }
    }

    if (socketFd == -1)
        socketFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) {
        state = kFtpSockErr;
        return false;
    }
    // Linux has no per-socket SIGPIPE switch: every send passes MSG_NOSIGNAL instead.
    SetSocketTimeouts(socketFd, kSocketTimeoutMs / 1000.0);

    sockaddr_in address{};
    // A data connection resolves the text it was given; the control connection uses the host left
    // after trimming and URL parsing.
    if (!ResolveHost(&address, control ? host.Text() : hostText, port, addressIndex)) {
        close(socketFd);
        return false;
    }
    if (control) {
        const uint8_t* o = reinterpret_cast<const uint8_t*>(&address.sin_addr);
        char line[600];
        std::snprintf(line, sizeof line, "%s %s (%d.%d.%d.%d:%d)\r", "Connecting", host.Text(), o[0], o[1],
                      o[2], o[3], port);
        Trace(line, kTraceConnection);
    }
    if (ConnectNonBlocking(socketFd, address) != kConnectOk) {
        close(socketFd);
        return false;
    }
    if (control) {
        peerAddress = address.sin_addr;
        // Stored before StoreLocalAddress, which reads controlSocket for getsockname.
        controlSocket = socketFd;
        if (!StoreLocalAddress()) {
            close(socketFd);
            controlSocket = -1;
            state = kFtpSockErr;
            return false;
        }
    }
    // An abort raised after the connect closes the socket; the -1 stored below makes the call
    // return false.
    if (abortFlag.Read()) {
        state = kFtpDiscErr;
        close(socketFd);
        socketFd = -1;
    } else if (control) {
        connected.Write(true);
    }
    if (control)
        controlSocket = socketFd;
    else
        *outSocket = socketFd;
    // Set to 0 on every connect, control or data.
    lastSendTime = 0;
    return socketFd >= 0;
}

// The message goes into reply, so it is shown where a server reply would be: "70000" gives
// "\"70000\" is not a port: ports go from 1 to 65535.".
bool CFtpConnection::RefusePort(const char* written) {
    const std::string text = std::string("\"") + (written != nullptr ? written : "") +
                             "\" is not a port: ports go from 1 to 65535.";
    Trace((text + "\r").c_str(), kTraceError);
    reply = text.c_str();
    state = kFtpReplyErr;
    return false;
}

bool CFtpConnection::StoreLocalAddress() {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // getsockname gives the address the control connection actually leaves from.
    if (controlSocket >= 0 && getsockname(controlSocket, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        localAddress = local.sin_addr;
        return true;
    }
    // Without the socket's own address, PORT can still name the machine's first network interface.
    uint32_t address = 0;
    if (!AppHelpGetMyIPAddress(&address))
        return false;
    localAddress.s_addr = address;
    return true;
}

// ---- Socket slices and idle limits ----

// Shared by receive and send: the abort flag and the stop request are looked at after every attempt.
int CFtpConnection::ClassifyResult(int result, bool tlsRetryable, bool wouldBlock, int errorState) {
    const bool aborted = abortFlag.Read();
    const bool stopped = IsStopRequested();
    if (aborted)
        state = kFtpDiscErr;
    if (stopped)
        state = kFtpUserErr;
    if (result >= 0)
        return result;
    if (!wouldBlock && !tlsRetryable) {
        state = errorState;
        return kSockError;
    }
    if (aborted)
        return kSockAborted;
    if (stopped)
        return kSockStopped;
    return kSockWouldBlock;
}

// Loops until bytes, end of stream (0), a hard error, a raised flag or the idle limit. TLS is used
// only for the data socket, when data TLS is up and the channel has not been switched to clear.
int CFtpConnection::ReceiveWithTimeout(int socketFd, char* buffer, int length, int flags) {
    const double start = Now();
    double mark = start;
    while (true) {
        const bool viaTls = tlsOn && !dataClear && dataTls != nullptr && dataTlsUp && socketFd == dataSocket;
        int n;
        bool retryable = false, wouldBlock = false;
        if (viaTls) {
            n = SSL_read(dataTls, buffer, length);
            if (n <= 0) {
                const int e = SSL_get_error(dataTls, n);
                if (e == SSL_ERROR_ZERO_RETURN)
                    n = 0;
                else {
                    retryable = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ||
                                (e == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EINTR));
                    n = -1;
                }
            }
        } else if (socketFd > 0) {
            n = static_cast<int>(recv(socketFd, buffer, static_cast<size_t>(length), flags));
            wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        } else {
            n = -1;
        }
        const int r = ClassifyResult(n, retryable, wouldBlock, kFtpRecvErr);
        if (r != kSockWouldBlock)
            return r;
        const double now = Now();
        // The limit runs from the start of this call; a reply being read uses its own limit.
        const int limit = readingReply ? replyIdleSeconds : dataIdleSeconds;
        if (now - start > limit) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "No data received in last %d seconds. Kestrow is disconnecting.\r",
                          static_cast<int>(now - start));
            Trace(line, kTraceStatus);
            state = kFtpClosedErr;
            return kSockGone;
        }
        if (now - mark >= kProgressNudgeSeconds) {
            SendProgress(0, 0, true); // keeps the main thread's speed display moving
            mark = now;
        }
    }
}

// Loops until every byte is written. It returns the size of the last piece, not the total: 100
// bytes written as 60 then 40 returns 40, and an empty send returns 0.
int CFtpConnection::SendWithTimeout(int socketFd, const char* bytes, int length, int flags) {
    const double start = Now();
    double mark = start;
    int done = 0, last = 0;
    while (done < length) {
        const bool viaTls = tlsOn && !dataClear && dataTls != nullptr && dataTlsUp && socketFd == dataSocket;
        int n;
        bool retryable = false, wouldBlock = false;
        if (viaTls) {
            n = SSL_write(dataTls, bytes + done, length - done);
            if (n <= 0) {
                const int e = SSL_get_error(dataTls, n);
                retryable = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE;
                n = -1;
            }
        } else {
            int pendingError = 0;
            socklen_t len = sizeof pendingError;
            // A socket error left pending, a reset for instance, is turned into EPIPE before
            // another send is tried.
            if (socketFd <= 0 || getsockopt(socketFd, SOL_SOCKET, SO_ERROR, &pendingError, &len) != 0 ||
                pendingError != 0) {
                errno = EPIPE;
                n = -1;
            } else {
                n = static_cast<int>(
                    send(socketFd, bytes + done, static_cast<size_t>(length - done), flags | MSG_NOSIGNAL));
                wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
            }
        }
        if (n > 0) {
            lastSendTime = Now();
            done += n;
            last = n;
            if (done == length)
                break;
            wouldBlock = true; // a partial write: the rest waits like a blocked one
            n = -1;
        }
        const int r = ClassifyResult(n, retryable, wouldBlock, kFtpSendErr);
        if (r != kSockWouldBlock)
            return r;
        const double now = Now();
        // The limit runs from the start of the call, not from the last byte written.
        const int limit = readingReply ? replyIdleSeconds : dataIdleSeconds;
        if (now - start > limit) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "Couldn't send any data in last %d seconds. Kestrow is disconnecting.\r",
                          static_cast<int>(now - start));
            Trace(line, kTraceStatus);
            state = kFtpClosedErr;
            return kSockGone;
        }
        if (now - mark >= kProgressNudgeSeconds) {
            SendProgress(0, 0, true);
            mark = now;
        }
    }
    return length == 0 ? 0 : last;
}

// 0 when neither flag is raised; the abort outranks the stop and each sets its own state.
int CFtpConnection::RaisedFlagResult() {
    if (abortFlag.Read()) {
        state = kFtpDiscErr;
        return kSockAborted;
    }
    if (IsStopRequested()) {
        state = kFtpUserErr;
        return kSockStopped;
    }
    return 0;
}

// The flags are checked before each slice, and the last slice is cut to the time that remains;
// returns 0 after sleeping in full.
int CFtpConnection::SleepInterruptible(double seconds) {
    for (double slept = 0; slept < seconds; slept += kSleepSliceMs / 1000.0) {
        if (const int raised = RaisedFlagResult())
            return raised;
        const double step = std::min(seconds - slept, kSleepSliceMs / 1000.0);
        SleepMicroseconds(static_cast<unsigned>(step * 1e6));
    }
    return 0;
}

// ---- Commands, lines and replies ----

int CFtpConnection::SendCommand(const char* word, const char* arg, int argLength) {
    const double t0 = Now();
    if (arg == nullptr)
        arg = "";
    // A length of -1 means the argument is NUL-terminated; with a given length, a NUL inside the
    // argument can be found.
    const size_t length = argLength >= 0 ? static_cast<size_t>(argLength) : std::strlen(arg);
    // A name taken from a listing or typed by the user must not smuggle in a second command.
    const bool unsafe = std::memchr(arg, 0, length) != nullptr || std::strpbrk(arg, "\r\n") != nullptr ||
                        std::strpbrk(word, "\r\n") != nullptr;
    // The limit counts the word and the argument, not the space and CRLF added below.
    if (unsafe || std::strlen(word) + length > static_cast<size_t>(kCommandMaxChars)) {
        state = kFtpCmdTooLong;
        return kSockError;
    }
    // The owed reply is read first, so the next reply read belongs to this command; it is skipped
    // while connecting. A result of 0 or below is passed on unchanged.
    if (replyOwed && !connecting) {
        const int caughtUp = CatchUpOwedReply();
        if (caughtUp <= 0)
            return caughtUp;
    }
    const bool isPass = std::strcmp(word, "PASS") == 0;
    std::string line = word;
    // PASS always gets its space, so an empty password goes out as "PASS \r\n"; any other word
    // with no argument goes out bare, as in "PWD\r\n".
    if (length > 0 || isPass)
        line.append(" ").append(arg, length);
    line += "\r\n";
    const bool secret = CarriesSecret(line);
    if (secret)
        Trace((line.substr(0, 4) + " ********\r").c_str(), kTraceCommand);
    else
        Trace(line.c_str(), kTraceCommand);

    int result;
    if (tlsOn && controlTls != nullptr && controlTlsUp) {
        // Only a hard TLS error or the abort ends this loop; the stop request alone does not.
        while (true) {
            result = SSL_write(controlTls, line.data(), static_cast<int>(line.size()));
            if (result > 0)
                break;
            const int e = SSL_get_error(controlTls, result);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                state = kFtpSendErr;
                result = kSockError;
                break;
            }
            if (abortFlag.Read()) {
                state = kFtpDiscErr;
                result = kSockAborted;
                break;
            }
        }
    } else {
        do
            result = SendWithTimeout(controlSocket, line.data(), static_cast<int>(line.size()), 0);
        while (result == kSockStopped && !connecting);
    }
    if (secret)
        explicit_bzero(line.data(), line.size());
    // Some servers never answer ABOR itself; the replies it causes are read where it is sent.
    awaitingReply = result > 0 && std::strcmp(word, "ABOR") != 0;
    // Moves startTime forward by the time this call took, so durations measured from startTime
    // leave out command round trips.
    if (countCommandTime)
        startTime += Now() - t0;
    return result;
}

// Maps SSL_read to the socket codes: bytes, 0 for a clean close, kSockWouldBlock for a retry,
// kSockError for anything else.
int CFtpConnection::TlsRead(SSL* tls, char* buffer, int length) {
    const int n = SSL_read(tls, buffer, length);
    if (n > 0)
        return n;
    const int e = SSL_get_error(tls, n);
    if (e == SSL_ERROR_ZERO_RETURN)
        return 0;
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ||
        (e == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EINTR)))
        return kSockWouldBlock;
    return kSockError;
}

// Returns 0 while the reply may go on. flagsSeenAt marks the first time this reply saw a flag;
// with a stop raised, a reply of 3 lines and 200 bytes goes on, while the 17th line or the end of
// the second since then ends it.
int CFtpConnection::FlagsEndReply() {
    const bool aborted = abortFlag.Read();
    if (!aborted && !IsStopRequested())
        return 0;
    if (flagsSeenAt == 0)
        flagsSeenAt = Now();
    // A reply under way is read to its end: the reply to QUIT, the last replies of an aborted transfer. One
    // that goes on past a few lines, or trickles on past a second, is a peer that would never let go.
    if (replyLines <= kReplyLinesAfterStop && replyBytes <= kReplyBytesAfterStop &&
        Now() - flagsSeenAt < kReplySecondsAfterStop)
        return 0;
    state = aborted ? kFtpDiscErr : kFtpUserErr;
    return aborted ? kSockAborted : kSockStopped;
}

int CFtpConnection::DropEndlessReply() {
    Trace("The server's reply does not end. Kestrow is disconnecting.\r", kTraceStatus);
    // The rest of the stream is no reply: saying QUIT would only wait for more of it.
    connected.Write(false);
    CloseControlConnection();
    state = kFtpClosedErr;
    return kSockGone;
}

// The buffer is zeroed as well as emptied, so old reply bytes do not stay in it.
void CFtpConnection::ForgetPendingBytes() {
    pendingBytes = 0;
    std::memset(pendingBuffer, 0, sizeof pendingBuffer);
}

// One read of the control connection into buffer. While a stop is requested every read that finds nothing
// uses up one of the retries, and with none left (or none given) the read ends; the idle limit counts from
// the first attempt, whatever the stop request did in between.
int CFtpConnection::ReadSome(char* buffer, int length, int& retries) {
    const double start = Now();
    const bool viaTls = tlsOn && controlTlsUp;
    while (true) {
        int n;
        if (viaTls) {
            // TLS marked up but its object gone is handled as an abort.
            if (controlTls == nullptr) {
                state = kFtpDiscErr;
                return kSockAborted;
            }
            n = TlsRead(controlTls, buffer, length);
            if (n != kSockWouldBlock) {
                if (n < 0)
                    state = kFtpRecvErr;
                return n;
            }
            if (abortFlag.Read()) {
                state = kFtpDiscErr;
                return kSockAborted;
            }
            if (IsStopRequested())
                n = kSockStopped;
            else if (retries > 0 && --retries == 0) // the TLS layer's retries are bounded by the caller's too
                return kSockStopped;
        } else {
            n = ReceiveWithTimeout(controlSocket, buffer, length, 0);
            if (n != kSockStopped)
                return n;
        }
        // While stopped, 3 retries allow three empty reads and 0 allows one; while connecting, the
        // first one ends the read.
        if (n == kSockStopped && (connecting || retries <= 0 || --retries == 0)) {
            state = kFtpUserErr;
            return kSockStopped;
        }
        if (readingReply && Now() - start > replyIdleSeconds) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "No data received in last %d seconds. Kestrow is disconnecting.\r",
                          static_cast<int>(Now() - start));
            Trace(line, kTraceStatus);
            state = kFtpClosedErr;
            return kSockGone;
        }
    }
}

// Takes the retries by value; ReadLineWithin shares one count across all reads of a reply.
int CFtpConnection::ReadLine(int retries) {
    return ReadLineWithin(retries);
}

// Returns the line length including its line feed, with the line NUL-terminated in lineBuffer; 0
// means the peer closed and negative values are the socket codes. Bytes past the line feed wait in
// pendingBuffer for the next call.
int CFtpConnection::ReadLineWithin(int& retries) {
    // One byte is kept free for the terminating NUL.
    constexpr int kCapacity = kLineBufferBytes - 1;
    // Starts from the bytes the previous call read past its line feed.
    std::memcpy(lineBuffer, pendingBuffer, static_cast<size_t>(pendingBytes));
    int have = pendingBytes;
    pendingBytes = 0;
    lineTruncated = false;
    // Every byte read counts against the reply's limit, also those of a line dropped for its length.
    auto readMore = [&](char* into, int room) -> int {
        if (const int ended = FlagsEndReply())
            return ended;
        const int n = ReadSome(into, room, retries);
        if (n > 0 && readingReply) {
            replyBytes += n;
            if (replyBytes > kReplyMaxBytes)
                return DropEndlessReply();
        }
        return n;
    };

    char* lf;
    while ((lf = static_cast<char*>(std::memchr(lineBuffer, '\n', static_cast<size_t>(have)))) == nullptr) {
        // The buffer is full with no line feed: the excess is read into pendingBuffer and
        // discarded up to the line feed, and bytes after that are kept as the next line's start.
        if (have == kCapacity) {
            // Too long for the buffer: keep what we have, drop the rest of the line up to its line feed.
            lineTruncated = true;
            while (true) {
                const int n = readMore(pendingBuffer, kCapacity);
                if (n < 1)
                    return n;
                char* end = static_cast<char*>(std::memchr(pendingBuffer, '\n', static_cast<size_t>(n)));
                if (end != nullptr) {
                    pendingBytes = n - static_cast<int>(end + 1 - pendingBuffer);
                    std::memmove(pendingBuffer, end + 1, static_cast<size_t>(pendingBytes));
                    break;
                }
            }
            // The last kept byte becomes the line feed, so a long line keeps its first kCapacity -
            // 1 bytes.
            lineBuffer[kCapacity - 1] = '\n';
            lf = lineBuffer + kCapacity - 1;
            have = kCapacity;
            break;
        }
        const int n = readMore(lineBuffer + have, kCapacity - have);
        if (n < 1)
            return n;
        have += n;
    }

    const int lineLength = static_cast<int>(lf + 1 - lineBuffer);
    if (!lineTruncated) {
        int rest = lineLength;
        // NUL bytes directly after the line feed are dropped, so the next line does not start with
        // one.
        while (rest < have && lineBuffer[rest] == 0)
            ++rest;
        pendingBytes = have - rest;
        std::memcpy(pendingBuffer, lineBuffer + rest, static_cast<size_t>(pendingBytes));
    }
    lineBuffer[lineLength] = 0;
    return lineLength;
}

// The counters start fresh, so the line, byte and time limits apply to this reply alone.
int CFtpConnection::ReceiveReply(int retries) {
    replyLines = 0;
    replyBytes = 0;
    flagsSeenAt = 0;
    return ReceiveReplyWithin(retries);
}

int CFtpConnection::ReceiveReplyWithin(int& retries) {
    reply.Clear();
    // One line of the reply: > 0 read, otherwise the result that ends the reply.
    auto nextLine = [&]() -> int {
        // Counted before the read, so one line over kReplyMaxLines drops the session without
        // reading it.
        if (++replyLines > kReplyMaxLines)
            return DropEndlessReply();
        readingReply = true;
        const int n = ReadLineWithin(retries);
        readingReply = false;
        // A read of 0 means the server closed the control connection.
        if (n == 0) {
            state = kFtpClosedErr;
            DropLostControlConnection();
            return kSockGone;
        }
        // Stop and abort pass through; every other failure counts as a lost connection.
        if (n < 0)
            return n == kSockStopped || n == kSockAborted ? n : kSockGone;
        return n;
    };
    int n = nextLine();
    if (n <= 0) {
        // A stop that cuts off an awaited reply leaves it owed, so the next SendCommand reads it
        // first; only when a flag is still raised.
        if (awaitingReply && (n == kSockStopped || n == kSockAborted) &&
            (IsStopRequested() || abortFlag.Read()))
            replyOwed = true;
        return n;
    }

    // A multi-line reply ends at a line with the same code, no continuation mark and a leading
    // digit, as in "211-Features" through "211 End"; any other line is only added as text.
    reply = CReply(lineBuffer, true);
    if (reply.multiLine) {
        const int firstCode = reply.code;
        while (true) {
            // Lines already buffered need no read: the stop and the abort are asked here as well.
            if (const int ended = FlagsEndReply())
                return ended;
            n = nextLine();
            if (n <= 0)
                return n;
            const CReply line(lineBuffer, true);
            reply.AddLine(line.GetText(), false);
            if (!line.empty && line.code == firstCode && !line.multiLine && lineBuffer[0] >= '0' &&
                lineBuffer[0] <= '9')
                break;
        }
        reply.multiLine = false;
    }

    // A complete reply settles both the awaited and the owed reply.
    awaitingReply = false;
    replyOwed = false;
    char head[16];
    std::snprintf(head, sizeof head, "%d ", reply.code);
    const std::string traced = std::string(head) + reply.GetText() + "\r";
    Trace(traced.c_str(), reply.replyClass == 5 ? kTraceError : kTraceReply);
    // A service-closing reply ends the session here, whatever command it answered.
    if (reply.code == kReplyServiceClosing) {
        state = kFtpClosedErr;
        DropLostControlConnection();
        return kSockGone;
    }
    return n;
}

// Waits up to kOwedReplySeconds, in polls of kOwedReplyPollMs, while MoreReplyWaiting is false; a
// raised flag returns at once, and a closed socket or the timeout drops the session.
int CFtpConnection::CatchUpOwedReply() {
    const double start = Now();
    while (!MoreReplyWaiting()) {
        if (const int raised = RaisedFlagResult())
            return raised;
        if (controlSocket < 0 || Now() - start > kOwedReplySeconds) {
            Trace("The server did not answer a stopped command. Kestrow is disconnecting.\r", kTraceStatus);
            state = kFtpClosedErr;
            DropLostControlConnection();
            return kSockGone;
        }
        pollfd p{controlSocket, POLLIN, 0};
        // The poll result is not looked at: the loop condition and the checks above decide.
        poll(&p, 1, kOwedReplyPollMs);
    }
    // Read as any reply is, and traced, so the transcript shows where the late answer went.
    return GetReply(0);
}

void CFtpConnection::DropLostControlConnection() {
    // The server has ended the session: nothing more can be said on this connection, and nothing may take
    // it for a live one.
    connected.Write(false);
    CloseControlConnection();
}

// Preliminary 1xx replies are read past until a final one: "150 Opening" then "226 Done" returns
// with reply 226. The counters are reset once, so the limits cover all of these replies together.
int CFtpConnection::GetReply(int retries) {
    const double t0 = Now();
    replyLines = 0;
    replyBytes = 0;
    flagsSeenAt = 0;
    int n = ReceiveReplyWithin(retries);
    while (n > 0 && reply.replyClass == 1) {
        if (const int ended = FlagsEndReply()) {
            n = ended;
            break;
        }
        n = ReceiveReplyWithin(retries);
    }
    if (countCommandTime)
        startTime += Now() - t0;
    return n;
}

// ---- Trace lines ----

void CFtpConnection::Trace(const char* text, int kind, int length) {
    // Segment connections trace only at the full level, and each of their lines begins with "<n>
    // ".
    if (traceLevel == kTraceLevelOff || (isSegmentConnection && traceLevel != kTraceLevelAll))
        return;
    if (kind == kTraceNone || text == nullptr)
        return;
    std::string body;
    if (isSegmentConnection) {
        char prefix[24];
        std::snprintf(prefix, sizeof prefix, "<%1d> ", segmentIndex);
        body = prefix;
    }
    // A positive length traces that many bytes; otherwise the text is read up to its NUL.
    body.append(text, length > 0 ? static_cast<size_t>(length) : std::strlen(text));
    const char kindByte = static_cast<char>(kind);
    // Each message carries the kind byte and up to kTracePieceBytes - 1 bytes, so a body of two
    // and a half pieces goes out as three messages, and an empty body still sends one.
    constexpr size_t kPieceText = kTracePieceBytes - 1;
    size_t at = 0;
    do {
        const std::string piece = kindByte + body.substr(at, kPieceText);
        SendCString(kMsgTrace, piece.c_str());
        at += kPieceText;
    } while (at < body.size());
}

// ---- Closing ----

bool CFtpConnection::CloseControlConnection() {
    // QUIT is sent only on a live session whose socket reports no pending error; the send timeout
    // is first shortened to kQuitSendTimeoutSeconds.
    if (controlSocket >= 0 && connected.Read()) {
        timeval tv{kQuitSendTimeoutSeconds, 0};
        setsockopt(controlSocket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        int pendingError = 0;
        socklen_t len = sizeof pendingError;
        if (getsockopt(controlSocket, SOL_SOCKET, SO_ERROR, &pendingError, &len) == 0 && pendingError == 0) {
            static const char kQuit[] = "QUIT\r\n";
            // Written directly rather than through SendCommand, so no owed reply is read first;
            // its reply is read with 3 retries.
            if (tlsOn && controlTls != nullptr)
                SSL_write(controlTls, kQuit, sizeof kQuit - 1);
            else
                send(controlSocket, kQuit, sizeof kQuit - 1, MSG_NOSIGNAL);
            Trace("QUIT\r", kTraceCommand);
            GetReply(3);
        }
        Trace("Disconnected\r", kTraceStatus);
    }
    // The TLS object is freed whether or not QUIT was sent; a second call finds the socket at -1
    // and only clears the state again.
    if (controlTls != nullptr) {
        SSL_shutdown(controlTls);
        SSL_free(controlTls);
        controlTls = nullptr;
        controlTlsUp = false;
    }
    if (controlSocket >= 0)
        close(controlSocket);
    controlSocket = -1;
    ForgetPendingBytes();
    awaitingReply = replyOwed = false;
    CloseDataConnection();
    connected.Write(false);
    return true;
}
