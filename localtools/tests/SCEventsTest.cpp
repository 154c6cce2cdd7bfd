// The folder watcher on real folders: the flags of each kind of change, batching within the latency, the
// watched folder's own removal, the sub-folder filter and stopping.
#include "localtools/SCEvents.h"
#include "testenv/support/WaitUntil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Recorder keeps a copy of each event the watcher delivers, in order.
struct Recorder : SCEventListener {
    std::vector<SCEvent> events;
    void PathWatcherEventOccurred(SCEvents*, const SCEvent& event) override { events.push_back(event); }
};

void Touch(const std::string& path) {
    // O_CREAT makes the file if it is missing, and the descriptor is closed at once so no
    // descriptor is left open.
    close(open(path.c_str(), O_CREAT | O_WRONLY, 0644));
}

TEST(SCEvents, EachChangeGivesItsFlagWithTheFolderPath) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string root = tmp.path().toStdString();
    Touch(root + "/old");
    SCEvents watcher;
    Recorder recorder;
    watcher.SetDelegate(&recorder);
    // Sub-folder events are let through here so the later change inside sub reaches the recorder
    // with sub's own path.
    watcher.SetIgnoreEventsFromSubDirs(false);
    ASSERT_TRUE(watcher.StartWatchingPaths({tmp.path()}));

    // Each change is paired with the exact flags its single event must carry; a new file gives
    // both the created and the modified flag in one event.
    const std::vector<std::pair<std::function<void()>, uint32_t>> changes = {
        {[&] { Touch(root + "/new"); }, kSCEventItemCreated | kSCEventItemModified},
        {[&] { unlink((root + "/new").c_str()); }, kSCEventItemRemoved},
        {[&] { rename((root + "/old").c_str(), (root + "/renamed").c_str()); }, kSCEventItemRenamed},
        {[&] {
             FILE* f = fopen((root + "/renamed").c_str(), "a");
             fputs("x", f);
             fclose(f);
         },
         kSCEventItemModified},
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        recorder.events.clear();
        changes[i].first();
        // FlushEventStreamSync delivers what is pending at once instead of waiting for the
        // latency, and returns true while watching.
        ASSERT_TRUE(watcher.FlushEventStreamSync());
        ASSERT_EQ(recorder.events.size(), 1u) << i;
        EXPECT_EQ(recorder.events[0].eventFlags, changes[i].second) << i;
        EXPECT_EQ(recorder.events[0].eventPath, tmp.path()) << i;
        ASSERT_NE(watcher.LastEvent(), nullptr);
        // LastEvent must be the event just delivered, matched by its id.
        EXPECT_EQ(watcher.LastEvent()->eventId, recorder.events[0].eventId);
    }

    // A loaded sub-folder is watched on request; its changes carry its own path.
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(watcher.WatchSubFolder(tmp.filePath("sub")));
    recorder.events.clear();
    Touch(root + "/sub/inner");
    watcher.FlushEventStreamSync();
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.back().eventPath, tmp.filePath("sub"));

    // The watched folder itself removed.
    recorder.events.clear();
    // The sub-folder and files are removed first, because rmdir fails on a folder that is not
    // empty.
    unlink((root + "/sub/inner").c_str());
    rmdir((root + "/sub").c_str());
    unlink((root + "/renamed").c_str());
    ASSERT_EQ(rmdir(root.c_str()), 0);
    watcher.FlushEventStreamSync();
    ASSERT_FALSE(recorder.events.empty());
    // The watched folder's own removal comes last, flagged as a change of the root and carrying
    // the root's path.
    EXPECT_TRUE(recorder.events.back().eventFlags & kSCEventRootChanged);
    EXPECT_EQ(recorder.events.back().eventPath, tmp.path());
    EXPECT_TRUE(watcher.StopWatchingPaths());
    // A second stop returns false, and flushing after the stop returns false too.
    EXPECT_FALSE(watcher.StopWatchingPaths());
    EXPECT_FALSE(watcher.FlushEventStreamSync());
}

TEST(SCEvents, ABurstWithinTheLatencyArrivesAsOneDelivery) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    SCEvents watcher;
    // The defaults are a 2 second latency and sub-folder events ignored.
    EXPECT_DOUBLE_EQ(watcher.NotificationLatency(), 2.0);
    EXPECT_TRUE(watcher.IgnoreEventsFromSubDirs());
    watcher.SetNotificationLatency(0.3);
    Recorder recorder;
    watcher.SetDelegate(&recorder);
    ASSERT_TRUE(watcher.StartWatchingPaths({tmp.path()}));
    // While already watching, another start is refused.
    EXPECT_FALSE(watcher.StartWatchingPaths({tmp.path()}));
    for (int i = 0; i < 20; ++i)
        Touch(tmp.filePath(QString("f%1").arg(i)).toStdString());
    EXPECT_TRUE(testenv::WaitUntil([&] { return !recorder.events.empty(); }));
    // Waiting another 500 ms after the first delivery gives any second delivery time to show.
    testenv::WaitUntil([] { return false; }, std::chrono::milliseconds(500)); // anything later would show
    ASSERT_EQ(recorder.events.size(), 1u);
    // All twenty creations are merged into one event for the folder.
    EXPECT_EQ(recorder.events[0].eventFlags, kSCEventItemCreated | kSCEventItemModified);
    EXPECT_EQ(recorder.events[0].eventPath, tmp.path());
}

