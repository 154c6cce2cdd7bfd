#include "engine/stores/SegmentsStore.h"

#include "engine/tests/StoreTestSupport.h"
#include "foundation/FoundationInitialize.h"
#include "foundation/util/Base64.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using storetest::Connection;

constexpr time_t kNow = 1800000000; // the injected clock
constexpr long kDay = 86400;

// The form of the table before the Old columns came.
constexpr const char* kOldSchema =
    "CREATE TABLE SEGMENTS_INFO (Id PRIMARY KEY, FilePath, FileSize, Current0, Size0, Offset0, Current1, "
    "Size1, "
    "Offset1, Current2, Size2, Offset2, Current3, Size3, Offset3, ServerInfo, TimeStamp);";

class SegmentsStore : public ::testing::Test {
protected:
    void SetUp() override {
        FoundationInitialize();
        path = StoreFilePath(kSegmentsStoreName);
        unlink(path.c_str());
        SetStoreClockHook([] { return kNow; });
    }
    void TearDown() override {
        SetStoreClockHook(nullptr);
        SetStoreSleepHook(nullptr);
    }

    CServerInfo Server(const char* name) const {
        CServerInfo s;
        CFStringRef text = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
        s.name = text;
        CFRelease(text);
        s.addr = "127.0.0.1:21";
        s.user = "u\"ser";
        s.pass = "secret'`";
        s.acc = "account";
        return s;
    }

    // A downloaded file's target, with a name that needs no quoting nowhere.
    std::string Target(const std::string& name, size_t bytes) const {
        const std::string folder = testenv::TemporaryHome() + "/Downloads";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/" + name) << std::string(bytes, 'x');
        return folder + "/" + name;
    }

    std::string path;
};

TEST_F(SegmentsStore, StartUpMakesThePrivateStoreWithItsTable) {
    InitSegmentsDB();
    EXPECT_EQ(storetest::ModeOf(path), 0600);
    Connection db(path);
    EXPECT_EQ(db.Schema("SEGMENTS_INFO"), storetest::WithoutSemicolon(kSegmentsSchema));
}

// A store of the older form, written as that version wrote rows: every number as quoted text.
TEST_F(SegmentsStore, AnOldStoreIsMigratedOnceAndKeepsItsRows) {
    MakeStoreFolder();
    {
        sqlite3* made = nullptr;
        ASSERT_TRUE(OpenStoreFile(path, true, &made));
        sqlite3_close(made);
        Connection db(path);
        ASSERT_EQ(db.Exec(kOldSchema), SQLITE_OK);
        ASSERT_EQ(
            db.Exec(
                "insert into SEGMENTS_INFO values(\"/dl/a.iso\", \"/dl/a.iso\", \"4000\", \"0\", \"2000\", "
                "\"150\", \"2000\", \"2000\", \"20\", \"0\", \"0\", \"0\", \"0\", \"0\", \"0\", \"\", " +
                std::to_string(kNow - kDay) + ");"),
            SQLITE_OK);
        ASSERT_EQ(
            db.Exec(
                "insert into SEGMENTS_INFO values(\"/dl/b\", \"/dl/b\", \"10\", \"0\", \"10\", \"5\", \"0\", "
                "\"0\", \"0\", \"0\", \"0\", \"0\", \"0\", \"0\", \"0\", \"\", " +
                std::to_string(kNow - 2 * kDay) + ");"),
            SQLITE_OK);
    }
    InitSegmentsDB();
    Connection db(path);
    EXPECT_EQ(db.Schema("SEGMENTS_INFO"), storetest::WithoutSemicolon(kSegmentsMigratedSchema));
    EXPECT_EQ(db.Value("select count(*) from SEGMENTS_INFO"), "2");
    EXPECT_EQ(db.Value("select Old0 || Old1 || Old2 || Old3 from SEGMENTS_INFO where Id='/dl/a.iso'"),
              "0000");
    EXPECT_EQ(db.Value("select count(*) from sqlite_temp_master"), "0");

    ClientStores client;
    const auto info = LoadSegmentsInfo(GetSegmentsDB(&client, false), "/dl/a.iso");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->value("offset0").toLongLong(), 0); // Current0: the range start
    EXPECT_EQ(info->value("size0").toLongLong(), 2000);
    EXPECT_EQ(info->value("current0").toLongLong(), 150); // Offset0: received
    EXPECT_EQ(info->value("oldBytesRead0").toLongLong(), 0);
    EXPECT_EQ(info->value("offset1").toLongLong(), 2000);
    EXPECT_EQ(info->value("current1").toLongLong(), 20);
    EXPECT_EQ(info->value("SrcFileSize").toLongLong(), 4000);
    EXPECT_EQ(info->value("fileSpec").toString(), "/dl/a.iso");
    EXPECT_EQ(info->value("ServerInfo").toMap().value("OSType").toByteArray(), QByteArray("\x01\x00", 2));

    // The second start finds Old0 and changes nothing in the schema.
    const std::string version = db.Value("pragma schema_version");
    InitSegmentsDB();
    EXPECT_EQ(db.Value("pragma schema_version"), version);
    EXPECT_EQ(db.Value("select count(*) from SEGMENTS_INFO"), "2");
}

