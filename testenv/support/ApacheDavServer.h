#pragma once
// A real Apache httpd with mod_dav on 127.0.0.1, started by the test with a self-contained httpd.conf in a
// fresh temporary folder (no system configuration is read). Ports chosen free:
//   HttpPort()            plain HTTP
//   HttpsPort()           HTTPS with a certificate for 127.0.0.1 from the test authority
//   SelfSignedPort()      HTTPS with a self-signed certificate for 127.0.0.1
// Locations on every port: /dav (Basic authentication) and /ddav (Digest), both serving DavRoot();
// /dav/cookie and /ddav/cookie also set a cookie; /moved answers 302 with a Location of /dav/, /loop/
// redirects to itself; "/" is a plain empty site without WebDAV.
// The access log holds one line per request: request line|User-Agent|Cookie|Range|status.
// Stopped (SIGTERM to its own child, reaped) by Stop() or the destructor.

#include "testenv/support/TestAuthority.h"

#include <string>
#include <sys/types.h>

namespace testenv {

class ApacheDavServer {
public:
    ApacheDavServer();
    ~ApacheDavServer();
    ApacheDavServer(const ApacheDavServer&) = delete;
    ApacheDavServer& operator=(const ApacheDavServer&) = delete;

    // Writes the files and starts the server; false (reason in Error()) when it does not come up.
    bool Start();
    void Stop();

    int HttpPort() const { return httpPort; }
    int HttpsPort() const { return httpsPort; }
    int SelfSignedPort() const { return selfSignedPort; }
    const std::string& User() const { return user; }
    const std::string& Password() const { return password; }
    // The folder /dav and /ddav serve; owned by the server's account.
    const std::string& DavRoot() const { return davRoot; }
    // The authority that issued the HttpsPort() certificate (PEM).
    const std::string& AuthorityPath() const { return authorityPath; }
    const std::string& Error() const { return error; }
    std::string AccessLog() const;
    std::string ErrorLog() const;
    // A file below DavRoot() with the given bytes, owned by the server's account.
    bool PutFile(const std::string& relativePath, const std::string& bytes) const;
    // The folder and its missing parents below DavRoot(), owned by the server's account.
    bool MakeFolder(const std::string& relativePath) const;

private:
    bool Fail(const std::string& why);
    bool WriteFiles();

    TestAuthority authority;
    std::string folder, davRoot, authorityPath, error;
    std::string user = "kestrow", password = "dav-pass-1";
    int httpPort = 0, httpsPort = 0, selfSignedPort = 0;
    pid_t pid = -1;
};

} // namespace testenv
