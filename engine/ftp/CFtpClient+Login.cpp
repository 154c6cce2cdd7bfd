// Connecting, TLS on the control connection, and logging in: greeting, AUTH, the handshake and the
// certificate check, USER/PASS/ACCT, data-channel protection, the starting folder and the server's system.
#include "engine/ftp/CFtpClient.h"
#include "engine/ftp/CtCAccount.h"
#include "engine/ftp/TlsContext.h"
#include "foundation/prefs/PrefsBridges.h"
#include "foundation/util/TextFormats.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Put in front of the user and the password of a computer-to-computer login.
constexpr const char* kCtCMarker = "t_[Q)";

std::string Localized(const char* key) {
    XString text;
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    LocalizedXString(&text, k);
    CFRelease(k);
    return text.Text() != nullptr && !text.IsEmpty() ? text.Text() : key;
}

void TraceKey(CFtpClient& c, const char* key, const char* after = "\r") {
    c.Trace((Localized(key) + after).c_str(), kTraceInfo);
}

// "host:port" (one colon, digits after it) as a host and a port; anything else is left to the connection,
// which also reads URLs. A port outside 1-65535 gives -1: connecting elsewhere than written is no answer.
std::string HostAndPort(const XString& text, int* port) {
    *port = 0;
    const std::string s = text.Text() != nullptr ? text.Text() : "";
    const size_t colon = s.find(':');
    if (colon == std::string::npos || s.find(':', colon + 1) != std::string::npos ||
        s.find("//") != std::string::npos)
        return s;
    const std::string digits = s.substr(colon + 1);
    if (digits.empty() || digits.find('/') != std::string::npos)
        return s;
    if (digits.find_first_not_of("0123456789") != std::string::npos) {
        *port = -1; // "+21", "21x": no port, and no host name either
        return s.substr(0, colon);
    }
    const int p = digits.size() > 5 ? 0 : std::stoi(digits);
    *port = p > 0 && p < 65536 ? p : -1;
    return s.substr(0, colon);
}

// The refusal of a port outside 1-65535, or true.
bool PortUsable(CFtpClient& c, const XString& written, int port) {
    return port >= 0 || c.RefusePort(written.Text());
}

