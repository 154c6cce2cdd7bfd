// Segmented downloads resumed, rebalanced and resumed again against pure-ftpd with per-session throttling:
// rows that no longer fit the server's file or the target, ranges taken over and split after a resume, and
// a server file shorter than its listing. Every finished download is compared with the server's file by
// sha256; every failure keeps its row and the unfinished mark.
#include "engine/stores/SegmentsStore.h"
#include "engine/tests/transfer/SegmentsTestSupport.h"
#include "platform/files/FileOps.h"

#include <QCryptographicHash>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testenv::PureFtpdServer;

constexpr UInt64 kMiB = 1024 * 1024;

std::string Sha256(const std::string& bytes) {
    return QCryptographicHash::hash(
               QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::string TargetPath(const std::string& name) {
    return UserTemporaryFolder() + "/" + name;
}

std::optional<QVariantMap> StoredRow(const std::string& target) {
    ClientStores stores;
    return LoadSegmentsInfo(GetSegmentsDB(&stores, true), target.c_str());
}

bool MarkedUnfinished(const std::string& target) {
    FSRef ref;
    OSType type = 0, creator = 0;
    return FSPathMakeRef(target.c_str(), &ref, nullptr) == noErr &&
           FSGetTypeCreator(&ref, &type, &creator) == noErr &&
           creator == static_cast<OSType>(0x4B737472) /* Kstr */ &&
           type == static_cast<OSType>(0x6B657374) /* kest */;
}

// Every range of the row claims only bytes the target holds, equal to the server's.
void ExpectRowTrue(const std::string& target, const std::string& file) {
    const std::optional<QVariantMap> row = StoredRow(target);
    ASSERT_TRUE(row.has_value());
    const std::string got = testenv::ReadAll(target);
    for (int n = 0; n < 4; ++n) {
        const UInt64 start = row->value(QString("offset%1").arg(n)).toULongLong();
        const UInt64 size = row->value(QString("size%1").arg(n)).toULongLong();
        const UInt64 received = row->value(QString("current%1").arg(n)).toULongLong() +
                                row->value(QString("oldBytesRead%1").arg(n)).toULongLong();
        const UInt64 claimed = std::min(received, size);
        if (claimed == 0)
            continue;
        ASSERT_LE(start + claimed, got.size()) << "range " << n;
        EXPECT_TRUE(got.compare(start, claimed, file, start, claimed) == 0)
            << "range " << n << " claims bytes the target does not hold: " << start << " + " << claimed;
    }
}

// Plays the window's progress manager, which clears a segment's bar marker once it drew the change; only
// then may a finished segment take work over.
class MarkerClearer {
public:
    explicit MarkerClearer(FTPSegments& segments) : segments(segments), thread([this] { Loop(); }) {}
    ~MarkerClearer() {
        done = true;
        thread.join();
    }

private:
    void Loop() {
        while (!done) {
            {
                std::lock_guard<std::mutex> guard(segments.ListLock());
                for (int n = 1; n <= 4; ++n)
                    if (CFtpSegmentClient* c = segments.SegmentClient(n))
                        c->barMarker = 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    FTPSegments& segments;
    std::atomic<bool> done{false};
    std::thread thread;
};

bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Outcome {
    bool ok = false;
    int state = -1;
    bool limitHit = false; // the run had to be stopped from outside: it would not have ended
};

// One download; once stopWhen holds (when given) the run is stopped 300 ms later, and any run still going
// after limitSeconds is stopped and reported.
Outcome RunDownload(SegmentsRun& run, const std::string& name, UInt64 listedSize, const std::string& target,
                    bool resume, const std::function<bool()>& stopWhen = {}, int limitSeconds = 60) {
    Outcome outcome;
    std::atomic<bool> finished{false};
    std::thread stopper([&] {
        if (stopWhen &&
            PollUntil([&] { return stopWhen() || finished.load(); }, std::chrono::seconds(limitSeconds))) {
            if (finished)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            run.segments.stopRequested = true;
            return;
        }
        if (!PollUntil([&] { return finished.load(); }, std::chrono::seconds(limitSeconds))) {
            outcome.limitHit = true;
            run.segments.stopRequested = true;
        }
    });
    outcome.ok = run.Download(name, listedSize, target, resume);
    finished = true;
    stopper.join();
    outcome.state = run.owner.state;
    return outcome;
}

struct Server {
    Server(int kilobytesPerSecond) {
        ftpd.SetSessionBandwidth(kilobytesPerSecond);
        started = ftpd.Start();
    }
    std::unique_ptr<SegmentsRun> NewRun(UInt64 minimum) {
        auto run = std::make_unique<SegmentsRun>(ftpd.Port(), ftpd.User(), ftpd.Password());
        run->segments.minSegmentSize = minimum;
        run->segments.retryDelaySeconds = 0.05;
        return run;
    }
    PureFtpdServer ftpd;
    bool started = false;
};

// A resume that must end with the server's bytes (compared by sha256) and no row; the bytes it took from
// earlier runs. The target is removed afterwards.
UInt64 ResumeToTheEnd(Server& server, UInt64 minimum, const std::string& name, const std::string& file,
                      const std::string& target) {
    auto run = server.NewRun(minimum);
    EXPECT_TRUE(run->LoginOwner());
    const Outcome finished = RunDownload(*run, name, file.size(), target, true);
    EXPECT_FALSE(finished.limitHit);
    EXPECT_TRUE(finished.ok) << finished.state;
    const std::string got = testenv::ReadAll(target);
    EXPECT_EQ(got.size(), file.size());
    EXPECT_EQ(Sha256(got), Sha256(file));
    EXPECT_FALSE(StoredRow(target).has_value());
    unlink(target.c_str());
    return run->segments.bytesDone;
}

// A row written as a segmented run leaves it: ranges {start, size, received}, the target holding the
// received bytes of each and zeros elsewhere.
void PlantRow(const SegmentsRun& run, const std::string& target, const std::string& file,
              const std::vector<std::array<UInt64, 3>>& ranges) {
    CServerInfo marked(run.server);
    marked.name = CStringConcat(CFSTR("#"), run.server.name);
    QVariantMap info;
    info.insert(kSegmentKeyServerInfo, marked.CreateDictionary());
    info.insert(kSegmentKeyFileSpec, QString::fromStdString(target));
    info.insert(kSegmentKeySrcFileSize, qint64(file.size()));
    std::string local(file.size(), '\0');
    for (size_t n = 0; n < ranges.size(); ++n) {
        const auto& [start, size, received] = ranges[n];
        info.insert(QString("offset%1").arg(n), qint64(start));
        info.insert(QString("size%1").arg(n), qint64(size));
        info.insert(QString("current%1").arg(n), qint64(received));
        info.insert(QString("oldBytesRead%1").arg(n), qint64(0));
        local.replace(start, received, file, start, received);
    }
    std::ofstream(target, std::ios::binary | std::ios::trunc) << local;
    ClientStores stores;
    ASSERT_TRUE(SaveSegmentsInfo(GetSegmentsDB(&stores, true), info, target.c_str()));
}

// A stored row is checked before it is trusted: when the server's file changed size, or the target is gone or
// shorter than the bytes the row claims, the download starts afresh and ends with the server's bytes.
TEST(FTPSegmentsResume, ARowThatNoLongerFitsStartsAfresh) {
    Server server(1024);
    ASSERT_TRUE(server.started) << server.ftpd.Error();
    const std::string original = SegmentsPattern(6 * kMiB, 21);
    const std::string replaced = SegmentsPattern(5 * kMiB + 333, 22); // shorter: no old tail may stay
    struct Case {
        const char* what;
        bool replaceServerFile;
        std::function<void(const std::string&)> changeTarget;
    } cases[] = {
        {"server file replaced by one of another size", true, {}},
        {"target removed", false, [](const std::string& t) { unlink(t.c_str()); }},
        {"target shorter than the row claims", false,
         [](const std::string& t) { truncate(t.c_str(), 1000); }},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "fit" + std::to_string(index++) + ".bin";
        const std::string target = TargetPath(name);
        ASSERT_TRUE(server.ftpd.PutFile(name, original));
        {
            auto first = server.NewRun(kMiB);
            ASSERT_TRUE(first->LoginOwner());
            const Outcome stopped = RunDownload(*first, name, original.size(), target, false,
                                                [&] { return first->segments.activeShared.Read() == 4; });
            EXPECT_FALSE(stopped.ok);
            EXPECT_EQ(stopped.state, kFtpUserErr);
            ASSERT_TRUE(StoredRow(target).has_value());
        }
        const std::string& now = c.replaceServerFile ? replaced : original;
        if (c.replaceServerFile) {
            ASSERT_TRUE(server.ftpd.PutFile(name, replaced));
        }
        if (c.changeTarget)
            c.changeTarget(target);
        EXPECT_EQ(ResumeToTheEnd(server, kMiB, name, now, target), 0u) << "nothing of the old row was kept";
    }
}

// After a resume the segments are packed from index 0 while they keep their row keys. A finished segment
// that splits a running one, or takes a given-up one's range over, must leave a row that tells exactly what
// each range still owes: the run is stopped right after, its row checked against the target, and a second
// resume ends byte-identical. A split leaves the taker's finished range to no row range; when the target
// then loses those bytes, the next resume starts afresh instead of ending short.
TEST(FTPSegmentsResume, RangesMovedAfterAResumeKeepTheRowTrue) {
    Server server(512);
    ASSERT_TRUE(server.started) << server.ftpd.Error();
    const UInt64 q = 3 * kMiB / 2; // six MiB in four ranges
    const std::string file = SegmentsPattern(4 * q, 31);
    struct Case {
        const char* what;
        std::vector<std::array<UInt64, 3>> ranges;
        int failingSegment; // its connections fail in the first resumed run (0: none)
        bool split;
        std::function<void(const std::string&)> changeTarget = {}; // between the stop and the resume
    } cases[] = {
        // Range 3 ends first and splits range 1, which started this run 100 KiB into its range.
        {"split", {{0, q, q}, {q, q, 100 * 1024}, {2 * q, q, q}, {3 * q, q, q - 200 * 1024}}, 0, true},
        // Ranges 1, 2 and 3 run as segments 1, 2 and 3; segment 2 cannot connect, and segment 3 (range 3)
        // takes its range over while segment 1 (range 1) still runs.
        {"take-over", {{0, q, q}, {q, q, 0}, {2 * q, q, 300 * 1024}, {3 * q, q, q - 200 * 1024}}, 2, false},
        // As "split", and the target is then cut back to the end of range 2: range 3's bytes are gone.
        {"split, target cut", {{0, q, q}, {q, q, 100 * 1024}, {2 * q, q, q}, {3 * q, q, q - 200 * 1024}}, 0,
         true, [q](const std::string& t) { truncate(t.c_str(), static_cast<off_t>(3 * q)); }},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "moved" + std::to_string(index++) + ".bin";
        const std::string target = TargetPath(name);
        ASSERT_TRUE(server.ftpd.PutFile(name, file));
        {
            auto resumed = server.NewRun(256 * 1024);
            resumed->segments.splitAfterSeconds = -1;
            PlantRow(*resumed, target, file, c.ranges);
            if (c.failingSegment != 0) {
                SegmentsRun* run = resumed.get();
                resumed->segments.connectSegment = [run, &c](CFtpSegmentClient* client) {
                    return client->segmentIndex != c.failingSegment &&
                           SegmentsLogin(client, run->port, run->user, run->pass);
                };
            }
            ASSERT_TRUE(resumed->LoginOwner());
            MarkerClearer window(resumed->segments);
            const Outcome stopped = RunDownload(*resumed, name, file.size(), target, true, [&] {
                return (c.split ? resumed->segments.splits : resumed->segments.takeOvers).load() > 0;
            });
            EXPECT_EQ(c.split ? resumed->segments.splits.load() : resumed->segments.takeOvers.load(), 1)
                << "the move happened once before the stop";
            ASSERT_FALSE(stopped.ok) << "the run ended before it could be stopped";
            EXPECT_EQ(stopped.state, kFtpUserErr);
            EXPECT_TRUE(MarkedUnfinished(target));
            ExpectRowTrue(target, file);
        }
        if (c.changeTarget) {
            c.changeTarget(target);
            EXPECT_EQ(ResumeToTheEnd(server, 256 * 1024, name, file, target), 0u);
        } else {
            EXPECT_GT(ResumeToTheEnd(server, 256 * 1024, name, file, target), 0u);
        }
    }
}

// The server has fewer bytes than listed. When only the last range is short, its orderly end of data is the
// end of the file and the download is complete with the server's bytes; when a range before it cannot be
// filled, the download ends with state 52, its row and the unfinished mark, after a bounded number of RETRs.
TEST(FTPSegmentsResume, AServerFileShorterThanListedEnds) {
    Server server(2048);
    ASSERT_TRUE(server.started) << server.ftpd.Error();
    const UInt64 listed = 6 * kMiB;
    struct Case {
        UInt64 serverSize;
        bool complete;
    } cases[] = {{5 * kMiB, true}, {4 * kMiB, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverSize);
        const std::string name = "short" + std::to_string(c.serverSize) + ".bin";
        const std::string target = TargetPath(name);
        const std::string file = SegmentsPattern(c.serverSize, 41);
        ASSERT_TRUE(server.ftpd.PutFile(name, file));
        auto run = server.NewRun(kMiB);
        ASSERT_TRUE(run->LoginOwner());
        const auto t0 = std::chrono::steady_clock::now();
        // Finished segments take the unfillable ranges over, and their retries still end the run.
        MarkerClearer window(run->segments);
        const Outcome outcome = RunDownload(*run, name, listed, target, false, {}, 30);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("short file %llu of %llu: ok %d state %d in %.2f s\n",
                    static_cast<unsigned long long>(c.serverSize), static_cast<unsigned long long>(listed),
                    outcome.ok, outcome.state, seconds);
        EXPECT_FALSE(outcome.limitHit) << "the download never ended";
        EXPECT_EQ(run->segments.segmentCount, 4u);
        if (c.complete) {
            EXPECT_TRUE(outcome.ok);
            EXPECT_EQ(outcome.state, kFtpNoErr);
            EXPECT_EQ(Sha256(testenv::ReadAll(target)), Sha256(file));
            EXPECT_FALSE(StoredRow(target).has_value());
        } else {
            EXPECT_FALSE(outcome.ok);
            EXPECT_EQ(outcome.state, kFtpFileIncompl);
            EXPECT_TRUE(StoredRow(target).has_value());
            EXPECT_TRUE(MarkedUnfinished(target));
        }
        unlink(target.c_str());
    }
}

} // namespace
