// A local pane of 100,000 files, offscreen: selecting all of them and copying them to the clipboard, the
// other pane validating a drop of that data, and three letters typed into the list, each the median of
// five runs. The last file sorts last, so every typed letter searches the whole list.
#include "bench/support/BenchSupport.h"
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"
#include "window/NTypeHeadOutline.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
constexpr int kEntries = 100000;
constexpr int kRuns = 5;

// Makes 99,999 files named entry<i>.dat and one more, all empty, so the folder holds exactly
// kEntries.
void MakeFolder(const std::string& root) {
    for (int i = 0; i < kEntries - 1; ++i)
        close(open((root + "/entry" + std::to_string(i) + ".dat").c_str(), O_CREAT | O_WRONLY, 0644));
    // A name starting with zzz sorts after every entry name, so typing zzz has to walk the whole
    // list to reach this row.
    close(open((root + "/zzz-last.dat").c_str(), O_CREAT | O_WRONLY, 0644));
}

// A local pane on its own list, showing the folder.
struct Pane {
    // Fills the list directly with FillFileListFromDir and AddFileListToBrowser rather than
    // through a document, which is null here. The directory spec and path string are set first.
    // The call to AddFileListToBrowser adds the ".." entry.
    explicit Pane(const std::string& folder) {
        pane.SetupBrowser(&view, nullptr, nullptr, true);
        pane.SetType(kPaneLocal);
        view.resize(1000, 700);
        view.show();
        const QFileInfo info(QString::fromStdString(folder));
        FSMakeFSSpec(info.absolutePath().toLocal8Bit().constData(), info.fileName().toLocal8Bit().constData(),
                     &spec);
        pane.iCurrentDirSpec = spec;
        pane.SetCurrentPathString(info.absoluteFilePath());
        NDocument::FillFileListFromDir(&pane, &spec);
        NDocument::AddFileListToBrowser(&pane, &pane.iListing, QStringLiteral(".."));
    }
    // Members are built in declaration order, view then pane then spec, so spec is already zeroed
    // when the constructor body fills it, and pane is destroyed before view.
    NTypeHeadOutline view;
    NFileBrowser pane;
    FSSpec spec{};
};

// Runs step kRuns times without resetting anything in between, so each later run measures the same
// operation on the state the earlier one left.
template <typename Step> double MedianMs(Step step) {
    std::vector<double> runs;
    for (int i = 0; i < kRuns; ++i) {
        const double start = bench::Seconds();
        step();
        runs.push_back((bench::Seconds() - start) * 1000);
    }
    return bench::Median(runs);
}
} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string root = bench::MakeScratchFolder("pane_clipboard");
    // The second scratch folder stays empty; it only gives the target pane a folder to show.
    const std::string other = bench::MakeScratchFolder("pane_clipboard_other");
    if (root.empty() || other.empty()) {
        std::fprintf(stderr, "pane_clipboard: no scratch folder\n");
        return 1;
    }
    MakeFolder(root);
    Pane source(root);
    Pane target(other);
    app.processEvents();

    // The selection is made once, outside the timing, so the five copies all copy the same 100,000
    // rows.
    source.view.selectAll();
    const double copyMs = MedianMs([&] { source.view.Copy(); });
    const int rows = static_cast<int>(source.view.selectionModel()->selectedRows(0).size());
    // The clipboard keeps ownership of this data; it counts as present when it offers at least one
    // format.
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    const bool onClipboard = copied != nullptr && !copied->formats().isEmpty();
    // Holds the operation from the last validation run, which is the one printed.
    int operation = 0;
    const double validateMs = MedianMs([&] {
        NFileBrowserRow* row = nullptr;
        operation = target.pane.validateDrop(copied, &row, -1, Qt::NoModifier);
    });

    source.view.setFocus();
    const double typeMs = MedianMs([&] {
        // Three Z key presses carrying the typed text are sent straight to the view. The
        // accumulated typeahead is cleared afterwards so the next run searches for zzz again
        // rather than a longer string.
        for (QChar letter : QStringLiteral("zzz")) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QString(letter));
            QApplication::sendEvent(&source.view, &press);
        }
        source.view.ClearAccumulatingTypeahead();
    });
    // The row that typeahead selected in the last run is printed as typed_to, or "-" when nothing
    // is selected.
    const NFileBrowserRow* found = source.pane.SelectedRow();

    std::printf("pane_clipboard entries=%d selected=%d on_clipboard=%d drop_operation=%d typed_to=%s\n", kEntries,
                rows, onClipboard ? 1 : 0, operation, found ? found->iName.toUtf8().constData() : "-");
    std::printf("copy_100k_rows_ms=%.1f goal=500\n", copyMs);
    std::printf("validate_drop_100k_ms=%.1f goal=100\n", validateMs);
    std::printf("typeahead_100k_ms=%.1f goal=50\n", typeMs);
    bench::RunTool({"rm", "-rf", root, other}, true);
    return 0;
}
