#include "engine/stores/SyncStore.h"

#include "engine/stores/TMEntriesStore.h"
#include "engine/tests/StoreTestSupport.h"
#include "foundation/FoundationInitialize.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using storetest::Connection;

class SyncStore : public ::testing::Test {
protected:
    void SetUp() override {
        FoundationInitialize();
        OpenSyncStore(&client);
        ASSERT_NE(client.db[kSyncStore], nullptr);
    }
    std::string Path() const { return client.paths[kSyncStore].Text(); }

    ClientStores client;
};

TEST_F(SyncStore, OpeningMakesAPrivateFileWithTheFiveTables) {
    EXPECT_EQ(Path().rfind(std::string(GetStoreFolder().Text()) + "/synchro.", 0), 0u) << Path();
    EXPECT_EQ(storetest::ModeOf(Path()), 0600);
    Connection db(Path());
    const char* tables[] = {"FOLDERS", "FILES", "OFFLINE", "SYNSPEC", "ACTIONS"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(db.Schema(tables[i]), storetest::WithoutSemicolon(kSyncStoreSchema[i]));

    // The client's end closes the store and deletes its file.
    const std::string path = Path();
    CloseClientStores(&client, false);
    EXPECT_EQ(storetest::ModeOf(path), -1);
    EXPECT_EQ(client.db[kSyncStore], nullptr);
}

TEST_F(SyncStore, AClosedStoreAnswersNone) {
    ClientStores closed;
    EXPECT_EQ(AddSyncFolder(&closed, "/a", "/b", 0), 0);
    AddSyncFile(&closed, 1, "f", "", 0, 1, 1, nullptr, 1, nullptr);
    EXPECT_EQ(FindSyncFolderId(&closed, "/a"), 0);
    EXPECT_EQ(GetSyncFolderParent(&closed, 1), -1);
    XString path("x"), local("y");
    GetSyncFolder(&closed, 1, &path, &local);
    EXPECT_STREQ(path.Text(), "");
    EXPECT_STREQ(local.Text(), "");
    int rows = 5;
    StoreTable table{{std::string("stale")}};
    GetSyncFolderFiles(&closed, 1, &table, &rows);
    EXPECT_EQ(rows, 0);
    EXPECT_TRUE(table.empty());
    EXPECT_STREQ(GetSyncSpec(&closed, "p").Text(), "");
    EXPECT_EQ(PrepareSyncStatement(&closed, "select 1"), nullptr);
    bool flag = false;
    EXPECT_FALSE(CheckSyncFolderDone(&closed, "/a", &flag));
}

TEST_F(SyncStore, FoldersAndFilesWithAwkwardNamesRoundTrip) {
    const char* remote = "/srv/\"quoted\"/it's `here` Grüße";
    const SInt64 id = AddSyncFolder(&client, remote, "/home/u/\"local\"", 2);
    ASSERT_GT(id, 0);
    EXPECT_EQ(FindSyncFolderId(&client, remote), id);
    EXPECT_EQ(FindSyncFolderId(&client, "/srv/other"), 0);
    XString path, local;
    GetSyncFolder(&client, static_cast<int>(id), &path, &local);
    EXPECT_STREQ(path.Text(), remote);
    EXPECT_STREQ(local.Text(), "/home/u/\"local\"");

    UTCDateTime date{0x0001, 0x23456789, 0x8000};
    AddSyncFile(&client, static_cast<int>(id), "a \"b\" `c` é", "", 0, 2, 500, &date, 400, nullptr);
    AddSyncFile(&client, static_cast<int>(id), "sub'dir", "/srv/sub'dir", 1, 1, 0, nullptr, 0, nullptr);
    UpdateSyncFile(&client, static_cast<int>(id), "sub'dir", 10, 20, 3, 77,
                   0); // folder value 0 is stored as 1
    int rows = 0;
    StoreTable table;
    GetSyncFolderFiles(&client, static_cast<int>(id), &table, &rows);
    ASSERT_EQ(rows, 2);
    // name, fullname, size, because, date, localdate, folder, localsize, folderId, id
    EXPECT_EQ(*table[0][0], "a \"b\" `c` é");
    EXPECT_EQ(*table[0][4], std::to_string(SyncDateValue(&date)));
    EXPECT_EQ(*table[0][5], "0");
    EXPECT_EQ(*table[0][8], "0");
    UTCDateTime back = SyncDateFromValue(std::stoull(*table[0][4]));
    // The fields of the packed date are copied out before comparing: they are not aligned.
    EXPECT_EQ(UInt32{back.lowSeconds}, UInt32{date.lowSeconds});
    EXPECT_EQ(UInt16{back.highSeconds}, UInt16{date.highSeconds});
    EXPECT_EQ(UInt16{back.fraction}, UInt16{date.fraction});
    EXPECT_EQ(*table[1][1], "/srv/sub'dir");
    EXPECT_EQ(*table[1][2] + "," + *table[1][7] + "," + *table[1][3] + "," + *table[1][8] + "," +
                  *table[1][6],
              "10,20,3,77,1");
    EXPECT_EQ(GetSyncFolderParent(&client, 77), id);
    EXPECT_EQ(GetSyncFolderParent(&client, 78), -1);

    DeleteSyncFile(&client, static_cast<int>(id), "a \"b\" `c` é");
    GetSyncFolderFiles(&client, static_cast<int>(id), &table, &rows);
    EXPECT_EQ(rows, 1);
    GetSyncFolderFiles(&client, 999, &table, &rows);
    EXPECT_EQ(rows, 0);
    EXPECT_TRUE(table.empty());

    AddOfflineEntry(&client, static_cast<int>(id), "listed \"name\"");
    Connection db(Path());
    EXPECT_EQ(db.Value("select name from OFFLINE where parent=?", {id}), "listed \"name\"");
}

TEST_F(SyncStore, AFolderIsDoneWhenItHasNoFilesLeft) {
    const SInt64 same = AddSyncFolder(&client, "/same", "/l/same", 0);
    const SInt64 mixed = AddSyncFolder(&client, "/mixed", "/l/mixed", 0);
    AddSyncFolder(&client, "/empty \"e\"", "/l/empty", 0);
    AddSyncFile(&client, static_cast<int>(same), "a", "", 0, 5, 1, nullptr, 1, nullptr);
    AddSyncFile(&client, static_cast<int>(same), "b", "", 0, 5, 1, nullptr, 1, nullptr);
    AddSyncFile(&client, static_cast<int>(mixed), "a", "", 0, 5, 1, nullptr, 1, nullptr);
    AddSyncFile(&client, static_cast<int>(mixed), "b", "", 0, 2, 1, nullptr, 1, nullptr);
    AddSyncFile(&client, 1000, "empty \"e\"", "/empty \"e\"", 1, 1, 0, nullptr, 0,
                nullptr); // names the folder

    bool allFive = false;
    EXPECT_FALSE(CheckSyncFolderDone(&client, "/same", &allFive));
    EXPECT_TRUE(allFive);
    allFive = true;
    EXPECT_FALSE(CheckSyncFolderDone(&client, "/mixed", &allFive));
    EXPECT_FALSE(allFive);
    EXPECT_TRUE(CheckSyncFolderDone(&client, "/empty \"e\"", &allFive));
    EXPECT_EQ(FindSyncFolderId(&client, "/empty \"e\""), 0);
    Connection db(Path());
    EXPECT_EQ(db.Value("select count(*) from FILES where fullname=?", {std::string("/empty \"e\"")}), "0");
    EXPECT_FALSE(CheckSyncFolderDone(&client, "/unknown", &allFive));
}

TEST_F(SyncStore, ParametersAndActions) {
    SetSyncSpec(&client, "Root\"Dir", "/it's \"here\"");
    SetSyncSpecInt(&client, "RootId", -42);
    EXPECT_STREQ(GetSyncSpec(&client, "Root\"Dir").Text(), "/it's \"here\"");
    EXPECT_STREQ(GetSyncSpec(&client, "RootId").Text(), "-42");
    EXPECT_STREQ(GetSyncSpec(&client, "missing").Text(), "");

    AddSyncAction(&client, 3, "/r/\"a\"", "/l/`a`", "100", "200");
    AddSyncAction(&client, 4, "/r/b", "/l/b", "100", nullptr); // only one text: both stored as 0
    Connection db(Path());
    EXPECT_EQ(db.Value("select remsize || '/' || remdate || '/' || local from ACTIONS where action=3"),
              "100/200//l/`a`");
    EXPECT_EQ(
        db.Value(
            "select typeof(remsize) || typeof(remdate) || remsize || remdate from ACTIONS where action=4"),
        "integerinteger00");

    sqlite3_stmt* statement =
        PrepareSyncStatement(&client, "select remote from ACTIONS where action=?", {SInt64(3)});
    ASSERT_NE(statement, nullptr);
    EXPECT_EQ(StepSyncStatement(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "/r/\"a\"");
    EXPECT_EQ(FinalizeSyncStatement(statement), SQLITE_OK);

    ClearSyncStore(&client);
    EXPECT_EQ(db.Value("select (select count(*) from ACTIONS) + (select count(*) from SYNSPEC)"), "0");
}

TEST(TMEntriesStore, OpensWithItsTableAndIsDeleted) {
    FoundationInitialize();
    const std::string path = StoreFilePath(kTMEntriesStoreName);
    for (int round = 0; round < 2; ++round) { // a second create keeps the existing table
        sqlite3* db = OpenTMEntriesDB(true);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(sqlite3_exec(db, "insert into TM_ITEMS values(NULL, 'x')", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    EXPECT_EQ(storetest::ModeOf(path), 0600);
    Connection db(path);
    EXPECT_EQ(db.Schema("TM_ITEMS"), storetest::WithoutSemicolon(kTMItemsSchema));
    EXPECT_EQ(db.Value("select count(*) from TM_ITEMS"), "2");
    DeleteTMEntriesDB();
    EXPECT_EQ(storetest::ModeOf(path), -1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(OpenTMEntriesDB(false), nullptr); // gone, and not made again without create
    EXPECT_NE(testing::internal::GetCapturedStderr().find("tm.Entries"), std::string::npos);
}

} // namespace
