// A pane driven by the completion of each command against a real pure-ftpd: connect, login, the start folder
// and its listing; a refused login; the offline answer filling the rows before the real listing.
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/DesktopNotification.h"
#include "testenv/support/NotificationService.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/ScriptedFtpServer.h"
#include "testenv/support/WaitUntil.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDialog>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using testenv::PureFtpdServer;
using Names = std::vector<std::string>;

class CompletionPureFtpd : public ::testing::Test {
protected:
    void SetUp() override {
        // The server must be running before any folder or file is made; on failure its own error
        // text is shown.
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.MakeFolder("start"));
        ASSERT_TRUE(server.MakeFolder("start/sub"));
        ASSERT_TRUE(server.PutFile("start/a.txt", "a"));
        ASSERT_TRUE(server.PutFile("start/b.txt", "bb"));
        // Fills the record for this server with /start as its start folder; some tests replace
        // record.remote before connecting.
        RecordForServer(record, server, "/start");
        // Both flags are cleared so each completion goes on to the next command and the whole
        // chain runs against the server.
        t.document.stepwise = false;
        t.document.recordOnly = false;
        t.pane->SetupBrowser(&view, nullptr, &t.document, false);
    }
    // The chain is over when the pane is idle and no sheet waits.
    bool WaitUntilSettled(std::function<bool()> also = [] { return true; }) {
        // Polls for up to 15 s until the pane has no command running and the caller's extra
        // condition holds; callers add a condition on the rows so that an idle moment before the
        // wanted listing arrives does not count.
        return testenv::WaitUntil([&] { return t.pane->iAsyncCommand == kCmdIdle && also(); }, 15s);
    }
    QWidget* Window() { return t.controller->Window(); }
    // Joins the pane's trace lines with the status text and the current command kind, so a failed
    // wait shows how far the chain got.
    std::string Trace() {
        return (t.pane->iTrace->Lines().join("\n") + "\nstatus: " + t.status.text() +
                " kind: " + QString::number(t.pane->iAsyncCommand))
            .toStdString();
    }

    // Members are destroyed in reverse order, so the view and the pane go before the record and
    // the server.
    PureFtpdServer server;
    CServerInfo record;
    DocumentTestPane t;
    QTreeView view;
};

TEST_F(CompletionPureFtpd, ConnectLogsInEntersTheStartFolderAndShowsItsListing) {
    // Keep-alive is on with 30 s, so the chain should end with a no-op timer of 30 × 1000 = 30000
    // ms.
    record.alive = true;
    record.keepsec = 30;
    NFileBrowser& pane = *t.pane;
    t.document.ConnectFtpClient(&pane, &record, kConnectNew);
    // Idle alone is not enough here: the wait also needs rows in the pane, which only the final
    // listing fills.
    ASSERT_TRUE(WaitUntilSettled([&] { return !pane.Empty(); })) << Trace();

    // The rows hold the start folder's three items, as the fixture put them there.
    EXPECT_EQ(RowNames(pane), (Names{"a.txt", "b.txt", "sub"}));
    EXPECT_EQ(pane.iSelectRemoteOn, "..");
    EXPECT_NE(pane.SelectedRow(), nullptr);
    EXPECT_EQ(pane.iRemotePath, "/start");
    EXPECT_EQ(pane.iRemoteHome, "/");
    // The path menu holds the folder and then its parents: item 0 reads "start" but stands for
    // "/start", item 1 is the root.
    ASSERT_EQ(t.path.count(), 2);
    EXPECT_EQ(t.path.itemText(0), "start");
    EXPECT_EQ(WndController::ComboItemFolder(&t.path, 0), "/start");
    EXPECT_EQ(t.path.itemText(1), "/");
    EXPECT_EQ(t.status.text(), DocumentTestPane::Text(kStatConnected));
    ASSERT_NE(pane.iNoopTimer, nullptr);
    EXPECT_EQ(pane.iNoopTimer->interval(), 30000);
    // A clean login leaves no sheet attached and the pane unlocked and remote.
    EXPECT_EQ(NSApplication::attachedSheet(Window()), nullptr);
    EXPECT_FALSE(pane.IsLocked());
    EXPECT_EQ(pane.Type(), kPaneRemote);

    // Without the keep-alive flag the chain ends with no timer.
    record.alive = false;
    // A second connect on the same pane replaces the first chain's timer; with keep-alive off no
    // new one is made.
    t.document.ConnectFtpClient(&pane, &record, kConnectNew);
    ASSERT_TRUE(WaitUntilSettled([&] { return !pane.Empty(); }));
    EXPECT_EQ(pane.iNoopTimer, nullptr);
}

