// Admission of a pane's commands and what a starting command shows, on a real (unconnected) client.
#include "document/tests/DocumentTestPane.h"
#include "document/tests/TestAddrBookLink.h"
#include "engine/EngineConstants.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/appkit/NSApplication.h"
#include "testenv/support/WaitUntil.h"
#include "window/NMain.h"

#include <QDialog>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A one-entry item list, as the download and upload kinds require.
struct OneItem {
    CFileInfoList list;
    OneItem() {
        // The cast gives the null date a pointer type, so overload resolution picks the
        // constructor that takes a UTCDateTime pointer.
        list.Add(new FileInfoClass("a.txt", 1, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    }
};

// Waits for the client's own end of a started command (message 4 through the pane's port).
bool WaitUntilIdle(NFileBrowser& pane) {
    // Polls until the pane's command returns to kCmdIdle and reports false after ten seconds.
    // Callers ASSERT on it, so a command that never ends stops the test before the next step
    // starts over it.
    return testenv::WaitUntil([&] { return pane.iAsyncCommand == kCmdIdle; }, 10s);
}

// Every case is a command that BeginAsyncCommand must refuse. Each refusal returns false and
// leaves the in-flight command, status text, tab progress, lock, shared transfer count and client
// command exactly as they were.
TEST(CommandStart, RefusalsChangeNothing) {
    // One pane serves every case, so each iteration first writes all four inputs the case varies.
    DocumentTestPane t(false);
    NFileBrowser& pane = *t.pane;
    OneItem item;
    struct Case {
        const char* what;
        int running; // the pane's command in flight
        int stored;  // the client's stored command (for re-runs)
        int protocol;
        int cmd;
    };
    const Case cases[] = {
        {"second command while a keep-alive runs", kCmdNoop, 0, kServerProtocolFtp, kCmdListFolder},
        {"keep-alive while a keep-alive runs", kCmdNoop, 0, kServerProtocolFtp, kCmdNoop},
        {"re-run of nothing", 0, kCmdIdle, kServerProtocolFtp, kCmdRerun},
        {"re-run of connect", 0, kCmdConnect, kServerProtocolFtp, kCmdRerun},
        {"re-run of a new socket", 0, kCmdConnectNewSocket, kServerProtocolFtp, kCmdRerun},
        {"re-run of login", 0, kCmdLogin, kServerProtocolFtp, kCmdRerun},
        {"re-run of a listing", 0, kCmdListFolder, kServerProtocolFtp, kCmdRerun},
        {"re-run of a listing again", 0, kCmdListFolderAgain, kServerProtocolFtp, kCmdRerun},
        {"re-run of a keep-alive", 0, kCmdNoop, kServerProtocolFtp, kCmdRerun},
        {"video site download", 0, 0, kServerProtocolYouTube, kCmdDownload},
        {"video site editor download", 0, 0, kServerProtocolYouTube, kCmdDownloadForEditor},
        {"video site sync totals", 0, 0, kServerProtocolYouTube, kCmdDownloadTotals},
        {"video site server copy", 0, 0, kServerProtocolYouTube, kCmdServerCopy},
        {"video site connect and download", 0, 0, kServerProtocolYouTube, kCmdConnectAndDownload},
    };
    for (const Case& c : cases) {
        pane.iAsyncCommand = c.running;
        pane.iFtp->storedCommand = c.stored;
        pane.iConnectInfo->protocol = static_cast<SInt16>(c.protocol);
        // The "idle" text and progress 7 are sentinels: any start code that ran would overwrite
        // them.
        t.status.setText("idle");
        t.tab.SetProgressValue(7);
        const int transfers = NMain::Shared()->RunningTransfers();
        EXPECT_FALSE(t.document.BeginAsyncCommand(c.cmd, &item.list, &pane)) << c.what;
        EXPECT_EQ(pane.iAsyncCommand, c.running) << c.what;
        EXPECT_EQ(t.status.text(), "idle") << c.what;
        EXPECT_EQ(t.tab.ProgressValue(), 7) << c.what;
        EXPECT_FALSE(pane.IsLocked()) << c.what;
        EXPECT_EQ(NMain::Shared()->RunningTransfers(), transfers) << c.what;
        EXPECT_EQ(pane.iFtp->GetCommand(), kCmdIdle) << c.what;
    }
}

// The cases run in order on one pane. Each accepted command is awaited to idle before the next one
// is started.
TEST(CommandStart, AcceptedStartsRecordTheShownKind) {
    DocumentTestPane t(false);
    NFileBrowser& pane = *t.pane;
    t.document.InitFtp(&pane);
    OneItem item;

    // A re-run shows and records the stored command.
    pane.iFtp->storedCommand = kCmdDownload;
    // A re-run takes no item list and uses the stored command, so the pane records kCmdDownload
    // and shows the download status rather than kCmdRerun.
    ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdRerun, nullptr, &pane));
    EXPECT_EQ(pane.iAsyncCommand, kCmdDownload);
    EXPECT_EQ(t.status.text(), DocumentTestPane::Text(kStatGet));
    ASSERT_TRUE(WaitUntilIdle(pane));

