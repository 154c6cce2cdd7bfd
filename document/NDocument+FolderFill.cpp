// A large folder shown while it is read: the first rows at once, the others (from a thread reading a local
// folder, or from a listing already received) added to the rows in slices short enough that the window keeps
// painting and taking keys between them.
#include "document/DocumentConstants.h"
#include "document/LocalFolderReader.h"
#include "document/NDocument.h"
#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {
// More than a tall window shows, and read in a few milliseconds.
constexpr int kFirstRows = 500;
// What the thread hands over at a time, and how long the window spends on the rows between two turns of
// its event loop: a slice adds the rows of as many parts as fit, then they are merged into the sorted list.
constexpr size_t kPartRows = 512;
constexpr int kSliceMs = 16;

using Entries = std::vector<std::unique_ptr<FileInfoClass>>;

// A part's entries with whether the pane's listing is to take them (read here) or has them already.
struct Part {
    std::vector<FileInfoClass*> entries;
    bool owned = false;
};

class FolderFill : public QObject {
public:
    // The rest of a local folder, read by a thread of its own.
    FolderFill(NFileBrowser* pane, std::unique_ptr<LocalFolderReader> reader, const QString& select)
        : FolderFill(pane, select) {
        iReader = std::thread([this, reader = std::move(reader)] { ReadRest(*reader); });
    }
    // The entries of the pane's listing from the position given, already received.
    FolderFill(NFileBrowser* pane, int position, const QString& select) : FolderFill(pane, select) {
        AddFrom(position);
    }
    ~FolderFill() override {
        {
            std::lock_guard lock(iMutex);
            iStop = true;
        }
        if (iReader.joinable())
            iReader.join();
        for (Part& part : iParts)
            if (part.owned)
                for (FileInfoClass* entry : part.entries)
                    delete entry;
    }

    // More of the pane's listing, from the position given, after the entries still waiting; false when this
    // fill reads a folder of its own.
    bool AddFrom(int position) {
        if (iReader.joinable())
            return false;
        FileInfoClass* entry = nullptr;
        Part part;
        std::lock_guard lock(iMutex);
        while (iPane->iListing.GetNext(&entry, &position)) {
            part.entries.push_back(entry);
            if (part.entries.size() == kPartRows)
                iParts.push_back(std::exchange(part, {}));
        }
        if (!part.entries.empty())
            iParts.push_back(std::move(part));
        iDone = true;
        iSlice.start();
        return true;
    }

private:
    FolderFill(NFileBrowser* pane, const QString& select)
        : iPane(pane), iGeneration(pane->RowsGeneration()), iSelect(select), iSelected(pane->SelectedRow()) {
        iSlice.setSingleShot(true);
        iSlice.setInterval(0);
        connect(&iSlice, &QTimer::timeout, this, [this] { AddSlice(); });
    }

    void ReadRest(LocalFolderReader& reader) {
        for (bool more = true; more;) {
            Entries read;
            more = reader.Read(&read, kPartRows);
            Part part{{}, true};
            part.entries.reserve(read.size());
            for (auto& entry : read)
                part.entries.push_back(entry.release());
            std::lock_guard lock(iMutex);
            if (iStop) {
                for (FileInfoClass* entry : part.entries)
                    delete entry;
                return;
            }
            const bool wake = iParts.empty() || !more;
            if (!part.entries.empty())
                iParts.push_back(std::move(part));
            iDone = !more;
            // The window is told when it may have run out of parts; while some wait, it comes back for them.
            if (wake)
                QMetaObject::invokeMethod(
                    this, [this] { iSlice.start(); }, Qt::QueuedConnection);
        }
    }

    bool TakePart(Part* part) {
        std::lock_guard lock(iMutex);
        if (iParts.empty())
            return false;
        *part = std::move(iParts.front());
        iParts.pop_front();
        return true;
    }

