// The video download against the local stand-in of the video web host: the requests that go out, the bytes
// that land, the failure codes the client maps, and a main thread that never waits on the network.
#include "protocols/youtube/NGetVideoYT.h"
#include "protocols/youtube/YouTubeConstants.h"
#include "protocols/youtube/YouTubeDownloadOwner.h"
#include "testenv/support/LoopbackPort.h"
#include "testenv/support/WaitUntil.h"
#include "testenv/support/YouTubeServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <functional>
#include <thread>
#include <tuple>

using namespace std::chrono_literals;
using testenv::WaitUntil;
using testenv::YouTubeServer;

namespace {

// Video id that every Client downloads unless it is given another; ServeInfo's page carries it as
// video_id, and the case with no name expects the file to be called abc.mp4 after it.
const char kId[] = "abc";
// Exact path and query the server must answer for kId's information page; ServeInfo and the
// looping-redirect case register under it, and the two-downloads test builds the same string for
// other ids, so any change to the query the downloader sends has to be made in all of these
// places.
const char kInfoTarget[] = "/get_video_info?video_id=abc&el=&pd=default&eurl=&gl=US&hl=en&fmt=18";

// Stands in for the YouTube client: both calls may come from the worker or the main thread.
class RecordingOwner : public YouTubeDownloadOwner {
public:
    // Adds each delta to a running count and keeps only the latest total; the hook runs last, so
    // it already sees this report's bytes, e.g. two reports of 65536 leave bytes at 131072 and
    // reports at 2.
    void ReportProgress(int64_t delta, int64_t total, bool) override {
        bytes += delta;
        lastTotal = total;
        ++reports;
        if (onProgress)
            onProgress();
    }
    // Counted rather than flagged, so the tests can check that a download is marked done exactly
    // once.
    void MarkDone() override { ++done; }
    // Atomic because the worker (or whichever thread reports) writes these while the test thread
    // polls them inside WaitUntil.
    std::atomic<int64_t> bytes{0}, lastTotal{0};
    std::atomic<int> reports{0}, done{0};
    // Not atomic: every test sets it before the worker starts, so the worker only ever reads it.
    std::function<void()> onProgress; // what the client does on hearing of progress
};

// Byte i is the low eight bits of i*131 + i/977, so content depends on position and a shifted, cut
// or stale region changes the hash; e.g. i=1 gives 131, i=2 gives 262 & 0xff = 6. Deterministic,
// so the served body and the expected one match without a stored copy.
std::string VideoBytes(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return s;
}

// Hex text, so a mismatch between megabyte bodies compares and prints as two short strings.
QByteArray Sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A missing or unopenable file reads as an empty array, which the tests compare with "" to mean
// that nothing was written.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A downloader with its owner, pointed at a web host, run as the client runs it: GetVideoById on a worker
// thread while the main loop turns.
struct Client {
    // The owner is attached first and only the web host is overridden, so all other endpoints stay
    // at their defaults; the 5 s timeout holds unless a test sets another one after construction
    // and before Start, as the silent-host test does with 300 ms.
    explicit Client(const std::string& host, QString id = kId) : id(std::move(id)) {
        v.SetDelegate(&o);
        YouTubeEndpoints e = YouTubeEndpoints::Defaults();
        e.webHost = QString::fromStdString(host);
        v.SetEndpoints(e);
        v.SetTimeoutMs(5000);
    }
    // Starts the download; Ended() waits until the owner was marked done and the worker returned.
    void Start(const QString& folder, const QString& name) {
        // Captures this, so the Client must outlive the worker; returned is set only once
        // GetVideoById has come back, and that flag is what Ended and the destructor wait on.
        worker = std::thread([this, folder, name] {
            v.GetVideoById(id, folder, name, false);
            returned = true;
        });
    }
    // Needs both the done mark and the worker's return, since the owner can be marked done before
    // GetVideoById returns; the join runs whether or not the wait succeeded, so a false result
    // still blocks until the worker ends.
    bool Ended(std::chrono::milliseconds limit = 10s) {
        const bool ended = WaitUntil([&] { return o.done.load() > 0 && returned.load(); }, limit);
        if (worker.joinable())
            worker.join();
        return ended;
    }
    // Start followed by Ended with the default 10 s limit; most tests use this when they do not
    // have to act mid-transfer.
    bool Download(const QString& folder, const QString& name) {
        Start(folder, name);
        return Ended();
    }
    // Runs for every Client, including those whose test already called Ended; there returned is
    // already true and the worker already joined, so nothing waits.
    ~Client() {
        // The worker may still need the main loop to hand its transfer over.
        WaitUntil([&] { return returned.load(); }, 30s);
        if (worker.joinable())
            worker.join();
    }

