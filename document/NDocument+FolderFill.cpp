// A large folder shown while it is read: the first rows at once, the others made into rows and put in the
// pane's order by threads, the window only taking each finished order in, so that it keeps painting and
// taking keys meanwhile. A local folder is read by the threads too; a listing's entries come as received.
#include "document/DocumentConstants.h"
#include "document/LocalFolderReader.h"
#include "document/NDocument.h"
#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"

#include <QApplication>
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
// What a thread makes at a time.
constexpr size_t kPartRows = 512;
// How long the parts made meanwhile gather before the window takes them in, while more are being made.
constexpr std::chrono::milliseconds kGatherTime{40};

// Rows made on the threads, not shown yet, with the entries they point into when the fill made those too.
struct Batch {
    NBrowserRows rows;
    std::vector<std::unique_ptr<FileInfoClass>> entries;
    // The rows' keys, and the same in order: the keys stay where they are made while the threads order
    // them, moved only as the pointers to them.
    std::vector<NFileBrowser::SortKey> keys;
    std::vector<const NFileBrowser::SortKey*> sorted;
    bool selectArrived = false;
};

struct Handover {
    Batch batch;
    std::vector<NFileBrowserRow*> order; // of every row, shown ones and these; empty once lost
    bool last = false;
};

// The order of every row a fill handed to the window, kept by its merging thread, which merges each batch
// into it so that the window only places rows where the order says.
class RowOrder {
public:
    explicit RowOrder(const NFileBrowser::SortContext& context) : iContext(context) {}

    // The rows the window shows already, their keys made by the window: they lead the order.
    void Seed(std::vector<NFileBrowser::SortKey> keys) {
        iKeys.push_back(std::move(keys));
        for (const auto& key : iKeys.back())
            iOrder.push_back(&key);
    }

    // The part's row keys sorted, made where the part is.
    void SortPart(Batch* part) const {
        part->sorted.reserve(part->keys.size());
        for (const auto& key : part->keys)
            part->sorted.push_back(&key);
        std::stable_sort(part->sorted.begin(), part->sorted.end(),
                         [this](const auto* a, const auto* b) { return Before(*a, *b); });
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
            batch.selectArrived = batch.selectArrived || part.selectArrived;
            const auto middle = static_cast<std::ptrdiff_t>(batch.sorted.size());
            batch.sorted.insert(batch.sorted.end(), part.sorted.begin(), part.sorted.end());
            std::inplace_merge(batch.sorted.begin(), batch.sorted.begin() + middle, batch.sorted.end(),
                               before);
            iKeys.push_back(std::move(part.keys));
        }
        if (iLost.load())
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

    // The rows changed meanwhile (sorted otherwise, some taken away): the pane merges the rest itself.
    void Lose() { iLost = true; }
    bool Lost() const { return iLost.load(); }

    // True when the order is of exactly these rows, in their sequence, for this sort: it can go on.
    bool Holds(const NBrowserRows& rows, const NFileBrowser::SortContext& context) const {
        if (iLost.load() || rows.size() != iOrder.size() || context.descending != iContext.descending ||
            context.folderFirst != iContext.folderFirst || context.caseSensitive != iContext.caseSensitive ||
            context.columnId != iContext.columnId || context.paneKind != iContext.paneKind)
            return false;
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].get() != iOrder[i]->row)
                return false;
        return true;
    }

    const NFileBrowser::SortContext& Context() const { return iContext; }

private:
    bool Before(const NFileBrowser::SortKey& a, const NFileBrowser::SortKey& b) const {
        return NFileBrowser::SortsBefore(a, b, iContext);
    }

    const NFileBrowser::SortContext iContext;
    std::vector<std::vector<NFileBrowser::SortKey>> iKeys;
    std::vector<const NFileBrowser::SortKey*> iOrder;
    std::atomic<bool> iLost{false};
};

// Takes a handover in: its entries into the pane's listing, its rows where the order puts them, and the row
// to select when it came. False when the rows had changed and the pane merged them itself.
void PlaceHandover(NFileBrowser* pane, Handover* handover, const QString& select,
                   const NFileBrowserRow* selected, RowOrder* order) {
    Batch& batch = handover->batch;
    for (auto& entry : batch.entries)
        pane->iListing.Add(entry.release());
    if (!batch.rows.empty() && pane->iNodes.empty()) {
        // As a folder's listing sets the pane when it is shown at once.
        pane->SetPlacardSize(kFolderPlacardWidth);
        pane->SetDateColumn(false);
    }
    if (!batch.rows.empty() && !pane->AddTopRowsInOrder(std::move(batch.rows), handover->order))
        order->Lose();
    // The row to select came late: it is selected unless the user has chosen another meanwhile (the first
    // row that stood in for it is no choice of theirs).
    if (!select.isEmpty() && batch.selectArrived &&
        (pane->SelectedRow() == selected || pane->FirstRowStandsIn())) {
        const int index = pane->GetMainRowIndexNamed(select);
        if (index != NSNotFound) {
            pane->SelectRowIndex(index, false);
            pane->ScrollToRowIndex(index);
        }
    }
}

