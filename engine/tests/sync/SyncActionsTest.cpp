// Folder synchronisation without a server: how folder codes fold, the announced total, the order of the
// passes and of the remote deletions by path style, failures of the actions that must not end the run, and
// remote names that must not lead the walk out of the local folder.
#include "engine/ftp/CFtpClient.h"
#include "engine/stores/SyncStore.h"
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "engine/tests/StoreTestSupport.h"
#include "engine/tests/sync/SyncTestSupport.h"
#include "foundation/FoundationInitialize.h"
#include "platform/files/FileDates.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/ScriptedMainThread.h"
#include "testenv/support/TestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Records the transfers and remote deletions it is handed, in order, instead of carrying them out; a
// deletion of a name holding "refused" fails as a 550 reply would.
class RecordingClient : public CFtpClient {
public:
    ~RecordingClient() override { StopAndWaitForRun(); }
    bool DeleteFile(const char* name) override {
        ops.push_back(std::string("DELE ") + name);
        if (std::string(name).find("refused") != std::string::npos) {
            state = kFtpReplyErr;
            return false;
        }
        return true;
    }
    bool DownloadItems(bool synchronisation) override {
        FileInfoClass* header = nullptr;
        FileInfoClass* file = nullptr;
        int pos = 0;
        if (!synchronisation || !items || !items->GetNext(&header, &pos) || !items->GetNext(&file, &pos))
            return false;
        ops.push_back("GET " + std::string(file->name.Text()) + " " + FSSpecPath(*header->spec) + "/" +
                      CFStringGetQString(header->cname.Get()).toStdString() + " " +
                      std::to_string(file->size) + " " + std::to_string(SyncDateValue(&file->time)) + " " +
                      std::to_string(header->attrib));
        return true;
    }
    bool UploadItems(bool synchronisation) override {
        FileInfoClass* e = nullptr;
        int pos = 0;
        if (!synchronisation || !items || !items->GetNext(&e, &pos))
            return false;
        std::string op = "PUT " + std::string(e->name.Text()) + ":";
        while (items->GetNext(&e, &pos))
            op += " " + std::string(e->name.Text()) + "=" + std::to_string(e->size);
        ops.push_back(op);
        return true;
    }
    std::vector<std::string> ops;
};

class SyncActions : public ::testing::Test {
protected:
    void SetUp() override {
        FoundationInitialize();
        client = std::make_unique<RecordingClient>();
        client->SetTraceLevel(2);
        main.Attach(*client);
        synctest::RecordAnnouncedTotals(main, client.get(), &announced);
    }

    bool Run() {
        bool ok = false;
        OnWorker(main, [&] { ok = client->ExecuteSyncActions(); });
        return ok;
    }
    void Action(int kind, const char* remote, const char* local, const char* size = nullptr,
                const char* date = nullptr) {
        AddSyncAction(&client->stores, kind, remote, local, size, date);
    }

    testenv::ScriptedMainThread main;
    std::unique_ptr<RecordingClient> client;
    std::vector<double> announced;
};

} // namespace

