// Data connections of CFtpConnection: PASV and PORT, the transfer command with REST, TLS on the data
// connection, reading and sending blocks, ABOR and the end-of-transfer replies.
#include "engine/ftp/CFtpConnection.h"
#include "engine/ftp/TlsContext.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Reads a decimal number of at most `maxDigits` digits; false when there is none.
bool ReadNumber(const char*& p, int maxDigits, int* value) {
    int digits = 0, v = 0;
    while (*p >= '0' && *p <= '9') {
        if (++digits > maxDigits)
            return false;
        v = v * 10 + (*p++ - '0');
    }
    *value = v;
    return digits > 0;
}

} // namespace

bool CFtpConnection::ParsePassiveReply(const char* text, in_addr* address, int* port) {
    if (text == nullptr)
        return false;
    // The first run of six numbers separated by "," or "." (leading zeros read as decimal), wherever the
    // server put it: inside brackets, after "=", after a text that itself holds a dot.
    for (const char* start = text; *start; ++start) {
        if (*start < '0' || *start > '9' || (start > text && start[-1] >= '0' && start[-1] <= '9'))
            continue;
        const char* p = start;
        int v[6];
        int i = 0;
        while (i < 6 && ReadNumber(p, 5, &v[i]) && v[i] <= 255) {
            ++i;
            if (i < 6) {
                while (*p == ' ')
                    ++p;
                if (*p != ',' && *p != '.')
                    break;
                ++p;
                while (*p == ' ')
                    ++p;
            }
        }
        if (i == 6) {
            const uint32_t host = (static_cast<uint32_t>(v[0]) << 24) | (v[1] << 16) | (v[2] << 8) | v[3];
            address->s_addr = htonl(host);
            *port = v[4] * 256 + v[5];
            return true;
        }
    }
    return false;
}

bool CFtpConnection::EnterPassiveMode() {
    bool ok = false;
    for (int attempt = 1; attempt <= kPassiveAttempts && !ok; ++attempt) {
        if (SendCommand("PASV") <= 0 || GetReply(0) <= 0)
            return false;
        if (reply.code != kReplyEnteringPassive && reply.code != 27) {
            state = reply.replyClass == 5 ? kFtpSrvErr : kFtpReplyErr;
            return false;
        }
        in_addr address{};
        int port = 0;
        if (!ParsePassiveReply(reply.GetText(), &address, &port)) {
            state = kFtpInitErr;
            return false;
        }
        // The data connection goes to the server we are talking to, never to a host the reply names: a reply
        // must not aim our connection at a third machine.
        if (address.s_addr != peerAddress.s_addr)
            Trace("Server address for PASV mode has been changed!\n", kTraceError);
        char peer[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &peerAddress, peer, sizeof peer);

        CloseDataConnection();
        ok = ConnectSocket(peer, &dataSocket, port);
        if (!ok && state != kFtpDiscErr && state != kFtpUserErr)
            ok = ConnectSocket(peer, &dataSocket, port);
        if (state == kFtpDiscErr || state == kFtpUserErr)
            return false;
    }
    return ok;
}

