// A large folder shown while it is read: the first rows at once, the others added in steps short enough that
// the window keeps painting and taking keys between them. A local folder's rows, and those of a server's
// listing that comes in parts, are made and put in the pane's order by threads, the window only taking each
// finished order in; the rows of a listing received whole are made by the window in slices.
#include "document/DocumentConstants.h"
#include "document/LocalFolderReader.h"
#include "document/NDocument.h"
#include "engine/ftp/CFtpClient.h"
#include "foundation/threads/ThreadFunctions.h"
#include "platform/files/FileRefs.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include <deque>
#include <memory>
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
// A listing's rows made by threads go to the window in handovers of at least this many rows, or as many as
// are shown, or what was made in this long.
constexpr size_t kHandRowsLeast = 2048;
constexpr std::chrono::milliseconds kHandWait{80};

using Entries = std::vector<std::unique_ptr<FileInfoClass>>;

bool IsParentEntry(const FileInfoClass& entry) {
    return entry.name.Text() != nullptr && std::strcmp(entry.name.Text(), "..") == 0;
}

unsigned MakerThreads() {
    return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 3u);
}

// Entries the pane's listing holds already, waiting for their rows.
struct Part {
    std::vector<FileInfoClass*> entries;
};

class FolderFill : public QObject {
public:
    // The entries of the pane's listing from the position given, already received.
    FolderFill(NFileBrowser* pane, int position, const QString& select)
        : iPane(pane), iGeneration(pane->RowsGeneration()), iSelect(select), iSelected(pane->SelectedRow()) {
        iSlice.setSingleShot(true);
        iSlice.setInterval(0);
        connect(&iSlice, &QTimer::timeout, this, [this] { AddSlice(); });
        FileInfoClass* entry = nullptr;
        Part part;
        while (iPane->iListing.GetNext(&entry, &position)) {
            part.entries.push_back(entry);
            if (part.entries.size() == kPartRows)
                iParts.push_back(std::exchange(part, {}));
        }
        if (!part.entries.empty())
            iParts.push_back(std::move(part));
        iSlice.start();
    }

private:
    bool TakePart(Part* part) {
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
        const NBrowser::DateTextsBatch dates;
        for (Part part; slice.elapsed() < kSliceMs && TakePart(&part);) {
            for (FileInfoClass* entry : part.entries) {
                if (NFileBrowserRow* row = iPane->AddRow(entry, &iRows, nullptr))
                    iSelectArrived = iSelectArrived || (!iSelect.isEmpty() && row->iName == iSelect);
            }
        }
        const bool last = iParts.empty();
        if (!last)
            iSlice.start();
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
    std::deque<Part> iParts;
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

// Rows made on threads and put in the pane's order there; the window takes each finished order in with one
// change of its rows, so its loop is never held for long. The threads own the entries until the window takes
// them into the pane's listing: nothing the pane lets go of is read by them.
class OrderedFill : public QObject {
protected:
    // Rows made on the threads, not shown yet, with the entries they point into.
    struct Batch {
        NBrowserRows rows;
        // Linked as the pane's listing links them: the window takes them in without a step per entry.
        std::unique_ptr<CFileInfoList> entries = std::make_unique<CFileInfoList>();
        // The rows' keys, and the same in order: the keys stay where they are made while the threads
        // order them, moved only as the pointers to them.
        std::vector<NFileBrowser::SortKey> keys;
        std::vector<const NFileBrowser::SortKey*> sorted;
        // Where its entries stand in the folder, counted in parts from the first one the threads make.
        size_t place = 0;
    };
    struct Handover {
        Batch batch;
        std::vector<NFileBrowserRow*> order; // of every row, shown ones and these; empty once lost
        bool last = false;
    };

    OrderedFill(NFileBrowser* pane, const QString& select)
        : iPane(pane), iGeneration(pane->RowsGeneration()), iContext(pane->MakeSortContext()),
          iSelect(select), iSelected(pane->SelectedRow()) {}

    // The threads end first (a part being made is finished): they read the pane.
    void StopThreads() {
        {
            std::lock_guard lock(iMutex);
            iStop = true;
        }
        iChanged.notify_all();
        for (std::thread& thread : iThreads)
            if (thread.joinable())
                thread.join();
    }

    // The rows shown already, made by the window, lead the order.
    void SeedWithShownRows() {
        std::vector<NFileBrowser::SortKey> keys;
        keys.reserve(iPane->iNodes.size());
        for (const auto& row : iPane->iNodes)
            keys.push_back(NFileBrowser::MakeSortKey(row.get(), iContext));
        iKeys.push_back(std::move(keys));
        for (const auto& key : iKeys.back())
            iOrder.push_back(&key);
    }

    // The rows of the entries, taken over, their keys sorted.
    Batch MakeBatch(std::vector<std::unique_ptr<FileInfoClass>> entries) const {
        Batch part;
        const NBrowser::DateTextsBatch dates;
        for (auto& owned : entries) {
            FileInfoClass* entry = owned.release();
            part.entries->Add(entry);
            if (NFileBrowserRow* row = iPane->AddRow(entry, &part.rows, nullptr))
                part.keys.push_back(NFileBrowser::MakeSortKey(row, iContext));
        }
        part.sorted.reserve(part.keys.size());
        for (const auto& key : part.keys)
            part.sorted.push_back(&key);
        // A server's listing mostly comes in the pane's order already.
        const auto before = [this](const auto* a, const auto* b) { return Before(*a, *b); };
        if (!std::is_sorted(part.sorted.begin(), part.sorted.end(), before))
            std::stable_sort(part.sorted.begin(), part.sorted.end(), before);
        return part;
    }

    // The parts join the rows made and not yet handed over. Their keys are kept in sorted runs, a run merged
    // into the one before it once that is no longer than it: each key moves a few times however many parts
    // gather while the window is busy.
    void Stage(std::vector<Batch> parts) {
        for (Batch& part : parts) {
            std::move(part.rows.begin(), part.rows.end(), std::back_inserter(iStaged.rows));
            iStaged.entries->Splice(*part.entries);
            iKeys.push_back(std::move(part.keys));
            iRuns.push_back(std::move(part.sorted));
            while (iRuns.size() > 1 && iRuns[iRuns.size() - 2].size() <= iRuns.back().size())
                MergeLastRuns();
        }
    }

    // The rows staged as one batch, and the order of all rows with its rows.
    Handover Hand(bool last) {
        Handover handover;
        handover.last = last;
        handover.batch = std::exchange(iStaged, {});
        while (iRuns.size() > 1)
            MergeLastRuns();
        std::vector<const NFileBrowser::SortKey*> sorted;
        if (!iRuns.empty())
            sorted = std::move(iRuns.back());
        iRuns.clear();
        if (iOrderLost.load())
            return handover;
        // Rows already in the order come first among equal ones, as when the pane merges rows itself.
        MergeInto(iOrder, sorted);
        handover.order.reserve(iOrder.size());
        for (const auto* key : iOrder)
            handover.order.push_back(key->row);
        return handover;
    }

    Handover Merge(std::vector<Batch> parts, bool last) {
        Stage(std::move(parts));
        return Hand(last);
    }

    // The last run merged into the one before it, whose rows come first among equal ones, as one merge after
    // another would have put them.
    void MergeLastRuns() {
        MergeInto(iRuns[iRuns.size() - 2], iRuns.back());
        iRuns.pop_back();
    }

    // later merged into earlier, earlier's keys first among equal ones. A server's listing comes in its own
    // order, mostly the pane's: the keys of earlier that come before all of later stay where they are
    // uncompared, else each handover would compare every row again.
    void MergeInto(std::vector<const NFileBrowser::SortKey*>& earlier,
                   const std::vector<const NFileBrowser::SortKey*>& later) const {
        if (later.empty())
            return;
        const auto before = [this](const auto* a, const auto* b) { return Before(*a, *b); };
        const auto from =
            std::upper_bound(earlier.begin(), earlier.end(), later.front(), before) - earlier.begin();
        const auto middle = static_cast<std::ptrdiff_t>(earlier.size());
        earlier.insert(earlier.end(), later.begin(), later.end());
        std::inplace_merge(earlier.begin() + from, earlier.begin() + middle, earlier.end(), before);
    }

    // A made part waits among the others made until every part before it is made too (the caller holds
    // iMutex): the threads finish their parts in any order, and rows that the order leaves equal (by date,
    // say) keep the folder's order only when the parts are staged in it.
    void AddMade(Batch part) {
        const auto at = std::upper_bound(iMade.begin(), iMade.end(), part.place,
                                         [](size_t place, const Batch& made) { return place < made.place; });
        iMade.insert(at, std::move(part));
    }
    bool NextMade() const { return !iMade.empty() && iMade.front().place == iNextPlace; }
    // The parts made that follow those taken before without a gap (the caller holds iMutex).
    std::vector<Batch> TakeMadeInOrder() {
        std::vector<Batch> parts;
        size_t taken = 0;
        while (taken < iMade.size() && iMade[taken].place == iNextPlace) {
            parts.push_back(std::move(iMade[taken]));
            ++taken;
            ++iNextPlace;
        }
        iMade.erase(iMade.begin(), iMade.begin() + static_cast<std::ptrdiff_t>(taken));
        return parts;
    }

    // The window takes it in when its loop turns; one waits at a time (the caller holds iMutex).
    void Post(Handover handover) {
        iReady = std::move(handover);
        QMetaObject::invokeMethod(
            this, [this] { TakeIn(); }, Qt::QueuedConnection);
    }

    bool Stopped() {
        std::lock_guard lock(iMutex);
        return iStop;
    }

    NFileBrowser* const iPane;
    const uint64_t iGeneration;
    const NFileBrowser::SortContext iContext;
    std::mutex iMutex;
    std::condition_variable iChanged;
    std::optional<Handover> iReady;
    bool iStop = false;
    std::vector<std::thread> iThreads;
    // The parts made and not yet staged, by place; the place of the part staged next.
    std::vector<Batch> iMade;
    size_t iNextPlace = 0;

private:
    bool Before(const NFileBrowser::SortKey& a, const NFileBrowser::SortKey& b) const {
        return NFileBrowser::SortsBefore(a, b, iContext);
    }

    void TakeIn() {
        std::optional<Handover> handover;
        {
            std::lock_guard lock(iMutex);
            handover = std::exchange(iReady, std::nullopt);
        }
        iChanged.notify_all();
        if (iPane->FolderFill() != this)
            return; // let go already
        // Rows taken away (another folder shown, the pane emptied): what is still made belongs nowhere.
        if (iPane->RowsGeneration() != iGeneration) {
            StopThreads();
            iPane->EndFolderFill(this);
            return;
        }
        if (!handover)
            return;
        Batch& batch = handover->batch;
        bool selectArrived = false;
        iPane->iListing.Splice(*batch.entries);
        // Once the row to select came, the later batches' rows are not read for it: a large folder's are
        // many.
        if (!iSelect.isEmpty() && !iSelectCame)
            for (const auto& row : batch.rows)
                selectArrived = selectArrived || row->iName == iSelect;
        iSelectCame = iSelectCame || selectArrived;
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

    const QString iSelect;
    bool iSelectCame = false;
    const NFileBrowserRow* const iSelected;
    // The keys of every row made, the order of those handed to the window, the rows made since and their
    // keys' sorted runs; the merging thread's own.
    std::vector<std::vector<NFileBrowser::SortKey>> iKeys;
    std::vector<const NFileBrowser::SortKey*> iOrder;
    Batch iStaged;
    std::vector<std::vector<const NFileBrowser::SortKey*>> iRuns;
    std::atomic<bool> iOrderLost{false};
};

// A large local folder, its first names read: threads read the other names and make the entries and rows in
// parts, first those the pane shows first, and put them in the pane's order, taken when the fill starts.
class LocalFolderFill : public OrderedFill {
public:
    using Names = std::vector<LocalFolderReader::Name>;

    LocalFolderFill(NFileBrowser* pane, std::unique_ptr<LocalFolderReader> reader, Names names,
                    const QString& select)
        : OrderedFill(pane, select), iReader(std::move(reader)), iNames(std::move(names)) {
        GrowHeapsInLargeSteps();
        iThreads.emplace_back([this] { Run(); });
    }
    ~LocalFolderFill() override { StopThreads(); }

private:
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
            Post(std::move(handover));
        }
        iFirst = first;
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
            iChanged.wait(lock, [this] { return iStop || (!iReady && (NextMade() || iMakersLeft == 0)); });
            if (iStop)
                break;
            const bool last = iMakersLeft == 0;
            std::vector<Batch> parts = TakeMadeInOrder();
            lock.unlock();
            Handover handover = Merge(std::move(parts), last);
            lock.lock();
            if (iStop)
                break;
            Post(std::move(handover));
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
            part.place = (from - iFirst) / kPartRows;
            std::lock_guard lock(iMutex);
            AddMade(std::move(part));
            iChanged.notify_all();
        }
        std::lock_guard lock(iMutex);
        --iMakersLeft;
        iChanged.notify_all();
    }

