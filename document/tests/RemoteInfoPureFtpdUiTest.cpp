// A Get Info window's requests driven through the document against a real pure-ftpd, checked on the server's
// disk; a stop during a slow download and during a login that never answers.
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "platform/appkit/NSApplication.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/ScriptedFtpServer.h"
#include "testenv/support/WaitUntil.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using testenv::PureFtpdServer;

// Records each PermReady call as the pair (ok, stopped), in order; CloseGetInfo does nothing.
class InfoWindow : public NGetInfoWindow {
public:
    void CloseGetInfo() override {}
    void PermReady(bool ok, bool stopped) override { ready.push_back({ok, stopped}); }
    std::vector<std::pair<bool, bool>> ready;
};

class RemoteInfoPureFtpd : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs a finished command's completion as soon as it finishes; in the scripted tests, a
        // stepwise document leaves a finished count without effect.
        t.document.stepwise = false;
        t.document.recordOnly = false;
        // The pane is bound to its view and the document before any connect.
        t.pane->SetupBrowser(&view, nullptr, &t.document, false);
    }
    // Builds the same tree on each start: folders t and m, each with a one-byte a.txt and a sub
    // folder holding b.txt. It then connects in the given folder and waits for a non-empty
    // listing. It returns false on any failure so callers can assert and print the trace.
    bool Start(const char* remote) {
        if (!server.Start())
            return false;
        for (const char* folder : {"t", "t/sub", "m", "m/sub"})
            server.MakeFolder(folder);
        for (const char* file : {"t/a.txt", "t/sub/b.txt", "m/a.txt", "m/sub/b.txt"})
            server.PutFile(file, "x");
        RecordForServer(record, server, remote);
        t.document.ConnectFtpClient(t.pane.get(), &record, kConnectNew);
        return Settled([&] { return !t.pane->Empty(); });
    }
    bool Settled(std::function<bool()> also = [] { return true; }) {
        // Waits up to 20 s for the pane to be idle and the extra condition, which is always true
        // by default, to hold.
        return testenv::WaitUntil([&] { return t.pane->iAsyncCommand == kCmdIdle && also(); }, 20s);
    }
    mode_t Mode(const std::string& relative) {
        struct stat st {};
        // Reads the mode from the server's disk; "& 07777" drops the file-type bits. If stat
        // fails, st stays zeroed and the mode reads 0.
        stat((server.Root() + "/" + relative).c_str(), &st);
        return st.st_mode & 07777;
    }
    void SetModes(mode_t mode) {
        for (const char* item : {"t", "t/sub", "t/a.txt", "t/sub/b.txt", "m/a.txt", "m/sub", "m/sub/b.txt"})
            chmod((server.Root() + "/" + item).c_str(),
                  (QString(item).endsWith(".txt") ? mode : mode | 0700));
    }
    // Connected in "/m" with the tree at that mode, listed again so the rows carry it.
    void StartInM(mode_t mode) {
        ASSERT_TRUE(Start("/m")) << Trace();
        SetModes(mode);
        // Listed again so the rows carry the new modes; the wait is for the "sub" row to be back.
        t.document.RefreshBrowser(t.pane.get(), true);
        ASSERT_TRUE(Settled([&] { return t.pane->GetRowNamed("sub") != nullptr; })) << Trace();
    }
    // Copies of the pane's entries, as the Get Info window hands them over.
    void AddRows(CFileInfoList* list, std::initializer_list<const char*> names) {
        for (const char* name : names)
            list->Add(new FileInfoClass(*t.pane->GetRowNamed(name)->ItemID()));
    }
    QWidget* Window() { return t.controller->Window(); }
    std::string Trace() { return t.pane->iTrace->Lines().join("\n").toStdString(); }

    PureFtpdServer server;
    CServerInfo record;
    DocumentTestPane t;
    QTreeView view;
    InfoWindow info;
};

TEST_F(RemoteInfoPureFtpd, ARecursiveModeReachesEveryItemOfTheTree) {
    ASSERT_TRUE(Start("/")) << Trace();
    // Everything starts at 0600, with folders at 0700, so a 0755 on each of the four items proves
    // the change reached it.
    SetModes(0600);
    ASSERT_TRUE(t.document.ChangeRemPerm(&info, "/t", "755", true, t.pane.get()));
    ASSERT_TRUE(Settled()) << Trace();
    for (const char* item : {"t", "t/sub", "t/a.txt", "t/sub/b.txt"})
        EXPECT_EQ(Mode(item), 0755u) << item;
    // Exactly one report, successful and not stopped; the pane then forgets the window and shows
    // no sheet.
    EXPECT_EQ(info.ready, (std::vector<std::pair<bool, bool>>{{true, false}}));
    EXPECT_EQ(t.pane->iInfoPerm, nullptr);
    EXPECT_EQ(NSApplication::attachedSheet(Window()), nullptr);
}

TEST_F(RemoteInfoPureFtpd, MasksSetAndClearBitsOnTheListedItemsAndBelow) {
    ASSERT_NO_FATAL_FAILURE(StartInM(0666));
    CFileInfoList list;
    AddRows(&list, {"a.txt", "sub"});
    ASSERT_TRUE(t.document.ChangeRemPerm(&info, &list, 0755, 0xFFED, true, t.pane.get()));
    ASSERT_TRUE(Settled()) << Trace();
    // (0666 | 0755) kept without 0022, on the items and inside the folder.
    for (const char* item : {"m/a.txt", "m/sub/b.txt"})
        EXPECT_EQ(Mode(item), 0755u) << item;
    // The caller's list still has its two entries: nothing was added to it.
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(info.ready, (std::vector<std::pair<bool, bool>>{{true, false}}));
}

