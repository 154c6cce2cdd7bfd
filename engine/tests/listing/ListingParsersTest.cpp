// The listing line parsers against lines of real servers, under a fixed time zone and a fixed "now".
#include "engine/ftp/ListingParsers.h"
#include "engine/ftp/ListingLineBuffer.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/files/TextConversion.h"
#include "platform/files/FileDates.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Seconds of a UTC calendar moment (the tests run with TZ=UTC0).
int64_t At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    // Zeroed first, so the fields not set below (day of week, day of year, daylight flag) hold no
    // garbage. The year counts from 1900 and the month from 0, so At(2026, 1, 5) stores 126 and 0.
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // timegm reads the fields as UTC whatever the zone, so At(2026, 6, 15, 12) is noon of 15 June
    // 2026 in UTC seconds.
    return static_cast<int64_t>(timegm(&t));
}

// The default "now" of the cases. Unix lines with a time of day but no year get their year from
// it: "Jan 5 12:00" becomes 5 January 2026, and "Jun 16 09:30", the next day, also stays in 2026.
const int64_t kMidJune2026 = At(2026, 6, 15, 12);

class ListingParsers : public ::testing::Test {
protected:
    // Runs once before any test of the suite. setenv with overwrite 1 forces TZ to UTC0, and tzset
    // makes the C library read it again, so the parsers' local-time conversions agree with the UTC
    // seconds that At computes. The shared converters are made here, before any case parses a
    // name.
    static void SetUpTestSuite() {
        setenv("TZ", "UTC0", 1);
        tzset();
        CreateSharedConverters();
    }

    // Begins a listing in the given format (0 asks for detection) and swaps the clock for one
    // returning the fixed moment, captured by value, so year guessing never depends on the real
    // date.
    ListingParseState State(int format, int64_t now = kMidJune2026) {
        ListingParseState state;
        state.BeginListing(format);
        state.clock = [now] { return now; };
        return state;
    }

    // Parses a copy of the line (the parsers write into it).
    static bool Parse(ListingParseState& state, const std::string& line, CFileInfoList* list) {
        // The line is copied into a writable buffer with its terminating 0 because
        // ParseListingLine writes into the text, and the cases hold string literals that must stay
        // intact for later cases and traces.
        std::vector<char> copy(line.begin(), line.end());
        copy.push_back(0);
        return ParseListingLine(state, copy.data(), list);
    }

    // The entry's shown name, from cname, is converted to UTF-8 text. For the Latin-1 case, the
    // raw name "caf\xe9" shows as "caf\xc3\xa9".
    static std::string Display(const FileInfoClass* entry) {
        return CFStringGetQString(entry->cname.Get()).toStdString();
    }
};

// One listing line, the options and "now" it is parsed under, and the single entry it must give.
struct Case {
    const char* what;
    int format; // 0: detected from the line
    // These are copied into state.showDotFiles and state.showLinks. Without them, the ".profile"
    // line and the "lnk -> target" line give no entry.
    bool showDot, showLinks;
    const char* line;
    int64_t now;
    // Expected: no entry when name is NULL.
    const char* name;
    // The shown name can differ from the stored name: a link stores "lnk -> target" but shows
    // "lnk", and Latin-1 bytes show converted.
    const char* display;
    // Some sizes are deliberately odd: a size of all ones (18446744073709551615) is expected as 0,
    // and the DOS size -2147483648 as 2147483648.
    UInt64 size;
    UInt32 attrib;
    // 0 means the entry's time must be unset (checked with UTCDateTimeIsSet), as for bare names.
    int64_t time;
    const char* user;
    const char* group;
    const char* perm;
};

