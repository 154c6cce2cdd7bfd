// The multi-segment driver against real servers: four connections to pure-ftpd, a file the scripted server
// ends early, a run stopped and resumed from the store, and a process killed mid-run and resumed.
#include "engine/stores/SegmentsStore.h"
#include "engine/tests/transfer/SegmentsTestSupport.h"
#include "foundation/files/FileManager.h"
#include "platform/files/FileOps.h"
#include "testenv/support/ChildProcess.h"
#include "testenv/support/ScriptedFtpServer.h"
#include "testenv/support/WaitUntil.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <signal.h>
#include <unistd.h>

namespace {

using testenv::PureFtpdServer;
using testenv::ScriptedFtpServer;

std::string TargetPath(const char* name) {
    return UserTemporaryFolder() + "/" + name;
}

// Stopped once every range has bytes, however slowly this build runs: a fixed wait could stop a slow build
// before any arrived, and the row would carry no progress to resume from.
void StopOnceEveryRangeHasBytes(SegmentsRun& run) {
    testenv::WaitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(run.segments.ListLock());
            int receiving = 0;
            for (int n = 1; n <= 4; ++n)
                if (CFtpSegmentClient* c = run.segments.SegmentClient(n); c != nullptr && c->received > 0)
                    ++receiving;
            return receiving == 4;
        },
        std::chrono::milliseconds(20000));
    run.segments.stopRequested = true;
}

// The segments' part files, in the folder the running downloads of this user keep them.
std::set<std::string> PartFiles() {
    std::set<std::string> parts;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(UserTemporaryFolder() + "/Kestrow", ec))
        parts.insert(entry.path().string());
    return parts;
}

bool RowExists(const std::string& target) {
    ClientStores stores;
    return SegmentsEntryExists(GetSegmentsDB(&stores, true), target.c_str());
}

// Four connections, each its own range, joined byte for byte; the owner has a logged-in connection back.
TEST(FTPSegments, FourConnectionsJoinToTheSameBytes) {
    const char* big = std::getenv("KESTROW_SEGMENTS_EVIDENCE_MIB");
    const size_t size = (big != nullptr ? std::strtoul(big, nullptr, 10) : 24) * 1024 * 1024 + 12345;
    const std::string file = SegmentsPattern(size);
    PureFtpdServer ftpd;
    ASSERT_TRUE(ftpd.Start()) << ftpd.Error();
    ASSERT_TRUE(ftpd.PutFile("big.bin", file));
    SegmentsRun run(ftpd.Port(), ftpd.User(), ftpd.Password());
    run.segments.minSegmentSize = 1024 * 1024;
    ASSERT_TRUE(run.LoginOwner());
    const std::string target = TargetPath("big.bin");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(run.Download("big.bin", size, target, false));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("segments: %zu bytes over %u connections in %.2f s\n", size, run.segments.segmentCount,
                seconds);
    EXPECT_EQ(run.segments.segmentCount, 4u);
    EXPECT_EQ(run.owner.state, kFtpNoErr);
    const std::string got = testenv::ReadAll(target);
    EXPECT_EQ(got.size(), size);
    EXPECT_TRUE(got == file);
    // A finished download leaves no row, and no part files.
    EXPECT_FALSE(RowExists(target));
    for (const std::string& part : run.segments.partPaths)
        EXPECT_TRUE(part.empty());
    // The owner talks over the connection it got back.
    ASSERT_TRUE(run.owner.connected.Read());
    ASSERT_GT(run.owner.SendCommand("NOOP"), 0);
    ASSERT_GT(run.owner.GetReply(0), 0);
    EXPECT_EQ(run.owner.reply.code, 200);
    unlink(target.c_str());
}

// The segments' own clients log in through an FTP gateway (the server standing in for it knows the user
// only as user@host): the host is named once, and every range arrives.
TEST(FTPSegments, SegmentsBehindAGatewayNameTheHostOnce) {
    const size_t size = 3 * 1024 * 1024 + 777;
    const std::string file = SegmentsPattern(size);
    PureFtpdServer gateway;
    gateway.SetLogin("kestrow@ftp.example.org", "secret");
    ASSERT_TRUE(gateway.Start()) << gateway.Error();
    ASSERT_TRUE(gateway.PutFile("big.bin", file));
    SegmentsRun run(gateway.Port(), gateway.User(), gateway.Password());
    run.segments.minSegmentSize = 1024 * 1024;
    ASSERT_TRUE(run.LoginOwner());
    run.segments.connectSegment = nullptr; // the clients' own connect and login
    run.server.addr = "ftp.example.org";
    run.server.user = "kestrow";
    run.server.SetFirewallType(1, 0);
    run.server.SetProxyParts(("127.0.0.1:" + std::to_string(gateway.Port())).c_str(), "", "");
    const std::string target = TargetPath("gateway.bin");
    EXPECT_TRUE(run.Download("big.bin", size, target, false)) << gateway.Log();
    EXPECT_GT(run.segments.segmentCount, 1u);
    EXPECT_TRUE(testenv::ReadAll(target) == file) << gateway.Log();
    unlink(target.c_str());
}

