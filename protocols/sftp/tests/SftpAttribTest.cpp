/*
 * Checks the attribute record codec, its conversion to and from struct stat, and the text forms
 * used in listings and glob patterns. The decode cases build wire bytes with SftpBuffer put calls,
 * so each expected value can be traced straight from the bytes written. Fields whose flag bit is
 * clear must come back zero, both from the wire and from a stat. A peer buffer whose extended-pair
 * count overruns its bytes must end marked broken. Listing dates are computed with LocalDate in
 * the machine's own zone, so the expectations match wherever the test runs.
 */
#include "protocols/sftp/SftpAttrib.h"
#include "protocols/sftp/SftpBuffer.h"
#include "protocols/sftp/SftpConstants.h"
#include "protocols/sftp/SftpLog.h"
#include "protocols/sftp/SftpRequests.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

// Formats a time in the local zone, as the listing code does, so expected dates follow the
// machine's zone; 32 bytes holds every format used in this file.
std::string LocalDate(time_t when, const char* format) {
    tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

TEST(SftpAttrib, WireFormCarriesOnlyTheFlaggedGroupsAndSkipsExtendedPairs) {
    SftpLogSink sink;
    SftpLogScope scope(&sink);
    SftpBuffer b;
    // Size and permissions only: 1 | 4 gives the flags value 5 checked below, and no uid/gid or
    // time bytes follow.
    b.PutU32(kSftpAttrSize | kSftpAttrPermissions);
    // A size above 32 bits, so reading only four of its eight bytes would give a different value.
    b.PutU64(0x123456789ull);
    b.PutU32(0100644);
    SftpAttrib a;
    ASSERT_TRUE(SftpDecodeAttrib(b, &a));
    EXPECT_EQ(a.flags, 5u);
    EXPECT_EQ(a.size, 0x123456789ull);
    EXPECT_EQ(a.perm, 0100644u);
    // The sum is zero only if all four unflagged fields are zero.
    EXPECT_EQ(a.uid + a.gid + a.atime + a.mtime, 0u);

    SftpAttrib full;
    // These flags decode to 15 (size, uid/gid, permissions, times), so the record is 4 flag bytes
    // + 8 size + 4+4 ids + 4 mode + 4+4 times = 32.
    full.flags = kSftpAttrFromStat;
    full.size = 7;
    full.uid = 501;
    full.gid = 20;
    full.perm = 040755;
    full.atime = 1000;
    full.mtime = 2000;
    // The decode above read every byte of b, so Length counts only this newly encoded record.
    SftpEncodeAttrib(b, full);
    EXPECT_EQ(b.Length(), 4u + 8 + 8 + 4 + 8);
    // The same record with an extended pair after it decodes to the same values.
    SftpBuffer withPair;
    // Reuses the encoded body without its 4-byte flags word, then puts the extended bit in new
    // flags and appends one pair: a count of 1, a name and a value.
    withPair.PutU32(kSftpAttrFromStat | kSftpAttrExtended);
    withPair.Append(b.Ptr() + 4, b.Length() - 4);
    withPair.PutU32(1);
    withPair.PutCString("acl@example");
    withPair.PutCString("data");
    // This marker must still be the next thing read after decoding, which shows the decoder took
    // the pair and nothing more.
    withPair.PutU32(0xabcdef01); // what follows the attributes stays unread
    SftpAttrib back;
    ASSERT_TRUE(SftpDecodeAttrib(withPair, &back));
    EXPECT_EQ(back.flags, kSftpAttrFromStat | kSftpAttrExtended);
    EXPECT_EQ(back.size, 7u);
    EXPECT_EQ(back.uid, 501u);
    EXPECT_EQ(back.gid, 20u);
    EXPECT_EQ(back.perm, 040755u);
    EXPECT_EQ(back.mtime, 2000u);
    EXPECT_EQ(withPair.GetU32(), 0xabcdef01u);

    // A count of pairs the packet cannot hold stops at the first missing one.
    SftpBuffer truncated;
    // Marks the bytes as coming from the peer, so a shortfall sets broken rather than only logging
    // a note.
    truncated.peerData = true;
    truncated.PutU32(kSftpAttrExtended);
    // Claims a million pairs, but the first pair already lacks its value string, so decoding fails
    // there.
    truncated.PutU32(1000000);
    truncated.PutCString("only one");
    EXPECT_FALSE(SftpDecodeAttrib(truncated, &back));
    EXPECT_TRUE(truncated.broken);
}

TEST(SftpAttrib, StatConversionsKeepTheFlaggedFieldsAndNoLinks) {
    struct stat st {};
    st.st_size = 99;
    st.st_uid = 1;
    st.st_gid = 2;
    st.st_mode = 0100600;
    st.st_atime = 3;
    st.st_mtime = 4;
    st.st_nlink = 5;
    // st_nlink is set here only to show that no link count survives the round trip.
    const SftpAttrib a = SftpAttribFromStat(st);
    // 15 = size 1 + uid/gid 2 + permissions 4 + times 8.
    EXPECT_EQ(a.flags, 15u);
    const struct stat back = SftpAttribToStat(a);
    EXPECT_EQ(back.st_size, 99);
    EXPECT_EQ(back.st_mode, 0100600u);
    EXPECT_EQ(back.st_mtime, 4);
    EXPECT_EQ(back.st_nlink, 0u);
    // With only the size flag set, only st_size is filled and every other stat field stays zero.
    SftpAttrib sizeOnly = a;
    sizeOnly.flags = kSftpAttrSize;
    const struct stat partial = SftpAttribToStat(sizeOnly);
    EXPECT_EQ(partial.st_size, 99);
    EXPECT_EQ(partial.st_uid + partial.st_mode + partial.st_mtime, 0u);
}

// Each text is a type letter, nine permission characters and a trailing space. Setuid, setgid and
// sticky show as s or t over a set execute bit and as S or T over a clear one. A mode with no type
// bits gives '?'. The buffer of 12 holds the 11 characters plus the NUL.
TEST(SftpAttrib, ModeTextOfEveryTypeAndSpecialBit) {
    struct Case {
        mode_t mode;
        const char* text;
    } cases[] = {
        {S_IFREG | 0644, "-rw-r--r-- "},  {S_IFDIR | 0755, "drwxr-xr-x "},
        {S_IFLNK | 0777, "lrwxrwxrwx "},  {S_IFREG | 04755, "-rwsr-xr-x "},
        {S_IFREG | 04644, "-rwSr--r-- "}, {S_IFREG | 02750, "-rwxr-s--- "},
        {S_IFREG | 02740, "-rwxr-S--- "}, {S_IFDIR | 01777, "drwxrwxrwt "},
        {S_IFDIR | 01776, "drwxrwxrwT "}, {S_IFIFO | 0600, "prw------- "},
        {S_IFSOCK | 0600, "srw------- "}, {S_IFCHR | 0600, "crw------- "},
        {S_IFBLK | 0600, "brw------- "},  {0600, "?rw------- "},
    };
    for (const Case& c : cases) {
        char text[12];
        SftpModeText(c.mode, text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(SftpAttrib, LongListingLineShowsTimeForRecentFilesAndYearForOldOnes) {
    // A fixed "now" keeps the cases independent of the clock.
    const time_t now = 1700000000;
    struct stat st {};
    st.st_mode = S_IFREG | 0644;
    st.st_uid = 501;
    st.st_gid = 20;
    st.st_size = 2048;
    struct Case {
        time_t age;
        const char* format;
    } cases[] = {
        {3600, "%b %e %H:%M"},
        {kSftpRecentSeconds, "%b %e %H:%M"},
        {kSftpRecentSeconds + 1, "%b %e  %Y"},
        {7 * 30 * 86400, "%b %e  %Y"},
        {-86400, "%b %e %H:%M"}, // the future shows the time
    };
    // An age of exactly kSftpRecentSeconds still shows the time and one second more shows the
    // year; a negative age (a future mtime) also shows the time.
    for (const Case& c : cases) {
        st.st_mtime = now - c.age;
        // true asks for numeric ids; the link count prints as 0 because st_nlink is zero.
        EXPECT_EQ(SftpLongListingLine("notes.txt", st, true, now),
                  "-rw-r--r--    0 501      20           2048 " + LocalDate(st.st_mtime, c.format) +
                      " notes.txt")
            << c.age;
    }
    // Ids wider than eight places push the columns; the whole line stays within 1,023 characters.
    st.st_uid = 4000000000u;
    st.st_gid = 123456789;
    st.st_mtime = now;
    // The 2000-character name forces the line past its limit, and it is cut to 1023 characters.
    const std::string line = SftpLongListingLine(std::string(2000, 'n').c_str(), st, true, now);
    EXPECT_EQ(line.size(), 1023u);
    // rfind with position 0 tests that the line starts with the given prefix.
    EXPECT_EQ(line.rfind("-rw-r--r--    0 4000000000 123456789     2048 ", 0), 0u) << line.substr(0, 50);
    // Names from the databases when not numeric; a number when there is none.
    st.st_uid = 0;
    st.st_gid = 0;
    // With names looked up, ids 0 and 0 are expected to resolve to root in the user and group
    // databases.
    EXPECT_EQ(
        SftpLongListingLine("x", st, false, now).rfind("-rw-r--r--    0 root     root         2048 ", 0), 0u);
    // This uid has no database entry, so it prints as its number while the group still resolves.
    st.st_uid = 3999999999u;
    EXPECT_EQ(SftpLongListingLine("x", st, false, now).rfind("-rw-r--r--    0 3999999999 root ", 0), 0u);
}

// Every listed punctuation character, including the backslash itself, gets one backslash in front;
// letters and slashes pass through unchanged (the C literals double each backslash).
TEST(SftpGlobQuote, EverySpecialCharacterAndTheBackslashGetABackslash) {
    struct Case {
        const char* name;
        const char* quoted;
    } cases[] = {
        {"plain", "plain"},
        {"[1].txt", "\\[1\\]\\.txt"},
        {"a\\b", "a\\\\b"},
        {"x{y}.txt", "x\\{y\\}\\.txt"},
        {"!$*,-?_", "\\!\\$\\*\\,\\-\\?\\_"},
        {"/home/u", "/home/u"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SftpGlobQuote(c.name), c.quoted);
}

} // namespace
