// A large local folder opened in a pane: its first rows show at once, the rest arrive in sorted steps that
// keep the selection and what the user looks at, and the window's event loop is never held for long.
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"

#include <QAbstractItemModel>
#include <QEventLoop>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace {

constexpr int kEntries = 20000;
// The longest hold while rows come in steps is at most this share of the hold of all rows made at once.
constexpr double kHoldShare = 2;

// Each turn of the event loop ticks; the most time the window's thread spent working between two ticks is the
// longest the loop was held. Its own processor time, not the clock's: a busy machine that takes the processor
// away from the test stretches the time between ticks without the loop doing anything more.
class LoopWatchdog {
public:
    LoopWatchdog() {
        QObject::connect(&iTick, &QTimer::timeout, [this] {
            const double now = ThreadMs();
            iLongestMs = std::max(iLongestMs, now - iLast);
            iLast = now;
        });
        iTick.setTimerType(Qt::PreciseTimer);
        iTick.start(2);
        iLast = ThreadMs();
    }
    double LongestMs() const { return iLongestMs; }

private:
    static double ThreadMs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
    }

    QTimer iTick;
    double iLast = 0;
    double iLongestMs = 0;
};

// The longest hold of the loop while the pane's listing is made into rows in one go, as it was before rows
// came in steps: the yardstick of the steps' holds, measured alike on the same machine, which a sanitised
// build slows as much as the steps.
double HoldOfAllRowsAtOnce(NFileBrowser* pane, const std::function<void()>& fill) {
    LoopWatchdog watchdog;
    QEventLoop loop;
    QTimer::singleShot(0, [&] {
        fill();
        NDocument::AddFileListToBrowser(pane, &pane->iListing, QString());
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
    });
    loop.exec();
    return watchdog.LongestMs();
}

class LargeFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new QTemporaryDir;
        ASSERT_TRUE(folder->isValid());
        // Names in mixed case, a few kinds and sizes, some folders: every column has something to sort by.
        static const char* const kExtensions[] = {"dat", "txt", "png", "html"};
        for (int i = 0; i < kEntries; ++i) {
            const QString name = QString::asprintf(i % 3 == 0 ? "F%05d.%s" : "f%05d.%s",
                                                   (i * 7919) % kEntries, kExtensions[i % 4]);
            const QByteArray path = QFile::encodeName(folder->filePath(name));
            if (i % 97 == 0) {
                ASSERT_EQ(mkdir(path.constData(), 0755), 0);
                continue;
            }
            const int fd = open(path.constData(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(ftruncate(fd, (i * 31) % 1000), 0);
            close(fd);
        }
    }
    static void TearDownTestSuite() { delete folder; }

    void SetUp() override {
        view.resize(600, 400);
        pane.SetupBrowser(&view, nullptr, &t.document, false);
        view.show();
        const QFileInfo info(folder->path());
        ASSERT_EQ(FSMakeFSSpec(info.absolutePath().toUtf8().constData(), info.fileName().toUtf8().constData(),
                               &spec),
                  noErr);
    }

    // The folder asked for from inside the event loop, as a click asks for it; `shown` runs as the rows first
    // change to some (not on a later turn of the loop, when a busy machine may have let more arrive), `each`
    // after every later turn, until the pane has every row or 60 s passed.
    template <typename Shown, typename Each> void Open(Shown shown, Each each) {
        QEventLoop loop;
        bool wasShown = false;
        const auto firstRows = [&] {
            if (!wasShown && !pane.iNodes.empty()) {
                shown();
                wasShown = true;
            }
        };
        QAbstractItemModel* model = view.model();
        const QMetaObject::Connection changes[] = {
            QObject::connect(model, &QAbstractItemModel::layoutChanged, firstRows),
            QObject::connect(model, &QAbstractItemModel::rowsInserted, firstRows),
            QObject::connect(model, &QAbstractItemModel::modelReset, firstRows)};
        QTimer::singleShot(0, [&] { ASSERT_TRUE(t.document.RefreshBrowser(&pane, &spec, QString())); });
        QTimer turn;
        QObject::connect(&turn, &QTimer::timeout, [&] {
            if (wasShown)
                each();
            if (wasShown && static_cast<int>(pane.iNodes.size()) == kEntries && !pane.FolderFillRunning())
                loop.quit();
        });
        turn.start(1);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        for (const auto& change : changes)
            QObject::disconnect(change);
    }

    std::vector<std::string> ShownOrder() const {
        std::vector<std::string> names;
        for (const auto& row : pane.iNodes)
            names.push_back(row->iName.toStdString());
        return names;
    }

    static inline QTemporaryDir* folder = nullptr;
    QTreeView view;
    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
    FSSpec spec{};
};

