// Requests to open a server or a local folder from outside a pane, against the real main window and a
// pure-ftpd started here: the pane each one lands in, the new tabs and windows they make, the file they
// select, and the end of the computer-to-computer login sheet.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/sheets/NCtCAuthorize.h"
#include "platform/defaults/UserDefaults.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/WndController.h"
#include "window/tests/OpenMainWindow.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testenv::PureFtpdServer;

// Fixture that starts a pure-ftpd holding a "docs" folder with guide.txt and a top-level
// welcome.txt, keeps a record for it with the short name "pure", and makes "projects" and an empty
// "notes.txt" in the home folder so local requests have a folder and a file to find.
class ConnectionRequests : public OpenMainWindow {
protected:
    // The server is started and the record filled before the base class opens the window, and main
    // is marked ready first, because while it is not ready every MakeConnection answers nullptr.
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.MakeFolder("docs"));
        ASSERT_TRUE(server.PutFile("docs/guide.txt", "guide"));
        ASSERT_TRUE(server.PutFile("welcome.txt", "welcome"));
        RecordForServer(record, server, "/");
        record.shortname = CString("pure");
        ASSERT_TRUE(QDir(QDir::homePath()).mkpath(QStringLiteral("projects")));
        // Opening for writing creates an empty notes.txt, and the QFile closes it when it goes out
        // of scope.
        QFile notes(QDir(QDir::homePath()).filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        main->SetReady(true);
        OpenMainWindow::SetUp();
    }
    // NMain::Shared() outlives each test, so the droplet flag and readiness are put back here;
    // sheets left open are closed so they cannot leak into the next test's window checks.
    void TearDown() override {
        CloseSheets(wc->Window());
        NMain::DropletWindowFlag = false;
        main->SetReady(false);
    }

    NTabs& Left() const { return *wc->iLTab; }
    NFileBrowser* LeftPane() const { return Left().SelectedTab()->FBrowser(); }
    // A row alone is not enough, since it could be left from an earlier listing; the pane must
    // also be remote, idle and unlocked.
    bool Listed(const NFileBrowser* pane, const char* name) const {
        return pane->Type() == kPaneRemote && pane->iAsyncCommand == kCmdIdle && !pane->IsLocked() &&
               pane->GetRowNamed(QString::fromUtf8(name)) != nullptr;
    }
    ::testing::AssertionResult LoggedInAndListed(const NFileBrowser* pane, const char* name) const {
        // Polls for up to 15 seconds; on failure the message carries the pane type, its command,
        // any sheet text and the server log.
        if (testenv::WaitUntil([&] { return Listed(pane, name); }, 15s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "not listed: " << name << " type " << pane->Type() << " command " << pane->iAsyncCommand
               << " sheet " << SheetText(wc->Window()).toStdString() << "\n"
               << server.Log();
    }
    // Answers an empty string when no row is selected, so a comparison fails instead of
    // dereferencing null.
    static QString Selected(const NFileBrowser* pane) {
        return pane->SelectedRow() ? pane->SelectedRow()->RelativePath() : QString();
    }

    NMain* main = NMain::Shared();
    PureFtpdServer server;
    CServerInfo record;
};

// With createNew false and the left pane idle and local, the request lands in that same pane and
// no tab is added.
TEST_F(ConnectionRequests, AnIdleLocalConnectionPaneIsConnectedInPlaceAndFoundAgain) {
    NFileBrowser* home = LeftPane();
    NFileBrowser* pane = main->MakeConnection(&record, QString(), true, false);
    ASSERT_EQ(pane, home);
    EXPECT_EQ(Left().Count(), 1);
    ASSERT_TRUE(LoggedInAndListed(pane, "docs"));
    // Found again as the connection to that server, and as the pane of its client.
    EXPECT_EQ(main->FindActiveConnection(&record, QStringLiteral("/")), pane);
    // The lookup goes by the pane's client pointer, so nullptr matches no pane.
    EXPECT_EQ(main->FindBrowserOfSavedBBEdit(pane->iFtp.get()), pane);
    EXPECT_EQ(main->FindBrowserOfSavedBBEdit(nullptr), nullptr);
    CServerInfo other = record;
    // A record that differs only in its port is already a different server to
    // FindActiveConnection.
    other.addr = "127.0.0.1:1";
    EXPECT_EQ(main->FindActiveConnection(&other, QStringLiteral("/")), nullptr);
}

// The tutorial's popover over the favourites button of the pane that has listed a server's folder.
TEST_F(ConnectionRequests, AFinishedListingAsksTheTutorialForTheFavouritesPopover) {
    // Each popover request the tutorial receives; immediate ones are stored with a 0ms delay so
    // they can be told from delayed ones.
    struct Request {
        int number;
        QPointer<QWidget> view;
        std::chrono::milliseconds delay;
    };
    class Recorder : public NDemoLink {
    public:
        explicit Recorder(std::vector<Request>* requests) : requests(requests) {}
        void ShowPopoverWith(int number, QWidget* view) override { requests->push_back({number, view, 0ms}); }
        void ShowPopoverLater(int number, QWidget* view, std::chrono::milliseconds delay) override {
            requests->push_back({number, view, delay});
        }
        std::vector<Request>* requests;
    };
    std::vector<Request> requests;
    // The showDemo default is turned on so that the tutorial is asked at all.
    UserDefaults::Standard().SetObject(QStringLiteral("showDemo"), true);
    main->setIDemo(std::make_unique<Recorder>(&requests));
    NFileBrowser* pane = main->MakeConnection(&record, QString(), true, false);
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(LoggedInAndListed(pane, "docs"));
    // The recorder points at the local vector, so it is detached, and the default removed, before
    // any ASSERT can return early.
    main->setIDemo(nullptr);
    UserDefaults::Standard().RemoveObject(QStringLiteral("showDemo"));
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().number, NDemoLink::kFavoritesPopover);
    EXPECT_EQ(requests.front().view, pane->iFavor.data());
    EXPECT_EQ(requests.front().delay, 500ms);
}