// Year rule traced: with now at 1 January 2027 10:00, "Dec 31 12:00" would fall after tomorrow in
// 2027, so it becomes 2026. A written-out year, "Dec 31 2026", is kept even when it lies ahead.
TEST_F(ListingParsers, LinesOfRealServersBecomeEntries) {
    // Formats without owner fields (DOS, bare names, Unix without link count) are expected to
    // carry blank placeholders for user and group rather than empty text. The DOS cases also check
    // the 12 AM/PM rule: "12:30PM" is 12:30 and "12:10AM" is 00:10.
    const Case cases[] = {
        {"unix folder, time of this year", 0, false, false,
         "drwxr-xr-x   2 user  group     4096 Jan  5 12:00 docs", kMidJune2026, "docs", "docs", 0,
         kAttribFolder, At(2026, 1, 5, 12), "user", "group", "drwxr-xr-x"},
        {"unix without group, a year, a name with a blank", 0, false, false,
         "-rw-r--r-- 1 user 1234 Mar 3 2009 a b.txt", kMidJune2026, "a b.txt", "a b.txt", 1234, 0,
         At(2009, 3, 3), "user", "", "-rw-r--r--"},
        {"unix link hidden without option 2", 0, false, false, "lrwxrwxrwx 1 u g 7 Jan 1 2001 lnk -> target",
         kMidJune2026, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
        {"unix link shown with option 2", 0, false, true, "lrwxrwxrwx 1 u g 7 Jan 1 2001 lnk -> target",
         kMidJune2026, "lnk -> target", "lnk", 7, kAttribAlias, At(2001, 1, 1), "u", "g", "lrwxrwxrwx"},
        {"unix date after tomorrow is last year's", 0, false, false,
         "-rw-r--r-- 1 u g 10 Dec 31 12:00 eve.txt", At(2027, 1, 1, 10), "eve.txt", "eve.txt", 10, 0,
         At(2026, 12, 31, 12), "u", "g", "-rw-r--r--"},
        {"unix date of tomorrow stays this year", 0, false, false, "-rw-r--r-- 1 u g 10 Jun 16 09:30 t.txt",
         kMidJune2026, "t.txt", "t.txt", 10, 0, At(2026, 6, 16, 9, 30), "u", "g", "-rw-r--r--"},
        {"unix numeric owner and group", 0, false, false, "-rw-r--r-- 1 1000 1000 77 Feb 2 2020 n.bin",
         kMidJune2026, "n.bin", "n.bin", 77, 0, At(2020, 2, 2), "1000", "1000", "-rw-r--r--"},
        {"unix numeric group before the size", 1, false, false, "-rw-r--r-- 1 500 500 10 Jan 5 2010 g.txt",
         kMidJune2026, "g.txt", "g.txt", 10, 0, At(2010, 1, 5), "500", "500", "-rw-r--r--"},
        {"unix numeric owner without group", 1, false, false, "-rw-r--r-- 1 500 1234 Mar 3 2009 a.txt",
         kMidJune2026, "a.txt", "a.txt", 1234, 0, At(2009, 3, 3), "500", "", "-rw-r--r--"},
        {"unix size day month time name without group", 1, false, false,
         "-rw-r--r-- 1 user 1234 5 Jan 12:00 x", kMidJune2026, "x", "x", 1234, 0, At(2026, 1, 5, 12), "user",
         "", "-rw-r--r--"},
        {"unix written-out year after tomorrow is kept", 1, false, false,
         "-rw-r--r-- 1 u g 10 Dec 31 2026 planned.txt", kMidJune2026, "planned.txt", "planned.txt", 10, 0,
         At(2026, 12, 31), "u", "g", "-rw-r--r--"},
        {"unix group with a blank", 1, false, false, "-rw-r--r-- 1 owner domain users 512 Apr 9 2019 w.doc",
         kMidJune2026, "w.doc", "w.doc", 512, 0, At(2019, 4, 9), "owner", "domain", "-rw-r--r--"},
        {"unix size day month time name", 1, false, false, "-rw-r--r-- 1 user group 1234 5 Jan 12:00 x",
         kMidJune2026, "x", "x", 1234, 0, At(2026, 1, 5, 12), "user", "group", "-rw-r--r--"},
        {"unix one padding blank after a year", 1, false, false, "-rw-r--r-- 1 u g 10 Jan 5 2009  spaced",
         kMidJune2026, "spaced", "spaced", 10, 0, At(2009, 1, 5), "u", "g", "-rw-r--r--"},
        {"unix blanks after a time belong to the name", 1, false, false,
         "-rw-r--r-- 1 u g 10 Jan 5 12:00  two", kMidJune2026, " two", " two", 10, 0, At(2026, 1, 5, 12), "u",
         "g", "-rw-r--r--"},
        {"unix size of all ones", 1, false, false, "-rw-r--r-- 1 u g 18446744073709551615 Jan 5 2010 huge",
         kMidJune2026, "huge", "huge", 0, 0, At(2010, 1, 5), "u", "g", "-rw-r--r--"},
        {"unix dot file hidden without option 1", 1, false, false, "-rw------- 1 u g 5 Jan 5 2010 .profile",
         kMidJune2026, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
        {"unix dot file shown with option 1", 1, true, false, "-rw------- 1 u g 5 Jan 5 2010 .profile",
         kMidJune2026, ".profile", ".profile", 5, kAttribHidden, At(2010, 1, 5), "u", "g", "-rw-------"},
        {"unix Latin-1 name", 1, false, false, "-rw-r--r-- 1 u g 3 Jan 5 2010 caf\xe9", kMidJune2026,
         "caf\xe9", "caf\xc3\xa9", 3, 0, At(2010, 1, 5), "u", "g", "-rw-r--r--"},
        {"unix without link count", 0, false, false, "-rw-r--r--    folder     1234 Jan  5 12:00 notes.txt",
         kMidJune2026, "notes.txt", "notes.txt", 1234, 0, At(2026, 1, 5, 12), " ", " ", "-rw-r--r--"},
        {"unix without link count, dot file kept unflagged", 4, true, false,
         "-rw-r--r-- 2 folder 9 Jan 5 2011 .hidden", kMidJune2026, ".hidden", ".hidden", 9, 0, At(2011, 1, 5),
         "  ", " ", "-rw-r--r--"},
        {"dos folder, PM", 0, false, false, "01-31-14  09:05PM       <DIR>          Photos", kMidJune2026,
         "Photos", "Photos", 0, kAttribFolder, At(2014, 1, 31, 21, 5), " ", " ", ""},
        {"dos 12 PM is noon", 0, false, false, "03-04-21  12:30PM                 1024 noon.txt",
         kMidJune2026, "noon.txt", "noon.txt", 1024, 0, At(2021, 3, 4, 12, 30), " ", " ", ""},
        {"dos 12 AM is midnight", 0, false, false, "03-04-21  12:10AM                    7 midnight.txt",
         kMidJune2026, "midnight.txt", "midnight.txt", 7, 0, At(2021, 3, 4, 0, 10), " ", " ", ""},
        {"dos 24-hour time, 4-digit year, name with blanks", 0, false, false,
         "12-24-1999  23:59                 42 Program Files.txt", kMidJune2026, "Program Files.txt",
         "Program Files.txt", 42, 0, At(1999, 12, 24, 23, 59), " ", " ", ""},
        {"dos negative size is a large unsigned one", 0, false, false,
         "05-06-20  01:00AM  -2147483648 big.iso", kMidJune2026, "big.iso", "big.iso", 2147483648ULL, 0,
         At(2020, 5, 6, 1), " ", " ", ""},
        {"vms file", 0, false, false, "README.TXT;1   4/8   20-JAN-2014 10:11:12  [SYS,ME]  (RWED,RWED,RE,)",
         kMidJune2026, "README.TXT;1", "README.TXT;1", 2048, 0, At(2014, 1, 20, 10, 11, 12), "[SYS,ME]", " ",
         "-rwxrwxr-x"},
        {"vms folder without seconds", 0, false, false,
         "SUB.DIR;1  1/3  1-FEB-2015 08:00  [SYS,ME]  (RWE,RE,,)", kMidJune2026, "SUB", "SUB", 0,
         kAttribFolder, At(2015, 2, 1, 8), "[SYS,ME]", " ", "-rwxr-x---"},
        {"vms heading", 3, false, false, "Directory DISK$USER:[ME]", kMidJune2026, nullptr, nullptr, 0, 0, 0,
         nullptr, nullptr, nullptr},
        {"bare name", 5, false, false, "file.txt", kMidJune2026, "file.txt", "file.txt", 0, 0, 0, " ", " ",
         ""},
        {"bare folder name", 5, false, false, "pub/", kMidJune2026, "pub", "pub", 0, kAttribFolder, 0, " ",
         " ", ""},
        {"bare empty line", 5, false, false, "", kMidJune2026, nullptr, nullptr, 0, 0, 0, nullptr, nullptr,
         nullptr},
    };
    // Each case gets a fresh state, so neither a detected format nor a pending VMS name carries
    // over from the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListingParseState state = State(c.format, c.now);
        state.showDotFiles = c.showDot;
        state.showLinks = c.showLinks;
        CFileInfoList list;
        const bool ok = Parse(state, c.line, &list);
        // For hidden lines only the emptiness of the list is checked, not the return value. The
        // VMS heading and the empty bare line are in this group too.
        if (c.name == nullptr) {
            EXPECT_EQ(list.GetCount(), 0);
            continue;
        }
        // On failure the parse error number is printed beside the case name.
        ASSERT_TRUE(ok) << "error " << state.parseError;
        EXPECT_EQ(state.parseError, kParseOk);
        // A shown line gives exactly one entry.
        ASSERT_EQ(list.GetCount(), 1);
        FileInfoClass* e = nullptr;
        int pos = 0;
        // GetNext walks the list with an int cursor that starts at 0.
        ASSERT_TRUE(list.GetNext(&e, &pos));
        EXPECT_STREQ(e->name.Text(), c.name);
        EXPECT_EQ(Display(e), c.display);
        EXPECT_EQ(e->size, c.size);
        EXPECT_EQ(e->attrib, c.attrib);
        // A case time of 0 means the time must be left unset rather than be the epoch.
        if (c.time == 0)
            EXPECT_FALSE(UTCDateTimeIsSet(e->time));
        else
            EXPECT_EQ(UnixSecondsFromUTCDateTime(e->time), c.time);
        // VMS lines are expected to put the [group,member] text in user and a permission string
        // made from the protection groups in perm. DOS lines expect an empty perm.
        EXPECT_STREQ(e->user.Text(), c.user);
        EXPECT_STREQ(e->group.Text(), c.group);
        EXPECT_STREQ(e->perm.Text(), c.perm);
    }
}

// Each case gets a fresh state. Format 9, which is none of the known formats, is expected to fail
// the same way as a malformed line.
TEST_F(ListingParsers, LinesNotUnderstoodFailWithError12AndAddNothing) {
    const struct {
        int format;
        const char* line;
    } cases[] = {
        {0, "total 12"},
        {0, "#!weird"},
        {1, "drwxr-xr-x 2 user group 4096 Jan 5"},
        {1, "-rw-r--r-- 1 u g 10 Jan 5 12:00 "},
        {1, "-rw-r--r-- 1 u g 10 Jan 5 2010"},     // no name
        {1, "-rw-r--r-- 1 500 500 10 Jan 5 2010"}, // no name, numeric group
        {1, "-rw-r--r-- 1 u 10 Jan 5 12:00"},      // no name, no group
        {2, "01-31-14  09:05PM       <DIR>"},
        {2, "garbage"},
        {3, "Total of 5 files, 100/200 blocks."},
        {3, "NAME.TXT;1 12 20-JAN"},
        {4, "-rw-r--r-- folder 10 Jan 5"},
        {9, "-rw-r--r-- 1 u g 10 Jan 5 2010 x"},
    };
    // Every line must return false, report kParseNotUnderstood and add nothing. This includes
    // "total 12" under detection and Unix lines cut before the name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ListingParseState state = State(c.format);
        CFileInfoList list;
        EXPECT_FALSE(Parse(state, c.line, &list));
        EXPECT_EQ(state.parseError, kParseNotUnderstood);
        EXPECT_EQ(list.GetCount(), 0);
    }
}

