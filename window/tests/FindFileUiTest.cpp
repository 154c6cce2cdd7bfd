// The Find Files window on a real local tree: what a search lists and says for each kind of request, the
// recent patterns it keeps, and stopping or closing it while the finder waits on hits.
#include "document/DocumentConstants.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/WaitUntil.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NFindFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <chrono>
#include <functional>
#include <set>

#include <gtest/gtest.h>

namespace find_file_ui {
namespace {

using namespace std::chrono_literals;

QString Text(const char* key) {
    return LoadLocalized(QString::fromLatin1(key));
}

// Turns the event loop one pass at a time until the condition holds: a search's stream of hits could keep a
// timer's check from its turn until the whole search is over.
bool TurnsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    QElapsedTimer clock;
    clock.start();
    QTimer wake; // a pass ends at least this often
    wake.start(5);
    while (!condition()) {
        if (clock.elapsed() >= limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class FindFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        root = QDir(temp.path()).canonicalPath();
        UserDefaults::Standard().SetObject(QStringLiteral("FindWindow"), QVariant());
    }

    // A local window on the folder; owned by itself, closed by the test.
    NFindFile* Open(const QString& folder) {
        FSSpec spec{kLocalVolumeRefNum, PathParent(folder.toStdString()),
                    PathLastComponent(folder.toStdString())};
        auto* find = new NFindFile;
        EXPECT_TRUE(find->InitWithSpec(&spec));
        return find;
    }
    static void CloseAndWait(NFindFile* find) {
        QPointer<NFindFile> gone(find);
        find->Close();
        // The window goes when the loop takes up its deferred deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(gone.isNull());
    }
    static std::set<QString> Rows(NFindFile* find) {
        std::set<QString> names;
        for (const auto& row : find->ResultPane()->iNodes)
            names.insert(row->iName);
        return names;
    }

    QTemporaryDir temp;
    QString root;
};

// What each request lists, and the status it ends with.
TEST_F(FindFile, SearchesListTheHitsAndCountThem) {
    ASSERT_TRUE(QDir(root).mkpath("two/deeper"));
    ASSERT_TRUE(Write(root + "/one.txt", "nothing here"));
    ASSERT_TRUE(Write(root + "/two/two-a.dat", "a needle inside"));
    ASSERT_TRUE(Write(root + "/two/deeper/TWO-b.dat", "needles too"));
    ASSERT_TRUE(Write(root + "/plain.dat", "no such word"));

    struct Case {
        const char* name;
        const char* pattern;
        bool inside;
        const char* text;
        std::set<QString> hits;
        QString status;
        bool insideAfter;
    };
    const QString found = Text("FoundStr");
    const Case cases[] = {
        {"one file",
         "one",
         false,
         "",
         {root + "/one.txt"},
         found.arg(1).arg(Text("File")).arg(0).arg(Text("FoldMany")),
         false},
        {"two files and a folder, case ignored",
         "two",
         false,
         "",
         {root + "/two", root + "/two/two-a.dat", root + "/two/deeper/TWO-b.dat"},
         found.arg(2).arg(Text("FileMany")).arg(1).arg(Text("Folder")),
         false},
        {"an empty pattern searches every name for the text",
         "",
         true,
         "needle",
         {root + "/two/two-a.dat", root + "/two/deeper/TWO-b.dat"},
         Text("FoundStr1").arg(2).arg(Text("FileMany")),
         true},
        {"an empty text turns the box off",
         "plain",
         true,
         "",
         {root + "/plain.dat"},
         found.arg(1).arg(Text("File")).arg(0).arg(Text("FoldMany")),
         false},
    };
    NFindFile* find = Open(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        find->iSearchFor->setEditText(QString::fromUtf8(c.pattern));
        find->iFind->setChecked(c.inside);
        find->iFindText->setEditText(QString::fromUtf8(c.text));
        find->Start();
        ASSERT_TRUE(testenv::WaitUntil([&] { return !find->IsFinding(); }, 10s));
        EXPECT_EQ(Rows(find), c.hits);
        EXPECT_EQ(find->StatusText(), c.status);
        EXPECT_EQ(find->iFind->isChecked(), c.insideAfter);
        EXPECT_EQ(find->iStart->text(), Text("BtnStart"));
    }

    // An empty pattern without the text search does nothing: the last hits stay.
    find->iSearchFor->setEditText(QString());
    find->iFind->setChecked(false);
    find->Start();
    EXPECT_FALSE(find->IsFinding());
    EXPECT_EQ(Rows(find), cases[3].hits);
    CloseAndWait(find);
}

// Ten patterns are kept; the eleventh pushes the oldest out once the window closes, and the next window
// offers them with the last pattern typed.
TEST_F(FindFile, TheTenNewestPatternsAreKept) {
    NFindFile* find = Open(root);
    for (int i = 0; i < 11; ++i) {
        find->iSearchFor->setEditText(QStringLiteral("p%1").arg(i));
        find->Start();
        ASSERT_TRUE(testenv::WaitUntil([&] { return !find->IsFinding(); }, 5s));
    }
    EXPECT_EQ(find->SearchForItems().size(), 11);
    CloseAndWait(find);

    QStringList expected;
    for (int i = 10; i >= 1; --i)
        expected << QStringLiteral("p%1").arg(i);
    const QVariantMap stored = UserDefaults::Standard().DictionaryForKey(QStringLiteral("FindWindow"));
    EXPECT_EQ(stored.value("SearchFor").toStringList(), expected);
    EXPECT_FALSE(stored.contains("SearchForR")) << "a local window leaves the remote set alone";

    NFindFile* next = Open(root);
    EXPECT_EQ(next->SearchForItems(), expected);
    EXPECT_EQ(next->iSearchFor->currentText(), QStringLiteral("p10"));
    // What the user types replaces the pattern offered, and so does the next one after a search.
    next->Show();
    QTest::keyClicks(next->iSearchFor->lineEdit(), QStringLiteral("q*"));
    EXPECT_EQ(next->iSearchFor->currentText(), QStringLiteral("q*"));
    QTest::keyClick(next->iSearchFor->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(testenv::WaitUntil([&] { return !next->IsFinding(); }, 5s));
    QTest::keyClicks(next->iSearchFor->lineEdit(), QStringLiteral("r*"));
    EXPECT_EQ(next->iSearchFor->currentText(), QStringLiteral("r*"));
    CloseAndWait(next);
}

// A stop while the finder waits on hits, and a close in the middle of a search, both end without a hang; the
// window searches again after the stop.
TEST_F(FindFile, StoppingOrClosingDuringASearchEndsCleanly) {
    for (int f = 0; f < 40; ++f) {
        const QString folder = root + QStringLiteral("/f%1").arg(f);
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(Write(folder + QStringLiteral("/hit%1.txt").arg(i), "x"));
    }
    NFindFile* find = Open(root);
    find->iSearchFor->setEditText(QStringLiteral("hit"));
    find->Start();
    ASSERT_TRUE(find->IsFinding());
    ASSERT_TRUE(TurnsUntil([&] { return !find->ResultPane()->iNodes.empty(); }));
    find->Start(); // stop
    EXPECT_FALSE(find->IsFinding());
    EXPECT_EQ(find->iStart->text(), Text("BtnStart"));
    EXPECT_TRUE(find->StatusText().startsWith(Text("FoundStr").section(QLatin1Char('%'), 0, 0)));

    // The finder's walk runs out once its waiting hits are answered; then the same search finds all.
    find->iSearchFor->setEditText(QStringLiteral("hit1"));
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            if (!find->IsFinding())
                find->Start();
            return find->IsFinding();
        },
        10s));
    ASSERT_TRUE(testenv::WaitUntil([&] { return !find->IsFinding(); }, 10s));
    EXPECT_EQ(find->ResultPane()->iNodes.size(), 40u * 11u); // hit1 and hit10 to hit19 in each folder

