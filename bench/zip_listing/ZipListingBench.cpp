// Listing one folder of a ZIP archive the way a pane does it, against `unzip -l` of the whole archive: the
// archive holds 10,000 files in "d/" and 200 other folders. Our side runs from the request until the
// listing is parsed and the folder sums are made (the archive object's message 4); the two alternate, five
// times each. Then the 10,000 rows fill an offscreen pane, which scrolls to its end.
#include "bench/support/BenchSupport.h"
#include "document/tests/DocumentTestPane.h"
#include "foundation/FoundationConstants.h"
#include "window/NZIP.h"

#include <QApplication>
#include <QEventLoop>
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
#include <vector>

namespace {
constexpr int kFiles = 10000;
constexpr int kFolders = 200;
constexpr int kRuns = 5;

bool WriteFile(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return ok;
}

// The archive "<root>/big.zip", made by zip from a tree under "<root>/src".
std::string MakeArchive(const std::string& root) {
    const std::string src = root + "/src";
    if (mkdir(src.c_str(), 0755) != 0 || mkdir((src + "/d").c_str(), 0755) != 0)
        return {};
    for (int i = 0; i < kFiles; ++i)
        if (!WriteFile(src + "/d/file" + std::to_string(i) + ".txt", std::string(i % 97, 'x')))
            return {};
    std::vector<std::string> zip = {"zip", "-qr", root + "/big.zip", "d"};
    for (int i = 0; i < kFolders; ++i) {
        const std::string folder = "f" + std::to_string(i);
        if (mkdir((src + "/" + folder).c_str(), 0755) != 0 || !WriteFile(src + "/" + folder + "/a.txt", "a"))
            return {};
        zip.push_back(folder);
    }
    // zip names the members relative to the folder it runs in.
    if (chdir(src.c_str()) != 0 || !bench::RunTool(zip, true) || chdir(root.c_str()) != 0)
        return {};
    return root + "/big.zip";
}

// The archive object's worker messages, as its document receives them; message 4 ends a job.
class FinishCounter : public NFileBrowserDelegate {
public:
    void MainThreadResponseHandler(long msgid, CFDataRef, NFileBrowser*) override {
        if (msgid == kMsgFinished)
            ++finished;
    }
    int finished = 0;
};

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string root = bench::MakeScratchFolder("zip_listing");
    const std::string archive = root.empty() ? std::string() : MakeArchive(root);
    if (archive.empty()) {
        std::fprintf(stderr, "zip_listing: no archive\n");
        return 1;
    }

    DocumentTestPane t;
    FinishCounter counter;
    NFileBrowser& pane = *t.pane;
    t.document.stepwise = false;
    t.document.recordOnly = false;
    QTreeView view;
    pane.SetupBrowser(&view, nullptr, &t.document, true);
    view.resize(1000, 700);
    view.show();
    QApplication::processEvents();

    NZIP zip;
    zip.InitWithBrowser(&pane);
    zip.SetDelegate(&counter);
    zip.SetFile(QString::fromStdString(archive), nullptr);

    std::vector<double> ours, unzip, zipinfo;
    int entries = 0;
    for (int i = 0; i < kRuns; ++i) {
        double start = bench::Seconds();
        if (!bench::RunTool({"unzip", "-l", archive}, true))
            return 1;
        unzip.push_back(bench::Seconds() - start);

        // The listing tool alone, its output thrown away: what no reader of it can go below.
        start = bench::Seconds();
        if (!bench::RunTool({"zipinfo", "-s", archive, "d/*"}, true))
            return 1;
        zipinfo.push_back(bench::Seconds() - start);

        // Only the worker's message ends the wait, without a timer's period added to the time.
        const int before = counter.finished;
        start = bench::Seconds();
        zip.GetListingForFolder("d/", QString());
        while (counter.finished == before)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ours.push_back(bench::Seconds() - start);
        entries = zip.Listing() != nullptr ? zip.Listing()->GetCount() : 0;
    }
    if (entries != kFiles + 1) {
        std::fprintf(stderr, "zip_listing: %d entries listed\n", entries);
        return 1;
    }

    // The rows fill in steps as the document fills any folder; then the view goes to its last row. A timer
    // that should tick every 10 ms shows how long the window could not answer meanwhile.
    double stallMs = 0, lastTick = bench::Seconds();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double now = bench::Seconds();
        stallMs = std::max(stallMs, (now - lastTick) * 1000);
        lastTick = now;
    });
    ticker.start(10);
    QApplication::processEvents();
    lastTick = bench::Seconds();
    CFileInfoList rows(*zip.Listing());
    double start = bench::Seconds();
    pane.RemoveAllRows();
    pane.iListing.Swap(rows);
    NDocument::ShowListingInSteps(&pane, QString());
    while (pane.FolderFillRunning() || static_cast<int>(pane.iNodes.size()) < kFiles)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    view.scrollToBottom();
    view.viewport()->repaint();
    const double fill = bench::Seconds() - start;
    QApplication::processEvents();
    ticker.stop();
    const bool atEnd = view.verticalScrollBar()->value() == view.verticalScrollBar()->maximum();

    const double oursMs = bench::Median(ours) * 1000;
    const double unzipMs = bench::Median(unzip) * 1000;
    std::printf("zip_listing files=%d folders=%d\n", kFiles, kFolders);
    std::printf("zip_list_ms=%.1f\n", oursMs);
    std::printf("unzip_l_ms=%.1f\n", unzipMs);
    std::printf("zip_list_ratio_vs_unzip=%.2f\n", oursMs > 0 ? unzipMs / oursMs : 0.0);
    std::printf("zipinfo_s_alone_ms=%.1f\n", bench::Median(zipinfo) * 1000);
    std::printf("zip_pane_fill_ms=%.0f\n", atEnd ? fill * 1000 : -1.0);
    std::printf("zip_pane_max_stall_ms=%.0f\n", stallMs);
    bench::RunTool({"rm", "-rf", root}, true);
    return 0;
}