    // The entries and rows of the names from `from` to `to`.
    Batch MakePart(size_t from, size_t to) {
        std::vector<std::unique_ptr<FileInfoClass>> entries;
        for (size_t i = from; i < to; ++i)
            if (auto entry = iReader->MakeEntry(iNames[i].name))
                entries.push_back(std::move(entry));
        return MakeBatch(std::move(entries));
    }

    const std::unique_ptr<LocalFolderReader> iReader;
    Names iNames;
    size_t iFirst = 0; // the names the threads make parts of start here
    std::atomic<size_t> iNext{0};
    unsigned iMakersLeft = 0;
};

// A server listing shown while it arrives: its entries come in parts, the first rows made by the window at
// once; the others are made into rows and put in order by threads as they come, until the listing's end
// says that no more will.
class ListingFill : public OrderedFill {
public:
    ListingFill(NFileBrowser* pane, const QString& select, uint64_t listing,
                std::shared_ptr<ListingParts> parts)
        : OrderedFill(pane, select), iListing(listing), iParts(std::move(parts)),
          iShownRows(pane->iNodes.size()) {
        SeedWithShownRows();
    }
    ~ListingFill() override {
        if (iParts)
            iParts->ClearSink(iListing);
        StopThreads();
    }

    uint64_t Listing() const { return iListing; }
    // Every entry of the listing the rows were given, the first rows' included.
    size_t Received() const { return iReceived; }
    void CountShown(size_t entries) { iReceived += entries; }