// A VMS name too long to share its line with its data comes alone, and the data follows on the
// next line.
TEST_F(ListingParsers, VmsNameAloneWaitsForItsDataOnTheNextLine) {
    ListingParseState state = State(kListFormatDetect);
    CFileInfoList list;
    // The lone name is refused with kParseVmsNameOnly. The name must be held in the state, since
    // the list stays empty.
    EXPECT_FALSE(Parse(state, "VERY_LONG_FILE_NAME.TXT;1", &list));
    EXPECT_EQ(state.parseError, kParseVmsNameOnly);
    // Resetting the format to detection must not lose the pending name.
    state.listFormat = kListFormatDetect; // what the retrieval does after a failed line
    // The data line completes the held name. "3/4" gives 3 used blocks of 512 bytes, 1536 in all,
    // and "(RWED,RWED,,)" gives "-rwxrwx---".
    ASSERT_TRUE(Parse(state, "        3/4     2-MAR-2016 17:45:00  [SYS,ME]  (RWED,RWED,,)", &list));
    ASSERT_EQ(list.GetCount(), 1);
    FileInfoClass* e = list.FindByName("VERY_LONG_FILE_NAME.TXT;1");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->size, 3u * 512);
    EXPECT_EQ(UnixSecondsFromUTCDateTime(e->time), At(2016, 3, 2, 17, 45));
    EXPECT_STREQ(e->perm.Text(), "-rwxrwx---");
}

