// Queuing a batch of 10,000 downloads in the transfer queue with its window shown, offscreen, with tasks that
// start at once and never end: the time until the batch is queued and painted, the longest time the main
// loop did not turn meanwhile, and how long the queuing call itself held it.
#include "bench/support/BenchSupport.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileInfoClass.h"
#include "queue/NMTM.h"
#include "queue/QueueConstants.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kItems = 10000;
const char* const kExtensions[] = {"txt", "jpg", "zip", "pdf", "c", "bin", "mp3", "html"};

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The queue's traces and settings go into a scratch home, not the user's.
    const std::string home = bench::MakeScratchFolder("kestrow-queue-batch");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    QApplication app(argc, argv);
    std::unique_ptr<NMTM> mtm = NMTM::Init();
    if (!mtm) {
        std::fprintf(stderr, "queue_batch: no queue window\n");
        return 1;
    }
    mtm->iRunner.begin = [](NMTMRow*) { return true; };
    mtm->iRunner.abort = [](NMTMRow*) { return true; };
    mtm->iRunner.disconnect = [](NMTMRow*) {};
    mtm->Show(true);
    QApplication::processEvents();

    CFileInfoList batch;
    batch.Add(
        new FileInfoClass("/remote", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    for (int i = 0; i < kItems; ++i) {
        const std::string name = "item" + std::to_string(i) + "." + kExtensions[i % std::size(kExtensions)];
        batch.Add(new FileInfoClass(name.c_str(), 1000 + static_cast<UInt64>(i), 0,
                                    static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    }
    CServerInfo server;
    server.addr = "127.0.0.1";
    server.user = "u";

    // The stall: the longest gap between turns of the main loop, seen by a timer that fires at every turn.
    QElapsedTimer sinceTurn;
    double longestMs = 0;
    QTimer turns;
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        longestMs = std::max(longestMs, sinceTurn.nsecsElapsed() / 1e6);
        sinceTurn.restart();
    });
    sinceTurn.start();
    turns.start();

    const double start = bench::Seconds();
    bool queued = false;
    double addMs = 0; // the call itself; the rest of the batch follows from the event loop
    QTimer::singleShot(0, [&] {
        const double called = bench::Seconds();
        queued = mtm->AddTasks(queue::kRowDownload, &batch, &server, QStringLiteral("/remote"),
                               QStringLiteral("/tmp"));
        addMs = (bench::Seconds() - called) * 1000;
        mtm->Browser()->viewport()->repaint();
    });
    while (!queued || mtm->Count() != kItems)
        QApplication::processEvents();
    // Until the window has laid the rows out and painted them.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const double elapsed = bench::Seconds() - start;
    turns.stop();

    std::printf("queue_batch items=%d running=%d limit=%d\n", kItems, mtm->CountActiveTasks(), mtm->Limit());
    std::printf("queue_batch_10000_s=%.3f\n", elapsed);
    std::printf("queue_batch_stall_ms=%.1f\n", longestMs);
    std::printf("queue_batch_add_call_ms=%.1f\n", addMs);

    // The rows end one a turn, each letting the next waiting row start: the longest turn meanwhile.
    longestMs = 0;
    sinceTurn.restart();
    turns.start();
    const double endStart = bench::Seconds();
    int ended = 0;
    // Rows start oldest first, and the oldest is shown last.
    for (int next = mtm->Count() - 1; ended < kItems && next >= 0; --next) {
        NMTMRow* running = mtm->RowAt(next);
        if (running->State() != queue::kRowConnecting)
            break;
        QTimer::singleShot(0, [&, running] { mtm->FtpTask_CommandFinished(kFtpNoErr, running->Task()); });
        QApplication::processEvents();
        ++ended;
    }
    turns.stop();
    std::printf("queue_batch_end_rows=%d end_s=%.3f\n", ended, bench::Seconds() - endStart);
    std::printf("queue_batch_end_stall_ms=%.1f\n", longestMs);

    // A second batch whose rows cannot start: each fails as it is made.
    mtm->iRunner.begin = [](NMTMRow*) { return false; };
    longestMs = 0;
    sinceTurn.restart();
    turns.start();
    const double failStart = bench::Seconds();
    const int before = mtm->Count();
    mtm->AddTasks(queue::kRowDownload, &batch, &server, QStringLiteral("/remote"), QStringLiteral("/tmp"));
    while (mtm->Count() != before + kItems)
        QApplication::processEvents();
    turns.stop();
    std::printf("queue_batch_failing_s=%.3f\n", bench::Seconds() - failStart);
    std::printf("queue_batch_failing_stall_ms=%.1f\n", longestMs);
    mtm.reset();
    std::filesystem::remove_all(home); // the scratch folder made above
    return 0;
}
