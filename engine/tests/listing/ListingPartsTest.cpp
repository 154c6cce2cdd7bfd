// The hand-over of a listing's parts: only the listing being handed gives or takes any, and a new listing
// drops what the last one left.
#include "engine/ftp/ListingParts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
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

// A sink takes the parts as they are put, what waited first; the listing's end, a drop or a clear stop it.
TEST(ListingParts, ASinkTakesWhatWaitsAndEveryLaterPartOfItsListingOnly) {
    ListingParts parts;
    parts.Begin(true);
    const uint64_t listing = parts.Listing();
    std::vector<std::string> sunk;
    const auto sink = [&](ListingParts::Entries entries) {
        for (const auto& entry : entries)
            sunk.emplace_back(entry->name.Text());
    };
    EXPECT_TRUE(parts.Put(listing, Part({"a", "b"})));
    parts.SetSink(listing + 1, sink); // another listing's: refused
    EXPECT_FALSE(parts.Put(listing, Part({"c"})));
    EXPECT_TRUE(sunk.empty());
    parts.SetSink(listing, sink);
    EXPECT_EQ(sunk, (std::vector<std::string>{"a", "b", "c"}));
    // The owner is not told of a part the sink took, and finds nothing to take.
    EXPECT_FALSE(parts.Put(listing, Part({"d"})));
    EXPECT_TRUE(parts.Take(listing).empty());
    EXPECT_EQ(sunk.back(), "d");

    parts.ClearSink(listing + 1); // not its listing: the sink stays
    EXPECT_FALSE(parts.Put(listing, Part({"e"})));
    EXPECT_EQ(sunk.back(), "e");
    parts.ClearSink(listing);
    EXPECT_TRUE(parts.Put(listing, Part({"f"})));
    EXPECT_EQ(NamesOf(parts.Take(listing)), (std::vector<std::string>{"f"}));

    // A new listing and a drop both let the sink go.
    parts.SetSink(listing, sink);
    parts.Begin(true);
    EXPECT_TRUE(parts.Put(parts.Listing(), Part({"g"})));
    parts.SetSink(parts.Listing(), sink);
    parts.Drop();
    EXPECT_FALSE(parts.Put(parts.Listing(), Part({"h"})));
    EXPECT_EQ(sunk, (std::vector<std::string>{"a", "b", "c", "d", "e", "g"}));
}

// Parts copied on two threads reach the owner in the order they were given, a small part copied beside a
// large one included: the owner counts on its first part leading with the listing's first entries.
TEST(ListingParts, TheCopierPutsEveryPartInTheOrderItWasGiven) {
    std::vector<std::unique_ptr<FileInfoClass>> listing;
    std::vector<std::string> expected;
    const auto part = [&](int count) {
        std::vector<const FileInfoClass*> entries;
        for (int i = 0; i < count; ++i) {
            expected.push_back("e" + std::to_string(expected.size()));
            listing.push_back(std::make_unique<FileInfoClass>(expected.back().c_str(), 0, 0,
                                                              static_cast<const UTCDateTime*>(nullptr),
                                                              nullptr, nullptr, nullptr));
            entries.push_back(listing.back().get());
        }
        return entries;
    };
    // Made before any is given: the entries stay where they are while the copier reads them. Some parts come
    // copied already (made by the parse threads) and are put in their turn too.
    const std::vector<int> sizes = {60000, 1, 2, 30000, 1, 1, 5000, 3};
    std::vector<std::vector<const FileInfoClass*>> parts;
    for (int size : sizes)
        parts.push_back(part(size));
    const std::set<size_t> madeAlready = {1, 3, 7};

    ListingParts owner;
    owner.Begin(true);
    std::atomic<int> told{0};
    std::vector<std::string> taken;
    {
        ListingPartCopier copier(&owner, owner.Listing(), [&] { ++told; });
        for (size_t i = 0; i < parts.size(); ++i) {
            if (!madeAlready.contains(i)) {
                copier.Copy(std::move(parts[i]));
                continue;
            }
            ListingParts::Entries copies;
            for (const FileInfoClass* entry : parts[i])
                copies.push_back(std::make_unique<FileInfoClass>(*entry));
            copier.Pass(std::move(copies));
        }
        copier.Wait();
        for (const auto& entry : owner.Take(owner.Listing()))
            taken.emplace_back(entry->name.Text());
    }
    EXPECT_GE(told.load(), 1);
    ASSERT_EQ(taken.size(), expected.size());
    const auto mismatch = std::mismatch(taken.begin(), taken.end(), expected.begin());
    EXPECT_TRUE(mismatch.first == taken.end()) << "entry " << (mismatch.first - taken.begin()) << " is "
                                               << *mismatch.first << ", not " << *mismatch.second;
}

} // namespace
