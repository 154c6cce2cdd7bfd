// The queue's scheduling with fake tasks: the limit, the oldest waiting row first, the delayed start after a
// limit change, stopping, failed starts, the end of a command by its result, the remove commands, the pane
// refreshes after uploads, the stop menu and the context menu's validation.
#include "queue/tests/mtm/QueueFixture.h"

#include <QElapsedTimer>
#include <QMenu>
#include <QTimer>

#include <algorithm>

using namespace queue;
using mtmtest::QueueFixture;

namespace {

std::vector<std::string> Files(int n, const char* stem = "f") {
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i)
        names.push_back(stem + std::to_string(i) + ".bin");
    return names;
}

using Scheduling = QueueFixture;

TEST_F(Scheduling, ALimitOfTwoStartsTheFirstTwoAndTheOldestWaitingRowAtEachFinish) {
    SetLimitNow(2);
    ASSERT_TRUE(Queue(kRowDownload, Files(5)));
    EXPECT_EQ(States(), "11000");
    EXPECT_EQ(begun, (std::vector<std::string>{"f1.bin", "f2.bin"}));
    // The table shows the newest row first.
    EXPECT_EQ(mtm->RowAt(0)->pFileName, QStringLiteral("f5.bin"));

    Finish("f2.bin");
    EXPECT_EQ(States(), "16100");
    Finish("f1.bin");
    EXPECT_EQ(States(), "66110");
    Finish("f4.bin");
    EXPECT_EQ(States(), "66161");
    EXPECT_EQ(begun, (std::vector<std::string>{"f1.bin", "f2.bin", "f3.bin", "f4.bin", "f5.bin"}));
    EXPECT_EQ(mtm->CountActiveTasks(), 2);
}

TEST_F(Scheduling, RaisingTheLimitStartsWaitingRowsUpToItThreeSecondsLater) {
    SetLimitNow(1);
    ASSERT_TRUE(Queue(kRowDownload, Files(7)));
    EXPECT_EQ(States(), "1000000");
    mtm->SetLimit(3);
    mtm->SetLimit(4); // the pending start of the first change is replaced
    EXPECT_EQ(States(), "1000000");
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].ms, 3000);
    RunPending(3000);
    EXPECT_EQ(States(), "1111000");
    EXPECT_EQ(mtm->CountActiveTasks(), 4);

    // A lower limit stops nothing; new rows start only below it.
    mtm->SetLimit(2);
    RunPending(3000);
    EXPECT_EQ(States(), "1111000");
    Finish("f1.bin");
    Finish("f2.bin");
    EXPECT_EQ(States(), "6611000");
    Finish("f3.bin");
    EXPECT_EQ(States(), "6661100");
}

TEST_F(Scheduling, AStoppedWaitingRowEndsStoppedWithoutStarting) {
    SetLimitNow(1);
    ASSERT_TRUE(Queue(kRowDownload, Files(3)));
    Row("f2.bin")->MTMRowStop();
    EXPECT_EQ(States(), "180");
    Finish("f1.bin");
    EXPECT_EQ(States(), "681");
    EXPECT_EQ(begun, (std::vector<std::string>{"f1.bin", "f3.bin"}));
    EXPECT_TRUE(aborted.empty());
}

// Every road that starts a row keeps to the limit, also beside a row that reports only its rate: the walk
// after an end, and a retry of a stopped row, which waits for the slot.
TEST_F(Scheduling, ARowReportingOnlyRateAndTimeHoldsItsSlotAgainstEveryStart) {
    SetLimitNow(1);
    ASSERT_TRUE(Queue(kRowDownload, Files(3)));
    Row("f1.bin")->SetState(kRowCounting);
    EXPECT_EQ(mtm->CountActiveTasks(), 1);
    EXPECT_EQ(mtm->NumberOfTransfers(), 1);
    mtm->StartNextTask();
    EXPECT_EQ(States(), "500");
    Row("f2.bin")->MTMRowStop();
    Row("f2.bin")->MTMRowRefresh();
    EXPECT_EQ(States(), "500");
    Finish("f1.bin");
    EXPECT_EQ(States(), "610");
    EXPECT_EQ(begun, (std::vector<std::string>{"f1.bin", "f2.bin"}));
}

