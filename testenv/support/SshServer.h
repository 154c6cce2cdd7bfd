#pragma once

#include "testenv/support/ChildProcess.h"

#include <string>
#include <vector>

namespace testenv {

// The account the SSH and SFTP tests log in as. `bash tools/dev.sh test` creates it locked; only while
// its tests run does the account have a password, made at random for that run and handed over in a file
// (mode 0600) named by the environment variable below.
inline constexpr char kSshTestUser[] = "kestrowtest";
inline constexpr char kSshTestPasswordFileVariable[] = "KESTROW_TEST_PASSWORD_FILE";

// The password of this run, or "" when none was handed over (or its file is readable by others).
std::string SshTestPassword();

// A real OpenSSH server for tests: a throwaway host key, its own configuration in a fresh temporary folder,
// a free loopback port, run in the foreground and stopped with SIGTERM when the object dies. Password logins
// of kSshTestUser are allowed; the sftp subsystem is sshd's own.
class SshServer {
public:
    SshServer() = default;
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    // What this machine lacks to run the server (sshd, its privilege separation folder, the test user), in
    // words that say how to get it, or "" when nothing is missing. Tests skip with this text. Without
    // needPassword the run's password is not asked for (a key login needs none).
    static std::string MissingPrerequisite(bool needPassword = true);

    // Before Start: the test user may also log in with this public key ("ssh-ed25519 AAAA... comment"), kept
    // in the server's own folder; no password is needed then.
    void AuthorizeKey(const std::string& publicKey) { authorizedKey_ = publicKey; }

    // Before Start: password logins are refused, only the authorised key lets the user in.
    void SetKeyOnly(bool keyOnly) { keyOnly_ = keyOnly; }

    // Returns once the server accepts connections on Port().
    bool Start(std::string* error);
    void Stop();

    int Port() const { return port_; }
    // The public half of the host key, as ssh-keygen wrote it: "ssh-ed25519 AAAA... comment".
    std::string HostPublicKey() const;
    // A new host key in place of the old one; the running server (same port) offers it from now on.
    bool ReplaceHostKey(std::string* error);
    // What sshd has logged so far (its -e output), for failure messages.
    std::string Log() const;
    // Every process of its open sessions (each connection's monitor, the user's side and the sftp-server
    // below it), parents first; killing them all cuts a transfer at once, where the monitor alone leaves the
    // user's side carrying on.
    std::vector<pid_t> Sessions() const;

private:
    std::string folder_;
    std::string authorizedKey_;
    bool keyOnly_ = false;
    int port_ = 0;
    ChildProcess sshd_;
};

} // namespace testenv
