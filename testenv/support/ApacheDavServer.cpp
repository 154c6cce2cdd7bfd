/*
 * Runs a private Apache httpd for WebDAV tests. WriteFiles makes a temporary folder holding a dav
 * root, a lock folder, a document root, a certificate pair from the test authority, a self-signed
 * pair, and Basic and Digest user files. Start calls WriteFiles only once, then picks three
 * loopback ports, writes httpd.conf and spawns apache2, trying up to three times until every port
 * accepts. Fail records the reason and stops the child. PutFile and MakeFolder write below the dav
 * root and hand what they make to www-data. The destructor stops the server and removes the folder
 * unless KESTROW_KEEP_TEST_HOME is set.
 */
#include "testenv/support/ApacheDavServer.h"

#include "testenv/support/ChildProcess.h"
#include "testenv/support/LoopbackPort.h"

#include <QCryptographicHash>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testenv {

namespace {

constexpr const char* kModules = "/usr/lib/apache2/modules";
// Used both as the /ddav AuthName and inside the digest users file's hash, so the two must stay
// equal or every Digest login fails.
constexpr const char* kDigestRealm = "kestrow-dav";

// A missing or unreadable file gives an empty string, so a log that apache2 has not written yet
// reads as empty.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// False when the system has no www-data account; WriteFiles, PutFile and MakeFolder then all fail.
bool ServerAccount(uid_t* uid, gid_t* gid) {
    const passwd* account = getpwnam("www-data");
    if (account == nullptr)
        return false;
    *uid = account->pw_uid;
    *gid = account->pw_gid;
    return true;
}

} // namespace

ApacheDavServer::ApacheDavServer() = default;

// Stops the child before deleting the folder so the server is not still using its files; a failed
// removal is ignored.
ApacheDavServer::~ApacheDavServer() {
    Stop();
    if (!folder.empty() && std::getenv("KESTROW_KEEP_TEST_HOME") == nullptr) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
}

// Returns false so a step can end with `return Fail(...)`; only the latest reason is kept.
bool ApacheDavServer::Fail(const std::string& why) {
    error = why;
    Stop();
    return false;
}

std::string ApacheDavServer::AccessLog() const {
    return ReadText(folder + "/access.log");
}

// Adds apache2's standard error, captured at spawn into stderr.log, to its own error log.
std::string ApacheDavServer::ErrorLog() const {
    return ReadText(folder + "/error.log") + ReadText(folder + "/stderr.log");
}

// The parent folders must already exist (see MakeFolder); an existing file is truncated. good() is
// checked after close so a failed flush counts as failure before ownership changes.
bool ApacheDavServer::PutFile(const std::string& relativePath, const std::string& bytes) const {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!ServerAccount(&uid, &gid))
        return false;
    const fs::path path = fs::path(davRoot) / relativePath;
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    out.close();
    return out.good() && chown(path.c_str(), uid, gid) == 0;
}

// Walks the path one part at a time: "a/b" creates root/a, then root/a/b, and chowns each,
// including parts that already existed.
bool ApacheDavServer::MakeFolder(const std::string& relativePath) const {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!ServerAccount(&uid, &gid))
        return false;
    std::error_code ec;
    fs::path path = davRoot;
    for (const auto& part : fs::path(relativePath)) {
        path /= part;
        fs::create_directory(path, ec);
        if (ec || chown(path.c_str(), uid, gid) != 0)
            return false;
    }
    return true;
}

