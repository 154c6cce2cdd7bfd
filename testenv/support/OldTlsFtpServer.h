#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace testenv {

// An FTP server front that speaks only one old TLS version: it greets, answers AUTH with 234 and then runs
// the server side of the handshake limited to that version (at OpenSSL's lowest security level, so the
// library still offers it). One connection, in a thread of the test program on a free port of 127.0.0.1.
// Shows that a client refuses such a server, and (with a client that allows the version) that the server
// really can serve it.
class OldTlsFtpServer {
public:
    // version: TLS1_VERSION or TLS1_1_VERSION.
    OldTlsFtpServer(int version, std::string certificatePath, std::string keyPath);
    ~OldTlsFtpServer();
    OldTlsFtpServer(const OldTlsFtpServer&) = delete;
    OldTlsFtpServer& operator=(const OldTlsFtpServer&) = delete;

    bool Start();
    int Port() const { return port; }
    // Waits for the connection to end; true when the handshake completed.
    bool WaitHandshake();
    // The library's reason when the handshake failed.
    std::string HandshakeError() const { return handshakeError; }

private:
    void Serve();

    int version;
    std::string certificatePath, keyPath, handshakeError;
    int listener = -1, port = 0;
    std::atomic<bool> done{false};
    bool handshakeOk = false;
    std::thread thread;
};

} // namespace testenv