    // On the window's thread, then on the listing's own once the threads run.
    void Add(Entries entries) {
        if (entries.empty())
            return;
        iReceived += entries.size();
        {
            std::lock_guard lock(iMutex);
            for (auto from = entries.begin(); from != entries.end();) {
                const auto to = entries.end() - from > static_cast<std::ptrdiff_t>(kPartRows)
                                    ? from + static_cast<std::ptrdiff_t>(kPartRows)
                                    : entries.end();
                iInput.push_back(
                    {iInputPlaces++, Entries(std::make_move_iterator(from), std::make_move_iterator(to))});
                from = to;
            }
        }
        iChanged.notify_all();
        // Started with the first entries the window did not make rows of: a small folder needs no thread. The
        // listing's later parts then come straight to them, not waiting for the window's turn.
        if (iThreads.empty()) {
            GrowHeapsInLargeSteps();
            for (unsigned i = MakerThreads(); i > 0; --i)
                iThreads.emplace_back([this] { MakeParts(); });
            iThreads.emplace_back([this] { MergeParts(); });
            if (iParts)
                iParts->SetSink(iListing, [this](Entries more) { Add(std::move(more)); });
        }
    }

    // No more entries come. True when everything given is shown already: the fill is over, with no turn of
    // the threads and the window to say so.
    bool Finish() {
        bool over = false;
        {
            std::lock_guard lock(iMutex);
            iInputDone = true;
            over =
                iInput.empty() && iMaking == 0 && iMade.empty() && iStagedParts == 0 && !iHanding && !iReady;
            iStop = iStop || over;
        }
        iChanged.notify_all();
        return over;
    }

private:
    void MakeParts() {
        for (std::unique_lock lock(iMutex);;) {
            iChanged.wait(lock, [this] { return iStop || !iInput.empty(); });
            if (iStop)
                return;
            Input input = std::move(iInput.front());
            iInput.pop_front();
            ++iMaking;
            lock.unlock();
            Batch part = MakeBatch(std::move(input.entries));
            part.place = input.place;
            lock.lock();
            --iMaking;
            AddMade(std::move(part));
            iChanged.notify_all();
        }
    }