TEST_F(Scheduling, ARowWhoseTaskDoesNotStartFailsWithTheReasonAndTheNextRowStarts) {
    SetLimitNow(1);
    refuse = {"f1.bin", "f2.bin"};
    ASSERT_TRUE(Queue(kRowDownload, Files(3)));
    EXPECT_EQ(States(), "991");
    ASSERT_TRUE(Row("f1.bin")->HasTrace());
    EXPECT_FALSE(Row("f1.bin")->Trace()->Lines().isEmpty());
    // Retried once it can start, it runs when a slot is free.
    refuse.clear();
    Finish("f3.bin");
    Row("f1.bin")->MTMRowRefresh();
    EXPECT_EQ(States(), "196");
    // A retry that fails again leaves the slot to the next row.
    refuse = {"f2.bin"};
    Finish("f1.bin");
    Row("f2.bin")->MTMRowRefresh();
    EXPECT_EQ(States(), "696");
}

TEST_F(Scheduling, TheEndOfACommandSetsTheRowStateByItsResult) {
    struct Case {
        int result;
        int state;
    };
    const Case cases[] = {{kFtpNoErr, kRowDone},           {kFtpDirExistErr, kRowStopped},
                          {kFtpFileExistErr, kRowStopped}, {kFtpUserErr, kRowStopped},
                          {kFtpAbortErr, kRowStopped},     {kFtpConnErr, kRowFailed},
                          {kFtpRecvDataErr, kRowFailed}};
    SetLimitNow(kLimitMax);
    std::vector<std::string> names = Files(static_cast<int>(std::size(cases)));
    ASSERT_TRUE(Queue(kRowDownload, names));
    for (size_t i = 0; i < std::size(cases); ++i) {
        Finish(names[i], cases[i].result);
        EXPECT_EQ(StateOf(names[i]), cases[i].state) << "result " << cases[i].result;
    }
    EXPECT_EQ(Row(names[0])->iCurrentSize, 1000u);
    // A task whose row is gone is not the queue's.
    NFtpTask stray;
    EXPECT_FALSE(mtm->FtpTask_CommandFinished(kFtpNoErr, &stray));
}

// Whoever queued a job hears once, after every row of it ended, whether all of them were done: a row that
// failed, was stopped or was removed before its end was not.
TEST_F(Scheduling, AJobIsToldItsEndOnceAfterEachOfItsRowsEnded) {
    struct Case {
        const char* name;
        std::set<std::string> refused;
        std::function<void()> end; // ends the job's rows f1.bin and f2.bin, which run one at a time
        bool succeeded;
    };
    const std::vector<Case> cases = {
        {"both done", {}, [this] { Finish("f1.bin"), Finish("f2.bin"); }, true},
        {"one failed", {}, [this] { Finish("f1.bin", kFtpConnErr), Finish("f2.bin"); }, false},
        {"one skipped", {}, [this] { Finish("f1.bin"), Finish("f2.bin", kFtpFileExistErr); }, false},
        {"one stopped while waiting", {}, [this] { Row("f2.bin")->MTMRowStop(), Finish("f1.bin"); }, false},
        {"one removed while running",
         {},
         [this] { Finish("f1.bin"), mtm->RemoveTask(Row("f2.bin")); },
         false},
        {"one that could not start", {"f2.bin"}, [this] { Finish("f1.bin"); }, false},
    };
    for (const Case& c : cases) {
        SetUp();
        SetLimitNow(1);
        refuse = c.refused;
        std::vector<bool> told;
        ASSERT_TRUE(Queue(kRowUpload, Files(2), "127.0.0.1", "/up", "/tmp/down",
                          [&told](bool succeeded) { told.push_back(succeeded); }));
        c.end();
        // Told on a later turn of the event loop, never from within the change that ended the last row.
        EXPECT_TRUE(told.empty()) << c.name;
        QCoreApplication::processEvents();
        EXPECT_EQ(told, std::vector<bool>{c.succeeded}) << c.name;
        // A retry of an ended row is the user's own: the job was told once.
        refuse.clear();
        for (const std::string& name : Files(2))
            if (NMTMRow* row = Row(name); row != nullptr && row->State() != kRowDone) {
                row->MTMRowRefresh();
                Finish(name);
            }
        QCoreApplication::processEvents();
        EXPECT_EQ(told.size(), 1u) << c.name;
    }
    // The queue going ends no job: whoever asked may be going too.
    bool toldAtClose = false;
    ASSERT_TRUE(Queue(kRowUpload, Files(1, "late"), "127.0.0.1", "/up", "/tmp/down",
                      [&toldAtClose](bool) { toldAtClose = true; }));
    mtm.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(toldAtClose);
}