TEST_F(SegmentsStore, StartUpRemovesRowsOlderThanThirtyDays) {
    InitSegmentsDB();
    {
        Connection db(path);
        struct Row {
            const char* id;
            long age;
        };
        for (const Row& r :
             {Row{"/old", 30 * kDay + 1}, Row{"/thirty", 30 * kDay}, Row{"/recent", 29 * kDay}}) {
            ASSERT_EQ(db.Exec(std::string("insert into SEGMENTS_INFO (Id, TimeStamp) values('") + r.id +
                              "', " + std::to_string(kNow - r.age) + ")"),
                      SQLITE_OK);
        }
    }
    InitSegmentsDB();
    Connection db(path);
    EXPECT_EQ(db.Value("select group_concat(Id, ' ') from (select Id from SEGMENTS_INFO order by Id)"),
              "/recent /thirty");
}

TEST_F(SegmentsStore, SavedResumeDictionariesComeBackWithAllTwentyOneValues) {
    ClientStores client;
    sqlite3* db = GetSegmentsDB(&client, true);
    ASSERT_NE(db, nullptr);
    const std::string id = "/down/\"quoted\" it's `tick` Grüße.bin";
    QVariantMap info;
    info.insert("SrcFileSize", qint64(5000000000));
    info.insert("fileSpec", QString::fromUtf8("/down/\"quoted\" it's `tick` Grüße.bin"));
    const qint64 values[2][4] = {{0, 2500000000, 100, 7}, {2500000000, 2500000000, 200, 9}};
    const char* keys[] = {"offset", "size", "current", "oldBytesRead"};
    for (int n = 0; n < 2; ++n)
        for (int k = 0; k < 4; ++k)
            info.insert(QString("%1%2").arg(keys[k]).arg(n), values[n][k]);
    EXPECT_FALSE(SaveSegmentsInfo(db, info, id.c_str())); // no server record
    CServerInfo server = Server("#Büro \"x\"");
    info.insert("ServerInfo", server.CreateDictionary());
    ASSERT_TRUE(SaveSegmentsInfo(db, info, id.c_str()));

    Connection raw(path);
    const StoreValues where = {id};
    EXPECT_EQ(raw.Value("select Current0 || ',' || Size0 || ',' || Offset0 || ',' || Old0 from SEGMENTS_INFO "
                        "where Id=?",
                        where),
              "0,2500000000,100,7");
    EXPECT_EQ(raw.Value("select Current2 || Size2 || Offset2 || Old2 || Current3 || Size3 || Offset3 || Old3 "
                        "from SEGMENTS_INFO where Id=?",
                        where),
              "00000000");
    EXPECT_EQ(raw.Value("select TimeStamp from SEGMENTS_INFO where Id=?", where), std::to_string(kNow));
    EXPECT_EQ(raw.Value("select FileSize from SEGMENTS_INFO where Id=?", where), "5000000000");

    const auto back = LoadSegmentsInfo(db, id.c_str());
    ASSERT_TRUE(back.has_value());
    for (int n = 0; n < 2; ++n)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(back->value(QString("%1%2").arg(keys[k]).arg(n)).toLongLong(), values[n][k])
                << keys[k] << n;
    EXPECT_EQ(back->value("size3").toLongLong(), 0);
    EXPECT_EQ(back->value("SrcFileSize").toLongLong(), 5000000000);
    EXPECT_EQ(back->value("fileSpec").toString(), info.value("fileSpec").toString());
    const CServerInfo stored(back->value("ServerInfo"));
    EXPECT_EQ(CFStringGetQString(stored.name.Get()), QString::fromUtf8("#Büro \"x\""));
    EXPECT_STREQ(stored.pass.Text(), "") << "the login password stays out of the row";
    EXPECT_STREQ(stored.user.Text(), "u\"ser");
    EXPECT_STREQ(stored.acc.Text(), "account");
    EXPECT_FALSE(LoadSegmentsInfo(db, "/down/other").has_value());
}

