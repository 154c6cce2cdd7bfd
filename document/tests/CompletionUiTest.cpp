// What a finished command leads to, by state code and by kind: the sheets it shows, the command it starts
// next and what the pane keeps. A real pane and client; each case sets the state and reply the client ended
// with, as a worker leaves them.
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/NSApplication.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/DesktopNotification.h"
#include "platform/sound/Sounds.h"
#include "testenv/support/NotificationService.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBackFwd.h"
#include "window/NMain.h"

#include <QAbstractButton>
#include <QDialog>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

// What one completion left behind, read by Finish right after FinishAsyncCommand returns.
struct Outcome {
    int started = 0; // the kind the completion started; 0 for none
    QString sheet;   // the texts of the sheet it shows; empty for none
    // The texts of the sheet's buttons that are shown or not explicitly hidden.
    QStringList buttons;
};

// Each test has a real pane with its client set up, "/start" as the start folder and no server at
// all, so any command a completion starts ends in failure.
class Completion : public ::testing::Test {
protected:
    void SetUp() override {
        pane.SetupBrowser(&view, nullptr, &t.document, false);
        t.document.recordOnly = false;
        // InitFtp gives the pane its client and connect record, which Finish and the cases write
        // into.
        t.document.InitFtp(&pane);
        pane.iConnectInfo->remote = CString("/start");
    }
    // Settling here keeps a command or sheet from one test from running into the next.
    void TearDown() override { Settle(); }

    QWidget* Window() { return t.controller->Window(); }
    // Gathers every label's text, one per line, and optionally the buttons' texts; `!isHidden()`
    // lets buttons count before the sheet itself is shown.
    static QString Texts(QDialog* sheet, QStringList* buttons = nullptr) {
        QString text;
        for (QLabel* label : sheet->findChildren<QLabel*>())
            text += label->text() + QLatin1Char('\n');
        if (buttons)
            for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>())
                if (button->isVisible() || !button->isHidden())
                    buttons->append(button->text());
        return text;
    }
    // The pane ends `kind` with `state` and the reply; what follows runs up to the next command's start.
    Outcome Finish(int kind, int state, const char* reply = "") {
        // The pane is put into the state a worker leaves it in when a command ends: its kind, the
        // client's state code and the server's reply.
        pane.iAsyncCommand = kind;
        pane.iFtp->state = state;
        pane.iFtp->reply = reply;
        t.document.stepwise = false;
        t.document.FinishAsyncCommand(&pane);
        t.document.stepwise = true;
        Outcome out;
        // Read at once: the kind the completion started, or 0 when it started none.
        out.started = pane.iAsyncCommand;
        if (QDialog* sheet = NSApplication::attachedSheet(Window()))
            out.sheet = Texts(sheet, &out.buttons);
        return out;
    }
    // Lets a started command end (against no server) and closes what it left open.
    void Settle(int code = 2) {
        // The started command must first fail against the missing server and go idle, which can
        // take up to 10 s.
        EXPECT_TRUE(testenv::WaitUntil([&] { return pane.iAsyncCommand == kCmdIdle; }, 10s));
        // Sheets queued behind the first one come up as it ends.
        while (testenv::WaitUntil([&] { return NSApplication::attachedSheet(Window()) != nullptr; }, 200ms))
            NSApplication::endSheet(NSApplication::attachedSheet(Window()), code);
        // A cancelled sheet may have made the pane local and cleared the silent-reconnect flag, so
        // both are set back for the next case.
        pane.SetType(kPaneRemote);
        pane.iSilentReconnect = false;
    }
    static QString Text(const char* key) { return DocumentTestPane::Text(key); }

    QTreeView view;
    DocumentTestPane t;
    // Declared after `t`, since the reference binds to the pane that `t` owns.
    NFileBrowser& pane = *t.pane;
};

