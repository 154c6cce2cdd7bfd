#pragma once
// A deliberately small FTP client on raw sockets (and OpenSSL for TLS) that the tests use to check the test
// servers themselves, independent of the engine's own connection code.

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace rawftp {

inline int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{5, 0}; // a broken server makes a test fail, not hang
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A listening socket on 127.0.0.1 for active mode; *port receives its port.
inline int ListenLoopback(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// The port of a "227 ... (h1,h2,h3,h4,p1,p2)" reply, or -1.
inline int PassivePort(const std::string& reply) {
    int h[4], p1, p2;
    const size_t open = reply.find('(');
    if (open == std::string::npos ||
        sscanf(reply.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h[0], &h[1], &h[2], &h[3], &p1, &p2) != 6)
        return -1;
    return p1 * 256 + p2;
}

// One connection, plain or under TLS.
struct Stream {
    int fd = -1;
    SSL* ssl = nullptr;

    Stream() = default;
    explicit Stream(int fd) : fd(fd) {}
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { Close(); }

    void Close() {
        if (ssl != nullptr) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
            ssl = nullptr;
        }
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    // Client handshake on this socket; `resume` (the control session) is offered for session reuse.
    bool StartTls(SSL_CTX* ctx, SSL_SESSION* resume = nullptr) {
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (resume != nullptr)
            SSL_set_session(ssl, resume);
        return SSL_connect(ssl) == 1;
    }
    ssize_t Read(char* buf, size_t n) {
        if (ssl != nullptr) {
            const int r = SSL_read(ssl, buf, static_cast<int>(n));
            return r > 0 ? r : (SSL_get_error(ssl, r) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
        }
        return recv(fd, buf, n, 0);
    }
    bool Write(const std::string& bytes) {
        if (ssl != nullptr)
            return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) ==
                   static_cast<int>(bytes.size());
        return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    std::string ReadAll() {
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = Read(buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
};

// The control connection: commands and whole (multi-line) replies.
class Client {
public:
    bool Connect(int port) {
        control.fd = ConnectLoopback(port);
        return control.fd >= 0;
    }
    // One line without its CR LF, or "" when the connection ends.
    std::string ReadLine() {
        while (true) {
            const size_t lf = pending.find('\n');
            if (lf != std::string::npos) {
                std::string line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            char buf[1024];
            const ssize_t n = control.Read(buf, sizeof buf);
            if (n <= 0)
                return {};
            pending.append(buf, static_cast<size_t>(n));
        }
    }
    // A whole reply; returns its last line ("230 Logged in").
    std::string ReadReply() {
        std::string line = ReadLine();
        if (line.size() >= 4 && line[3] == '-') {
            const std::string end = line.substr(0, 3) + " ";
            do
                line = ReadLine();
            while (!line.empty() && line.compare(0, 4, end) != 0);
        }
        return line;
    }
    std::string Command(const std::string& line) {
        if (!control.Write(line + "\r\n"))
            return {};
        return ReadReply();
    }
    bool Login(const std::string& user, const std::string& password) {
        return Command("USER " + user).compare(0, 3, "331") == 0 &&
               Command("PASS " + password).compare(0, 3, "230") == 0;
    }

    Stream control;

private:
    std::string pending;
};

using SslContext = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// A client context that trusts exactly the given certificate (PEM), for 127.0.0.1. pure-ftpd issues no
// session tickets under TLS 1.3, so a data connection can resume the control session only under TLS 1.2
// (`tls12`).
inline SslContext TrustingContext(const std::string& certificatePath, bool tls12) {
    SslContext ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_load_verify_locations(ctx.get(), certificatePath.c_str(), nullptr);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    X509_VERIFY_PARAM_set1_ip_asc(param, "127.0.0.1");
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT);
    if (tls12)
        SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
    return ctx;
}

} // namespace rawftp
