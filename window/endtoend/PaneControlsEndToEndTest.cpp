// The controls of a remote pane in the real main window while its command runs against pure-ftpd: Back and
// Forward wait for the pane, and the stop button puts the pane into its stopping look at once. A column
// sorted by a header click shows its arrow in a pane narrower than its columns.
#include "document/DocumentConstants.h"
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "platform/appkit/ObjectTag.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBackFwd.h"
#include "window/NBrowserView.h"
#include "window/NDelayedButton.h"
#include "window/NFileBrowser.h"
#include "window/NFocusButton.h"
#include "window/WndController.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <csignal>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace std::chrono_literals;

class PaneControlsEndToEnd : public TransferPaneWindowTest {
protected:
    // Changes the remote pane's folder as a double click on a folder row does, and waits for its listing.
    void ChangeTo(NFileBrowser* pane, const QString& path, const char* expect) {
        const XString remote = pane->RealFileName(path);
        ASSERT_TRUE(document.BeginAsyncCommand(kCmdChangeDir, &remote, pane));
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return Idle(pane) && pane->GetRowNamed(QString::fromLatin1(expect)) != nullptr; }, 30s))
            << server.Log();
    }
    static QStringList Paths(const std::vector<NBackFwd::Entry>& stack) {
        QStringList paths;
        for (const NBackFwd::Entry& entry : stack)
            paths << entry->pPath;
        return paths;
    }
    // The left pane connected and in "/a", beside a folder "/long" whose listing, at 1 KB/s, keeps the pane
    // busy for seconds.
    void ConnectInA() {
        server.SetSessionBandwidth(1);
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.MakeFolder("a"));
        ASSERT_TRUE(server.PutFile("a/in-a.txt", "a"));
        ASSERT_TRUE(server.MakeFolder("long"));
        for (int i = 0; i < 600; ++i)
            ASSERT_TRUE(
                server.PutFile("long/a-file-with-a-rather-long-name-" + std::to_string(i) + ".txt", "x"));
        Connect(Left(), server, "/", "a");
        ChangeTo(Left(), "/a", "in-a.txt");
    }
    // Go > Back or Go > Forward as its key sends it.
    void GoMenu(int tag) {
        QAction item;
        SetObjectTag(&item, tag);
        document.GoToFolder(&item);
    }
};

// A server process held with SIGSTOP goes on when the test ends, however it ends.
struct GoesOnAtTheEnd {
    pid_t pid;
    ~GoesOnAtTheEnd() { kill(pid, SIGCONT); }
};

TEST_F(PaneControlsEndToEnd, BackAndForwardWaitWhileThePaneRunsACommandAndNeverLeaveItsFolder) {
    ASSERT_NO_FATAL_FAILURE(ConnectInA());
    NFileBrowser* pane = Left();
    NBackFwd* history = pane->BackFwd();
    NBrowserView* tab = wc->iLTab->SelectedTab();
    ASSERT_NE(history, nullptr);
    ASSERT_EQ(Paths(history->BackStack()), (QStringList{"/", "/a"}));
    EXPECT_TRUE(tab->iBack->isEnabled());

    // The session is held still until the checks below are done: the change then lasts as long as they
    // take, where a listing on loopback may end before a busy machine's event loop looks at the pane twice.
    const std::vector<pid_t> sessions = server.Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    ASSERT_EQ(kill(sessions[0], SIGSTOP), 0);
    const GoesOnAtTheEnd resume{sessions[0]};
    const XString longFolder = pane->RealFileName(QStringLiteral("/long"));
    ASSERT_TRUE(document.BeginAsyncCommand(kCmdChangeDir, &longFolder, pane));
    ASSERT_FALSE(Idle(pane));
    // Back pressed at once, before a folder change shows that it runs: the pane refuses the second change,
    // and the history stays with the folder the pane is in.
    tab->iBack->click();
    EXPECT_EQ(Paths(history->BackStack()), (QStringList{"/", "/a"}));
    EXPECT_TRUE(history->FwdStack().empty());
    // Once the change shows its progress, neither button nor the menu's item may act.
    ASSERT_TRUE(testenv::WaitUntil([&] { return pane->IsLocked(); }, 5s));
    EXPECT_FALSE(tab->iBack->isEnabled()) << "Back while the pane lists";
    EXPECT_FALSE(tab->iFwd->isEnabled());
    GoMenu(NBackFwd::kBackTag);
    EXPECT_EQ(Paths(history->BackStack()), (QStringList{"/", "/a"}));
    EXPECT_FALSE(tab->iBack->isEnabled());
    EXPECT_FALSE(tab->iFwd->isEnabled());

    kill(sessions[0], SIGCONT);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(pane); }, 60s)) << server.Log();
    EXPECT_EQ(pane->iRemotePath, "/long");
    EXPECT_EQ(Paths(history->BackStack()), (QStringList{"/", "/a", "/long"}));
    EXPECT_TRUE(tab->iBack->isEnabled());
    EXPECT_FALSE(tab->iFwd->isEnabled());
}

