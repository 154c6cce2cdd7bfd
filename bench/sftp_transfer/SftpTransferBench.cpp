// Downloads and uploads a 256 MiB random file over SFTP against a loopback sshd, with our pipelines and with
// OpenSSH's `sftp -b`, alternating, three runs each. Both sides start their own ssh (one key login each) and
// each run is timed from that start to the end of the transfer, after a sync. Prints the medians in MiB/s,
// our ratios to OpenSSH and our CPU seconds.
#include "bench/support/BenchSupport.h"
#include "platform/files/FileRefs.h"
#include "protocols/sftp/SCFtpClient.h"
#include "protocols/sftp/SftpRequests.h"
#include "protocols/sftp/SftpTrace.h"
#include "testenv/support/ChildProcess.h"
#include "testenv/support/SshServer.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kFileBytes = 256u * 1024 * 1024;
constexpr int kRuns = 3;
constexpr auto kRunLimit = std::chrono::minutes(5);

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a program to its end with its input and output on /dev/null (errors still show).
bool Run(std::vector<std::string> argv) {
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    testenv::ChildProcess child;
    int status = 0;
    const bool started =
        child.Start({.argv = std::move(argv), .descriptors = {{devNull, 0}, {devNull, 1}, {2, 2}}});
    close(devNull);
    return started && child.WaitUntil(testenv::Clock::now() + kRunLimit, &status) && status == 0;
}

struct Setup {
    std::string folder; // ours, root's
    std::string remote; // the test user's
    std::string key;
    std::string knownHosts;
    std::string user = testenv::kSshTestUser;
    int port = 0;

    std::vector<std::string> SshOptions(const char* portFlag) const {
        return {"-F",
                "/dev/null",
                "-i",
                key,
                portFlag,
                std::to_string(port),
                "-oBatchMode=yes",
                "-oUserKnownHostsFile=" + knownHosts,
                "-oStrictHostKeyChecking=yes"};
    }
};

// Our side: ssh with the sftp subsystem on a socket pair, the version exchange, then one file either way.
double OursOnce(const Setup& s, bool download, double* cpu) {
    const std::string local = s.folder + "/ours.bin";
    const std::string remote = s.remote + "/up-ours.bin";
    if (download)
        unlink(local.c_str());
    sync();
    const double cpu0 = bench::CpuSeconds();
    const double t0 = bench::Seconds();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    std::vector<std::string> argv = {"/usr/bin/ssh"};
    for (const std::string& option : s.SshOptions("-p"))
        argv.push_back(option);
    argv.insert(argv.end(), {"-s", s.user + "@127.0.0.1", "sftp"});
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    testenv::ChildProcess ssh;
    const bool started = ssh.Start({.argv = argv, .descriptors = {{pair[1], 0}, {pair[1], 1}, {devNull, 2}}});
    close(pair[1]);
    close(devNull);
    if (!started) {
        close(pair[0]);
        return -1;
    }
    bool ok = false;
    {
        SCFtpClient client;
        client.streamIn = client.streamOut = pair[0];
        client.sftp = SftpInit(pair[0], pair[0], kSftpBlockSize, kSftpOutstandingRequests, nullptr, &client);
        client.transferType = "I";
        client.folderCount = 1;
        client.currentPath = s.remote;
        if (client.sftp && download) {
            FSRef folderRef;
            CFStringRef name = CFSTR("ours.bin");
            ok =
                FSPathMakeRef(s.folder.c_str(), &folderRef, nullptr) == noErr &&
                client.ReceiveFile("src.bin", name, &folderRef, nullptr, kFileBytes, false, nullptr, nullptr);
        } else if (client.sftp) {
            FSSpec spec;
            spec.parent = s.folder;
            spec.name = "src.bin";
            std::string target = remote;
            ok = client.SendFile(&spec, nullptr, target.data(), 0);
        }
    } // the client closes the stream: ssh ends
    int status = 0;
    ssh.WaitUntil(testenv::Clock::now() + kRunLimit, &status);
    const double t1 = bench::Seconds();
    *cpu += bench::CpuSeconds() - cpu0;
    const std::string check = download ? local : remote;
    std::error_code ec;
    if (!ok || std::filesystem::file_size(check, ec) != kFileBytes)
        return -1;
    return t1 - t0;
}