    QString id;
    // Declared before v, so members are destroyed in reverse order: the downloader goes before the
    // owner it reports to.
    RecordingOwner o;
    NGetVideoYT v;
    std::thread worker;
    // Written only by the worker; Ended, the destructor and the stop cases read it.
    std::atomic<bool> returned{false};
};

class VideoDownloadTest : public ::testing::Test {
protected:
    // Each test gets a started server and a fresh temporary folder; the test fails right here if
    // the server cannot start.
    void SetUp() override { ASSERT_TRUE(server.Start()); }

    // An information page for kId; streams go in as written (the page's own escaping is the test's business).
    void ServeInfo(const std::string& streams, bool withToken = true, YouTubeServer::Document doc = {}) {
        // Only the body is overwritten, so a caller's delay or status survives; an empty stream
        // list leaves out the key altogether. Example: ServeInfo("") gives
        // "status=ok&author=someone&keywords=cats&video_id=abc&token=TOK1&title=Cats".
        doc.body = "status=ok&author=someone" +
                   (streams.empty() ? "" : "&url_encoded_fmt_stream_map=" + streams) +
                   "&keywords=cats&video_id=abc" + (withToken ? "&token=TOK1" : "") + "&title=Cats";
        server.Serve(kInfoTarget, doc);
    }
    // Full address of a target on this server, used to build the stream lists the page hands out.
    std::string Url(const std::string& target) const { return server.Url(target); }

    YouTubeServer server;
    QTemporaryDir dir;
};

TEST_F(VideoDownloadTest, FirstOfTheListedStreamsLandsByteIdenticalOverAnExistingTarget) {
    // 3,145,745 bytes, which is not a whole number of MiB.
    const std::string bytes = VideoBytes(3 * 1024 * 1024 + 17);
    server.Serve("/v18", {200, bytes});
    server.Serve("/v5", {200, "the 360p stream"});
    // Two streams are listed; the test expects only the first (tag=18) to be fetched and the
    // second never to be asked for.
    ServeInfo("url=" + Url("/v18?tag=18") + "&quality=medium,url=" + Url("/v5?tag=5") + "&quality=small");
    const QString target = dir.filePath("Cats.mp4");
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(4 * 1024 * 1024, 'x')); // longer than the video: a stale tail would show
    old.close();

