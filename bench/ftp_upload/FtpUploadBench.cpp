// Uploads a 512 MiB file to a pure-ftpd on loopback with our client and with "curl -T" in the same run,
// alternating, three times each, and prints the rates, their ratio and the CPU seconds our uploads took.
#include "bench/support/BenchSupport.h"
#include "engine/ftp/CFtpClient.h"
#include "foundation/FoundationInitialize.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/ChildProcess.h"
#include "testenv/support/PureFtpdServer.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// 512 << 20 is 536,870,912 bytes, which is exactly 512 blocks of 1 MiB in MakeFile and the size
// each uploaded copy must have on the server.
constexpr UInt64 kFileBytes = 512ull << 20;
constexpr int kRounds = 3;

// The derived destructor runs before the CFtpClient part is destroyed, so StopAndWaitForRun is
// called while the whole client still exists.
class BenchClient : public CFtpClient {
public:
    ~BenchClient() override { StopAndWaitForRun(); }
};

// Fills the file with bytes from a linear congruential generator seeded with 7, taking bits 16 to
// 23 of each state, so the payload is the same on every run; the result rests on fclose.
bool MakeFile(const std::string& path) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    std::vector<unsigned char> block(1 << 20);
    unsigned seed = 7;
    for (UInt64 done = 0; done < kFileBytes; done += block.size()) {
        for (auto& b : block)
            b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
        std::fwrite(block.data(), 1, block.size(), out);
    }
    return std::fclose(out) == 0;
}

// One upload with our client on a fresh login; seconds, or a negative value on failure.
double UploadOnce(const testenv::PureFtpdServer& server, const FSSpec& spec, double* cpu) {
    // Each round uses a new client and a new login; Connect reads host:port from param1, and Login
    // reads user, password and an empty param3.
    BenchClient client;
    client.param1 = ("127.0.0.1:" + std::to_string(server.Port())).c_str();
    client.param2 = "";
    if (!client.Connect(-1))
        return -1;
    client.param1 = server.User().c_str();
    client.param2 = server.Password().c_str();
    client.param3 = "";
    if (!client.Login() || !client.SendUploadType("I"))
        return -1;
    // The client's type field is set to match the binary type just sent with SendUploadType.
    client.transferType = "I";
    CFStringRef display = CFStringCreateWithCString(nullptr, spec.name.c_str(), kCFStringEncodingUTF8);
    // Only UploadFile is timed; connect and login happen before the clocks start, while curl's
    // time includes its own connect and login.
    const double cpuStart = bench::CpuSeconds();
    const double start = bench::Seconds();
    const bool ok = client.UploadFile(&spec, display, "ours.bin", false, 0, true, nullptr);
    const double seconds = bench::Seconds() - start;
    *cpu += bench::CpuSeconds() - cpuStart;
    CFRelease(display);
    return ok ? seconds : -1;
}

// curl -T sends the local file as curl.bin; a nonzero exit code from RunProgram counts as a
// failure.
double CurlOnce(const testenv::PureFtpdServer& server, const std::string& path) {
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/curl.bin";
    const double start = bench::Seconds();
    const int rc = testenv::RunProgram(
        {"curl", "-s", "-S", "-T", path, "--user", server.User() + ":" + server.Password(), url});
    const double seconds = bench::Seconds() - start;
    return rc == 0 ? seconds : -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Foundation setup comes before the server or any client is used.
    FoundationInitialize();
    testenv::PureFtpdServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "ftp_upload: %s\n", server.Error().c_str());
        return 1;
    }
    const std::string folder = bench::MakeScratchFolder("kestrow-upload-bench");
    if (folder.empty())
        return 1;
    const std::string path = folder + "/payload.bin";
    if (!MakeFile(path)) {
        std::fprintf(stderr, "ftp_upload: cannot write %s\n", path.c_str());
        return 1;
    }
    FSSpec spec;
    // The spec names payload.bin in the scratch folder; UploadFile reads from it, and curl reads
    // the same file by path.
    FSMakeFSSpec(folder.c_str(), "payload.bin", &spec);

    std::vector<double> ours, curl;
    double cpu = 0;
    // Ours runs first in each round, then curl, and a failure or wrong size from either ends the
    // run with exit 1.
    for (int round = 0; round < kRounds; ++round) {
        const double a = UploadOnce(server, spec, &cpu);
        const double b = CurlOnce(server, path);
        if (a <= 0 || b <= 0) {
            std::fprintf(stderr, "ftp_upload: an upload failed (ours %.3f s, curl %.3f s)\n", a, b);
            return 1;
        }
        // Both copies must have arrived whole.
        if (fs::file_size(server.Root() + "/ours.bin") != kFileBytes ||
            fs::file_size(server.Root() + "/curl.bin") != kFileBytes) {
            std::fprintf(stderr, "ftp_upload: an uploaded file has the wrong size\n");
            return 1;
        }
        ours.push_back(a);
        curl.push_back(b);
    }
    fs::remove_all(folder);
    // With 512 MiB and a median of 4.0 s the rate is 512 / 4.0 = 128.0 MiB/s; a ratio above 1
    // means our client was faster.
    const double mib = static_cast<double>(kFileBytes) / (1 << 20);
    const double oursRate = mib / bench::Median(ours);
    const double curlRate = mib / bench::Median(curl);
    std::printf("upload_mib_s=%.1f\n", oursRate);
    std::printf("curl_mib_s=%.1f\n", curlRate);
    std::printf("upload_ratio_vs_curl=%.3f\n", oursRate / curlRate);
    std::printf("upload_cpu_s=%.2f\n", cpu / kRounds);
    return 0;
}
