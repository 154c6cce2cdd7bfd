// The hand-over of a listing's parts: only the listing being handed gives or takes any, and a new listing
// drops what the last one left.
#include "engine/ftp/ListingParts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

ListingParts::Entries Part(std::initializer_list<const char*> names) {
    ListingParts::Entries entries;
    for (const char* name : names)
        entries.push_back(std::make_unique<FileInfoClass>(
            name, 0, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr));
    return entries;
}

std::vector<std::string> NamesOf(const ListingParts::Entries& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.emplace_back(entry->name.Text());
    return names;
}

TEST(ListingParts, OnlyTheListingBeingHandedGivesAndTakesItsPartsInOrder) {
    ListingParts parts;
    parts.Begin(true);
    const uint64_t first = parts.Listing();
    // The owner is told once per wait, however many parts are put meanwhile.
    EXPECT_TRUE(parts.Put(first, Part({"a", "b"})));
    EXPECT_FALSE(parts.Put(first, Part({"c"})));
    EXPECT_TRUE(parts.Take(first + 1).empty());
    EXPECT_EQ(NamesOf(parts.Take(first)), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(parts.Put(first, Part({"d"})));

    // The next listing drops what the last one left, and a late part of the last one goes nowhere.
    parts.Begin(true);
    const uint64_t second = parts.Listing();
    EXPECT_NE(second, first);
    EXPECT_TRUE(parts.Take(second).empty());
    EXPECT_FALSE(parts.Put(first, Part({"late"})));
    EXPECT_TRUE(parts.Take(second).empty());

    // A command that is no listing in parts takes none.
    parts.Begin(false);
    EXPECT_FALSE(parts.Put(parts.Listing(), Part({"x"})));
    EXPECT_TRUE(parts.Take(parts.Listing()).empty());

    // Listings of two clients never share a number.
    ListingParts other;
    other.Begin(true);
    EXPECT_NE(other.Listing(), parts.Listing());
}

} // namespace