// The row keeps where and as whom to log in, never a password: not in the packed record of a download's row,
// nor of a segmented run's; the account stays, scrambled as it always is. An address typed as a URL keeps its
// user but not its password, and so does a name made of it (a record without a name of its own is named by
// its address). Rows written before still read.
TEST_F(SegmentsStore, RowsKeepNoPasswordAndOldRowsStillRead) {
    ClientStores client;
    sqlite3* db = GetSegmentsDB(&client, true);
    ASSERT_NE(db, nullptr);
    const char* typed = "ftp://bob:addrSecret@127.0.0.1:2121/pub";
    CServerInfo server = Server((std::string("#") + typed).c_str());
    server.addr = typed;
    server.pass = "loginSecret";
    server.SetProxyParts("fw.example", "fwuser", "firewallSecret");
    const std::string target = Target("p.bin", 10);
    FSMakeFSSpec(std::filesystem::path(target).parent_path().c_str(),
                 std::filesystem::path(target).filename().c_str(), &server.local);
    QVariantMap info;
    info.insert("ServerInfo", server.CreateDictionary());
    ASSERT_TRUE(SaveSegmentsInfo(db, info, "/down/segmented"));
    ASSERT_TRUE(InsertSegmentsEntry(db, server, 100));

    Connection raw(path);
    for (const std::string id : {std::string("/down/segmented"), target}) {
        SCOPED_TRACE(id);
        const std::string record =
            Base64DecodeText(raw.Value("select ServerInfo from SEGMENTS_INFO where Id=?", {id}));
        ASSERT_FALSE(record.empty());
        const CServerInfo stored(reinterpret_cast<const UInt8*>(record.data()), record.size());
        EXPECT_STREQ(stored.pass.Text(), "");
        EXPECT_STREQ(stored.proxy.Text(), "fw.example@fwuser:");
        EXPECT_STREQ(stored.user.Text(), "u\"ser");
        EXPECT_STREQ(stored.acc.Text(), "account");
        EXPECT_STREQ(stored.addr.Text(), "ftp://bob@127.0.0.1:2121/pub");
        EXPECT_TRUE(CFStringGetQString(stored.name.Get()).endsWith("#ftp://bob@127.0.0.1:2121/pub"));
        for (const char* secret : {"loginSecret", "firewallSecret", "addrSecret"}) {
            std::string utf16;
            for (const char* p = secret; *p; ++p)
                utf16 += std::string(1, *p) + '\0';
            EXPECT_EQ(record.find(utf16), std::string::npos) << secret;
            EXPECT_EQ(record.find(secret), std::string::npos) << secret;
        }
    }

    // A row from before: its record still carries the password, and it still reads.
    std::string old;
    server.WriteLegacyRecord(&old);
    ASSERT_EQ(raw.Exec("update SEGMENTS_INFO set ServerInfo='" + Base64EncodeBytes(old) +
                       "' where Id='/down/segmented';"),
              SQLITE_OK);
    const auto back = LoadSegmentsInfo(db, "/down/segmented");
    ASSERT_TRUE(back.has_value());
    const CServerInfo stored(back->value("ServerInfo"));
    EXPECT_STREQ(stored.user.Text(), "u\"ser");
    EXPECT_STREQ(stored.addr.Text(), typed);
}

TEST_F(SegmentsStore, APlainDownloadRowResumesAsOneSegmentToTheEnd) {
    ClientStores client;
    sqlite3* db = GetSegmentsDB(&client, true);
    const std::string target = Target("part \"1\" `ü`.bin", 1234);
    CServerInfo server = Server("Main");
    ASSERT_EQ(FSMakeFSSpec(PathParent(target).c_str(), PathLastComponent(target).c_str(), &server.local),
              noErr);
    ASSERT_TRUE(InsertSegmentsEntry(db, server, 99999));
    EXPECT_EQ(CFStringGetQString(server.name.Get()), "Main"); // the caller's record keeps its name

    EXPECT_TRUE(SegmentsEntryExists(db, target.c_str()));
    // Ids are compared as text: another spelling of the same path has no row.
    const std::string other = PathParent(target) + "/./" + PathLastComponent(target);
    EXPECT_FALSE(SegmentsEntryExists(db, other.c_str()));

    const auto info = LoadSegmentsInfo(db, target.c_str());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->value("offset0").toLongLong(), 0);
    EXPECT_EQ(info->value("size0").toLongLong(), kSegmentSizeToEnd);
    EXPECT_EQ(info->value("current0").toLongLong(), 1234);
    EXPECT_FALSE(info->contains("size1")); // never written: absent
    EXPECT_FALSE(info->contains("fileSpec"));
    EXPECT_EQ(info->value("ServerInfo").toMap().value("name").toString(), "*Main");

    CServerInfo read;
    double size = 0;
    CFStringRef cfPath = CFStringCreateWithCString(nullptr, other.c_str(), kCFStringEncodingUTF8);
    EXPECT_TRUE(ReadSegmentsFileInfo(cfPath, &read, &size)); // resolved to the stored spelling first
    CFRelease(cfPath);
    EXPECT_EQ(size, 99999.0);
    EXPECT_EQ(CFStringGetQString(read.name.Get()), "*Main");
    EXPECT_STREQ(read.user.Text(), "u\"ser");
    EXPECT_EQ(FSSpecPath(read.local), target);

    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(target.c_str(), &ref, nullptr), noErr);
    EXPECT_TRUE(DeleteSegmentsEntryForFile(db, &ref));
    EXPECT_FALSE(SegmentsEntryExists(db, target.c_str()));
}

