// A remote pane browsed through its document against a real pure-ftpd: connected from an address-book menu
// item, into folders by a real double click and up again, the path pop-up, back and forward, refreshes after
// changes on the server, stopping and disconnecting; and what double clicks on files do.
#include "document/tests/DocumentTestPane.h"
#include "document/tests/RecordingEditorLink.h"
#include "document/tests/TestAddrBookLink.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/NSApplication.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/ScriptedFtpServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBackFwd.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testenv::PureFtpdServer;

// The address book's one server, known by this URL.
const QString kServerUrl = QStringLiteral("x-kestrow-test:server");

class BrowsePureFtpd : public ::testing::Test {
protected:
    void SetUp() override { StartServer(); }
    void StartServer() {
        ASSERT_TRUE(server.Start()) << server.Error();
        for (const char* folder : {"start", "start/sub", "start/sub/deep"})
            ASSERT_TRUE(server.MakeFolder(folder));
        ASSERT_TRUE(server.PutFile("start/a.txt", "a"));
        ASSERT_TRUE(server.PutFile("start/sub/inner.txt", "inner"));
        ASSERT_TRUE(server.PutFile("start/sub/deep/d.txt", "d"));
        RecordForServer(record, server, "/start");
        book.servers[kServerUrl] = record;
        t.document.stepwise = false;
        t.document.recordOnly = false;
        t.pane->SetupBrowser(&view, nullptr, &t.document, true);
        t.pane->SetBackFwd(&history);
        history.SetDelegate(
            [this](int code, const NBackFwd::Entry& entry) { t.pane->BackFwdAction(code, entry); });
        view.resize(600, 400);
        view.show();
    }
    void TearDown() override {
        CloseSheets();
        NAddrBookLink::SetShared(nullptr);
    }
    // Connects the pane as the left address-book menu's server item does.
    void Connect() {
        NAddrBookLink::SetShared(&book);
        QMenu menu(QStringLiteral("ABL"));
        QAction* item = menu.addAction(QStringLiteral("Test server"));
        item->setData(kServerUrl);
        item->setProperty("tag", 0);
        t.document.ABChosen(item);
        ASSERT_TRUE(Settle([&] { return Row("a.txt") != nullptr; }));
    }
    bool Settle(std::function<bool()> also = [] { return true; }) {
        return testenv::WaitUntil(
            [&] { return pane.iAsyncCommand == kCmdIdle && !pane.IsLocked() && also(); }, 15s);
    }
    bool SettleIn(const char* folder) {
        return Settle([&] { return pane.iRemotePath == QLatin1String(folder) && !pane.Empty(); });
    }
    NFileBrowserRow* Row(const char* path) const { return pane.GetRowNamed(QString::fromUtf8(path)); }
    QString Selected() const { return pane.SelectedRow() ? pane.SelectedRow()->RelativePath() : QString(); }
    // A real double click on the row, as the mouse makes it.
    void DoubleClickRow(const char* name) {
        const int index = pane.GetRowIndexNamed(QString::fromUtf8(name));
        ASSERT_GE(index, 0) << name;
        DoubleClickRowAt(&view, index);
    }
    QString Sheet() const { return SheetText(t.controller->Window()); }
    void CloseSheets() { ::CloseSheets(t.controller->Window()); }
    static QString Text(const char* key) { return DocumentTestPane::Text(key); }

    PureFtpdServer server;
    TestAddrBookLink book;
    CServerInfo record;
    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
    QTreeView view;
    NBackFwd history;
};