    // Uploads are the one transfer a video site takes.
    pane.iConnectInfo->protocol = kServerProtocolYouTube;
    ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdUpload, &item.list, &pane));
    EXPECT_EQ(pane.iAsyncCommand, kCmdUpload);
    ASSERT_TRUE(WaitUntilIdle(pane));
    // Restores FTP so the connect cases below are not judged under the video-site protocol.
    pane.iConnectInfo->protocol = kServerProtocolFtp;

    // Connecting sets computer-to-computer mode from the exact account marker.
    const XString host("127.0.0.1:1"), security("");
    const SCommandStrings connect{&host, &security, nullptr};
    // Only the exact marker turns computer-to-computer mode on. A trailing space, a shortened
    // marker, an empty account and a changed letter case all leave it off.
    for (const char* account : {"t_[Q)", "t_[Q) ", "t_[Q", "", "T_[Q)"}) {
        pane.iConnectInfo->acc = account;
        ASSERT_TRUE(t.document.BeginAsyncCommand(kCmdConnect, &connect, &pane)) << account;
        EXPECT_EQ(pane.iFtp->ctcMode, std::string(account) == "t_[Q)") << account;
        ASSERT_TRUE(WaitUntilIdle(pane)) << account;
    }
}

// Each row maps command kinds to what BeginCommand shows. This covers the status key (null keeps
// the old text), the tab's transfer icon (null means none) and the progress. Yes sets the bar to
// -1 at once, Delayed schedules one kShowProgressAction, and No leaves it alone. The last column
// says whether a running transfer is counted.
TEST(CommandStart, EachKindShowsItsStatusIconProgressLockAndTransfer) {
    enum P { No, Yes, Delayed };
    struct Row {
        std::vector<int> kinds;
        const char* key;
        const char* icon;
        P progress;
        bool transfer;
    };
    const std::vector<Row> rows = {
        {{1, 2}, kStatConnect, kImageConnect, Yes, false},
        {{3}, kStatLogin, kImageConnect, Yes, false},
        {{4, 5, 6}, kStatList, kImageDownloadList, Yes, false},
        {{7, 26}, kStatCwd, nullptr, Delayed, false},
        {{8}, kStatCdup, nullptr, Delayed, false},
        {{9}, kStatPwd, nullptr, Delayed, false},
        {{10, 38}, kStatGet, kImageArrowDown, Yes, true},
        {{11, 37}, kStatPut, kImageArrowUp, Yes, true},
        {{12}, kStatMkd, nullptr, Yes, false},
        {{13}, kStatRemove, kImageDelete, Yes, false},
        {{14}, kStatRename, nullptr, Yes, false},
        {{15}, kStatMove, nullptr, Yes, false},
        {{16, 27, 40}, kStatSize, nullptr, Yes, false},
        {{17}, kStatFind, nullptr, Yes, false},
        {{18, 41}, kStatPerm, nullptr, Yes, false},
        {{19}, kStatOwner, nullptr, Yes, false},
        {{20}, kStatSetDefPerm, nullptr, Yes, false},
        {{21}, kStatGetDefPerm, nullptr, Yes, false},
        {{22}, kStatGetEditor, kImageArrowDown, No, true},
        {{23}, kStatPutEditor, kImageArrowUp, No, true},
        {{25}, kStatCdIfDir, nullptr, Yes, false},
        {{28}, kStatNoop, nullptr, No, false},
        {{29, 30}, kStatRawCommand, nullptr, Yes, false},
        {{31}, kStatSegmentGet, kImageArrowDown, No, false},
        {{34}, kStatSyncGet, kImageSynchro, Yes, false},
        {{35}, kStatSyncPut, kImageSynchro, Yes, false},
        {{36}, kStatSynchro, kImageSynchro, Yes, true},
        {{42, 43}, nullptr, nullptr, No, true},
        {{0, 24, 32, 33, 39, 44, 45}, nullptr, nullptr, No, false},
    };
    // These kinds neither lock the pane nor mark its tab busy. Every other kind does both.
    const std::vector<int> quiet = {0, 7, 8, 9, 26, 28};
    int covered = 0;
    for (const Row& row : rows) {
        for (int kind : row.kinds) {
            // The 46 entries list each value from 0 to 45 exactly once, so the final count changes
            // if a kind is dropped from or repeated in the table.
            ++covered;
            // A fresh fixture per kind keeps one kind's lock, icon or delayed action from leaking
            // into the next.
            DocumentTestPane t;
            t.status.setText("before");
            t.tab.SetProgressValue(55);
            // The transfer count lives on the shared NMain, which outlives each fixture, so it is
            // compared against its value before the start.
            const int transfers = NMain::Shared()->RunningTransfers();
            t.document.BeginCommand(kind, t.pane.get());
            EXPECT_EQ(t.status.text(), row.key ? DocumentTestPane::Text(row.key) : QString("before")) << kind;
            EXPECT_EQ(t.tab.TransferIconName(), row.icon ? QString(row.icon) : QString()) << kind;
            EXPECT_EQ(t.tab.ProgressValue(), row.progress == Yes ? -1 : 55) << kind;
            const bool locks = std::find(quiet.begin(), quiet.end(), kind) == quiet.end();
            EXPECT_EQ(t.pane->IsLocked(), locks) << kind;
            EXPECT_EQ(t.tabs.IsBusy(t.pane.get()), locks) << kind;
            EXPECT_EQ(NMain::Shared()->RunningTransfers(), transfers + (row.transfer ? 1 : 0)) << kind;
            EXPECT_EQ(DelayedPerform::Pending(t.pane.get(), kShowProgressAction),
                      row.progress == Delayed ? 1 : 0)
                << kind;
            // Gives back the counted transfer so the shared count is unchanged for the next kind.
            if (row.transfer)
                NMain::Shared()->SetTransfer(false);
        }
    }
    EXPECT_EQ(covered, 46);
}