    find->iSearchFor->setEditText(QStringLiteral("hit"));
    find->Start();
    ASSERT_TRUE(testenv::WaitUntil([&] { return !find->ResultPane()->iNodes.empty(); }, 10s));
    CloseAndWait(find);
}

// The hits are told apart by their paths: the name column takes the width the other columns leave, also when
// the window grows, and a hit's long path in the status line leaves the window as wide as it was.
TEST_F(FindFile, TheHitsPathsHaveTheRoomAndALongStatusLeavesTheWindowAlone) {
    const QString folder = root + QStringLiteral("/a-rather-long-folder-name/and-one-more-below-it");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(Write(folder + QStringLiteral("/the-hit-with-a-long-name.txt"), "x"));
    NFindFile* find = Open(root);
    find->Show();
    QHeaderView* header = find->iTBrowser->header();
    const auto others = [&] {
        int sum = 0;
        for (int column = 1; column < header->count(); ++column)
            sum += header->isSectionHidden(column) ? 0 : header->sectionSize(column);
        return sum;
    };
    QCoreApplication::processEvents();
    const int width = find->Window()->width();
    EXPECT_GE(header->sectionSize(0) + others(), find->iTBrowser->viewport()->width() - 2);

    find->iSearchFor->setEditText(QStringLiteral("the-hit"));
    find->Start();
    ASSERT_TRUE(testenv::WaitUntil([&] { return !find->IsFinding(); }, 10s));
    ASSERT_EQ(find->ResultPane()->iNodes.size(), 1u);
    find->iTBrowser->setCurrentIndex(find->iTBrowser->model()->index(0, 0));
    ASSERT_TRUE(find->StatusText().contains(QStringLiteral("the-hit-with-a-long-name.txt")));
    QCoreApplication::processEvents();
    EXPECT_EQ(find->Window()->width(), width);
    EXPECT_LE(find->Window()->minimumSizeHint().width(), width);

    const int name = header->sectionSize(0);
    find->Window()->resize(width + 200, find->Window()->height());
    ASSERT_TRUE(testenv::WaitUntil([&] { return header->sectionSize(0) >= name + 150; }, 2s))
        << header->sectionSize(0) << " from " << name;
    CloseAndWait(find);
}

} // namespace
} // namespace find_file_ui