TEST_F(BrowsePureFtpd, APaneIsBrowsedByDoubleClicksTheUpButtonThePopupAndTheHistory) {
    Connect();
    EXPECT_EQ(pane.iRemotePath, "/start");

    DoubleClickRow("sub");
    // The double click opens the folder and leaves its row folded: an unfolded one would be listed too, and
    // that listing could start just as the pane seems settled.
    EXPECT_FALSE(Row("sub") != nullptr && Row("sub")->iExpanded);
    ASSERT_TRUE(SettleIn("/start/sub"));
    EXPECT_NE(Row("inner.txt"), nullptr);
    // pure-ftpd lists no "..": the name asked for is missing and the first row is selected instead.
    EXPECT_EQ(Selected(), pane.FileRowAtIndex(0)->RelativePath());
    const int entries = t.path.count();

    t.document.GoFolderUp(kControlLeftUp);
    ASSERT_TRUE(SettleIn("/start"));
    EXPECT_EQ(Selected(), "sub");
    EXPECT_EQ(t.path.count(), entries - 1);
    EXPECT_EQ(WndController::ComboItemFolder(&t.path, 0), "/start");

    // A file put on the server shows after a refresh.
    ASSERT_TRUE(server.PutFile("start/later.txt", "l"));
    t.document.Refresh();
    ASSERT_TRUE(Settle([&] { return Row("later.txt") != nullptr; }));

    // Down twice, then the start folder chosen in the pop-up: the folder leading back is selected.
    DoubleClickRow("sub");
    ASSERT_TRUE(SettleIn("/start/sub"));
    DoubleClickRow("deep");
    ASSERT_TRUE(SettleIn("/start/sub/deep"));
    const int start = t.path.findText("start");
    ASSERT_GT(start, 0);
    t.document.ChangeRemoteDirByCombo(&t.path, &pane, start);
    ASSERT_TRUE(SettleIn("/start"));
    EXPECT_EQ(Selected(), "sub");

    // Back goes to the folder shown before, forward returns: the path pop-up recorded each folder listed.
    history.Action(NBackFwd::kBackTag);
    ASSERT_TRUE(SettleIn("/start/sub/deep"));
    history.Action(NBackFwd::kForwardTag);
    ASSERT_TRUE(SettleIn("/start"));

    // ".." goes up, never down; a locked pane ignores double clicks.
    DoubleClickRow("sub");
    ASSERT_TRUE(SettleIn("/start/sub"));
    // pure-ftpd lists no "..": the entry is made as servers that list it give it.
    FileInfoClass up("..", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "", "", "");
    pane.Lock();
    t.document.DoubleClick(&pane, &up, 0);
    EXPECT_EQ(pane.iAsyncCommand, kCmdIdle);
    pane.Unlock();
    t.document.DoubleClick(&pane, &up, 0);
    ASSERT_TRUE(SettleIn("/start"));
}

