// A confirmed delete of 100,000 rows of a remote pane (1,110 folders three levels deep, about 90 files in each),
// all chosen: the time from the answer to the start of the delete command, and how many folder listings the
// pane is asked for afterwards. The client records the items instead of sending them.
#include "bench/support/BenchSupport.h"
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFanOut = 10;        // folders per level: 10 + 100 + 1,000 folders in all
constexpr int kFilesPerFolder = 90; // the first 100,000 rows: 1,110 folders and their files

// Counts the items the delete would send by walking items with GetNext, and reports success
// without sending anything.
class RecordingClient : public CFtpClient {
public:
    ~RecordingClient() override { StopAndWaitForRun(); }
    bool DeleteItems() override {
        FileInfoClass* e = nullptr;
        int pos = 0;
        while (items && items->GetNext(&e, &pos))
            ++count;
        return true;
    }
    int count = 0;
};

// Answers every listing request with true and counts it, so no listing is fetched and
// delete_100k_relist_requests measures the re-listing after the delete.
class CountingPane : public NFileBrowser {
public:
    bool ListingRequest(const QString&) override {
        ++requests;
        return true;
    }
    int requests = 0;
};

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    NDocument document;
    CountingPane pane;
    document.AddBrowser(&pane);
    // The reference is taken before ownership moves to the pane's iFtp, so the count stays
    // readable after the run.
    auto owned = std::make_unique<RecordingClient>();
    RecordingClient& client = *owned;
    pane.iFtp = std::move(owned);
    document.InitFtp(&pane);
    pane.SetType(kPaneRemote);

    CFileInfoList entries;
    std::vector<std::unique_ptr<NFileBrowserRow>> rows;
    // A null parent makes a top-level row. The entry is owned through entries and the row through
    // rows, and each row points at its entry.
    auto add = [&](NFileBrowserRow* parent, const std::string& name, bool folder) {
        auto* entry = new FileInfoClass(name.c_str(), 1, folder ? kAttribFolder : 0,
                                        static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr);
        entries.Add(entry);
        auto row = std::make_unique<NFileBrowserRow>(&pane);
        row->iName = QString::fromStdString(name);
        row->SetItemID(entry);
        row->pParent = parent;
        rows.push_back(std::move(row));
        return rows.back().get();
    };
    // Starting from a single null parent, depth 0 makes 10 top-level folders, and each later depth
    // gives every folder of the level before it 10 children.
    std::vector<NFileBrowserRow*> level{nullptr};
    for (int depth = 0; depth < 3; ++depth) {
        std::vector<NFileBrowserRow*> next;
        for (NFileBrowserRow* parent : level)
            for (int i = 0; i < kFanOut; ++i)
                next.push_back(add(parent, "folder" + std::to_string(i), true));
        level = std::move(next);
    }
    // Folders fill rows 0 to 1,109. The 98,890 files fill 1,098 folders with 90 each (98,820) and
    // put 70 in the next folder, so f never goes past a folder row.
    for (size_t f = 0; rows.size() < 100000; ++f)
        for (int i = 0; i < kFilesPerFolder && rows.size() < 100000; ++i)
            add(rows[f].get(), "file" + std::to_string(i) + ".dat", false);

    // Every row is chosen, folders and files alike: 100,000 rows.
    auto chosen = std::make_shared<std::vector<NFileBrowserRow*>>();
    for (const auto& row : rows)
        chosen->push_back(row.get());
    auto context = std::make_unique<SheetContext>();
    context->browser = &pane;
    context->object2 = chosen;

    const double start = bench::Seconds();
    document.DeleteItems(1, std::move(context));
    const double prepared = bench::Seconds() - start;
    // Read right after the call, so it shows whether preparing the delete already started the
    // command.
    const bool started = pane.iAsyncCommand == kCmdDelete;
    QElapsedTimer wait;
    wait.start();
    // Events are pumped for up to 10 s until the pane goes idle, so listing requests made after
    // the delete are counted too.
    while (pane.iAsyncCommand != kCmdIdle && wait.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);

    std::printf("delete_100k_rows=%zu\n", rows.size());
    std::printf("delete_100k_prepare_ms=%.1f\n", prepared * 1000);
    std::printf("delete_100k_started=%d\n", started ? 1 : 0);
    std::printf("delete_100k_items_sent=%d\n", client.count);
    std::printf("delete_100k_relist_requests=%d\n", pane.requests);
    document.RemoveBrowser(&pane);
    // Only a started delete makes the run succeed; the counts are reported either way.
    return started ? EXIT_SUCCESS : EXIT_FAILURE;
}
