// A 256 MiB file fetched with GET and sent with PUT through our WebDAV client and through curl, against
// Apache with mod_dav on loopback over HTTP, alternating, three runs each. Each run is timed from
// connecting to the end of the transfer. Prints the medians in MiB/s and our ratios to curl.
#include "bench/support/BenchSupport.h"
#include "foundation/FoundationConstants.h"
#include "protocols/webdav/WebDav.h"
#include "testenv/support/ApacheDavServer.h"

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kFileBytes = 256u * 1024 * 1024;

bool SameSize(const std::string& path) {
    std::error_code ec;
    return std::filesystem::file_size(path, ec) == kFileBytes;
}

// One transfer with our client, as a queued transfer runs it: connect, log in and enter the folder, then the
// download or upload command's own walk (the upload in its unattended form: no one is there to confirm it).
// The seconds it took, or -1.
double OursOnce(const testenv::ApacheDavServer& server, const std::string& local, bool upload) {
    const double t0 = bench::Seconds();
    WebDav dav;
    CServerInfo record;
    record.addr = ("127.0.0.1:" + std::to_string(server.HttpPort())).c_str();
    record.user = server.User().c_str();
    record.pass = server.Password().c_str();
    dav.SetServerInfo(&record);
    bool ok = dav.ConnectAndChangeDir("/dav/");
    auto list = std::make_unique<CFileInfoList>();
    if (upload) {
        list->Add(
            new FileInfoClass("", 2, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr));
        FSSpec source{kLocalVolumeRefNum, local, "source.bin"};
        list->Add(new FileInfoClass(&source, "ours-up.bin", kFileBytes, 0,
                                    static_cast<const UTCDateTime*>(nullptr), "", 0));
    } else {
        FSSpec folder{kLocalVolumeRefNum, std::filesystem::path(local).parent_path().string(),
                      std::filesystem::path(local).filename().string()};
        auto* header = new FileInfoClass();
        header->SetFSSpec(&folder);
        header->attrib = kAttribFolder;
        header->size = 2;
        list->Add(header);
        list->Add(new FileInfoClass("big.bin", kFileBytes, 0, static_cast<const UTCDateTime*>(nullptr), "",
                                    "", ""));
    }
    dav.items = std::move(list);
    if (ok)
        ok = upload ? dav.UploadItems(true) : dav.DownloadItems(false);
    const double t1 = bench::Seconds();
    const std::string result = upload ? server.DavRoot() + "/ours-up.bin" : local + "/big.bin";
    return ok && SameSize(result) ? t1 - t0 : -1;
}

double CurlOnce(const testenv::ApacheDavServer& server, const std::string& local, bool upload) {
    const std::string base = "http://127.0.0.1:" + std::to_string(server.HttpPort()) + "/dav/";
    std::vector<std::string> args = {"curl",   "-s", "-S", "-u", server.User() + ":" + server.Password(),
                                     "--basic"};
    if (upload)
        args.insert(args.end(), {"-o", "/dev/null", "-T", local + "/source.bin", base + "curl-up.bin"});
    else
        args.insert(args.end(), {"-o", local + "/curl.bin", base + "big.bin"});
    const double t0 = bench::Seconds();
    const bool ok = bench::RunTool(std::move(args));
    const double t1 = bench::Seconds();
    const std::string result = upload ? server.DavRoot() + "/curl-up.bin" : local + "/curl.bin";
    return ok && SameSize(result) ? t1 - t0 : -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string local = bench::MakeScratchFolder("kestrow-bench");
    if (local.empty())
        return 1;
    testenv::ApacheDavServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "webdav_transfer: apache2 did not start: %s\n", server.Error().c_str());
        return 1;
    }
    {
        const std::string bytes = bench::PatternBytes(kFileBytes, 2463534242u);
        std::ofstream(local + "/source.bin", std::ios::binary) << bytes;
        if (!server.PutFile("big.bin", bytes))
            return 1;
    }
    std::vector<double> oursDown, curlDown, oursUp, curlUp;
    for (int round = 0; round < 3; ++round) {
        for (const std::string name : {"/big.bin", "/curl.bin"})
            unlink((local + name).c_str());
        // The server's copy from the run before would make the upload ask about replacing it.
        std::filesystem::remove(server.DavRoot() + "/ours-up.bin");
        // Each run starts with nothing left to write back from the one before.
        sync();
        const double a = OursOnce(server, local, false);
        sync();
        const double b = CurlOnce(server, local, false);
        sync();
        const double c = OursOnce(server, local, true);
        sync();
        const double d = CurlOnce(server, local, true);
        if (a <= 0 || b <= 0 || c <= 0 || d <= 0) {
            std::fprintf(stderr, "webdav_transfer: a transfer failed (%.3f %.3f %.3f %.3f s)\n", a, b, c, d);
            return 1;
        }
        oursDown.push_back(kFileBytes / bench::kMiB / a);
        curlDown.push_back(kFileBytes / bench::kMiB / b);
        oursUp.push_back(kFileBytes / bench::kMiB / c);
        curlUp.push_back(kFileBytes / bench::kMiB / d);
    }
    const double od = bench::Median(oursDown), cd = bench::Median(curlDown), ou = bench::Median(oursUp),
                 cu = bench::Median(curlUp);
    std::printf("webdav_download_mib_s=%.1f\n", od);
    std::printf("curl_dav_download_mib_s=%.1f\n", cd);
    std::printf("webdav_download_ratio_vs_curl=%.3f\n", od / cd);
    std::printf("webdav_upload_mib_s=%.1f\n", ou);
    std::printf("curl_dav_upload_mib_s=%.1f\n", cu);
    std::printf("webdav_upload_ratio_vs_curl=%.3f\n", ou / cu);
    std::filesystem::remove_all(local);
    return 0;
}