TEST_F(LargeFolder, FirstRowsShowAtOnceAndTheRestArriveInStepsInTheSortOrderWithoutHoldingTheLoop) {
    struct Case {
        const char* label;
        bool descending;
    };
    for (const Case& c : {Case{"names up", false}, Case{"names down", true}}) {
        SCOPED_TRACE(c.label);
        pane.SortByColumnId(1, c.descending);
        // From the list of volumes, so that the folder is asked for anew.
        NDocument::FillVolumeList(&pane);
        LoopWatchdog watchdog;
        size_t first = 0;
        std::vector<std::string> firstShown;
        std::vector<size_t> steps;
        Open(
            [&] {
                first = pane.iNodes.size();
                firstShown = ShownOrder();
            },
            [&] {
                if (steps.empty() || steps.back() != pane.iNodes.size())
                    steps.push_back(pane.iNodes.size());
            });
        EXPECT_GT(first, 0u);
        EXPECT_LT(first, static_cast<size_t>(kEntries)) << "the whole folder was read before anything showed";
        EXPECT_GT(steps.size(), 3u);
        std::vector<std::string> expected = ShownOrder();
        ASSERT_EQ(expected.size(), static_cast<size_t>(kEntries));
        // By name without case, folders first.
        std::map<std::string, std::pair<bool, QString>> keys;
        for (const std::string& name : expected) {
            const QString text = QString::fromStdString(name);
            keys[name] = {!QFileInfo(folder->filePath(text)).isDir(), text.toCaseFolded()};
        }
        std::sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
            const auto &ka = keys[a], &kb = keys[b];
            return ka.first != kb.first ? ka.first < kb.first
                   : c.descending       ? kb.second < ka.second
                                        : ka.second < kb.second;
        });
        EXPECT_EQ(ShownOrder(), expected);
        // What shows at once is where the folder starts, not rows scattered through it.
        ASSERT_LE(firstShown.size(), expected.size());
        EXPECT_EQ(firstShown, std::vector<std::string>(expected.begin(), expected.begin() + first));
        const double held = watchdog.LongestMs();
        const double atOnce =
            HoldOfAllRowsAtOnce(&pane, [&] { ASSERT_TRUE(NDocument::FillFileListFromDir(&pane, &spec)); });
        // A step holds the window a small part of what the whole folder does; timed alike, the two differ
        // by far more than a busy machine's jitter.
        EXPECT_LE(held * kHoldShare, atOnce) << "all at once: " << atOnce << " ms";
    }
}

// The rows are put in order away from the window; the order is the one the pane's own sort gives, for every
// column.
TEST_F(LargeFolder, RowsArrivingInStepsAreInThePanesOwnOrderForEachColumn) {
    struct Case {
        const char* label;
        int column;
        bool descending;
    };
    for (const Case& c : {Case{"sizes up", 2, false}, Case{"dates down", 3, true}, Case{"kinds up", 4, false},
                          Case{"names down", 1, true}}) {
        SCOPED_TRACE(c.label);
        pane.SortByColumnId(c.column, c.descending);
        NDocument::FillVolumeList(&pane);
        Open([] {}, [] {});
        const std::vector<std::string> arrived = ShownOrder();
        ASSERT_EQ(arrived.size(), static_cast<size_t>(kEntries));
        pane.ReSortWithoutStoringSel();
        EXPECT_EQ(arrived, ShownOrder());
    }
}