TEST(CombineBecause, FoldsAsTheTableSays) {
    struct Case {
        int folder, entry, result;
    };
    const Case cases[] = {
        {2, 1, 2}, {1, 2, 2}, {3, 5, 3}, {2, 5, 6}, {4, 1, 4}, // the pairs worth remembering
        {0, 0, 0}, {4, 4, 4}, {6, 1, 6}, {1, 6, 6}, {0, 3, 3}, {5, 0, 5}, {3, 2, 6}, {3, 1, 6},
        {2, 3, 6}, {1, 3, 6}, {1, 5, 6}, {5, 3, 3}, {5, 2, 6}, {5, 1, 6}, {1, 4, 1}, {5, 4, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFtpClient::CombineBecause(c.folder, c.entry), c.result) << c.folder << "," << c.entry;
}

TEST_F(SyncActions, WithoutStoreNothingIsAskedAndAnEmptyStoreAnnouncesZero) {
    EXPECT_TRUE(Run());
    EXPECT_EQ(main.CountOf(kMsgQuestion), 0);

    OpenSyncStore(&client->stores);
    ASSERT_NE(client->stores.db[kSyncStore], nullptr);
    EXPECT_TRUE(Run());
    EXPECT_EQ(main.CountOf(kMsgQuestion), 1);
    EXPECT_EQ(announced, std::vector<double>{0});
    EXPECT_EQ(client->state, kFtpNoErr);
}

TEST_F(SyncActions, PassesRunInOrderAndFailuresOfLocalStepsAndDeletionsAreReportedNotFatal) {
    OpenSyncStore(&client->stores);
    const fs::path home = testenv::TemporaryHome();
    const fs::path a = home / "a.bin", b = home / "b.bin", c = home / "c.bin";
    std::ofstream(a) << std::string(1000, 'a');
    std::ofstream(b) << std::string(20, 'b');
    std::ofstream(c) << std::string(3, 'c');
    const fs::path blocker = home / "plain-file";
    std::ofstream(blocker) << "x";
    Action(kSyncActionDeleteRemote, "/a/b", "");
    Action(kSyncActionDeleteRemote, "/a/refused", "");
    Action(kSyncActionDeleteRemote, "/a/b/c", "");
    Action(kSyncActionDeleteRemote, "/a", "");
    // The total: the downloads' remote sizes and the local sizes of kind 8 (kind 4 is not counted).
    Action(kSyncActionDownload, "/r/new.txt", (home / "new.txt").c_str(), "250", "123456789");
    Action(kSyncActionUploadCounted, "/up2", a.c_str());
    Action(kSyncActionUpload, "/up1", b.c_str());
    Action(kSyncActionUploadCounted, "/up1", c.c_str());
    Action(99, "/ignored", "/ignored");
    // A folder that cannot be made and an item that is not there are reported; the run goes on.
    Action(kSyncActionMakeLocalFolder, "", (blocker / "sub").c_str());
    Action(kSyncActionRemoveLocal, "", (home / "not-there").c_str());
    // A path that climbs is refused rather than followed.
    const std::string climbing = (home / "a" / ".." / "escaped").string();
    Action(kSyncActionMakeLocalFolder, "", climbing.c_str());

    struct Case {
        int style;
        std::vector<std::string> deletions;
    };
    const Case cases[] = {
        {kPathStyleUnix, {"DELE /a/refused", "DELE /a/b/c", "DELE /a/b", "DELE /a"}},
        {kPathStyleVms, {"DELE /a", "DELE /a/b", "DELE /a/b/c", "DELE /a/refused"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        client->pathStyle = c.style;
        client->ops.clear();
        announced.clear();
        main.Clear();
        EXPECT_TRUE(Run());
        EXPECT_EQ(announced, std::vector<double>{1253});
        std::vector<std::string> expected = {
            "GET /r/new.txt " + (home / "new.txt").string() + " 250 123456789 " +
                std::to_string(kSyncDownloadHeaderAttrib),
            "PUT /up1: b.bin=20 c.bin=3", // one batch per remote folder, in path order
            "PUT /up2: a.bin=1000",
        };
        expected.insert(expected.end(), c.deletions.begin(), c.deletions.end());
        EXPECT_EQ(client->ops, expected);
        EXPECT_TRUE(HasTrace(main, kTraceError, "Deleting the remote file \"/a/refused\" failed.\r"));
        EXPECT_TRUE(HasTrace(main, kTraceError,
                             "Creating the local folder \"" + (blocker / "sub").string() + "\" failed.\r"));
        EXPECT_TRUE(HasTrace(main, kTraceError,
                             "Removing the local item \"" + (home / "not-there").string() + "\" failed.\r"));
        EXPECT_TRUE(HasTrace(main, kTraceError, "Creating the local folder \"" + climbing + "\" failed.\r"));
        EXPECT_FALSE(fs::exists(home / "escaped"));
        EXPECT_FALSE(fs::exists(home / "a"));
    }
}

// A failed transfer ends the run: nothing after it is done.
TEST_F(SyncActions, AFailedUploadBatchEndsTheRun) {
    OpenSyncStore(&client->stores);
    Action(kSyncActionUpload, "/up", "relative/path/is/refused");
    Action(kSyncActionDeleteRemote, "/x", "");
    EXPECT_FALSE(Run());
    EXPECT_TRUE(client->ops.empty());
}

// A server decides the names in its listing: one that climbs out of the folder or names a path is compared
// with nothing local, so no item outside the chosen local folder is ever looked at.
TEST_F(SyncActions, RemoteNamesNeverReachOutsideTheLocalFolder) {
    OpenSyncStore(&client->stores);
    const fs::path top = fs::path(testenv::TemporaryHome()) / "walk-top";
    const fs::path inside = top / "inside";
    fs::create_directories(inside / "sub");
    std::ofstream(top / "outside.txt") << "12345";
    std::ofstream(inside / "sub" / "deep.txt") << "12345";
    const UTCDateTime when = UTCDateTimeFromUnixSeconds(1700000000);
    fs::last_write_time(top / "outside.txt", std::chrono::file_clock::from_sys(
                                                 std::chrono::system_clock::from_time_t(1700000000)));
    fs::last_write_time(inside / "sub" / "deep.txt", fs::last_write_time(top / "outside.txt"));
    CFileInfoList remote;
    for (const char* name : {"../outside.txt", "sub/deep.txt", "..", "."})
        remote.Add(new FileInfoClass(name, 5, 0, &when, "u", "g", "-rw-r--r--"));
    FSRef local;
    ASSERT_EQ(FSPathMakeRef(inside.c_str(), &local, nullptr), noErr);
    client->totalsOnly = true;
    client->transferOptionA = false;
    for (int o = kSyncOptionServerOnly; o <= kSyncOptionLocalOnly; ++o)
        client->syncOptions[o] = kSyncInclude;
    UInt64 localTotal = 0;
    UInt64 total = 0;
    OnWorker(main, [&] {
        total = client->GetTotalFilesSize(&remote, 1, nullptr, &local, "/r", nullptr, &localTotal);
    });
    // Both count as only on the server (had they been looked up, they would be equal and left out).
    EXPECT_EQ(total, 10u);
    EXPECT_EQ(localTotal, 5u); // the local-only folder "sub" and nothing else
    storetest::Connection db(client->stores.paths[kSyncStore].Text());
    EXPECT_EQ(db.Value("select because from FILES where name = ?", {std::string("../outside.txt")}), "1");
    EXPECT_EQ(db.Value("select because from FILES where name = ?", {std::string("sub/deep.txt")}), "1");
    // The local folder's own "sub" is the only local-only item.
    EXPECT_EQ(db.Value("select name from FILES where because = 5"), "sub");
    EXPECT_EQ(db.Value("select count(*) from FILES"), "3");
}