// A name-only line followed by another name: the first name is kept as an entry without data, and the
// data line that follows belongs to the second name instead of being read as another format.
TEST_F(ListingParsers, TwoVmsNamesAloneInARowKeepBoth) {
    // The return value is ignored on purpose: a lone name fails, and only the final list and error
    // are checked.
    ListingParseState state = State(kListFormatDetect);
    CFileInfoList list;
    const char* lines[] = {"FIRST_LONG_FILE_NAME.TXT;1", "SECOND_LONG_NAME.DIR;1",
                           "        3/4     2-MAR-2016 17:45:00  [SYS,ME]  (RWED,RWED,,)",
                           "THIRD.TXT;2  1/1  5-MAY-2015 10:00:00 [A,B] (RWED,,,)"};
    // After any failed line the format is reset to detection, as a retrieval would do.
    for (const char* line : lines) {
        Parse(state, line, &list);
        if (state.parseError != kParseOk)
            state.listFormat = kListFormatDetect; // what the retrieval does after a failed line
    }
    // There are three entries. The first name stays without size or time. The second gets the data
    // line, its ".DIR;1" dropped and the entry marked as a folder. The third is a complete line.
    ASSERT_EQ(list.GetCount(), 3);
    const FileInfoClass* first = list.FindByName("FIRST_LONG_FILE_NAME.TXT;1");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->size, 0u);
    EXPECT_FALSE(UTCDateTimeIsSet(first->time));
    const FileInfoClass* second = list.FindByName("SECOND_LONG_NAME");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->attrib, kAttribFolder);
    EXPECT_EQ(UnixSecondsFromUTCDateTime(second->time), At(2016, 3, 2, 17, 45));
    EXPECT_STREQ(second->perm.Text(), "-rwxrwx---");
    ASSERT_NE(list.FindByName("THIRD.TXT;2"), nullptr);
    // The last line leaves no error behind.
    EXPECT_EQ(state.parseError, kParseOk);
}

