/*
 * Drives a real pure-ftpd process for tests. WriteFiles lays out a fresh temporary folder once: a
 * chroot root owned by the nobody uid, a one-user password file compiled into a puredb, and, with
 * TLS, a self-signed certificate. Start then picks a loopback port and a passive range, and builds
 * the command line from the settings. It spawns the server logging into that folder and waits
 * until it accepts, retrying when another program wins the port race. Fail records the reason and
 * stops the process, so a failing path leaves no server running.
 */
#include "testenv/support/PureFtpdServer.h"

#include "testenv/support/ChildProcess.h"
#include "testenv/support/LoopbackPort.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testenv {

PureFtpdServer::PureFtpdServer(Tls tls) : tls(tls) {}

PureFtpdServer::~PureFtpdServer() {
    Stop();
    // Setting this variable keeps the folder, with its log, password files and root, for
    // inspection after the test.
    if (!folder.empty() && std::getenv("KESTROW_KEEP_TEST_HOME") == nullptr) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
}

bool PureFtpdServer::Fail(const std::string& why) {
    error = why;
    Stop();
    return false;
}

// Reads the whole log file; when the file cannot be opened, nothing is read and the result is
// empty.
std::string PureFtpdServer::Log() const {
    std::ifstream in(logPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool PureFtpdServer::PutFile(const std::string& relativePath, const std::string& bytes) const {
    const fs::path path = fs::path(root) / relativePath;
    std::error_code ec;
    // Errors here are ignored; a missing parent shows up instead as the open failing and
    // out.good() being false.
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    out.close();
    // The session runs as kUserId, so files the test makes as root must be handed over before the
    // server can change or remove them.
    return out.good() && chown(path.c_str(), kUserId, kGroupId) == 0;
}

bool PureFtpdServer::MakeFolder(const std::string& relativePath) const {
    const std::string full = root + "/" + relativePath;
    return mkdir(full.c_str(), 0755) == 0 && chown(full.c_str(), kUserId, kGroupId) == 0;
}

bool PureFtpdServer::MakeLink(const std::string& target, const std::string& relativePath) const {
    const std::string full = root + "/" + relativePath;
    // lchown changes the link itself; chown would follow it to the target, which may not exist.
    return symlink(target.c_str(), full.c_str()) == 0 && lchown(full.c_str(), kUserId, kGroupId) == 0;
}

bool PureFtpdServer::MakeCertificate() {
    certPath = folder + "/cert.pem";
    keyPath = folder + "/key.pem";
    const int rc = RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", keyPath,
                               "-out", certPath, "-days", "30", "-subj", "/CN=127.0.0.1", "-addext",
                               "subjectAltName=IP:127.0.0.1", "-addext", "basicConstraints=CA:FALSE"});
    return rc == 0;
}