TEST_F(Scheduling, StoppingAbortsFirstAndDisconnectsAtTheSecondStop) {
    SetLimitNow(2);
    ASSERT_TRUE(Queue(kRowDownload, Files(3)));
    Row("f1.bin")->SetState(kRowTransferring);
    Row("f1.bin")->MTMRowStop();
    EXPECT_EQ(StateOf("f1.bin"), kRowStopping);
    EXPECT_EQ(aborted, std::vector<std::string>{"f1.bin"});
    // A stopping row holds no slot, but the next row waits for a command to end.
    EXPECT_EQ(mtm->CountActiveTasks(), 1);
    EXPECT_EQ(StateOf("f3.bin"), kRowWaiting);
    Row("f1.bin")->MTMRowStop();
    EXPECT_EQ(StateOf("f1.bin"), kRowStopped);
    EXPECT_EQ(disconnected, std::vector<std::string>{"f1.bin"});
    // The aborted command's end keeps the row stopped and starts the next.
    Finish("f1.bin", kFtpAbortErr);
    EXPECT_EQ(States(), "811");
}

TEST_F(Scheduling, StopAllStopsWaitingAndTransferringRowsButNotOnesLoggingIn) {
    SetLimitNow(2);
    ASSERT_TRUE(Queue(kRowDownload, Files(4)));
    Row("f2.bin")->SetState(kRowTransferring);
    mtm->StopAll();
    EXPECT_EQ(States(), "1788");
    EXPECT_EQ(aborted, std::vector<std::string>{"f2.bin"});
}

TEST_F(Scheduling, RemoveAllKeepsUnfinishedRowsAndRemoveFinishedKeepsStoppedOnes) {
    SetLimitNow(2);
    ASSERT_TRUE(Queue(kRowDownload, {"run.bin", "ask.bin", "done.bin", "stop.bin", "fail.bin", "wait.bin"}));
    Row("ask.bin")->SetState(kRowAsking);
    Row("done.bin")->SetState(kRowDone);
    Row("stop.bin")->SetState(kRowStopped);
    Row("fail.bin")->SetState(kRowFailed);
    mtm->RemoveFinished();
    EXPECT_EQ(States(), "1280");
    mtm->RemoveAll();
    EXPECT_EQ(States(), "120");
    EXPECT_EQ(mtm->Model()->rowCount(), 3);
    ASSERT_NE(Row("wait.bin"), nullptr);
}