// A folder change stopped while it lists: the pane stays in some folder, and the history points at that one,
// with Back and Forward enabled as their stacks say, and Back then leads to the folder before it.
TEST_F(PaneControlsEndToEnd, AfterStopDuringAFolderChangeTheHistoryFollowsTheFolderShown) {
    ASSERT_NO_FATAL_FAILURE(ConnectInA());
    NFileBrowser* pane = Left();
    NBackFwd* history = pane->BackFwd();
    NBrowserView* tab = wc->iLTab->SelectedTab();
    ASSERT_NE(history, nullptr);

    const XString longFolder = pane->RealFileName(QStringLiteral("/long"));
    ASSERT_TRUE(document.BeginAsyncCommand(kCmdChangeDir, &longFolder, pane));
    ASSERT_TRUE(testenv::WaitUntil([&] { return pane->IsLocked(); }, 5s));
    wc->MakeActiveSideOf(pane);
    ASSERT_TRUE(wc->iStopDiscBtn->isEnabled());
    QTest::mouseClick(wc->iStopDiscBtn, Qt::LeftButton);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(pane); }, 30s)) << server.Log();
    const QStringList back = Paths(history->BackStack());
    ASSERT_FALSE(back.isEmpty());
    EXPECT_EQ(back.last(), pane->iRemotePath) << back.join(' ').toStdString();
    EXPECT_EQ(tab->iBack->isEnabled(), back.size() > 1);
    EXPECT_EQ(tab->iFwd->isEnabled(), !history->FwdStack().empty());
    ASSERT_GE(back.size(), 2) << back.join(' ').toStdString();
    const QString before = back[back.size() - 2];
    tab->iBack->click();
    EXPECT_TRUE(testenv::WaitUntil([&] { return Idle(pane) && pane->iRemotePath == before; }, 60s))
        << pane->iRemotePath.toStdString() << " instead of " << before.toStdString();
    EXPECT_EQ(Paths(history->BackStack()).last(), pane->iRemotePath);
}

TEST_F(PaneControlsEndToEnd, StopShowsThePanesStoppingLookAtOnce) {
    // The upload runs on the pane's own client, showing its times and progress on the pane and its tab.
    document.iTransferQueue = nullptr;
    server.SetSessionBandwidth(1024);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("there.txt", "there"));
    const QString source = Local("up");
    ASSERT_TRUE(QDir().mkpath(source));
    ASSERT_TRUE(Write(source + "/big.bin", Random(16 * 1024 * 1024, 5)));
    ShowFolder(Left(), source);
    NFileBrowser* remote = Right();
    Connect(remote, server, "/", "there.txt");
    NBrowserView* tab = wc->iRTab->SelectedTab();

    Select(Left(), {"big.bin"});
    QTest::mouseClick(wc->iCopyBtn, Qt::LeftButton);
    ASSERT_EQ(remote->iAsyncCommand, kCmdUpload);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return tab->ProgressValue() > 0 && !remote->iRateStat->text().isEmpty(); }, 15s))
        << server.Log();
    ASSERT_NE(tab->TransferIconName(), QString::fromLatin1(kImagePause));

    wc->MakeActiveSideOf(remote);
    ASSERT_TRUE(wc->iStopDiscBtn->isEnabled());
    QTest::mouseClick(wc->iStopDiscBtn, Qt::LeftButton);
    EXPECT_EQ(remote->iStatus->text(), DocumentTestPane::Text("StatABOR"));
    for (QLabel* field : {remote->iRateStat.data(), remote->iTimeStat.data(), remote->iLeftStat.data()})
        EXPECT_EQ(field->text(), QString()) << field->objectName().toStdString();
    EXPECT_EQ(tab->ProgressValue(), -1);
    EXPECT_EQ(tab->TransferIconName(), QString::fromLatin1(kImagePause));
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(remote); }, 30s)) << server.Log();
    EXPECT_EQ(remote->Type(), kPaneRemote);
}

