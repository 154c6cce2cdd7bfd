// Opening a folder of 100,000 entries in a local pane on the way the window
// does it, against `ls -l` of the same folder: the time from the request to the
// first painted rows and to the whole sorted listing, the longest main-thread
// stall meanwhile, the slowest frame while paging down, and how soon a new file
// shows through the folder watcher. With a path as its argument it saves the
// pane 150 ms after the request there.
#include "bench/support/BenchSupport.h"
#include "bench/support/PaintWatch.h"
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// Of the 100,000 entries, the first 300 are folders, the next 200 are symbolic links and the rest
// are regular files.
constexpr int kEntries = 100000;
constexpr int kFolders = 300;
constexpr int kLinks = 200;

void MakeFolder(const std::string& root) {
    for (int i = 0; i < kEntries; ++i) {
        // Every seventh index gets a .txt name and the others .dat, folders and links included.
        const std::string path = root + "/entry" + std::to_string(i) + (i % 7 == 0 ? ".txt" : ".dat");
        if (i < kFolders) {
            mkdir(path.c_str(), 0755);
        } else if (i < kFolders + kLinks) {
            // Each link points to the entry 200 further on; for example, index 300 links to
            // entry500.dat.
            symlink((root + "/entry" + std::to_string(i + kLinks) + ".dat").c_str(), path.c_str());
        } else {
            const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd >= 0) {
                (void)ftruncate(fd, static_cast<off_t>((static_cast<uint64_t>(i) * 7919u) % 5000000u));
                close(fd);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string root = bench::MakeScratchFolder("pane_open");
    if (root.empty()) {
        std::fprintf(stderr, "pane_open: no scratch folder\n");
        return 1;
    }
    MakeFolder(root);

    std::vector<double> lsRuns;
    // ls -l runs three times, and the median of those runs is the baseline.
    for (int i = 0; i < 3; ++i) {
        const double start = bench::Seconds();
        bench::RunTool({"ls", "-l", root}, true);
        lsRuns.push_back(bench::Seconds() - start);
    }
    const double lsSeconds = bench::Median(lsRuns);

    QTreeView view;
    NFileBrowser pane;
    // The pane has no document. A watcher latency of zero lets a new file appear as soon as the
    // watcher reports it.
    pane.SetupBrowser(&view, nullptr, nullptr, true);
    pane.Watcher()->SetNotificationLatency(0);
    pane.SetType(kPaneLocal);
    view.resize(1000, 700);
    view.show();
    bench::PaintWatch paints(&pane);
    view.viewport()->installEventFilter(&paints);
    app.processEvents();

    // The 10 ms ticker records the longest gap between its ticks as the stall. lastTick is reset
    // after processing events so setup time does not count.
    double maxStallMs = 0, lastTick = bench::Seconds();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = bench::Seconds();
        maxStallMs = std::max(maxStallMs, (now - lastTick) * 1000);
        lastTick = now;
    });
    ticker.start(10);
    app.processEvents();
    lastTick = bench::Seconds();

    const QFileInfo folder(QString::fromStdString(root));
    FSSpec spec{};
    FSMakeFSSpec(folder.absolutePath().toLocal8Bit().constData(), folder.fileName().toLocal8Bit().constData(),
                 &spec);
    // With an argument, a grab of the view is saved to that path 150 ms after the timer is set,
    // just before the request.
    const QString shot = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (!shot.isEmpty())
        QTimer::singleShot(150, [&] { view.grab().save(shot); });
    const double start = bench::Seconds();
    // The fill can keep running after this call, so the loop below polls FolderFillRunning to know
    // when it ends.
    NDocument::ShowLocalFolder(&pane, &spec, QStringLiteral(".."));
    QEventLoop loop;
    QTimer done;
    double filled = -1;
    // Polls every millisecond and quits once the fill has ended and a first paint has been seen.
    // If the 60 s cap quits the loop first, filled stays -1 and the printed full listing comes out
    // negative.
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (filled < 0 && !pane.FolderFillRunning())
            filled = bench::Seconds();
        if (filled >= 0 && paints.iFirstPaint >= 0)
            loop.quit();
    });
    done.start(1);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    const double fullListing = filled - start;
    const double firstPaint = paints.iFirstPaint - start;
    QElapsedTimer waiting;
    // The stall is taken here, before scrolling, because the ticker keeps running through the
    // paging and the follow test.
    const double openStallMs = maxStallMs;

    double maxFrameMs = 0;
    QScrollBar* bar = view.verticalScrollBar();
    // Steps by the page step, at least 1 so a zero step cannot stall the loop. repaint draws at
    // once, so each measured span covers one whole frame.
    for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->pageStep())) {
        const double before = bench::Seconds();
        bar->setValue(value);
        view.viewport()->repaint();
        maxFrameMs = std::max(maxFrameMs, (bench::Seconds() - before) * 1000);
    }

    pane.SetCurrentPathString(QString());
    pane.SetCurrentPathString(QString::fromStdString(root));
    app.processEvents();
    const size_t rowsBefore = pane.iNodes.size();
    const double created = bench::Seconds();
    // The file is made after rowsBefore is taken. Events are processed in 5 ms slices for up to 10
    // s, and follow stays -1 if the row count never grows.
    close(open((root + "/brand-new-file").c_str(), O_CREAT | O_WRONLY, 0644));
    waiting.restart();
    while (pane.iNodes.size() == rowsBefore && waiting.elapsed() < 10000)
        app.processEvents(QEventLoop::AllEvents, 5);
    const double follow = pane.iNodes.size() > rowsBefore ? bench::Seconds() - created : -1;

    std::printf("pane_open entries=%d\n", kEntries);
    std::printf("ls_l_s=%.3f\n", lsSeconds);
    std::printf("pane_first_paint_s=%.3f\n", firstPaint);
    std::printf("pane_full_listing_s=%.3f\n", fullListing);
    std::printf("pane_max_stall_ms=%.0f\n", openStallMs);
    std::printf("pane_scroll_max_frame_ms=%.1f\n", maxFrameMs);
    std::printf("pane_follow_create_s=%.3f\n", follow);
    // A ratio above 1 means the pane filled faster than ls listed. For example, ls at 0.5 s and
    // the pane at 0.25 s print 2.00.
    std::printf("pane_open_ratio_vs_ls=%.2f\n", fullListing > 0 ? lsSeconds / fullListing : 0.0);
    bench::RunTool({"rm", "-rf", root}, true);
    return 0;
}