// The worker reports a command's end before it marks itself idle: a refresh asked in between, once the pane
// has taken the end, lists the folder again instead of being dropped.
TEST_F(BrowsePureFtpd, ARefreshAskedAsTheWorkerEndsListsTheFolderAgain) {
    Connect();
    ASSERT_TRUE(server.PutFile("start/later.txt", "l"));
    ASSERT_EQ(pane.iAsyncCommand, kCmdIdle);
    pane.iFtp->command.Write(kCmdListFolderAgain);
    std::atomic<bool> asked{false};
    // The worker's last step, a moment late, as on a busy machine.
    std::thread worker([&] {
        while (!asked.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(20ms);
        pane.iFtp->command.Write(kCmdIdle);
    });
    asked = true;
    t.document.Refresh();
    worker.join();
    EXPECT_TRUE(Settle([&] { return Row("later.txt") != nullptr; }));
}

TEST_F(BrowsePureFtpd, AChangeOnTheServerRelistsThePanesShowingThatFolderOrAParentOfIt) {
    Connect();
    DoubleClickRow("sub");
    ASSERT_TRUE(SettleIn("/start/sub"));

    // A second pane of the same server shows the start folder, its "sub" row opened.
    NFileBrowser other;
    QTreeView otherView;
    other.SetupBrowser(&otherView, nullptr, &t.document, true);
    t.document.AddBrowser(&other);
    other.SetType(kPaneLocal);
    t.document.ConnectFtpClient(&other, &record, kConnectNew);
    const auto otherSettled = [&](std::function<bool()> also) {
        return testenv::WaitUntil(
            [&] { return other.iAsyncCommand == kCmdIdle && !other.IsLocked() && also(); }, 15s);
    };
    ASSERT_TRUE(otherSettled([&] { return other.GetRowNamed("sub") != nullptr; }));
    other.ExpandRow(other.GetRowNamed("sub"));
    ASSERT_TRUE(otherSettled([&] { return other.GetRowNamed("sub/inner.txt") != nullptr; }));

    ASSERT_TRUE(server.PutFile("start/sub/fresh.txt", "f"));
    t.document.RefreshRemoteBrowsersForServer(&record, XString("/start/sub"));
    EXPECT_TRUE(Settle([&] { return Row("fresh.txt") != nullptr; }));
    EXPECT_TRUE(otherSettled([&] { return other.GetRowNamed("sub/fresh.txt") != nullptr; }));

    // Another server's change, or one outside the folders shown, relists nothing.
    ASSERT_TRUE(server.PutFile("start/sub/quiet.txt", "q"));
    CServerInfo elsewhere = record;
    elsewhere.user = "someone-else";
    t.document.RefreshRemoteBrowsersForServer(&elsewhere, XString("/start/sub"));
    t.document.RefreshRemoteBrowsersForServer(&record, XString("/other"));
    EXPECT_EQ(pane.iAsyncCommand, kCmdIdle);
    EXPECT_EQ(other.iAsyncCommand, kCmdIdle);
    t.document.Stop(true, &other, true);
    t.document.RemoveBrowser(&other);
}

TEST_F(BrowsePureFtpd, ARemoteFileDoubleClickFollowsRemFileActionAndTheOptionKey) {
    Connect();
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath("prefs.plist"));
    NPrefs own(defaults);
    NPrefs* prefs = &own;
    QTemporaryDir downloads;
    prefs->SetDefDownPath(downloads.path());
    const QString arrived = downloads.filePath("a.txt");
    RecordingEditorLink editor;
    QStringList opened;
    t.document.iOpenLocalFile = [&](const QUrl& url) {
        opened << url.toLocalFile();
        return true;
    };
    enum Road { Open, Edit, Download };
    struct Case {
        int action;
        uint32_t keyMod;
        Road road;
    };
    const Case cases[] = {
        {1, 0, Open}, {1, kKeyModOption, Download}, {2, 0, Download},         {2, kKeyModOption, Edit},
        {4, 0, Edit}, {4, kKeyModOption, Download}, {4, kKeyModCommand, Edit}};
    pane.SelectItem("a.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.action << " " << c.keyMod);
        prefs->SetDblClickRFile(c.action);
        QFile::remove(arrived);
        opened.clear();
        editor.paths.clear();
        t.document.DoubleClick(&pane, Row("a.txt")->ItemID(), c.keyMod);
        // The file arrives whole where the road takes it, and nothing is asked.
        const QStringList& took = c.road == Open ? opened : editor.paths;
        const auto whole = [&] {
            return c.road == Download ? QFileInfo(arrived).size() == 1
                                      : took.size() == 1 && QFileInfo(took[0]).size() == 1;
        };
        EXPECT_TRUE(Settle(whole)) << server.Log();
        EXPECT_EQ(Sheet(), QString());
        EXPECT_EQ(opened.size() + editor.paths.size(), c.road == Download ? 0 : 1);
        if (c.road != Download)
            EXPECT_FALSE(QFileInfo::exists(arrived));
        // An edited copy goes back where it came from, shown by its address on the server.
        if (c.road == Edit && editor.paths.size() == 1) {
            EXPECT_EQ(editor.remoteFolders.last(), pane.iRemotePath);
            EXPECT_EQ(editor.displayPaths.last().toStdString(),
                      "ftp://" + std::string(pane.iConnectInfo->user.Text()) + "@" +
                          pane.iConnectInfo->addr.Text() + (pane.iRemotePath + "/a.txt").toStdString());
        }
    }
    t.document.iOpenLocalFile = nullptr;
    prefs->SetDblClickRFile(kRemFileDownload);
    // The synchronised repeat opens no file, but enters a folder.
    t.document.iDoubleClickSynchroFlag = true;
    t.document.DoubleClick(&pane, Row("a.txt")->ItemID(), 0);
    EXPECT_EQ(Sheet(), QString());
    t.document.DoubleClick(&pane, Row("sub")->ItemID(), 0);
    t.document.iDoubleClickSynchroFlag = false;
    EXPECT_TRUE(SettleIn("/start/sub"));
}

TEST_F(BrowsePureFtpd, StopAndDisconnectReturnAnIdlePaneToItsLocalFolder) {
    QTemporaryDir local;
    FSRef ref;
    FSSpec spec;
    ASSERT_EQ(FSPathMakeRef(local.path().toUtf8().constData(), &ref, nullptr), noErr);
    ASSERT_EQ(FSRefMakeFSSpec(&ref, &spec), noErr);
    ASSERT_TRUE(t.document.RefreshBrowserAndCombo(&pane, &spec, QString()));
    for (const bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect);
        Connect();
        ASSERT_EQ(pane.Type(), kPaneRemote);
        if (disconnect)
            t.document.DisconnectFtp(nullptr);
        else
            t.document.StopFtp(nullptr);
        EXPECT_EQ(pane.Type(), kPaneLocal);
        EXPECT_EQ(pane.iCurrentPathString, local.path());
        EXPECT_TRUE(pane.iTrace->Lines().join("\n").contains(Text("UserDisc")));
    }
}