// With createNew true the connection gets its own tab at index 1, titled by the short name, while
// the first pane stays local.
TEST_F(ConnectionRequests, CreateNewOpensATabBesideTheIdleConnectionPane) {
    NFileBrowser* home = LeftPane();
    NFileBrowser* pane = main->MakeConnection(&record, QString(), true, true);
    ASSERT_NE(pane, nullptr);
    EXPECT_NE(pane, home);
    ASSERT_EQ(Left().Count(), 2);
    EXPECT_EQ(Left().TabAt(1)->FBrowser(), pane);
    EXPECT_EQ(Left().TabAt(1)->Title(), "pure");
    ASSERT_TRUE(LoggedInAndListed(pane, "docs"));
    EXPECT_EQ(home->Type(), kPaneLocal);
}

// With an empty short name the tab falls back to "Test server"; each pass adds one tab after the
// existing ones, so the first pass checks index 1 and the second index 2.
TEST_F(ConnectionRequests, PanesBusyWithALocalCopyGetANewTabTitledByTheShortNameElseTheName) {
    struct Case {
        const char* shortName;
        QString title;
    };
    for (const Case& c : {Case{"pure", "pure"}, Case{"", "Test server"}}) {
        SCOPED_TRACE(c.shortName);
        // Both sides' selected panes are marked busy with a local copy, so neither can take the
        // connection in place.
        for (NTabs* side : {wc->iLTab, wc->iRTab})
            side->SelectedTab()->FBrowser()->iLocalCopyInProgress = true;
        record.shortname = CString(c.shortName);
        const int before = Left().Count();
        NFileBrowser* pane = main->MakeConnection(&record, QString(), true, false);
        ASSERT_NE(pane, nullptr);
        ASSERT_EQ(Left().Count(), before + 1);
        EXPECT_EQ(Left().TabAt(before)->FBrowser(), pane);
        EXPECT_EQ(Left().TabAt(before)->Title(), c.title);
        ASSERT_TRUE(LoggedInAndListed(pane, "docs"));
    }
    EXPECT_EQ(Left().TabAt(0)->FBrowser()->Type(), kPaneLocal);
}

