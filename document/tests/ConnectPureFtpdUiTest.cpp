// A pane connected by the document to a real pure-ftpd: the client it creates, what the pane shows while the
// connection runs, the trace and the end of the command arriving through the pane's port, the keep-alive,
// reconnection and the offline answer of a folder change.
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "engine/stores/DBOfflineBrowser.h"
#include "platform/appkit/NSApplication.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NTrace.h"

#include <QPlainTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using testenv::PureFtpdServer;
using Names = std::vector<std::string>;

// Set on a client to tell it from the next one (which may reuse its address).
constexpr uint32_t kMarker = 0xC0FFEE;

class ConnectPureFtpd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        record.addr = ("127.0.0.1:" + std::to_string(server.Port())).c_str();
        record.user = server.User().c_str();
        record.pass = server.Password().c_str();
        record.name = CString("Test server");
    }
    bool WaitUntilIdle(NFileBrowser& pane) {
        return testenv::WaitUntil([&] { return pane.iAsyncCommand == kCmdIdle; }, 10s);
    }
    bool TraceHas(NFileBrowser& pane, const QString& text) {
        for (const QString& line : pane.iTrace->Lines())
            if (line.contains(text))
                return true;
        return false;
    }
    // Connects with a new client and logs in with the record's user.
    void ConnectAndLogin(DocumentTestPane& t) {
        t.document.ConnectFtpClient(t.pane.get(), &record, kConnectNew);
        ASSERT_TRUE(WaitUntilIdle(*t.pane));
        const XString account("");
        const SCommandStrings login{&record.user, &record.pass, &account};
        ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdLogin, &login, t.pane.get()));
        ASSERT_TRUE(WaitUntilIdle(*t.pane));
        ASSERT_EQ(t.pane->iFtp->state, kFtpNoErr);
    }
    // Enters the folder and lists it, which keeps its listing in the offline cache.
    void EnterAndWait(DocumentTestPane& t, const char* folder) {
        const XString path(folder), current("");
        EXPECT_TRUE(t.document.BeginAsyncCommand(kCmdChangeDir, &path, t.pane.get()));
        EXPECT_TRUE(WaitUntilIdle(*t.pane));
        EXPECT_TRUE(t.document.BeginAsyncCommand(kCmdListFolder, &current, t.pane.get()));
        EXPECT_TRUE(WaitUntilIdle(*t.pane));
    }

    PureFtpdServer server;
    CServerInfo record;
};

TEST_F(ConnectPureFtpd, NewConnectionRunsTheRealClientThroughThePanesPort) {
    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
    int notices = 0;
    QObject::connect(t.controller.get(), &WndController::discBtnEnabled, [&] { ++notices; });
    QObject::connect(t.controller.get(), &WndController::refreshBtnEnabled, [&] { ++notices; });
    pane.iFtp->segmentValue1 = kMarker; // a new client may reuse the old one's address

    t.document.ConnectFtpClient(&pane, &record, kConnectNew);
    EXPECT_NE(pane.iFtp->segmentValue1, kMarker);
    EXPECT_EQ(pane.Type(), kPaneRemote);
    EXPECT_EQ(pane.iConnectType, kConnectNew);
    EXPECT_EQ(pane.iAsyncCommand, kCmdConnect);
    EXPECT_EQ(t.status.text(), DocumentTestPane::Text(kStatConnect));
    EXPECT_EQ(t.tab.TransferIconName(), kImageConnect);
    EXPECT_EQ(t.tabs.TitleForBrowser(&pane), "Test server");
    EXPECT_EQ(pane.iTrace->Title(), "Test server");
    EXPECT_TRUE(pane.IsLocked());
    EXPECT_GE(notices, 2);
    EXPECT_EQ(t.path.count(), 1);
    EXPECT_EQ(t.path.itemText(0), "/");
    EXPECT_EQ(pane.iSelectRemoteOn, "..");

    ASSERT_TRUE(WaitUntilIdle(pane)) << server.Log();
    EXPECT_TRUE(TraceHas(pane, "220")) << pane.iTrace->Lines().join("\n").toStdString();
    EXPECT_TRUE(t.controller->iTextView1->toPlainText().contains("220"));
    EXPECT_FALSE(pane.IsLocked());
    EXPECT_EQ(t.status.text(), DocumentTestPane::Text(kStatConnected));
    EXPECT_TRUE(t.tab.TransferIconName().isEmpty());
}

