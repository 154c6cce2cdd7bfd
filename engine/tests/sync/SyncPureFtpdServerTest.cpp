// Remote tree totals and folder synchronisation against a real pure-ftpd: totals equal the bytes on the
// server's disk, links are followed only where allowed and a link circle ends, a prepared local/remote pair
// gives the expected difference codes on both sides of the one-minute tolerance, and a hand-filled action
// list leaves both sides as its four ordered passes should.
#include "engine/stores/DBOfflineBrowser.h"
#include "engine/stores/SyncStore.h"
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "engine/tests/sync/SyncTestSupport.h"
#include "engine/tests/transfer/DownloadTestClient.h"
#include "engine/tests/transfer/UploadTestFiles.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/files/FileDates.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/TestHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testenv::PureFtpdServer;
using uploadtest::ReadFile;
using uploadtest::WriteFile;

std::string Bytes(size_t length, char seed) {
    std::string bytes(length, 0);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 + i / 251);
    return bytes;
}

bool SetModified(const fs::path& path, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

class SyncPureFtpd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        std::string base = testenv::TemporaryHome() + "/sync-XXXXXX";
        ASSERT_NE(mkdtemp(base.data()), nullptr);
        local = base;
        prefs.SetResolveLinks(true);
        client = std::make_unique<DownloadTestClient>();
        client->askSize = true;
        main.Attach(*client);
        synctest::RecordAnnouncedTotals(main, client.get(), &announced);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(local, ignored);
    }

    fs::path OnServer(const std::string& relative) const { return fs::path(server.Root()) / relative; }
    // A folder below the server's root that the session's user may write into.
    bool ServerFolder(const std::string& relative) const {
        std::error_code ec;
        fs::create_directories(OnServer(relative), ec);
        for (fs::path p = relative; !p.empty(); p = p.parent_path()) {
            if (chown(OnServer(p.string()).c_str(), PureFtpdServer::kUserId, PureFtpdServer::kGroupId) != 0)
                return false;
        }
        return true;
    }
    bool ServerLink(const char* target, const std::string& relative) const {
        const fs::path full = OnServer(relative);
        return symlink(target, full.c_str()) == 0 &&
               lchown(full.c_str(), PureFtpdServer::kUserId, PureFtpdServer::kGroupId) == 0;
    }

    // On the worker: connect, log in, binary type, and into the folder.
    void Enter(const char* folder) {
        ASSERT_TRUE(client->Open(server.Port()));
        ASSERT_TRUE(client->LogIn(server.User(), server.Password()));
        client->systemText = "UNIX Type: L8";
        ASSERT_TRUE(client->ChangeDir(folder));
        ASSERT_TRUE(client->SendCommand("TYPE", "I") > 0 && client->CheckTransferReply());
        client->currentType = 0;
    }

    // On the worker: the download totals of command 34 over every entry of the current remote folder, beside
    // the local folder.
    bool WalkCurrentFolder() {
        CFileInfoList listed;
        if (!client->ListFolderWithOptions(&listed, 1, 0, -1, nullptr, 0))
            return false;
        client->items = std::make_unique<CFileInfoList>();
        const FSSpec spec{kLocalVolumeRefNum, PathParent(local.string()), PathLastComponent(local.string())};
        auto* header = new FileInfoClass();
        header->SetFSSpec(&spec);
        client->items->Add(header);
        FileInfoClass* e = nullptr;
        int pos = 0;
        while (listed.GetNext(&e, &pos)) {
            if (e->name != "..")
                client->items->Add(new FileInfoClass(*e));
        }
        return client->SyncDownloadTotals();
    }

    // The size text of command 16 for a folder.
    std::string FolderSize(const char* folder) {
        std::string text;
        OnWorker(main, [&] {
            if (!client->connected.Read())
                Enter("/");
            client->fileCount = client->folderCount = 0;
            client->CalculateFolderSize(folder, nullptr, nullptr, nullptr, nullptr);
            text = client->resultText.Text() != nullptr ? client->resultText.Text() : "";
        });
        return text;
    }

    PureFtpdServer server;
    NPrefs prefs;
    fs::path local;
    testenv::ScriptedMainThread main;
    std::unique_ptr<DownloadTestClient> client;
    std::vector<double> announced; // the totals of the size questions, in order
};