// Once the only window is hidden it no longer counts, so the request has to make a new document
// and window.
TEST_F(ConnectionRequests, WithNoMainWindowOneIsMadeAndItsConnectionPaneConnected) {
    wc->Window()->hide();
    ASSERT_EQ(main->NumberOfMainWindows(), 0);
    NFileBrowser* pane = main->MakeConnection(&record, QString(), true, false);
    ASSERT_NE(pane, nullptr);
    // The new document is reached through the pane's delegate, and it must not be the fixture's
    // own document.
    auto* made = dynamic_cast<NDocument*>(pane->Delegate());
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made, &document);
    EXPECT_EQ(main->NumberOfMainWindows(), 1);
    EXPECT_EQ(made->GetBrowserForConnectFromAB(), pane);
    ASSERT_TRUE(LoggedInAndListed(pane, "docs"));
    // The QPointer turns null once the new document is deleted after its window closes.
    const QPointer<NDocument> gone(made);
    CloseSheets(made->WC()->Window());
    made->WC()->Window()->close();
    EXPECT_TRUE(testenv::WaitUntil([&] { return gone.isNull(); }, 5s));
}

TEST_F(ConnectionRequests, AFilePathListsItsFolderWithTheFileSelectedOnTheServerAndLocally) {
    // A file path makes the pane list the file's folder, here /docs, and select the file once the
    // listing arrives.
    NFileBrowser* remote = main->MakeConnection(&record, QStringLiteral("/docs/guide.txt"), false, false);
    ASSERT_NE(remote, nullptr);
    ASSERT_TRUE(LoggedInAndListed(remote, "guide.txt"));
    EXPECT_EQ(remote->iRemotePath, "/docs");
    EXPECT_TRUE(testenv::WaitUntil([&] { return Selected(remote) == "guide.txt"; }, 5s))
        << Selected(remote).toStdString();

    // The connection pane is remote now: the local file opens in a local tab beside it, selected.
    const QString home = QDir::homePath();
    // A null record with a local path asks for a local pane.
    NFileBrowser* local = main->MakeConnection(nullptr, home + "/notes.txt", false, false);
    ASSERT_NE(local, nullptr);
    EXPECT_NE(local, remote);
    EXPECT_EQ(Left().Count(), 2);
    EXPECT_EQ(local->Type(), kPaneLocal);
    EXPECT_EQ(local->iCurrentPathString, home);
    EXPECT_EQ(Selected(local), "notes.txt");
    // A local folder request is shown in that idle local pane itself.
    EXPECT_EQ(main->MakeConnection(nullptr, home + "/projects", true, false), local);
    EXPECT_EQ(local->iCurrentPathString, home + "/projects");
    EXPECT_EQ(Left().Count(), 2);
    EXPECT_EQ(remote->Type(), kPaneRemote);
}

// A droplet request naming a busy pane answers nullptr; the flag and the busy mark are cleared
// right after, so the rest of the test runs without them.
TEST_F(ConnectionRequests, ADropletsRequestForABusyPaneAndEveryRequestBeforeTheFirstWindowsAnswerNothing) {
    NFileBrowser* home = LeftPane();
    home->iLocalCopyInProgress = true;
    NMain::DropletWindowFlag = true;
    EXPECT_EQ(main->MakeConnection(&record, QString(), true, false, home), nullptr);
    NMain::DropletWindowFlag = false;
    home->iLocalCopyInProgress = false;

    // Not ready: the four cases cover a plain request, a new tab, a named pane and a local file,
    // and each must answer nullptr.
    main->SetReady(false);
    const QString notes = QDir::homePath() + "/notes.txt";
    struct Case {
        const CServerInfo* server;
        QString path;
        bool createNew;
        NFileBrowser* pane;
    };
    for (const Case& c : {Case{&record, QString(), false, nullptr}, Case{&record, QString(), true, nullptr},
                          Case{&record, QString(), false, home}, Case{nullptr, notes, false, nullptr}}) {
        SCOPED_TRACE(c.path.toStdString() + (c.createNew ? " new" : "") + (c.pane ? " pane" : ""));
        EXPECT_EQ(main->MakeConnection(c.server, c.path, false, c.createNew, c.pane), nullptr);
    }
    // Nothing was shown, opened or connected.
    EXPECT_EQ(Left().Count(), 1);
    EXPECT_EQ(main->NumberOfMainWindows(), 1);
    EXPECT_EQ(home->Type(), kPaneLocal);
    EXPECT_EQ(home->iAsyncCommand, kCmdIdle);
}

