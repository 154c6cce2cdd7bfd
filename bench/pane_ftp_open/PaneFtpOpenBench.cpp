// Opening a folder of 100,000 entries on pure-ftpd over loopback in a remote pane, the way the window does
// it (connect, log in, list), against curl fetching the same LIST to /dev/null: the time from the request to
// the first painted rows and to the whole listing in the pane, and the longest main-thread stall meanwhile.
// Nine runs each, alternating: the server takes 250 to 400 ms to start sending, which varies more from one
// run to the next than the two clients differ.
#include "bench/support/BenchSupport.h"
#include "bench/support/PaintWatch.h"
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "testenv/support/PureFtpdServer.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QTreeView>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
constexpr int kEntries = 100000;
constexpr int kRuns = 9;

bool MakeFolder(const std::string& folder) {
    for (int i = 0; i < kEntries; ++i) {
        const std::string path = folder + "/entry" + std::to_string(i) + (i % 7 == 0 ? ".txt" : ".dat");
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        (void)ftruncate(fd, static_cast<off_t>((static_cast<uint64_t>(i) * 7919u) % 5000000u));
        close(fd);
    }
    return true;
}

struct Run {
    double firstPaint = -1, full = -1, stallMs = 0;
};

Run OursOnce(const testenv::PureFtpdServer& server) {
    Run run;
    QTreeView view;
    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
    t.document.stepwise = false;
    t.document.recordOnly = false;
    t.document.recordNames = false;
    pane.SetupBrowser(&view, nullptr, &t.document, true);
    view.resize(1000, 700);
    view.show();
    bench::PaintWatch paints(&pane);
    view.viewport()->installEventFilter(&paints);
    QApplication::processEvents();
    CServerInfo record;
    RecordForServer(record, server, "/big");

    double lastTick = bench::Seconds();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = bench::Seconds();
        run.stallMs = std::max(run.stallMs, (now - lastTick) * 1000);
        lastTick = now;
    });
    ticker.start(10);
    QApplication::processEvents();
    lastTick = bench::Seconds();

    const double start = bench::Seconds();
    t.document.ConnectFtpClient(&pane, &record, kConnectNew);
    QEventLoop loop;
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (run.full < 0 && static_cast<int>(pane.iNodes.size()) == kEntries && !pane.FolderFillRunning())
            run.full = bench::Seconds() - start;
        if (run.full >= 0 && paints.iFirstPaint >= 0)
            loop.quit();
    });
    done.start(1);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    run.firstPaint = paints.iFirstPaint >= 0 ? paints.iFirstPaint - start : -1;
    ticker.stop();
    if (pane.iFtp)
        pane.iFtp->Disconnect();
    return run;
}

// The whole LIST, and when its first byte came (the server makes the whole listing before it sends any).
struct Curl {
    double whole = -1, firstByte = -1;
};

Curl CurlOnce(const testenv::PureFtpdServer& server) {
    const std::string command =
        "curl -s -S --user '" + server.User() + ":" + server.Password() +
        "' -o /dev/null -w '%{time_starttransfer}' ftp://127.0.0.1:" + std::to_string(server.Port()) +
        "/big/";
    Curl curl;
    const double start = bench::Seconds();
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr)
        return curl;
    double firstByte = -1;
    const bool read = std::fscanf(out, "%lf", &firstByte) == 1;
    const bool ok = pclose(out) == 0;
    if (ok && read) {
        curl.whole = bench::Seconds() - start;
        curl.firstByte = firstByte;
    }
    return curl;
}
} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    testenv::PureFtpdServer server;
    server.SetListingLimit(kEntries + 10);
    if (!server.Start()) {
        std::fprintf(stderr, "pane_ftp_open: %s\n", server.Error().c_str());
        return 1;
    }
    if (!server.MakeFolder("big") || !MakeFolder(server.Root() + "/big")) {
        std::fprintf(stderr, "pane_ftp_open: no folder\n");
        return 1;
    }
    std::vector<double> curl, curlFirst, first, full;
    double stallMs = 0;
    for (int i = 0; i < kRuns; ++i) {
        const Curl c = CurlOnce(server);
        curl.push_back(c.whole);
        curlFirst.push_back(c.firstByte);
        const Run run = OursOnce(server);
        first.push_back(run.firstPaint);
        full.push_back(run.full);
        stallMs = std::max(stallMs, run.stallMs);
    }
    const double curlSeconds = bench::Median(curl);
    const double fullSeconds = bench::Median(full);
    std::printf("pane_ftp_open entries=%d\n", kEntries);
    std::printf("curl_list_s=%.3f\n", curlSeconds);
    std::printf("curl_first_byte_s=%.3f\n", bench::Median(curlFirst));
    std::printf("pane_ftp_first_paint_s=%.3f\n", bench::Median(first));
    std::printf("pane_ftp_full_listing_s=%.3f\n", fullSeconds);
    std::printf("pane_ftp_max_stall_ms=%.0f\n", stallMs);
    std::printf("pane_ftp_ratio_vs_curl=%.2f\n", fullSeconds > 0 ? curlSeconds / fullSeconds : 0.0);
    return 0;
}