// A pane whose commands run their whole chain, in a view.
struct LivePane {
    LivePane() {
        t.document.stepwise = false;
        t.document.recordOnly = false;
        t.pane->SetupBrowser(&view, nullptr, &t.document, true);
    }
    DocumentTestPane t;
    QTreeView view;
};

TEST(BrowseStop, StoppingALongListingShowsTheAbortAndLeavesThePaneUsable) {
    PureFtpdServer server;
    server.SetSessionBandwidth(4);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("start"));
    ASSERT_TRUE(server.MakeFolder("start/many"));
    for (int i = 0; i < 2000; ++i)
        ASSERT_TRUE(server.PutFile("start/many/entry-with-a-long-name-" + std::to_string(i), ""));
    LivePane live;
    DocumentTestPane& t = live.t;
    NFileBrowser& pane = *t.pane;
    CServerInfo record;
    RecordForServer(record, server, "/start");
    const auto settled = [&](std::function<bool()> also) {
        return testenv::WaitUntil(
            [&] { return pane.iAsyncCommand == kCmdIdle && !pane.IsLocked() && also(); }, 15s);
    };
    t.document.ConnectFtpClient(&pane, &record, kConnectNew);
    ASSERT_TRUE(settled([&] { return pane.GetRowNamed("many") != nullptr; }));

    t.document.DoubleClick(&pane, pane.GetRowNamed("many")->ItemID(), 0);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return pane.iAsyncCommand == kCmdListFolder || pane.iAsyncCommand == kCmdListFolderAgain; },
        10s));
    t.document.StopFtp(nullptr);
    EXPECT_EQ(t.status.text(), DocumentTestPane::Text("StatABOR"));
    EXPECT_TRUE(pane.iTrace->Lines().join("\n").contains(DocumentTestPane::Text("UserStop")));
    ASSERT_TRUE(settled([] { return true; }));
    EXPECT_EQ(pane.Type(), kPaneRemote);

    // Still connected and usable: the parent folder lists.
    const XString start("/start");
    ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdChangeDir, &start, &pane));
    EXPECT_TRUE(settled([&] { return pane.iRemotePath == "/start" && pane.GetRowNamed("many") != nullptr; }));
}

// Stopping or disconnecting a pane whose server never greets it: the window waits for the worker only
// briefly, the pane is back on its local folder, and nothing the worker reports later changes that.
TEST(BrowseStop, StoppingOrDisconnectingDuringTheLoginFreesThePaneAtOnce) {
    enum Way { kDisconnect, kStopTwice };
    for (const Way way : {kDisconnect, kStopTwice}) {
        SCOPED_TRACE(way);
        testenv::ScriptedFtpServer s;
        s.SetStepLimitMs(8000);
        s.StaySilent();
        ASSERT_TRUE(s.Start());
        LivePane live;
        DocumentTestPane& t = live.t;
        NFileBrowser& pane = *t.pane;
        QTemporaryDir local;
        ASSERT_TRUE(local.isValid());
        ASSERT_TRUE(QDir(local.path()).mkdir("kept"));
        FSRef ref;
        FSSpec spec;
        ASSERT_EQ(FSPathMakeRef(local.path().toUtf8().constData(), &ref, nullptr), noErr);
        ASSERT_EQ(FSRefMakeFSSpec(&ref, &spec), noErr);
        ASSERT_TRUE(t.document.RefreshBrowserAndCombo(&pane, &spec, QString()));
        CServerInfo record;
        record.addr = ("127.0.0.1:" + std::to_string(s.Port())).c_str();
        record.user = "u";
        record.pass = "p";
        t.document.ConnectFtpClient(&pane, &record, kConnectNew);
        // Only once the worker is connecting: a disconnect before that is wiped by the connect's start.
        ASSERT_TRUE(testenv::WaitUntil(
            [&] {
                return pane.Type() == kPaneRemote && pane.iAsyncCommand != kCmdIdle &&
                       pane.iTrace->Lines().join("\n").contains("Connecting");
            },
            5s));

        const auto began = std::chrono::steady_clock::now();
        if (way == kDisconnect) {
            t.document.DisconnectFtp(nullptr);
        } else {
            t.document.StopFtp(nullptr);
            t.document.StopFtp(nullptr);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
        testenv::WaitUntil([] { return false; }, 300ms); // whatever the worker still reports arrives
        EXPECT_EQ(pane.Type(), kPaneLocal);
        EXPECT_FALSE(pane.IsLocked());
        EXPECT_EQ(pane.iAsyncCommand, kCmdIdle);
        EXPECT_EQ(pane.iCurrentPathString, local.path());
        EXPECT_NE(pane.GetRowNamed("kept"), nullptr);
        EXPECT_TRUE(QFileInfo(local.path() + "/kept").isDir());
    }
}

TEST(BrowseRename, AFolderRenamedOnAVmsServerIsNamedWithItsDirSuffix) {
    testenv::ScriptedFtpServer s;
    s.SetStepLimitMs(8000);
    s.Reply("220 Scripted")
        .ExpectLogin()
        .Expect("FEAT", "211-Features:\n MDTM\n211 End")
        .ExpectPasv()
        .Expect("LIST*", "150 Here")
        .SendData("drwxr-xr-x 1 u g 0 Jan 1 2020 SUB\r\n")
        .Reply("226 Done")
        .Expect("RNFR*", "350 Ready")
        .Expect("RNTO*", "250 Renamed");
    ASSERT_TRUE(s.Start());
    LivePane live;
    DocumentTestPane& t = live.t;
    NFileBrowser& pane = *t.pane;
    CServerInfo record;
    RecordForServer(record, s, "/start");
    t.document.ConnectFtpClient(&pane, &record, kConnectNew);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return pane.iAsyncCommand == kCmdIdle && pane.GetRowNamed("SUB") != nullptr; }, 10s));
    pane.iFtp->pathStyle = kPathStyleVms;
    EXPECT_TRUE(t.document.ItemNameHasChanged(&pane, pane.GetRowNamed("SUB"), "NEW"));
    // The folder is listed again right after the rename: the pair is looked for, not the last commands.
    const auto renamed = [&] {
        const std::vector<std::string> commands = s.Commands();
        const auto to = std::find_if(commands.begin(), commands.end(),
                                     [](const std::string& each) { return each.rfind("RNTO", 0) == 0; });
        return to == commands.end() || to == commands.begin() ? std::vector<std::string>{}
                                                              : std::vector<std::string>{*(to - 1), *to};
    };
    ASSERT_TRUE(testenv::WaitUntil([&] { return !renamed().empty(); }, 10s))
        << ::testing::PrintToString(s.Commands());
    EXPECT_EQ(renamed(), (std::vector<std::string>{"RNFR SUB.DIR", "RNTO NEW"}));
    t.document.Stop(true, &pane, true);
}