TEST_F(PaneControlsEndToEnd, StopOnAServerThatDoesNotAnswerEndsTheCommandAndLeavesNoReplyOutOfStep) {
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("top.txt", "top"));
    ASSERT_TRUE(server.MakeFolder("sub"));
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(server.PutFile("sub/file-" + std::to_string(i) + ".txt", "x"));
    NFileBrowser* pane = Left();
    Connect(pane, server, "/", "sub");
    NBrowserView* tab = wc->iLTab->SelectedTab();
    const auto signalSessions = [&](int signal) {
        for (const pid_t session : server.Sessions())
            kill(session, signal);
    };

    // The session stops answering; a double click on "sub" sends its CWD into the silence.
    signalSessions(SIGSTOP);
    document.DoubleClick(pane, pane->GetRowNamed("sub")->ItemID(), 0);
    ASSERT_EQ(pane->iAsyncCommand, kCmdChangeDir);
    ASSERT_TRUE(testenv::WaitUntil([&] { return pane->IsLocked(); }, 10s));

    wc->MakeActiveSideOf(pane);
    ASSERT_TRUE(wc->iStopDiscBtn->isEnabled());
    QTest::mouseClick(wc->iStopDiscBtn, Qt::LeftButton);
    EXPECT_EQ(pane->iStatus->text(), DocumentTestPane::Text("StatABOR"));
    EXPECT_EQ(tab->TransferIconName(), QString::fromLatin1(kImagePause));
    // The stop ends the command while the server still says nothing: no next step starts behind it.
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(pane); }, 3s))
        << "status: " << pane->iStatus->text().toStdString();
    EXPECT_EQ(pane->iRemotePath, "/");
    EXPECT_NE(pane->GetRowNamed("top.txt"), nullptr);

    // The server wakes up with its late answer to the CWD; Refresh shows what the server really holds,
    // and the folder is entered as asked the next time.
    signalSessions(SIGCONT);
    ASSERT_TRUE(wc->iRefreshBtn->isEnabled());
    QTest::mouseClick(wc->iRefreshBtn, Qt::LeftButton);
    ASSERT_TRUE(testenv::WaitUntil([&] { return !Idle(pane); }, 5s)) << "Refresh started nothing";
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(pane); }, 30s)) << server.Log();
    ASSERT_EQ(pane->Type(), kPaneRemote);
    if (pane->iRemotePath == "/sub") {
        EXPECT_NE(pane->GetRowNamed("file-299.txt"), nullptr);
    } else {
        EXPECT_EQ(pane->iRemotePath, "/");
        EXPECT_NE(pane->GetRowNamed("top.txt"), nullptr);
        document.DoubleClick(pane, pane->GetRowNamed("sub")->ItemID(), 0);
        ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(pane); }, 30s)) << server.Log();
    }
    EXPECT_EQ(pane->iRemotePath, "/sub");
    EXPECT_NE(pane->GetRowNamed("file-0.txt"), nullptr);
    EXPECT_NE(pane->GetRowNamed("file-299.txt"), nullptr);
    EXPECT_TRUE(tab->iBack->isEnabled());
}

// The date header clicked in a pane whose columns are wider than it: the arrow, which sits at the section's
// right end, is drawn where the section leaves the pane's sight.
TEST_F(PaneControlsEndToEnd, TheDateColumnShowsItsSortArrowInAPaneNarrowerThanItsColumns) {
    const QString folder = Local("dated");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(Write(folder + "/older.txt", "older") && Write(folder + "/newer.txt", "newer"));
    ShowFolder(Left(), folder);
    QHeaderView* header = Left()->Browser()->header();
    constexpr int kDate = 2;
    const int width = header->viewport()->width();
    header->resizeSection(1, 100);
    header->resizeSection(0, width - 100 - 40);
    const int left = header->sectionViewportPosition(kDate);
    ASSERT_LT(left, width);
    ASSERT_GT(left + header->sectionSize(kDate), width) << "the date section is not cut by the pane";

    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(left + 10, header->height() / 2));
    ASSERT_TRUE(header->isSortIndicatorShown());
    ASSERT_EQ(header->sortIndicatorSection(), kDate);
    const QRect shown(left, 0, width - left, header->height());
    const QImage sorted = header->grab().toImage().copy(shown);
    testenv::Shot(wc->Window(), "date-sort-arrow-narrow-pane.png");
    header->setSortIndicatorShown(false);
    const QImage plain = header->grab().toImage().copy(shown);
    header->setSortIndicatorShown(true);
    EXPECT_NE(sorted, plain) << "no arrow in the part of the date header the pane shows";
}

} // namespace