    void AddSlice() {
        // Rows taken away (another folder shown, the pane emptied): what is still read belongs nowhere.
        if (iPane->RowsGeneration() != iGeneration) {
            iPane->EndFolderFill(this);
            return;
        }
        QElapsedTimer slice;
        slice.start();
        for (Part part; slice.elapsed() < kSliceMs && TakePart(&part);) {
            for (FileInfoClass* entry : part.entries) {
                if (part.owned)
                    iPane->iListing.Add(entry);
                if (NFileBrowserRow* row = iPane->AddRow(entry, &iRows, nullptr))
                    iSelectArrived = iSelectArrived || (!iSelect.isEmpty() && row->iName == iSelect);
            }
        }
        bool last = false;
        {
            std::lock_guard lock(iMutex);
            last = iParts.empty() && iDone;
            if (!iParts.empty())
                iSlice.start();
        }
        Merge();
        if (last)
            iPane->EndFolderFill(this);
    }

    void Merge() {
        iPane->AddTopRowsInOrder(std::exchange(iRows, {}));
        // The row to select came late: it is selected unless the user has chosen another meanwhile.
        if (iSelectArrived && iPane->SelectedRow() == iSelected) {
            const int index = iPane->GetMainRowIndexNamed(iSelect);
            if (index != NSNotFound) {
                iPane->SelectRowIndex(index, false);
                iPane->ScrollToRowIndex(index);
            }
        }
        iSelectArrived = false;
    }

    NFileBrowser* iPane;
    const uint64_t iGeneration;
    QString iSelect;
    const NFileBrowserRow* iSelected;
    bool iSelectArrived = false;
    NBrowserRows iRows; // made, not yet shown
    QTimer iSlice;
    std::mutex iMutex;
    std::deque<Part> iParts;
    bool iDone = false;
    bool iStop = false;
    std::thread iReader;
};
} // namespace

bool NDocument::ShowLocalFolder(NFileBrowser* brws, const FSSpec* spec, const QString& select) {
    if (brws == nullptr)
        return false;
    if (spec == nullptr || spec->vRefNum == kDisksViewRefNum) {
        if (!FillFileListFromDir(brws, spec))
            return false;
        AddFileListToBrowser(brws, &brws->iListing, select);
        return true;
    }
    StopLocalCount(brws);
    FSRef ref;
    auto reader = std::make_unique<LocalFolderReader>();
    const bool found = FSpMakeFSRef(spec, &ref) == noErr && !ref.path.empty();
    const LocalFolderDate date = found ? DateLocalFolder(ref.path) : LocalFolderDate{};
    // Opened before anything changes: a folder that cannot be read leaves the pane where it was.
    if (!found || !reader->Open(ref.path)) {
        QApplication::beep();
        return false;
    }
    // A fill still running for the folder shown before ends before its rows go.
    brws->StartFolderFill(nullptr);
    Entries first;
    const bool more = reader->Read(&first, kFirstRows);
    EnterLocalFolder(brws, *spec, ref.path, date);
    brws->iListing.DeleteAll();
    for (auto& entry : first)
        brws->iListing.Add(entry.release());
    AddFileListToBrowser(brws, &brws->iListing, select);
    if (more)
        brws->StartFolderFill(std::make_unique<FolderFill>(brws, std::move(reader), select));
    return true;
}

void NDocument::ShowListingInSteps(NFileBrowser* brws, const QString& select, int from) {
    if (brws == nullptr)
        return;
    if (from > 0) {
        auto* running = dynamic_cast<FolderFill*>(brws->FolderFill());
        if (running == nullptr || !running->AddFrom(from))
            brws->StartFolderFill(std::make_unique<FolderFill>(brws, from, select));
        return;
    }
    brws->StartFolderFill(nullptr);
    const int rest = AddFileListToBrowser(brws, &brws->iListing, select, kFirstRows);
    if (brws->iListing.HasIndex(rest))
        brws->StartFolderFill(std::make_unique<FolderFill>(brws, rest, select));
}
