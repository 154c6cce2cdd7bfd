/*
 * Hands a folder's parsed entries from the listing worker to the main thread while the listing
 * arrives. ListingParts keeps the waiting entries, the sink, the listing number and the wanted
 * flag under one mutex. Begin, Drop and ClearSink move the old entries and sink into locals
 * declared before the guard, so they are destroyed after the lock is released. ListingPartCopier
 * numbers each part in the order it is given and copies parts on two threads. A thread may put its
 * copies only when the shared `put` counter reaches its part's number, so parts arrive in order
 * whichever thread finishes first.
 */
#include "engine/ftp/ListingParts.h"

#include <atomic>
#include <iterator>
#include <utility>

namespace {
// Listings are numbered across all clients: a pane whose client was replaced never takes the new client's
// listing for its old one's.
std::atomic<uint64_t> lastListing{0};
constexpr int kCopierThreads = 2;
constexpr size_t kCopyChunk = 4096;
} // namespace

void ListingParts::Begin(bool wantedNow) {
    Entries dropped;
    Sink gone;
    std::lock_guard hold(lock);
    dropped.swap(waiting);
    gone.swap(sink);
    // The pre-increment gives a number never used before, so from here on Put, Take and SetSink
    // refuse calls that carry an older listing's number.
    listing = ++lastListing;
    wanted = wantedNow;
}

void ListingParts::Drop() {
    Entries dropped;
    Sink gone;
    std::lock_guard hold(lock);
    dropped.swap(waiting);
    gone.swap(sink);
    wanted = false;
}

bool ListingParts::Wanted() const {
    std::lock_guard hold(lock);
    return wanted;
}

uint64_t ListingParts::Listing() const {
    std::lock_guard hold(lock);
    return listing;
}

bool ListingParts::Put(uint64_t number, Entries entries) {
    std::lock_guard hold(lock);
    // Parts of an unwanted listing, of a replaced listing, or empty parts are refused; false means
    // nobody is told.
    if (!wanted || number != listing || entries.empty())
        return false;
    if (sink) {
        sink(std::move(entries));
        // With a sink set, the part goes straight to it under this lock, and nothing is left
        // waiting for the main thread to take.
        return false;
    }
    const bool wasEmpty = waiting.empty();
    if (wasEmpty)
        waiting = std::move(entries);
    else
        waiting.insert(waiting.end(), std::make_move_iterator(entries.begin()),
                       std::make_move_iterator(entries.end()));
    // Only the first put after a Take returns true. For example, parts of 3 and then 5 entries
    // return true and then false, leaving 8 waiting, so the main thread is told once per batch.
    return wasEmpty;
}

ListingParts::Entries ListingParts::Take(uint64_t number) {
    std::lock_guard hold(lock);
    // A stale number gets nothing and leaves the current listing's waiting entries where they are.
    if (number != listing)
        return {};
    return std::exchange(waiting, {});
}

void ListingParts::SetSink(uint64_t number, Sink taker) {
    std::lock_guard hold(lock);
    if (!wanted || number != listing)
        return;
    sink = std::move(taker);
    // Entries put before the sink was set are handed over at once, so none stay behind in waiting.
    if (!waiting.empty())
        sink(std::exchange(waiting, {}));
}

void ListingParts::ClearSink(uint64_t number) {
    Sink gone;
    std::lock_guard hold(lock);
    if (number == listing)
        gone.swap(sink);
}

ListingPartCopier::ListingPartCopier(ListingParts* partsTo, uint64_t number, std::function<void()> tell)
    : parts(partsTo), listing(number), told(std::move(tell)) {
    // Copying takes about as long as parsing: two threads keep up with the parse of a fast server's listing.
    for (int i = 0; i < kCopierThreads; ++i)
        threads.emplace_back([this] { Run(); });
}

ListingPartCopier::~ListingPartCopier() {
    {
        std::lock_guard hold(lock);
        stop = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

void ListingPartCopier::Copy(std::vector<const FileInfoClass*> entries) {
    if (entries.empty())
        return;
    {
        std::lock_guard hold(lock);
        // A large part is shared out, so that every thread copies some of it.
        for (size_t from = 0; from < entries.size(); from += kCopyChunk) {
            const auto first = entries.begin() + static_cast<std::ptrdiff_t>(from);
            // For 10000 entries this makes parts 0-4095, 4096-8191 and 8192-9999, numbered one
            // after another.
            const auto end = entries.size() - from > kCopyChunk ? first + kCopyChunk : entries.end();
            queue.push_back({{first, end}, given++, {}});
        }
    }
    changed.notify_all();
}

void ListingPartCopier::Pass(ListingParts::Entries copies) {
    if (copies.empty())
        return;
    {
        std::lock_guard hold(lock);
        // Ready-made copies take a number like copied parts, so they are put in the same order as
        // the parts around them.
        queue.push_back({{}, given++, std::move(copies)});
    }
    changed.notify_all();
}

void ListingPartCopier::Wait() {
    std::unique_lock hold(lock);
    changed.wait(hold, [this] { return queue.empty() && busy == 0; });
}

void ListingPartCopier::Run() {
    for (std::unique_lock hold(lock);;) {
        changed.wait(hold, [this] { return stop || !queue.empty(); });
        // A stop with work still queued keeps draining the queue, so the destructor's join returns
        // only after every queued part is put.
        if (queue.empty())
            return; // stopping, and nothing left to put
        Part part = std::move(queue.front());
        queue.pop_front();
        // Counted before unlocking, so Wait never sees an empty queue with zero busy while a part
        // is still being copied.
        ++busy;
        hold.unlock();
        ListingParts::Entries copies = std::move(part.made);
        copies.reserve(copies.size() + part.entries.size());
        for (const FileInfoClass* entry : part.entries)
            copies.push_back(std::make_unique<FileInfoClass>(*entry));
        // Copied side by side, put in turn: the pane takes the listing's entries in their order, ".." first.
        hold.lock();
        // A thread that finished early waits here for the parts before its own; the notify_all
        // after each put wakes it.
        changed.wait(hold, [&] { return put == part.number; });
        hold.unlock();
        // Put runs outside the copier's lock, so a slow put or sink does not stop the other thread
        // from taking its next part.
        const bool tell = parts->Put(listing, std::move(copies));
        if (tell && told)
            told();
        hold.lock();
        ++put;
        --busy;
        changed.notify_all();
    }
}