TEST(SCEvents, FiftyNewFilesReachTheDelegateAsOneEventWithinTheLatencyThePanesUse) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    SCEvents watcher;
    Recorder recorder;
    watcher.SetDelegate(&recorder);
    watcher.SetIgnoreEventsFromSubDirs(false);
    ASSERT_TRUE(watcher.StartWatchingPaths({tmp.path()}));
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 50; ++i)
        Touch(tmp.filePath(QString("f%1").arg(i)).toStdString());
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return !recorder.events.empty(); }, std::chrono::milliseconds(4000)));
    const qint64 delivered = clock.elapsed();
    // With the default 2 second latency the single event arrives after about two seconds, measured
    // from the first new file.
    EXPECT_GE(delivered, 1800); // a coarse timer may fire a little early
    EXPECT_LT(delivered, 3000);
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].eventPath, tmp.path());
    EXPECT_EQ(recorder.events[0].eventFlags, kSCEventItemCreated | kSCEventItemModified);
}

TEST(SCEvents, AWatchedPathWithATrailingSlashMatchesNoEventWhenSubFolderEventsAreIgnored) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    for (const QString& watched : {tmp.path() + "/", tmp.path()}) {
        SCEvents watcher;
        Recorder recorder;
        watcher.SetDelegate(&recorder);
        ASSERT_TRUE(watcher.StartWatchingPaths({watched}));
        // The file name includes the length of the watched path, so each round creates a new file
        // rather than touching the last.
        Touch(tmp.filePath("a" + QString::number(watched.size())).toStdString());
        watcher.FlushEventStreamSync();
        // With sub-folder events ignored by default, the path with a trailing slash matches no
        // event and nothing is delivered, while the plain path gets one event.
        EXPECT_EQ(recorder.events.size(), watched.endsWith('/') ? 0u : 1u) << watched.toStdString();
    }
    // An empty list of paths is refused.
    EXPECT_FALSE(SCEvents().StartWatchingPaths({}));
}

TEST(SCEvents, WithSubFolderEventsIgnoredEachOfSeveralWatchedFoldersIsStillHeard) {
    QTemporaryDir first, second;
    ASSERT_TRUE(first.isValid() && second.isValid());
    ASSERT_EQ(mkdir(first.filePath("sub").toLocal8Bit().constData(), 0755), 0);
    SCEvents watcher;
    Recorder recorder;
    watcher.SetDelegate(&recorder);
    ASSERT_TRUE(watcher.StartWatchingPaths({first.path(), second.path()}));
    ASSERT_TRUE(watcher.WatchSubFolder(first.filePath("sub")));
    for (const QString& file : {first.filePath("a"), second.filePath("b"), first.filePath("sub/c")})
        Touch(file.toStdString());
    watcher.FlushEventStreamSync();
    QStringList paths;
    for (const SCEvent& event : recorder.events)
        paths << event.eventPath;
    paths.sort();
    QStringList expected{first.path(), second.path()};
    expected.sort();
    // The change in the watched sub-folder is not reported, and each of the two watched roots is
    // reported under its own path, with no other path.
    EXPECT_EQ(paths, expected);
}

TEST(SCEvents, AWatchedSubFolderThatMovesIsNoLongerReportedUnderItsOldPath) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir(tmp.path()).mkpath("old/inner"));
    SCEvents watcher;
    watcher.SetIgnoreEventsFromSubDirs(false);
    Recorder recorder;
    watcher.SetDelegate(&recorder);
    ASSERT_TRUE(watcher.StartWatchingPaths({tmp.path()}));
    ASSERT_TRUE(watcher.WatchSubFolder(tmp.filePath("old")));
    // Both the folder and the folder inside it are watched before the move, so both watches must
    // drop the old path.
    ASSERT_TRUE(watcher.WatchSubFolder(tmp.filePath("old/inner")));
    ASSERT_EQ(
        rename(tmp.filePath("old").toLocal8Bit().constData(), tmp.filePath("new").toLocal8Bit().constData()),
        0);
    Touch(tmp.filePath("new/a").toStdString());
    Touch(tmp.filePath("new/inner/b").toStdString());
    watcher.FlushEventStreamSync();
    ASSERT_FALSE(recorder.events.empty());
    for (const SCEvent& event : recorder.events)
        EXPECT_FALSE(event.eventPath.startsWith(tmp.filePath("old"))) << event.Description().toStdString();
    EXPECT_EQ(recorder.events[0].eventPath, tmp.path());
    // The first event is the rename in the root folder.
    EXPECT_TRUE(recorder.events[0].eventFlags & kSCEventItemRenamed);
    // The folders are watched again under their new paths when the pane loads them there.
    EXPECT_EQ(watcher.WatchedFolders(), QStringList{tmp.path()});
    EXPECT_TRUE(watcher.WatchSubFolder(tmp.filePath("new")));
}