TEST_F(CompletionPureFtpd, ALoginIsPostedAsLoggedToAServer) {
    testenv::NotificationService service;
    std::string error;
    ASSERT_TRUE(service.Start(&error)) << error;
    // Resetting the connection makes the next post connect to the service just started.
    notify::ResetConnection();
    UserDefaults::Standard().SetObject("notifLogged", true);

    t.document.ConnectFtpClient(t.pane.get(), &record, kConnectNew);
    ASSERT_TRUE(WaitUntilSettled([&] { return !t.pane->Empty(); })) << Trace();
    // A post is not awaited by the client, so the call reaches the recorder some time after the
    // chain settles.
    ASSERT_TRUE(testenv::WaitUntil([&] { return !service.Calls().empty(); }, 5s));
    const QVariantList call = service.Calls().front();
    // In the desktop Notify call, argument 0 is the application name and argument 6 is the hints
    // map.
    EXPECT_EQ(call[0].toString(), "Kestrow");
    EXPECT_EQ(qdbus_cast<QVariantMap>(call[6]).value("x-kestrow-name").toString(), "Logged to a server");

    // The preference and the bus connection are undone so later tests do not post to a stopped
    // service.
    UserDefaults::Standard().RemoveObject("notifLogged");
    service.Stop();
    notify::ResetConnection();
}

TEST_F(CompletionPureFtpd, ARefusedLoginIsToldAndThePaneBecomesLocalAgain) {
    // A wrong password makes the server refuse the login.
    record.pass = "wrong";
    NFileBrowser& pane = *t.pane;
    t.document.ConnectFtpClient(&pane, &record, kConnectNew);
    // The refused login ends in a sheet rather than a new command, so the wait is for the sheet;
    // the server's log helps when it never comes.
    ASSERT_TRUE(testenv::WaitUntil([&] { return NSApplication::attachedSheet(Window()) != nullptr; }, 15s))
        << server.Log();
    EXPECT_EQ(pane.iAsyncCommand, kCmdIdle);
    EXPECT_EQ(pane.Type(), kPaneRemote); // until the sheet ends
    // The login sheet's Cancel; its OK logs in again with what was typed.
    NSApplication::endSheet(NSApplication::attachedSheet(Window()), 2);
    // Once the sheet is cancelled the pane is local again: no remote path and no open connection.
    EXPECT_EQ(pane.Type(), kPaneLocal);
    EXPECT_TRUE(pane.iRemotePath.isEmpty());
    EXPECT_FALSE(pane.iFtp->connected.Read());
    EXPECT_FALSE(pane.Empty()); // the volume list, as the pane had no folder
}

TEST_F(CompletionPureFtpd, AStartFolderTheServerRefusesLeavesThePaneInTheFolderItLists) {
    // The folder change asks for the folder it ended in: the path shown is the one listed.
    record.remote = CString("/missing");
    NFileBrowser& pane = *t.pane;
    t.document.ConnectFtpClient(&pane, &record, kConnectNew);
    ASSERT_TRUE(WaitUntilSettled([&] { return !pane.Empty(); })) << Trace();
    // The root holds only "start", as the fixture made it, so the pane lists "/" and not the
    // refused folder.
    EXPECT_EQ(RowNames(pane), (Names{"start"}));
    EXPECT_EQ(pane.iRemotePath, "/");
    EXPECT_EQ(pane.Type(), kPaneRemote);
    EXPECT_EQ(NSApplication::attachedSheet(Window()), nullptr);
}

TEST_F(CompletionPureFtpd, GoingUpShowsTheCachedParentAtOnceThenTheRealListing) {
    NFileBrowser& pane = *t.pane;
    // Connecting at the root makes the root's listing the one kept for offline use.
    record.remote = CString("/");
    t.document.ConnectFtpClient(&pane, &record, kConnectNew);
    ASSERT_TRUE(WaitUntilSettled([&] { return !pane.Empty(); }));
    const XString start("/start");
    // BeginAsyncCommand returns true once the folder change has started; the wait then checks
    // where it ended.
    ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdChangeDir, &start, &pane));
    ASSERT_TRUE(WaitUntilSettled([&] { return pane.iRemotePath == "/start"; }));
    ASSERT_EQ(RowNames(pane), (Names{"a.txt", "b.txt", "sub"}));

    // The root's listing changes on the server; the cached one shows first.
    ASSERT_TRUE(server.PutFile("new.txt", "n"));
    pane.iUseOfflineBrowsing = true;
    ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdChangeDirUp, nullptr, &pane));
    // This is read right after the command starts, before the event loop runs, so the only source
    // of these rows is the kept listing.
    EXPECT_EQ(RowNames(pane), (Names{"start"}));
    // Two rows mean the real listing, with new.txt, has replaced the kept one.
    ASSERT_TRUE(WaitUntilSettled([&] { return RowNames(pane).size() == 2; }));
    EXPECT_EQ(RowNames(pane), (Names{"new.txt", "start"}));
    EXPECT_EQ(pane.iRemotePath, "/");
}

} // namespace

