// Downloads a 512 MiB file from pure-ftpd on loopback, with our client and with curl in the same run,
// alternating, three times each. Prints the medians in MiB/s, our ratio to curl and our CPU seconds.
#include "bench/support/BenchSupport.h"
#include "engine/ftp/CFtpClient.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/PureFtpdServer.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// 512 MiB, or 536,870,912 bytes, is both the size of big.bin on the server and the size passed to
// ReceiveFile; main turns each time into a rate, so 512 MiB in 2.0 s gives 256.0 MiB/s.
constexpr size_t kFileBytes = 512u * 1024 * 1024;

// One download with our client into folder/ours.bin; the seconds it took, or -1.
double OursOnce(const testenv::PureFtpdServer& server, const std::string& folder, double* cpu) {
    // Removes the previous round's copy; on the first round there is none and the failed unlink is
    // ignored.
    unlink((folder + "/ours.bin").c_str());
    CFtpClient client;
    FSRef folderRef;
    // The folder must resolve before the clocks start; -1 here counts as a failed download in
    // main, which stops the whole run.
    if (FSPathMakeRef(folder.c_str(), &folderRef, nullptr) != noErr)
        return -1;
    const double cpu0 = bench::CpuSeconds();
    const double t0 = bench::Seconds();
    // Every command is paired with GetReply(0), and a result of zero or less from either call ends
    // the attempt with -1.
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
    // Fetches big.bin into ours.bin inside the folder, with kFileBytes given as the expected size.
    const bool ok = client.ReceiveFile("big.bin", name, &folderRef, nullptr, kFileBytes, false, nullptr, "/");
    CFRelease(name);
    // The clock stops before QUIT, so closing the session is not timed.
    const double t1 = bench::Seconds();
    *cpu = bench::CpuSeconds() - cpu0;
    client.SendCommand("QUIT");
    client.GetReply(0);
    return ok ? t1 - t0 : -1;
}

double CurlOnce(const testenv::PureFtpdServer& server, const std::string& folder) {
    const std::string out = folder + "/curl.bin";
    unlink(out.c_str());
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/big.bin";
    const std::string credentials = server.User() + ":" + server.Password();
    const double t0 = bench::Seconds();
    // The time covers curl's process start, connect, login and transfer; a false result from
    // RunTool fails the round.
    const bool ok = bench::RunTool({"curl", "-s", "-S", "--user", credentials, "-o", out, url});
    const double t1 = bench::Seconds();
    return ok ? t1 - t0 : -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string folder = bench::MakeScratchFolder("kestrow-bench");
    if (folder.empty())
        return 1;
    testenv::PureFtpdServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "ftp_download: pure-ftpd did not start: %s\n", server.Error().c_str());
        return 1;
    }
    // The server gets a 512 MiB file built from a fixed seed, the same bytes on every run.
    if (!server.PutFile("big.bin", bench::PatternBytes(kFileBytes, 2463534242u)))
        return 1;
    std::vector<double> ours, curl, cpu;
    for (int round = 0; round < 3; ++round) {
        double used = 0;
        // Each download starts with nothing left to write back from the one before, so neither pays for
        // the other's dirty pages.
        sync();
        // Ours always runs first in a round, then curl, each after its own sync.
        const double a = OursOnce(server, folder, &used);
        sync();
        const double b = CurlOnce(server, folder);
        // One failed download ends the run with exit 1 rather than dropping that round.
        if (a <= 0 || b <= 0) {
            std::fprintf(stderr, "ftp_download: a download failed (ours %.3f s, curl %.3f s)\n", a, b);
            return 1;
        }
        ours.push_back(kFileBytes / bench::kMiB / a);
        curl.push_back(kFileBytes / bench::kMiB / b);
        cpu.push_back(used);
    }
    // Medians of three rates each; a ratio above 1 means our client was faster.
    const double oursMedian = bench::Median(ours), curlMedian = bench::Median(curl);
    std::printf("download_mib_s=%.1f\n", oursMedian);
    std::printf("curl_mib_s=%.1f\n", curlMedian);
    std::printf("download_ratio_vs_curl=%.3f\n", oursMedian / curlMedian);
    std::printf("download_cpu_s=%.3f\n", bench::Median(cpu));
    std::filesystem::remove_all(folder);
    return 0;
}