// Sum of the sizes of the regular files below a folder, links not followed.
UInt64 ByteSum(const fs::path& top) {
    UInt64 sum = 0;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_symlink() && it->is_regular_file())
            sum += it->file_size();
    }
    return sum;
}

} // namespace

TEST_F(SyncPureFtpd, TotalsOfARealTreeEqualItsBytesOnDisk) {
    ASSERT_TRUE(server.PutFile("pub/a.bin", Bytes(300001, 1)));
    ASSERT_TRUE(server.PutFile("pub/sub/b.txt", "plain text\n"));
    ASSERT_TRUE(server.PutFile("pub/sub/deeper/c.bin", Bytes(70001, 2)));
    ASSERT_TRUE(server.PutFile("pub/sub/zero.bin", ""));
    ASSERT_TRUE(ServerFolder("pub/empty"));
    const UInt64 sum = ByteSum(OnServer("pub"));
    ASSERT_EQ(sum, 370013u);
    // Four files, three folders, every folder entered.
    EXPECT_EQ(FolderSize("/pub"), std::to_string(sum) + " 4 3 D");

    // An empty list: nothing, and the counters stay.
    UInt64 total = 1;
    OnWorker(main, [&] {
        CFileInfoList empty;
        client->fileCount = 7;
        client->folderCount = 8;
        total = client->GetTotalFilesSize(&empty, 1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(client->fileCount, 7u);
    EXPECT_EQ(client->folderCount, 8u);
}

TEST_F(SyncPureFtpd, LinksAreFollowedOnlyWhereAllowedAndACircleEnds) {
    ASSERT_TRUE(server.PutFile("pub/a.bin", Bytes(1000, 3)));
    ASSERT_TRUE(server.PutFile("pub/sub/b.bin", Bytes(200, 4)));
    ASSERT_TRUE(server.PutFile("elsewhere/e.bin", Bytes(30, 5)));
    ASSERT_TRUE(ServerLink("..", "pub/sub/up"));              // a circle below the top
    ASSERT_TRUE(ServerLink(".", "pub/me"));                   // a circle at the top
    ASSERT_TRUE(ServerLink("../elsewhere", "pub/other"));     // a folder outside the tree
    ASSERT_TRUE(ServerLink("../a.bin", "pub/sub/alias.bin")); // a file, below the top
    prefs.SetShowAlias(true);
    struct Case {
        bool followLinks;
        UInt64 total;
    };
    const Case cases[] = {
        // The top's links are followed whatever the preference says; the links below are not.
        {false, 1000 + 200 + 30},
        // Followed everywhere: the file link counts its target, and the circles end after one turn.
        {true, 1000 + 200 + 30 + 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.followLinks);
        prefs.SetFollowLinks(c.followLinks);
        UInt64 total = 0;
        bool complete = true;
        OnWorker(main, [&] {
            if (!client->connected.Read())
                Enter("/pub");
            ASSERT_TRUE(client->ChangeDir("/pub"));
            CFileInfoList listed; // as a selection of the pane: links shown and resolved
            ASSERT_TRUE(client->ListFolderWithOptions(&listed, 1, 1, 1, nullptr, 0));
            total = client->GetTotalFilesSize(&listed, 1, &complete, nullptr, nullptr, nullptr, nullptr);
        });
        EXPECT_EQ(total, c.total);
        EXPECT_TRUE(complete);
        EXPECT_STREQ(client->currentDir.Text(), "/pub");
    }

    // A followed link found to be a folder joins the link file of its folder's cached listing, after what
    // the file holds and only once.
    ASSERT_TRUE(ServerFolder("pub2"));
    ASSERT_TRUE(ServerLink("../elsewhere", "pub2/there"));
    UInt64 total = 0;
    std::string before;
    XString links;
    OnWorker(main, [&] {
        client->SetOfflineBrowser(new DBOfflineBrowser);
        ASSERT_TRUE(client->ChangeDir("/pub2"));
        CFileInfoList listed;
        ASSERT_TRUE(client->ListFolderWithOptions(&listed, 1, 1, 1, nullptr, 0));
        DBOfflineBrowser look;
        links = look.FindListing("127.0.0.1", server.User().c_str(), "/pub2", 1);
        before = ReadFile(links.Text());
        WriteFile(links.Text(), "kept\n");
        total = client->GetTotalFilesSize(&listed, 1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(before, "there\n");
    EXPECT_EQ(total, 30u);
    EXPECT_EQ(ReadFile(links.Text()), "kept\nthere\n");
}

TEST_F(SyncPureFtpd, DifferenceCodesOnBothSidesOfTheMinute) {
    // A whole minute some days back: the listing shows hours and minutes, so the remote side is exact.
    const time_t t = (time(nullptr) - 3 * 86400) / 60 * 60;
    struct Item {
        const char* path;
        std::string remote;     // "" : only local
        std::string localData;  // "" : only remote
        long localOffset;       // local time minus remote time
        int dateCode, sizeCode; // expected FILES code in date and in size mode; -1 no row
    };
    const Item items[] = {
        {"same_plus59.txt", "abc", "abc", 59, -1, -1},
        {"same_minus59.txt", "abc", "abc", -59, -1, -1},
        {"server_newer60.txt", "abc", "abc", -60, kSyncServerNewer, -1},
        {"local_newer60.txt", "abc", "abc", 60, kSyncLocalNewer, -1},
        {"sizes_differ.txt", "0123456789", "0123456789X", 0, -1, kSyncSizeDiffers},
        {"only_remote.txt", "remote", "", 0, kSyncServerOnly, kSyncServerOnly},
        {"only_local.txt", "", "mine", 0, kSyncLocalOnly, kSyncLocalOnly},
        {"both/x.txt", "same", "same", 0, -1, -1},
        {"mixed/n.txt", "abc", "abc", -120, kSyncServerNewer, -1},
        {"mixed/o.txt", "abc", "abcd", 120, kSyncLocalNewer, kSyncSizeDiffers},
        {"remote_folder/r.txt", "r", "", 0, kSyncServerOnly, kSyncServerOnly},
        {"local_folder/l1.txt", "", "1", 0, -1, -1},
        {"local_folder/l2.txt", "", "22", 0, -1, -1},
    };
    for (const Item& i : items) {
        if (!i.remote.empty()) {
            ASSERT_TRUE(server.PutFile(std::string("pub/") + i.path, i.remote));
            ASSERT_TRUE(SetModified(OnServer(std::string("pub/") + i.path), t));
        }
        if (!i.localData.empty()) {
            WriteFile(local / i.path, i.localData);
            ASSERT_TRUE(SetModified(local / i.path, t + i.localOffset));
        }
    }
    // A local circle inside a local-only folder is not followed by the counter.
    fs::create_directory_symlink("..", local / "local_folder" / "circle");

    struct Mode {
        bool sizeMode;
        std::map<std::string, int> folders; // expected folder rows of the top folder
        int topCode;
    };
    const Mode modes[] = {
        // "both" holds nothing that differs: it is dropped. "mixed" differs both ways.
        {false,
         {{"mixed", kSyncMixed}, {"remote_folder", kSyncServerOnly}, {"local_folder", kSyncLocalOnly}},
         kSyncMixed},
        {true,
         {{"mixed", kSyncSizeDiffers}, {"remote_folder", kSyncServerOnly}, {"local_folder", kSyncLocalOnly}},
         kSyncMixed},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.sizeMode ? "size" : "date");
        OnWorker(main, [&] {
            if (!client->connected.Read())
                Enter("/pub");
            ASSERT_TRUE(client->ChangeDir("/pub"));
            if (client->stores.db[kSyncStore] == nullptr)
                OpenSyncStore(&client->stores);
            ClearSyncStore(&client->stores);
            client->transferOptionA = mode.sizeMode;
            for (int o = kSyncOptionServerOnly; o <= kSyncOptionLocalOnly; ++o)
                client->syncOptions[o] = kSyncInclude;
            ASSERT_TRUE(WalkCurrentFolder());
        });
        sqlite3* db = client->stores.db[kSyncStore];
        ASSERT_NE(db, nullptr);
        // Every recorded row: its folder's remote path, its name, its code, and for folders the value.
        std::map<std::string, int> codes;
        std::map<std::string, int> folderValues;
        sqlite3_stmt* rows = nullptr;
        ASSERT_EQ(
            sqlite3_prepare_v2(db,
                               "select FOLDERS.path, FILES.name, FILES.because, FILES.folder from FILES "
                               "join FOLDERS on FILES.parent = FOLDERS.id;",
                               -1, &rows, nullptr),
            SQLITE_OK);
        while (sqlite3_step(rows) == SQLITE_ROW) {
            std::string folder = reinterpret_cast<const char*>(sqlite3_column_text(rows, 0));
            std::string name = reinterpret_cast<const char*>(sqlite3_column_text(rows, 1));
            const std::string key = (folder == "/pub" ? "" : folder.substr(5) + "/") + name;
            codes[key] = sqlite3_column_int(rows, 2);
            folderValues[key] = sqlite3_column_int(rows, 3);
        }
        sqlite3_finalize(rows);
        for (const Item& i : items) {
            const int expected = mode.sizeMode ? i.sizeCode : i.dateCode;
            const std::string path = i.path;
            if (path.rfind("local_folder/", 0) == 0)
                continue; // the folder is one row, below
            if (expected < 0)
                EXPECT_EQ(codes.count(path), 0u) << path << " recorded as " << codes[path];
            else
                EXPECT_EQ(codes.count(path) ? codes[path] : -1, expected) << path;
        }
        for (const auto& [name, code] : mode.folders)
            EXPECT_EQ(codes.count(name) ? codes[name] : -1, code) << name;
        EXPECT_EQ(codes.count("both"), 0u);
        // A local-only folder carries 1 + its items: two files and the circle, which is not followed.
        EXPECT_EQ(folderValues["local_folder"], 1 + 3);
        EXPECT_EQ(client->syncFolderCode, mode.topCode);
        EXPECT_STREQ(GetSyncSpec(&client->stores, kSyncRootIdKey).Text(),
                     std::to_string(FindSyncFolderId(&client->stores, "/pub")).c_str());
    }
}

TEST_F(SyncPureFtpd, ActionsRunInTheirFourPassesAndLeaveBothSidesAsExpected) {
    const time_t t = (time(nullptr) - 86400) / 60 * 60;
    const std::string getBytes = Bytes(50000, 6), newBytes = Bytes(777, 7);
    ASSERT_TRUE(server.PutFile("pub/get.bin", getBytes));
    ASSERT_TRUE(server.PutFile("pub/replace.bin", newBytes));
    ASSERT_TRUE(server.PutFile("pub/del/a.txt", "a"));
    ASSERT_TRUE(server.PutFile("pub/del/sub/b.txt", "b"));
    for (const char* folder : {"pub/in", "pub/in2", "pub/del/sub", "pub/del2"})
        ASSERT_TRUE(ServerFolder(folder));
    WriteFile(local / "replace.bin", "old contents");
    WriteFile(local / "up1.txt", "first upload");
    WriteFile(local / "up2.bin", Bytes(1234, 8));
    WriteFile(local / "up3.txt", "third");
    auto L = [&](const char* name) { return (local / name).string(); };

    struct Row {
        int kind;
        std::string remote, local, size, date;
    };
    const UTCDateTime remoteTime = UTCDateTimeFromUnixSeconds(t);
    const std::string when = std::to_string(SyncDateValue(&remoteTime));
    const Row rows[] = {
        // Pass 2 (kind, then local path): folders first, then removals, then downloads.
        {kSyncActionDownload, "/pub/get.bin", L("newdir/deeper/get.bin"), std::to_string(getBytes.size()),
         when},
        {kSyncActionDownload, "/pub/replace.bin", L("replace.bin"), std::to_string(newBytes.size()), when},
        {kSyncActionRemoveLocal, "", L("replace.bin"), "", ""},
        {kSyncActionRemoveLocal, "", L("gone"), "", ""},
        {kSyncActionMakeLocalFolder, "", L("gone/inner"), "", ""},
        {kSyncActionMakeLocalFolder, "", L("newdir/deeper"), "", ""},
        // Pass 3: uploads by remote folder, after the downloads (one of them uploads a downloaded file).
        {kSyncActionUploadCounted, "/pub/in", L("newdir/deeper/get.bin"), "", ""},
        {kSyncActionUpload, "/pub/in", L("up1.txt"), "", ""},
        {kSyncActionUploadCounted, "/pub/in2", L("up2.bin"), "", ""},
        {kSyncActionUpload, "/pub/del2", L("up3.txt"), "", ""},
        // Pass 4: deletions last, deepest first (one removes what pass 3 uploaded).
        {kSyncActionDeleteRemote, "/pub/del/a.txt", "", "", ""},
        {kSyncActionDeleteRemote, "/pub/del/sub/b.txt", "", "", ""},
        {kSyncActionDeleteRemote, "/pub/del2/up3.txt", "", "", ""},
    };
    bool ok = false;
    OnWorker(main, [&] {
        Enter("/pub");
        OpenSyncStore(&client->stores);
        for (const Row& r : rows)
            AddSyncAction(&client->stores, r.kind, r.remote.c_str(), r.local.c_str(),
                          r.size.empty() ? nullptr : r.size.c_str(),
                          r.size.empty() ? nullptr : r.date.c_str());
        ok = client->ExecuteSyncActions();
    });
    ASSERT_TRUE(ok) << client->state << " " << (client->reply.GetText() ? client->reply.GetText() : "")
                    << server.Log();
    // The total: both downloads' sizes and the local size of the counted uploads that exist before the run.
    // (Each download then announces its own file's size.)
    ASSERT_FALSE(announced.empty());
    EXPECT_EQ(announced[0], static_cast<double>(getBytes.size() + newBytes.size() + 1234));
    EXPECT_EQ(main.UnscriptedQuestions(), 0);

    EXPECT_EQ(ReadFile(local / "newdir/deeper/get.bin"), getBytes);
    EXPECT_EQ(ReadFile(local / "replace.bin"), newBytes);
    EXPECT_FALSE(fs::exists(local / "gone"));
    EXPECT_EQ(ReadFile(OnServer("pub/in/get.bin")), getBytes);
    EXPECT_EQ(ReadFile(OnServer("pub/in/up1.txt")), "first upload");
    EXPECT_EQ(ReadFile(OnServer("pub/in2/up2.bin")), Bytes(1234, 8));
    EXPECT_FALSE(fs::exists(OnServer("pub/del2/up3.txt")));
    EXPECT_FALSE(fs::exists(OnServer("pub/del/a.txt")));
    EXPECT_FALSE(fs::exists(OnServer("pub/del/sub/b.txt")));
}

// A remote name that is no UTF-8 ("café" in Latin-1) is shown, and found locally, as the local "café.txt".
// The local half of the walk matches by the same rule: the local file is compared once, never also recorded
// as existing only locally.
TEST_F(SyncPureFtpd, ALatin1RemoteNameMatchesItsLocalFileOnBothHalves) {
    const std::string latin1 = "caf\xe9.txt", utf8 = "caf\xc3\xa9.txt";
    ASSERT_TRUE(server.PutFile("pub/names/" + latin1, "server bytes, longer"));
    WriteFile(local / utf8, "local bytes");
    WriteFile(local / "only-here.txt", "local only");
    OnWorker(main, [&] {
        Enter("/pub/names");
        OpenSyncStore(&client->stores);
        ClearSyncStore(&client->stores);
        client->transferOptionA = true; // by size
        for (int o = kSyncOptionServerOnly; o <= kSyncOptionLocalOnly; ++o)
            client->syncOptions[o] = kSyncInclude;
        ASSERT_TRUE(WalkCurrentFolder());
    });
    std::map<std::string, int> codes; // name -> because
    sqlite3_stmt* rows = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(client->stores.db[kSyncStore], "select name, because from FILES;", -1, &rows,
                                 nullptr),
              SQLITE_OK);
    int count = 0;
    while (sqlite3_step(rows) == SQLITE_ROW) {
        codes[reinterpret_cast<const char*>(sqlite3_column_text(rows, 0))] = sqlite3_column_int(rows, 1);
        ++count;
    }
    sqlite3_finalize(rows);
    EXPECT_EQ(count, 2) << "one row for the pair, one for the local-only file";
    EXPECT_EQ(codes[latin1], kSyncSizeDiffers);
    EXPECT_EQ(codes["only-here.txt"], kSyncLocalOnly);
    EXPECT_EQ(codes.count(utf8), 0u) << "the local file of the pair is not also local-only";
    // The walk only compared: both sides are as they were.
    EXPECT_EQ(ReadFile(OnServer("pub/names/" + latin1)), "server bytes, longer");
    EXPECT_EQ(ReadFile(local / utf8), "local bytes");
}