// The tab takes the connection's name while the short name is empty. Once a short name is set it
// wins, for a new-socket connect as well.
TEST(CommandStart, ConnectTitlesTheTabWithTheShortNameElseTheName) {
    DocumentTestPane t;
    t.pane->iConnectInfo->name = CString("Long name");
    t.document.BeginCommand(kCmdConnect, t.pane.get());
    EXPECT_EQ(t.tabs.TitleForBrowser(t.pane.get()), "Long name");
    t.pane->iConnectInfo->shortname = CString("short");
    t.document.BeginCommand(kCmdConnectNewSocket, t.pane.get());
    EXPECT_EQ(t.tabs.TitleForBrowser(t.pane.get()), "short");
}

// A keep-alive leaves the keep-alive timer in place and does not lock the pane. A folder change
// clears the timer and sets progress to -1 at once, but locks the pane only later.
TEST(CommandStart, KeepAliveKeepsItsTimerAndAFolderChangeLocksOnlyWhenItLasts) {
    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
    pane.iNoopTimer = new QTimer(&pane);
    t.document.BeginCommand(kCmdNoop, &pane);
    EXPECT_NE(pane.iNoopTimer, nullptr);
    EXPECT_FALSE(pane.IsLocked());
    t.document.BeginCommand(kCmdChangeDir, &pane);
    EXPECT_EQ(pane.iNoopTimer, nullptr);
    EXPECT_FALSE(pane.IsLocked());
    EXPECT_EQ(t.tab.ProgressValue(), -1);
    // Progress is set to 3 so the wait below can show that the delayed action sets the bar back to
    // -1 when it locks the pane.
    t.tab.SetProgressValue(3);
    ASSERT_TRUE(testenv::WaitUntil([&] { return pane.IsLocked(); }, 2s));
    EXPECT_EQ(t.tab.ProgressValue(), -1);

    // A folder change that ends within the half second never locks the pane.
    pane.Unlock();
    t.document.BeginCommand(kCmdChangeDirUp, &pane);
    // BeginCommand is called directly here, so the in-flight command is set by hand before
    // FinishAsyncCommand ends it.
    pane.iAsyncCommand = kCmdChangeDirUp;
    t.document.FinishAsyncCommand(&pane);
    // 800 ms is longer than the half-second delay, so a lock that was still scheduled would have
    // appeared by then.
    EXPECT_FALSE(testenv::WaitUntil([&] { return pane.IsLocked(); }, 800ms));
    EXPECT_EQ(DelayedPerform::Pending(&pane), 0);
}