// Every item of one date, sorted by date either way: the order leaves equal rows where they came, so the
// pane shows the folders, then the files, each as the folder gives its names, however the threads that make
// the rows of the many parts happen to finish.
TEST_F(LargeFolder, RowsOfOneDateKeepTheOrderTheFolderGivesItsNamesIn) {
    const QByteArray path = QFile::encodeName(folder->path());
    std::vector<std::string> folders, files;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.constData()), closedir);
    ASSERT_NE(dir, nullptr);
    const timespec oneDate[2] = {{1600000000, 0}, {1600000000, 0}};
    while (const dirent* item = readdir(dir.get())) {
        const std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        ASSERT_EQ(utimensat(dirfd(dir.get()), item->d_name, oneDate, 0), 0) << name;
        (item->d_type == DT_DIR ? folders : files).push_back(name);
    }
    std::vector<std::string> expected = folders;
    expected.insert(expected.end(), files.begin(), files.end());
    for (bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "down" : "up");
        pane.SortByColumnId(3, descending);
        NDocument::FillVolumeList(&pane);
        Open([] {}, [] {});
        const std::vector<std::string> shown = ShownOrder();
        ASSERT_EQ(shown.size(), expected.size());
        const auto differs = std::mismatch(shown.begin(), shown.end(), expected.begin());
        EXPECT_TRUE(differs.first == shown.end()) << "row " << (differs.first - shown.begin()) << " is "
                                                  << *differs.first << ", read there " << *differs.second;
    }
}

TEST_F(LargeFolder, TheSelectionAndTheTopRowShownStayWhileRowsArrive) {
    pane.SortByColumnId(1, false);
    QString selected, top;
    Open(
        [&] {
            // The user picks a row and scrolls down before the rest of the folder is in.
            ASSERT_GT(pane.iNodes.size(), 300u);
            pane.SelectRowIndex(200, false);
            selected = pane.SelectedRow()->iName;
            view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
            top = view.model()->data(view.indexAt(QPoint(0, 0))).toString();
        },
        [] {});
    ASSERT_EQ(static_cast<int>(pane.iNodes.size()), kEntries);
    ASSERT_FALSE(selected.isEmpty());
    EXPECT_EQ(pane.SelectedRowIndexes().size(), 1u);
    ASSERT_NE(pane.SelectedRow(), nullptr);
    EXPECT_EQ(pane.SelectedRow()->iName, selected);
    EXPECT_EQ(view.currentIndex().data().toString(), selected);
    EXPECT_EQ(view.model()->data(view.indexAt(QPoint(0, 0))).toString(), top);
}

// The same number of entries in a real server's folder "big", and a pane that connects to it as a window's does.
class LargeFtpListing : public ::testing::Test {
protected:
    void SetUp() override {
        server.SetListingLimit(kEntries + 10);
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.MakeFolder("big"));
        for (int i = 0; i < kEntries; ++i) {
            const std::string path = server.Root() + "/big/e" + std::to_string(i) + ".dat";
            const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            close(fd);
        }
        t.document.stepwise = false;
        t.document.recordOnly = false;
        pane.SetupBrowser(&view, nullptr, &t.document, true);
        view.resize(600, 400);
        view.show();
    }
    void TearDown() override {
        if (pane.iFtp)
            pane.iFtp->Disconnect();
    }

    // Connects to "big" from inside the event loop; `each` runs on every turn until the pane has every row
    // and no fill runs, or two minutes passed.
    void ConnectAnd(const std::function<void()>& each) {
        CServerInfo record;
        RecordForServer(record, server, "/big");
        QEventLoop loop;
        QTimer::singleShot(0, [&] { t.document.ConnectFtpClient(&pane, &record, kConnectNew); });
        QTimer turn;
        QObject::connect(&turn, &QTimer::timeout, [&] {
            each();
            if (static_cast<int>(pane.iNodes.size()) == kEntries && !pane.FolderFillRunning())
                loop.quit();
        });
        turn.start(1);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        loop.exec();
    }

    testenv::PureFtpdServer server;
    QTreeView view;
    DocumentTestPane t;
    NFileBrowser& pane = *t.pane;
};

// The listing comes in whole, and the rows it makes are added in the same steps as a local folder's, without
// the window being held while they are (nor before: taking the listing over is no longer a walk that starts
// again from its head for each entry).
TEST_F(LargeFtpListing, ARemoteFolderOfManyEntriesFillsThePaneWithoutHoldingTheLoop) {
    LoopWatchdog watchdog;
    ConnectAnd([] {});
    ASSERT_EQ(static_cast<int>(pane.iNodes.size()), kEntries);
    const double held = watchdog.LongestMs();
    // The yardstick: the same folder read from the disk and made into rows in one go.
    FSSpec spec{};
    ASSERT_EQ(FSMakeFSSpec(server.Root().c_str(), "big", &spec), noErr);
    const double atOnce =
        HoldOfAllRowsAtOnce(&pane, [&] { ASSERT_TRUE(NDocument::FillFileListFromDir(&pane, &spec)); });
    EXPECT_LE(held * kHoldShare, atOnce) << "all at once: " << atOnce << " ms";
}