namespace {

// A login as the client makes it, up to the start folder.
void ScriptLogin(testenv::ScriptedFtpServer& s, const std::string& startFolder) {
    // Lays out the server's greeting and the login steps the client is expected to send, ending at
    // the start folder.
    s.Reply("220 Scripted").ExpectLogin(startFolder);
}

// FEAT is expected only where the client asks for it: in these scripts, the first listing on each
// connection.
void ScriptListing(testenv::ScriptedFtpServer& s, const std::string& line, bool feat) {
    if (feat)
        s.Expect("FEAT", "211-Features:\n MDTM\n211 End");
    // The listing goes over a passive data connection: PASV, then any LIST, one entry line ended
    // by CRLF, and the closing 226.
    s.ExpectPasv().Expect("LIST*", "150 Here").SendData(line + "\r\n").Reply("226 Done");
}

TEST(CompletionScripted, ALostConnectionIsRestoredSilentlyOnceThenAsked) {
    testenv::ScriptedFtpServer s;
    // No scripted step may wait more than 8 s for the client.
    s.SetStepLimitMs(8000);
    ScriptLogin(s, "/start");
    ScriptListing(s, "-rw-r--r-- 1 u g 5 Jan 1 2020 a.txt", true);
    // Drop closes the connection when this command arrives: the loss that should set off a silent
    // reconnect.
    s.Expect("CWD /start/sub").Drop();
    // The silent reconnect: login, the folder again, the lost folder change run again, its listing.
    ScriptLogin(s, "/start");
    // On the new connection the lost folder change is sent again and this time succeeds.
    s.Expect("CWD /start/sub", "250 Ok");
    ScriptListing(s, "-rw-r--r-- 1 u g 5 Jan 1 2020 b.txt", true);
    // A loss after the reconnect's chain has ended is met silently once more: the third connection
    // below.
    s.Expect("CWD /start/sub/deeper").Drop();
    // Lost again while the reconnect's own chain runs: asked, not reconnected again.
    s.Reply("220 Scripted")
        .Expect("USER u", "331 Password")
        .Expect("PASS p", "230 In")
        .Expect("SYST", "215 UNIX Type: L8")
        .Expect("PWD", "257 \"/\" is the current folder")
        .Expect("CWD /start/sub")
        .Drop();
    // The server starts only after the whole script for all three connections is laid out.
    ASSERT_TRUE(s.Start());

    DocumentTestPane t;
    t.document.stepwise = false;
    t.document.recordOnly = false;
    QTreeView view;
    NFileBrowser& pane = *t.pane;
    pane.SetupBrowser(&view, nullptr, &t.document, false);
    CServerInfo record;
    // The record points at the scripted server on the loopback address and its port.
    record.addr = ("127.0.0.1:" + std::to_string(s.Port())).c_str();
    record.user = "u";
    record.pass = "p";
    record.remote = CString("/start");
    auto settled = [&](std::function<bool()> also) {
        return testenv::WaitUntil([&] { return pane.iAsyncCommand == kCmdIdle && also(); }, 10s);
    };
    auto trace = [&] { return pane.iTrace->Lines().join("\n").toStdString(); };

    t.document.ConnectFtpClient(&pane, &record, kConnectNew);
    ASSERT_TRUE(settled([&] { return RowNames(pane) == Names{"a.txt"}; })) << trace();

    const XString sub("/start/sub");
    ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdChangeDir, &sub, &pane));
    ASSERT_TRUE(settled([&] { return RowNames(pane) == Names{"b.txt"}; })) << trace();
    EXPECT_EQ(pane.iRemotePath, "/start/sub");
    // Two connections, the first and the silent reconnect, and no sheet: the user was not asked.
    EXPECT_EQ(s.ConnectionCount(), 2);
    EXPECT_EQ(NSApplication::attachedSheet(t.controller->Window()), nullptr);

    const XString deeper("/start/sub/deeper");
    ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdChangeDir, &deeper, &pane));
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return NSApplication::attachedSheet(t.controller->Window()) != nullptr; }, 10s))
        << trace();
    // The third loss came during the reconnect's own chain, so a sheet is shown and no fourth
    // connection is made.
    EXPECT_EQ(s.ConnectionCount(), 3);
    // WaitForEnd(0) is polled until the script has been used up; any step that went unmet shows in
    // Errors.
    EXPECT_TRUE(testenv::WaitUntil([&] { return s.WaitForEnd(0); }, 5s));
    EXPECT_TRUE(s.Errors().empty()) << s.Errors().front();

    // The server is gone for good: Cancel leaves the pane local.
    s.Stop();
    NSApplication::endSheet(NSApplication::attachedSheet(t.controller->Window()), 2);
    EXPECT_EQ(pane.Type(), kPaneLocal);
    // Cancel starts nothing, so the count stays at three.
    EXPECT_EQ(s.ConnectionCount(), 3);
}

