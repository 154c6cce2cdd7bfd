#include "engine/stores/ResumeStore.h"

#include "engine/EngineConstants.h"
#include "engine/tests/StoreTestSupport.h"
#include "foundation/FoundationInitialize.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using storetest::Connection;

class ResumeStore : public ::testing::Test {
protected:
    void SetUp() override { FoundationInitialize(); }
    // Clears the sleep hook so that a hook holding a test's locals, as in the busy-store test,
    // cannot be called after that test has ended.
    void TearDown() override { SetStoreSleepHook(nullptr); }

    // Becomes empty once the client's store is closed or detached, as the tests check.
    std::string Path() const { return GetResumeDBPath(&client); }

    // A fresh set of stores for each test; no resume file exists until a call opens the store.
    ClientStores client;
};

TEST_F(ResumeStore, EachClientGetsItsOwnPrivateFileWithTheTable) {
    ClientStores other;
    // Both stores are opened first, so two files exist at once and the distinct-path check below
    // means something.
    ASSERT_NE(GetResumeDB(&client, true), nullptr);
    ASSERT_NE(GetResumeDB(&other, true), nullptr);
    const std::string folder = GetStoreFolder().Text();
    // The folder is built from the temporary home the test environment sets up, so no test touches
    // a real cache folder.
    EXPECT_EQ(folder, testenv::TemporaryHome() + "/.cache/Kestrow/KESTROWDB");
    // rfind starting at 0 tests for a prefix: the file must sit directly in the folder and its
    // name must start with "tm.".
    EXPECT_EQ(Path().rfind(folder + "/tm.", 0), 0u) << Path();
    EXPECT_NE(Path(), std::string(GetResumeDBPath(&other)));
    // Both folder levels are owner-only (0700) and the file is 0600.
    EXPECT_EQ(storetest::ModeOf(folder), 0700);
    EXPECT_EQ(storetest::ModeOf(testenv::TemporaryHome() + "/.cache/Kestrow"), 0700);
    EXPECT_EQ(storetest::ModeOf(Path()), 0600);
    Connection db(Path());
    // The stored schema must equal kResumeInfoSchema except for the trailing semicolon, which
    // SQLite does not keep in the text it records for a table.
    EXPECT_EQ(db.Schema("RESUME_INFO"), storetest::WithoutSemicolon(kResumeInfoSchema));

    // The client's end deletes the file, unless the transfer queue keeps it.
    const std::string kept = GetResumeDBPath(&other);
    // Passing true keeps the file; a mode of 0600 proves it is still on disk.
    CloseClientStores(&other, true);
    EXPECT_EQ(storetest::ModeOf(kept), 0600);
    const std::string mine = Path();
    CloseClientStores(&client, false);
    // ModeOf gives -1 for a missing file, so the client's own file was deleted.
    EXPECT_EQ(storetest::ModeOf(mine), -1);
    EXPECT_EQ(Path(), "");
    // The single remaining "tm." file is the one kept for `other`.
    EXPECT_EQ(storetest::StoreFiles("tm.").size(), 1u);
}

TEST_F(ResumeStore, RowPathsJoinFolderAndName) {
    struct Case {
        const char* folder;
        const char* name;
        const char* path;        // the row's path
        const char* folderAfter; // the caller's folder after the call
    };
    // Worked case {"/a/", "", "/a", "/a"}: an empty name makes the row's path the folder itself,
    // with no trailing slash, and leaves the caller's folder unchanged. With a name, a folder
    // without a slash gains one ("/a" becomes "/a/"), and the name loses its trailing slash ("b/"
    // gives "/a/b").
    const Case cases[] = {
        {"/a", "b", "/a/b", "/a/"},
        {"/a/", "b/", "/a/b", "/a/"},
        {"/a/", "", "/a", "/a"},
        {"/", "", "/", "/"},
        {kUserAnswerToken, kUserAnswerToken, "*KEST_user_answer*/*KEST_user_answer*", "*KEST_user_answer*/"},
    };
    for (const Case& c : cases) {
        XString folder(c.folder);
        AddResumeItem(&client, &folder, c.name, false);
        EXPECT_STREQ(folder.Text(), c.folderAfter) << c.folder << " + " << c.name;
        // Writes ok=3 into the row just added; the select by exact path shows which path it was
        // stored under.
        UpdateLastResumeItem(&client, 3, 0);
        Connection db(Path());
        EXPECT_EQ(db.Value("select ok from RESUME_INFO where path=?", {std::string(c.path)}), "3")
            << c.folder << " + " << c.name;
        // A fresh copy of the original folder is used because the add may have appended a slash to
        // `folder`.
        XString again(c.folder);
        int ok = 0;
        EXPECT_TRUE(QueryResumeOk(&client, &again, c.name, &ok));
        EXPECT_EQ(ok, 3);
    }
}

