/*
 * Create makes a temporary folder and uses openssl to make a self-signed RSA authority certificate
 * that is valid for two days. Issue writes an extensions file, makes a server key and request, and
 * signs the request with that authority, so Create must succeed first. A failing step stores its
 * reason through Fail for Error(). The destructor removes the folder unless KESTROW_KEEP_TEST_HOME
 * is set.
 */
#include "testenv/support/TestAuthority.h"

#include "testenv/support/ChildProcess.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace testenv {

TestAuthority::TestAuthority() = default;

TestAuthority::~TestAuthority() {
    if (!folder.empty() && std::getenv("KESTROW_KEEP_TEST_HOME") == nullptr) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
}

// Returns false so that a caller can end with return Fail(...).
bool TestAuthority::Fail(const std::string& why) {
    error = why;
    return false;
}

bool TestAuthority::Create() {
    std::string tmpl = (fs::temp_directory_path() / "kestrow-ca-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        return Fail("mkdtemp failed");
    folder = tmpl;
    caCert = folder + "/ca.pem";
    caKey = folder + "/ca.key";
    // -nodes leaves the key unencrypted, so the later signing needs no passphrase; CA:TRUE with
    // keyCertSign makes the certificate fit to sign others.
    const int rc =
        RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out",
                    caCert, "-days", "2", "-subj", "/CN=Kestrow Test Authority", "-addext",
                    "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    return rc == 0 ? true : Fail("openssl req (authority) failed");
}

bool TestAuthority::Issue(const std::string& tag, const std::string& commonName, const std::string& altName,
                          std::string* certPath, std::string* keyPath) {
    const std::string key = folder + "/" + tag + ".key", request = folder + "/" + tag + ".csr",
                      cert = folder + "/" + tag + ".pem", extensions = folder + "/" + tag + ".ext";
    {
        std::ofstream out(extensions);
        // The extensions are added at signing through -extfile; CA:FALSE and serverAuth restrict
        // the issued certificate to server use.
        out << "subjectAltName=" << altName << "\nbasicConstraints=CA:FALSE\n"
            << "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
        if (!out.good())
            return Fail("cannot write " + extensions);
    }
    if (RunProgram({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
                    "-subj", "/CN=" + commonName}) != 0)
        return Fail("openssl req (server) failed");
    // -CAcreateserial creates the serial file beside ca.pem on first use; each later Issue uses it
    // again.
    if (RunProgram({"openssl", "x509", "-req", "-in", request, "-CA", caCert, "-CAkey", caKey,
                    "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", extensions}) != 0)
        return Fail("openssl x509 failed");
    *certPath = cert;
    *keyPath = key;
    return true;
}

} // namespace testenv
