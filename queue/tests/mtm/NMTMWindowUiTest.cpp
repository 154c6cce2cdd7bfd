// The queue window: only running rows have views of their own, the compact display and its stored choice,
// the trace tab showing the chosen row's trace, the tab selector. KESTROW_SHOTS names a folder for its
// screenshots (the queue in every state, compact, the trace tab, the stop menu).
#include "foundation/prefs/NPrefs.h"
#include "platform/defaults/UserDefaults.h"
#include "queue/tests/mtm/QueueFixture.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QSpinBox>

using namespace queue;

namespace {

using testenv::Shot;

class QueueWindow : public mtmtest::QueueFixture {
protected:
    void SetUp() override {
        QueueFixture::SetUp();
        SetLimitNow(3);
        ASSERT_TRUE(Queue(kRowDownload, {"report.pdf", "photo.jpg", "notes.txt", "archive.zip", "song.mp3",
                                         "queued.bin", "stopped.iso", "later.txt", "docs/"}));
        // Three running (two transferring, one logging in), one each finished, failed and stopped, the rest
        // waiting.
        const QString left = QStringLiteral("12 s");
        Row("photo.jpg")->SetProgress(35, 12, 40000, &left, nullptr);
        Row("notes.txt")->SetProgress(80, -1, -1, nullptr, nullptr);
        Finish("report.pdf");
        Row("archive.zip")->Trace()->AppendText(QStringLiteral("RETR archive.zip\r\n"), kTraceLineCommand);
        Finish("archive.zip", kFtpRecvDataErr);
        Row("stopped.iso")->MTMRowStop();
        RunPending(kReadyAfterFinishMs);
        mtm->Window()->resize(560, 440);
        mtm->Show(false);
    }
    int Widgets() const {
        int n = 0;
        for (int i = 0; i < mtm->Count(); ++i)
            n += mtm->Browser()->indexWidget(mtm->Model()->index(i, 0)) != nullptr ? 1 : 0;
        return n;
    }
};

int OpenDescriptors() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// Making the window reads the limit from the preferences in use and leaves them in use: every later reader
// (the panes' favourites menus, the Go menu) must still find them.
TEST(QueueWindowAlone, MakingTheWindowLeavesThePreferencesInUse) {
    NPrefs prefs;
    std::unique_ptr<NMTM> mtm = NMTM::Init();
    ASSERT_NE(mtm, nullptr);
    ASSERT_NE(mtm->Stepper(), nullptr);
    EXPECT_EQ(NPrefs::Shared(), &prefs);
    EXPECT_EQ(mtm->Stepper()->value(), prefs.MaxNumOfAutoTransfer());
    mtm.reset();
    EXPECT_EQ(NPrefs::Shared(), &prefs);
}

// The window first shows whole on the screen, wherever it was made; later showings leave it where the user
// put it.
TEST(QueueWindowAlone, TheWindowFirstShowsWhollyInsideTheScreenThenWhereItWasLeft) {
    NPrefs prefs;
    std::unique_ptr<NMTM> mtm = NMTM::Init();
    ASSERT_NE(mtm, nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    mtm->Window()->move(screen.right() - 100, screen.bottom() - 100);
    mtm->Show(false);
    EXPECT_TRUE(screen.contains(mtm->Window()->frameGeometry()));
    mtm->Window()->hide();
    mtm->Window()->move(screen.left() + 50, screen.top() + 60);
    mtm->Show(false);
    EXPECT_EQ(mtm->Window()->pos(), QPoint(screen.left() + 50, screen.top() + 60));
}

// A large batch of rows that cannot start, each failing as it arrives with the reason in its trace: the ended
// rows' traces hold no descriptors (they held two a row: 10,000 such rows used up the process's descriptors,
// and then every socket, store and file it opened failed), and each trace still reads back.
TEST(QueueWindowAlone, AFailingBatchKeepsItsTracesWithoutHoldingDescriptors) {
    const int before = OpenDescriptors();
    std::unique_ptr<NMTM> mtm = NMTM::Init();
    ASSERT_NE(mtm, nullptr);
    mtm->iRunner.begin = [](NMTMRow*) { return false; };
    mtm->iRunner.abort = [](NMTMRow*) { return true; };
    mtm->iRunner.disconnect = [](NMTMRow*) {};
    mtm->Show(true);
    constexpr int kItems = 2000;
    CFileInfoList batch;
    batch.Add(
        new FileInfoClass("/remote", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    for (int i = 0; i < kItems; ++i) {
        const std::string name = "item" + std::to_string(i) + (i % 2 == 0 ? ".txt" : ".bin");
        batch.Add(
            new FileInfoClass(name.c_str(), 1000, 0, static_cast<const UTCDateTime*>(nullptr), "", "", ""));
    }
    const CServerInfo server = pooltest::Record(kServerProtocolFtp, "127.0.0.1", "u");
    ASSERT_TRUE(
        mtm->AddTasks(kRowDownload, &batch, &server, QStringLiteral("/remote"), QStringLiteral("/tmp")));
    // The rows fail a slice at a time: the queue is idle once the last of them has.
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            return mtm->Count() == kItems && mtm->PendingCount() == 0 &&
                   mtm->MainState() == kQueueIdleWithErrors;
        },
        std::chrono::seconds(120)));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_LT(OpenDescriptors() - before, 100);
    for (const int at : {0, kItems / 2, kItems - 1}) {
        NMTMRow* row = mtm->RowAt(at);
        EXPECT_EQ(row->State(), kRowFailed);
        ASSERT_TRUE(row->HasTrace());
        EXPECT_EQ(row->Trace()->Lines(), QStringList{NAppHelp::LocalizedText("MTMNotStarted")});
        // A line after the end reaches the same file.
        row->Trace()->AppendText(QStringLiteral("again\r\n"), kTraceLineNote);
        EXPECT_EQ(row->Trace()->Lines().size(), 2);
    }
    mtm.reset();
}

TEST_F(QueueWindow, OnlyRunningRowsHaveViewsOfTheirOwn) {
    EXPECT_EQ(States(), "644910800");
    ASSERT_EQ(mtm->CountActiveTasks(), 3);
    EXPECT_EQ(Widgets(), 3);
    for (const char* name : {"photo.jpg", "notes.txt", "song.mp3"})
        EXPECT_NE(mtm->Browser()->indexWidget(mtm->Model()->index(mtm->IndexOf(Row(name)), 0)), nullptr)
            << name;
    EXPECT_EQ(Row("photo.jpg")->Progress()->value(), 35);
    // Logging in: nothing moved yet, and the bar says so (a busy bar is drawn full).
    EXPECT_TRUE(Row("song.mp3")->ProgressIndeterminate());
    EXPECT_EQ(Row("song.mp3")->Progress()->value(), 0);
    Shot(mtm->Window(), "queue.png");

    // A finished row keeps its view until it is ready, then is painted like the others; the next waiting
    // row took its slot at once.
    Finish("photo.jpg");
    EXPECT_EQ(StateOf("queued.bin"), kRowConnecting);
    EXPECT_EQ(Widgets(), 4);
    RunPending(kReadyAfterFinishMs);
    EXPECT_EQ(Widgets(), 3);
    EXPECT_EQ(Row("photo.jpg")->TaskType(), kTaskCompact);
}

TEST_F(QueueWindow, CompactDisplayChangesEveryRowsHeightAndIsRemembered) {
    ASSERT_FALSE(mtm->Compact());
    EXPECT_EQ(mtm->Browser()->verticalHeader()->defaultSectionSize(), kRowHeight);
    mtm->ContextAction(kContextCompact);
    EXPECT_TRUE(mtm->Compact());
    EXPECT_EQ(mtm->Browser()->verticalHeader()->defaultSectionSize(), kRowHeightCompact);
    EXPECT_EQ(mtm->TraceBrowser()->verticalHeader()->defaultSectionSize(), kRowHeightCompact);
    EXPECT_TRUE(UserDefaults::Standard().BoolForKey(QStringLiteral("MTMcompact")));
    EXPECT_EQ(Widgets(), 3);
    EXPECT_EQ(Row("photo.jpg")->View()->height(), kRowHeightCompact);
    Shot(mtm->Window(), "queue-compact.png");
    mtm->ContextAction(kContextCompact);
    EXPECT_FALSE(mtm->Compact());
    EXPECT_FALSE(UserDefaults::Standard().BoolForKey(QStringLiteral("MTMcompact")));
}

// In the compact display the running rows' bars line up whatever their texts; the tab selector's cells show
// an image even without an icon theme; the limit is shown once.
TEST_F(QueueWindow, TheWindowShowsEachThingOnceAlignedAndWhole) {
    mtm->ContextAction(kContextCompact);
    QApplication::processEvents();
    std::vector<int> barsAt;
    for (const char* name : {"photo.jpg", "notes.txt", "song.mp3"}) {
        QWidget* view = Row(name)->View();
        ASSERT_NE(view, nullptr) << name;
        barsAt.push_back(Row(name)->Progress()->mapTo(view, QPoint(0, 0)).x());
    }
    EXPECT_EQ(barsAt[0], barsAt[1]);
    EXPECT_EQ(barsAt[1], barsAt[2]);
    for (QAbstractButton* cell : mtm->Window()->findChildren<QButtonGroup*>().front()->buttons())
        EXPECT_FALSE(cell->icon().isNull() && cell->text().isEmpty()) << cell->objectName().toStdString();
    int shown = 0;
    for (QLabel* label : mtm->Window()->findChildren<QLabel*>())
        shown += label->isVisible() && label->text() == QStringLiteral("3") ? 1 : 0;
    EXPECT_EQ(shown, 0); // the spin box shows it
    mtm->ContextAction(kContextCompact);
}

TEST_F(QueueWindow, TheTraceTabShowsTheChosenRowsTrace) {
    mtm->Browser()->iRightClickedRow = mtm->IndexOf(Row("archive.zip"));
    mtm->ContextAction(kContextToggleTrace);
    EXPECT_EQ(mtm->CurrentTab(), kTabTrace);
    const QString shown = mtm->TraceText()->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("RETR archive.zip"))) << shown.toStdString();
    Shot(mtm->Window(), "queue-trace.png");
    // Another row's trace replaces it; the tab selector goes back to the queue.
    mtm->TraceBrowser()->selectRow(mtm->IndexOf(Row("song.mp3")));
    EXPECT_FALSE(mtm->TraceText()->toPlainText().contains(QStringLiteral("RETR archive.zip")));
    mtm->Action(kTabQueue);
    EXPECT_EQ(mtm->CurrentTab(), kTabQueue);
    // The tag 3 given directly changes the current tab only.
    mtm->Action(kTabDirect3);
    EXPECT_EQ(mtm->CurrentTab(), kTabDirect3);
}

TEST_F(QueueWindow, TheStopMenuShot) {
    std::unique_ptr<QMenu> menu(mtm->StopTasks(false));
    // Stop all, a separator, and the two transferring rows and three waiting ones.
    EXPECT_EQ(menu->actions().size(), 2 + 5);
    menu->adjustSize();
    Shot(menu.get(), "queue-stop-menu.png");
}

} // namespace
