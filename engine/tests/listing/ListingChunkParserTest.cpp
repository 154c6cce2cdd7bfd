// A long listing parsed by threads in chunks ends as the same listing parsed one line after another: the same
// entries in the same order and the same parser state, whatever the lines do part-way (the format changes, a
// VMS name waits for its data on the next line, names are refused, the ".." line gives the folder's date).
#include "engine/ftp/ListingChunkParser.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/TextConversion.h"
#include "platform/files/FileDates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int64_t kNow = 1781524800; // 2026-06-15 12:00 UTC

class ListingChunkParserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("TZ", "UTC0", 1);
        tzset();
        CreateSharedConverters();
    }

    static ListingParseState State() {
        ListingParseState state;
        state.BeginListing(kListFormatDetect);
        state.clock = [] { return kNow; };
        state.showDotFiles = true;
        state.showLinks = true;
        return state;
    }
};

std::string Unix(int i) {
    const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun"};
    return std::string(i % 5 == 0 ? "drwxr-xr-x" : "-rw-r--r--") + " 1 user" + std::to_string(i % 3) +
           " staff " + std::to_string(i * 37) + " " + months[i % 6] + " " + std::to_string(1 + i % 28) +
           (i % 2 == 0 ? " 2019 " : " 08:15 ") + (i % 11 == 0 ? "." : "") + "name" + std::to_string(i);
}

std::string Dos(int i) {
    return "02-10-26  08:15AM  " + (i % 4 == 0 ? std::string("<DIR>") : std::to_string(i * 13)) + "  dos" +
           std::to_string(i);
}

