// Moving 10,000 small files in 100 folders to the Trash through the delete action of a local pane, against
// `gio trash` of a copy of the same tree, alternating, three times each. Both put the items into the same
// freedesktop Trash (a scratch XDG_DATA_HOME on the tree's own file system), each with its restore record.
#include "bench/support/BenchSupport.h"
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"

#include <QApplication>
#include <QFileInfo>
#include <QTreeView>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr int kRuns = 3;
constexpr int kFiles = kFolders * kFilesPerFolder;

std::string FolderName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "d%03d", i);
    return name;
}

// The tree at root (made): 100 folders of 100 files of 100 bytes each.
bool MakeTree(const std::string& root) {
    if (mkdir(root.c_str(), 0755) != 0)
        return false;
    const std::string payload = bench::PatternBytes(100, 7);
    for (int d = 0; d < kFolders; ++d) {
        const std::string folder = root + "/" + FolderName(d);
        if (mkdir(folder.c_str(), 0755) != 0)
            return false;
        for (int f = 0; f < kFilesPerFolder; ++f) {
            const std::string path = folder + "/f" + std::to_string(f) + ".txt";
            const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd < 0 || write(fd, payload.data(), payload.size()) != static_cast<ssize_t>(payload.size()))
                return false;
            close(fd);
        }
    }
    return true;
}

bool Gone(const std::string& root) {
    for (int d = 0; d < kFolders; ++d)
        if (access((root + "/" + FolderName(d)).c_str(), F_OK) == 0)
            return false;
    return true;
}

// Seconds for the pane's delete action on every folder of the tree; negative when something stayed.
double TrashThroughPane(NDocument& document, NFileBrowser& pane, const std::string& root) {
    const QFileInfo folder(QString::fromStdString(root));
    FSSpec spec{};
    FSMakeFSSpec(folder.absolutePath().toLocal8Bit().constData(), folder.fileName().toLocal8Bit().constData(),
                 &spec);
    if (!document.RefreshBrowserAndCombo(&pane, &spec, QString()))
        return -1;
    pane.SelectAll();
    const double start = bench::Seconds();
    document.DeleteItem(&pane);
    const double took = bench::Seconds() - start;
    return Gone(root) ? took : -1;
}

double TrashWithGio(const std::string& root) {
    std::vector<std::string> argv{"gio", "trash"};
    for (int d = 0; d < kFolders; ++d)
        argv.push_back(root + "/" + FolderName(d));
    const double start = bench::Seconds();
    const bool ok = bench::RunTool(argv, true);
    const double took = bench::Seconds() - start;
    return ok && Gone(root) ? took : -1;
}
} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string scratch = bench::MakeScratchFolder("local_trash");
    if (scratch.empty()) {
        std::fprintf(stderr, "local_trash: no scratch folder\n");
        return 1;
    }
    // The Trash on the tree's file system, so both move by rename as they would in the home folder.
    setenv("XDG_DATA_HOME", (scratch + "/data").c_str(), 1);
    mkdir((scratch + "/data").c_str(), 0700);
    QApplication app(argc, argv);
    NDocument document;
    QTreeView view;
    NFileBrowser pane;
    pane.SetupBrowser(&view, nullptr, &document, true);
    pane.SetType(kPaneLocal);
    document.AddBrowser(&pane);

    std::vector<double> ours, gio;
    for (int run = 0; run < kRuns; ++run) {
        const std::string mine = scratch + "/pane" + std::to_string(run);
        const std::string theirs = scratch + "/gio" + std::to_string(run);
        if (!MakeTree(mine) || !MakeTree(theirs)) {
            std::fprintf(stderr, "local_trash: the trees could not be made\n");
            return 1;
        }
        const double a = TrashThroughPane(document, pane, mine);
        const double b = TrashWithGio(theirs);
        if (a <= 0 || b <= 0) {
            std::fprintf(stderr, "local_trash: a run left items behind (pane %.3f, gio %.3f)\n", a, b);
            return 1;
        }
        ours.push_back(a);
        gio.push_back(b);
    }
    document.RemoveBrowser(&pane);
    const double oursRate = kFiles / bench::Median(ours);
    const double gioRate = kFiles / bench::Median(gio);
    std::printf("local_trash files=%d folders=%d runs=%d\n", kFiles, kFolders, kRuns);
    std::printf("trash_files_per_s=%.0f\n", oursRate);
    std::printf("gio_trash_files_per_s=%.0f\n", gioRate);
    std::printf("trash_ratio_vs_gio=%.2f\n", oursRate / gioRate);
    bench::RunTool({"rm", "-rf", scratch}, true);
    return 0;
}