TEST_F(Scheduling, AnUploadRefreshesThePanesOnlyWhenNoOtherUnfinishedUploadGoesToTheFolder) {
    // Same folder: another unfinished upload to the same host holds the refresh back; another host's
    // does not, and a waiting row of another folder lets it through at once.
    struct Case {
        const char* name;
        const char* otherHost;
        const char* otherFolder;
        int otherState;
        bool refresh;
    };
    const Case cases[] = {
        {"same host and folder, running", "127.0.0.1", "/up", kRowTransferring, false},
        {"same host and folder, waiting", "127.0.0.1", "/up", kRowWaiting, false},
        {"same folder, other host, running", "127.0.0.2", "/up", kRowTransferring, true},
        {"same folder, other host, waiting", "127.0.0.2", "/up", kRowWaiting, true},
        {"same folder, no host on the other", nullptr, "/up", kRowTransferring, true},
        {"other folder, running", "127.0.0.1", "/else", kRowTransferring, true},
        {"other folder, waiting", "127.0.0.1", "/else", kRowWaiting, true},
        {"same host and folder, finished", "127.0.0.1", "/up", kRowDone, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mtm->StopAll();
        for (int i = 0; i < mtm->Count(); ++i)
            if (!IsFinished(mtm->RowAt(i)->State()))
                mtm->RowAt(i)->SetState(kRowStopped);
        mtm->RemoveAll();
        SetLimitNow(kLimitMax);
        ASSERT_TRUE(Queue(kRowUpload, {"other.bin"}, c.otherHost, c.otherFolder));
        ASSERT_TRUE(Queue(kRowUpload, {"this.bin"}, "127.0.0.1", "/up"));
        Row("other.bin")->SetState(c.otherState);
        EXPECT_EQ(mtm->ShouldRefresh(Row("this.bin")), c.refresh);
    }
    // A download never refreshes remote panes, and another unfinished download into its folder holds it.
    mtm->RemoveAll();
    ASSERT_TRUE(Queue(kRowDownload, {"a.bin", "b.bin"}));
    EXPECT_FALSE(mtm->ShouldRefresh(Row("a.bin")));
}

TEST_F(Scheduling, TheLastOfABatchOfUploadsToOneFolderRefreshesItsPanesOnce) {
    SetLimitNow(2);
    ASSERT_TRUE(Queue(kRowUpload, Files(4)));
    for (const std::string& name : Files(4))
        Finish(name);
    EXPECT_EQ(refreshed, std::vector<std::string>{"127.0.0.1 /up"});
}

TEST_F(Scheduling, TheStopMenuListsAtMostTwentyOneRowsWithStopAllAboveTwoOrMore) {
    SetLimitNow(1);
    ASSERT_TRUE(Queue(kRowDownload, {"only.bin"}));
    Row("only.bin")->SetState(kRowTransferring);
    std::unique_ptr<QMenu> one(mtm->StopTasks(false));
    ASSERT_EQ(one->actions().size(), 1);
    EXPECT_EQ(one->actions()[0]->text(), QStringLiteral("only.bin"));
    one->actions()[0]->trigger();
    EXPECT_EQ(StateOf("only.bin"), kRowStopping);

    ASSERT_TRUE(Queue(kRowDownload, Files(30)));
    std::unique_ptr<QMenu> many(mtm->StopTasks(false));
    const QList<QAction*> items = many->actions();
    ASSERT_EQ(items.size(), 2 + 21 + 1);
    EXPECT_EQ(items[0]->text(), NAppHelp::LocalizedText("MTMstopAll"));
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), QStringLiteral("f30.bin")); // queue order: newest first
    EXPECT_EQ(items.last()->text(), QStringLiteral("..."));
    items[0]->trigger();
    EXPECT_EQ(StateOf("f2.bin"), kRowStopped);
    EXPECT_EQ(StateOf("f30.bin"), kRowStopped);
    EXPECT_EQ(StateOf("f1.bin"), kRowConnecting); // logging in: left running
}

TEST_F(Scheduling, ContextMenuItemsAreEnabledByTagAndTarget) {
    struct Case {
        int tag;
        bool emptyQueue, noTarget, finishedTarget, runningTarget;
    };
    const Case cases[] = {
        {kContextRemoveFinished, false, true, true, true}, {kContextToggleTrace, false, false, true, true},
        {kContextRemoveRow, false, false, true, false},    {kContextReveal, false, true, true, true},
        {kContextRemoveAll, false, true, true, true},      {5, false, false, false, false},
    };
    auto check = [&](bool Case::*column, const char* what) {
        for (const Case& c : cases)
            EXPECT_EQ(mtm->ValidateContextItem(c.tag), c.*column) << what << " tag " << c.tag;
    };
    check(&Case::emptyQueue, "empty queue");
    SetLimitNow(1);
    ASSERT_TRUE(Queue(kRowDownload, {"a.bin", "b.bin"}));
    mtm->Browser()->iRightClickedRow = -1;
    check(&Case::noTarget, "no target");
    Row("b.bin")->SetState(kRowFailed);
    mtm->Browser()->iRightClickedRow = mtm->IndexOf(Row("b.bin"));
    check(&Case::finishedTarget, "finished target");
    mtm->Browser()->iRightClickedRow = mtm->IndexOf(Row("a.bin"));
    check(&Case::runningTarget, "running target");

    // Removing the target row, and switching to its trace.
    mtm->Browser()->iRightClickedRow = mtm->IndexOf(Row("b.bin"));
    mtm->ContextAction(kContextToggleTrace);
    EXPECT_EQ(mtm->CurrentTab(), kTabTrace);
    EXPECT_EQ(mtm->TraceBrowser()->currentIndex().row(), 0);
    mtm->Action(kTabQueue);
    mtm->ContextAction(kContextRemoveRow);
    EXPECT_EQ(Row("b.bin"), nullptr);
    mtm->ContextAction(kContextRemoveRow); // the target row is gone: nothing
    EXPECT_EQ(mtm->Count(), 1);
}

