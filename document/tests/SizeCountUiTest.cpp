// Local folder sizes counted by the pane's real counter one folder after another, a stopped count, and the
// bounded stop of a count when the pane lists another folder.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "localtools/CLocalCounter.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/WaitUntil.h"
#include "window/NFileBrowser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

// Builds the spec from the parent folder and the leaf name, both in the local 8-bit encoding. It
// uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void; a failed lookup is still recorded, and the zero-initialised spec is returned.
FSSpec SpecOf(const QString& path) {
    FSSpec spec{};
    const QFileInfo info(path);
    EXPECT_EQ(FSMakeFSSpec(info.absolutePath().toLocal8Bit().constData(),
                           info.fileName().toLocal8Bit().constData(), &spec),
              noErr);
    return spec;
}

// Writes `bytes` copies of 'x', so the file's size equals `bytes`. A failed ASSERT here returns
// only from this helper, though the test is still marked failed.
void Write(const QString& path, int bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
}

class SizeCount : public ::testing::Test {
protected:
    // Makes folders f0, f1 and f2, each holding one data file of 1000, 2000 and 3000 bytes. It
    // lists the temporary folder in the pane, then queues the three folders for counting in that
    // order.
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        const QDir dir(tmp.path());
        const int sizes[] = {1000, 2000, 3000};
        for (int i = 0; i < 3; ++i) {
            const QString name = QString("f%1").arg(i);
            ASSERT_TRUE(dir.mkpath(name));
            Write(dir.filePath(name + "/data"), sizes[i]);
        }
        pane.SetupBrowser(&view, nullptr, &document, true);
        pane.SetType(kPaneLocal);
        const FSSpec folder = SpecOf(tmp.path());
        // The listing has to come before the counter items, so that rows named f0 to f2 exist for
        // GetRowNamed and for the sizes the counter writes.
        ASSERT_TRUE(NDocument::FillFileListFromDir(&pane, &folder));
        NDocument::AddFileListToBrowser(&pane, &pane.iListing, "..");
        for (int i = 0; i < 3; ++i) {
            NCounterItem item;
            item.iDisplayedName = QString("f%1").arg(i);
            item.iSpec = SpecOf(dir.filePath(item.iDisplayedName));
            pane.AddCounterListItem(item);
        }
    }
    // Dereferences the row without a check, so it may only be called with a name that is listed.
    QString Size(const char* name) { return pane.GetRowNamed(name)->iSize; }

    QTemporaryDir tmp;
    NDocument document;
    QTreeView view;
    NFileBrowser pane;
};

TEST_F(SizeCount, TheTimerShowsEachFolderSizeInTurnAndStopsAfterTheLast) {
    ASSERT_TRUE(document.StartCounting(&pane));
    ASSERT_NE(pane.iCounterTimer, nullptr);
    // The pane polls its counter every 200 ms.
    EXPECT_EQ(pane.iCounterTimer->interval(), 200);
    std::vector<int> leftWhenShown;
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            // Counts how many rows no longer show "-". Each poll where that count grows records
            // how many folders are still queued, so {2, 1, 0} means each folder leaves the queue
            // as its size appears.
            const int shown = (Size("f0") != "-") + (Size("f1") != "-") + (Size("f2") != "-");
            if (shown > static_cast<int>(leftWhenShown.size()))
                leftWhenShown.push_back(pane.CounterListSize());
            // The timer being released is what marks the whole count as finished.
            return pane.iCounterTimer == nullptr;
        },
        10s));
    EXPECT_EQ(leftWhenShown, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(Size("f0"), NBrowser::ConvertSize(1000));
    EXPECT_EQ(Size("f1"), NBrowser::ConvertSize(2000));
    EXPECT_EQ(Size("f2"), NBrowser::ConvertSize(3000));
}

TEST_F(SizeCount, AStopShowsDashForEveryFolderLeft) {
    ASSERT_TRUE(document.StartCounting(&pane));
    // The stop is asked for at once, before any folder can have been counted.
    pane.iLocalCounter->RequestStop();
    ASSERT_TRUE(testenv::WaitUntil([&] { return pane.iCounterTimer == nullptr; }, 10s));
    for (const char* name : {"f0", "f1", "f2"})
        EXPECT_EQ(Size(name), "-") << name;
    // A stopped count empties the queue as well as leaving every size as "-".
    EXPECT_EQ(pane.CounterListSize(), 0);
}

// A count that does not hear its stop, as one stuck on a hung mount.
class DeafCounter : public CLocalCounter {
protected:
    // Ignores any stop request: it sleeps in 10 ms steps until 4.5 s have passed, then ends as a
    // normal run does.
    void Run() override {
        QElapsedTimer running;
        running.start();
        while (running.elapsed() < 4500)
            std::this_thread::sleep_for(10ms);
        EndRun();
    }
};

TEST_F(SizeCount, ListingAnotherFolderStopsTheCountWithinItsBound) {
    // The counter is replaced before StartCounting, so the deaf one is the one that gets started.
    pane.iLocalCounter.reset(new DeafCounter());
    ASSERT_TRUE(document.StartCounting(&pane));
    QElapsedTimer took;
    took.start();
    const FSSpec inner = SpecOf(QDir(tmp.path()).filePath("f1"));
    ASSERT_TRUE(NDocument::FillFileListFromDir(&pane, &inner));
    // A pass means listing gave up on the 4.5 s counter well before it ended, instead of waiting
    // for it.
    EXPECT_LT(took.elapsed(), 3500) << "the counter runs 4.5 s; the wait is bounded at 2 s";
    EXPECT_EQ(pane.iCounterTimer, nullptr);
    EXPECT_EQ(pane.CounterListSize(), 0);
}

TEST_F(SizeCount, ACountAfterOneThatWouldNotStopStartsAtOnce) {
    pane.iLocalCounter.reset(new DeafCounter());
    ASSERT_TRUE(document.StartCounting(&pane));
    // Returns while the deaf counter is still running; only the timer and the queue are released.
    NDocument::StopLocalCount(&pane);
    ASSERT_EQ(pane.iCounterTimer, nullptr);

    NCounterItem item;
    item.iDisplayedName = "f2";
    item.iSpec = SpecOf(QDir(tmp.path()).filePath("f2"));
    pane.AddCounterListItem(item);
    QElapsedTimer took;
    took.start();
    // A new count must not wait for the old, still running counter, hence the 1 s limit.
    ASSERT_TRUE(document.StartCounting(&pane));
    EXPECT_LT(took.elapsed(), 1000) << "the stuck counter still runs for about 2.5 s";
    ASSERT_TRUE(testenv::WaitUntil([&] { return pane.iCounterTimer == nullptr; }, 10s));
    EXPECT_EQ(Size("f2"), NBrowser::ConvertSize(3000));
}

} // namespace