TEST_F(ConnectPureFtpd, ReconnectKeepsClientAndFolderANewConnectionReplacesTheClient) {
    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
    t.document.ConnectFtpClient(&pane, &record, kConnectNew);
    ASSERT_TRUE(WaitUntilIdle(pane));

    record.remote = CString("/keep");
    const CFtpClient* client = pane.iFtp.get();
    pane.iFtp->segmentValue1 = kMarker;
    t.document.ConnectFtpClient(&pane, &record, kConnectReconnect);
    EXPECT_EQ(pane.iFtp.get(), client);
    EXPECT_EQ(pane.iFtp->segmentValue1, kMarker);
    EXPECT_EQ(pane.iRemotePath, "/keep");
    ASSERT_TRUE(WaitUntilIdle(pane));

    // A busy pane ignores the request.
    pane.iAsyncCommand = kCmdListFolder;
    t.document.ConnectFtpClient(&pane, &record, kConnectNew);
    EXPECT_EQ(pane.iFtp->segmentValue1, kMarker);
    pane.iAsyncCommand = kCmdIdle;

    // The array form: anything but (pane, record, type) does nothing and frees the record.
    std::vector<ConnectArrayItem> two;
    two.emplace_back(&pane);
    two.emplace_back(std::make_unique<CServerInfo>(record));
    t.document.ConnectFtpClient(std::move(two));
    EXPECT_EQ(pane.iFtp->segmentValue1, kMarker);
    EXPECT_EQ(pane.iAsyncCommand, kCmdIdle);

    std::vector<ConnectArrayItem> three;
    three.emplace_back(&pane);
    three.emplace_back(std::make_unique<CServerInfo>(record));
    three.emplace_back(int(kConnectNew));
    t.document.ConnectFtpClient(std::move(three));
    EXPECT_NE(pane.iFtp->segmentValue1, kMarker);
    EXPECT_EQ(pane.iAsyncCommand, kCmdConnect);
    ASSERT_TRUE(WaitUntilIdle(pane));
    EXPECT_TRUE(pane.iFtp->connected.Read());
}

TEST_F(ConnectPureFtpd, AServerGoneDuringLoginEndsTheCommandWithoutASheet) {
    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
    t.document.ConnectFtpClient(&pane, &record, kConnectNew);
    ASSERT_TRUE(WaitUntilIdle(pane));
    server.Stop();
    const XString account("");
    const SCommandStrings login{&record.user, &record.pass, &account};
    ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdLogin, &login, &pane));
    EXPECT_TRUE(pane.IsLocked());
    // A closed connection is answered at once: no sheet holds the worker.
    ASSERT_TRUE(WaitUntilIdle(pane));
    EXPECT_FALSE(pane.iFtp->IsWaitingForAnswer());
    // The worker reports the end before it marks itself idle, so the pane may be idle a moment sooner.
    EXPECT_TRUE(testenv::WaitUntil([&] { return pane.iFtp->GetCommand() == kCmdIdle; }, 5s));
    EXPECT_EQ(NSApplication::attachedSheet(t.controller->Window()), nullptr);
}