TEST_F(ResumeStore, ASecondAddReplacesTheRowAndUpdatesTouchTheNewOne) {
    XString folder("/data");
    AddResumeItem(&client, &folder, "x.bin", false);
    UpdateLastResumeItem(&client, 1, 500);
    // The same path again replaces the row rather than adding one, so the count stays 1 and the
    // later updates change the new row.
    AddResumeItem(&client, &folder, "x.bin", false);
    UpdateLastResumeItem(&client, 3, 700);
    UpdateLastResumeItem(&client, 1, 0); // a size of 0 leaves the size alone
    AddResumeItem(&client, &folder, "sub", true);
    UpdateLastResumeItem(&client, 1, 9000); // folders are not part of the total
    AddResumeItem(&client, &folder, "y.bin", false);
    UpdateLastResumeItem(&client, 2, 40); // refused items neither

    Connection db(Path());
    EXPECT_EQ(db.Value("select count(*) from RESUME_INFO where path='/data/x.bin'"), "1");
    EXPECT_EQ(db.Value("select size from RESUME_INFO where path='/data/x.bin'"), "700");
    EXPECT_EQ(db.Value("select folder from RESUME_INFO where path='/data/sub'"), "1");
    int ok = 0;
    XString query("/data");
    EXPECT_TRUE(QueryResumeOk(&client, &query, "x.bin", &ok));
    EXPECT_EQ(ok, 1);
    // The total of 700 is x.bin alone: sub is a folder and y.bin has state 2.
    EXPECT_EQ(GetResumeTotalSize(&client), 700u);
    XString missing("/data");
    EXPECT_FALSE(QueryResumeOk(&client, &missing, "nothing", &ok));

    // Clearing empties the table but keeps the file, since `db` can still count its rows.
    ClearResumeInfo(&client);
    EXPECT_EQ(GetResumeTotalSize(&client), 0u);
    EXPECT_EQ(db.Value("select count(*) from RESUME_INFO"), "0");
}