// One segment over the owner's connection; the server has fewer bytes than listed and ends the data in
// order: that is the end of the file. The range is done at once, with no RETR at the end of the file.
TEST(FTPSegments, AnOrderlyEndOfDataEndsTheLastRange) {
    const std::string file = SegmentsPattern(60000);
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("TYPE I", "200 Binary")
        .ExpectPasv()
        .Expect("RETR f.bin", "150 Sending")
        .SendData(file.substr(0, 25000))
        .Reply("226 Done")
        .Expect("NOOP", "200 Fine");
    ASSERT_TRUE(s.Start());
    SegmentsRun run(s.Port(), "", "");
    ASSERT_TRUE(run.LoginOwner());
    const std::string target = TargetPath("f.bin");
    EXPECT_TRUE(run.Download("f.bin", file.size(), target, false));
    EXPECT_EQ(run.segments.segmentCount, 1u);
    EXPECT_TRUE(testenv::ReadAll(target) == file.substr(0, 25000));
    EXPECT_FALSE(RowExists(target));
    ASSERT_GT(run.owner.SendCommand("NOOP"), 0);
    ASSERT_GT(run.owner.GetReply(0), 0);
    ASSERT_TRUE(s.WaitForEnd());
    EXPECT_TRUE(s.Errors().empty()) << s.Errors()[0];
    unlink(target.c_str());
}

// A run stopped half-way keeps its ranges in the store and marks the target unfinished; the next run with
// resume asks only for what is missing and ends with the same bytes.
TEST(FTPSegments, StoppedRunResumesFromTheStore) {
    const size_t size = 6 * 1024 * 1024;
    const std::string file = SegmentsPattern(size, 3);
    PureFtpdServer ftpd;
    ftpd.SetSessionBandwidth(2048);
    ASSERT_TRUE(ftpd.Start()) << ftpd.Error();
    ASSERT_TRUE(ftpd.PutFile("s.bin", file));
    const std::string target = TargetPath("s.bin");
    UInt64 firstRunBytes = 0;
    {
        SegmentsRun run(ftpd.Port(), ftpd.User(), ftpd.Password());
        run.segments.minSegmentSize = 1024 * 1024;
        ASSERT_TRUE(run.LoginOwner());
        std::thread stopper([&] { StopOnceEveryRangeHasBytes(run); });
        EXPECT_FALSE(run.Download("s.bin", size, target, false));
        stopper.join();
        EXPECT_EQ(run.owner.state, kFtpUserErr);
        ASSERT_TRUE(RowExists(target));
        FSRef ref;
        ASSERT_EQ(FSPathMakeRef(target.c_str(), &ref, nullptr), noErr);
        OSType type = 0, creator = 0;
        ASSERT_EQ(FSGetTypeCreator(&ref, &type, &creator), noErr);
        EXPECT_EQ(creator, static_cast<OSType>('Kstr'));
        EXPECT_EQ(type, static_cast<OSType>('kest'));
        ClientStores stores;
        auto info = LoadSegmentsInfo(GetSegmentsDB(&stores, true), target.c_str());
        ASSERT_TRUE(info.has_value());
        for (int n = 0; n < 4; ++n)
            firstRunBytes += info->value(QString("current%1").arg(n)).toULongLong();
        EXPECT_GT(firstRunBytes, 0u);
        EXPECT_LT(firstRunBytes, size);
        // The row keeps the login's user but not its password: the resume below logs in with the live one.
        const CServerInfo stored(info->value("ServerInfo"));
        EXPECT_STREQ(stored.user.Text(), ftpd.User().c_str());
        EXPECT_STREQ(stored.pass.Text(), "");
    }
    SegmentsRun again(ftpd.Port(), ftpd.User(), ftpd.Password());
    again.segments.minSegmentSize = 1024 * 1024;
    ASSERT_TRUE(again.LoginOwner());
    EXPECT_TRUE(again.Download("s.bin", size, target, true));
    EXPECT_EQ(again.segments.bytesDone, firstRunBytes);
    EXPECT_TRUE(testenv::ReadAll(target) == file);
    EXPECT_FALSE(RowExists(target));
    unlink(target.c_str());
}