double OpenSshOnce(const Setup& s, bool download) {
    const std::string batch = s.folder + "/batch";
    {
        std::ofstream out(batch);
        if (download)
            out << "get " << s.remote << "/src.bin " << s.folder << "/openssh.bin\n";
        else
            out << "put " << s.folder << "/src.bin " << s.remote << "/up-openssh.bin\n";
    }
    if (download)
        unlink((s.folder + "/openssh.bin").c_str());
    sync();
    const double t0 = bench::Seconds();
    std::vector<std::string> argv = {"/usr/bin/sftp", "-q"};
    for (const std::string& option : s.SshOptions("-P"))
        argv.push_back(option);
    argv.insert(argv.end(), {"-b", batch, s.user + "@127.0.0.1"});
    if (!Run(argv))
        return -1;
    return bench::Seconds() - t0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string missing = testenv::SshServer::MissingPrerequisite(false);
    if (!missing.empty()) {
        std::fprintf(stderr, "sftp_transfer: %s\n", missing.c_str());
        return 1;
    }
    const passwd* user = getpwnam(testenv::kSshTestUser);
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrow-sftpbench-XXXXXX").string();
    if (user == nullptr || mkdtemp(tmpl.data()) == nullptr)
        return 1;
    Setup s;
    s.folder = tmpl;
    s.remote = s.folder + "/remote";
    s.key = s.folder + "/key";
    s.knownHosts = s.folder + "/known_hosts";
    chmod(s.folder.c_str(), 0755);
    std::filesystem::create_directory(s.remote);
    if (chown(s.remote.c_str(), user->pw_uid, user->pw_gid) != 0 ||
        !Run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "kestrow-bench", "-f", s.key}))
        return 1;

    int result = 1;
    {
        testenv::SshServer server;
        server.AuthorizeKey(ReadFile(s.key + ".pub"));
        std::string error;
        if (!server.Start(&error)) {
            std::fprintf(stderr, "sftp_transfer: %s\n", error.c_str());
        } else {
            s.port = server.Port();
            std::ofstream(s.knownHosts) << "[127.0.0.1]:" << s.port << " " << server.HostPublicKey();
            {
                const std::string bytes = bench::PatternBytes(kFileBytes, 20261212);
                std::ofstream(s.folder + "/src.bin", std::ios::binary).write(bytes.data(), bytes.size());
                std::ofstream(s.remote + "/src.bin", std::ios::binary).write(bytes.data(), bytes.size());
            }
            chown((s.remote + "/src.bin").c_str(), user->pw_uid, user->pw_gid);

            std::vector<double> oursDown, theirsDown, oursUp, theirsUp;
            double cpu = 0;
            bool failed = false;
            for (int run = 0; run < kRuns && !failed; ++run) {
                oursDown.push_back(OursOnce(s, true, &cpu));
                theirsDown.push_back(OpenSshOnce(s, true));
                oursUp.push_back(OursOnce(s, false, &cpu));
                theirsUp.push_back(OpenSshOnce(s, false));
                for (const auto* v : {&oursDown, &theirsDown, &oursUp, &theirsUp})
                    failed = failed || v->back() < 0;
            }
            if (failed) {
                std::fprintf(stderr, "sftp_transfer: a transfer failed\n%s", server.Log().c_str());
            } else {
                const double mib = kFileBytes / bench::kMiB;
                const double od = mib / bench::Median(oursDown), td = mib / bench::Median(theirsDown);
                const double ou = mib / bench::Median(oursUp), tu = mib / bench::Median(theirsUp);
                std::printf("sftp_download_mib_s=%.1f\nopenssh_download_mib_s=%.1f\n"
                            "sftp_download_ratio_vs_openssh=%.2f\n",
                            od, td, od / td);
                std::printf(
                    "sftp_upload_mib_s=%.1f\nopenssh_upload_mib_s=%.1f\nsftp_upload_ratio_vs_openssh=%.2f\n",
                    ou, tu, ou / tu);
                std::printf("sftp_cpu_s=%.2f\n", cpu);
                result = 0;
            }
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(s.folder, ec); // the folder this program made
    return result;
}
