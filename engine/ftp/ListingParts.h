#pragma once
// A folder's entries handed from the listing worker to the main thread while the listing still arrives, so
// a pane shows the first rows long before a large listing ends. The worker puts copies of what it parsed, in
// listing order; the main thread takes them. Every listing has its own number: what a replaced listing left
// is never taken for the next one's.

#include "foundation/files/FileInfoClass.h"

#include <cstdint>
#include <memory>
#include <mutex>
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
    // Worker: appends to what waits of the listing numbered `listing` (dropped for another one); true when
    // nothing waited before, so the main thread is to be told.
    bool Put(uint64_t listing, Entries entries);
    // Main thread: everything waiting of the listing numbered `listing`; nothing for another one.
    Entries Take(uint64_t listing);

private:
    mutable std::mutex lock;
    Entries waiting;
    uint64_t listing = 0;
    bool wanted = false;
};
