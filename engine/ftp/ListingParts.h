#pragma once
// A folder's entries handed from the listing worker to the main thread while the listing still arrives, so
// a pane shows the first rows long before a large listing ends. The worker puts copies of what it parsed, in
// listing order; the main thread takes them, or the pane's fill takes them as they are put (a sink). Every
// listing has its own number: what a replaced listing left is never taken for the next one's.

#include "foundation/files/FileInfoClass.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ListingParts {
public:
    using Entries = std::vector<std::unique_ptr<FileInfoClass>>;

    // Main thread, as a command starts: the parts belong to a new listing from now on (handed only when
    // `wanted`), and whatever the last one left is dropped.
    void Begin(bool wanted);
    // Main thread: nothing waits any more (the listing ended and was taken whole).
    void Drop();
    bool Wanted() const;
    uint64_t Listing() const;
    // Worker: appends to what waits of the listing numbered `listing` (dropped for another one), or gives it
    // to the sink; true when nothing waited before, so the main thread is to be told.
    bool Put(uint64_t listing, Entries entries);
    // Main thread: everything waiting of the listing numbered `listing`; nothing for another one.
    Entries Take(uint64_t listing);
    // Main thread: from now on the parts of the listing numbered `listing` go to `sink` as they are put,
    // without the main thread's turn: what waits at once, the others on the thread that puts them, under
    // the parts' lock (the sink is quick and never comes back to the parts). Until the listing ends or is
    // dropped, or the sink is cleared.
    using Sink = std::function<void(Entries)>;
    void SetSink(uint64_t listing, Sink sink);
    void ClearSink(uint64_t listing);

private:
    mutable std::mutex lock;
    Sink sink;
    Entries waiting;
    uint64_t listing = 0;
    bool wanted = false;
};

// Copies a listing's parsed entries on threads of its own and puts each part's copies into the parts, in the
// order the parts were given, so the parse goes on meanwhile instead of copying a large listing's tail at its
// end. The entries given must stay where they are, unchanged, until Wait returns.
class ListingPartCopier {
public:
    // `told` runs on a copier's thread after a put that found nothing waiting: the main thread is to be told.
    ListingPartCopier(ListingParts* parts, uint64_t listing, std::function<void()> told);
    ~ListingPartCopier(); // waits
    ListingPartCopier(const ListingPartCopier&) = delete;
    ListingPartCopier& operator=(const ListingPartCopier&) = delete;

    void Copy(std::vector<const FileInfoClass*> entries);
    // Copies made already, put in their turn.
    void Pass(ListingParts::Entries copies);
    // Every part given is put (or dropped with its listing).
    void Wait();

private:
    void Run();

    ListingParts* const parts;
    const uint64_t listing;
    const std::function<void()> told;
    std::mutex lock;
    std::condition_variable changed;
    struct Part {
        std::vector<const FileInfoClass*> entries;
        uint64_t number;
        ListingParts::Entries made; // instead of entries
    };
    std::deque<Part> queue;
    uint64_t given = 0; // parts given so far
    uint64_t put = 0;   // parts put so far, in the order given
    int busy = 0;
    bool stop = false;
    std::vector<std::thread> threads;
};
