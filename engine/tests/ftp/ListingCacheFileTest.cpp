// The listing file of WebDAV and S3 listings: what is written reads back the same, names holding the field
// mark or the escape character survive, empty fields keep their place, and bad records end the read.
#include "engine/ftp/ListingCacheFile.h"
#include "engine/ftp/CFtpClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File TempFile(const std::string& contents = {}) {
    File file(std::tmpfile());
    if (file && !contents.empty()) {
        std::fputs(contents.c_str(), file.get());
        std::rewind(file.get());
    }
    return file;
}

// What the writer puts out, and its result.
std::string Written(CFtpClient& client, CFileInfoList& list, bool* ok) {
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    *ok = WriteListingCacheRecord(&client, &list, out);
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
}

UTCDateTime Date(UInt16 high, UInt32 low, UInt16 fraction) {
    UTCDateTime date{};
    date.highSeconds = high;
    date.lowSeconds = low;
    date.fraction = fraction;
    return date;
}

} // namespace

TEST(ListingCacheFile, EntriesRoundTripWithAwkwardNamesAndEmptyFields) {
    struct Case {
        const char* name;
        const char* user;
        UInt64 size;
        UInt32 attrib;
        UTCDateTime date;
    };
    const Case cases[] = {
        {"plain.txt", "alice", 1234, 0, Date(0, 3800000000u, 0)},
        {"back`quote`name", "bob", 0, 4, Date(1, 7, 0x8000)},
        {"100%25 and %60 literally%", "carol%", 18446744073709551615ull, 36,
         Date(0xFFFF, 0xFFFFFFFFu, 0xFFFF)},
        {"empty owner", "", 5, 0, Date(0, 1, 0)},
        {"line\nbreak\rname", "d`ave", 9, 0, Date(0, 2, 0)},
        {"Übergröße.bin", "émile", 77, 0, Date(0, 3, 0)},
    };
    auto owned = std::make_unique<CFtpClient>(); // large: never on the stack
    CFtpClient& client = *owned;
    CFileInfoList written;
    written.Add(new FileInfoClass("..", 0, 4, static_cast<const UTCDateTime*>(nullptr), "x", "y", ""));
    for (const Case& c : cases)
        written.Add(new FileInfoClass(c.name, c.size, c.attrib, &c.date, c.user, "grp", "-rw-r--r--"));

    bool ok = false;
    const std::string text = Written(client, written, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(text.find(".."), std::string::npos) << text;
    // One line per entry but "..": no name may add or break a line.
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), std::size(cases));
    EXPECT_NE(text.find("`back%60quote%60name`bob`"), std::string::npos) << text;

    File file = TempFile(text);
    CFileInfoList read;
    ASSERT_TRUE(ReadListingCache(&client, &read, file.get()));
    ASSERT_EQ(read.GetCount(), static_cast<int>(std::size(cases)));
    FileInfoClass* e = nullptr;
    int pos = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(read.GetNext(&e, &pos));
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(e->name.Text(), c.name);
        EXPECT_STREQ(e->user.Text(), c.user);
        EXPECT_EQ(e->size, c.size);
        EXPECT_EQ(e->attrib, c.attrib);
        EXPECT_EQ(std::memcmp(&e->time, &c.date, sizeof c.date), 0);
        // The shown name comes through the server's encoding (UTF-8 without a server record).
        EXPECT_EQ(CFStringGetQString(e->cname.Get()).toStdString(), std::string(c.name));
    }
}

TEST(ListingCacheFile, EmptyListsAndFilesAndBadRecords) {
    auto owned = std::make_unique<CFtpClient>();
    CFtpClient& client = *owned;
    CFileInfoList onlyParent;
    onlyParent.Add(new FileInfoClass("..", 0, 4, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    bool ok = false;
    EXPECT_EQ(Written(client, onlyParent, &ok), "");
    EXPECT_TRUE(ok);
    CFileInfoList empty;
    EXPECT_EQ(Written(client, empty, &ok), "");
    EXPECT_TRUE(ok);
    File file = TempFile();
    CFileInfoList none;
    EXPECT_TRUE(ReadListingCache(&client, &none, file.get()));
    EXPECT_EQ(none.GetCount(), 0);

    // A file written before names were escaped: "%" that starts no escape stays, every record reads.
    struct Case {
        std::string text;
        bool ok;
        int entries; // read before the result
    };
    const Case cases[] = {
        {"`a%b`u`1`2`3`\n`c`v`4`5`6`\n", true, 2},
        {"`a`u`1`2`3`", true, 1},               // last line without its line end
        {"`a`u`1`2`3`\n`b`u`1`2`\n", false, 1}, // a field missing
        {"`a`u`x`2`3`\n", false, 0},            // not a number
        {"a`u`1`2`3`\n", false, 0},             // no leading mark
        {"`a`u`1`2`3`\n\n", false, 1},          // an empty line is no record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        File in = TempFile(c.text);
        CFileInfoList list;
        EXPECT_EQ(ReadListingCache(&client, &list, in.get()), c.ok);
        EXPECT_EQ(list.GetCount(), c.entries);
    }
    File percent = TempFile("`a%b`u`1`2`3`\n");
    CFileInfoList list;
    ASSERT_TRUE(ReadListingCache(&client, &list, percent.get()));
    FileInfoClass* e = nullptr;
    int pos = 0;
    ASSERT_TRUE(list.GetNext(&e, &pos));
    EXPECT_STREQ(e->name.Text(), "a%b");

    // A line longer than the reader takes is refused, not read as two records.
    File longLine = TempFile("`" + std::string(kListingCacheLineMax + 10, 'n') + "`u`1`2`3`\n");
    CFileInfoList cut;
    EXPECT_FALSE(ReadListingCache(&client, &cut, longLine.get()));
    EXPECT_EQ(cut.GetCount(), 0);
}