// A batch of thousands reaches the table a slice per turn of the event loop; the rows keep the batches'
// order, the limit holds at every slice, and only rows that run have a task.
TEST_F(Scheduling, ALargeBatchArrivesInSlicesInOrderWithinTheLimit) {
    SetLimitNow(3);
    ASSERT_TRUE(Queue(kRowDownload, Files(1000)));
    EXPECT_GE(mtm->Count(), kRowsAtOnce);
    EXPECT_GT(mtm->PendingCount(), 0);
    EXPECT_EQ(mtm->Count() + mtm->PendingCount(), 1000);
    ASSERT_TRUE(Queue(kRowUpload, Files(5, "g"))); // queued behind the rest of the first batch
    int slices = 0;
    while (mtm->PendingCount() > 0 && slices < 1000) {
        ASSERT_EQ(RunPending(0), 1);
        EXPECT_EQ(mtm->CountActiveTasks(), 3);
        ++slices;
    }
    ASSERT_EQ(mtm->Count(), 1005);
    std::vector<std::string> order = Files(1000);
    for (const std::string& name : Files(5, "g"))
        order.push_back(name);
    for (size_t i = 0; i < order.size(); ++i)
        ASSERT_EQ(mtm->RowAt(mtm->Count() - 1 - static_cast<int>(i))->pFileName.toStdString(), order[i]) << i;
    EXPECT_EQ(begun, (std::vector<std::string>{"f1.bin", "f2.bin", "f3.bin"}));
    EXPECT_EQ(Row("f500.bin")->Task(), nullptr);
    Finish("f2.bin");
    EXPECT_EQ(StateOf("f4.bin"), kRowConnecting);
    EXPECT_NE(Row("f4.bin")->Task(), nullptr);
    EXPECT_EQ(Row("g1.bin")->Destination(), QStringLiteral("/up"));
}

// Thousands of waiting rows that cannot start, with the window shown: the walk that fails them leaves the
// event loop turning while they fail, a slice at a time, and every one of them ends failed with its reason.
TEST_F(Scheduling, ThousandsOfRowsFailingToStartLeaveTheWindowTurning) {
    constexpr int kRefused = 2000;
    mtm->Show(false);
    SetLimitNow(1);
    std::vector<std::string> names = Files(kRefused + 1);
    ASSERT_TRUE(Queue(kRowDownload, names));
    for (int slices = 0; mtm->PendingCount() > 0 && slices < 1000; ++slices)
        ASSERT_EQ(RunPending(0), 1);
    WaitForStarts();
    ASSERT_EQ(States(), "1" + std::string(kRefused, '0'));
    refuse.insert(names.begin() + 1, names.end());
    const auto count = [this](int state) {
        int n = 0;
        for (int i = 0; i < mtm->Count(); ++i)
            n += mtm->RowAt(i)->State() == state ? 1 : 0;
        return n;
    };

    // A timer that fires at every turn of the loop counts the turns, and the longest of them.
    int turns = 0;
    QElapsedTimer sinceTurn;
    qint64 longestMs = 0;
    QTimer watchdog;
    watchdog.setInterval(0);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        ++turns;
        longestMs = std::max(longestMs, sinceTurn.restart());
    });
    sinceTurn.start();
    watchdog.start();
    Finish(names[0]);
    EXPECT_LE(count(kRowFailed), kFailuresPerSlice);
    const int turnsAtFinish = turns;
    QDeadlineTimer deadline(60000);
    while (count(kRowFailed) < kRefused && !deadline.hasExpired())
        QCoreApplication::processEvents();
    watchdog.stop();
    EXPECT_GE(turns - turnsAtFinish, kRefused / kFailuresPerSlice - 1)
        << "longest turn " << longestMs << " ms";
    EXPECT_EQ(count(kRowFailed), kRefused);
    EXPECT_EQ(count(kRowDone), 1);
    EXPECT_EQ(mtm->Count(), kRefused + 1);
    EXPECT_EQ(mtm->Model()->rowCount(), kRefused + 1);
    EXPECT_EQ(mtm->CountActiveTasks(), 0);
    EXPECT_EQ(mtm->MainState(), kQueueIdleWithErrors);
    for (const std::string& name : {names[1], names[kRefused / 2], names[kRefused]}) {
        ASSERT_TRUE(Row(name)->HasTrace()) << name;
        EXPECT_FALSE(Row(name)->Trace()->Lines().isEmpty()) << name;
    }
    EXPECT_EQ(begun, std::vector<std::string>{names[0]});
}

