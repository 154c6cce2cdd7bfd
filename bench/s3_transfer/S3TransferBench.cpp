// A 256 MiB file sent with PUT and fetched with GET through our S3 client and through curl, against s3rver
// on loopback over TLS, alternating, three runs each. Each run is timed from connecting to the end of the
// transfer, after a sync. Prints the medians in MiB/s, our ratios to curl and our CPU seconds.
#include "bench/support/BenchSupport.h"
#include "engine/ftp/TlsContext.h"
#include "foundation/FoundationConstants.h"
#include "protocols/s3/CAmazonS3.h"
#include "testenv/support/S3rverServer.h"

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The file is 268,435,456 bytes.
constexpr size_t kFileBytes = 256u * 1024 * 1024;
constexpr const char* kBucket = "bench";

// With an error_code, file_size returns the largest uintmax_t when it fails, so a missing file
// never matches.
bool SameSize(const std::string& path) {
    std::error_code ec;
    return std::filesystem::file_size(path, ec) == kFileBytes;
}

// The object's size as s3rver stores it (its data folder keeps one file per object).
bool StoredWhole(const std::string& dataFolder, const std::string& key) {
    // The object is stored at <dataFolder>/bench/<key>._S3rver_object.
    return SameSize(dataFolder + "/" + kBucket + "/" + key + "._S3rver_object");
}

// One transfer with our client, as a queued transfer runs it: connect, log in into the bucket, then the
// download or upload command's own walk. The seconds it took, or -1.
double OursOnce(const testenv::S3rverServer& server, const std::string& dataFolder, const std::string& local,
                bool upload) {
    // The clock starts before the client is built, so connecting and logging in count toward the
    // run.
    const double t0 = bench::Seconds();
    CAmazonS3 s3;
    CServerInfo record;
    record.addr = server.Host().c_str();
    record.user = server.AccessKeyId();
    record.pass = server.SecretAccessKey();
    s3.SetServerInfo(&record);
    XString host(server.Host().c_str()), none(""), user(server.AccessKeyId()), pass(server.SecretAccessKey()),
        bucket(kBucket);
    // The calls short-circuit, so a failed connect skips the login and the directory change, and
    // the transfer below never runs.
    bool ok = s3.ConnectSync(host, none) && s3.LoginSync(user, pass, bucket) && s3.ChangeDirSync(bucket);
    auto list = std::make_unique<CFileInfoList>();
    // Both lists begin with an entry ahead of the item. For a download, that entry names the local
    // destination folder as a folder spec.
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
    // The client takes ownership of the list.
    s3.items = std::move(list);
    if (ok)
        ok = upload ? s3.UploadItems(true) : s3.DownloadItems(false);
    const double t1 = bench::Seconds();
    // Completeness is checked after the clock stops, by size alone. Either a failed call or a
    // short file returns -1.
    const bool whole = upload ? StoredWhole(dataFolder, "ours-up.bin") : SameSize(local + "/big.bin");
    return ok && whole ? t1 - t0 : -1;
}