bool PureFtpdServer::WriteFiles() {
    // mkdtemp replaces the six X's in place, which is why the string's own buffer is passed.
    std::string tmpl = (fs::temp_directory_path() / "kestrow-ftpd-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        return Fail("mkdtemp failed");
    folder = tmpl;
    root = folder + "/root";
    // Every pure-ftpd of the machine counts a user's sessions in one scoreboard: a server that limits them
    // needs a user name that no other server (another test's, or one still ending) logs in with.
    if (sessionsPerUser > 0)
        user = "kestrow" + tmpl.substr(tmpl.size() - 6);
    logPath = folder + "/pure-ftpd.log";
    std::error_code ec;
    fs::create_directory(root, ec);
    // The server reaches the user's folder through ours; the session runs as the user's uid.
    if (ec || chmod(folder.c_str(), 0755) != 0 || chown(root.c_str(), kUserId, kGroupId) != 0)
        return Fail("cannot prepare " + root);

    // A hand-written password line: "pure-pw useradd" would hash with argon2, and every login would then cost
    // seconds. The "/./" chroots the user into its folder.
    std::string hash;
    if (RunProgram({"openssl", "passwd", "-6", password}, &hash) != 0 || hash.empty())
        return Fail("openssl passwd failed");
    // openssl ends its output with a newline, which would otherwise become part of the hash field.
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
        hash.pop_back();
    const std::string passwdPath = folder + "/users.passwd";
    {
        std::ofstream out(passwdPath);
        // Fields are name, hash, uid, gid, an empty gecos and the home folder, followed by twelve
        // more fields left empty.
        out << user << ':' << hash << ':' << kUserId << ':' << kGroupId << "::" << root
            << "/./::::::::::::\n";
        if (!out.good())
            return Fail("cannot write " + passwdPath);
    }
    // The server reads users from the compiled puredb, not from the text file, so mkdb must run
    // after the line is written.
    if (RunProgram({"pure-pw", "mkdb", folder + "/users.pdb", "-f", passwdPath}) != 0)
        return Fail("pure-pw mkdb failed");
    // Skipped when UseCertificate already set the paths, so a given certificate is never
    // overwritten.
    if (tls != Tls::Off && certPath.empty() && !MakeCertificate())
        return Fail("openssl req failed");
    return true;
}

bool PureFtpdServer::Start() {
    // An already running server is left as it is; changed settings are not applied.
    if (pid > 0)
        return true;
    // Files are written once; a Start after Stop reuses them, along with the same user and
    // password.
    if (folder.empty() && !WriteFiles())
        return false;

    // Another test program may take a port between our look and the server's bind: try a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port = FreeLoopbackPort();
        // A retry takes a fresh passive range as well as a fresh port; the range stays held in a
        // member while the object lives.
        passiveRange = LoopbackPortRange(passivePorts);
        passiveLow = passiveRange.First();
        passiveHigh = passiveRange.Last();
        if (port == 0 || passiveLow == 0)
            return Fail("no free loopback port");
        std::vector<std::string> argv = {"pure-ftpd",
                                         "-S",
                                         "127.0.0.1," + std::to_string(port),
                                         "-l",
                                         "puredb:" + folder + "/users.pdb",
                                         "-E",
                                         "-A",
                                         "-H",
                                         "-p",
                                         std::to_string(passiveLow) + ":" + std::to_string(passiveHigh),
                                         "-P",
                                         "127.0.0.1",
                                         "-g",
                                         folder + "/pure-ftpd.pid",
                                         "-f",
                                         "none"};
        if (tls != Tls::Off) {
            // -Y 2 demands TLS on every session and -Y 1 allows it; -2 names the certificate and
            // key files, joined by a comma.
            argv.insert(argv.end(), {"-Y", tls == Tls::Required ? "2" : "1", "-2", certPath + "," + keyPath});
        }
        if (sessionBandwidth > 0)
            argv.insert(argv.end(), {"-T", std::to_string(sessionBandwidth)});
        if (sessionsPerUser > 0)
            argv.insert(argv.end(), {"-y", std::to_string(sessionsPerUser) + ":0"});
        if (listingLimit > 0)
            argv.insert(argv.end(), {"-L", std::to_string(listingLimit) + ":5"});
        if (noChmod)
            argv.push_back("-R");
        pid = SpawnProgram(argv, logPath);
        if (pid < 0)
            return Fail("cannot start pure-ftpd");
        // A server that fails to bind its port does not pass this wait; it is stopped, and the
        // loop tries new ports.
        if (WaitUntilAccepting(port, pid))
            return true;
        Stop();
    }
    // After three failed attempts, the last attempt's log goes into the error.
    return Fail("pure-ftpd did not accept connections: " + Log());
}

void PureFtpdServer::Stop() {
    if (pid > 0)
        StopProgram(pid);
    // pid is reset even when nothing ran, so Stop can be called repeatedly, as Fail and the
    // destructor do.
    pid = -1;
}

std::vector<pid_t> PureFtpdServer::Sessions() const {
    return ChildrenOf(pid);
}

} // namespace testenv