bool CFtpConnection::CreateListenSocket() {
    if (listenSocket >= 0)
        close(listenSocket);
    listenSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Listen on the address the control connection uses (the one PORT announces), not on every interface.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = localAddress;
    socklen_t len = sizeof a;
    if (listenSocket < 0 || bind(listenSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(listenSocket, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (listenSocket >= 0)
            close(listenSocket);
        listenSocket = -1;
        state = kFtpSockErr;
        return false;
    }
    dataPort = a.sin_port;
    return true;
}

bool CFtpConnection::SendPort() {
    if (!CreateListenSocket())
        return false;
    const uint8_t* h = reinterpret_cast<const uint8_t*>(&localAddress);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&dataPort);
    char text[64];
    std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d", h[0], h[1], h[2], h[3], p[0], p[1]);
    if (listen(listenSocket, 1) != 0) {
        state = kFtpInitErr;
        return false;
    }
    if (SendCommand("PORT", text) <= 0 || GetReply(0) <= 0)
        return false;
    if (reply.replyClass == 2) {
        state = kFtpNoErr;
        return true;
    }
    state = kFtpReplyErr;
    return false;
}

bool CFtpConnection::AcceptDataConnection() {
    const double start = Now();
    while (listenSocket >= 0) {
        pollfd p{listenSocket, POLLIN, 0};
        const int r = poll(&p, 1, kConnectSliceMs);
        if (r < 0 && errno != EINTR)
            break;
        if (abortFlag.Read()) {
            state = kFtpDiscErr;
            return false;
        }
        if (IsStopRequested()) {
            state = kFtpUserErr;
            return false;
        }
        if (r > 0) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const int fd = accept4(listenSocket, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
            // Only the server may connect to us; anyone else who found the port is turned away.
            if (fd >= 0 && from.sin_addr.s_addr == peerAddress.s_addr) {
                close(listenSocket);
                listenSocket = -1;
                dataSocket = fd;
                SetSocketTimeouts(fd, kSocketTimeoutMs / 1000.0);
                return true;
            }
            if (fd >= 0)
                close(fd);
        }
        if (Now() - start > replyIdleSeconds)
            break;
    }
    state = kFtpInitErr;
    return false;
}

bool CFtpConnection::SendPret(const char* word, const char* arg) {
    std::string text = word;
    if (arg != nullptr && *arg != 0)
        text.append(" ").append(arg);
    if (SendCommand("PRET", text.c_str()) <= 0)
        return false;
    return CheckTransferReply();
}

bool CFtpConnection::StartDataTls() {
    dataTls = SSL_new(SSL_get_SSL_CTX(controlTls));
    if (dataTls != nullptr && !AttachTlsSocket(dataTls, dataSocket)) {
        SSL_free(dataTls);
        dataTls = nullptr;
    }
    if (dataTls == nullptr) {
        CloseDataConnection();
        state = kFtpRecvDataErr;
        return false;
    }
    // Servers that insist on it accept a data connection only when it resumes the control session.
    SSL_set_session(dataTls, SSL_get_session(controlTls));
    dataTlsUp = false;
    while (true) {
        const int r = SSL_connect(dataTls);
        if (r == 1)
            break;
        const int e = SSL_get_error(dataTls, r);
        const bool retry = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ||
                           (e == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EINTR));
        if (abortFlag.Read()) {
            CloseDataConnection();
            state = kFtpDiscErr;
            return false;
        }
        if (!retry) {
            // Never fall back to moving file data in the clear.
            CloseDataConnection();
            state = kFtpRecvDataErr;
            return false;
        }
    }
    // Without a resumed session the handshake proves only that the peer holds some certificate: whoever
    // answered on the data port must hold the one the control connection verified (or the user accepted),
    // or the file would go to or come from a stranger.
    if (!SSL_session_reused(dataTls)) {
        const std::string controlPrint = GetTlsPeerVerdict(controlTls).fingerprint;
        const std::string dataPrint = GetTlsPeerVerdict(dataTls).fingerprint;
        if (controlPrint.empty() || dataPrint != controlPrint) {
            const std::string line = "The data connection's certificate (SHA-256 " +
                                     (dataPrint.empty() ? std::string("none") : dataPrint) +
                                     ") is not the control connection's (SHA-256 " + controlPrint + ")\r";
            Trace(line.c_str(), kTraceError);
            CloseDataConnection();
            state = kFtpReplyErr;
            return false;
        }
    }
    dataTlsUp = true;
    return true;
}

bool CFtpConnection::OpenDataConnection(const char* word, const char* arg, bool sendPret, uint64_t offset) {
    const double t0 = Now();
    countCommandTime = false;
    if (sendPret && passive)
        SendPret(word, arg);

    bool ok;
    if (passive) {
        ok = EnterPassiveMode();
        if (!ok && state == kFtpSrvErr) {
            // The server will not do passive mode: active mode for the rest of the session.
            passive = false;
            state = kFtpNoErr;
            ok = SendPort();
        }
    } else {
        ok = SendPort();
    }
    if (!ok)
        return false;

    if (offset != 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(offset));
        if (SendCommand("REST", text) <= 0 || ReceiveReply(0) <= 0)
            return false;
        if (reply.replyClass != 3)
            state = kFtpRESTNotSupp; // the transfer goes on from the start
    }

    if (SendCommand(word, arg) <= 0 || ReceiveReply(0) <= 0)
        return false;
    if (reply.replyClass >= 3) {
        state = kFtpReplyErr;
        return false;
    }
    if (!passive && !AcceptDataConnection())
        return false;
    if (tlsOn && !dataClear && controlTls != nullptr && !StartDataTls()) {
        // The server took the command and will end the transfer with a reply of its own once it sees the data
        // connection closed; read it now, or the next command would be answered by it.
        const int failed = state;
        if (failed == kFtpRecvDataErr || failed == kFtpReplyErr) {
            GetReply(0);
            state = failed;
        }
        return false;
    }
    countCommandTime = true;
    startTime += Now() - t0;
    return true;
}