// A lone word that looked like a VMS name, followed by a line of another form: that line is no second VMS
// name (it has no version), so it is read in its own form rather than split into a made-up entry.
TEST_F(ListingParsers, LineAfterALoneWordIsReadInItsOwnForm) {
    // This local Case shadows the file-level one and lists the expected names in list order.
    struct Case {
        const char* what;
        std::vector<const char*> lines;
        std::vector<const char*> names; // the entries, in order
    } cases[] = {
        {"unix line", {"README", "-rw-r--r-- 1 u g 10 Jan 5 2010 f.txt"}, {"f.txt"}},
        {"unix line without link count", {"README", "drwxr-xr-x folder 0 Jan 5 2010 sub"}, {"sub"}},
        {"vms error line", {"SECRET.DAT;1", "   %RMS-E-PRV, insufficient privilege"}, {"SECRET.DAT;1"}},
        {"vms name then its data",
         {"A.TXT;1", "B.DIR;1", "  3/4  2-MAR-2016 17:45:00  [SYS,ME]  (RWED,RWED,,)"},
         {"A.TXT;1", "B"}},
    };
    // A fresh state for each sequence, so a pending name never leaks between cases.
    for (const auto& k : cases) {
        ListingParseState state = State(kListFormatDetect);
        CFileInfoList list;
        for (const char* line : k.lines) {
            Parse(state, line, &list);
            if (state.parseError != kParseOk)
                state.listFormat = kListFormatDetect; // what the retrieval does after a failed line
            // A line not understood is cleared back to ok, as a retrieval that skips the line
            // would go on. kParseVmsNameOnly is left as it is.
            if (state.parseError == kParseNotUnderstood)
                state.parseError = kParseOk;
        }
        std::vector<std::string> names;
        FileInfoClass* e = nullptr;
        int pos = 0;
        // The names are collected unsorted, so the order of the entries is checked too.
        while (list.GetNext(&e, &pos))
            names.emplace_back(e->name.Text());
        EXPECT_EQ(names, std::vector<std::string>(k.names.begin(), k.names.end())) << k.what;
    }
}

// Both states hold a lone name at the same time. Each data line must complete its own state's
// name, showing that the pending name lives in the ListingParseState and is not shared.
TEST_F(ListingParsers, TwoClientsListingVmsAtOnceKeepTheirOwnPendingNames) {
    ListingParseState a = State(kListFormatVms), b = State(kListFormatVms);
    CFileInfoList listA, listB;
    EXPECT_FALSE(Parse(a, "ALPHA_LONG_NAME.DAT;2", &listA));
    EXPECT_FALSE(Parse(b, "BRAVO_LONG_NAME.DIR;1", &listB));
    ASSERT_TRUE(Parse(a, "  1/1  5-MAY-2015 10:00:00 [A,B] (RWED,,,)", &listA));
    ASSERT_TRUE(Parse(b, "  1/1  6-MAY-2015 11:00:00 [C,D] (RE,,,)", &listB));
    ASSERT_NE(listA.FindByName("ALPHA_LONG_NAME.DAT;2"), nullptr);
    FileInfoClass* folder = listB.FindByName("BRAVO_LONG_NAME");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->attrib, kAttribFolder);
    // The owner comes from B's data line, not A's.
    EXPECT_STREQ(folder->user.Text(), "[C,D]");
}

