/*
 * Runs the s3rver Node.js program as a child process for tests. The first Start makes a temporary
 * folder with an empty data folder and a log path. It also creates a test authority and has it
 * issue a certificate for s3.localhost and its subdomains. Each attempt then picks a free loopback
 * port and starts node with the data folder, TLS files, configured buckets and signature setting.
 * It waits for the port to accept, trying up to three times. Fail records the reason and stops the
 * process; the destructor also removes the folder unless KESTROW_KEEP_TEST_HOME is set.
 */
#include "testenv/support/S3rverServer.h"

#include "testenv/support/ChildProcess.h"
#include "testenv/support/LoopbackPort.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace testenv {

S3rverServer::S3rverServer() = default;

S3rverServer::~S3rverServer() {
    Stop();
    if (!folder.empty() && std::getenv("KESTROW_KEEP_TEST_HOME") == nullptr) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
}

bool S3rverServer::Fail(const std::string& why) {
    error = why;
    Stop();
    return false;
}

std::string S3rverServer::Host() const {
    return "s3.localhost:" + std::to_string(port);
}

std::string S3rverServer::Log() const {
    std::ifstream in(logPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool S3rverServer::Start() {
    if (pid > 0)
        return true;
    const std::string program =
        std::string(KESTROW_SOURCE_DIR) + "/testenv/node_modules/s3rver/bin/s3rver.js";
    if (!fs::exists(program))
        return Fail(program + " is missing: run \"npm ci\" in testenv/");
    // The folder, data and certificate are made once; a Start after Stop keeps the buckets and
    // objects already written.
    if (folder.empty()) {
        std::string tmpl = (fs::temp_directory_path() / "kestrow-s3rver-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            return Fail("mkdtemp failed");
        folder = tmpl;
        logPath = folder + "/s3rver.log";
        std::error_code ec;
        fs::create_directory(folder + "/data", ec);
        if (ec)
            return Fail("cannot make " + folder + "/data");
        if (!authority.Create() ||
            !authority.Issue("s3", "s3.localhost", "DNS:s3.localhost,DNS:*.s3.localhost", &certPath,
                             &keyPath))
            return Fail(authority.Error());
    }
    // Another test program may take the port between our look and the server's bind: try a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        port = FreeLoopbackPort();
        if (port == 0)
            return Fail("no free loopback port");
        std::vector<std::string> argv = {"node",
                                         program,
                                         "-d",
                                         folder + "/data",
                                         "-a",
                                         "127.0.0.1",
                                         "-p",
                                         std::to_string(port),
                                         "--key",
                                         keyPath,
                                         "--cert",
                                         certPath,
                                         "--service-endpoint",
                                         "localhost"};
        if (!checkSignatures)
            argv.push_back("--allow-mismatched-signatures");
        for (const std::string& bucket : buckets)
            argv.insert(argv.end(), {"--configure-bucket", bucket});
        pid = SpawnProgram(argv, logPath);
        if (pid < 0)
            return Fail("cannot start node");
        // When the wait fails, the node process is stopped and a new port is tried.
        if (WaitUntilAccepting(port, pid))
            return true;
        Stop();
    }
    return Fail("s3rver did not accept connections: " + Log());
}

void S3rverServer::Stop() {
    if (pid > 0)
        StopProgram(pid);
    // Reset unconditionally, so repeated Stop calls from Fail and the destructor do nothing more.
    pid = -1;
}

} // namespace testenv