// UpdateControlItems must turn a locked, connected remote pane into the idle connected state. It
// sets the connected status, unlocks, clears the transfer icon, leaves an indeterminate bar and
// marks the window modified.
TEST(CommandStart, IdleConnectedStateAfterACommand) {
    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
    QPushButton up;
    pane.iUp = &up;
    // The up button's state depends on the remote path: "/home/x" enables it and "/" disables it.
    pane.SetType(kPaneRemote);
    pane.Lock();
    pane.iFtp->connected.Write(true);
    pane.iRemotePath = "/home/x";
    pane.SetTransferIcon(kImageArrowDown);
    t.document.UpdateControlItems(&pane);
    EXPECT_EQ(t.status.text(), DocumentTestPane::Text(kStatConnected));
    EXPECT_FALSE(pane.IsLocked());
    EXPECT_TRUE(up.isEnabled());
    EXPECT_TRUE(t.tab.TransferIconName().isEmpty());
    EXPECT_EQ(t.tab.ProgressValue(), -1);
    EXPECT_TRUE(t.controller->Window()->isWindowModified());
    EXPECT_FALSE(pane.iFtp->connected.IsChanged()); // the pane took note of the new connection

    pane.iRemotePath = "/";
    t.document.UpdateControlItems(&pane);
    EXPECT_FALSE(up.isEnabled());
}

// Enabling the drive button moves the path control right by the button's width. The path goes from
// x 100, width 200 to x 130, width 170, keeping the right edge at 300. The button drops to y 12,
// two below the path's 10. Disabling sets the path to x 97, width 203, again ending at 300, and
// disables and hides the button.
TEST(CommandStart, DriveButtonSitsBesideThePathControl) {
    DocumentTestPane t;
    t.path.setGeometry(100, 10, 200, 20);
    t.drive.setGeometry(100, 0, 30, 20);
    t.document.EnableDosDrive(t.pane.get(), true);
    EXPECT_EQ(t.path.geometry(), QRect(130, 10, 170, 20));
    EXPECT_EQ(t.drive.geometry().y(), 12);
    EXPECT_TRUE(t.drive.isEnabled());
    t.document.EnableDosDrive(t.pane.get(), false);
    EXPECT_EQ(t.path.geometry(), QRect(97, 10, 203, 20));
    EXPECT_FALSE(t.drive.isEnabled());
    EXPECT_TRUE(t.drive.isHidden());
}

// For a remote pane, an unfinished copy sets the tab bar to -1 and a finished one sets it to 0. A
// local pane gets -1 even when finished.
TEST(Progress, AFinishedCopyLeavesARemoteBarEmptyAndALocalOneIndeterminate) {
    DocumentTestPane t;
    t.pane->SetType(kPaneRemote);
    t.document.SetProgressForCopy(false, t.pane.get());
    EXPECT_EQ(t.tab.ProgressValue(), -1);
    t.document.SetProgressForCopy(true, t.pane.get());
    EXPECT_EQ(t.tab.ProgressValue(), 0);
    t.pane->SetType(kPaneLocal);
    t.document.SetProgressForCopy(true, t.pane.get());
    EXPECT_EQ(t.tab.ProgressValue(), -1);

    // A droplet window shows its one indicator instead.
    t.controller->iDroplet = true;
    t.tab.SetProgressValue(5);
    t.document.SetProgressForCopy(false, t.pane.get());
    EXPECT_EQ(t.controller->iTotalProgress->maximum(), 0);
    t.document.SetProgressForCopy(true, t.pane.get());
    EXPECT_EQ(t.controller->iTotalProgress->maximum(), 100);
    EXPECT_EQ(t.tab.ProgressValue(), 5);
}

} // namespace

