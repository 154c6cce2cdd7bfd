// A queue row's state machine and display, its progress, its icons and the requests its controls send.
#include "document/DocumentHelpers.h"
#include "foundation/prefs/NAppHelp.h"
#include "queue/NMTMIcons.h"
#include "queue/NMTMRow.h"
#include "queue/QueueConstants.h"
#include "queue/tests/mtm/QueueFixture.h"
#include "window/LBProgressBar.h"
#include "window/LBProgressBar.h"

#include <QProgressBar>
#include <gtest/gtest.h>

#include <QMimeDatabase>

using namespace queue;

namespace {

// Records what a row asks of its queue; timed work waits for the test.
class RecordingDelegate : public NMTMRowDelegate {
public:
    // Keeps each action code in arrival order, so a test can compare the whole list against the
    // single request a control should send.
    void MTMRowActionHandler(int action, NMTMRow*) override { actions.push_back(action); }
    // Keeps every dock flag in order; tests read back() to get the one sent last.
    void UpdateDock(bool finished) override { docks.push_back(finished); }
    // Stores the timed work instead of running it, so the test decides when the delay has passed;
    // ms is kept so it can be checked against kReadyAfterFinishMs.
    void After(int ms, QObject* context, std::function<void()> work) override {
        pending.push_back({ms, context, std::move(work)});
    }
    // Runs each job queued so far once. The list is moved out first, so work queued while these
    // run waits for the next call instead of being run or lost mid-loop; an entry whose context
    // tests false is dropped without running.
    void RunPending() {
        auto due = std::move(pending);
        pending.clear();
        for (auto& p : due)
            if (p.context)
                p.work();
    }
    std::vector<int> actions;
    std::vector<bool> docks;
    // Work handed to After, in the order asked, until RunPending takes it.
    std::vector<mtmtest::Pending> pending;
};

// Gives the same localized text the row shows, so the expectations hold in any language.
QString Loc(const char* key) {
    return NAppHelp::LocalizedText(key);
}

// Each test gets a fresh 2048-byte download row named file.txt; the delegate is declared first
// because members are built in order and the row keeps a pointer to it.
struct RowTest : ::testing::Test {
    RecordingDelegate delegate;
    NMTMRow row{kRowDownload, QStringLiteral("file.txt"), 2048, false, &delegate};
};

TEST_F(RowTest, ANewRowWaitsCompactWithItsNameAndSize) {
    EXPECT_EQ(row.State(), kRowWaiting);
    EXPECT_EQ(row.TaskType(), kTaskCompact);
    EXPECT_EQ(row.pFileName, QStringLiteral("file.txt"));
    EXPECT_TRUE(row.pSize.startsWith(Loc("TMSWait") + QStringLiteral(" - ")));
    EXPECT_EQ(row.pSize1, NBrowser::ConvertSize(2048));
    // -1 time and rate mean nothing is known yet.
    EXPECT_EQ(row.iTime, -1);
    EXPECT_EQ(row.iRate, -1);
    EXPECT_FALSE(row.pImage.isNull());
}

TEST_F(RowTest, TheStateMachineKeepsItsRules) {
    EXPECT_FALSE(row.SetState(kRowWaiting)); // the same state: nothing
    struct Step {
        int from, asked, result;
        bool answer;
    };
    // Each step is from, asked, resulting state, return value; for example, a stopping row asked
    // to be done returns true yet stays stopping, while an asking row asked to be done ends
    // stopped.
    const Step steps[] = {
        {kRowStopping, kRowDone, kRowStopping, true},   {kRowStopping, kRowWaiting, kRowStopping, true},
        {kRowStopping, kRowStopped, kRowStopped, true}, {kRowStopping, kRowFailed, kRowFailed, true},
        {kRowAsking, kRowDone, kRowStopped, true},      {kRowAsking2, kRowDone, kRowStopped, true},
        {kRowTransferring, kRowDone, kRowDone, true},
    };
    for (const Step& s : steps) {
        // Passing through kRowConnecting first gives every step the same way into its from state,
        // whatever the previous step left.
        row.SetState(kRowConnecting);
        row.SetState(s.from);
        EXPECT_EQ(row.SetState(s.asked), s.answer) << s.from << " -> " << s.asked;
        EXPECT_EQ(row.State(), s.result) << s.from << " -> " << s.asked;
    }
}

TEST_F(RowTest, TheDisplayFollowsTheState) {
    row.SetState(kRowConnecting);
    EXPECT_EQ(row.TaskType(), kTaskFull);
    EXPECT_TRUE(row.ProgressIndeterminate());
    // Progress 40 with time 10 and rate 100 moves a connecting row to transferring and makes the
    // bar determinate at 40.
    row.SetProgress(40, 10, 100, nullptr, nullptr);
    EXPECT_EQ(row.State(), kRowTransferring);
    EXPECT_FALSE(row.ProgressIndeterminate());
    EXPECT_EQ(row.ProgressValue(), 40);
    EXPECT_TRUE(row.iTransImage);
    row.SetState(kRowFailed);
    EXPECT_EQ(row.TaskType(), kTaskCompact);
    EXPECT_TRUE(row.pSize.startsWith(Loc("TMSError") + QStringLiteral(" - ")));
    EXPECT_FALSE(row.iTransImage);
    EXPECT_EQ(row.iRate, -1);
    EXPECT_TRUE(row.iRefreshShown);
    row.SetState(kRowStopped);
    EXPECT_TRUE(row.pSize.startsWith(Loc("TMSAborted") + QStringLiteral(" - ")));
    // The dock is told false after a stop and true after a failure.
    EXPECT_EQ(delegate.docks.back(), false);
    row.SetState(kRowFailed);
    EXPECT_EQ(delegate.docks.back(), true);
}

// A row that waits for its connection, an answer or its stop before anything moved shows an empty bar: the
// style draws a busy bar filled from end to end, as if the row were done.
TEST_F(RowTest, TheBarOfARowThatMovedNothingLooksEmptyWhileItWaits) {
    // A bar of the row's own class left at 0 serves as the picture of an empty bar.
    LBProgressBar empty; // the row's own kind of bar, at 0
    empty.resize(200, 10);
    for (const int state : {kRowConnecting, kRowAsking, kRowStopping}) {
        row.SetState(kRowConnecting);
        // A size is set before each waiting state, so the row knows its size but has moved
        // nothing.
        row.SetSize(121000);
        row.SetState(state);
        QProgressBar* bar = row.Progress();
        // Hiding the text and giving both bars one size lets the two grabbed images be compared
        // pixel for pixel; a mismatch prints the state and the size text.
        bar->setTextVisible(false);
        bar->resize(200, 10);
        EXPECT_EQ(bar->grab().toImage(), empty.grab().toImage()) << state << " " << row.pSize.toStdString();
    }
}

TEST_F(RowTest, AFinishedRowTurnsCompactAndReadyHalfASecondLater) {
    row.SetState(kRowConnecting);
    // 100 with rate -1: finished, with no rate known.
    row.SetProgress(100, 0, -1, nullptr, nullptr);
    row.SetState(kRowDone);
    EXPECT_EQ(row.TaskType(), kTaskFull);
    EXPECT_EQ(row.pSize, row.pSize1);
    // Finishing queues exactly one timed job, of kReadyAfterFinishMs; only once it runs does the
    // row turn compact with the ready prefix.
    ASSERT_EQ(delegate.pending.size(), 1u);
    EXPECT_EQ(delegate.pending[0].ms, kReadyAfterFinishMs);
    delegate.RunPending();
    EXPECT_EQ(row.TaskType(), kTaskCompact);
    EXPECT_EQ(row.pSize, Loc("TMSReady") + QStringLiteral(" - ") + row.pSize1);

    // Restarted before the half second is over, the row is not made ready by the earlier finish.
    row.SetState(kRowConnecting);
    // This finish queues a new job, but the row connects again before it runs, so running it must
    // leave the row full.
    row.SetState(kRowDone);
    row.SetState(kRowConnecting);
    delegate.RunPending();
    EXPECT_EQ(row.TaskType(), kTaskFull);
}

TEST_F(RowTest, ProgressWithNothingGivenKeepsTheStateAndClearsTheDoneSize) {
    row.SetState(kRowConnecting);
    row.SetProgress(50, -1, -1, nullptr, nullptr);
    // 50 percent of the 2048-byte size gives 1024 done bytes.
    EXPECT_EQ(row.iCurrentSize, 1024u);
    const QString left = QStringLiteral("3 s");
    // A time-left text passed by pointer is shown inside the size text.
    row.SetProgress(50, 3, 700, &left, nullptr);
    EXPECT_EQ(row.iTime, 3);
    EXPECT_EQ(row.iRate, 700);
    EXPECT_TRUE(row.pSize.contains(left)) << row.pSize.toStdString();
    row.SetState(kRowAsking);
    // All -1 and no texts: the state is kept and the done size drops to 0, yet the time from the
    // previous call stays.
    row.SetProgress(-1, -1, -1, nullptr, nullptr);
    EXPECT_EQ(row.State(), kRowAsking);
    EXPECT_EQ(row.iCurrentSize, 0u);
    EXPECT_EQ(row.iTime, 3);
}

TEST_F(RowTest, ControlsSendTheirRequestsAndTheReplaceToggleWidensTheAnswers) {
    struct Case {
        // The toggle value is set on a row before the control tag is sent.
        int state, tag, toggle;
        int action; // -1: none sent
        int stateAfter;
    };
    const Case cases[] = {
        {kRowTransferring, kTagStop, 1, kActionStop, kRowTransferring},
        {kRowAsking, kTagStop, 1, kActionRefuse, kRowAsking},
        {kRowFailed, kTagRefresh, 1, kActionRetry, kRowFailed},
        {kRowAsking, kTagRefresh, 1, kActionRefuse, kRowAsking},
        {kRowTransferring, kTagAnswerGoOn, 1, kActionAnswerForAll, kRowTransferring},
        {kRowTransferring, kTagAnswerGoOn, 0, kActionAnswerGoOn, kRowTransferring},
        {kRowTransferring, kTagAnswerRefuse, 1, kActionRefuse, kRowTransferring},
        {kRowTransferring, kTagAnswerResume, 1, kActionAnswerResumeAll, kRowTransferring},
        {kRowTransferring, kTagAnswerResume, 0, kActionAnswerResume, kRowTransferring},
        {kRowTransferring, 99, 1, -1, kRowTransferring},
    };
    for (const Case& c : cases) {
        NMTMRow r(kRowDownload, QStringLiteral("a.bin"), 1, false, &delegate);
        r.SetState(kRowConnecting);
        r.SetState(c.state);
        // The replace toggle is shared by all rows, so it is set anew for each case and read back
        // through GlobalReplaceState.
        r.MTMRowAction(kTagReplaceToggle, c.toggle);
        EXPECT_EQ(NMTMRow::GlobalReplaceState(), c.toggle);
        delegate.actions.clear();
        r.MTMRowAction(c.tag);
        // At most one action is sent: with toggle 1, go-on becomes answer-for-all and resume
        // becomes resume-all, 0 keeps the single answers, stop on an asking row sends refuse, and
        // tag 99 sends nothing.
        EXPECT_EQ(delegate.actions, c.action < 0 ? std::vector<int>{} : std::vector<int>{c.action})
            << "state " << c.state << " tag " << c.tag;
        EXPECT_EQ(r.State(), c.stateAfter);
    }
    // A waiting row stops (or is "refreshed") by itself, without asking the queue.
    for (int tag : {kTagStop, kTagRefresh}) {
        // A fresh row is still waiting, so either control stops it directly and the delegate
        // records nothing.
        NMTMRow waiting(kRowDownload, QStringLiteral("w.bin"), 1, false, &delegate);
        delegate.actions.clear();
        waiting.MTMRowAction(tag);
        EXPECT_EQ(waiting.State(), kRowStopped);
        EXPECT_TRUE(delegate.actions.empty());
    }
    // The toggle outlives every row, so it is left at 1 for later tests.
    NMTMRow::SetGlobalReplaceState(1);
}

using RowIcons = mtmtest::QueueFixture;

TEST_F(RowIcons, RowsOfOneBatchWithOneExtensionShareTheirWaitingIconAndAFolderUsesDot) {
    // The batch mixes two .txt files, one .png, a folder written with a trailing slash and a name
    // with no extension.
    SetLimitNow(1);
    ASSERT_TRUE(Queue(kRowDownload, {"run.txt", "a.txt", "b.txt", "c.png", "docs/", "README"}));
    // Equal cache keys mean a.txt and b.txt show the same image, while c.png gets another; the
    // folder's key is "." and a name without an extension gets "?".
    EXPECT_EQ(Row("a.txt")->pImage.cacheKey(), Row("b.txt")->pImage.cacheKey());
    EXPECT_NE(Row("a.txt")->pImage.cacheKey(), Row("c.png")->pImage.cacheKey());
    EXPECT_EQ(Row("docs")->IconKey(), QStringLiteral("."));
    EXPECT_TRUE(Row("docs")->iDir);
    EXPECT_EQ(Row("README")->IconKey(), QStringLiteral("?"));
    // The cache lives only while a batch is queued.
    EXPECT_FALSE(NMTMRow::IconCacheActive());
    // Once queuing is over the cache is off, so a lookup by extension gives a null image.
    EXPECT_TRUE(NMTMRow::IconForExt(QStringLiteral("txt")).isNull());
    // The download goes from the remote folder into the local one.
    EXPECT_EQ(Row("a.txt")->Destination(), QStringLiteral("/tmp/down"));
    EXPECT_TRUE(Row("a.txt")->Source().isEmpty());
    EXPECT_EQ(Row("a.txt")->Command(), kCmdConnectAndDownload);
    // The download row carries the connect-and-download command and a parameter list of two
    // entries.
    EXPECT_EQ(Row("a.txt")->Param()->GetCount(), 2);
}

using RowPaths = mtmtest::QueueFixture;

// The local side of a row keeps the bytes of a name that is no UTF-8: "show in folder" hands the file manager
// that very item, an upload's source as a download's folder, and never its U+FFFD look-alike.
TEST_F(RowPaths, ShowInFolderHandsOverTheBytesOfANameThatIsNoUtf8) {
    // Folder and file names contain bytes that are no valid UTF-8.
    const std::string folder = "/tmp/d\xe9j", file = folder + "/d\xe9j\xe0.txt";
    std::vector<std::string> shown;
    // Records each path show-in-folder hands over instead of opening a file manager.
    mtm->iShowItem = [&](const std::string& path) { shown.push_back(path); };

    CFileInfoList up;
    // The list starts with the remote folder /up; the local file follows, built from an FSSpec so
    // its name keeps its raw bytes.
    up.Add(new FileInfoClass("/up", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    const FSSpec source{kLocalVolumeRefNum, folder, "d\xe9j\xe0.txt"};
    up.Add(new FileInfoClass(&source, source.name.c_str(), 10, 0, static_cast<const UTCDateTime*>(nullptr),
                             "", 0));
    const CServerInfo server = pooltest::Record(kServerProtocolFtp, "127.0.0.1", "u");
    ASSERT_TRUE(mtm->AddTasks(kRowUpload, &up, &server, "/up", document::LocalPathText(folder)));
    NMTMRow* upload = mtm->RowAt(0);
    // LocalPathBytes turns the row's source text back into bytes and must give exactly the
    // original path.
    EXPECT_EQ(document::LocalPathBytes(upload->Source()), file);
    mtm->ShowInFinder(upload);

    CFileInfoList down;
    auto* header =
        new FileInfoClass("/remote", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "", "", "");
    // The download's header carries an FSSpec naming the same local folder as its target.
    const FSSpec target{kLocalVolumeRefNum, "/tmp", "d\xe9j"};
    header->SetFSSpec(&target);
    down.Add(header);
    down.Add(new FileInfoClass("got.txt", 10, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    ASSERT_TRUE(mtm->AddTasks(kRowDownload, &down, &server, "/remote", document::LocalPathText(folder)));
    NMTMRow* download = mtm->RowAt(0);
    // The destination read back as bytes must equal the folder's original bytes.
    EXPECT_EQ(document::LocalPathBytes(download->Destination()), folder);
    mtm->ShowInFinder(download);

    // The upload shows its source file, the download its folder joined with the received name,
    // both in their original bytes.
    EXPECT_EQ(shown, (std::vector<std::string>{file, folder + "/got.txt"}));
}

// The type looked up for one name is shared with names that end alike; a name that a whole-name pattern
// matches must still get its own type, whichever of the two was looked up first.
TEST(RowFileTypes, ANameMatchedAsAWholeDoesNotShareItsEndingsType) {
    // Each pair is looked up in the given order, so in some pairs the whole-name match comes first
    // and in others the plain ending does.
    const std::pair<const char*, const char*> orders[] = {
        {"notes.txt", "CMakeLists.txt"}, {"CMakeLists.txt", "todo.txt"}, {"my.xml", "pom.xml"},
        {"Makefile.zz9", "data.zz9"},    {"photo.jpg", "SHOT.JPG"},
    };
    // The expected type comes from QMimeDatabase matching by name only, so file contents never
    // matter.
    const QMimeDatabase mimes;
    for (const auto& [first, second] : orders) {
        // This first lookup fills whatever the name leaves cached before both names are compared.
        MTMIcons::FileTypeName(QString::fromUtf8(first), false);
        for (const char* name : {first, second})
            EXPECT_EQ(MTMIcons::FileTypeName(QString::fromUtf8(name), false).toStdString(),
                      mimes.mimeTypeForFile(QString::fromUtf8(name), QMimeDatabase::MatchExtension)
                          .iconName()
                          .toStdString())
                << first << " then " << name;
    }
}

} // namespace