    // Parts are staged as they are made. The staged rows go to the window once it has taken the last ones, in
    // few large handovers: each has the window place and lay out every row shown, so small ones wait a while
    // for more, unless nothing more will come.
    void MergeParts() {
        auto handedAt = std::chrono::steady_clock::now();
        for (std::unique_lock lock(iMutex);;) {
            const auto allMade = [this] { return iInputDone && iInput.empty() && iMaking == 0; };
            // Once the listing has ended, the rest goes in one handover, when all of it is made.
            const auto due = [&] {
                return !iInputDone && (iStagedRows >= std::max(kHandRowsLeast, iShownRows) ||
                                       std::chrono::steady_clock::now() >= handedAt + kHandWait);
            };
            const auto ready = [&] {
                return iStop || NextMade() ||
                       (!iReady && ((allMade() && iMade.empty()) || (iStagedParts > 0 && due())));
            };
            if (iStagedParts > 0 && !iReady && !iInputDone)
                iChanged.wait_until(lock, handedAt + kHandWait, ready);
            else if (iReady) // until the window has taken the last handover: the rows staged may be due then
                iChanged.wait(lock, [this] { return iStop || NextMade() || !iReady; });
            else
                iChanged.wait(lock, ready);
            if (iStop)
                return;
            if (NextMade()) {
                std::vector<Batch> parts = TakeMadeInOrder();
                for (const Batch& part : parts)
                    iStagedRows += part.rows.size();
                iStagedParts += parts.size();
                lock.unlock();
                Stage(std::move(parts));
                lock.lock();
                continue; // more may have been made meanwhile
            }
            if (iReady || !(allMade() || (iStagedParts > 0 && due())))
                continue;
            const bool last = allMade();
            iHanding = true;
            iShownRows += iStagedRows;
            iStagedRows = 0;
            iStagedParts = 0;
            lock.unlock();
            Handover handover = Hand(last);
            lock.lock();
            iHanding = false;
            handedAt = std::chrono::steady_clock::now();
            if (iStop)
                return;
            Post(std::move(handover));
            if (last)
                return;
        }
    }