namespace {

// Only kCmdConnect is recorded. The first connect runs with no shared address book and must simply
// do nothing, and the later kCmdConnectNewSocket adds no entry.
TEST(CommandStart, OnlyAConnectIsRecordedAsARecentConnection) {
    DocumentTestPane t;
    t.document.BeginCommand(kCmdConnect, t.pane.get()); // no address book: nothing to record, nothing fails
    TestAddrBookLink book;
    NAddrBookLink::SetShared(&book);
    t.document.BeginCommand(kCmdConnect, t.pane.get());
    t.document.BeginCommand(kCmdConnectNewSocket, t.pane.get());
    // The shared link is cleared before the local book is destroyed at the end of scope, so it
    // never points at a dead object.
    NAddrBookLink::SetShared(nullptr);
    EXPECT_EQ(book.recorded.size(), 1u);
}

// A folder change schedules exactly one delayed action on the pane. Releasing the pane's timers
// and threads must cancel it.
TEST(CommandStart, AReleasedPaneKeepsNoDelayedProgress) {
    DocumentTestPane t(false);
    t.document.BeginCommand(kCmdChangeDir, t.pane.get());
    ASSERT_EQ(DelayedPerform::Pending(t.pane.get()), 1);
    t.pane->ReleaseTimersAndThreads(); // its window closes: nothing may lock it half a second later
    EXPECT_EQ(DelayedPerform::Pending(t.pane.get()), 0);
}

// Destroying a pane the document still knows must clear both the document's left-pane pointer and
// the other pane's opposite pointer. Without that, the later BeginCommand, which looks for the
// pane served by the stop button, would follow a dangling pointer.
TEST(CommandStart, APaneClosedBeforeItsDocumentIsForgotten) {
    DocumentTestPane t;
    auto closed = std::make_unique<NFileBrowser>();
    t.document.AddBrowser(closed.get());
    t.document.SetLeftBrowser(closed.get());
    t.pane->iOppositeBrowser = closed.get();
    closed.reset();
    EXPECT_EQ(t.document.LeftBrowser(), nullptr);
    EXPECT_EQ(t.pane->iOppositeBrowser, nullptr);
    t.document.BeginCommand(kCmdMakeDir, t.pane.get()); // looks for the pane its stop button serves
    EXPECT_TRUE(t.pane->IsLocked());
}

// SetStopButtonForDisconnect returns the pane the stop button now serves and sets that pane's stop
// form. The selected pane is served when it is remote, copying locally, or beside another local
// pane. Otherwise the remote opposite pane is served. The stop form is on only when the served
// pane has a command other than a keep-alive in flight, is copying locally, or both panes are
// local.
TEST(StopButton, FollowsThePaneThatCanBeStoppedOrDisconnected) {
    DocumentTestPane t;
    NFileBrowser& selected = *t.pane;
    NFileBrowser opposite;
    selected.iOppositeBrowser = &opposite;
    struct Case {
        const char* what;
        int selectedKind, selectedCmd;
        bool localCopy;
        int oppositeKind, oppositeCmd;
        NFileBrowser* target;
        bool stopForm;
    };
    const Case cases[] = {
        {"remote pane running a listing", kPaneRemote, kCmdListFolder, false, kPaneLocal, 0, &selected, true},
        {"remote pane keeping alive", kPaneRemote, kCmdNoop, false, kPaneLocal, 0, &selected, false},
        {"idle remote pane", kPaneRemote, 0, false, kPaneLocal, 0, &selected, false},
        {"local pane copying", kPaneLocal, 0, true, kPaneRemote, kCmdDownload, &selected, true},
        {"idle local pane, busy remote opposite", kPaneLocal, 0, false, kPaneRemote, kCmdDownload, &opposite,
         true},
        {"idle local pane, idle remote opposite", kPaneLocal, 0, false, kPaneRemote, 0, &opposite, false},
        {"two idle local panes", kPaneLocal, 0, false, kPaneLocal, 0, &selected, true},
    };
    for (const Case& c : cases) {
        selected.iType = c.selectedKind;
        selected.iAsyncCommand = c.selectedCmd;
        selected.iLocalCopyInProgress = c.localCopy;
        opposite.iType = c.oppositeKind;
        opposite.iAsyncCommand = c.oppositeCmd;
        EXPECT_EQ(t.document.SetStopButtonForDisconnect(false), c.target) << c.what;
        EXPECT_EQ(selected.iStopIsDispl, c.stopForm) << c.what;
    }
    // Both panes are returned to idle before a separate fixture checks that its document has no
    // pane to serve, giving nullptr.
    selected.iAsyncCommand = opposite.iAsyncCommand = kCmdIdle;
    EXPECT_EQ(DocumentTestPane(false).document.SetStopButtonForDisconnect(false), nullptr);
}

} // namespace