// curl signs with its own signature version 4, which s3rver takes under its mismatched-signatures flag.
double CurlOnce(const testenv::S3rverServer& server, const std::string& dataFolder, const std::string& local,
                bool upload) {
    // The URL puts the bucket in the host name, in front of the server's host.
    const std::string base = "https://" + std::string(kBucket) + "." + server.Host() + "/";
    // With UNSIGNED-PAYLOAD, curl's signature version 4 signs without hashing the body.
    std::vector<std::string> args = {
        "curl",        "-s",
        "-S",          "-f",
        "--cacert",    server.AuthorityPath(),
        "--aws-sigv4", "aws:amz:us-east-1:s3",
        "--user",      std::string(server.AccessKeyId()) + ":" + server.SecretAccessKey(),
        "-H",          "x-amz-content-sha256: UNSIGNED-PAYLOAD"};
    // An upload goes to curl-up.bin and discards the response; a download writes curl.bin next to
    // source.bin.
    if (upload)
        args.insert(args.end(), {"-o", "/dev/null", "-T", local + "/source.bin", base + "curl-up.bin"});
    else
        args.insert(args.end(), {"-o", local + "/curl.bin", base + "big.bin"});
    const double t0 = bench::Seconds();
    const bool ok = bench::RunTool(std::move(args));
    const double t1 = bench::Seconds();
    const bool whole = upload ? StoredWhole(dataFolder, "curl-up.bin") : SameSize(local + "/curl.bin");
    return ok && whole ? t1 - t0 : -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string local = bench::MakeScratchFolder("kestrow-bench");
    if (local.empty())
        return 1;
    testenv::S3rverServer server;
    server.AddBucket(kBucket);
    if (!server.Start()) {
        std::fprintf(stderr, "s3_transfer: s3rver did not start: %s\n", server.Error().c_str());
        return 1;
    }
    // Both steps must succeed: the client must trust s3rver's authority, and libs3 must be
    // initialised with the server's host. Either failure exits with status 1 and no message.
    if (!AddTlsTrustedAuthority(server.AuthorityPath().c_str()) ||
        S3_initialize("Kestrow/bench", S3_INIT_ALL, server.Host().c_str()) != S3StatusOK)
        return 1;
    {
        // The whole 256 MiB pattern is built in memory and written out. The block frees it before
        // the timed runs.
        const std::string bytes = bench::PatternBytes(kFileBytes, 2463534242u);
        std::ofstream(local + "/source.bin", std::ios::binary) << bytes;
    }
    const std::string dataFolder = server.DataFolder();
    // The object the downloads fetch, put by curl.
    if (!bench::RunTool({"curl", "-s", "-S", "-f", "--cacert", server.AuthorityPath(), "--aws-sigv4",
                         "aws:amz:us-east-1:s3", "--user",
                         std::string(server.AccessKeyId()) + ":" + server.SecretAccessKey(), "-H",
                         "x-amz-content-sha256: UNSIGNED-PAYLOAD", "-o", "/dev/null", "-T",
                         local + "/source.bin",
                         "https://" + std::string(kBucket) + "." + server.Host() + "/big.bin"})) {
        std::fprintf(stderr, "s3_transfer: the object could not be put\n");
        return 1;
    }
    std::vector<double> oursDown, curlDown, oursUp, curlUp;
    double cpu = 0;
    // Each round deletes the previous downloads first, so the size check cannot pass on a leftover
    // file. It syncs before each transfer so flushing from the last one does not fall inside the
    // next timing.
    for (int round = 0; round < 3; ++round) {
        for (const std::string name : {"/big.bin", "/curl.bin"})
            unlink((local + name).c_str());
        sync();
        // CPU time is summed over our runs only: one download and one upload per round, six
        // transfers in all.
        double before = bench::CpuSeconds();
        const double a = OursOnce(server, dataFolder, local, false);
        cpu += bench::CpuSeconds() - before;
        sync();
        const double b = CurlOnce(server, dataFolder, local, false);
        sync();
        before = bench::CpuSeconds();
        const double c = OursOnce(server, dataFolder, local, true);
        cpu += bench::CpuSeconds() - before;
        sync();
        const double d = CurlOnce(server, dataFolder, local, true);
        // Any run that returned -1 ends the benchmark with status 1, printing the four times.
        if (a <= 0 || b <= 0 || c <= 0 || d <= 0) {
            std::fprintf(stderr, "s3_transfer: a transfer failed (%.3f %.3f %.3f %.3f s)\n", a, b, c, d);
            return 1;
        }
        // Each run becomes MiB/s; for example, 256 MiB in 2.0 s gives 128.
        oursDown.push_back(kFileBytes / bench::kMiB / a);
        curlDown.push_back(kFileBytes / bench::kMiB / b);
        oursUp.push_back(kFileBytes / bench::kMiB / c);
        curlUp.push_back(kFileBytes / bench::kMiB / d);
    }
    const double od = bench::Median(oursDown), cd = bench::Median(curlDown), ou = bench::Median(oursUp),
                 cu = bench::Median(curlUp);
    std::printf("s3_upload_mib_s=%.1f\n", ou);
    std::printf("s3_download_mib_s=%.1f\n", od);
    std::printf("curl_s3_upload_mib_s=%.1f\n", cu);
    std::printf("curl_s3_download_mib_s=%.1f\n", cd);
    // A ratio above 1 means our client was faster than curl.
    std::printf("s3_upload_ratio_vs_curl=%.3f\n", ou / cu);
    std::printf("s3_download_ratio_vs_curl=%.3f\n", od / cd);
    std::printf("s3_cpu_s=%.2f\n", cpu);
    // libs3 is shut down only after every transfer has finished.
    S3_deinitialize();
    std::filesystem::remove_all(local);
    return 0;
}
