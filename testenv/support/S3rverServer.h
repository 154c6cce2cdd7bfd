#pragma once

#include "testenv/support/TestAuthority.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace testenv {

// A real s3rver (testenv/node_modules, installed by "npm ci" in testenv/) on 127.0.0.1, started by the test
// on a free port with a fresh data folder and TLS: its certificate comes from a test authority of its own
// and names "s3.localhost" and "*.s3.localhost", so virtual-host requests to "<bucket>.s3.localhost:PORT"
// verify once the authority is trusted. Stopped (SIGTERM, reaped) by Stop() or the destructor.
//
// By default it runs with --allow-mismatched-signatures: a wrong secret is then accepted, an unknown access
// key id is not.
class S3rverServer {
public:
    S3rverServer();
    ~S3rverServer();
    S3rverServer(const S3rverServer&) = delete;
    S3rverServer& operator=(const S3rverServer&) = delete;

    // Buckets that exist from the start. Call before Start().
    void AddBucket(const std::string& name) { buckets.push_back(name); }
    // Checks every signature (no --allow-mismatched-signatures). Call before Start().
    void CheckSignatures() { checkSignatures = true; }
    // Makes the certificate, starts the server; false (with the reason in Error()) when it does not come up.
    bool Start();
    void Stop();

    int Port() const { return port; }
    // The service host for S3_initialize: "s3.localhost:PORT".
    std::string Host() const;
    // The authority that issued the server's certificate (PEM), for AddTlsTrustedAuthority.
    const std::string& AuthorityPath() const { return authority.CertificatePath(); }
    const char* AccessKeyId() const { return "S3RVER"; }
    const char* SecretAccessKey() const { return "S3RVER"; }
    const std::string& Error() const { return error; }
    // Where the server keeps its buckets, one folder each.
    std::string DataFolder() const { return folder + "/data"; }
    // What the server wrote (useful in a failure message).
    std::string Log() const;

private:
    bool Fail(const std::string& why);

    TestAuthority authority;
    std::vector<std::string> buckets;
    std::string folder, certPath, keyPath, logPath, error;
    int port = 0;
    pid_t pid = -1;
    bool checkSignatures = false;
};

} // namespace testenv