TEST_F(Completion, StateRulesPickTheSheetOrTheReconnect) {
    pane.SetType(kPaneRemote);
    struct Case {
        const char* what;
        int kind, state;
        const char* reply;
        int started;
        const char* key; // a text the sheet shows; null: no sheet
    };
    // For example, a connection closed during a folder change starts a silent connect with no
    // sheet, while the same close during the connect itself shows "Error".
    const Case cases[] = {
        {"login refused", kCmdLogin, kFtpLogin5Err, "530 Login authentication failed", 0, "FtpLogin5Err"},
        {"lost at login", kCmdListFolder, kFtpLogin4Err, "", 0, kRetryButtonKey},
        {"no connection after connect", kCmdConnect, kFtpConnErr, "", 0, kRetryButtonKey},
        {"closed during a folder change", kCmdChangeDir, kFtpClosedErr, "421 Bye", kCmdConnect, nullptr},
        {"send failed while listing", kCmdListFolder, kFtpSendErr, "", kCmdConnect, nullptr},
        {"no reply after an abort", kCmdDownload, kFtpAbortErr, "", kCmdConnect, nullptr},
        {"closed during the connect", kCmdConnect, kFtpClosedErr, "421 Bye", 0, "Error"},
        // The command alert and its exceptions.
        {"raw command refused", kCmdRawCommand, kFtpReplyErr, "550 No such command", 0, "Error"},
        {"listing failed", kCmdListFolder, kFtpListErr, "550 Nope", kCmdGetCurrentDir, kNoListKey},
        {"sub-folder listing", kCmdListSubFolder, kFtpListErr, "550 Nope", 0, nullptr},
        {"keep-alive", kCmdNoop, kFtpReplyErr, "500 ?", 0, nullptr},
        {"console command", kCmdRawCommandConsole, kFtpReplyErr, "500 ?", 0, nullptr},
        // A server without a mask of its own still leaves the user the mask sheet.
        {"umask read, class 5", kCmdResetUmask, kFtpReplyErr, "550 No", 0, "UploadPermPrompt"},
        {"umask read, class 4", kCmdResetUmask, kFtpReplyErr, "450 Busy", 0, "Error"},
        {"found item", kCmdRawCommand, kFtpFileFound, "550 x", 0, nullptr},
        {"size stopped", kCmdFolderSize, kFtpUserErr, "550 x", 0, nullptr},
        {"permissions", kCmdSetPermissions, kFtpReplyErr, "550 x", 0, nullptr},
        // A refused upload mask is told; the pane goes on as after a folder change.
        {"umask set refused", kCmdSetUmask, kFtpReplyErr, "500 SITE UMASK unknown", kCmdListFolder, "Error"},
        {"positive reply", kCmdRawCommand, kFtpReplyErr, "250 Fine", 0, nullptr},
        {"states from 25 up", kCmdRawCommand, kFtpListLineErr, "550 x", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each case, as a cancelled sheet in an earlier case can empty the path.
        pane.iRemotePath = "/start";
        const Outcome out = Finish(c.kind, c.state, c.reply);
        EXPECT_EQ(out.started, c.started);
        if (c.key == nullptr)
            EXPECT_TRUE(out.sheet.isEmpty()) << out.sheet.toStdString();
        else
            EXPECT_TRUE(out.sheet.contains(Text(c.key).left(12)) || out.buttons.contains(Text(c.key)))
                << out.sheet.toStdString() << out.buttons.join(",").toStdString();
        // A silent reconnect is marked on the pane, and the folder it should return to after
        // logging in is the one the pane was in.
        if (c.started == kCmdConnect) {
            EXPECT_TRUE(pane.iSilentReconnect);
            EXPECT_EQ(pane.iChangeDirAfterLogin, "/start");
        }
        Settle();
    }
}

TEST_F(Completion, RetryReconnectsCancelDisconnectsAndASecondLossAsks) {
    pane.SetType(kPaneRemote);
    pane.iRemotePath = "/start";
    // A loss at login shows the retry sheet and marks the status as not connected.
    Outcome out = Finish(kCmdListFolder, kFtpLogin4Err);
    EXPECT_EQ(t.status.text(), Text(kStatNotConnected));
    EXPECT_TRUE(out.buttons.contains(Text(kRetryButtonKey)));
    // Code 1 is the retry button, which starts a connect with the pane still remote.
    NSApplication::endSheet(NSApplication::attachedSheet(Window()), 1);
    EXPECT_EQ(pane.iAsyncCommand, kCmdConnect);
    EXPECT_EQ(pane.Type(), kPaneRemote);
    Settle();

    pane.iRemotePath = "/start";
    Finish(kCmdListFolder, kFtpLogin4Err);
    // Code 2, Cancel, leaves the pane idle and local with no remote path.
    NSApplication::endSheet(NSApplication::attachedSheet(Window()), 2);
    EXPECT_EQ(pane.iAsyncCommand, kCmdIdle);
    EXPECT_EQ(pane.Type(), kPaneLocal);
    EXPECT_TRUE(pane.iRemotePath.isEmpty());
    // Set back to remote so the last part starts from a remote pane.
    pane.SetType(kPaneRemote);

    // The chain of a silent reconnect runs: a further loss asks instead of reconnecting again.
    pane.iSilentReconnect = true;
    // The loss is met with a sheet instead of a further reconnect, and the flag is cleared for the
    // next loss.
    out = Finish(kCmdChangeDirAndPwd, kFtpClosedErr, "421 Bye");
    EXPECT_EQ(out.started, kCmdIdle);
    EXPECT_TRUE(out.buttons.contains(Text(kRetryButtonKey)));
    EXPECT_FALSE(pane.iSilentReconnect);
}

TEST_F(Completion, KindsStartTheirNextStep) {
    pane.SetType(kPaneRemote);
    CServerInfo& record = *pane.iConnectInfo;
    struct Case {
        const char* what;
        int kind, state;
        const char* reply;
        const char* account;
        const char* remote;
        int started;
    };
    // With account "." and a start item "/start/f", the login tries the item as a folder; a 550
    // reply then changes into its parent folder.
    const Case cases[] = {
        {"connect then login", kCmdConnect, kFtpNoErr, "220 Hi", "", "/start", kCmdLogin},
        {"login then start folder", kCmdLogin, kFtpNoErr, "230 In", "", "/start", kCmdChangeDirAndPwd},
        {"login then start item", kCmdLogin, kFtpNoErr, "230 In", ".", "/start/f", kCmdChangeDirIfFolder},
        {"login without start folder", kCmdLogin, kFtpNoErr, "230 In", "", "", kCmdListFolder},
        {"folder changed", kCmdChangeDir, kFtpNoErr, "250 Ok", "", "", kCmdListFolder},
        {"folder change failed", kCmdChangeDir, kFtpReplyErr, "550 No", "", "", kCmdListFolder},
        {"up", kCmdChangeDirUp, kFtpNoErr, "250 Ok", "", "", kCmdListFolder},
        {"made a folder", kCmdMakeDir, kFtpNoErr, "257 Made", "", "", kCmdListFolder},
        {"default permissions", kCmdSetUmask, kFtpNoErr, "200 Ok", "", "", kCmdListFolder},
        {"re-run", kCmdRerun, kFtpNoErr, "200 Ok", "", "", kCmdListFolder},
        {"into a folder", kCmdChangeDirIfFolder, kFtpNoErr, "250 Ok", "", "", kCmdListFolder},
        {"start item is a file", kCmdChangeDirIfFolder, kFtpReplyErr, "550 Not a folder", ".", "/start/f",
         kCmdChangeDir},
        {"sync totals", kCmdDownloadTotals, kFtpNoErr, "226 Ok", "", "", 0},
        {"keep-alive", kCmdNoop, kFtpNoErr, "200 Ok", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The account and start folder are written into the pane's own connect record, which the
        // completion reads.
        record.acc = c.account;
        record.remote = CString(c.remote);
        const Outcome out = Finish(c.kind, c.state, c.reply);
        EXPECT_EQ(out.started, c.started);
        // A login with no start folder leaves the record with no account.
        if (c.kind == kCmdLogin && c.remote[0] == 0)
            EXPECT_TRUE(record.acc.IsEmpty());
        Settle();
    }
}

TEST_F(Completion, AWebDavLoginIsRetriedOnceWithTheUserAndNeverWithoutOne) {
    CServerInfo& record = *pane.iConnectInfo;
    record.protocol = kServerProtocolWebDav;
    // Port 1 on the loopback address, so the connect started by a retry fails quickly.
    record.addr = "127.0.0.1:1";
    record.user = "";
    pane.SetType(kPaneRemote);
    // A WebDAV login failure with no user starts nothing, leaves the pane local and leaves the
    // address unchanged.
    EXPECT_EQ(Finish(kCmdLogin, kFtpLogErr).started, kCmdIdle);
    EXPECT_EQ(pane.Type(), kPaneLocal);
    EXPECT_STREQ(record.addr.Text(), "127.0.0.1:1");
    Settle();

    record.user = "bob";
    // With a user, one retry is started with "/bob" added to the address.
    EXPECT_EQ(Finish(kCmdLogin, kFtpLogErr).started, kCmdConnect);
    EXPECT_STREQ(record.addr.Text(), "127.0.0.1:1/bob");
    Settle();
    record.addr = "127.0.0.1:1"; // as if the server had taken the address again
    // A second failure after that one retry starts nothing more and the pane becomes local.
    EXPECT_EQ(Finish(kCmdLogin, kFtpLogErr).started, kCmdIdle);
    EXPECT_EQ(pane.Type(), kPaneLocal);
}

TEST_F(Completion, TransfersEndWithTheChosenSoundAndADeleteWithTheThemes) {
    QTemporaryDir folder;
    // The preferences are kept in a file inside the temporary folder.
    UserDefaults defaults(folder.filePath("prefs.plist"));
    NPrefs prefs(defaults);
    const QString file = folder.filePath("done.oga");
    // An empty file stands as the user's chosen sound; "gone" below names a file that does not
    // exist.
    QFile(file).open(QIODevice::WriteOnly);
    // A named pipe, whose read blocks; the case expects the bell in its place.
    ASSERT_EQ(mkfifo(folder.filePath("pipe.oga").toUtf8().constData(), 0600), 0);
    pane.SetType(kPaneRemote);
    struct Case {
        const char* what;
        bool beep, alt;
        const char* soundFile;
        int kind, state;
        QString expected; // the sound asked for; empty: none
    };
    const Case cases[] = {
        {"sounds off", false, true, "done", kCmdDownload, kFtpNoErr, ""},
        {"the user's file", true, true, "done", kCmdUpload, kFtpNoErr, file},
        {"a failed transfer too", true, true, "done", kCmdDownload, kFtpReplyErr, file},
        {"the file is gone", true, true, "gone", kCmdServerCopyStart, kFtpNoErr, "bell"},
        {"a named pipe, whose read never ends", true, true, "pipe", kCmdDownload, kFtpNoErr, "bell"},
        {"no file chosen", true, false, "done", kCmdUploadForSync, kFtpNoErr, "bell"},
        {"a folder change", true, false, "done", kCmdChangeDir, kFtpNoErr, ""},
        {"a delete", false, false, "done", kCmdDelete, kFtpNoErr, "trash-empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prefs.SetBeepWhenDone(c.beep);
        prefs.SetAltSound(c.alt);
        // "done" chooses the real file; any other name chooses <name>.oga in the folder, which
        // exists only for "pipe".
        prefs.SetSound(std::string(c.soundFile) == "done"
                           ? file
                           : folder.filePath(QString::fromLatin1(c.soundFile) + ".oga"));
        // Playing "none" first makes a case that plays nothing show "none" as the last request.
        sound::PlayEvent("none");
        const uint32_t before = t.document.iSound;
        Finish(c.kind, c.state, c.state == kFtpNoErr ? "226 Done" : "550 No");
        EXPECT_EQ(sound::LastRequest(), c.expected.isEmpty() ? QStringLiteral("none") : c.expected);
        // Only the user's own file changes the document's iSound value.
        if (c.expected == file)
            EXPECT_NE(t.document.iSound, before);
        Settle();
    }
}

// The client composes what a firewall takes (user@host and the like) as it sends it: the login is given the
// record's own user with a firewall or without, or the host would be named twice.
TEST_F(Completion, BehindAFirewallTheLoginGetsTheRecordsOwnUser) {
    pane.SetType(kPaneRemote);
    CServerInfo& record = *pane.iConnectInfo;
    record.user = "bob";
    record.addr = "127.0.0.2:2121";
    record.proxy = "127.0.0.1:1@fw:secret";
    // Firewall types 1, 3, 4 and then 0, without a firewall, all must give the same user.
    for (UInt8 type : {1, 3, 4, 0}) {
        SCOPED_TRACE(int(type));
        record.SetFirewallType(type, 0);
        EXPECT_EQ(Finish(kCmdConnect, kFtpNoErr, "220 Hi").started, kCmdLogin);
        // param1 holds what the login command was given: the record's plain user.
        EXPECT_STREQ(pane.iFtp->param1.Text(), "bob");
        Settle();
    }
}

TEST_F(Completion, KindsWithTheirOwnSheetsAndPlaces) {
    pane.SetType(kPaneRemote);
    // A history with "/gone" in it, to be checked after the failed folder change.
    NBackFwd history;
    pane.SetBackFwd(&history);
    history.AddPath("/gone");
    pane.iRemotePath = "/gone";

    // A listing the server refuses: with and without its reply, then the pane is local.
    Outcome out = Finish(kCmdListFolder, kFtpConnErr, "");
    EXPECT_TRUE(out.sheet.contains(Text(kNoListKey))) << out.sheet.toStdString();
    EXPECT_EQ(pane.Type(), kPaneLocal);
    Settle();
    out = Finish(kCmdListFolder, kFtpConnErr, "450 Busy");
    // The command's alert comes first, the listing's own sheet after it.
    EXPECT_TRUE(out.sheet.contains(Text(kNoListKey))) << out.sheet.toStdString();
    // Ending the first sheet brings up the one queued behind it, which quotes the server's "Busy".
    NSApplication::endSheet(NSApplication::attachedSheet(Window()), 2);
    ASSERT_TRUE(testenv::WaitUntil([&] { return NSApplication::attachedSheet(Window()) != nullptr; }, 2s));
    const QString next = Texts(NSApplication::attachedSheet(Window()));
    EXPECT_TRUE(next.contains("Busy")) << next.toStdString();
    Settle();

    // A failed folder change forgets the folder in the history.
    pane.iRemotePath = "/gone";
    history.AddPath("/gone");
    Finish(kCmdChangeDir, kFtpReplyErr, "550 Gone");
    // No entry left in the back stack points at the folder that could not be entered.
    for (const auto& entry : history.BackStack())
        EXPECT_NE(entry->pPath, "/gone");
    Settle();

    // Delete and move failures; a stop says nothing.
    out = Finish(kCmdDelete, kFtpReplyErr, "550 Permission denied");
    EXPECT_TRUE(out.sheet.contains("Permission denied")) << out.sheet.toStdString();
    Settle();
    // kFtpUserErr stands for a stop by the user, which shows no sheet.
    out = Finish(kCmdMove, kFtpUserErr, "");
    EXPECT_TRUE(out.sheet.isEmpty());

    // A file given as the start item is edited: the pane is freed for it, and nothing is asked.
    pane.iConnectInfo->acc = "";
    out = Finish(kCmdChangeDirIfFolder, kFtpReplyErr, "550 Not a folder");
    EXPECT_FALSE(pane.IsLocked());
    // The "not available yet" text is checked on its first 10 characters only.
    EXPECT_FALSE(out.sheet.contains(Text(kNotAvailableYetKey).left(10))) << out.sheet.toStdString();
    Settle();

    // A stored command comes back after a keep-alive and after the reconnect's folder change.
    pane.iFtp->storedCommand = kCmdMakeDir;
    pane.iFtp->paramsSaved = true;
    EXPECT_EQ(Finish(kCmdNoop, kFtpNoErr, "200 Ok").started, kCmdMakeDir);
    Settle();
    pane.iFtp->storedCommand = kCmdMakeDir;
    pane.iFtp->paramsSaved = true;
    // The stored command also comes back after the folder change of a reconnect.
    pane.iConnectType = kConnectReconnect;
    EXPECT_EQ(Finish(kCmdChangeDirAndPwd, kFtpNoErr, "250 Ok").started, kCmdMakeDir);
    Settle();
    // The history is a local that dies when the test ends, so the pane must not keep pointing at
    // it.
    pane.SetBackFwd(nullptr);
}

TEST_F(Completion, AClosingWindowAndAKeepAliveChangeNothingTheyShouldNot) {
    pane.SetType(kPaneRemote);
    // The time label must not be changed by a keep-alive's completion.
    t.time.setText("12 sec");
    pane.iConnectInfo->alive = true;
    pane.iConnectInfo->keepsec = 5;

    const Outcome out = Finish(kCmdNoop, kFtpNoErr, "200 Ok");
    EXPECT_EQ(out.started, kCmdIdle);
    EXPECT_EQ(t.time.text(), "12 sec");
    // With keep-alive on, each no-op completion makes the timer again for the next tick.
    ASSERT_NE(pane.iNoopTimer, nullptr); // made again for the next tick

    // Once the window is closing, a completion does nothing: the kind is left as it was, no sheet
    // is shown and the timer is kept.
    t.document.SetWindowIsClosing();
    t.document.stepwise = false;
    pane.iAsyncCommand = kCmdListFolder;
    pane.iFtp->state = kFtpListErr;
    t.document.FinishAsyncCommand(&pane);
    EXPECT_EQ(pane.iAsyncCommand, kCmdListFolder);
    EXPECT_EQ(NSApplication::attachedSheet(Window()), nullptr);
    EXPECT_NE(pane.iNoopTimer, nullptr);
    // Set idle by hand so the settle in TearDown does not wait for a command that will never end.
    pane.iAsyncCommand = kCmdIdle;
}

TEST_F(Completion, PwdOnADriveLetterServerShowsTheDriveOrSwitchesToSlashes) {
    pane.SetType(kPaneRemote);
    CFtpClient& client = *pane.iFtp;
    client.pathStyle = kPathStyleDos;
    // A current folder "C:\" shows drive C, and the drive control is enabled.
    client.currentDir = "C:\\";
    t.document.FinishPwdCommand(&pane, kFtpNoErr);
    EXPECT_EQ(t.drive.text(), "C");
    EXPECT_TRUE(t.drive.isEnabled());
    EXPECT_EQ(client.pathStyle, kPathStyleDos);

    // A reply in slash form switches the client to Unix paths and disables the drive control.
    client.currentDir = "/x";
    t.document.FinishPwdCommand(&pane, kFtpNoErr);
    EXPECT_EQ(pane.iRemotePath, "/x");
    EXPECT_EQ(client.pathStyle, kPathStyleUnix);
    EXPECT_FALSE(t.drive.isEnabled());

    // A failed PWD leaves the pane with no remote path.
    t.document.FinishPwdCommand(&pane, kFtpListErr);
    EXPECT_TRUE(pane.iRemotePath.isEmpty());
}

TEST_F(Completion, DisconnectingADropletClosesItsWindowLaterAndChangesNothingElse) {
    pane.SetType(kPaneRemote);
    pane.iRemotePath = "/keep";
    t.controller->iDroplet = true;
    t.controller->Window()->show();
    // For a droplet, disconnecting changes only the status; the pane stays remote and keeps its
    // path.
    t.document.SetDisconnectedState(&pane);
    EXPECT_EQ(pane.Type(), kPaneRemote);
    EXPECT_EQ(pane.iRemotePath, "/keep");
    EXPECT_EQ(t.status.text(), Text(kStatDisconnected));
    EXPECT_TRUE(t.controller->Window()->isVisible());
    // The window is still shown right after the call and is hidden within 3 s.
    EXPECT_TRUE(testenv::WaitUntil([&] { return !t.controller->Window()->isVisible(); }, 3s));
}

} // namespace

namespace {

TEST(CompletionClosedPane, SheetsAnsweredAfterTheirPaneClosedStartNothing) {
    struct Case {
        const char* what;
        int kind, state;
        const char* reply;
    };
    const Case cases[] = {
        {"reconnect question", kCmdListFolder, kFtpLogin4Err, ""},
        {"failed listing", kCmdListFolder, kFtpListErr, "550 Nope"},
        {"refused login", kCmdLogin, kFtpLogin5Err, "530 Login authentication failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocumentTestPane t;
        QTreeView view;
        NFileBrowser& pane = *t.pane;
        pane.SetupBrowser(&view, nullptr, &t.document, false);
        t.document.recordOnly = false;
        t.document.InitFtp(&pane);
        pane.SetType(kPaneRemote);
        pane.iRemotePath = "/start";
        pane.iAsyncCommand = c.kind;
        pane.iFtp->state = c.state;
        pane.iFtp->reply = c.reply;
        t.document.stepwise = false;
        t.document.FinishAsyncCommand(&pane);
        t.document.stepwise = true;
        QWidget* window = t.controller->Window();
        // The sheet must be up and the pane idle before the pane is taken away.
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return pane.iAsyncCommand == kCmdIdle && NSApplication::attachedSheet(window) != nullptr; },
            5s));
        // The pane is removed from the document and destroyed while its sheet is still open.
        t.document.RemoveBrowser(&pane);
        t.pane.reset();
        // Code 1, the sheet's first button, would start a command if a pane were still there.
        NSApplication::endSheet(NSApplication::attachedSheet(window), 1);
        EXPECT_EQ(t.document.SelectedBrowser(), nullptr);
        // No new sheet comes up after the answer, and no browser is selected.
        EXPECT_FALSE(
            testenv::WaitUntil([&] { return NSApplication::attachedSheet(window) != nullptr; }, 200ms));
    }
}

} // namespace

