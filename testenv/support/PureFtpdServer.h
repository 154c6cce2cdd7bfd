#pragma once

#include "testenv/support/LoopbackPort.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace testenv {

// A real pure-ftpd on 127.0.0.1, started by the test on a free port with its own files in a fresh temporary
// folder: one virtual user (chrooted into root()), a passive port range, and with TLS a certificate made for
// 127.0.0.1. Stopped (SIGTERM, reaped) by Stop() or the destructor.
class PureFtpdServer {
public:
    enum class Tls {
        Off,      // plain FTP only
        Allowed,  // plain FTP or AUTH TLS (-Y 1)
        Required, // AUTH TLS required for every session (-Y 2)
    };

    explicit PureFtpdServer(Tls tls = Tls::Off);
    ~PureFtpdServer();
    PureFtpdServer(const PureFtpdServer&) = delete;
    PureFtpdServer& operator=(const PureFtpdServer&) = delete;

    // With TLS: serve this certificate and key (PEM) instead of a self-signed one made for 127.0.0.1. Call
    // before Start.
    void UseCertificate(const std::string& certificate, const std::string& key) {
        certPath = certificate;
        keyPath = key;
    }

    // Limits every session's bandwidth to this many KB/s (its -T option); 0, the default, limits nothing.
    // Set before Start().
    void SetSessionBandwidth(int kilobytesPerSecond) { sessionBandwidth = kilobytesPerSecond; }
    // Refuses a user's logins past this many at once (its -y option); 0, the default, limits nothing.
    // Set before Start(); the server then has a user name of its own.
    void SetSessionsPerUser(int count) { sessionsPerUser = count; }
    // The virtual user's name and password in place of the defaults, for instance the composed login that a
    // gateway in front of another server takes. Set before Start().
    void SetLogin(const std::string& name, const std::string& secret) {
        user = name;
        password = secret;
    }
    // The size of the passive port range (20 by default). Each data connection leaves its port in TIME_WAIT
    // for a minute, and once the range is used up the server answers PASV with 425: a test making thousands
    // of data connections needs more. Set before Start().
    void SetPassivePortCount(int count) { passivePorts = count; }
    // The most entries one listing shows (its -L option; the server's own default is a few thousand), for a
    // folder larger than that. Set before Start().
    void SetListingLimit(int entries) { listingLimit = entries; }
    // Refuses every change of permissions (its -R option). Set before Start().
    void SetNoChmod(bool refuse) { noChmod = refuse; }
    // Writes the files and starts the server; false (with the reason in Error()) when it does not come up.
    bool Start();
    void Stop();

    int Port() const { return port; }
    const std::string& User() const { return user; }
    const std::string& Password() const { return password; }
    // The user's folder as the server sees it: "/" of the session. Owned by the user's uid.
    const std::string& Root() const { return root; }
    // The server's certificate (PEM): self-signed for 127.0.0.1 unless UseCertificate gave one; empty
    // without TLS.
    const std::string& CertificatePath() const { return certPath; }
    int PassivePortLow() const { return passiveLow; }
    int PassivePortHigh() const { return passiveHigh; }
    const std::string& Error() const { return error; }
    // What the server wrote to its standard error (useful in a failure message).
    std::string Log() const;
    // The processes of its open sessions (the server's children), to cut one off mid-transfer.
    std::vector<pid_t> Sessions() const;

    // Creates a file below Root() with the given bytes, owned by the user's uid.
    bool PutFile(const std::string& relativePath, const std::string& bytes) const;
    // A folder (its parent must exist) and a symbolic link below Root(), owned by the user's uid, so the
    // server may change them.
    bool MakeFolder(const std::string& relativePath) const;
    bool MakeLink(const std::string& target, const std::string& relativePath) const;

    static constexpr uid_t kUserId = 65534; // nobody: virtual users need no account of their own
    static constexpr gid_t kGroupId = 65534;

private:
    bool Fail(const std::string& why);
    bool WriteFiles();
    bool MakeCertificate();

    Tls tls;
    std::string folder, root, certPath, keyPath, logPath;
    std::string user = "kestrow", password = "test-pass-1";
    std::string error;
    int port = 0, passiveLow = 0, passiveHigh = 0;
    LoopbackPortRange passiveRange; // kept from other servers' ranges for the server's life
    pid_t pid = -1;
    int sessionBandwidth = 0;
    int sessionsPerUser = 0;
    int listingLimit = 0;
    bool noChmod = false;
    int passivePorts = 20;
};

} // namespace testenv