// The pane connects with the typed credentials while the record keeps "untyped", so the checks
// below can tell whether UserPassAuthorize wrote the typed user into the record.
TEST_F(ConnectionRequests, TheComputerToComputerLoginSheetsEndLogsInDisconnectsOrOpensAndFreesItsContext) {
    const XString typedUser(server.User().c_str());
    const XString typedPassword(server.Password().c_str());
    record.user = "untyped";
    record.pass = "untyped";
    NFileBrowser* pane = LeftPane();
    CServerInfo connect = record;
    connect.user = typedUser;
    connect.pass = typedPassword;
    ASSERT_EQ(main->MakeConnection(&connect, QString(), true, false), pane);
    ASSERT_TRUE(LoggedInAndListed(pane, "docs"));

    NCtCAuthorize sheet;
    // The sheet holds the typed user and password that a filled record must end up with.
    sheet.InitWithNib();
    sheet.SetUser(typedUser.Text(), typedPassword.Text());
    enum Effect { kNothing, kLogin, kDisconnected, kOpened };
    struct Case {
        int code;
        bool withPane, withSheet;
        Effect effect;
    };
    // Rows without an effect first, then the three that change the pane, in an order each can follow.
    for (const Case& c :
         {Case{1, true, false, kNothing}, Case{0, true, false, kNothing}, Case{1, false, false, kNothing},
          Case{0, false, true, kNothing}, Case{1, true, true, kLogin}, Case{0, true, true, kDisconnected},
          Case{1, false, true, kOpened}}) {
        SCOPED_TRACE(std::to_string(c.code) + (c.withPane ? " pane" : "") + (c.withSheet ? " sheet" : ""));
        // Each row gets a fresh context that shares a copy of the record, so the use count shows
        // whether the context let it go.
        auto context = std::make_unique<SheetContext>();
        auto kept = std::make_shared<CServerInfo>(record);
        context->object1 = kept;
        context->browser = c.withPane ? pane : nullptr;
        context->sheet = c.withSheet ? &sheet : nullptr;
        const int typeBefore = pane->Type();
        main->UserPassAuthorize(c.code, std::move(context));
        // The context let go of the record, whatever the answer.
        EXPECT_EQ(kept.use_count(), 1);
        // Only code 1 with a sheet fills the record. For example, {1, true, true} gives the typed
        // user and kCtCAccountMarker, while {0, true, true} leaves "untyped" and an empty account.
        const bool filled = c.effect == kLogin || c.effect == kOpened;
        EXPECT_EQ(QByteArray(kept->user.Text()), filled ? typedUser.Text() : "untyped");
        // The account text may be null, so it is read as an empty string in that case.
        EXPECT_EQ(QByteArray(kept->acc.Text() ? kept->acc.Text() : ""), filled ? kCtCAccountMarker : "");
        switch (c.effect) {
        case kNothing:
            EXPECT_EQ(pane->Type(), typeBefore);
            EXPECT_EQ(Left().Count(), 1);
            break;
        case kLogin:
            // The login starts within the call, so the pane already shows kCmdLogin before the
            // wait for it to become idle.
            EXPECT_EQ(pane->iAsyncCommand, kCmdLogin);
            EXPECT_TRUE(testenv::WaitUntil([&] { return pane->iAsyncCommand == kCmdIdle; }, 15s));
            CloseSheets(wc->Window());
            break;
        case kDisconnected:
            // Code 0 with both pane and sheet disconnects the pane, leaving it local.
            EXPECT_EQ(pane->Type(), kPaneLocal);
            break;
        case kOpened:
            // The connection pane connects with the typed login; what a computer-to-computer login
            // does once connected is the document's.
            ASSERT_EQ(LeftPane(), pane);
            // No pane was given, yet the left connection pane is the one that connects, carrying
            // the account marker and the typed user.
            EXPECT_NE(pane->iAsyncCommand, kCmdIdle);
            EXPECT_EQ(QByteArray(pane->iConnectInfo->acc.Text()), kCtCAccountMarker);
            EXPECT_EQ(QByteArray(pane->iConnectInfo->user.Text()), typedUser.Text());
            EXPECT_TRUE(testenv::WaitUntil([&] { return pane->iAsyncCommand == kCmdIdle; }, 15s));
            CloseSheets(wc->Window());
            break;
        }
    }
    // No context: nothing to do and nothing to free.
    main->UserPassAuthorize(1, nullptr);
}

} // namespace
