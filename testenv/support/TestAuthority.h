#pragma once

#include <string>

namespace testenv {

// A throw-away certificate authority for TLS tests, made with the openssl program in a fresh temporary
// folder (removed by the destructor). It issues server certificates for any name; a test that trusts the
// authority's certificate trusts them.
class TestAuthority {
public:
    TestAuthority();
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    // Makes the authority's key and certificate; false (reason in Error()) when openssl fails.
    bool Create();
    const std::string& CertificatePath() const { return caCert; }

    // A server certificate for commonName with the subjectAltName given ("IP:127.0.0.1",
    // "DNS:wrong.example"); its files are named after `tag`.
    bool Issue(const std::string& tag, const std::string& commonName, const std::string& altName,
               std::string* certPath, std::string* keyPath);
    const std::string& Error() const { return error; }

private:
    bool Fail(const std::string& why);

    std::string folder, caCert, caKey, error;
};

} // namespace testenv
