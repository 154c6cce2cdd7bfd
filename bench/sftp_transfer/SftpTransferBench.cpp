// Downloads and uploads a 256 MiB random file over SFTP against a loopback sshd, with our client and with
// OpenSSH's `sftp -b`, alternating, seven runs each: one transfer on a shared machine may take a third more
// or less than the next. Both sides start their own ssh (one key login each; ours through the client's
// Connect and Login) and each run is timed from that start to the end of the transfer, after a sync. Prints
// the medians in MiB/s, our ratios to OpenSSH and our CPU seconds; then the same for the listing of a folder
// of 100,000 files.
#include "bench/support/BenchSupport.h"
#include "foundation/FoundationConstants.h"
#include "platform/files/FileRefs.h"
#include "protocols/sftp/SCFtpClient.h"
#include "protocols/sftp/SftpChild.h"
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
constexpr int kRuns = 7;
constexpr size_t kListFiles = 100000;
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

// The client's own ssh options: the key and the known-hosts file of this run, and no user configuration.
void UseSetupForClients(const Setup& s) {
    SftpSetTestSshOptions({"-F/dev/null", "-i" + s.key, "-oIdentitiesOnly=yes", "-oBatchMode=yes",
                           "-oUserKnownHostsFile=" + s.knownHosts, "-oStrictHostKeyChecking=yes"});
}

// A session logged in as the window's would be: Connect and Login start ssh and run the version exchange.
bool LogIn(const Setup& s, SCFtpClient* client) {
    client->param1 = ("127.0.0.1:" + std::to_string(s.port)).c_str();
    if (!client->Connect(-1))
        return false;
    client->param1 = s.user.c_str();
    client->param2 = "";
    client->param3 = "";
    return client->Login() && client->ChangeDir(s.remote.c_str());
}

// Our side: a login through the client, then one file either way through its item commands.
double OursOnce(const Setup& s, bool download, double* cpu) {
    const std::string downFolder = s.folder + "/down";
    const std::string local = downFolder + "/src.bin";
    const std::string remote = s.remote + "/up/src.bin";
    std::filesystem::create_directory(downFolder);
    unlink(download ? local.c_str() : remote.c_str());
    sync();
    const double cpu0 = bench::CpuSeconds();
    const double t0 = bench::Seconds();
    bool ok = false;
    {
        SCFtpClient client;
        if (LogIn(s, &client)) {
            client.items = std::make_unique<CFileInfoList>();
            if (download) {
                FSSpec target{kLocalVolumeRefNum, s.folder, "down"};
                auto* header = new FileInfoClass();
                header->SetFSSpec(&target);
                header->attrib = kAttribFolder;
                header->size = 2;
                client.items->Add(header);
                client.items->Add(new FileInfoClass("src.bin", kFileBytes, 0,
                                                    static_cast<const UTCDateTime*>(nullptr), "", "", ""));
                ok = client.DownloadItems(false);
            } else {
                // The upload of a synchronisation (no question, no total counted first) into the current
                // folder.
                client.items->Add(new FileInfoClass("", 2, 0, static_cast<const UTCDateTime*>(nullptr),
                                                    nullptr, nullptr, nullptr));
                FSSpec file{kLocalVolumeRefNum, s.folder, "src.bin"};
                client.items->Add(new FileInfoClass(&file, "src.bin", 0, 0,
                                                    static_cast<const UTCDateTime*>(nullptr), "", 0));
                ok = client.ChangeDir((s.remote + "/up").c_str()) && client.UploadItems(true);
            }
        }
        client.Disconnect();
    }
    const double t1 = bench::Seconds();
    *cpu += bench::CpuSeconds() - cpu0;
    const std::string check = download ? local : remote;
    std::error_code ec;
    if (!ok || std::filesystem::file_size(check, ec) != kFileBytes)
        return -1;
    return t1 - t0;
}

// A folder of many files listed through the client (the pane's listing, parsed into its entries).
double OursList(const Setup& s, const std::string& folder, size_t expected) {
    const double t0 = bench::Seconds();
    SCFtpClient client;
    if (!LogIn(s, &client) || !client.ChangeDir(folder.c_str()))
        return -1;
    CFileInfoList listing;
    const bool ok = client.ListFolder(&listing, 0, false);
    const double t1 = bench::Seconds();
    client.Disconnect();
    return ok && static_cast<size_t>(listing.GetCount()) >= expected ? t1 - t0 : -1;
}

// listFolder: an "ls -l" of that folder instead of a transfer.
double OpenSshOnce(const Setup& s, bool download, const std::string& listFolder = "") {
    const std::string batch = s.folder + "/batch";
    {
        std::ofstream out(batch);
        if (!listFolder.empty())
            out << "ls -l " << listFolder << "\n";
        else if (download)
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
    const std::string scratch = bench::MakeScratchFolder("kestrow-sftpbench");
    if (user == nullptr || scratch.empty())
        return 1;
    Setup s;
    s.folder = scratch;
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
            UseSetupForClients(s);
            std::ofstream(s.knownHosts) << "[127.0.0.1]:" << s.port << " " << server.HostPublicKey();
            {
                const std::string bytes = bench::PatternBytes(kFileBytes, 20261212);
                std::ofstream(s.folder + "/src.bin", std::ios::binary).write(bytes.data(), bytes.size());
                std::ofstream(s.remote + "/src.bin", std::ios::binary).write(bytes.data(), bytes.size());
            }
            chown((s.remote + "/src.bin").c_str(), user->pw_uid, user->pw_gid);
            std::filesystem::create_directory(s.remote + "/up");
            chown((s.remote + "/up").c_str(), user->pw_uid, user->pw_gid);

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
            // A folder of 100,000 files, listed through the client and with OpenSSH's "ls -l"; each run
            // includes the login, which both sides pay once.
            const std::string many = s.remote + "/many";
            std::filesystem::create_directory(many);
            for (size_t i = 0; i < kListFiles; ++i)
                std::ofstream(many + "/file-" + std::to_string(i));
            Run({"/bin/chown", "-R", s.user + ":", many});
            std::vector<double> oursList, theirsList;
            for (int run = 0; run < kRuns; ++run) {
                oursList.push_back(OursList(s, many, kListFiles));
                theirsList.push_back(OpenSshOnce(s, false, many));
            }
            if (*std::min_element(oursList.begin(), oursList.end()) < 0 ||
                *std::min_element(theirsList.begin(), theirsList.end()) < 0) {
                std::fprintf(stderr, "sftp_transfer: a listing failed\n");
                result = 1;
            } else {
                const double ol = bench::Median(oursList), tl = bench::Median(theirsList);
                std::printf(
                    "sftp_list_100k_s=%.2f\nopenssh_list_100k_s=%.2f\nsftp_list_ratio_vs_openssh=%.2f\n", ol,
                    tl, tl / ol);
            }
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(s.folder, ec); // the folder this program made
    return result;
}