TEST(CompletionScripted, ALossAtAnyStepOfTheSilentReconnectEndsInASheetNotAThirdConnection) {
    // The reconnect's chain after the loss of "CWD /start/sub", one step a row; each case cuts the
    // connection at its step (mid-listing for the last) and expects no further connection.
    struct Step {
        std::string command, reply; // no command: the greeting
    };
    // The steps of the reconnect after the loss of "CWD /start/sub", in order; an empty reply for
    // PASV means the passive reply is scripted by ExpectPasv.
    const std::vector<Step> chain = {
        {"", "220 Scripted"}, // cut mid-greeting
        {"USER u", "331 Password"},
        {"PASS p", "230 In"},
        {"SYST", "215 UNIX Type: L8"},
        {"PWD", "257 \"/\" is the current folder"},
        {"CWD /start", "250 Ok"},
        {"PWD", "257 \"/start\" is the current folder"},
        {"CWD /start/sub", "250 Ok"},
        {"FEAT", "211-Features:\n MDTM\n211 End"},
        {"PASV", ""},
    };
    // cut runs from 0 to chain.size() inclusive, so eleven cases: ten cut at a step and one cut
    // mid-listing.
    for (std::size_t cut = 0; cut <= chain.size(); ++cut) {
        SCOPED_TRACE(cut < chain.size() ? "cut at " + chain[cut].command : std::string("cut mid-listing"));
        testenv::ScriptedFtpServer s;
        s.SetStepLimitMs(8000);
        ScriptLogin(s, "/start");
        ScriptListing(s, "-rw-r--r-- 1 u g 5 Jan 1 2020 a.txt", true);
        s.Expect("CWD /start/sub").Drop();
        // Steps before the cut are answered in full; at the cut the server drops. For cut = 3 it
        // greets, answers USER and PASS, then drops on SYST.
        for (std::size_t i = 0; i < chain.size() && i <= cut; ++i) {
            const Step& step = chain[i];
            if (i == cut)
                (step.command.empty() ? s.Raw("22") : s.Expect(step.command)).Drop();
            else if (step.command.empty())
                s.Reply(step.reply);
            else if (step.command == "PASV")
                s.ExpectPasv();
            else
                s.Expect(step.command, step.reply);
        }
        // The last case answers LIST, sends part of an entry line with no line end, then drops.
        if (cut == chain.size())
            s.Expect("LIST*", "150 Here").SendData("-rw-r--r-- 1 u g 5 Jan 1 2020 b", true).Drop();
        ASSERT_TRUE(s.Start());

        DocumentTestPane t;
        t.document.stepwise = false;
        t.document.recordOnly = false;
        QTreeView view;
        NFileBrowser& pane = *t.pane;
        pane.SetupBrowser(&view, nullptr, &t.document, false);
        CServerInfo record;
        record.addr = ("127.0.0.1:" + std::to_string(s.Port())).c_str();
        record.user = "u";
        record.pass = "p";
        record.remote = CString("/start");
        QWidget* window = t.controller->Window();
        auto trace = [&] { return pane.iTrace->Lines().join("\n").toStdString(); };
        // Each case has its own server, pane and record, so no state carries over between cuts.
        t.document.ConnectFtpClient(&pane, &record, kConnectNew);
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return pane.iAsyncCommand == kCmdIdle && RowNames(pane) == Names{"a.txt"}; }, 10s))
            << trace();

        const XString sub("/start/sub");
        // This folder change is lost on the first connection, and the silent reconnect then meets
        // the cut.
        ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdChangeDir, &sub, &pane));
        ASSERT_TRUE(testenv::WaitUntil([&] { return NSApplication::attachedSheet(window) != nullptr; }, 10s))
            << trace();
        EXPECT_TRUE(testenv::WaitUntil([&] { return s.WaitForEnd(0); }, 5s));
        EXPECT_EQ(s.ConnectionCount(), 2);
        // Every sheet that comes up, including any queued behind the first, is cancelled until
        // none shows within 300 ms.
        while (testenv::WaitUntil([&] { return NSApplication::attachedSheet(window) != nullptr; }, 300ms))
            NSApplication::endSheet(NSApplication::attachedSheet(window), 2);
        EXPECT_TRUE(testenv::WaitUntil([&] { return pane.iAsyncCommand == kCmdIdle; }, 5s));
        // A listing cut mid-way is reported as a failed listing; the loss is met by the next command.
        if (cut < chain.size())
            EXPECT_EQ(pane.Type(), kPaneLocal) << trace();
        // Cancelling makes no further connection, in every case.
        EXPECT_EQ(s.ConnectionCount(), 2);
        // The server is stopped at the end of each iteration, before the next case builds its own.
        s.Stop();
    }
}

