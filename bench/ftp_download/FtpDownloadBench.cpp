// Downloads a 512 MiB file from pure-ftpd on loopback, with our client and with curl in the same run,
// alternating, three times each. Prints the medians in MiB/s, our ratio to curl and our CPU seconds.
#include "engine/ftp/CFtpClient.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/PureFtpdServer.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr size_t kFileBytes = 512u * 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One download with our client into folder/ours.bin; the seconds it took, or -1.
double OursOnce(const testenv::PureFtpdServer& server, const std::string& folder, double* cpu) {
    unlink((folder + "/ours.bin").c_str());
    CFtpClient client;
    FSRef folderRef;
    if (FSPathMakeRef(folder.c_str(), &folderRef, nullptr) != noErr)
        return -1;
    const double cpu0 = CpuSeconds();
    const double t0 = Seconds();
    if (!client.ConnectSocket("127.0.0.1", nullptr, server.Port()) || client.GetReply(0) <= 0)
        return -1;
    client.connected.Write(true);
    if (client.SendCommand("USER", server.User().c_str()) <= 0 || client.GetReply(0) <= 0 ||
        client.SendCommand("PASS", server.Password().c_str()) <= 0 || client.GetReply(0) <= 0 ||
        client.SendCommand("TYPE", "I") <= 0 || client.GetReply(0) <= 0)
        return -1;
    client.transferType = "I";
    client.currentType = 0;
    client.folderCount = 1;
    CFStringRef name = CFStringCreateWithCString(nullptr, "ours.bin", kCFStringEncodingUTF8);
    const bool ok = client.ReceiveFile("big.bin", name, &folderRef, nullptr, kFileBytes, false, nullptr, "/");
    CFRelease(name);
    const double t1 = Seconds();
    *cpu = CpuSeconds() - cpu0;
    client.SendCommand("QUIT");
    client.GetReply(0);
    return ok ? t1 - t0 : -1;
}

double CurlOnce(const testenv::PureFtpdServer& server, const std::string& folder) {
    const std::string out = folder + "/curl.bin";
    unlink(out.c_str());
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/big.bin";
    const std::string credentials = server.User() + ":" + server.Password();
    std::vector<std::string> args = {"curl", "-s", "-S", "--user", credentials, "-o", out, url};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const double t0 = Seconds();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double t1 = Seconds();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t1 - t0 : -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    char folderTemplate[] = "/tmp/kestrow-bench-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr)
        return 1;
    const std::string folder = folderTemplate;
    testenv::PureFtpdServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "ftp_download: pure-ftpd did not start: %s\n", server.Error().c_str());
        return 1;
    }
    {
        std::string bytes(kFileBytes, 0);
        uint32_t x = 2463534242u;
        for (size_t i = 0; i < bytes.size(); i += 4) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            bytes[i] = static_cast<char>(x);
        }
        if (!server.PutFile("big.bin", bytes))
            return 1;
    }
    std::vector<double> ours, curl, cpu;
    for (int round = 0; round < 3; ++round) {
        double used = 0;
        // Each download starts with nothing left to write back from the one before, so neither pays for
        // the other's dirty pages.
        sync();
        const double a = OursOnce(server, folder, &used);
        sync();
        const double b = CurlOnce(server, folder);
        if (a <= 0 || b <= 0) {
            std::fprintf(stderr, "ftp_download: a download failed (ours %.3f s, curl %.3f s)\n", a, b);
            return 1;
        }
        ours.push_back(kFileBytes / kMiB / a);
        curl.push_back(kFileBytes / kMiB / b);
        cpu.push_back(used);
    }
    const double oursMedian = Median(ours), curlMedian = Median(curl);
    std::printf("download_mib_s=%.1f\n", oursMedian);
    std::printf("curl_mib_s=%.1f\n", curlMedian);
    std::printf("download_ratio_vs_curl=%.3f\n", oursMedian / curlMedian);
    std::printf("download_cpu_s=%.3f\n", Median(cpu));
    std::filesystem::remove_all(folder);
    return 0;
}