// Both lines end in "..". Each parse succeeds, adds no entry, and records the date in folderDate
// as year, month, day, hour, minute.
TEST_F(ListingParsers, DotDotLineGivesTheFolderDateAndNoEntry) {
    for (const char* line : {"drwxr-xr-x 5 u g 4096 Feb 10 08:15 ..", "02-10-26  08:15AM  <DIR>  .."}) {
        SCOPED_TRACE(line);
        ListingParseState state = State(kListFormatDetect);
        CFileInfoList list;
        EXPECT_TRUE(Parse(state, line, &list));
        EXPECT_EQ(list.GetCount(), 0);
        // The stored year may be two digits or counted from 1900, and both readings are accepted.
        // The DOS "26" gives 2026, and a stored 126 also gives 2026. The Unix line takes its year
        // from the mid-June 2026 clock.
        const int year = state.folderDate[0] < 100 ? 2000 + state.folderDate[0] : 1900 + state.folderDate[0];
        EXPECT_EQ(year, 2026);
        EXPECT_EQ(state.folderDate[1], 2);
        EXPECT_EQ(state.folderDate[2], 10);
        EXPECT_EQ(state.folderDate[3], 8);
        EXPECT_EQ(state.folderDate[4], 15);
    }
}

// A name that is no item of the listed folder is left out and counted; a link's target may hold "/".
TEST_F(ListingParsers, NamesOfOtherFoldersAreLeftOutAndCounted) {
    // kept is the shown name expected, or null when the line must be left out.
    struct NameCase {
        const char* line;
        const char* kept; // NULL: left out
    } cases[] = {
        {"-rw-r--r-- 1 u g 3 Feb 10 08:15 x/y", nullptr},
        {"drwxr-xr-x 2 u g 4096 Feb 10 08:15 /etc", nullptr},
        {"02-10-26  08:15AM  <DIR>  a/b", nullptr},
        {"drwxr-xr-x 2 u g 4096 Feb 10 08:15 sub", "sub"},
        {"lrwxrwxrwx 1 u g 8 Feb 10 08:15 here -> /tmp/there", "here"},
    };
    // Dot files and links are shown, so only the slash in a name decides what is left out.
    ListingParseState state = State(kListFormatDetect);
    state.showDotFiles = true;
    state.showLinks = true;
    CFileInfoList list;
    int refused = 0;
    std::vector<std::string> kept;
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.line);
        // The format is reset before each line because the cases mix Unix and DOS lines.
        state.listFormat = kListFormatDetect;
        // Refused lines still count as parsed: the parse returns true but adds no entry.
        EXPECT_TRUE(Parse(state, c.line, &list));
        if (c.kept == nullptr)
            ++refused;
        else
            kept.push_back(c.kept);
    }
    std::vector<std::string> listed;
    FileInfoClass* entry = nullptr;
    // The shown names are compared, so the link is expected as "here" even though its target holds
    // slashes.
    for (int pos = 0; list.GetNext(&entry, &pos);)
        listed.push_back(Display(entry));
    EXPECT_EQ(listed, kept);
    // The count of refused lines here is 3, one for each null kept.
    EXPECT_EQ(state.refusedNames, refused);
    // Beginning a new listing resets the count of refused names.
    state.BeginListing(kListFormatDetect);
    EXPECT_EQ(state.refusedNames, 0);
}

// A client's names in its server's encoding, as the clients read them: bytes the encoding cannot read are
// read as Latin-1.
void ReadInEncoding(CFStringEncoding encoding, const char* name, CString* display) {
    // CFStringCreateWithBytes returns null when the bytes are not valid in the encoding. The retry
    // as Latin-1 then gives a string, because every byte is a Latin-1 character. Either result is
    // handed to CString::Adopt.
    const auto* bytes = reinterpret_cast<const UInt8*>(name);
    const auto length = static_cast<CFIndex>(std::strlen(name));
    CFStringRef made = CFStringCreateWithBytes(nullptr, bytes, length, encoding, false);
    if (made == nullptr)
        made = CFStringCreateWithBytes(nullptr, bytes, length, kCFStringEncodingISOLatin1, false);
    *display = CString::Adopt(made);
}