// The rows the listing's parts made while it arrived are the rows the pane keeps at its end: the pane never
// drops back to its first screenful to make every row again.
TEST_F(LargeFtpListing, TheRowsMadeWhileTheListingArrivesStayAtItsEnd) {
    size_t most = 0;
    size_t fellTo = 0;
    ConnectAnd([&] {
        const size_t rows = pane.iNodes.size();
        if (rows < most && fellTo == 0)
            fellTo = rows;
        most = std::max(most, rows);
    });
    ASSERT_EQ(static_cast<int>(pane.iNodes.size()), kEntries);
    EXPECT_EQ(fellTo, 0u) << "the rows fell from " << most << " to " << fellTo;
}

} // namespace

namespace {

using namespace std::chrono_literals;

// What the user does while the rows of a large folder still arrive: the end shows the folder asked for last,
// every entry once, in the order asked for last.
class LargeFolderChangedMidFill : public LargeFolder {
protected:
    // Opens the large folder and, on the first turn that finds rows, does `midway`; true once no fill runs.
    bool OpenAnd(const std::function<void()>& midway) {
        // From a folder of a few rows, as a click into the large folder starts.
        EXPECT_TRUE(t.document.RefreshBrowser(&pane, &smallSpec, QString()));
        EXPECT_TRUE(testenv::WaitUntil([&] { return !pane.FolderFillRunning() && pane.iNodes.size() == 2; }));
        bool done = false;
        QTimer::singleShot(0, [&] { ASSERT_TRUE(t.document.RefreshBrowser(&pane, &spec, QString())); });
        QTimer turn;
        QObject::connect(&turn, &QTimer::timeout, [&] {
            if (!done && !pane.iNodes.empty() && pane.FolderFillRunning()) {
                done = true;
                midway();
            }
        });
        turn.start(1);
        const bool ended = testenv::WaitUntil([&] { return done && !pane.FolderFillRunning(); }, 60s);
        EXPECT_TRUE(done) << "no turn found the fill running";
        EXPECT_TRUE(ended) << "the fill still runs with " << pane.iNodes.size() << " rows";
        return ended && done;
    }

    void SetUp() override {
        LargeFolder::SetUp();
        for (const char* name : {"one.txt", "two.txt"}) {
            QFile file(small.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        const QFileInfo info(small.path());
        ASSERT_EQ(FSMakeFSSpec(info.absolutePath().toUtf8().constData(), info.fileName().toUtf8().constData(),
                               &smallSpec),
                  noErr);
    }

    QTemporaryDir small;
    FSSpec smallSpec{};
};

TEST_F(LargeFolderChangedMidFill, ASortChangeARefreshOrAnotherFolderMidFillLeaveOnlyTheLastAskedFor) {

    // The sort changes: every row once, in the new order.
    pane.SortByColumnId(1, false);
    ASSERT_TRUE(OpenAnd([&] { pane.SortByColumnId(2, true); }));
    std::vector<std::string> arrived = ShownOrder();
    EXPECT_EQ(arrived.size(), static_cast<size_t>(kEntries));
    pane.ReSortWithoutStoringSel();
    EXPECT_EQ(arrived, ShownOrder());

    // The folder is read again: every row once.
    pane.SortByColumnId(1, false);
    ASSERT_TRUE(OpenAnd([&] { ASSERT_TRUE(t.document.RefreshBrowser(&pane, &spec, QString())); }));
    arrived = ShownOrder();
    EXPECT_EQ(arrived.size(), static_cast<size_t>(kEntries));
    std::sort(arrived.begin(), arrived.end());
    EXPECT_EQ(std::adjacent_find(arrived.begin(), arrived.end()), arrived.end()) << "a row twice";

    // Another folder is opened: only its rows.
    ASSERT_TRUE(OpenAnd([&] { ASSERT_TRUE(t.document.RefreshBrowser(&pane, &smallSpec, QString())); }));
    EXPECT_EQ(ShownOrder(), (std::vector<std::string>{"one.txt", "two.txt"}));
}

} // namespace
