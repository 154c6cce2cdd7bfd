// The synchronisation walk against the scripted server, for what a real server will not do on request: the
// connection lost in the middle of the remote walk.
#include "engine/stores/SyncStore.h"
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "engine/tests/commands/CommandsTestRig.h"
#include "engine/tests/sync/SyncTestSupport.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/ScriptedFtpServer.h"
#include "testenv/support/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using testenv::ScriptedFtpServer;

} // namespace

// The connection goes while a folder is being listed: the download totals fail with the connection's state,
// and the store keeps nothing of the part that was walked, so nothing can take it for the whole comparison.
TEST(SyncScripted, ALostConnectionDuringTheWalkFailsTheTotals) {
    ScriptedFtpServer s;
    s.Reply("220 Ready").Expect("PWD", "257 \"/w\"").Expect("CWD d", "250 OK").ExpectPasv().Drop();
    ASSERT_TRUE(s.Start());
    const fs::path local = fs::path(testenv::TemporaryHome()) / "sync-lost";
    fs::create_directories(local);
    std::ofstream(local / "a.txt") << "local";

    CommandsRig rig;
    rig.Connect(s.Port());
    std::vector<double> announced;
    synctest::RecordAnnouncedTotals(rig.main, &rig.client, &announced);
    CommandsTestClient& c = rig.client;
    bool ok = true;
    rig.Direct([&] {
        OpenSyncStore(&c.stores);
        ClearSyncStore(&c.stores);
        for (int o = kSyncOptionServerOnly; o <= kSyncOptionLocalOnly; ++o)
            c.syncOptions[o] = kSyncInclude;
        c.items = std::make_unique<CFileInfoList>();
        const FSSpec spec{kLocalVolumeRefNum, PathParent(local.string()), PathLastComponent(local.string())};
        auto* header = new FileInfoClass();
        header->SetFSSpec(&spec);
        c.items->Add(header);
        c.items->Add(Entry("a.txt"));
        c.items->Add(Entry("d", kAttribFolder, "drwxr-xr-x"));
        ok = c.SyncDownloadTotals();
    });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(c.state == kFtpClosedErr || c.state == kFtpSendErr || c.state == kFtpRecvErr) << c.state;
    EXPECT_STREQ(GetSyncSpec(&c.stores, "TotalDownSize").Text(), "");
    sqlite3_stmt* rows = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(c.stores.db[kSyncStore], "select count(*) from FILES;", -1, &rows, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(rows), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(rows, 0), 0) << "no row of the broken walk is left";
    sqlite3_finalize(rows);
    EXPECT_TRUE(s.Commands().size() >= 3u);
    fs::remove_all(local);
}

// The same loss during the folder-size command's walk: what was counted before is no total, and the
// command says it failed.
TEST(SyncScripted, ALostConnectionDuringTheWalkFailsTheFolderSize) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("CWD docs", "250 OK")
        .Expect("PWD", "257 \"/w/docs\"")
        .ExpectPasv()
        .Expect("LIST", "150 Here")
        .SendData(UnixLine("-rw-r--r--", "a.txt", 100) + UnixLine("drwxr-xr-x", "inner", 4096))
        .Reply("226 Done")
        .Expect("CWD inner", "250 OK")
        .Drop();
    ASSERT_TRUE(s.Start());
    CommandsRig rig;
    rig.Connect(s.Port());
    rig.client.currentDir = "/w";
    rig.client.currentDirValid = true;
    XString docs("docs");
    EXPECT_FALSE(rig.Run(kCmdFolderSize, &docs));
    const int state = rig.client.state;
    EXPECT_TRUE(state == kFtpClosedErr || state == kFtpSendErr || state == kFtpRecvErr) << state;
    EXPECT_EQ(std::string(rig.client.resultText.Text()).rfind("100 ", 0), std::string::npos)
        << rig.client.resultText.Text();
}