int PeerPort(int socketFd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(socketFd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return 0;
    return ntohs(peer.sin_port);
}

// "host:port" of the server a new session reaches: behind a firewall the server named in the record, else the
// host connected to and the port it answered on.
XString OfflineCacheServer(const CFtpClient& c) {
    int port = 0;
    std::string server;
    if (c.serverInfo != nullptr && (c.serverInfo->fire & 0xFF) != kFirewallNone) {
        server = HostAndPort(c.serverInfo->addr, &port);
    } else {
        server = c.host.Text() != nullptr ? c.host.Text() : "";
        port = PeerPort(c.controlSocket);
    }
    return XString((server + ":" + std::to_string(port != 0 ? port : kFtpDefaultPort)).c_str());
}

// "%@" of a localised text is the host.
std::string WithHost(std::string text, const std::string& host) {
    const size_t at = text.find("%@");
    if (at != std::string::npos)
        text.replace(at, 2, host);
    return text;
}

// The client handshake on the (non-blocking) control socket: poll in slices, never spin, and notice the
// user's abort and the thread's stop request in every slice.
bool RunHandshake(CFtpClient& c) {
    const double limit = c.replyIdleSeconds;
    double waited = 0;
    while (true) {
        ERR_clear_error();
        const int r = SSL_connect(c.controlTls);
        if (r == 1)
            return true;
        const int e = SSL_get_error(c.controlTls, r);
        short events = 0;
        if (e == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (e == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else if (e != SSL_ERROR_WANT_X509_LOOKUP && !(e == SSL_ERROR_SYSCALL && errno == EINTR)) {
            char reason[256] = "TLS handshake failed";
            const unsigned long code = ERR_peek_error();
            if (code != 0)
                ERR_error_string_n(code, reason, sizeof reason);
            c.Trace((std::string(reason) + "\r").c_str(), kTraceError);
            c.state = kFtpReplyErr;
            return false;
        }
        if (events != 0) {
            pollfd p{c.controlSocket, events, 0};
            const int n = poll(&p, 1, kSocketTimeoutMs);
            if (n < 0 && errno != EINTR) {
                c.state = kFtpReplyErr;
                return false;
            }
            if (n == 0)
                waited += kSocketTimeoutMs / 1000.0;
        }
        if (c.abortFlag.Read()) {
            c.state = kFtpDiscErr;
            return false;
        }
        if (c.IsStopRequested()) {
            c.state = kFtpUserErr;
            return false;
        }
        if (waited >= limit) {
            c.state = kFtpClosedErr;
            return false;
        }
    }
}

} // namespace

namespace {

// A SHA-256 fingerprint is one word of 95 characters, wider than a question sheet, which can only cut it off:
// it is shown under its label in lines of 16 bytes, each but the last ending in its ":".
std::string FingerprintLines(const std::string& fingerprint) {
    constexpr size_t kLineChars = 16 * 3; // "AB:" per byte
    std::string lines;
    for (size_t at = 0; at < fingerprint.size(); at += kLineChars)
        lines += "\n" + fingerprint.substr(at, kLineChars);
    return lines;
}

} // namespace

std::string UntrustedCertificateQuestion(const TlsPeerVerdict& verdict, const std::string& hostName) {
    return WithHost(Localized(StateCodeKey(kFtpCertUntrusted)), hostName) + "\n\n" +
           Localized("CertSubject") + " " + verdict.subject + "\n" + Localized("CertIssuer") + " " +
           verdict.issuer + "\n" + Localized("CertFingerprint") + FingerprintLines(verdict.fingerprint) +
           "\n" + Localized("CertReason") + " " + verdict.reason;
}

// ---- Connect ----

void CFtpClient::TraceConnFailed(bool* again) {
    TraceKey(*this, again != nullptr && *again ? "ConnAgain" : "ConnFailed", "");
    Trace(".\r", kTraceInfo);
}

bool CFtpClient::Connect(int socketFd) {
    // The given socket is ours from here on: ConnectSocket closes it when it fails, and the returns before
    // it is handed over close it here, so the caller never closes it a second time.
    auto dropSocket = [&socketFd] {
        if (socketFd >= 0)
            close(socketFd);
        socketFd = -1;
    };
    CreatePipe();
    showDotFiles = PrefsShowPer();
    chmodWorks = true;
    param1.Trim();
    if (param1.IsEmpty()) {
        state = kFtpHostNameErr;
        questionButtons = kQuestionButtonsGoOnOrStop;
        uint32_t length = 0;
        char* answer = nullptr;
        const int code = AskQuestion(reinterpret_cast<uintptr_t>(""), &length, &answer);
        if (code == kAnswerGoOn && answer != nullptr)
            param1 = answer;
        delete[] answer;
        if (code != kAnswerGoOn) {
            dropSocket();
            return false;
        }
        param1.Trim();
    }

    // A connection still open from an earlier session is ended here: its socket would otherwise be
    // overwritten by the new one and stay open for the life of the process.
    if (controlSocket >= 0)
        CloseControlConnection();

    state = kFtpNoErr;
    restState = -1;
    pretState = -1;
    connecting = true;
    ResetAbortForConnect();
    ++connectAttempts;
    // A new control connection starts in the clear, whatever the last one did.
    tlsOn = false;
    dataClear = false;
    bool again = false;
    int nextAddress = 0;
    while (true) {
        const bool viaFirewall = serverInfo != nullptr && (serverInfo->fire & 0xFF) != kFirewallNone;
        if (viaFirewall) {
            XString firewallHost;
            if (!serverInfo->GetProxyParts(&firewallHost, nullptr, nullptr)) {
                dropSocket();
                connecting = false;
                return false;
            }
            int port = 0;
            const std::string address = HostAndPort(firewallHost, &port);
            if (!PortUsable(*this, firewallHost, port)) {
                dropSocket();
                connecting = false;
                return false;
            }
            if (!ConnectSocket(address.c_str(), nullptr, port, socketFd) && state == kFtpSrvErr) {
                state = kFtpPxSrvErr;
                connecting = false;
                return false;
            }
        } else {
            int port = 0;
            const std::string address = HostAndPort(param1, &port);
            if (!PortUsable(*this, param1, port)) {
                dropSocket();
                connecting = false;
                return false;
            }
            ConnectSocket(address.c_str(), nullptr, port, socketFd, &nextAddress);
        }
        socketFd = -1; // a retry makes its own socket
        if (state != kFtpNoErr) {
            TraceKey(*this, "ConnFailed1");
            connecting = false;
            return false;
        }

        const int got = GetReply(0);
        if (ShouldStop()) {
            CloseControlConnection();
            state = kFtpClosedErr;
            connecting = false;
            return false;
        }
        if (got > 0) {
            greeting223 = reply.code == kReplyGreetingReady;
            connecting = false;
            if (reply.code == kReplyTryAgainLater) {
                again = true;
                TraceConnFailed(&again);
                return DropFailedConnection(kFtpNoErr);
            }
            if (reply.replyClass == 2)
                break;
            if (reply.replyClass == 4)
                TraceConnFailed(nullptr);
            return DropFailedConnection(kFtpReplyErr);
        }
        if (reply.code == kReplyTryAgainLater) {
            again = true;
            connecting = false;
            TraceConnFailed(&again);
            return DropFailedConnection(kFtpNoErr);
        }
        TraceKey(*this, "NoFtpServer");
        // No session began, so there is nothing to QUIT: a silent server would only keep us waiting.
        connected.Write(false);
        CloseControlConnection();
        connecting = false;
        if (reply.code == kReplyServiceClosing) {
            TraceConnFailed(nullptr);
            state = kFtpReplyErr;
            return false;
        }
        if (nextAddress == 0 || viaFirewall) {
            TraceConnFailed(nullptr);
            return false;
        }
        connecting = true;
        state = kFtpNoErr;
    }

    connected.Write(true);
    offlineServer = OfflineCacheServer(*this);
    if (param2 != "SSL")
        return true;

    // AUTH TLS, or AUTH SSL for servers that only know the older word.
    connecting = true;
    auto authenticate = [this](const char* mechanism) {
        return SendCommand("AUTH", mechanism) > 0 && GetReply(0) > 0;
    };
    // Whatever ends the negotiation early, the connection is closed: the record asked for TLS, so nothing
    // may log in on it in the clear.
    if (!authenticate("TLS")) {
        connecting = false;
        TraceConnFailed(nullptr);
        return DropFailedConnection(state != kFtpNoErr ? state : kFtpClosedErr);
    }
    if (reply.replyClass >= 3) {
        if (!authenticate("SSL")) {
            connecting = false;
            TraceConnFailed(nullptr);
            return DropFailedConnection(state != kFtpNoErr ? state : kFtpClosedErr);
        }
        if (reply.replyClass >= 3) {
            connecting = false;
            return DropFailedConnection(kFtpReplyErr);
        }
    }

    // The server speaks next only inside TLS. A byte already here came from someone on the path and would be
    // read as the protected session's first reply.
    char early = 0;
    if (pendingBytes > 0 || recv(controlSocket, &early, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
        Trace("Data arrived after the server's AUTH reply, before the TLS handshake. Kestrow is "
              "disconnecting.\r",
              kTraceError);
        reply = "Unexpected data arrived before the TLS handshake; the connection was closed.";
        connected.Write(false);
        CloseControlConnection();
        state = kFtpReplyErr;
        connecting = false;
        return false;
    }

    tlsOn = true;
    controlTls = CreateSSLForSocket(controlSocket, host.Text());
    controlTlsUp = false;
    const int flags = fcntl(controlSocket, F_GETFL, 0);
    fcntl(controlSocket, F_SETFL, flags | O_NONBLOCK);
    const bool shaken = controlTls != nullptr && RunHandshake(*this);
    // Afterwards reads wait in the socket's time-out slices again instead of returning at once.
    fcntl(controlSocket, F_SETFL, flags);
    if (!shaken) {
        if (controlTls == nullptr)
            state = kFtpReplyErr;
        connecting = false;
        TraceConnFailed(nullptr);
        return DropFailedConnection(state);
    }
    restState = 1;
    controlTlsUp = true;

    // Nothing has gone through TLS yet: a certificate that fails verification is the user's decision.
    const TlsPeerVerdict verdict = GetTlsPeerVerdict(controlTls);
    const std::string hostName = host.Text() != nullptr ? host.Text() : "";
    const int port = PeerPort(controlSocket);
    if (!verdict.trusted && !IsTlsCertificateAccepted(hostName, port, verdict.fingerprint)) {
        const std::string question = UntrustedCertificateQuestion(verdict, hostName);
        state = kFtpCertUntrusted;
        questionButtons = kQuestionButtonsGoOnOrStop;
        const int answer = AskQuestion(reinterpret_cast<uintptr_t>(question.c_str()));
        if (answer != kAnswerGoOn) {
            connecting = false;
            // The last reply is the server's yes to AUTH, which would read as success: the user is told why
            // nothing follows it instead.
            reply.Clear();
            reply = WithHost(Localized("CertRefused"), hostName).c_str();
            return DropFailedConnection(kFtpReplyErr);
        }
        AcceptTlsCertificate(hostName, port, verdict.fingerprint);
        state = kFtpNoErr;
    }
    connecting = false;
    return true;
}

// A connect that failed after its socket was made: the socket is closed without QUIT (no session began, or
// the stream is in no known state) and `failedState` is what the caller sees.
bool CFtpClient::DropFailedConnection(int failedState) {
    connected.Write(false);
    CloseControlConnection();
    tlsOn = false;
    state = failedState;
    return false;
}

// ---- Login ----

bool CFtpClient::AskLoginValue(XString* value, int questionType) {
    if (value->IsEmpty()) {
        state = questionType;
        questionButtons = kQuestionButtonsGoOnOrStop;
        const XString* shown = questionType == kFtpUserNameErr      ? &param2
                               : questionType == kFtpUserPassSshErr ? &param3
                                                                    : nullptr;
        const char* text = shown != nullptr && shown->Text() != nullptr ? shown->Text() : "";
        uint32_t length = 0;
        char* answer = nullptr;
        const int code = AskQuestion(reinterpret_cast<uintptr_t>(text), &length, &answer);
        // The answer may be a password: no copy of it is left behind in freed memory.
        auto dropAnswer = [&] {
            if (answer != nullptr)
                explicit_bzero(answer, length);
            delete[] answer;
        };
        if (code != kAnswerGoOn) {
            dropAnswer();
            return false;
        }
        std::string raw = answer != nullptr ? std::string(answer, length) : std::string();
        XString given(raw.c_str());
        explicit_bzero(raw.data(), raw.size());
        dropAnswer();
        if (questionType == kFtpUserNameErr) {
            // "user\npassword": a part that is missing leaves its field as it was.
            const int newline = given.FindChar('\n');
            const XString name = newline < 0 ? given : given.Left(newline);
            if (!name.IsEmpty())
                *value = name;
            if (newline >= 0 && newline + 1 < given.Length()) {
                XString typed = given.Mid(newline + 1);
                param2 = typed;
                typed.Wipe();
            }
        } else {
            *value = given;
        }
        given.Wipe();
        state = kFtpNoErr;
    }
    if (*value == "\n")
        *value = "";
    return true;
}

bool CFtpClient::Login() {
    const bool ok = LoginSteps();
    // The password and the account were copied in for this login only; `password` and `account` keep what
    // a reconnect needs.
    param2.Wipe();
    param3.Wipe();
    return ok;
}

bool CFtpClient::LoginSteps() {
    connecting = true;
    pretState = -1;
    restState = -1;
    currentType = -1;
    umask = 0xFFFFFFFFu;

    // The connection is gone (or no longer answers): the login fails, and so does anything that would use
    // the connection after it.
    auto disconnected = [this] {
        TraceKey(*this, "FtpServerDisc");
        TraceConnFailed(nullptr);
        connecting = false;
        return DropFailedConnection(kFtpClosedErr);
    };
    // After a step whose own result cannot tell a refusal from a lost connection.
    auto connectionLost = [this] {
        return state == kFtpClosedErr || state == kFtpSendErr || state == kFtpRecvErr || controlSocket < 0;
    };
    auto stopped = [this] {
        CloseControlConnection();
        state = kFtpClosedErr;
        connecting = false;
        return false;
    };
    // One command and its reply: 1 done, 0 the connection is gone, -1 a stop was requested.
    auto exchange = [this](const char* word, const XString& arg) {
        if (SendCommand(word, arg) <= 0)
            return 0;
        if (ShouldStop())
            return -1;
        if (GetReply(0) <= 0)
            return 0;
        return ShouldStop() ? -1 : 1;
    };

    if (!ctcMode) {
        if (!param1.IsEmpty())
            user = param1;
        if (!AskLoginValue(&user, kFtpUserNameErr)) {
            connecting = false;
            return false;
        }
    } else {
        user = param1;
    }

    bool dataProtected = false;
    const bool underTls = tlsOn && controlTlsUp;
    if (underTls) {
        int r = exchange("PBSZ", "0");
        if (r == 1 && reply.replyClass == 2) {
            r = exchange("PROT", "P");
            dataProtected = r == 1 && reply.replyClass == 2;
        }
        if (r == -1)
            return stopped();
        if (r == 0)
            return disconnected();
    }
    if (ShouldStop())
        return stopped();

    if (serverInfo != nullptr && (serverInfo->fire & 0xFF) != kFirewallNone) {
        if (!FirewallLogin())
            return false;
    } else {
        password = param2;
        const XString userSent = ctcMode ? XStringConcat(kCtCMarker, user) : user;
        int r = exchange("USER", userSent);
        if (r == -1)
            return stopped();
        if (r == 0) {
            if (reply.code == kReplyServiceClosing) {
                state = kFtpReplyErr;
                connecting = false;
                return false;
            }
            return disconnected();
        }
        if (reply.replyClass == 3) {
            password = param2;
            if (password.IsEmpty() || password == "\n")
                password = "";
            XString passSent = ctcMode ? XStringConcat(kCtCMarker, password) : password;
            r = exchange("PASS", passSent);
            passSent.Wipe();
            if (r == -1)
                return stopped();
            if (r == 0) {
                if (reply.code == kReplyServiceClosing) {
                    state = kFtpReplyErr;
                    connecting = false;
                    return false;
                }
                return disconnected();
            }
            bool sendAccount = false;
            // A refused password stays refused: an account's reply must not stand in for the password's.
            if (ctcMode && reply.replyClass != 4 && reply.replyClass != 5) {
                MakeCtCAccount(&param3);
                sendAccount = true;
            } else if (reply.replyClass == 3) {
                if (!AskLoginValue(&param3, kFtpUserAcctErr)) {
                    connecting = false;
                    return false;
                }
                sendAccount = true;
            }
            if (sendAccount) {
                r = exchange("ACCT", param3);
                if (r == -1)
                    return stopped();
                if (r == 0)
                    return disconnected();
                account = param3;
            }
        }

        // Protection the server would only grant after login.
        if (underTls && !dataProtected && reply.replyClass == 2) {
            r = exchange("PBSZ", "0");
            if (r == -1)
                return stopped();
            if (r == 0)
                return disconnected();
            if (reply.replyClass != 2) {
                state = kFtpReplyErr;
                connecting = false;
                return false;
            }
            r = exchange("PROT", "P");
            if (r == -1)
                return stopped();
            if (r == 0)
                return disconnected();
            if (reply.replyClass != 2) {
                // Files move in the clear only where the server record says so.
                if (serverInfo == nullptr || !serverInfo->protc) {
                    state = kFtpReplyErr;
                    connecting = false;
                    return false;
                }
                r = exchange("PROT", "C");
                if (r == -1)
                    return stopped();
                if (r == 0)
                    return disconnected();
                if (reply.replyClass != 2) {
                    state = kFtpReplyErr;
                    connecting = false;
                    return false;
                }
                dataClear = true;
            }
        }
    }

    connecting = false;
    if (reply.replyClass == 5) {
        state = kFtpLogin5Err;
        return false;
    }
    if (reply.replyClass != 2) {
        state = kFtpReplyErr;
        return false;
    }

    if (!urlPath.IsEmpty()) {
        const int r = exchange("CWD", urlPath);
        if (r == -1)
            return stopped();
        if (r == 0)
            return disconnected();
        if (reply.replyClass != 2) {
            // A refused starting folder is shown, and the session goes on where the server put us.
            questionButtons = kQuestionButtonsGoOn;
            state = kFtpReplyErr;
            AskQuestion(reinterpret_cast<uintptr_t>(reply.GetText() != nullptr ? reply.GetText() : ""));
            state = kFtpNoErr;
        }
    }

    state = kFtpNoErr;
    if (!QuerySystem(&systemText) && connectionLost())
        return disconnected();
    if (ShouldStop())
        return stopped();
    if (!isUnixServer && systemText.Text() != nullptr) {
        // Their replies are read and not judged; only a lost connection ends the login.
        const char* const* commands = nullptr;
        static const char* const kOs400[] = {"SITE namefmt", "1", "SITE listfmt", "1", nullptr};
        static const char* const kZvm[] = {"SITE LISTFormat", "UNIX", nullptr};
        if (std::strstr(systemText.Text(), "OS/400") != nullptr)
            commands = kOs400;
        else if (std::strstr(systemText.Text(), "z/VM") != nullptr)
            commands = kZvm;
        for (; commands != nullptr && *commands != nullptr; commands += 2) {
            const int r = exchange(commands[0], commands[1]);
            if (r == -1)
                return stopped();
            if (r == 0)
                return disconnected();
        }
    }

    currentType = -1;
    currentDirValid = false;
    state = kFtpNoErr;
    if (!GetCurrentDir() && connectionLost())
        return disconnected();
    return !IsStopRequested();
}

bool CFtpClient::QuerySystem(XString* out) {
    if (out != nullptr)
        *out = "*";
    if (SendCommand("SYST") <= 0 || GetReply(0) <= 0)
        return false;
    const char* text = reply.GetText();
    if (text == nullptr || *text == 0)
        return false;
    isUnixServer =
        std::strstr(text, "UNIX Type: L8") != nullptr || std::strstr(text, "UNIX Type L8") != nullptr;
    if (isUnixServer && PrefsOptTextFiles())
        Trace("Remote system is UNIX - text files transfer optimization is ON\r", kTraceStatus);
    if (out != nullptr)
        *out = text;
    return true;
}