bool ApacheDavServer::WriteFiles() {
    // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable.
    std::string tmpl = (fs::temp_directory_path() / "kestrow-dav-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        return Fail("mkdtemp failed");
    folder = tmpl;
    davRoot = folder + "/root";
    uid_t uid = 0;
    gid_t gid = 0;
    if (!ServerAccount(&uid, &gid))
        return Fail("no www-data account");
    std::error_code ec;
    fs::create_directory(davRoot, ec);
    fs::create_directory(folder + "/htdocs", ec);
    fs::create_directory(folder + "/lock", ec);
    // 0755 lets the workers pass through the folder after giving up root; the dav root and lock
    // folder belong to www-data so DAV can write files and its lock database there.
    if (ec || chmod(folder.c_str(), 0755) != 0 || chown(davRoot.c_str(), uid, gid) != 0 ||
        chown((folder + "/lock").c_str(), uid, gid) != 0)
        return Fail("cannot prepare " + davRoot);

    if (!authority.Create())
        return Fail("test authority: " + authority.Error());
    // Start builds the HTTPS configuration from dav.pem and dav.key in this certificate's folder,
    // not from the cert and key paths returned here, so the name "dav" and those file names go
    // together.
    authorityPath = authority.CertificatePath();
    std::string cert, key;
    if (!authority.Issue("dav", "127.0.0.1", "IP:127.0.0.1", &cert, &key))
        return Fail("test authority: " + authority.Error());
    const std::string selfCert = folder + "/self.pem", selfKey = folder + "/self.key";
    // A pair the test authority did not issue, for SelfSignedPort(); -nodes leaves the key
    // unencrypted so apache2 starts without a passphrase.
    if (RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", selfKey, "-out",
                    selfCert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                    "subjectAltName=IP:127.0.0.1", "-addext", "basicConstraints=CA:FALSE"}) != 0)
        return Fail("openssl req (self-signed) failed");
    // The server's workers read the keys after giving up root.
    for (const std::string& file : {cert, key, selfCert, selfKey})
        chmod(file.c_str(), 0644);
    chmod(fs::path(cert).parent_path().c_str(), 0755);

    // -c creates or replaces the file; -b takes the password from the command line.
    if (RunProgram({"htpasswd", "-bc", folder + "/basic.users", user, password}) != 0)
        return Fail("htpasswd failed");
    {
        // Each digest file line is user:realm:HA1, where HA1 is the hex MD5 of
        // "user:realm:password", the same form htdigest writes.
        const QByteArray ha1 =
            QCryptographicHash::hash(QByteArray::fromStdString(user + ":" + kDigestRealm + ":" + password),
                                     QCryptographicHash::Md5)
                .toHex();
        std::ofstream out(folder + "/digest.users");
        out << user << ':' << kDigestRealm << ':' << ha1.toStdString() << '\n';
        if (!out.good())
            return Fail("cannot write the digest users");
    }
    chmod((folder + "/basic.users").c_str(), 0644);
    chmod((folder + "/digest.users").c_str(), 0644);
    return true;
}