    const uint64_t iListing;
    const std::shared_ptr<ListingParts> iParts;
    std::atomic<size_t> iReceived{0};
    struct Input {
        size_t place;
        Entries entries;
    };
    std::deque<Input> iInput;
    size_t iInputPlaces = 0;
    unsigned iMaking = 0;
    bool iInputDone = false;
    // Made and merged among themselves, not handed yet; being handed; shown.
    size_t iStagedRows = 0;
    size_t iStagedParts = 0;
    bool iHanding = false;
    size_t iShownRows = 0;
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

void NDocument::ShowListingInSteps(NFileBrowser* brws, const QString& select) {
    if (brws == nullptr)
        return;
    brws->StartFolderFill(nullptr);
    const int rest = AddFileListToBrowser(brws, &brws->iListing, select, kFirstRows);
    if (brws->iListing.HasIndex(rest))
        brws->StartFolderFill(std::make_unique<FolderFill>(brws, rest, select));
}

void NDocument::ShowListingEntries(NFileBrowser* brws, const QString& select, uint64_t listing,
                                   Entries entries) {
    if (brws == nullptr || entries.empty())
        return;
    if (auto* fill = dynamic_cast<ListingFill*>(brws->FolderFill());
        fill != nullptr && fill->Listing() == listing) {
        fill->Add(std::move(entries));
        return;
    }
    // The listing's first part: its first rows at once (".." has none), the others from the threads.
    brws->StartFolderFill(nullptr);
    brws->RemoveAllRows();
    brws->iListing.DeleteAll();
    const size_t first = std::min(entries.size(), static_cast<size_t>(kFirstRows) + 1);
    for (size_t i = 0; i < first; ++i)
        brws->iListing.Add(entries[i].release());
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(first));
    AddFileListToBrowser(brws, &brws->iListing, select, 0);
    auto fill =
        std::make_unique<ListingFill>(brws, select, listing, brws->iFtp ? brws->iFtp->listingParts : nullptr);
    fill->CountShown(first);
    fill->Add(std::move(entries));
    brws->StartFolderFill(std::move(fill));
}

bool NDocument::JoinListingEntries(NFileBrowser* brws, uint64_t listing, CFileInfoList* whole, Entries rest) {
    auto* fill = brws != nullptr ? dynamic_cast<ListingFill*>(brws->FolderFill()) : nullptr;
    if (fill == nullptr || fill->Listing() != listing || whole == nullptr)
        return false;
    // The parts are copies of the listing's first entries, made once each was parsed and never changed
    // after; only the folder's own date comes with the end of the listing, and ".." has no row.
    const size_t received = fill->Received() + rest.size();
    if (static_cast<size_t>(whole->GetCount()) < received)
        return false;
    FileInfoClass* theirs = nullptr;
    // Mostly every entry came in a part: the walk to the first one that did not would step through them all.
    if (static_cast<size_t>(whole->GetCount()) > received)
        for (int position = static_cast<int>(received); whole->GetNext(&theirs, &position);)
            rest.push_back(std::make_unique<FileInfoClass>(*theirs));
    // Looked at after the tail: the list walks on from where its last walk ended, not from its head. The
    // parts are copied by more than one thread: ".." need not be the first entry the pane took.
    int position = 0;
    if (whole->GetNext(&theirs, &position) && IsParentEntry(*theirs))
        if (FileInfoClass* mine = brws->iListing.FindByName(".."))
            *mine = *theirs;
    fill->Add(std::move(rest));
    if (fill->Finish())
        brws->EndFolderFill(fill);
    return true;
}

void NDocument::EndListingFill(NFileBrowser* brws, uint64_t listing) {
    auto* fill = brws != nullptr ? dynamic_cast<ListingFill*>(brws->FolderFill()) : nullptr;
    if (fill != nullptr && fill->Listing() == listing)
        brws->StartFolderFill(nullptr);
}