void CFtpConnection::CloseDataConnection() {
    if (dataTls != nullptr) {
        SSL_shutdown(dataTls);
        SSL_free(dataTls);
        dataTls = nullptr;
        dataTlsUp = false;
    }
    if (dataSocket >= 0)
        close(dataSocket);
    dataSocket = -1;
}

int CFtpConnection::ReadDataAt(int offset) {
    if (offset >= kTransferBlockBytes) {
        state = kFtpMemErr;
        return kSockError;
    }
    const int n = ReceiveWithTimeout(dataSocket, transferBuffer + offset, kTransferBlockBytes - offset, 0);
    transferBuffer[offset + (n > 0 ? n : 0)] = 0;
    if (n < 0 && state == kFtpRecvErr)
        state = kFtpRecvDataErr;
    return n;
}

int CFtpConnection::ReadData(int length) {
    if (length <= 0 || length > kTransferBlockBytes)
        length = kTransferBlockBytes;
    const int n = ReceiveWithTimeout(dataSocket, transferBuffer, length, 0);
    transferBuffer[n > 0 ? n : 0] = 0;
    if (n < 0 && state == kFtpRecvErr)
        state = kFtpRecvDataErr;
    return n;
}

int CFtpConnection::SendData(int length) {
    const int n = SendWithTimeout(dataSocket, transferBuffer, length, 0);
    if (n < 0 && state == kFtpSendErr)
        state = kFtpSendDataErr;
    return n;
}

int CFtpConnection::SendExtraBuffer(int length) {
    if (extraBuffer == nullptr) {
        state = kFtpMemErr;
        return kSockError;
    }
    const int n = SendWithTimeout(dataSocket, extraBuffer, length, 0);
    if (n < 0 && state == kFtpSendErr)
        state = kFtpSendDataErr;
    return n;
}

int CFtpConnection::FillBufferFromFile(FILE* file, int offset) {
    if (offset < 0 || offset >= kTransferBlockBytes) {
        state = kFtpMemErr;
        return kSockError;
    }
    const size_t n = file != nullptr ? std::fread(transferBuffer + offset, 1,
                                                  static_cast<size_t>(kTransferBlockBytes - offset), file)
                                     : 0;
    transferBuffer[offset + static_cast<int>(n)] = 0;
    if (file == nullptr || std::ferror(file)) {
        state = kFtpFileReadErr;
        return kSockError;
    }
    return static_cast<int>(n);
}

int CFtpConnection::SendAbort() {
    // Under TLS raw bytes on the socket would corrupt the record stream: ABOR alone goes through TLS there.
    if (!(tlsOn && controlTls != nullptr && controlTlsUp)) {
        static const unsigned char kInterrupt[] = {0xFF, 0xF4, 0xFF,
                                                   0xF2}; // telnet IP, then DM as urgent data
        for (int i = 0; i < 4; ++i)
            send(controlSocket, kInterrupt + i, 1, MSG_NOSIGNAL | (i % 2 == 0 ? MSG_OOB : 0));
    }
    abortSent = true;
    return SendCommand("ABOR");
}

bool CFtpConnection::MoreReplyWaiting() {
    if (pendingBytes > 0 || (controlTls != nullptr && SSL_pending(controlTls) > 0))
        return true;
    pollfd p{controlSocket, POLLIN, 0};
    return controlSocket >= 0 && poll(&p, 1, 0) > 0;
}

bool CFtpConnection::CheckTransferReply() {
    const bool afterAbort = abortSent;
    abortSent = false;
    if (GetReply(0) <= 0)
        return false;
    auto text = [this] { return reply.GetText() != nullptr ? reply.GetText() : ""; };
    auto abortConfirmed = [&] { return reply.code == 225 && std::strstr(text(), "ABOR") != nullptr; };
    const bool aborted =
        abortConfirmed() || (reply.code == 500 && std::strstr(text(), "no command to abort"));
    // The follow-up replies of a transfer: after ABOR the server sends two (426 then 226, or 225); otherwise
    // only what has already arrived is read, so a plain "226" does not wait for a reply that never comes.
    const bool more =
        reply.code == 221 || reply.code == 226 || reply.code == 426 || reply.code == 451 || aborted;
    if (more && ((afterAbort && !aborted && reply.code != 226) || MoreReplyWaiting())) {
        if (GetReply(40) <= 0)
            return false;
        if ((abortConfirmed() || reply.code == 226 || reply.code == 426) && MoreReplyWaiting() &&
            GetReply(40) <= 0)
            return false;
    }
    if (reply.replyClass < 3)
        return true;
    if (state != kFtpClosedErr)
        state = kFtpReplyErr;
    return false;
}
