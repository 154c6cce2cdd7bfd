/*
 * Runs a real sshd for tests. Start checks the machine's prerequisites, makes a temporary folder
 * with a fresh host key, and writes an sshd_config there (plus authorized_keys when a key was
 * authorised). It then launches sshd in the foreground on a free loopback port and polls until
 * sshd accepts connections. Every failure in Start goes through Stop, which terminates sshd and
 * removes the folder unless KESTROW_KEEP_TEST_HOME is set. ReplaceHostKey swaps the key and has
 * sshd reload it on SIGHUP, and Sessions walks sshd's process tree.
 */
#include "testenv/support/SshServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testenv {

namespace {

constexpr char kSshd[] = "/usr/sbin/sshd";
constexpr char kSshKeygen[] = "/usr/bin/ssh-keygen";
constexpr char kPrivilegeSeparationFolder[] = "/run/sshd";
constexpr auto kStartTimeout = std::chrono::seconds(10);
// Another program may take the free port between our look and sshd's bind; a new port is tried then.
constexpr int kPortAttempts = 3;

// A file that cannot be opened gives "".
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Binding to port 0 has the kernel pick a free port, which getsockname then reports; returns 0 on
// any failure. The socket is closed before sshd binds, hence the retries in Start.
int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// A connect that succeeds shows that something listens on the port; no bytes are exchanged.
bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

} // namespace

std::string SshTestPassword() {
    const char* path = std::getenv(kSshTestPasswordFileVariable);
    struct stat st {};
    // The file is ignored unless it is a regular file with no group or other permission bits: mode
    // 0600 passes, 0640 does not.
    if (path == nullptr || stat(path, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0)
        return {};
    std::string password = ReadFile(path);
    // Strips trailing line ends only: "secret\r\n" becomes "secret".
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
        password.pop_back();
    return password;
}

SshServer::~SshServer() {
    Stop();
}

std::string SshServer::MissingPrerequisite(bool needPassword) {
    const char* setUp = "; `bash tools/dev.sh test` sets the machine up";
    // Checks run in this order, so the first thing missing is the one reported.
    if (access(kSshd, X_OK) != 0 || access(kSshKeygen, X_OK) != 0)
        return std::string("OpenSSH is not installed (openssh-server, openssh-client)") + setUp;
    struct stat st {};
    if (stat(kPrivilegeSeparationFolder, &st) != 0 || !S_ISDIR(st.st_mode))
        return std::string(kPrivilegeSeparationFolder) + " does not exist" + setUp;
    if (getpwnam(kSshTestUser) == nullptr)
        return std::string("the test user ") + kSshTestUser + " does not exist" + setUp;
    if (needPassword && SshTestPassword().empty())
        return std::string("no password for ") + kSshTestUser + " in a 0600 file named by " +
               kSshTestPasswordFileVariable + "; `bash tools/dev.sh test` sets one for its run";
    if (geteuid() != 0)
        return "sshd needs root to log a password user in";
    return {};
}

bool SshServer::Start(std::string* error) {
    // Every failure runs Stop, which kills a started sshd and deletes the folder, so a failed
    // Start leaves nothing behind for the next try.
    auto fail = [this, error](const std::string& what) {
        if (error != nullptr)
            *error = what;
        Stop();
        return false;
    };
    // A second Start while sshd runs does nothing and reports success.
    if (sshd_.IsRunning())
        return true;
    // With a key authorised, no password is needed, so the password check is skipped.
    const std::string missing = MissingPrerequisite(authorizedKey_.empty());
    if (!missing.empty())
        return fail(missing);

    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrow-sshd-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside tmpl's own buffer and creates the folder with mode 0700.
    if (mkdtemp(tmpl.data()) == nullptr)
        return fail("mkdtemp failed");
    folder_ = tmpl;
    const std::string hostKey = folder_ + "/hostkey";

    ChildProcess keygen;
    std::string spawnError;
    if (!keygen.Start(
            {.argv = {kSshKeygen, "-q", "-t", "ed25519", "-N", "", "-C", "kestrow-test", "-f", hostKey}},
            &spawnError))
        return fail(spawnError);
    int status = 0;
    // A keygen that has not ended within 10 s counts as a failure, the same as a nonzero exit.
    if (!keygen.WaitUntil(Clock::now() + kStartTimeout, &status) || status != 0)
        return fail("ssh-keygen failed: " + DescribeStatus(status));

    const std::string config = folder_ + "/sshd_config";
    const std::string logPath = folder_ + "/sshd.log";
    {
        std::ofstream out(config);
        out << "ListenAddress 127.0.0.1\n"
            << "HostKey " << hostKey << "\n"
            << "PidFile none\n"
            // A key login of the test user, which stays locked outside the test runs, is let in through PAM's
            // account check; without PAM sshd refuses every login of a locked account.
            << "UsePAM " << (authorizedKey_.empty() ? "no" : "yes") << "\n"
            << "PasswordAuthentication " << (keyOnly_ ? "no" : "yes") << "\n"
            << "KbdInteractiveAuthentication no\n"
            << "StrictModes no\n"
            << "AllowUsers " << kSshTestUser << "\n"
            << "Subsystem sftp internal-sftp\n";
        if (!authorizedKey_.empty())
            out << "PubkeyAuthentication yes\n"
                << "AuthorizedKeysFile " << folder_ << "/authorized_keys\n";
        // The stream's state covers every write above, so one check after the last write is
        // enough.
        if (!out)
            return fail("cannot write " + config);
    }
    if (!authorizedKey_.empty()) {
        // sshd reads the file as the user: the folder is opened for passing through, the file for reading.
        const std::string keysPath = folder_ + "/authorized_keys";
        std::ofstream keys(keysPath);
        keys << authorizedKey_ << "\n";
        keys.close();
        // 0711 lets other users pass through the folder without listing it, and 0644 lets sshd,
        // reading as the test user, open the keys file.
        if (!keys || chmod(folder_.c_str(), 0711) != 0 || chmod(keysPath.c_str(), 0644) != 0)
            return fail("cannot write the authorised key");
    }

    // Each attempt asks for a new free port, because another program may bind the last one first.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        port_ = FreeLoopbackPort();
        if (port_ == 0)
            return fail("no free loopback port");
        // sshd gets /dev/null as stdin and the log as stdout and stderr; the parent closes its own
        // copies right after Start, whether Start succeeded or not.
        const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const bool started =
            devNull >= 0 && log >= 0 &&
            sshd_.Start({.argv = {kSshd, "-D", "-e", "-f", config, "-p", std::to_string(port_)},
                         .descriptors = {{devNull, 0}, {log, 1}, {log, 2}}},
                        &spawnError);
        if (devNull >= 0)
            close(devNull);
        if (log >= 0)
            close(log);
        if (!started)
            return fail(spawnError.empty() ? "cannot open /dev/null or " + logPath : spawnError);

        // Poll the port; a short wait on sshd itself between tries ends early when it dies.
        const auto deadline = Clock::now() + kStartTimeout;
        while (Clock::now() < deadline) {
            if (Accepts(port_))
                return true;
            // WaitUntil returns true once sshd has exited, which ends the polling early; otherwise
            // its 10 ms wait spaces the tries.
            if (sshd_.WaitUntil(Clock::now() + std::chrono::milliseconds(10), &status))
                break;
        }
        // An sshd that still runs but never accepted gets no retry on another port.
        if (sshd_.IsRunning())
            return fail("sshd did not accept connections within 10 s:\n" + Log());
        // Only a failed bind, seen as "Address already in use" in the log, leads to another port;
        // any other exit fails at once.
        if (Log().find("Address already in use") == std::string::npos)
            return fail("sshd ended (" + DescribeStatus(status) + "):\n" + Log());
    }
    // Reached after kPortAttempts (3) bind conflicts in a row.
    return fail("sshd found no free port:\n" + Log());
}