// A view whose name editor the test can close without an answer.
class EditingView : public QTreeView {
public:
    void CloseEditor() {
        for (QLineEdit* editor : viewport()->findChildren<QLineEdit*>())
            closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    bool Editing() const { return state() == QAbstractItemView::EditingState; }
};

TEST(BrowseRename, ABucketNameS3RefusesIsAskedForAgain) {
    DocumentTestPane t;
    EditingView view;
    NFileBrowser& pane = *t.pane;
    pane.SetupBrowser(&view, nullptr, &t.document, true);
    view.show();
    t.document.InitFtp(&pane);
    pane.SetType(kPaneRemote);
    pane.iConnectInfo->protocol = kServerProtocolAmazonS3;
    pane.iFtp->currentDir = "/";
    QWidget* window = t.controller->Window();
    struct Case {
        const char* name;
        bool refused;
    };
    // A bucket is addressed by a host name: an underscore cannot stand in one.
    for (const Case& c : {Case{"ab", true}, Case{"Abc", true}, Case{"a_b", true}, Case{"abc", false}}) {
        SCOPED_TRACE(c.name);
        pane.RemoveAllRows();
        auto* entry = new FileInfoClass("untitled", 0, kAttribNewItem | kAttribFolder,
                                        static_cast<const UTCDateTime*>(nullptr), "", "", "");
        pane.iListing.Add(entry);
        pane.AddAndEditNewItem(entry);
        NFileBrowserRow* row = pane.GetRowNamed("untitled");
        ASSERT_NE(row, nullptr);
        view.CloseEditor();
        ASSERT_FALSE(view.Editing());
        EXPECT_TRUE(t.document.ItemNameHasChanged(&pane, row, c.name));
        QDialog* sheet = NSApplication::attachedSheet(window);
        ASSERT_EQ(sheet != nullptr, c.refused);
        if (!c.refused)
            continue;
        QString text;
        for (QLabel* label : sheet->findChildren<QLabel*>())
            text += label->text();
        EXPECT_TRUE(text.contains(DocumentTestPane::Text("S3BucketShort"))) << text.toStdString();
        NSApplication::endSheet(sheet, 1);
        EXPECT_TRUE(view.Editing());
    }
}

} // namespace