TEST(CompletionScripted, AListingFailingAfterTheCachedOneWasShownForgetsOnlyThatFolder) {
    testenv::ScriptedFtpServer s;
    s.SetStepLimitMs(8000);
    ScriptLogin(s, "/start");
    ScriptListing(s, "-rw-r--r-- 1 u g 5 Jan 1 2020 a.txt", true);
    s.Expect("CWD /start/sub", "250 Ok");
    // The second listing runs on the same connection, so no FEAT is expected before it.
    ScriptListing(s, "-rw-r--r-- 1 u g 5 Jan 1 2020 b.txt", false);
    // Going up is sent as CDUP, and the following PWD puts the client back in /start.
    s.Expect("CDUP", "250 Ok").Expect("PWD", "257 \"/start\" is the current folder");
    // The listing of /start is refused after its kept listing is already shown.
    s.ExpectPasv().Expect("LIST*", "450 Folder busy");
    ASSERT_TRUE(s.Start());

    DocumentTestPane t;
    t.document.stepwise = false;
    t.document.recordOnly = false;
    QTreeView view;
    NFileBrowser& pane = *t.pane;
    pane.SetupBrowser(&view, nullptr, &t.document, false);
    CServerInfo record;
    record.addr = ("127.0.0.1:" + std::to_string(s.Port())).c_str();
    record.user = "u";
    record.pass = "p";
    record.remote = CString("/start");
    QWidget* window = t.controller->Window();
    auto trace = [&] { return pane.iTrace->Lines().join("\n").toStdString(); };
    auto settled = [&](std::function<bool()> also) {
        return testenv::WaitUntil([&] { return pane.iAsyncCommand == kCmdIdle && also(); }, 10s);
    };
    t.document.ConnectFtpClient(&pane, &record, kConnectNew);
    ASSERT_TRUE(settled([&] { return RowNames(pane) == Names{"a.txt"}; })) << trace();
    const XString sub("/start/sub");
    ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdChangeDir, &sub, &pane));
    ASSERT_TRUE(settled([&] { return RowNames(pane) == Names{"b.txt"}; })) << trace();

    // With offline browsing on, going up shows the kept listing of /start before the real one
    // comes.
    pane.iUseOfflineBrowsing = true;
    ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdChangeDirUp, nullptr, &pane));
    EXPECT_EQ(RowNames(pane), (Names{"a.txt"})); // the cached listing, at once
    ASSERT_TRUE(testenv::WaitUntil([&] { return NSApplication::attachedSheet(window) != nullptr; }, 10s))
        << trace();
    EXPECT_TRUE(testenv::WaitUntil([&] { return s.WaitForEnd(0); }, 5s));
    EXPECT_TRUE(s.Errors().empty()) << s.Errors().front();
    // After the refusal the rows are emptied, while the path stays on /start.
    EXPECT_TRUE(pane.Empty());
    EXPECT_EQ(pane.iRemotePath, "/start");
    // The folder whose listing failed is not served from the cache again; the one left keeps its own.
    XString cached;
    // FindOfflineListing fills `cached` with what is kept for the folder; it comes back empty for
    // the folder whose listing failed.
    pane.iFtp->FindOfflineListing(&cached, "/start");
    EXPECT_TRUE(cached.IsEmpty()) << cached.Text();
    pane.iFtp->FindOfflineListing(&cached, "/start/sub");
    EXPECT_FALSE(cached.IsEmpty());
    s.Stop();
    // The failed-listing sheet is ended only after the server has stopped, so answering it can
    // reach no server.
    NSApplication::endSheet(NSApplication::attachedSheet(window), 2);
}

} // namespace