// A second connection holds the write lock; the store waits (through the hook), the other side commits
// meanwhile, and the write goes through on the next try.
TEST_F(SegmentsStore, AWriteLockMakesTheStoreWaitAndTryAgain) {
    ClientStores client;
    sqlite3* db = GetSegmentsDB(&client, true);
    const std::string target = Target("locked.bin", 10);
    CServerInfo server = Server("L");
    ASSERT_EQ(FSMakeFSSpec(PathParent(target).c_str(), "locked.bin", &server.local), noErr);

    Connection other(path);
    ASSERT_EQ(other.Exec("BEGIN IMMEDIATE; insert into SEGMENTS_INFO (Id, TimeStamp) values('/x', 1);"),
              SQLITE_OK);
    std::vector<int> waits;
    SetStoreSleepHook([&](int ms) {
        waits.push_back(ms);
        EXPECT_FALSE(SegmentsEntryExists(db, target.c_str())); // the first try did not write
        if (waits.size() == 1)
            other.Exec("COMMIT;");
    });
    EXPECT_TRUE(InsertSegmentsEntry(db, server, 10));
    EXPECT_EQ(waits, std::vector<int>{kStoreBusyWaitMs});
    SetStoreSleepHook(nullptr);
    EXPECT_TRUE(SegmentsEntryExists(db, target.c_str()));
    EXPECT_TRUE(SegmentsEntryExists(db, "/x"));

    // A lock that is never given up: three tries, two waits, and the delete reports failure.
    ASSERT_EQ(other.Exec("BEGIN IMMEDIATE;"), SQLITE_OK);
    waits.clear();
    SetStoreSleepHook([&](int ms) { waits.push_back(ms); });
    EXPECT_FALSE(DeleteSegmentsEntry(db, target.c_str()));
    EXPECT_EQ(waits.size(), static_cast<size_t>(kStoreBusyAttempts - 1));
    other.Exec("ROLLBACK;");
    SetStoreSleepHook(nullptr);
    EXPECT_TRUE(SegmentsEntryExists(db, target.c_str()));
}

TEST_F(SegmentsStore, AStoreThatCannotBeOpenedIsReportedAndFindsNothing) {
    const std::string blocker = testenv::TemporaryHome() + "/cache-is-a-file";
    std::ofstream(blocker) << "x";
    const std::string saved = getenv("XDG_CACHE_HOME");
    setenv("XDG_CACHE_HOME", blocker.c_str(), 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    InitSegmentsDB();
    ClientStores client;
    sqlite3* db = GetSegmentsDB(&client, false);
    CServerInfo read;
    double size = -1;
    CFStringRef cfPath = CFStringCreateWithCString(nullptr, blocker.c_str(), kCFStringEncodingUTF8);
    const bool found = ReadSegmentsFileInfo(cfPath, &read, &size);
    CFRelease(cfPath);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);

    EXPECT_EQ(db, nullptr);
    EXPECT_FALSE(SegmentsEntryExists(db, "/a"));
    EXPECT_FALSE(LoadSegmentsInfo(db, "/a").has_value());
    EXPECT_FALSE(found);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(out.rfind("<<", 0), 0u) << out;
    EXPECT_NE(out.find(blocker + "/Kestrow/KESTROWDB/ftp.Segments>>"), std::string::npos) << out;
    EXPECT_NE(err.find("Kestrow store:"), std::string::npos) << err;
}

} // namespace
