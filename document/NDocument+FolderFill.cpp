// A large folder shown while it is read: the first rows at once, the others added in steps short enough that
// the window keeps painting and taking keys between them. A local folder's rows are made and put in the
// pane's order by threads, the window only taking each finished order in; the rows of a listing already
// received are made by the window in slices.
#include "document/DocumentConstants.h"
#include "document/LocalFolderReader.h"
#include "document/NDocument.h"
#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>

#include <deque>
#include <mutex>
#include <optional>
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

// Entries the pane's listing holds already, waiting for their rows.
struct Part {
    std::vector<FileInfoClass*> entries;
};

class FolderFill : public QObject {
public:
    // The entries of the pane's listing from the position given, already received.
    FolderFill(NFileBrowser* pane, int position, const QString& select) : FolderFill(pane, select) {
        AddFrom(position);
    }

    // More of the pane's listing, from the position given, after the entries still waiting.
    void AddFrom(int position) {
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
    }

private:
    FolderFill(NFileBrowser* pane, const QString& select)
        : iPane(pane), iGeneration(pane->RowsGeneration()), iSelect(select), iSelected(pane->SelectedRow()) {
        iSlice.setSingleShot(true);
        iSlice.setInterval(0);
        connect(&iSlice, &QTimer::timeout, this, [this] { AddSlice(); });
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
        // The row to select came late: it is selected unless the user has chosen another meanwhile (the first
        // row that stood in for it is no choice of theirs).
        if (iSelectArrived && (iPane->SelectedRow() == iSelected || iPane->FirstRowStandsIn())) {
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
};

// A name as the order compares it. Most names are plain ASCII, whose folding only lowers A to Z: made without
// the general conversions, which take most of the time of finding a large folder's first names.
QString KeyName(const std::string& name, bool caseSensitive) {
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii)
        return caseSensitive ? QString::fromUtf8(name) : QString::fromUtf8(name).toCaseFolded();
    QString key(static_cast<qsizetype>(name.size()), Qt::Uninitialized);
    QChar* out = key.data();
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        out[i] = QLatin1Char(!caseSensitive && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return key;
}

// The names a pane shows first: by name, those that come first in its order, found among all names without
// reading a single item; by any other column the first ones read, which are all it can know of so soon.
void PutFirstNamesFirst(LocalFolderReader::Names* names, const NFileBrowser::SortContext& context) {
    if (!NFileBrowser::SortsByNameAlone(context) || names->size() <= kFirstRows)
        return;
    // What the order reads of a row by name, made of the name alone; no row is made for it.
    const NFileBrowserRow stand(nullptr);
    std::vector<NFileBrowser::SortKey> keys(names->size());
    std::vector<uint32_t> places(names->size());
    for (size_t i = 0; i < names->size(); ++i) {
        NFileBrowser::SortKey& key = keys[i];
        key.row = const_cast<NFileBrowserRow*>(&stand);
        key.hasEntry = true;
        key.folder = (*names)[i].folder;
        key.name = KeyName((*names)[i].name, context.caseSensitive);
        places[i] = static_cast<uint32_t>(i);
    }
    std::nth_element(places.begin(), places.begin() + kFirstRows, places.end(), [&](uint32_t a, uint32_t b) {
        return NFileBrowser::SortsBefore(keys[a], keys[b], context);
    });
    LocalFolderReader::Names ordered;
    ordered.reserve(names->size());
    for (const uint32_t place : places)
        ordered.push_back(std::move((*names)[place]));
    names->swap(ordered);
}

// A large local folder, its first names read: threads read the other names and make the entries and rows in
// parts, first those the pane shows first, and put them in the pane's order, taken when the fill starts; the
// window takes each finished order in with one change of its rows, so its loop is never held for long.
class LocalFolderFill : public QObject {
public:
    using Names = std::vector<LocalFolderReader::Name>;

    LocalFolderFill(NFileBrowser* pane, std::unique_ptr<LocalFolderReader> reader, Names names,
                    const QString& select)
        : iPane(pane), iGeneration(pane->RowsGeneration()), iSelect(select), iSelected(pane->SelectedRow()),
          iContext(pane->MakeSortContext()), iReader(std::move(reader)), iNames(std::move(names)) {
        iMerger = std::thread([this] { Run(); });
    }
    ~LocalFolderFill() override {
        {
            std::lock_guard lock(iMutex);
            iStop = true;
        }
        iChanged.notify_all();
        if (iMerger.joinable())
            iMerger.join();
    }

private:
    // Rows made on the threads, not shown yet, with the entries they point into.
    struct Batch {
        NBrowserRows rows;
        std::vector<std::unique_ptr<FileInfoClass>> entries;
        // The rows' keys, and the same in order: the keys stay where they are made while the threads
        // order them, moved only as the pointers to them.
        std::vector<NFileBrowser::SortKey> keys;
        std::vector<const NFileBrowser::SortKey*> sorted;
    };
    struct Handover {
        Batch batch;
        std::vector<NFileBrowserRow*> order; // of every row, shown ones and these; empty once lost
        bool last = false;
    };

    void Run() {
        // The names the window did not wait for.
        iReader->ReadNames(&iNames, 0);
        PutFirstNamesFirst(&iNames, iContext);
        // The first screenful on its own, handed over before anything else is made.
        const size_t first = std::min(iNames.size(), static_cast<size_t>(kFirstRows));
        // Handed over alone, before any maker starts: merged with a later part it would no longer be where
        // the folder starts, but rows scattered through it.
        {
            std::vector<Batch> parts;
            parts.push_back(MakePart(0, first));
            Handover handover = Merge(std::move(parts), false);
            std::lock_guard lock(iMutex);
            if (iStop)
                return;
            iReady = std::move(handover);
            QMetaObject::invokeMethod(
                this, [this] { TakeIn(); }, Qt::QueuedConnection);
        }
        iNext = first;
        const unsigned makers = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 3u);
        {
            std::lock_guard lock(iMutex);
            iMakersLeft = makers;
        }
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < makers; ++i)
            threads.emplace_back([this] { MakeParts(); });
        for (std::unique_lock lock(iMutex);;) {
            iChanged.wait(lock,
                          [this] { return iStop || (!iReady && (!iPending.empty() || iMakersLeft == 0)); });
            if (iStop)
                break;
            const bool last = iMakersLeft == 0;
            std::vector<Batch> parts = std::exchange(iPending, {});
            lock.unlock();
            Handover handover = Merge(std::move(parts), last);
            lock.lock();
            if (iStop)
                break;
            iReady = std::move(handover);
            QMetaObject::invokeMethod(
                this, [this] { TakeIn(); }, Qt::QueuedConnection);
            if (last)
                break;
        }
        {
            std::lock_guard lock(iMutex);
            iStop = true;
        }
        for (std::thread& thread : threads)
            thread.join();
    }