namespace {

TEST_F(Completion, ALoginIsPostedToTheDesktopWhenTheUserAsksForIt) {
    testenv::NotificationService recorder;
    std::string error;
    ASSERT_TRUE(recorder.Start(&error)) << error;
    // Resetting makes the next post connect to the recorder instead of any earlier bus connection.
    notify::ResetConnection();

    pane.SetType(kPaneRemote);
    pane.iConnectInfo->name = CString("Work");
    pane.iConnectInfo->addr = "127.0.0.1:2121";
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        UserDefaults::Standard().SetObject("notifLogged", on);
        const std::size_t before = recorder.Calls().size();
        Finish(kCmdLogin, kFtpNoErr, "230 In");
        Settle();
        // A post does not wait for the service: its call reaches the recorder a little later.
        if (on)
            EXPECT_TRUE(testenv::WaitUntil([&] { return recorder.Calls().size() > before; }, 5s));
        const std::vector<QVariantList> calls = recorder.Calls();
        // Exactly one call more when the preference is on, none when it is off.
        ASSERT_EQ(calls.size(), before + (on ? 1 : 0));
        if (on) {
            const QVariantList& call = calls.back();
            // The desktop Notify call has eight arguments; argument 3 is the summary and argument
            // 4 the body.
            ASSERT_EQ(call.size(), 8);
            EXPECT_EQ(call[0].toString(), "Kestrow");
            EXPECT_EQ(call[3].toString(), Text("GrowlLogToSrv"));
            EXPECT_EQ(call[4].toString(), "Work (127.0.0.1:2121)");
        }
    }