TEST_F(RemoteInfoPureFtpd, ABitBothSetAndClearedEndsClearedAndARecursiveChangeReachesTheFolder) {
    ASSERT_NO_FATAL_FAILURE(StartInM(0666));
    CFileInfoList list;
    AddRows(&list, {"a.txt", "sub"});
    ASSERT_TRUE(t.document.ChangeRemPerm(&info, &list, 0755, 0xFFED, true, t.pane.get()));
    ASSERT_TRUE(Settled()) << Trace();
    EXPECT_EQ(Mode("m/sub"), 0755u) << Trace();
    // A bit both set and cleared ends cleared; a change that is not recursive stays on the items given.
    ASSERT_TRUE(Settled([&] { return t.pane->GetRowNamed("a.txt") != nullptr; })) << Trace();
    CFileInfoList one;
    AddRows(&one, {"a.txt", "sub"});
    // Sets 0022 and clears 0020 (0xFFEF keeps every other bit). For a.txt, (0755 | 0022) = 0777
    // with 0020 cleared gives 0757. The change is not recursive, so b.txt keeps its 0755.
    ASSERT_TRUE(t.document.ChangeRemPerm(&info, &one, 0022, 0xFFEF, false, t.pane.get()));
    ASSERT_TRUE(Settled()) << Trace();
    EXPECT_EQ(Mode("m/a.txt"), 0757u);
    EXPECT_EQ(Mode("m/sub"), 0757u);
    EXPECT_EQ(Mode("m/sub/b.txt"), 0755u);
}

TEST_F(RemoteInfoPureFtpd, AnOwnerChangeTheServerRefusesIsToldToThePanelAlone) {
    ASSERT_TRUE(Start("/")) << Trace();
    ASSERT_TRUE(t.document.ChangeUserGroup(&info, "/t/a.txt", "staff", "-", false, t.pane.get()));
    // The server refuses the owner change; the wait ends once the window has been told.
    ASSERT_TRUE(Settled([&] { return !info.ready.empty(); })) << Trace();
    EXPECT_EQ(info.ready, (std::vector<std::pair<bool, bool>>{{false, false}}));
    EXPECT_EQ(t.pane->iInfoPerm, nullptr);
    // The panel shows the refusal in its own sheet: none over the main window to hide it.
    EXPECT_EQ(NSApplication::attachedSheet(Window()), nullptr);
    EXPECT_EQ(t.pane->Type(), kPaneRemote);
}

TEST_F(RemoteInfoPureFtpd, StopDuringASlowDownloadAbortsAndListsAgain) {
    // The throttled session keeps the 4 MB download running long enough to stop it midway.
    server.SetSessionBandwidth(64);
    ASSERT_TRUE(Start("/")) << Trace();
    // 4 << 20 is 4194304 bytes.
    ASSERT_TRUE(server.PutFile("big.bin", std::string(4 << 20, 'b')));
    QTemporaryDir into;
    ASSERT_TRUE(t.document.DownloadFilesFromArray({"/big.bin"}, into.path(), "/", t.pane.get()));
    const QString local = into.filePath("big.bin");
    // Some bytes on disk prove the transfer started, and the command must still be a download when
    // the stop comes.
    ASSERT_TRUE(testenv::WaitUntil([&] { return QFileInfo(local).size() > 0; }, 20s)) << Trace();
    ASSERT_EQ(t.pane->iAsyncCommand, kCmdDownload);
    // The number of listings is taken before the stop, since a stopped transfer leads to a new
    // listing that is seen as this count growing.
    const size_t listed = t.document.listings.size();
    ASSERT_TRUE(t.document.Stop(true, t.pane.get()));
    EXPECT_EQ(t.status.text(), DocumentTestPane::Text("StatABOR"));
    EXPECT_TRUE(Trace().find(DocumentTestPane::Text("UserStop").toStdString()) != std::string::npos);
    ASSERT_TRUE(Settled([&] { return t.document.listings.size() > listed; })) << Trace();
    // The partial file must be shorter than the full 4194304 bytes.
    EXPECT_LT(QFileInfo(local).size(), 4 << 20);
    EXPECT_EQ(t.pane->Type(), kPaneRemote);
    EXPECT_NE(t.pane->GetRowNamed("big.bin"), nullptr);
}

TEST(StopPaneScripted, StopDuringALoginThatNeverAnswersDisconnects) {
    testenv::ScriptedFtpServer server;
    // The silent server never answers, so the pane stays in kCmdConnect.
    server.StaySilent();
    ASSERT_TRUE(server.Start());
    DocumentTestPane t;
    QTreeView view;
    t.pane->SetupBrowser(&view, nullptr, &t.document, false);
    t.document.stepwise = false;
    CServerInfo record;
    record.addr = ("127.0.0.1:" + std::to_string(server.Port())).c_str();
    record.user = "bob";
    record.pass = "secret";
    t.document.ConnectFtpClient(t.pane.get(), &record, kConnectNew);
    ASSERT_TRUE(testenv::WaitUntil([&] { return t.pane->iAsyncCommand == kCmdConnect; }, 10s));
    // A stop during connect disconnects: the pane is idle and local again, and the trace reads
    // UserDisc.
    ASSERT_TRUE(t.document.Stop(true, t.pane.get()));
    EXPECT_EQ(t.pane->iAsyncCommand, kCmdIdle);
    EXPECT_EQ(t.pane->Type(), kPaneLocal);
    EXPECT_TRUE(t.pane->iTrace->Lines().join("\n").contains(DocumentTestPane::Text("UserDisc")));
    server.Stop();
}

} // namespace
