/*
 * Runs one scripted FTP-over-TLS session on a worker thread. Start binds a loopback listener on a
 * kernel-chosen port and launches Serve, which waits for one client, greets it, reads one command
 * line, replies 234 and then runs a TLS handshake pinned to the given version. The outcome goes
 * into handshakeOk and handshakeError. WaitHandshake joins the thread first, so those results are
 * read only after Serve has written them.
 */
#include "testenv/support/OldTlsFtpServer.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace testenv {

OldTlsFtpServer::OldTlsFtpServer(int version, std::string certificatePath, std::string keyPath)
    : version(version), certificatePath(std::move(certificatePath)), keyPath(std::move(keyPath)) {}

// Joins before closing, so Serve is finished with the listener by the time it is closed.
OldTlsFtpServer::~OldTlsFtpServer() {
    if (thread.joinable())
        thread.join();
    if (listener >= 0)
        close(listener);
}

bool OldTlsFtpServer::Start() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return false;
    port = ntohs(a.sin_port);
    thread = std::thread([this] { Serve(); });
    return true;
}

bool OldTlsFtpServer::WaitHandshake() {
    if (thread.joinable())
        thread.join();
    return handshakeOk;
}

void OldTlsFtpServer::Serve() {
    pollfd p{listener, POLLIN, 0};
    // With no client within ten seconds, Serve gives up and handshakeOk stays false.
    if (poll(&p, 1, 10000) != 1) {
        handshakeError = "nobody connected";
        return;
    }
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0)
        return;
    // Ten-second timeouts in both directions keep a silent client from stalling the thread, and
    // with it WaitHandshake.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    auto sendText = [fd](const char* text) { send(fd, text, std::strlen(text), MSG_NOSIGNAL); };
    sendText("220 Old server\r\n");
    std::string line;
    char c;
    // Reads one byte at a time up to the newline, so no byte of the client's TLS hello is taken
    // off the socket before OpenSSL reads it; the command itself is not checked.
    while (line.find('\n') == std::string::npos && recv(fd, &c, 1, 0) == 1)
        line += c;
    sendText("234 AUTH accepted\r\n");

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // Security level 0 and the matching cipher string let OpenSSL still negotiate old versions;
    // equal minimum and maximum pin the handshake to exactly one.
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(ctx, version);
    SSL_CTX_set_max_proto_version(ctx, version);
    SSL_CTX_use_certificate_chain_file(ctx, certificatePath.c_str());
    SSL_CTX_use_PrivateKey_file(ctx, keyPath.c_str(), SSL_FILETYPE_PEM);
    SSL* tls = SSL_new(ctx);
    SSL_set_fd(tls, fd);
    // Empties the error queue, so any error found after SSL_accept comes from this handshake.
    ERR_clear_error();
    handshakeOk = SSL_accept(tls) == 1;
    if (handshakeOk) {
        SSL_write(tls, "200 Protected\r\n", 15);
        SSL_shutdown(tls);
    } else {
        char reason[256] = "handshake failed";
        // When OpenSSL queued no error, the generic text is kept.
        if (const unsigned long code = ERR_peek_error())
            ERR_error_string_n(code, reason, sizeof reason);
        handshakeError = reason;
    }
    SSL_free(tls);
    SSL_CTX_free(ctx);
    close(fd);
}

} // namespace testenv