    void MakeParts() {
        for (;;) {
            const size_t from = iNext.fetch_add(kPartRows);
            if (from >= iNames.size() || Stopped())
                break;
            Batch part = MakePart(from, std::min(iNames.size(), from + kPartRows));
            std::lock_guard lock(iMutex);
            iPending.push_back(std::move(part));
            iChanged.notify_all();
        }
        std::lock_guard lock(iMutex);
        --iMakersLeft;
        iChanged.notify_all();
    }

    // The entries and rows of the names from `from` to `to`, the keys sorted.
    Batch MakePart(size_t from, size_t to) {
        Batch part;
        for (size_t i = from; i < to; ++i) {
            auto entry = iReader->MakeEntry(iNames[i].name);
            if (!entry)
                continue;
            if (NFileBrowserRow* row = iPane->AddRow(entry.get(), &part.rows, nullptr))
                part.keys.push_back(NFileBrowser::MakeSortKey(row, iContext));
            part.entries.push_back(std::move(entry));
        }
        part.sorted.reserve(part.keys.size());
        for (const auto& key : part.keys)
            part.sorted.push_back(&key);
        std::stable_sort(part.sorted.begin(), part.sorted.end(),
                         [this](const auto* a, const auto* b) { return Before(*a, *b); });
        return part;
    }

    // The parts as one batch, and the order of all rows with its rows.
    Handover Merge(std::vector<Batch> parts, bool last) {
        Handover handover;
        handover.last = last;
        Batch& batch = handover.batch;
        const auto before = [this](const auto* a, const auto* b) { return Before(*a, *b); };
        for (Batch& part : parts) {
            std::move(part.rows.begin(), part.rows.end(), std::back_inserter(batch.rows));
            std::move(part.entries.begin(), part.entries.end(), std::back_inserter(batch.entries));
            const auto middle = static_cast<std::ptrdiff_t>(batch.sorted.size());
            batch.sorted.insert(batch.sorted.end(), part.sorted.begin(), part.sorted.end());
            std::inplace_merge(batch.sorted.begin(), batch.sorted.begin() + middle, batch.sorted.end(),
                               before);
            iKeys.push_back(std::move(part.keys));
        }
        if (iOrderLost.load())
            return handover;
        // Rows already in the order come first among equal ones, as when the pane merges rows itself.
        std::vector<const NFileBrowser::SortKey*> order;
        order.reserve(iOrder.size() + batch.sorted.size());
        std::merge(iOrder.begin(), iOrder.end(), batch.sorted.begin(), batch.sorted.end(),
                   std::back_inserter(order), before);
        iOrder = std::move(order);
        handover.order.reserve(iOrder.size());
        for (const auto* key : iOrder)
            handover.order.push_back(key->row);
        return handover;
    }

