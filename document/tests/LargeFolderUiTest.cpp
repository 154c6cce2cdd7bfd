// A large local folder opened in a pane: its first rows show at once, the rest arrive in sorted steps that
// keep the selection and what the user looks at, and the window's event loop is never held for long.
#include "document/tests/DocumentTestPane.h"
#include "platform/files/FileRefs.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

constexpr int kEntries = 20000;

// Each turn of the event loop ticks; the longest gap between two ticks is the longest the loop was held.
class LoopWatchdog {
public:
    LoopWatchdog() {
        QObject::connect(&iTick, &QTimer::timeout,
                         [this] { iLongestMs = std::max(iLongestMs, iSince.restart()); });
        iTick.setTimerType(Qt::PreciseTimer);
        iTick.start(2);
        iSince.start();
    }
    qint64 LongestMs() const { return iLongestMs; }

private:
    QTimer iTick;
    QElapsedTimer iSince;
    qint64 iLongestMs = 0;
};

class LargeFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new QTemporaryDir;
        ASSERT_TRUE(folder->isValid());
        for (int i = 0; i < kEntries; ++i) {
            const QByteArray path = QFile::encodeName(folder->filePath(QString::asprintf("f%05d.dat", i)));
            const int fd = open(path.constData(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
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

    // The folder asked for from inside the event loop, as a click asks for it; `shown` runs on the first
    // turn after the request, `each` after every later one, until the pane has every row or 60 s passed.
    template <typename Shown, typename Each> void Open(Shown shown, Each each) {
        QEventLoop loop;
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(t.document.RefreshBrowser(&pane, &spec, QString()));
            QTimer::singleShot(0, [&] { shown(); });
        });
        QTimer turn;
        QObject::connect(&turn, &QTimer::timeout, [&] {
            each();
            if (static_cast<int>(pane.iNodes.size()) == kEntries && !pane.FolderFillRunning())
                loop.quit();
        });
        turn.start(1);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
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
        std::vector<size_t> steps;
        Open([&] { first = pane.iNodes.size(); },
             [&] {
                 if (steps.empty() || steps.back() != pane.iNodes.size())
                     steps.push_back(pane.iNodes.size());
             });
        EXPECT_GT(first, 0u);
        EXPECT_LT(first, static_cast<size_t>(kEntries)) << "the whole folder was read before anything showed";
        EXPECT_GT(steps.size(), 3u);
        // The window's own bound is 50 ms; the sanitised build on a shared machine takes up to three times as
        // long for the same work, while reading the folder in one go holds the loop for 250 ms and more.
        EXPECT_LE(watchdog.LongestMs(), 150);
        std::vector<std::string> expected = ShownOrder();
        ASSERT_EQ(expected.size(), static_cast<size_t>(kEntries));
        std::sort(expected.begin(), expected.end());
        if (c.descending)
            std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(ShownOrder(), expected);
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

} // namespace