// Lines of each kind, from `from` on.
std::vector<std::string> Lines(std::string (*line)(int), int from, int count) {
    std::vector<std::string> lines;
    for (int i = from; i < from + count; ++i)
        lines.push_back(line(i));
    return lines;
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// What the entries and the parser's state say, one text per entry and one for the state.
std::vector<std::string> Outcome(CFileInfoList& list, const ListingParseState& state, int format) {
    std::vector<std::string> seen;
    FileInfoClass* entry = nullptr;
    for (int position = 0; list.GetNext(&entry, &position);) {
        seen.push_back(std::string(entry->name.Text()) + "|" +
                       CFStringGetQString(entry->cname.Get()).toStdString() + "|" +
                       std::to_string(entry->size) + "|" + std::to_string(entry->attrib) + "|" +
                       std::to_string(TimespecFromUTCDateTime(entry->time).tv_sec) + "|" +
                       (entry->user.Text() ? entry->user.Text() : "") + "|" +
                       (entry->perm.Text() ? entry->perm.Text() : ""));
    }
    std::string tail = "format " + std::to_string(format) + " error " + std::to_string(state.parseError) +
                       " waiting " + state.vmsPendingName + " refused " + std::to_string(state.refusedNames) +
                       " links " + std::to_string(state.links) + " date";
    for (int part : state.folderDate)
        tail += " " + std::to_string(part);
    seen.push_back(tail);
    return seen;
}

TEST_F(ListingChunkParserTest, ChunksEndAsALineByLineParse) {
    std::vector<std::string> vms;
    for (int i = 0; i < 1500; ++i) {
        const std::string name = "VMS" + std::to_string(i) + (i % 3 == 0 ? ".DIR;1" : ".DAT;1");
        const std::string data = "  3/4  2-MAR-2016 17:45:00  [SYS,ME]  (RWED,RWED,,)";
        if (i % 2 == 0) { // the name alone, its data on the next line
            vms.push_back(name);
            vms.push_back(data);
        } else {
            vms.push_back(name + data);
        }
    }
    std::vector<std::string> withLinks = Lines(Unix, 0, 5000);
    for (int at : {4200, 3000, 2999})
        withLinks.insert(withLinks.begin() + at,
                         "lrwxrwxrwx 1 u g 8 Jan 1 2020 link" + std::to_string(at) + " -> /srv");
    // The reads below end a chunk every 700 lines from the 1,000th on: links at a chunk's first and last
    // lines, and a chunk that holds nothing before its link.
    std::vector<std::string> linksAtEdges = Lines(Unix, 0, 5000);
    for (int at : {1000, 2099, 2100, 2101, 2800})
        linksAtEdges[static_cast<size_t>(at)] = "lrwxrwxrwx 1 u g 8 Jan 1 2020 edge" + std::to_string(at) + " -> /srv";
    std::vector<std::string> withParent = Lines(Unix, 0, 6000);
    withParent.insert(withParent.begin() + 3100, "drwxr-xr-x 5 u g 4096 Feb 10 08:15 ..");
    withParent.insert(withParent.begin() + 2000, "-rw-r--r-- 1 u g 3 Feb 10 08:15 x/y");
    withParent.insert(withParent.begin() + 5000, "drwxr-xr-x 2 u g 4096 Feb 10 08:15 /etc");
    const struct Case {
        const char* what;
        std::vector<std::string> lines;
    } cases[] = {
        {"a short listing", Lines(Unix, 0, 700)},
        {"a long UNIX listing with a parent line and refused names", withParent},
        {"the format changes part-way", Join({Lines(Unix, 0, 2500),
                                              {"total 0", ""},
                                              Lines(Dos, 0, 3000),
                                              {"total 1"},
                                              Lines(Unix, 2500, 1500)})},
        {"VMS lines after UNIX ones", Join({Lines(Unix, 0, 1800), vms, Lines(Unix, 1800, 900)})},
        {"links part-way", withLinks},
        {"links at a chunk's edges", linksAtEdges},
        {"a line no format reads part-way",
         Join({Lines(Unix, 0, 1100), {"garbage"}, Lines(Unix, 1100, 4000)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListingParseState one = State();
        int oneFormat = kListFormatDetect;
        CFileInfoList oneList;
        for (const std::string& text : c.lines) {
            std::string line = text;
            ASSERT_TRUE(ParseListingLineInTurn(one, &oneFormat, line.data(), &oneList));
        }

        ListingParseState chunked = State();
        int chunkedFormat = kListFormatDetect;
        CFileInfoList chunkedList;
        ListingChunkParser parser(&chunked, &chunkedFormat, &chunkedList);
        parser.MakeCopies(true);
        int read = 0;
        for (const std::string& text : c.lines) {
            std::string line = text;
            ASSERT_TRUE(parser.Line(line.data()));
            if (++read % 700 == 0) // a read's worth has come
                ASSERT_TRUE(parser.Update());
        }
        ASSERT_TRUE(parser.Finish());
        EXPECT_FALSE(parser.Pending());
        EXPECT_EQ(Outcome(chunkedList, chunked, chunkedFormat), Outcome(oneList, one, oneFormat));
        // The count of links is what spares a listing without any the walk that resolves them.
        int aliases = 0;
        FileInfoClass* each = nullptr;
        for (int position = 0; oneList.GetNext(&each, &position);)
            aliases += (each->attrib & kAttribAlias) != 0 ? 1 : 0;
        EXPECT_EQ(one.links, aliases);

        // Where the threads made copies, they are copies of the entries at their places, up to a chunk's
        // first link, which none is made of.
        const int count = chunkedList.GetCount();
        const auto entryAt = [&](int at) {
            FileInfoClass* entry = nullptr;
            EXPECT_TRUE(chunkedList.GetNext(&entry, &at));
            return entry;
        };
        int copied = 0, links = 0;
        for (int at = 0; at < count;) {
            bool link = false;
            const ListingParts::Entries made = parser.TakeCopies(at, static_cast<size_t>(count - at), &link);
            for (const auto& copy : made) {
                const FileInfoClass* entry = entryAt(at++);
                EXPECT_STREQ(copy->name.Text(), entry->name.Text());
                EXPECT_EQ(copy->size, entry->size);
                EXPECT_EQ(entry->attrib & kAttribAlias, 0u);
                ++copied;
            }
            if (link) {
                EXPECT_NE(entryAt(at)->attrib & kAttribAlias, 0u) << at;
                ++at;
                ++links;
            } else if (made.empty()) {
                const int next = parser.CopiesFrom(at);
                ASSERT_GT(next, at);
                at = std::min(next, count);
            }
        }
        const bool linked = std::any_of(c.lines.begin(), c.lines.end(),
                                        [](const std::string& line) { return line.rfind("lrwx", 0) == 0; });
        EXPECT_EQ(links > 0, linked);
        // None where the lines were parsed one by one: a short listing, and chunks parsed again in turn.
        if (c.lines.size() > 1000)
            EXPECT_GT(copied, 0);
        else
            EXPECT_EQ(copied, 0);
    }
}

// The copies stop being wanted (a pane's parts stopped at a link) while chunks that make them are still
// with the threads: what those chunks copied goes with them, not kept until the listing ends.
TEST_F(ListingChunkParserTest, CopiesNoLongerWantedAreNotKeptFromChunksStillParsing) {
    ListingParseState state = State();
    int format = kListFormatDetect;
    CFileInfoList list;
    ListingChunkParser parser(&state, &format, &list);
    parser.MakeCopies(true);
    for (const std::string& text : Lines(Unix, 0, 5000)) {
        std::string line = text;
        ASSERT_TRUE(parser.Line(line.data()));
    }
    ASSERT_TRUE(parser.Update()); // the last lines go to the threads, made to copy
    parser.MakeCopies(false);
    ASSERT_TRUE(parser.Finish());
    EXPECT_EQ(list.GetCount(), 5000);
    EXPECT_EQ(parser.CopiesFrom(0), INT_MAX);
    bool link = true;
    EXPECT_TRUE(parser.TakeCopies(1000, 4000, &link).empty());
    EXPECT_FALSE(link);
}

} // namespace