    bool Before(const NFileBrowser::SortKey& a, const NFileBrowser::SortKey& b) const {
        return NFileBrowser::SortsBefore(a, b, iContext);
    }
    bool Stopped() {
        std::lock_guard lock(iMutex);
        return iStop;
    }

    void TakeIn() {
        std::optional<Handover> handover;
        {
            std::lock_guard lock(iMutex);
            handover = std::exchange(iReady, std::nullopt);
        }
        iChanged.notify_all();
        // Rows taken away (another folder shown, the pane emptied): what is still read belongs nowhere.
        if (iPane->RowsGeneration() != iGeneration) {
            iPane->EndFolderFill(this);
            return;
        }
        if (!handover)
            return;
        Batch& batch = handover->batch;
        bool selectArrived = false;
        for (auto& entry : batch.entries)
            iPane->iListing.Add(entry.release());
        if (!iSelect.isEmpty())
            for (const auto& row : batch.rows)
                selectArrived = selectArrived || row->iName == iSelect;
        if (!batch.rows.empty() && iPane->iNodes.empty()) {
            // As a folder's listing sets the pane when it is shown at once.
            iPane->SetPlacardSize(kFolderPlacardWidth);
            iPane->SetDateColumn(false);
        }
        if (!batch.rows.empty()) {
            // The rows changed meanwhile (sorted otherwise, some taken away): the pane merges the rest
            // itself.
            if (!iPane->AddTopRowsInOrder(std::move(batch.rows), handover->order))
                iOrderLost = true;
        }
        // The row to select came late: it is selected unless the user has chosen another meanwhile (the first
        // row that stood in for it is no choice of theirs).
        if (selectArrived && (iPane->SelectedRow() == iSelected || iPane->FirstRowStandsIn())) {
            const int index = iPane->GetMainRowIndexNamed(iSelect);
            if (index != NSNotFound) {
                iPane->SelectRowIndex(index, false);
                iPane->ScrollToRowIndex(index);
            }
        }
        if (handover->last)
            iPane->EndFolderFill(this);
    }

    NFileBrowser* iPane;
    const uint64_t iGeneration;
    QString iSelect;
    const NFileBrowserRow* iSelected;
    const NFileBrowser::SortContext iContext;
    const std::unique_ptr<LocalFolderReader> iReader;
    Names iNames;
    std::atomic<size_t> iNext{0};
    // The keys of every row handed to the window, and the same in order; the merging thread's own.
    std::vector<std::vector<NFileBrowser::SortKey>> iKeys;
    std::vector<const NFileBrowser::SortKey*> iOrder;
    std::atomic<bool> iOrderLost{false};
    std::mutex iMutex;
    std::condition_variable iChanged;
    std::vector<Batch> iPending;
    std::optional<Handover> iReady;
    unsigned iMakersLeft = 0;
    bool iStop = false;
    std::thread iMerger;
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
    LocalFolderReader::Names names;
    const bool more = reader->ReadNames(&names, kFirstRows + 1);
    EnterLocalFolder(brws, *spec, ref.path, date);
    brws->iListing.DeleteAll();
    if (!more)
        for (const auto& name : names)
            if (auto entry = reader->MakeEntry(name.name))
                brws->iListing.Add(entry.release());
    AddFileListToBrowser(brws, &brws->iListing, select);
    // A large folder comes from the threads, its first screenful too: reading the names that tell it takes
    // longer than the window may wait.
    if (more)
        brws->StartFolderFill(
            std::make_unique<LocalFolderFill>(brws, std::move(reader), std::move(names), select));
    return true;
}

void NDocument::ShowListingInSteps(NFileBrowser* brws, const QString& select, int from) {
    if (brws == nullptr)
        return;
    if (from > 0) {
        auto* running = dynamic_cast<FolderFill*>(brws->FolderFill());
        if (running != nullptr)
            running->AddFrom(from);
        else
            brws->StartFolderFill(std::make_unique<FolderFill>(brws, from, select));
        return;
    }
    brws->StartFolderFill(nullptr);
    const int rest = AddFileListToBrowser(brws, &brws->iListing, select, kFirstRows);
    if (brws->iListing.HasIndex(rest))
        brws->StartFolderFill(std::make_unique<FolderFill>(brws, rest, select));
}
