// A main window whose left pane shows a local folder of 100,000 files, all selected: the validation of every
// item of the File and Edit menus as their opening runs it, the median of five runs.
#include "bench/support/BenchSupport.h"
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"
#include "window/WndController.h"

#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTreeView>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
// Every entry is an empty file, so the File and Edit items are validated against 100,000 selected
// rows.
constexpr int kEntries = 100000;
constexpr int kRuns = 5;
} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string root = bench::MakeScratchFolder("menu_validate");
    if (root.empty()) {
        std::fprintf(stderr, "menu_validate: no scratch folder\n");
        return 1;
    }
    // Each file is made by an open with O_CREAT that is closed at once; failures are not checked,
    // and the printed row count shows how many the pane found.
    for (int i = 0; i < kEntries; ++i)
        close(open((root + "/entry" + std::to_string(i) + ".dat").c_str(), O_CREAT | O_WRONLY, 0644));

    NDocument document;
    // The window controllers must exist before WC() and SelectedBrowser() can return anything;
    // both are checked for null just below.
    document.MakeWindowControllers();
    WndController* wc = document.WC();
    NFileBrowser* pane = document.SelectedBrowser();
    if (wc == nullptr || pane == nullptr) {
        std::fprintf(stderr, "menu_validate: no window\n");
        return 1;
    }
    wc->Window()->resize(1000, 700);
    wc->Window()->show();
    const QFileInfo info(QString::fromStdString(root));
    FSSpec spec{};
    FSMakeFSSpec(info.absolutePath().toLocal8Bit().constData(), info.fileName().toLocal8Bit().constData(), &spec);
    // The result is not checked here; the rows value printed at the end shows whether the folder
    // filled.
    document.RefreshBrowserAndCombo(pane, &spec, QString());
    // Events are processed after the fill and after the select-all, so the listing and the
    // selection are in place before any timing starts.
    app.processEvents();
    pane->Browser()->selectAll();
    app.processEvents();

    // The actions of both menus are gathered once, found by object name; a menu that is not found
    // is skipped, and the printed items count shows that.
    QList<QAction*> items;
    for (const char* name : {"menuFile", "menuEdit"})
        if (auto* menu = wc->Window()->menuBar()->findChild<QMenu*>(QString::fromLatin1(name)))
            items << NDocument::DocumentItems(menu);
    std::vector<double> runs;
    // All five runs validate the same list under the same selection, each timed in milliseconds,
    // and the median is printed.
    for (int i = 0; i < kRuns; ++i) {
        const double start = bench::Seconds();
        document.ValidateMenuItems(items);
        runs.push_back((bench::Seconds() - start) * 1000);
    }
    // The enabled count is taken from the state the last run left and is printed as a check of
    // what validation decided.
    int enabled = 0;
    for (const QAction* item : items)
        enabled += item->isEnabled() ? 1 : 0;
    std::printf("menu_validate rows=%zu selected=%zu items=%lld enabled=%d\n", pane->VisibleRows().size(),
                pane->SelectedRowIndexes().size(), static_cast<long long>(items.size()), enabled);
    std::printf("menu_validate_100k_ms=%.1f goal=50\n", bench::Median(runs));
    bench::RunTool({"rm", "-rf", root}, true);
    return 0;
}