    Client c(server.Host());
    ASSERT_TRUE(c.Download(dir.path(), "Cats"));
    // GetError is streamed so that a failure shows the downloader's own message.
    EXPECT_EQ(c.v.CheckStatus(), youtube::kDownloadFinished) << c.v.GetError().toStdString();
    const QByteArray got = ReadFile(target);
    EXPECT_EQ(got.size(), static_cast<qsizetype>(bytes.size()));
    EXPECT_EQ(Sha256(got), Sha256(QByteArray::fromStdString(bytes)));
    // The deltas must add up to the body exactly and the last total must equal it, so no chunk may
    // be reported twice or missed.
    EXPECT_EQ(c.o.bytes.load(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(c.o.lastTotal.load(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(c.o.done.load(), 1);
    // One download is expected to ask for the information page twice; the slow-page test counts on
    // the same number.
    EXPECT_EQ(server.RequestsFor("/get_video_info").size(), 2u);
    const auto videos = server.RequestsFor("/v18");
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos[0].query, "tag=18");
    EXPECT_TRUE(server.RequestsFor("/v5").empty());
    // Sizes and both hashes go to the test log.
    std::printf("480p of [480p, 360p]: %zu bytes, sha256 %s, file %s\n", bytes.size(),
                Sha256(QByteArray::fromStdString(bytes)).constData(), Sha256(got).constData());
}

TEST_F(VideoDownloadTest, RequestsGoWhereThePageSays) {
    struct Case {
        const char* name;
        std::string streams;
        const char* path;  // of the video request
        const char* query; // of the video request
    };
    const Case cases[] = {
        {"an address holding &http:// is cut before it",
         "url=" + Url("/v18?tag=18") + "&http://elsewhere.example/v?tag=18&quality=medium", "/v18", "tag=18"},
        {"no stream list: the token's address", "", "/get_video",
         "asv=&video_id=abc&t=TOK1&eurl=&el=&ps=default&gl=US&hl=en&fmt=18"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ServeInfo(k.streams);
        server.Serve(k.path, {200, "video"});
        // The server keeps requests across iterations, so the check is for exactly one new request
        // rather than for one in total.
        const size_t before = server.RequestsFor(k.path).size();
        Client c(server.Host());
        // An empty name; each iteration writes abc.mp4 in the same folder again.
        ASSERT_TRUE(c.Download(dir.path(), QString()));
        EXPECT_EQ(c.v.CheckStatus(), youtube::kDownloadFinished) << c.v.GetError().toStdString();
        const auto got = server.RequestsFor(k.path);
        ASSERT_EQ(got.size(), before + 1);
        EXPECT_EQ(got.back().query, k.query);
        EXPECT_EQ(ReadFile(dir.filePath("abc.mp4")), "video"); // no name: the id names the file
    }
}

TEST_F(VideoDownloadTest, PageWithoutTokenFailsTheVideoEvenWithStreams) {
    // withToken is false, so the page has streams but no token.
    ServeInfo("url=" + Url("/v18?tag=18") + "&quality=medium", false);
    server.Serve("/v18", {200, "video"});
    Client c(server.Host());
    ASSERT_TRUE(c.Download(dir.path(), "Cats"));
    EXPECT_EQ(c.v.CheckStatus(), youtube::kDownloadFailed);
    // Code 0 together with a message; the text is only checked by its prefix, because the page's
    // own contents follow it.
    EXPECT_EQ(c.v.GetErrorCode(), 0);
    EXPECT_TRUE(c.v.GetError().startsWith("Error:invalid videoID: abc (status=ok"))
        << c.v.GetError().toStdString();
    EXPECT_EQ(c.o.done.load(), 1);
    // A single information request and no video request: the failure comes before any download or
    // file.
    EXPECT_EQ(server.RequestsFor("/get_video_info").size(), 1u);
    EXPECT_TRUE(server.RequestsFor("/v18").empty());
    EXPECT_FALSE(QFile::exists(dir.filePath("Cats.mp4")));
}

TEST_F(VideoDownloadTest, FailuresCarryTheCodesTheClientMaps) {
    server.Serve("/v18", {200, VideoBytes(256 * 1024)});
    server.Serve("/gone", {403, "no"});
    server.Serve("/nowhere", {302, "moved, but not said where"});
    // The third field pairs with the case below that expects connection-lost and 100000 bytes left
    // in the target.
    server.Serve("/half", {200, VideoBytes(256 * 1024), 100000});
    // The address the two unreachable cases use.
    const std::string closedHost = "127.0.0.1:" + std::to_string(testenv::FreeLoopbackPort());
    // An empty regular file; the folder-is-a-file case passes it as the folder, so Cats.mp4
    // beneath it cannot be opened.
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Case {
        const char* name;
        std::string host;   // of the information page
        std::string stream; // the one address the page lists
        bool folderIsFile;
        int code;
        qint64 kept; // bytes left in the target; -1: no file
    };
    const Case cases[] = {
        {"information page unreachable", closedHost, Url("/v18?tag=18"), false, youtube::kErrNotConnected,
         -1},
        {"video host unreachable", server.Host(), "http://" + closedHost + "/v18?tag=18", false,
         youtube::kErrNotConnected, -1},
        {"target's folder is a file", server.Host(), Url("/v18?tag=18"), true, youtube::kErrCannotOpenFile,
         -1},
        {"error answer", server.Host(), Url("/gone?tag=18"), false, 403, -1},
        {"redirect without an address", server.Host(), Url("/nowhere?tag=18"), false, 302, -1},
        {"body stops half-way", server.Host(), Url("/half?tag=18"), false, youtube::kErrConnectionLost,
         100000},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // n only advances for real folders: the cases use 1, 2, then the file, then 3, 4, 5, so
        // each case checks its own folder for leftovers; ++n runs before mkpath, so the folder
        // exists before the download.
        const QString folder = k.folderIsFile ? blocker.fileName() : dir.filePath(QString::number(++n));
        // In the file case this repeats mkpath on the previous case's folder, which already
        // exists.
        QDir().mkpath(dir.filePath(QString::number(n)));
        // The page is always served, even when k.host is the closed address and so never reaches
        // it.
        ServeInfo("url=" + k.stream + "&quality=medium");
        Client c(k.host);
        ASSERT_TRUE(c.Download(folder, "Cats"));
        EXPECT_EQ(c.v.CheckStatus(), youtube::kDownloadFailed);
        EXPECT_EQ(c.v.GetErrorCode(), k.code) << c.v.GetError().toStdString();
        EXPECT_FALSE(c.v.GetError().isEmpty());
        EXPECT_EQ(c.o.done.load(), 1);
        const QFileInfo target(QDir(folder).filePath("Cats.mp4"));
        // -1 stands for no file; only the half-body case expects bytes to be left, exactly 100000.
        EXPECT_EQ(target.exists() ? target.size() : -1, k.kept);
        std::printf("%s: status %d, code %d, \"%s\"\n", k.name, c.v.CheckStatus(), c.v.GetErrorCode(),
                    qPrintable(c.v.GetError()));
    }
}

TEST_F(VideoDownloadTest, FullDiskFailsWithWriteErrorAndKeepsThePartialFile) {
    const QString small = dir.filePath("small");
    ASSERT_TRUE(QDir().mkpath(small));
    // The 256 KiB size makes the 1 MiB body overflow the filesystem; if the mount is refused, the
    // test is skipped.
    if (mount("tmpfs", small.toLocal8Bit().constData(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const std::string bytes = VideoBytes(1024 * 1024);
    server.Serve("/v18", {200, bytes});
    ServeInfo("url=" + Url("/v18?tag=18") + "&quality=medium");
    Client c(server.Host());
    const bool ended = c.Download(small, "Cats");
    // Measured while still mounted, because after unmounting the path shows the empty folder
    // beneath.
    const qint64 kept = QFileInfo(QDir(small).filePath("Cats.mp4")).size();
    // Lazy unmount, placed before any assertion so that an early ASSERT return cannot leave the
    // mount behind.
    umount2(small.toLocal8Bit().constData(), MNT_DETACH);
    ASSERT_TRUE(ended);
    EXPECT_EQ(c.v.CheckStatus(), youtube::kDownloadFailed);
    EXPECT_EQ(c.v.GetErrorCode(), youtube::kErrCannotWriteFile) << c.v.GetError().toStdString();
    // Something, but not the whole body, must have reached the file before writing failed.
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, static_cast<qint64>(bytes.size()));
    std::printf("full disk: code %d, partial file %lld of %zu bytes, \"%s\"\n", c.v.GetErrorCode(),
                static_cast<long long>(kept), bytes.size(), qPrintable(c.v.GetError()));
}

TEST_F(VideoDownloadTest, CancelInTheMiddleKeepsThePartialFile) {
    // 2 MiB in 64 KiB chunks with 30 ms pauses makes 32 chunks, about a second at least, which
    // leaves room to cancel mid-transfer.
    YouTubeServer::Document slow{200, VideoBytes(2 * 1024 * 1024)};
    slow.chunkBytes = 64 * 1024;
    slow.chunkPauseMs = 30;
    server.Serve("/v18", slow);
    ServeInfo("url=" + Url("/v18?tag=18") + "&quality=medium");
    Client c(server.Host());
    c.Start(dir.path(), "Cats");
    // 256 KiB is four chunks in.
    const bool midway = WaitUntil([&] { return c.o.bytes.load() >= 256 * 1024; }, 10s);
    c.v.Cancel();
    // Joined directly instead of through Ended: this test checks the status, not the done mark.
    c.worker.join();
    ASSERT_TRUE(midway);
    EXPECT_EQ(c.v.CheckStatus(), youtube::kDownloadCancelled);
    const qint64 kept = QFileInfo(dir.filePath("Cats.mp4")).size();
    EXPECT_GE(kept, 256 * 1024);
    EXPECT_LT(kept, 2 * 1024 * 1024);
    // Nothing more arrives after the cancel, and the server sees the connection go.
    const int64_t atCancel = c.o.bytes.load();
    // The server counts connections closed by the client; the byte count and file size must not
    // move after that.
    EXPECT_TRUE(WaitUntil([&] { return server.CutConnections() > 0; }, 5s));
    EXPECT_EQ(c.o.bytes.load(), atCancel);
    EXPECT_EQ(QFileInfo(dir.filePath("Cats.mp4")).size(), kept);
    std::printf("cancel: status %d, partial file %lld of %d bytes\n", c.v.CheckStatus(),
                static_cast<long long>(kept), 2 * 1024 * 1024);
}

TEST_F(VideoDownloadTest, SilentVideoHostTimesOut) {
    YouTubeServer::Document silent{200, "late"};
    // A 5000 ms header delay against a 300 ms timeout.
    silent.headerDelayMs = 5000;
    server.Serve("/v18", silent);
    ServeInfo("url=" + Url("/v18?tag=18") + "&quality=medium");
    Client c(server.Host());
    // Set after the constructor's 5000 and before Start, so the worker runs with 300.
    c.v.SetTimeoutMs(300);
    QElapsedTimer clock;
    clock.start();
    c.Start(dir.path(), "Cats");
    ASSERT_TRUE(c.Ended(4s));
    // Well under the 5 s delay, so the failure must come from the timeout and not from waiting for
    // the late answer.
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(c.v.CheckStatus(), youtube::kDownloadFailed);
    EXPECT_EQ(c.v.GetErrorCode(), youtube::kErrTimedOut) << c.v.GetError().toStdString();
    std::printf("time-out of 300 ms: failed after %lld ms, code %d\n",
                static_cast<long long>(clock.elapsed()), c.v.GetErrorCode());
}

TEST_F(VideoDownloadTest, MainThreadKeepsRunningWhileTheInformationPageIsSlow) {
    YouTubeServer::Document slowInfo;
    // Each information request waits 400 ms and two are expected, hence at least 800 ms in all.
    slowInfo.headerDelayMs = 400;
    server.Serve("/v18", {200, "video"});
    ServeInfo("url=" + Url("/v18?tag=18") + "&quality=medium", true, slowInfo);

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longestGap = 0;
    int ticks = 0;
    QTimer timer;
    // A QTimer only fires while the main thread runs its event loop, so a blocked main thread
    // shows up as one long gap between ticks.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - last);
        last = now;
        ++ticks;
    });
    // Ticks every 10 ms against a 200 ms limit on the longest gap.
    timer.start(10);
    Client c(server.Host());
    ASSERT_TRUE(c.Download(dir.path(), "Cats"));
    timer.stop();
    EXPECT_EQ(c.v.CheckStatus(), youtube::kDownloadFinished) << c.v.GetError().toStdString();
    EXPECT_EQ(server.RequestsFor("/get_video_info").size(), 2u);
    EXPECT_GE(clock.elapsed(), 800);
    EXPECT_LT(longestGap, 200) << "the main thread waited on the network";
    std::printf("slow information page: %lld ms, %d timer ticks, longest gap %lld ms\n",
                static_cast<long long>(clock.elapsed()), ticks, static_cast<long long>(longestGap));
}

TEST_F(VideoDownloadTest, StopHoldsWhereverItComes) {
    // 1 MiB in 64 KiB chunks with 20 ms pauses: 16 chunks, at least 300 ms.
    YouTubeServer::Document video{200, VideoBytes(1024 * 1024)};
    video.chunkBytes = 64 * 1024;
    video.chunkPauseMs = 20;
    server.Serve("/v18", video);
    // True once 128 KiB, two chunks, has arrived within 10 s.
    const auto midway = [](Client& c) { return WaitUntil([&] { return c.o.bytes.load() >= 128 * 1024; }, 10s); };
    struct Case {
        const char* name;
        int infoDelayMs;
        std::function<void(Client&)> run; // starts the download and stops it
        int status;
        bool videoAsked;
    };
    const Case cases[] = {
        {"before the download starts", 0,
         [this](Client& c) {
             // Cancel comes before Start; the case expects a cancelled status and no video
             // request, so the cancel must carry into the following GetVideoById.
             c.v.Cancel();
             c.Start(dir.path(), "Cats");
         },
         youtube::kDownloadCancelled, false},
        {"while the information page is read", 3000,
         [this](Client& c) {
             c.Start(dir.path(), "Cats");
             // Cancels only once the information request has arrived at the server; the page's 3 s
             // delay is longer than the 2 s return limit below, so the worker must return without
             // waiting for it.
             ASSERT_TRUE(WaitUntil([&] { return !server.RequestsFor("/get_video_info").empty(); }, 5s));
             c.v.Cancel();
         },
         youtube::kDownloadCancelled, false},
        {"inside the owner's progress report", 0,
         [this, midway](Client& c) {
             // Cancels from inside ReportProgress, on whichever thread reports, once 128 KiB has
             // been counted.
             c.o.onProgress = [&c] {
                 if (c.o.bytes.load() >= 128 * 1024)
                     c.v.Cancel();
             };
             c.Start(dir.path(), "Cats");
             // The result is ignored; the hook does the cancelling.
             midway(c);
         },
         youtube::kDownloadCancelled, true},
        {"from the client's worker thread mid-transfer", 0,
         [this, midway](Client& c) {
             c.Start(dir.path(), "Cats");
             ASSERT_TRUE(midway(c));
             std::atomic<bool> stopped{false};
             // Cancel is called from another thread; ok is false if it has not returned within 5
             // s.
             std::thread stopper([&] {
                 c.v.Cancel();
                 stopped = true;
             });
             const bool ok = WaitUntil([&] { return stopped.load(); }, 5s);
             stopper.join();
             ASSERT_TRUE(ok);
         },
         youtube::kDownloadCancelled, true},
        {"after the end", 0,
         [this](Client& c) {
             ASSERT_TRUE(c.Download(dir.path(), "Cats"));
             // A cancel after the end must leave the finished status in place.
             c.v.Cancel();
         },
         youtube::kDownloadFinished, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        YouTubeServer::Document info;
        info.headerDelayMs = k.infoDelayMs;
        ServeInfo("url=" + Url("/v18?tag=18") + "&quality=medium", true, info);
        // Baseline, since the server keeps the requests of earlier cases.
        const size_t asked = server.RequestsFor("/v18").size();
        // Clears the previous case's file so that the existence check refers to this case only.
        QFile::remove(dir.filePath("Cats.mp4"));
        QElapsedTimer clock;
        clock.start();
        Client c(server.Host());
        k.run(c);
        EXPECT_TRUE(WaitUntil([&] { return c.returned.load(); }, 2s)) << "the worker did not return";
        // 2.5 s also bounds how long the run step itself took.
        EXPECT_LT(clock.elapsed(), 2500);
        EXPECT_EQ(c.v.CheckStatus(), k.status) << c.v.GetError().toStdString();
        EXPECT_EQ(server.RequestsFor("/v18").size() > asked, k.videoAsked);
        // What a stopped download leaves is its part, which the client then removes.
        EXPECT_EQ(QFile::exists(dir.filePath("Cats.mp4")), k.videoAsked);
        // Called in every case, including the finished one, where it deletes the complete video.
        c.v.RemoveDownloadFile();
        EXPECT_FALSE(QFile::exists(dir.filePath("Cats.mp4")));
        // Nothing arrives after a stop: a transfer left running would keep reporting.
        const int64_t bytes = c.o.bytes.load();
        // A predicate that is never true turns WaitUntil into a 100 ms pause.
        WaitUntil([] { return false; }, 100ms);
        EXPECT_EQ(c.o.bytes.load(), bytes);
    }
}

TEST_F(VideoDownloadTest, FailedDownloadLeavesAnExistingTargetWhole) {
    server.Serve("/half", {200, VideoBytes(256 * 1024), 100000});
    server.Serve("/gone", {403, "no"});
    const QByteArray old = "the video downloaded last week";
    // Both fail after the video host was reached: one mid-body, one with an error answer.
    for (const char* stream : {"/half?tag=18", "/gone?tag=18"}) {
        SCOPED_TRACE(stream);
        // A fresh folder for each stream, so the listing below only sees this case's files.
        QTemporaryDir folder;
        QFile f(folder.filePath("Cats.mp4"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
        f.close();
        ServeInfo("url=" + Url(stream) + "&quality=medium");
        Client c(server.Host());
        ASSERT_TRUE(c.Download(folder.path(), "Cats"));
        EXPECT_EQ(c.v.CheckStatus(), youtube::kDownloadFailed);
        EXPECT_EQ(ReadFile(f.fileName()), old);
        // The client removes "the partial file" after such a failure: there is none, the old video stays.
        c.v.RemoveDownloadFile();
        EXPECT_EQ(ReadFile(f.fileName()), old);
        // Hidden files are listed too, so no partial or temporary file may remain beside the old
        // video.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Cats.mp4"});
    }
}

TEST_F(VideoDownloadTest, TwoDownloadsIntoOneTargetLeaveOneWholeVideo) {
    const std::string a(1024 * 1024, 'a'), b(1024 * 1024, 'b');
    // The first is slow, the second, started once the first has begun, fast.
    for (const auto& [id, body, pause] : {std::tuple{"abc", &a, 20}, std::tuple{"abd", &b, 0}}) {
        YouTubeServer::Document video{200, *body};
        video.chunkBytes = 64 * 1024;
        video.chunkPauseMs = pause;
        const std::string stream = std::string("/v") + id;
        server.Serve(stream, video);
        // The same query as kInfoTarget with the id swapped in; each page lists its own stream and
        // token T.
        server.Serve(std::string("/get_video_info?video_id=") + id + "&el=&pd=default&eurl=&gl=US&hl=en&fmt=18",
                     {200, "status=ok&url_encoded_fmt_stream_map=url=" + Url(stream + "?tag=18") +
                               "&quality=medium&keywords=k&video_id=" + id + "&token=T"});
    }
    Client one(server.Host(), "abc"), two(server.Host(), "abd");
    one.Start(dir.path(), "Cats");
    // The second starts only after the first has 128 KiB on disk.
    ASSERT_TRUE(WaitUntil([&] { return one.o.bytes.load() >= 128 * 1024; }, 10s));
    two.Start(dir.path(), "Cats");
    ASSERT_TRUE(one.Ended());
    ASSERT_TRUE(two.Ended());
    EXPECT_EQ(one.v.CheckStatus(), youtube::kDownloadFinished);
    EXPECT_EQ(two.v.CheckStatus(), youtube::kDownloadFinished);
    const QByteArray got = ReadFile(dir.filePath("Cats.mp4"));
    // The file must be wholly one body or the other; on failure the counts of each letter are
    // printed.
    EXPECT_TRUE(got == QByteArray::fromStdString(a) || got == QByteArray::fromStdString(b))
        << got.count('a') << " a, " << got.count('b') << " b, size " << got.size();
}

TEST_F(VideoDownloadTest, OversizedInformationPageFailsTheVideo) {
    // A page of over 3 MiB that still has status, id and token.
    YouTubeServer::Document page{200, "status=ok&video_id=abc&token=T&x=" + std::string(3 * 1024 * 1024, 'x')};
    server.Serve(kInfoTarget, page);
    Client c(server.Host());
    ASSERT_TRUE(c.Download(dir.path(), "Cats"));
    EXPECT_EQ(c.v.CheckStatus(), youtube::kDownloadFailed);
    EXPECT_FALSE(c.v.GetError().isEmpty());
    // The test expects no request for /get_video after the page is rejected.
    EXPECT_TRUE(server.RequestsFor("/get_video").empty());
}

TEST_F(VideoDownloadTest, AddressesAndRedirectsFromTheServerStayOnTheWeb) {
    server.Serve("/v18", {200, "video"});
    // One document reused for three redirects: to /v18, to itself, and to a file address.
    YouTubeServer::Document moved{302, ""};
    moved.location = "/v18";
    server.Serve("/moved", moved);
    moved.location = "/loop";
    server.Serve("/loop", moved);
    moved.location = "file:///etc/hostname";
    server.Serve("/tolocal", moved);
    struct Case {
        const char* name;
        std::string stream; // the one address the page lists
        bool ok;
    };
    const Case cases[] = {
        {"a redirect is followed", Url("/moved?tag=18"), true},
        {"a redirect loop ends", Url("/loop?tag=18"), false},
        {"a local file is no stream", "file:///etc/hostname?tag=18", false},
        {"nor is a redirect to one", Url("/tolocal?tag=18"), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Cleared first, so an empty read afterwards means this case wrote nothing.
        QFile::remove(dir.filePath("Cats.mp4"));
        ServeInfo("url=" + k.stream + "&quality=medium");
        Client c(server.Host());
        ASSERT_TRUE(c.Download(dir.path(), "Cats"));
        EXPECT_EQ(c.v.CheckStatus(), k.ok ? youtube::kDownloadFinished : youtube::kDownloadFailed);
        // Failure cases expect an empty read, meaning no file or an empty one.
        EXPECT_EQ(ReadFile(dir.filePath("Cats.mp4")), k.ok ? "video" : "");
    }
    // The information page itself may not send the worker round in circles either.
    YouTubeServer::Document loop{302, ""};
    // The information page redirects to itself.
    loop.location = kInfoTarget;
    server.Serve(kInfoTarget, loop);
    Client c(server.Host());
    ASSERT_TRUE(c.Download(dir.path(), "Cats"));
    EXPECT_EQ(c.v.CheckStatus(), youtube::kDownloadFailed);
    // Any looping must stop well before 100 requests.
    EXPECT_LT(server.RequestsFor("/get_video_info").size(), 100u);
}

TEST_F(VideoDownloadTest, ReleasingTheDownloaderMidTransferStopsItAndKeepsThePart) {
    YouTubeServer::Document video{200, VideoBytes(1024 * 1024)};
    video.chunkBytes = 64 * 1024;
    video.chunkPauseMs = 20;
    server.Serve("/v18", video);
    ServeInfo("url=" + Url("/v18?tag=18") + "&quality=medium");
    enum Where { kMainThread, kInsideProgress, kOtherThread };
    for (Where where : {kMainThread, kInsideProgress, kOtherThread}) {
        // The trace shows the enum's number: 0, 1 or 2.
        SCOPED_TRACE(where);
        QFile::remove(dir.filePath("Cats.mp4"));
        RecordingOwner o;
        // Allocated by hand because each case deletes it at a different moment and on a different
        // thread.
        auto* v = new NGetVideoYT;
        v->SetDelegate(&o);
        YouTubeEndpoints e = YouTubeEndpoints::Defaults();
        e.webHost = QString::fromStdString(server.Host());
        v->SetEndpoints(e);
        // exchange hands the pointer to exactly one release; any later call deletes nullptr, which
        // does nothing.
        std::atomic<NGetVideoYT*> alive{v};
        std::atomic<bool> released{false};
        const auto release = [&] {
            delete alive.exchange(nullptr);
            released = true;
        };
        // Here the downloader is deleted from within its own progress report, while GetVideoById
        // is still running.
        if (where == kInsideProgress)
            o.onProgress = [&] {
                if (o.bytes.load() >= 128 * 1024)
                    release();
            };
        std::atomic<bool> returned{false};
        // Uses the raw pointer directly, so in the inside-progress case the call keeps running
        // while its object is deleted.
        std::thread worker([&] {
            v->GetVideoById(kId, dir.path(), "Cats", false);
            returned = true;
        });
        // Requires both the return and at least 128 KiB reported, for every place of release.
        EXPECT_TRUE(WaitUntil([&] { return returned.load() && o.bytes.load() >= 128 * 1024; }, 10s));
        worker.join();
        // Deleted only after the worker has returned.
        if (where == kMainThread)
            release();
        if (where == kOtherThread) {
            std::thread other(release);
            WaitUntil([&] { return released.load(); }, 5s); // the release needs the main loop
            other.join();
        }
        ASSERT_TRUE(released.load());
        // After a release, nothing more may be reported, and the file keeps what arrived before
        // it.
        const int64_t bytes = o.bytes.load();
        WaitUntil([] { return false; }, 100ms);
        EXPECT_EQ(o.bytes.load(), bytes);
        EXPECT_GE(QFileInfo(dir.filePath("Cats.mp4")).size(), 128 * 1024);
    }
}

} // namespace