unsigned MakerThreads() {
    return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 3u);
}

// The order a listing's last fill ended with, while more of the listing is to come: the next part's fill
// goes on with it instead of making the keys of every row shown again, which held the window the longer
// the more rows had come. One pane's at a time; taken only when it still holds that pane's rows.
struct KeptOrder {
    const NFileBrowser* pane = nullptr;
    uint64_t generation = 0;
    uint64_t listing = 0;
    std::unique_ptr<RowOrder> order;
};
KeptOrder& Kept() {
    static KeptOrder kept;
    return kept;
}

// Entries of the pane's listing, already received, made into rows: threads make the rows in parts and one
// more puts them in the pane's order; the window takes each finished order in with one change of its rows,
// so its loop is never held for long. More of the listing may come while it runs.
class FolderFill : public QObject {
public:
    // The entries of the pane's listing from the position given.
    FolderFill(NFileBrowser* pane, int position, const QString& select)
        : iPane(pane), iGeneration(pane->RowsGeneration()), iListing(pane->iListingPart), iSelect(select),
          iSelected(pane->SelectedRow()) {
        const NFileBrowser::SortContext context = pane->MakeSortContext();
        KeptOrder kept = std::exchange(Kept(), {});
        if (kept.order && kept.pane == pane && kept.generation == iGeneration && kept.listing == iListing &&
            iListing != 0 && kept.order->Holds(pane->iNodes, context)) {
            iOrder = std::move(kept.order);
        } else {
            iOrder = std::make_unique<RowOrder>(context);
            std::vector<NFileBrowser::SortKey> shown;
            shown.reserve(pane->iNodes.size());
            for (const auto& row : pane->iNodes)
                shown.push_back(NFileBrowser::MakeSortKey(row.get(), context));
            iOrder->Seed(std::move(shown));
        }
        AddFrom(position);
        for (unsigned i = MakerThreads(); i > 0; --i)
            iThreads.emplace_back([this] { MakeParts(); });
        iThreads.emplace_back([this] { MergeParts(); });
    }
    ~FolderFill() override { Stop(); }

    // More of the pane's listing, from the position given, after the entries still waiting.
    void AddFrom(int position) {
        std::vector<FileInfoClass*> part;
        std::deque<std::vector<FileInfoClass*>> parts;
        for (FileInfoClass* entry = nullptr; iPane->iListing.GetNext(&entry, &position);) {
            part.push_back(entry);
            if (part.size() == kPartRows)
                parts.push_back(std::exchange(part, {}));
        }
        if (!part.empty())
            parts.push_back(std::move(part));
        if (parts.empty()) {
            // Nothing to make: the fill may be over already.
            QMetaObject::invokeMethod(
                this, [this] { TakeIn(); }, Qt::QueuedConnection);
            return;
        }
        {
            std::lock_guard lock(iMutex);
            std::move(parts.begin(), parts.end(), std::back_inserter(iInput));
        }
        iChanged.notify_all();
    }

private:
    // The threads end (a part being made is finished first): they read the pane's listing, which may go
    // once the fill is let go, before the fill itself is deleted.
    void Stop() {
        {
            std::lock_guard lock(iMutex);
            iStop = true;
        }
        iChanged.notify_all();
        for (std::thread& thread : iThreads)
            if (thread.joinable())
                thread.join();
    }

    void MakeParts() {
        for (std::unique_lock lock(iMutex);;) {
            iChanged.wait(lock, [this] { return iStop || !iInput.empty(); });
            if (iStop)
                return;
            std::vector<FileInfoClass*> entries = std::move(iInput.front());
            iInput.pop_front();
            ++iMaking;
            lock.unlock();
            Batch part;
            for (FileInfoClass* entry : entries)
                if (NFileBrowserRow* row = iPane->AddRow(entry, &part.rows, nullptr)) {
                    part.keys.push_back(NFileBrowser::MakeSortKey(row, iOrder->Context()));
                    part.selectArrived = part.selectArrived || (!iSelect.isEmpty() && row->iName == iSelect);
                }
            iOrder->SortPart(&part);
            lock.lock();
            --iMaking;
            iMade.push_back(std::move(part));
            iChanged.notify_all();
        }
    }

