/*
 * A scripted FTP server on loopback for FTPS tests. Start binds a listener on a kernel-chosen port
 * and starts a thread that takes one control connection at a time and answers a fixed set of
 * commands. It switches to TLS on AUTH TLS and sends Options.file over a passive data connection,
 * either in the clear or over TLS with its own certificate. Every command line read is recorded
 * under mutex with its connection number and whether it came under TLS, for Commands(). Stop sets
 * stopping, shuts down the active connection to wake a blocked read, and joins the thread.
 */
#include "testenv/support/TlsFtpServer.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace testenv {

namespace {

constexpr int kWaitMs = 10000;

// Port 0 lets the kernel pick; on any failure the socket is closed and -1 returned.
int Listen(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Returns -1 when nothing arrives within ms or poll fails.
int AcceptWithin(int listener, int ms) {
    pollfd p{listener, POLLIN, 0};
    return poll(&p, 1, ms) == 1 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

// A server context that never resumes a session: every handshake shows its certificate afresh.
SSL_CTX* MakeContext(const std::string& certificate, const std::string& key) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr)
        return nullptr;
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // SSL_OP_NO_TICKET covers TLS 1.2 tickets and SSL_CTX_set_num_tickets(ctx, 0) covers TLS 1.3.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(ctx, 0);
    if (SSL_CTX_use_certificate_chain_file(ctx, certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

} // namespace

TlsFtpServer::TlsFtpServer(Options options) : options(std::move(options)) {}

TlsFtpServer::~TlsFtpServer() {
    Stop();
}

bool TlsFtpServer::Start() {
    // port is set here, before the thread starts.
    listener = Listen(&port);
    if (listener < 0)
        return false;
    thread = std::thread([this] { Serve(); });
    return true;
}

void TlsFtpServer::Stop() {
    stopping = true;
    const int active = activeConnection.load();
    // shutdown, not close: the server thread still owns and closes the fd, and shutdown makes its
    // blocked recv or SSL_read return.
    if (active >= 0)
        shutdown(active, SHUT_RDWR);
    if (thread.joinable())
        thread.join();
    // Closed only after the join, since Serve polls the listener until it returns.
    if (listener >= 0)
        close(listener);
    listener = -1;
}

std::vector<TlsFtpServer::Command> TlsFtpServer::Commands() const {
    std::lock_guard lock(mutex);
    return commands;
}

void TlsFtpServer::Serve() {
    // OpenSSL writes to the sockets with plain write(): a client that closes a data connection it refused
    // would otherwise end the whole test program with SIGPIPE. Blocked in this thread only, so the client's
    // own sends are still held to their MSG_NOSIGNAL.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // Connections are numbered from 1, so dropFirstConnectionAfterUser affects only the first.
    for (int number = 1; !stopping; ++number) {
        int fd = -1;
        // Polls in 100 ms slices, so Stop is noticed within that time while no client connects.
        while (fd < 0 && !stopping)
            fd = AcceptWithin(listener, 100);
        if (fd < 0)
            return;
        activeConnection = fd;
        ServeConnection(fd, number);
        activeConnection = -1;
        close(fd);
    }
}

void TlsFtpServer::ServeConnection(int fd, int number) {
    // 10 s timeouts on the control socket, so a silent client ends read rather than hanging the
    // thread.
    timeval tv{kWaitMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL_CTX* controlContext = MakeContext(options.certificatePath, options.keyPath);
    SSL_CTX* dataContext = options.dataCertificatePath.empty()
                               ? nullptr
                               : MakeContext(options.dataCertificatePath, options.dataKeyPath);
    SSL* tls = nullptr;
    int passive = -1;
    auto send = [&](const std::string& text) {
        const std::string line = text + "\r\n";
        if (tls != nullptr)
            SSL_write(tls, line.data(), static_cast<int>(line.size()));
        else
            ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    };
    // Reads one byte at a time up to '\n', dropping '\r'; a close, error or timeout returns false
    // and ends the connection, so only complete lines are recorded.
    auto read = [&](std::string& line) {
        line.clear();
        char c;
        while (true) {
            const int n = tls != nullptr ? SSL_read(tls, &c, 1) : static_cast<int>(recv(fd, &c, 1, 0));
            if (n != 1)
                return false;
            if (c == '\n')
                break;
            if (c != '\r')
                line += c;
        }
        std::lock_guard lock(mutex);
        commands.push_back({number, tls != nullptr, line});
        return true;
    };

    send("220 Ready");
    for (std::string line; !stopping && read(line);) {
        const std::string verb = line.substr(0, line.find(' '));
        // The 234 reply goes out in the clear; once tls is set, every later send and read goes
        // through TLS, and a failed handshake ends the connection.
        if (line == "AUTH TLS") {
            send("234 Go ahead");
            tls = SSL_new(controlContext);
            SSL_set_fd(tls, fd);
            if (SSL_accept(tls) != 1)
                break;
        } else if (verb == "USER") {
            if (number == 1 && options.dropFirstConnectionAfterUser)
                break; // no reply: the connection just ends
            send("331 Password?");
        } else if (verb == "PASS") {
            send("230 Logged in");
        } else if (verb == "PBSZ") {
            send("200 PBSZ=0");
        } else if (line == "PROT P" && options.refuseProtP) {
            send("534 Not here");
        } else if (verb == "PROT") {
            send("200 Protection set");
        } else if (verb == "SYST") {
            send("215 UNIX Type: L8");
        } else if (verb == "PWD") {
            send("257 \"/\" is current");
        } else if (verb == "TYPE" || verb == "CWD") {
            send("200 OK");
        } else if (verb == "SIZE") {
            send("213 " + std::to_string(options.file.size()));
        } else if (verb == "PASV") {
            int dataPort = 0;
            // A new PASV replaces any earlier data listener.
            if (passive >= 0)
                close(passive);
            passive = Listen(&dataPort);
            char reply[80];
            // The port is split into high and low bytes: 50000 gives 195,80, since 195 * 256 + 80
            // = 50000.
            std::snprintf(reply, sizeof reply, "227 Entering Passive Mode (127,0,0,1,%d,%d)", dataPort >> 8,
                          dataPort & 255);
            send(reply);
        } else if (verb == "RETR" || verb == "LIST") {
            send("150 Here it comes");
            // The client has kWaitMs (10 s) to open the data connection.
            const int data = AcceptWithin(passive, kWaitMs);
            bool sent = false;
            if (data >= 0 && options.dataInTheClear) {
                setsockopt(data, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                sent = ::send(data, options.file.data(), options.file.size(), MSG_NOSIGNAL) >= 0;
                // After sending, the server half-closes and reads until the client closes, so the
                // client gets every byte before the socket goes.
                shutdown(data, SHUT_WR);
                char sink[4096];
                while (recv(data, sink, sizeof sink, 0) > 0) {
                }
                close(data);
            } else if (data >= 0) {
                setsockopt(data, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                setsockopt(data, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
                SSL* dataTls = SSL_new(dataContext != nullptr ? dataContext : controlContext);
                SSL_set_fd(dataTls, data);
                if (SSL_accept(dataTls) == 1) {
                    // Counts each data handshake that succeeded.
                    ++dataHandshakes;
                    // An empty file counts as sent without any write.
                    sent = options.file.empty() ||
                           SSL_write(dataTls, options.file.data(), static_cast<int>(options.file.size())) > 0;
                    SSL_shutdown(dataTls);
                }
                SSL_free(dataTls);
                close(data);
            }
            send(sent ? "226 Done" : "426 Data connection failed");
        } else if (verb == "QUIT") {
            send("221 Bye");
            break;
        } else {
            send("502 Not implemented");
        }
    }
    // Everything made for this connection is freed here on every way out of the loop; Serve closes
    // fd.
    if (passive >= 0)
        close(passive);
    if (tls != nullptr)
        SSL_free(tls);
    SSL_CTX_free(controlContext);
    if (dataContext != nullptr)
        SSL_CTX_free(dataContext);
}

} // namespace testenv