// The child side of the kill test: a download that the parent kills with SIGKILL.
TEST(FTPSegments, DISABLED_ChildDownloadsUntilKilled) {
    const char* port = std::getenv("KESTROW_SEGMENTS_CHILD_PORT");
    const char* home = std::getenv("KESTROW_TEST_HOME");
    ASSERT_NE(port, nullptr);
    ASSERT_NE(home, nullptr);
    // The parent's store and temporary folder (where the parent watches the part files), not this process's
    // fresh home.
    setenv("HOME", home, 1);
    setenv("XDG_CACHE_HOME", (std::string(home) + "/.cache").c_str(), 1);
    if (const char* temporary = std::getenv("KESTROW_SEGMENTS_CHILD_TMPDIR"))
        setenv("TMPDIR", temporary, 1);
    SegmentsRun run(std::atoi(port), std::getenv("KESTROW_SEGMENTS_CHILD_USER"),
                    std::getenv("KESTROW_SEGMENTS_CHILD_PASS"));
    run.segments.minSegmentSize = 1024 * 1024;
    ASSERT_TRUE(run.LoginOwner());
    run.Download("k.bin", std::strtoull(std::getenv("KESTROW_SEGMENTS_CHILD_SIZE"), nullptr, 10),
                 std::getenv("KESTROW_SEGMENTS_CHILD_TARGET"),
                 std::getenv("KESTROW_SEGMENTS_CHILD_RESUME") != nullptr);
}

// A process killed mid-run leaves a row that matches what its target holds; resuming from it gives the file.
// The first run is stopped (so the row carries real progress), the second is killed part-way.
TEST(FTPSegments, KilledProcessResumesFromTheStore) {
    const size_t size = 8 * 1024 * 1024;
    const std::string file = SegmentsPattern(size, 5);
    PureFtpdServer ftpd;
    ftpd.SetSessionBandwidth(512);
    ASSERT_TRUE(ftpd.Start()) << ftpd.Error();
    ASSERT_TRUE(ftpd.PutFile("k.bin", file));
    const std::string target = TargetPath("k.bin");
    {
        SegmentsRun run(ftpd.Port(), ftpd.User(), ftpd.Password());
        run.segments.minSegmentSize = 1024 * 1024;
        ASSERT_TRUE(run.LoginOwner());
        std::thread stopper([&] { StopOnceEveryRangeHasBytes(run); });
        run.Download("k.bin", size, target, false);
        stopper.join();
        ASSERT_TRUE(RowExists(target));
        ClientStores stores;
        const std::optional<QVariantMap> row = LoadSegmentsInfo(GetSegmentsDB(&stores, true), target.c_str());
        ASSERT_TRUE(row.has_value());
        for (int n = 0; n < 4; ++n)
            EXPECT_GT(row->value(QString("current%1").arg(n)).toLongLong(), 0) << "range " << n;
    }
    // The child shares this process's home, caches and temporary folder, so it sees the same store.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    testenv::ChildSpec spec;
    spec.argv = {self, "--gtest_also_run_disabled_tests",
                 "--gtest_filter=FTPSegments.DISABLED_ChildDownloadsUntilKilled"};
    spec.setEnv = {
        {"KESTROW_SEGMENTS_CHILD_PORT", std::to_string(ftpd.Port())},
        {"KESTROW_SEGMENTS_CHILD_USER", ftpd.User()},
        {"KESTROW_SEGMENTS_CHILD_PASS", ftpd.Password()},
        {"KESTROW_SEGMENTS_CHILD_SIZE", std::to_string(size)},
        {"KESTROW_SEGMENTS_CHILD_TARGET", target},
        {"KESTROW_SEGMENTS_CHILD_RESUME", "1"},
        {"KESTROW_TEST_HOME", std::getenv("HOME")},
        {"KESTROW_SEGMENTS_CHILD_TMPDIR", std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp"}};
    const std::set<std::string> earlierParts = PartFiles();
    testenv::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start(spec, &error)) << error;
    // Killed while its segments are receiving: part files of this run hold data the row does not claim.
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            int parts = 0, receiving = 0;
            for (const std::string& part : PartFiles())
                if (earlierParts.count(part) == 0) {
                    ++parts;
                    receiving += GetPathFileSize(part.c_str()) > 64 * 1024 ? 1 : 0;
                }
            return (parts > 0 && receiving == parts) || child.WaitUntil(testenv::Clock::now());
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(child.IsRunning());
    const int status = child.Stop(SIGKILL, std::chrono::milliseconds(0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(RowExists(target));

    SegmentsRun again(ftpd.Port(), ftpd.User(), ftpd.Password());
    again.segments.minSegmentSize = 1024 * 1024;
    ASSERT_TRUE(again.LoginOwner());
    EXPECT_TRUE(again.Download("k.bin", size, target, true))
        << again.owner.state << " result " << again.segments.result << " count "
        << again.segments.segmentCount;
    EXPECT_GT(again.segments.bytesDone, 0u);
    const std::string got = testenv::ReadAll(target);
    EXPECT_EQ(got.size(), file.size());
    size_t at = 0;
    while (at < got.size() && at < file.size() && got[at] == file[at])
        ++at;
    EXPECT_EQ(at, file.size()) << "first difference";
    EXPECT_FALSE(RowExists(target));
    unlink(target.c_str());
}

} // namespace
