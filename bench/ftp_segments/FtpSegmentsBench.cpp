// A 256 MiB file from a pure-ftpd that limits every session's bandwidth, downloaded over one connection and
// over four. Prints the two times and segments_speedup_4_vs_1=R (one-connection time / four-connection time).
#include "bench/support/BenchSupport.h"
#include "engine/transfer/FTPSegments.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/PureFtpdServer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr size_t kFileBytes = 256u * 1024 * 1024;
constexpr int kSessionKilobytesPerSecond = 24 * 1024;

bool Login(CFtpClient* c, const testenv::PureFtpdServer& s) {
    if (!c->ConnectSocket("127.0.0.1", nullptr, s.Port()) || c->GetReply(0) <= 0)
        return false;
    c->connected.Write(true);
    if (c->SendCommand("USER", s.User().c_str()) <= 0 || c->GetReply(0) <= 0)
        return false;
    if (c->SendCommand("PASS", s.Password().c_str()) <= 0 || c->GetReply(0) <= 0)
        return false;
    return c->reply.code == 230;
}

// Seconds for one download with at most `segments` connections; -1 when it failed or the bytes differ.
double Download(const testenv::PureFtpdServer& s, int segments, const std::string& target,
                const std::string& expected) {
    unlink(target.c_str());
    CFtpClient owner;
    FTPSegments run;
    run.owner = &owner;
    run.progress = new DividableProgressbar(nullptr, 0);
    run.tickSeconds = 0.05;
    // The minimum size decides the count: the whole file for one segment, a quarter for four.
    run.minSegmentSize = segments == 1 ? kFileBytes : kFileBytes / 4;
    run.connectSegment = [&s](CFtpSegmentClient* c) { return Login(c, s); };
    if (!Login(&owner, s))
        return -1;
    CServerInfo server;
    server.addr = XString(("127.0.0.1:" + std::to_string(s.Port())).c_str());
    FSMakeFSSpec(PathParent(target).c_str(), PathLastComponent(target).c_str(), &server.local);
    FileInfoClass entry("big.bin", kFileBytes, 0, static_cast<const UTCDateTime*>(nullptr), "u", "g",
                        "-rw-r--r--");
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = false;
    std::thread worker([&] { ok = run.SegmentedDownload(entry, server, nullptr, false, XString(""), 0); });
    worker.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok || run.segmentCount != static_cast<uint32_t>(segments))
        return -1;
    std::ifstream in(target, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(target.c_str());
    return got == expected ? seconds : -1;
}

} // namespace

int main() {
    // A private home: the segmented-download store and the part files go there, not into the user's.
    const std::string home = bench::MakeScratchFolder("kestrow-bench");
    if (home.empty())
        return 1;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);

    const std::string file = bench::PatternBytes(kFileBytes, 88172645463325252ull);
    testenv::PureFtpdServer server;
    server.SetSessionBandwidth(kSessionKilobytesPerSecond);
    if (!server.Start() || !server.PutFile("big.bin", file)) {
        std::fprintf(stderr, "ftp_segments: %s\n", server.Error().c_str());
        return 1;
    }
    const std::string target = home + "/big.bin";
    const double one = Download(server, 1, target, file);
    const double four = Download(server, 4, target, file);
    std::filesystem::remove_all(home);
    if (one <= 0 || four <= 0) {
        std::fprintf(stderr, "ftp_segments: a download failed or its bytes differ (%.2f, %.2f)\n", one, four);
        return 1;
    }
    std::printf("segments_session_limit_kbps=%d\n", kSessionKilobytesPerSecond);
    std::printf("segments_1_seconds=%.2f\n", one);
    std::printf("segments_4_seconds=%.2f\n", four);
    std::printf("segments_speedup_4_vs_1=%.2f\n", one / four);
    return 0;
}
