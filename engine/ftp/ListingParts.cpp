#include "engine/ftp/ListingParts.h"

#include <atomic>
#include <iterator>
#include <utility>

namespace {
// Listings are numbered across all clients: a pane whose client was replaced never takes the new client's
// listing for its old one's.
std::atomic<uint64_t> lastListing{0};
} // namespace

void ListingParts::Begin(bool wantedNow) {
    Entries dropped;
    std::lock_guard hold(lock);
    dropped.swap(waiting);
    listing = ++lastListing;
    wanted = wantedNow;
}

void ListingParts::Drop() {
    Entries dropped;
    std::lock_guard hold(lock);
    dropped.swap(waiting);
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
    if (!wanted || number != listing || entries.empty())
        return false;
    const bool wasEmpty = waiting.empty();
    if (wasEmpty)
        waiting = std::move(entries);
    else
        waiting.insert(waiting.end(), std::make_move_iterator(entries.begin()),
                       std::make_move_iterator(entries.end()));
    return wasEmpty;
}

ListingParts::Entries ListingParts::Take(uint64_t number) {
    std::lock_guard hold(lock);
    if (number != listing)
        return {};
    return std::exchange(waiting, {});
}