// A name of ASCII characters may be shown as it is, without a reading in the server's encoding, only where
// that reading gives the same text: the entries and the names left out are the same either way.
TEST_F(ListingParsers, AsciiNamesShownAsTheServersEncodingReadsThem) {
    // Six of these eight lines give entries. "x/y" is refused, and ".." gives no entry.
    const char* lines[] = {
        "-rw-r--r-- 1 u g 3 Feb 10 08:15 plain.txt",
        "-rw-r--r-- 1 u g 3 Feb 10 08:15 ab", // two bytes: one character in UTF-16
        "-rw-r--r-- 1 u g 3 Feb 10 08:15 name with blanks",
        "-rw-r--r-- 1 u g 3 Feb 10 08:15 caf\xC3\xA9",
        "-rw-r--r-- 1 u g 3 Feb 10 08:15 caf\xE9",
        "lrwxrwxrwx 1 u g 8 Feb 10 08:15 here -> /tmp/there",
        "-rw-r--r-- 1 u g 3 Feb 10 08:15 x/y",
        "-rw-r--r-- 1 u g 3 Feb 10 08:15 ..",
    };
    // This value is not among the named encodings of the loop. It is passed through both runs like
    // the others.
    const CFStringEncoding unknown = 0x0A01;
    for (const CFStringEncoding encoding :
         {kCFStringEncodingUTF8, kCFStringEncodingISOLatin1, kCFStringEncodingMacRoman,
          kCFStringEncodingASCII, kCFStringEncodingUnicode, unknown}) {
        SCOPED_TRACE(encoding);
        std::vector<std::string> shown[2];
        int refused[2] = {};
        // Each encoding is listed twice: once with every name read through makeDisplayName, and
        // once allowing ASCII names to be shown as they are wherever EncodingKeepsAscii allows it.
        for (const bool asIs : {false, true}) {
            ListingParseState state = State(kListFormatUnix);
            state.showLinks = true;
            state.makeDisplayName = [encoding](const char* name, CString* display) {
                ReadInEncoding(encoding, name, display);
            };
            state.displayKeepsAscii = asIs && EncodingKeepsAscii(encoding);
            CFileInfoList list;
            for (const char* line : lines)
                EXPECT_TRUE(Parse(state, line, &list)) << line;
            FileInfoClass* entry = nullptr;
            for (int pos = 0; list.GetNext(&entry, &pos);)
                shown[asIs].push_back(Display(entry));
            refused[asIs] = state.refusedNames;
        }
        // Both runs must agree on the names shown and on the number of names left out.
        EXPECT_EQ(shown[1], shown[0]);
        EXPECT_EQ(refused[1], refused[0]);
        ASSERT_EQ(shown[0].size(), 6u);
        // In UTF-16 the two bytes "ab" read as one character, so that name differs only for
        // kCFStringEncodingUnicode. The ASCII shortcut must therefore not apply there, or the two
        // runs would differ.
        EXPECT_EQ(shown[0][1] == "ab", encoding != kCFStringEncodingUnicode);
    }
}