TEST_F(ConnectPureFtpd, KeepAliveTimerSendsNoopOnlyOnFtpServers) {
    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
    ConnectAndLogin(t);
    pane.iConnectInfo->alive = true;
    pane.iConnectInfo->keepsec = 1;
    QTimer* timer = t.document.MakeNoopTimer(&pane);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(pane.iNoopTimer, timer);
    ASSERT_TRUE(testenv::WaitUntil([&] { return TraceHas(pane, "NOOP"); }, 4s));
    ASSERT_TRUE(WaitUntilIdle(pane));
    EXPECT_EQ(pane.iNoopTimer, timer); // the keep-alive does not stop its own timer

    // The same timer on a WebDAV record starts nothing.
    DocumentTestPane dav;
    dav.pane->iConnectInfo->protocol = kServerProtocolWebDav;
    dav.pane->iConnectInfo->alive = true;
    dav.pane->iConnectInfo->keepsec = 1;
    QTimer* davTimer = dav.document.MakeNoopTimer(dav.pane.get());
    ASSERT_NE(davTimer, nullptr);
    dav.document.NoopTimer(davTimer);
    EXPECT_EQ(dav.pane->iAsyncCommand, kCmdIdle);
    EXPECT_EQ(dav.pane->iFtp->GetCommand(), kCmdIdle);
}

TEST_F(ConnectPureFtpd, GoingUpAnswersFromTheOfflineCacheWhileTheRealCommandRuns) {
    ASSERT_TRUE(server.MakeFolder("sub"));
    ASSERT_TRUE(server.MakeFolder("sub/deeper"));
    ASSERT_TRUE(server.PutFile("top.txt", "t"));
    ASSERT_TRUE(server.PutFile("sub/inner.txt", "i"));
    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
    ConnectAndLogin(t);
    EnterAndWait(t, "/sub");
    EnterAndWait(t, "/");
    ASSERT_TRUE(t.document.listings.empty()); // live listings go to the completion
    pane.iUseOfflineBrowsing = true;

    struct Case {
        const char* from;
        Names expected; // sorted
    };
    const Case cases[] = {
        {"/sub", {"sub", "top.txt"}},
        {"/sub/deeper", {"..", "deeper", "inner.txt"}},
    };
    for (const Case& c : cases) {
        pane.iRemotePath = c.from;
        t.document.listings.clear();
        ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdChangeDirUp, nullptr, &pane)) << c.from;
        ASSERT_EQ(t.document.listings.size(), 1u) << c.from;
        const RecordingDocument::Listing& listing = t.document.listings.front();
        EXPECT_EQ(listing.cmd, kCmdChangeDirUp);
        EXPECT_EQ(listing.runningKind, kCmdChangeDirUp);
        Names names = listing.names;
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.expected) << c.from;
        EXPECT_TRUE(pane.iListOfflineOptimize);
        ASSERT_TRUE(WaitUntilIdle(pane));
    }

    // A folder never listed has nothing cached: the real command answers alone.
    pane.iRemotePath = "/sub/deeper/x";
    t.document.listings.clear();
    ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdChangeDirUp, nullptr, &pane));
    EXPECT_TRUE(t.document.listings.empty());
    EXPECT_FALSE(pane.iListOfflineOptimize);
    ASSERT_TRUE(WaitUntilIdle(pane));
}

TEST_F(ConnectPureFtpd, TheOfflineAnswerReadsALongCachedLineWhole) {
    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
    ConnectAndLogin(t);
    // The root's cached listing as a server could send it: one name long enough to cross any small line
    // buffer exactly where the text of another entry begins.
    const std::string head = "-rw-r--r-- 1 u g 1 Jan 1 2020 ";
    const std::string longName =
        std::string(8192 - head.size(), 'x') + "-rw-r--r-- 1 u g 1 Jan 1 2020 phantom";
    {
        DBOfflineBrowser cache;
        ASSERT_TRUE(cache.OpenDatabase());
        const XString key = pane.iFtp->OfflineServerKey();
        cache.FindListing(key.Text(), pane.iFtp->user.Text(), "/", 0);
        FILE* file = cache.CreateListing();
        ASSERT_NE(file, nullptr);
        std::fputs((head + "ok.txt\r\n" + head + longName + "\r\n").c_str(), file);
        cache.CommitListing(file);
    }
    pane.iUseOfflineBrowsing = true;
    pane.iRemotePath = "/sub";
    ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdChangeDirUp, nullptr, &pane));
    ASSERT_EQ(t.document.listings.size(), 1u);
    Names names = t.document.listings.front().names;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Names{"ok.txt", longName}));
    ASSERT_TRUE(WaitUntilIdle(pane));
}

} // namespace