void SshServer::Stop() {
    if (sshd_.IsRunning())
        sshd_.Stop(SIGTERM);
    if (!folder_.empty() && std::getenv("KESTROW_KEEP_TEST_HOME") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    // With folder_ cleared, Log and HostPublicKey return "" afterwards.
    folder_.clear();
    port_ = 0;
}

bool SshServer::ReplaceHostKey(std::string* error) {
    auto fail = [error](const std::string& what) {
        if (error != nullptr)
            *error = what;
        return false;
    };
    if (!sshd_.IsRunning())
        return fail("the server does not run");
    const std::string hostKey = folder_ + "/hostkey";
    // The old pair is removed first so that ssh-keygen writes the new one under the same names
    // without asking to overwrite.
    unlink(hostKey.c_str());
    unlink((hostKey + ".pub").c_str());
    ChildProcess keygen;
    std::string spawnError;
    int status = 0;
    if (!keygen.Start(
            {.argv = {kSshKeygen, "-q", "-t", "ed25519", "-N", "", "-C", "kestrow-test", "-f", hostKey}},
            &spawnError))
        return fail(spawnError);
    if (!keygen.WaitUntil(Clock::now() + kStartTimeout, &status) || status != 0)
        return fail("ssh-keygen failed: " + DescribeStatus(status));
    // sshd reads its keys again when it restarts itself on SIGHUP; the old listener is gone once the log
    // says so, and the new one accepts soon after.
    const size_t logged = Log().size();
    kill(sshd_.Pid(), SIGHUP);
    const auto deadline = Clock::now() + kStartTimeout;
    while (Clock::now() < deadline && Log().find("restarting", logged) == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The same deadline covers both waits, so the whole reload must finish within 10 s.
    while (Clock::now() < deadline) {
        if (Accepts(port_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fail("sshd did not come back with the new key:\n" + Log());
}

std::string SshServer::HostPublicKey() const {
    return folder_.empty() ? "" : ReadFile(folder_ + "/hostkey.pub");
}

std::string SshServer::Log() const {
    return folder_.empty() ? "" : ReadFile(folder_ + "/sshd.log");
}

// all grows while it is walked, so each child found is searched in turn; a parent therefore always
// comes before its children.
std::vector<pid_t> SshServer::Sessions() const {
    std::vector<pid_t> all = ChildrenOf(sshd_.Pid());
    for (size_t i = 0; i < all.size(); ++i)
        for (pid_t child : ChildrenOf(all[i]))
            all.push_back(child);
    return all;
}

} // namespace testenv