// Stopping every row while a batch is still arriving stops the rows still to come too; closing the window
// loses none; the manager going away with slices still due ends them.
TEST_F(Scheduling, StopAllOrACloseWhileABatchArrivesLosesNothing) {
    SetLimitNow(2);
    ASSERT_TRUE(Queue(kRowDownload, Files(700)));
    mtm->StopAll();
    mtm->Window()->close();
    while (mtm->PendingCount() > 0)
        ASSERT_EQ(RunPending(0), 1);
    ASSERT_EQ(mtm->Count(), 700);
    EXPECT_EQ(States(), "11" + std::string(698, '8'));
    EXPECT_EQ(begun.size(), 2u);

    ASSERT_TRUE(Queue(kRowDownload, Files(700, "h")));
    ASSERT_GT(mtm->PendingCount(), 0);
    mtm.reset();
    EXPECT_EQ(RunPending(0), 0);
}

// Stop all, then "remove all ended", while a batch still arrives: the items stopped before they became rows
// are ended too, and do not come back as rows into the cleared table.
TEST_F(Scheduling, RemoveAllWhileAStoppedBatchArrivesLeavesOnlyTheRunningRows) {
    SetLimitNow(2);
    ASSERT_TRUE(Queue(kRowDownload, Files(700)));
    ASSERT_GT(mtm->PendingCount(), 0);
    mtm->StopAll();
    mtm->RemoveAll();
    for (int slices = 0; mtm->PendingCount() > 0 && slices < 1000; ++slices)
        ASSERT_EQ(RunPending(0), 1);
    EXPECT_EQ(States(), "11");
    // Items not stopped still arrive after a "remove all ended".
    ASSERT_TRUE(Queue(kRowDownload, Files(300, "h")));
    mtm->RemoveAll();
    for (int slices = 0; mtm->PendingCount() > 0 && slices < 1000; ++slices)
        ASSERT_EQ(RunPending(0), 1);
    EXPECT_EQ(mtm->Count(), 302);
}

// The context menu's command reaches the row that was right-clicked, though rows arrived above it or went
// from above it while the menu was open.
TEST_F(Scheduling, TheContextMenuReachesTheClickedRowAfterRowsComeAndGoAboveIt) {
    SetLimitNow(1);
    ASSERT_TRUE(Queue(kRowDownload, {"old.bin", "done.bin", "kept.bin"}));
    Finish("old.bin");
    Finish("done.bin");
    Finish("kept.bin");
    ASSERT_EQ(States(), "666");
    mtm->Browser()->iRightClickedRow = mtm->IndexOf(Row("done.bin"));
    ASSERT_TRUE(Queue(kRowDownload, Files(300)));
    mtm->ContextAction(kContextRemoveRow);
    EXPECT_EQ(Row("done.bin"), nullptr);
    EXPECT_NE(Row("kept.bin"), nullptr);

    mtm->Browser()->iRightClickedRow = mtm->IndexOf(Row("old.bin"));
    mtm->RemoveTask(Row("kept.bin"));
    mtm->ContextAction(kContextRemoveRow);
    EXPECT_EQ(Row("old.bin"), nullptr);
    // The clicked row itself gone, the menu reaches no other.
    mtm->Browser()->iRightClickedRow = mtm->IndexOf(Row("f1.bin"));
    const int count = mtm->Count();
    mtm->RemoveTask(Row("f1.bin"));
    EXPECT_EQ(mtm->Browser()->iRightClickedRow, -1);
    EXPECT_EQ(mtm->Count(), count - 1);
}

} // namespace
