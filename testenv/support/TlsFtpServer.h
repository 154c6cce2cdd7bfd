#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testenv {

// An FTP server of our own with explicit TLS (OpenSSL), for what a real server will not do on request:
// close the first control connection right after USER (as a firewall does), answer the data connection with
// another certificate than the control connection's and without resuming its session, or send data in the
// clear whatever the protection level (a misconfigured server or a meddling middle box). It serves
// control connections one after another in a thread of the test program, on a free port of 127.0.0.1, and
// records every command with the connection it came on and whether it came under TLS.
class TlsFtpServer {
public:
    struct Options {
        std::string certificatePath, keyPath;         // the control connection's
        std::string dataCertificatePath, dataKeyPath; // the data connections'; empty: the control's
        bool dropFirstConnectionAfterUser = false;
        bool refuseProtP = false;    // "PROT P" answered 534
        bool dataInTheClear = false; // data connections never speak TLS, whatever PROT said
        std::string file;            // what RETR and LIST send (SIZE answers its length)
    };
    struct Command {
        int connection; // 1 for the first control connection
        bool underTls;
        std::string line;
    };

    explicit TlsFtpServer(Options options);
    ~TlsFtpServer();
    TlsFtpServer(const TlsFtpServer&) = delete;
    TlsFtpServer& operator=(const TlsFtpServer&) = delete;

    bool Start();
    void Stop();
    int Port() const { return port; }
    std::vector<Command> Commands() const;
    int DataHandshakes() const { return dataHandshakes; }

private:
    void Serve();
    void ServeConnection(int fd, int number);

    Options options;
    int listener = -1, port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> dataHandshakes{0};
    std::atomic<int> activeConnection{-1}; // shut down by Stop, so a waiting read ends at once
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<Command> commands;
};

} // namespace testenv