TEST(SCEvents, AfterLostEventsNoSubFolderIsReportedUnderAPathItMayHaveLeft) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir(tmp.path()).mkpath("s"));
    int limit = 0;
    FILE* queued = fopen("/proc/sys/fs/inotify/max_queued_events", "r");
    ASSERT_NE(queued, nullptr);
    ASSERT_EQ(fscanf(queued, "%d", &limit), 1);
    fclose(queued);
    // A queue this long would take too many writes to overflow, so the test is skipped.
    if (limit > 100000)
        GTEST_SKIP() << "the kernel's event queue is too long to fill here";
    SCEvents watcher;
    watcher.SetIgnoreEventsFromSubDirs(false);
    Recorder recorder;
    watcher.SetDelegate(&recorder);
    ASSERT_TRUE(watcher.StartWatchingPaths({tmp.path()}));
    ASSERT_TRUE(watcher.WatchSubFolder(tmp.filePath("s")));
    // Changes that alternate between two files are not merged: they fill the queue.
    const int files[] = {open(tmp.filePath("a").toLocal8Bit(), O_CREAT | O_WRONLY, 0644),
                         open(tmp.filePath("b").toLocal8Bit(), O_CREAT | O_WRONLY, 0644)};
    // Ten writes beyond the kernel's queue length make it overflow, so the events that follow are
    // lost.
    for (int i = 0; i < limit + 10; ++i)
        ASSERT_EQ(write(files[i % 2], "x", 1), 1);
    close(files[0]);
    close(files[1]);
    // Its move is among the changes lost; a new folder takes its name and is watched there.
    ASSERT_EQ(rename(tmp.filePath("s").toLocal8Bit(), tmp.filePath("t").toLocal8Bit()), 0);
    ASSERT_TRUE(QDir(tmp.path()).mkpath("s"));
    watcher.FlushEventStreamSync();
    ASSERT_FALSE(recorder.events.empty());
    // The first event must ask for a rescan of the sub-folders, the only sign that events were
    // lost.
    EXPECT_TRUE(recorder.events[0].eventFlags & kSCEventMustScanSubDirs);
    ASSERT_TRUE(watcher.WatchSubFolder(tmp.filePath("s")));

    recorder.events.clear();
    // The file is made in the folder that left s, whose old watch must no longer report under the
    // path s.
    Touch(tmp.filePath("t/moved-away").toStdString());
    watcher.FlushEventStreamSync();
    for (const SCEvent& event : recorder.events)
        EXPECT_NE(event.eventPath.toStdString(), tmp.filePath("s").toStdString());
}

// gWarnings and KeepWarning collect the text of every Qt warning while the handler is installed.
std::vector<std::string> gWarnings;
void KeepWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg)
        gWarnings.push_back(text.toStdString());
}

// The highest descriptor open now.
int HighestFd() {
    // Starting at 2 keeps the three standard descriptors as the lowest possible answer.
    int highest = 2;
    for (const QString& fd : QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        highest = std::max(highest, fd.toInt());
    return highest;
}

TEST(SCEvents, EachKindOfWatchFailureIsLoggedOnceSoAnOddPathHidesNoLimitReached) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QtMessageHandler previous = qInstallMessageHandler(KeepWarning);
    SCEvents watcher;
    ASSERT_TRUE(watcher.StartWatchingPaths({tmp.path()}));
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(watcher.WatchSubFolder(tmp.path() + "/" + QString(5000, 'x')));
    // A folder that no longer exists returns false without a warning.
    EXPECT_FALSE(watcher.WatchSubFolder(tmp.filePath("gone"))); // a folder gone is no failure
    ASSERT_EQ(gWarnings.size(), 1u);

    // No descriptor left for another watcher, as when the user's limit of watchers is reached.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // The soft limit is set just above the highest open descriptor, so once the gaps are filled no
    // new descriptor can be opened.
    low.rlim_cur = static_cast<rlim_t>(HighestFd() + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    SCEvents others[2];
    std::vector<int> fillers;
    // dup(0) is repeated until it fails, taking every free descriptor under the lowered limit.
    for (int fd; (fd = dup(0)) >= 0;)
        fillers.push_back(fd);
    bool started = false;
    for (SCEvents& other : others)
        started = other.StartWatchingPaths({tmp.path()}) || started;
    // The descriptors, the limit and the message handler are restored before the checks, so a
    // failed expectation does not leave the process unable to open files.
    for (int fd : fillers)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    qInstallMessageHandler(previous);
    EXPECT_FALSE(started);
    ASSERT_EQ(gWarnings.size(), 2u);
    // The second kind of failure gets its own warning, naming the error for too many open files.
    EXPECT_NE(gWarnings[1].find(strerror(EMFILE)), std::string::npos) << gWarnings[1];
}

} // namespace