// A store handed from one client to another keeps its rows, and the file an earlier build wrote (without
// the sent-state columns) still resumes: its rows are found, new rows go in, and only rows recorded with
// their sent state answer it.
TEST_F(ResumeStore, AStoreMovesBetweenClientsAndAnOldStoreFileStillResumes) {
    const UTCDateTime when{0, 1700000000u, 123};
    XString folder("/data");
    AddResumeItem(&client, &folder, "sent.bin", false);
    UpdateLastResumeItem(&client, kResumeDone, 50);
    SetResumeSentState(&client, "/data/sent.bin", 50, when);
    // Detaching returns the file's path and drops the client's hold on it, leaving the file on
    // disk.
    const std::string path = DetachResumeDB(&client);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(Path(), "");
    EXPECT_EQ(storetest::ModeOf(path), 0600);

    ClientStores next;
    // The adopted file becomes next's store; closing next with false then deletes it, the same as
    // for a store next had created.
    AdoptResumeDB(&next, path);
    UInt64 size = 0;
    UTCDateTime time{};
    ASSERT_TRUE(GetResumeSentState(&next, "/data/sent.bin", &size, &time));
    EXPECT_EQ(size, 50u);
    // Compared byte for byte, so every field of the time must survive the round trip.
    EXPECT_EQ(std::memcmp(&time, &when, sizeof when), 0);
    CloseClientStores(&next, false);
    EXPECT_EQ(storetest::ModeOf(path), -1);

    // A file in the older five-column layout, written by hand outside the store folder.
    const std::string old = testenv::TemporaryHome() + "/tm.old";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(old.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db,
                     "CREATE TABLE RESUME_INFO(id INTEGER PRIMARY KEY, path, ok, size DEFAULT 0, folder DEFAULT 0);"
                     "insert into RESUME_INFO values(NULL, '/data/a.bin', 1, 70, 0);",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ClientStores reader;
    AdoptResumeDB(&reader, old);
    XString data("/data");
    int ok = 0;
    EXPECT_TRUE(QueryResumeOk(&reader, &data, "a.bin", &ok));
    EXPECT_EQ(ok, kResumeDone);
    // The hand-written row has no sent state recorded, so none is reported for it.
    EXPECT_FALSE(GetResumeSentState(&reader, "/data/a.bin", &size, &time));
    AddResumeItem(&reader, &data, "b.bin", false);
    UpdateLastResumeItem(&reader, kResumeDone, 9);
    SetResumeSentState(&reader, "/data/b.bin", 9, when);
    // Reading back succeeds, so the adopted old file accepts sent state for rows added after
    // adoption.
    EXPECT_TRUE(GetResumeSentState(&reader, "/data/b.bin", &size, &time));
    // 79 = 70 from the hand-written row + 9 from b.bin, both in the done state.
    EXPECT_EQ(GetResumeTotalSize(&reader), 79u);
    CloseClientStores(&reader, false);
}

// Quotes, backquotes, SQL text and non-ASCII bytes are stored and found as they are.
TEST_F(ResumeStore, AwkwardPathsRoundTrip) {
    // The names mix quotes, backquotes, SQL text, non-ASCII bytes and LIKE or glob wildcards, so
    // any quoting or pattern matching would show up as a lost row.
    const char* names[] = {
        "say \"hi\".txt", "it's", "back`quote`", "Grüße 日本.txt", "\"); DROP TABLE RESUME_INFO; --",
        "a\\b%_*?"};
    int i = 0;
    for (const char* name : names) {
        XString folder("/srv/\"dir\"/'x'");
        AddResumeItem(&client, &folder, name, false);
        // Sizes 1 to 6 make each row recognisable when it is read back.
        UpdateLastResumeItem(&client, 1, static_cast<UInt64>(++i));
    }
    i = 0;
    for (const char* name : names) {
        XString folder("/srv/\"dir\"/'x'");
        int ok = 0;
        EXPECT_TRUE(QueryResumeOk(&client, &folder, name, &ok)) << name;
        EXPECT_EQ(ok, 1) << name;
        Connection db(Path());
        // The expected path is the folder, a slash and the name, looked up with a bound parameter
        // so the lookup needs no quoting.
        EXPECT_EQ(
            db.Value("select size from RESUME_INFO where path=?", {std::string("/srv/\"dir\"/'x'/") + name}),
            std::to_string(++i))
            << name;
    }
    // 21 = 1 + 2 + 3 + 4 + 5 + 6, every row counted once.
    EXPECT_EQ(GetResumeTotalSize(&client), 21u);
}

TEST_F(ResumeStore, LocalItemsAreFoundByTheirPaths) {
    // The folder name contains quotes, a backquote and a non-ASCII letter, so local paths are
    // tested with the same awkward text.
    const std::string folder = testenv::TemporaryHome() + "/down \"load\" `ü`";
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    const std::string name = "fi'le \"1\".bin";
    std::ofstream(folder + "/" + name) << "12345";
    FSRef folderRef, fileRef;
    ASSERT_EQ(FSPathMakeRef(folder.c_str(), &folderRef, nullptr), noErr);
    ASSERT_EQ(FSPathMakeRef((folder + "/" + name).c_str(), &fileRef, nullptr), noErr);

    AddResumeItemForLocalFile(&client, &fileRef, false);
    UpdateLastResumeItem(&client, 1, 5);
    int ok = 0;
    EXPECT_TRUE(QueryResumeOkForLocalFile(&client, &fileRef, &ok));
    EXPECT_EQ(ok, 1);
    CFStringRef cfName = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
    ok = 0;
    // The folder ref plus the name finds the same row as the file ref, so both forms resolve to
    // one stored path.
    EXPECT_TRUE(QueryResumeOkForFolderItem(&client, &folderRef, cfName, &ok));
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(GetResumeSize(&client, CString(cfName), &folderRef), 5u);
    // A null name finds no row.
    EXPECT_FALSE(QueryResumeOkForFolderItem(&client, &folderRef, nullptr, &ok));
    // An unknown name gives a size of 0.
    EXPECT_EQ(GetResumeSize(&client, CString("absent"), &folderRef), 0u);
    CFRelease(cfName);

    FSRef gone = fileRef;
    // Appending to the ref's path makes a ref to a file that was never recorded.
    gone.path += ".missing";
    EXPECT_FALSE(QueryResumeOkForLocalFile(&client, &gone, &ok));
}

TEST_F(ResumeStore, ClearingAStoreNeverOpenedMakesNoFile) {
    const size_t before = storetest::StoreFiles("tm.").size();
    ClearResumeInfo(&client);
    // An update with no store open does nothing and opens nothing.
    UpdateLastResumeItem(&client, 1, 1);
    EXPECT_EQ(client.db[kResumeStore], nullptr);
    EXPECT_EQ(storetest::StoreFiles("tm.").size(), before);
    // Closing when nothing was opened returns 0.
    EXPECT_EQ(CloseResumeDB(&client), 0);
}

// Each file of an upload or download changes the store before and after it is sent. Waiting for the disk
// there made every file's end wait until the disk had written out whatever else was pending (a large file
// that had just arrived on the same disk). The journal still keeps a change whole when the program dies.
TEST_F(ResumeStore, ChangesDoNotWaitForTheDiskButStayJournalled) {
    const auto pragma = [](sqlite3* db, const char* name) {
        sqlite3_stmt* statement = nullptr;
        std::string value;
        if (sqlite3_prepare_v2(db, (std::string("PRAGMA ") + name + ";").c_str(), -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        return value;
    };
    XString folder("/data");
    AddResumeItem(&client, &folder, "a.bin", false);
    ASSERT_NE(client.db[kResumeStore], nullptr);
    // synchronous 0 is OFF: SQLite hands writes to the OS without waiting for them to reach the
    // disk.
    EXPECT_EQ(pragma(client.db[kResumeStore], "synchronous"), "0");
    // A rollback journal in delete mode still makes each change all-or-nothing if the process
    // dies.
    EXPECT_EQ(pragma(client.db[kResumeStore], "journal_mode"), "delete");

    // A store taken over by the next client is reopened the same way.
    ClientStores next;
    AdoptResumeDB(&next, DetachResumeDB(&client));
    ASSERT_NE(GetResumeDB(&next, false), nullptr);
    EXPECT_EQ(pragma(next.db[kResumeStore], "synchronous"), "0");
    EXPECT_EQ(pragma(next.db[kResumeStore], "journal_mode"), "delete");
    // A null ok pointer is accepted; only the row's presence is asked for.
    EXPECT_TRUE(QueryResumeOk(&next, &folder, "a.bin", nullptr));
    CloseClientStores(&next, false);
}

TEST_F(ResumeStore, AStoreThatCannotBeOpenedFindsNothingAndSaysSo) {
    const std::string blocker = testenv::TemporaryHome() + "/not-a-folder";
    // A regular file where the cache root should be makes creating the store folder fail.
    std::ofstream(blocker) << "x";
    const std::string saved = getenv("XDG_CACHE_HOME");
    setenv("XDG_CACHE_HOME", blocker.c_str(), 1);

    testing::internal::CaptureStderr();
    XString folder("/a");
    AddResumeItem(&client, &folder, "b", false);
    UpdateLastResumeItem(&client, 1, 10);
    // ok starts at 7 to show that a failed query leaves it untouched.
    int ok = 7;
    XString query("/a");
    const bool found = QueryResumeOk(&client, &query, "b", &ok);
    const UInt64 total = GetResumeTotalSize(&client);
    const std::string log = testing::internal::GetCapturedStderr();
    // Restored before any check runs, so later tests see the original cache root.
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);

    EXPECT_FALSE(found);
    EXPECT_EQ(ok, 7);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(client.db[kResumeStore], nullptr);
    EXPECT_NE(log.find("Kestrow store: cannot make the store folder"), std::string::npos) << log;
}

// Another connection holds an exclusive lock: the read waits (through the hook), tries again after the lock
// is gone and finds the row.
TEST_F(ResumeStore, ABusyStoreIsReadAgainAfterAWait) {
    XString folder("/r");
    AddResumeItem(&client, &folder, "f", false);
    UpdateLastResumeItem(&client, 1, 3);
    Connection other(Path());
    // The exclusive transaction blocks the client's reads until COMMIT.
    ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE;"), SQLITE_OK);

    std::vector<int> waits;
    // The hook takes the place of the real sleep; on the first wait it commits, which releases the
    // lock, so the retry finds the row.
    SetStoreSleepHook([&](int ms) {
        waits.push_back(ms);
        if (waits.size() == 1)
            other.Exec("COMMIT;");
    });
    int ok = 0;
    XString query("/r");
    EXPECT_TRUE(QueryResumeOk(&client, &query, "f", &ok));
    EXPECT_EQ(ok, 1);
    // Exactly one wait, of kStoreBusyWaitMs, was needed.
    EXPECT_EQ(waits, std::vector<int>{kStoreBusyWaitMs});

    // A lock that stays: three tries, two waits, then "not found".
    ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE;"), SQLITE_OK);
    waits.clear();
    SetStoreSleepHook([&](int ms) { waits.push_back(ms); });
    XString again("/r");
    EXPECT_FALSE(QueryResumeOk(&client, &again, "f", &ok));
    // With kStoreBusyAttempts tries there is one wait between each pair of tries, so there are
    // kStoreBusyAttempts - 1 waits.
    EXPECT_EQ(waits.size(), static_cast<size_t>(kStoreBusyAttempts - 1));
    // Releases the lock so that other's connection ends without a transaction still open.
    other.Exec("COMMIT;");
}

} // namespace