    // The recorder answers only once the event loop runs again: a post must not wait for a service.
    QElapsedTimer posting;
    posting.start();
    EXPECT_TRUE(notify::Post("title", "body"));
    // Posting must return within 500 ms, though the recorder answers only later.
    EXPECT_LT(posting.elapsed(), 500);
    EXPECT_TRUE(testenv::WaitUntil([&] { return recorder.Calls().back()[3].toString() == "title"; }, 5s));

    // A finished transfer is told only while the application is not the active one (which an earlier
    // shown window may have made it); without a bus nothing is, and nothing fails.
    UserDefaults::Standard().SetObject("notifTransfer", true);
    const std::size_t before = recorder.Calls().size();
    Finish(kCmdDownload, kFtpNoErr, "226 Done");
    Settle();
    if (NMain::AmIAtFront()) {
        EXPECT_EQ(recorder.Calls().size(), before);
    } else {
        EXPECT_TRUE(testenv::WaitUntil([&] { return recorder.Calls().size() > before; }, 5s));
        ASSERT_EQ(recorder.Calls().size(), before + 1);
        EXPECT_EQ(recorder.Calls().back()[3].toString(), Text("GrowlDownload"));
    }
    // After the service stops and the connection is reset, a post reports failure by returning
    // false.
    recorder.Stop();
    notify::ResetConnection();
    EXPECT_FALSE(notify::Post("title", "body"));
}

} // namespace