// A second call while running does nothing. After Stop, Start reuses the folder, certificates and
// user files and only chooses new ports.
bool ApacheDavServer::Start() {
    if (pid > 0)
        return true;
    if (folder.empty() && !WriteFiles())
        return false;
    const std::string certDir = fs::path(authorityPath).parent_path().string();
    // Another test program may take a port between our look and the server's bind: try a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A 0 from FreeLoopbackPort or any two equal ports skips straight to the next attempt
        // without starting anything.
        httpPort = FreeLoopbackPort();
        httpsPort = FreeLoopbackPort();
        selfSignedPort = FreeLoopbackPort();
        if (httpPort == 0 || httpsPort == 0 || selfSignedPort == 0 || httpPort == httpsPort ||
            httpsPort == selfSignedPort || httpPort == selfSignedPort)
            continue;
        // Rewritten on every attempt because the Listen lines and virtual hosts carry that
        // attempt's ports.
        std::ofstream conf(folder + "/httpd.conf");
        conf << "ServerRoot " << folder << "\n"
             << "DefaultRuntimeDir " << folder << "\n"
             << "PidFile " << folder << "/httpd.pid\n"
             << "Mutex file:" << folder << " default\n"
             << "ServerName 127.0.0.1\n";
        for (const char* module :
             {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic",
              "auth_digest", "alias", "dav", "dav_fs", "headers", "socache_shmcb", "ssl"})
            conf << "LoadModule " << module << "_module " << kModules << "/mod_" << module << ".so\n";
        // The dav log format gives lines such as "GET /dav/a HTTP/1.1|agent|cookie|range|200".
        // MaxKeepAliveRequests 0 removes the per-connection request limit, so one connection can
        // carry a whole test.
        conf << "User www-data\nGroup www-data\n"
             << "ErrorLog " << folder << "/error.log\n"
             << "LogLevel warn\n"
             << "LogFormat \"%r|%{User-Agent}i|%{Cookie}i|%{Range}i|%>s\" dav\n"
             << "CustomLog " << folder << "/access.log dav\n"
             << "Listen 127.0.0.1:" << httpPort << "\n"
             << "Listen 127.0.0.1:" << httpsPort << " https\n"
             << "Listen 127.0.0.1:" << selfSignedPort << " https\n"
             << "SSLSessionCache shmcb:" << folder << "/ssl_cache(512000)\n"
             << "DAVLockDB " << folder << "/lock/DAVLock\n"
             << "KeepAliveTimeout 30\n"
             << "MaxKeepAliveRequests 0\n"
             << "Alias /dav " << davRoot << "\n"
             << "Alias /ddav " << davRoot << "\n"
             << "Redirect 302 /moved /dav/\n"
             << "Redirect 302 /loop /loop\n"
             << "DocumentRoot " << folder << "/htdocs\n"
             << "<Directory " << folder << "/htdocs>\n  Require all granted\n</Directory>\n"
             << "<Directory " << davRoot << ">\n  Require all granted\n</Directory>\n"
             << "<Location /dav>\n  Dav On\n  AuthType Basic\n  AuthName kestrow-dav\n"
             << "  AuthBasicProvider file\n  AuthUserFile " << folder << "/basic.users\n"
             << "  Require valid-user\n</Location>\n"
             << "<LocationMatch \"^/d?dav/cookie\">\n  Header always set Set-Cookie "
                "\"kestrow-session=c00kie42; Path=/\"\n"
             << "</LocationMatch>\n"
             << "<Location /ddav>\n  Dav On\n  AuthType Digest\n  AuthName " << kDigestRealm << "\n"
             << "  AuthDigestProvider file\n  AuthUserFile " << folder << "/digest.users\n"
             << "  Require valid-user\n</Location>\n"
             << "<VirtualHost 127.0.0.1:" << httpsPort << ">\n  SSLEngine on\n"
             << "  SSLCertificateFile " << certDir << "/dav.pem\n"
             << "  SSLCertificateKeyFile " << certDir << "/dav.key\n</VirtualHost>\n"
             << "<VirtualHost 127.0.0.1:" << selfSignedPort << ">\n  SSLEngine on\n"
             << "  SSLCertificateFile " << folder << "/self.pem\n"
             << "  SSLCertificateKeyFile " << folder << "/self.key\n</VirtualHost>\n";
        conf.close();
        if (!conf.good())
            return Fail("cannot write httpd.conf");
        // -DFOREGROUND keeps apache2 itself as the spawned child, so pid is the server that Stop
        // signals.
        pid = SpawnProgram({"/usr/sbin/apache2", "-DFOREGROUND", "-f", folder + "/httpd.conf"},
                           folder + "/stderr.log");
        if (pid < 0)
            return Fail("cannot start apache2");
        // The server counts as up only when all three ports accept; otherwise it is stopped and
        // the loop tries fresh ports.
        if (WaitUntilAccepting(httpPort, pid) && WaitUntilAccepting(httpsPort, pid) &&
            WaitUntilAccepting(selfSignedPort, pid))
            return true;
        Stop();
    }
    // Reached after three attempts; the reason carries both logs.
    return Fail("apache2 did not accept connections: " + ErrorLog());
}

// pid is -1 afterwards, so later calls, including the destructor's, do nothing.
void ApacheDavServer::Stop() {
    if (pid > 0)
        StopProgram(pid);
    pid = -1;
}

} // namespace testenv