// The same numeric-owner line is detected as Unix or as Unix without link count depending on the
// system text. Extra blanks after the permissions point to no link count. Lines too short to
// decide stay in detection, and the empty line is taken as VMS.
TEST_F(ListingParsers, FormatDetection) {
    const struct {
        const char* line;
        const char* system;
        int format;
    } cases[] = {
        {"drwxr-xr-x   2 user  group 4096 Jan  5 12:00 docs", "", kListFormatUnix},
        {"-rw-r--r-- folder 10 Jan 5 2010 x", "", kListFormatUnixNoLinkCount},
        {"-rw-r--r-- 1 1000 1000 10 Jan 5 2010 x", "UNIX Type: L8", kListFormatUnix},
        {"-rw-r--r-- 1 1000 1000 10 Jan 5 2010 x", "MACOS Peter's Server", kListFormatUnixNoLinkCount},
        {"-rw-r--r-- 1 1000 1000 10 Jan 5 2010 x", "", kListFormatUnix},
        {"-rw-r--r--        1 1000 1000 10 Jan 5 2010 x", "", kListFormatUnixNoLinkCount},
        {"-rw-r--r-- 1", "", kListFormatDetect},
        {"-rw-r--r-- 1 1000", "", kListFormatDetect},
        {"01-31-14  09:05PM  <DIR>  Photos", "", kListFormatDos},
        {"README.TXT;1 4/8 20-JAN-2014 10:11:12", "", kListFormatVms},
        {"$DISK1:[ME]", "", kListFormatVms},
        {"", "", kListFormatVms},
        {"#comment", "", kListFormatDetect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ListingParseState state = State(kListFormatDetect);
        state.systemText = c.system;
        EXPECT_EQ(DetectListingFormat(state, c.line), c.format);
    }
}

// A DOS path on a DOS listing gives the DOS style, which is kept for "/pub" as long as the listing
// stays DOS. A Unix listing switches it to Unix. A plain "/" under a Unix system leaves the style
// undecided.
TEST_F(ListingParsers, PathStyleFollowsTheFolderPath) {
    int style = DetectPathStyleFrom(kPathStyleGuess, kListFormatDos, "Windows_NT", "C:\\dir");
    EXPECT_EQ(style, kPathStyleDos);
    EXPECT_EQ(DetectPathStyleFrom(style, kListFormatDos, "Windows_NT", "/pub"), kPathStyleDos);
    EXPECT_EQ(DetectPathStyleFrom(style, kListFormatUnix, "Windows_NT", "/pub"), kPathStyleUnix);
    EXPECT_EQ(DetectPathStyleFrom(kPathStyleGuess, kListFormatVms, "VMS OpenVMS V8.4", "DISK$USER:[ME]"),
              kPathStyleVms);
    EXPECT_EQ(DetectPathStyleFrom(kPathStyleGuess, kListFormatUnix, "UNIX Type: L8", "/"), kPathStyleGuess);
}

// Month names match three letters without regard to case, and nothing longer. IsAllDigits holds
// for the empty string.
TEST_F(ListingParsers, Helpers) {
    EXPECT_EQ(MonthFromName("jan"), 1);
    EXPECT_EQ(MonthFromName("DEC"), 12);
    EXPECT_EQ(MonthFromName("Janet"), 0);
    EXPECT_EQ(MonthFromName(""), 0);
    EXPECT_TRUE(IsAllDigits(""));
    EXPECT_FALSE(IsAllDigits("12a"));
    // The first three protection groups fill the three permission triples, with E giving x:
    // "(RWED,RWED,RE,)" gives rwx rwx r-x. A fourth group is not used, and the leading parenthesis
    // may be missing.
    EXPECT_EQ(VmsProtectionToMode("(RWED,RWED,RE,)"), "-rwxrwxr-x");
    EXPECT_EQ(VmsProtectionToMode("(,,,RWED)"), "----------");
    EXPECT_EQ(VmsProtectionToMode("RW,R,R)"), "-rw-r--r--");
    EXPECT_EQ(VmsProtectionToMode(nullptr), "----------");
    // A writable array, because NextNonEmptyToken writes into the text while moving the cursor.
    char text[] = "a,,b";
    char* cursor = text;
    char endedBy = 0;
    // The empty token between the two commas is skipped. endedBy reports the delimiter that ended
    // each token, or 0 at the end, and once the text is used up the result is null.
    EXPECT_STREQ(NextNonEmptyToken(&cursor, ",", &endedBy), "a");
    EXPECT_EQ(endedBy, ',');
    EXPECT_STREQ(NextNonEmptyToken(&cursor, ",", &endedBy), "b");
    EXPECT_EQ(endedBy, 0);
    EXPECT_EQ(NextNonEmptyToken(&cursor, ",", &endedBy), nullptr);
}

// The bytes of a listing cut into lines, whatever the reads' sizes.
TEST(ListingLineBufferTest, LinesEndedByCrLfOrLfAndALastLineWithoutEnd) {
    // The listing mixes CRLF and LF endings, has an empty line, and ends without a line end.
    const std::string listing = "one\r\ntwo\nthree\r\n\r\nlast";
    // Feeding one byte at a time splits each "\r\n" across two reads, and the lines must come out
    // the same for every read size.
    for (size_t chunk : {size_t(1), size_t(2), size_t(5), listing.size()}) {
        SCOPED_TRACE(chunk);
        ListingLineBuffer buffer;
        std::vector<std::string> lines;
        auto collect = [&](char* line) {
            lines.emplace_back(line);
            return true;
        };
        for (size_t at = 0; at < listing.size(); at += chunk)
            ASSERT_TRUE(buffer.Append(listing.data() + at, std::min(chunk, listing.size() - at), collect));
        // Before Finish only the four ended lines arrive, including the empty one between
        // "three\r\n" and "\r\n".
        EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", ""}));
        // Finish delivers the unended last line.
        ASSERT_TRUE(buffer.Finish(collect));
        EXPECT_EQ(lines.back(), "last");
        EXPECT_EQ(lines.size(), 5u);
    }
}

TEST(ListingLineBufferTest, ALineLongerThanTheBufferIsDroppedWhole) {
    const std::string longLine(kListingLineBufferBytes + 100, 'x');
    const std::string listing = "before\r\n" + longLine + "\r\nafter\r\n" + longLine;
    ListingLineBuffer buffer;
    std::vector<std::string> lines;
    auto collect = [&](char* line) {
        lines.emplace_back(line);
        return true;
    };
    // The return values of Append and Finish are not checked here. Only the lines delivered and
    // the drop count matter.
    for (size_t at = 0; at < listing.size(); at += 4000)
        buffer.Append(listing.data() + at, std::min<size_t>(4000, listing.size() - at), collect);
    buffer.Finish(collect);
    // Both long lines are dropped, the second one at Finish, and the lines around them arrive
    // whole.
    EXPECT_EQ(lines, (std::vector<std::string>{"before", "after"}));
    // droppedLines counts each long line once, so the total is 2.
    EXPECT_EQ(buffer.droppedLines, 2);
}

} // namespace