    void MergeParts() {
        for (std::unique_lock lock(iMutex);;) {
            iChanged.wait(lock, [this] { return iStop || (!iReady && !iMade.empty()); });
            // Each handover has the view lay out every row again: while more is being made, the parts
            // gather for a while rather than go one at a time.
            iChanged.wait_until(lock, iHandedAt + kGatherTime,
                                [this] { return iStop || (iInput.empty() && iMaking == 0); });
            if (iStop)
                return;
            std::vector<Batch> parts = std::exchange(iMade, {});
            iMerging = true;
            lock.unlock();
            Handover handover = iOrder->Merge(std::move(parts), false);
            lock.lock();
            iMerging = false;
            if (iStop)
                return;
            iReady = std::move(handover);
            iHandedAt = std::chrono::steady_clock::now();
            QMetaObject::invokeMethod(
                this, [this] { TakeIn(); }, Qt::QueuedConnection);
        }
    }

    void TakeIn() {
        std::optional<Handover> handover;
        {
            std::lock_guard lock(iMutex);
            handover = std::exchange(iReady, std::nullopt);
        }
        iChanged.notify_all();
        if (iThreads.empty() || !iThreads.front().joinable())
            return; // let go already
        // Rows taken away (another folder shown, the pane emptied): what is still made belongs nowhere.
        if (iPane->RowsGeneration() != iGeneration) {
            Stop();
            iPane->EndFolderFill(this);
            return;
        }
        if (handover && iOrder)
            PlaceHandover(iPane, &*handover, iSelect, iSelected, iOrder.get());
        // Over when nothing is left to make, merge or take in; more of the listing starts it again.
        bool drained = false;
        {
            std::lock_guard lock(iMutex);
            drained = iInput.empty() && iMaking == 0 && iMade.empty() && !iMerging && !iReady;
        }
        if (!drained || iPane->FolderFill() != this)
            return;
        // Its listing still coming, the next part goes on from this order (the threads, all waiting, no
        // longer read it).
        if (iListing != 0 && iPane->iListingPart == iListing && iOrder && !iOrder->Lost())
            Kept() = KeptOrder{iPane, iGeneration, iListing, std::move(iOrder)};
        iPane->EndFolderFill(this);
    }

    NFileBrowser* iPane;
    const uint64_t iGeneration;
    const uint64_t iListing; // the listing whose parts these are; 0 when it came whole
    const QString iSelect;
    const NFileBrowserRow* iSelected;
    std::unique_ptr<RowOrder> iOrder;
    std::mutex iMutex;
    std::condition_variable iChanged;
    std::deque<std::vector<FileInfoClass*>> iInput;
    unsigned iMaking = 0;
    std::vector<Batch> iMade;
    bool iMerging = false;
    std::optional<Handover> iReady;
    std::chrono::steady_clock::time_point iHandedAt;
    bool iStop = false;
    std::vector<std::thread> iThreads;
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
          iOrder(pane->MakeSortContext()), iReader(std::move(reader)), iNames(std::move(names)) {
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
    void Run() {
        // The names the window did not wait for.
        iReader->ReadNames(&iNames, 0);
        PutFirstNamesFirst(&iNames, iOrder.Context());
        // The first screenful on its own, handed over before anything else is made.
        const size_t first = std::min(iNames.size(), static_cast<size_t>(kFirstRows));
        // Handed over alone, before any maker starts: merged with a later part it would no longer be where
        // the folder starts, but rows scattered through it.
        {
            std::vector<Batch> parts;
            parts.push_back(MakePart(0, first));
            Handover handover = iOrder.Merge(std::move(parts), false);
            std::lock_guard lock(iMutex);
            if (iStop)
                return;
            iReady = std::move(handover);
            QMetaObject::invokeMethod(
                this, [this] { TakeIn(); }, Qt::QueuedConnection);
        }
        iNext = first;
        const unsigned makers = MakerThreads();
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
            Handover handover = iOrder.Merge(std::move(parts), last);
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
            if (NFileBrowserRow* row = iPane->AddRow(entry.get(), &part.rows, nullptr)) {
                part.keys.push_back(NFileBrowser::MakeSortKey(row, iOrder.Context()));
                part.selectArrived = part.selectArrived || (!iSelect.isEmpty() && row->iName == iSelect);
            }
            part.entries.push_back(std::move(entry));
        }
        iOrder.SortPart(&part);
        return part;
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
        PlaceHandover(iPane, &*handover, iSelect, iSelected, &iOrder);
        if (handover->last)
            iPane->EndFolderFill(this);
    }

    NFileBrowser* iPane;
    const uint64_t iGeneration;
    const QString iSelect;
    const NFileBrowserRow* iSelected;
    RowOrder iOrder;
    const std::unique_ptr<LocalFolderReader> iReader;
    Names iNames;
    std::atomic<size_t> iNext{0};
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

void NDocument::ForgetListingOrder(const NFileBrowser* brws) {
    if (Kept().pane == brws)
        Kept() = {};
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
