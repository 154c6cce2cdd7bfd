// The history window on a real store in the test's temporary home, driven through its widgets: the account
// pop-up, the table with its transformed texts and status colours, the search, the clearing commands and the
// save when it closes. With KESTROW_SHOTS naming a folder it writes history-window.png there.
#include "foundation/history/HistoryEvents.h"
#include "queue/history/HistoryDefaults.h"
#include "queue/history/HistoryStoreNames.h"
#include "queue/history/NHistoryLogs.h"
#include "queue/history/NHistoryStatusCell.h"
#include "queue/history/NNewHistoryLog.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/NMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <thread>

namespace {

using namespace std::chrono_literals;

// Both the recorded events and the log's clock read this one fixed instant, so an event's age in
// seconds, and which clearing reaches it, come out the same on every run.
const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0, 0), Qt::UTC);

class HistoryWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Deletes the store folder in the test's home, so each test starts with no accounts and no
        // events, whatever an earlier test left behind.
        QDir(QFile::decodeName(qgetenv("XDG_DATA_HOME")) + "/Kestrow").removeRecursively();
        SetHistoryLogDefault(true);
        log = std::make_unique<NNewHistoryLog>();
        // The log measures its clearing cut-offs from this clock, so "the last day" means the day
        // before kNow, matching the ages that Record subtracts.
        log->iNow = [] { return kNow; };
    }
    // Destroys the log, and with it its window and store, before the next SetUp wipes the folder
    // under it.
    void TearDown() override { log.reset(); }

    // An event that began `ago` seconds before the fixed now.
    void Record(const char* account, int cmd, int status, const char* name, const char* description,
                qint64 ago = 60) {
        const QString key = QString::fromUtf8(account);
        const qsizetype at = key.indexOf(u'@');
        // The event starts `ago` seconds before kNow and is given a null end time.
        ASSERT_TRUE(log->addHistoryEvent(key.mid(at + 1), key.left(at), QString::fromUtf8(name), cmd, status,
                                         QString::fromUtf8(description), kNow.addSecs(-ago), QDateTime()));
    }

    // Show(true) must make the window visible before it returns, because the tests read its
    // widgets straight away without waiting.
    QWidget* Open() {
        log->Show(true);
        QWidget* window = log->Window();
        EXPECT_TRUE(window->isVisible());
        return window;
    }

    // Returns every item in the account pop-up in its order, so the tests can compare the whole
    // list, order included.
    QStringList PopUp() const {
        QStringList items;
        for (int i = 0; i < log->serversPopUpButton->count(); ++i)
            items << log->serversPopUpButton->itemText(i);
        return items;
    }

    // If the account is absent, findText gives -1, which clears the choice; the assertion then
    // fails on the current text instead of going on with the wrong account.
    void Choose(const char* account) {
        log->serversPopUpButton->setCurrentIndex(
            log->serversPopUpButton->findText(QString::fromUtf8(account)));
        ASSERT_EQ(log->serversPopUpButton->currentText(), QString::fromUtf8(account));
    }

    // Reads the model's display text, the transformed text the user sees, not the stored value.
    QString Cell(int row, int column) const {
        return log->tableView->model()->index(row, column).data().toString();
    }

    // One column of the table, top to bottom.
    QStringList Column(int column) const {
        QStringList texts;
        for (int row = 0; row < log->tableView->model()->rowCount(); ++row)
            texts << Cell(row, column);
        return texts;
    }

    // The button and its menu actions are found by object name (for example "HLClearDay"), so a
    // renamed action fails here with its name in the message.
    void TriggerClear(const char* item) {
        auto* button = log->Window()->findChild<QPushButton*>("clearButton");
        ASSERT_NE(button, nullptr);
        QAction* action = button->menu()->findChild<QAction*>(QString::fromLatin1(item));
        ASSERT_NE(action, nullptr) << item;
        action->trigger();
        // The list follows the store on the main loop.
        QCoreApplication::processEvents();
    }

    // Answers the question when it comes up with the button of that title.
    static void AnswerClearAll(const QString& title, bool* asked) {
        // Trigger blocks inside the question's modal loop, so the answer has to be scheduled
        // first; the timer fires in that loop. It polls for the modal for up to 5 s. If none
        // comes, *asked is left unchanged and nothing is pressed.
        QTimer::singleShot(0, [title, asked] {
            testenv::WaitUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5s);
            auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (alert == nullptr)
                return;
            *asked = alert->text() == QLatin1String("Clear whole history logs?");
            for (QAbstractButton* button : alert->buttons())
                if (button->text() == title)
                    button->click();
        });
    }

    std::unique_ptr<NNewHistoryLog> log;
};

// Nine events across three accounts at set ages. The first account is chosen when the window
// opens, and only the chosen account's rows are listed.
TEST_F(HistoryWindowTest, TheChosenAccountsEventsNewestFirstWithTheirTextsAndColours) {
    Record("ann@ftp.example", kHistoryLogin, 230, "-", "230 Logged in", 600);
    Record("bob@files.example", kHistoryDownload, 226, "/pub/big.iso", "226 100 B of 200 B", 500);
    Record("bob@files.example", kHistoryDownload, 226, "/pub/whole.iso", "226 200 B of 200 B", 400);
    Record("bob@files.example", kHistoryUpload, 226, "/in/up.txt", "226 Transfer complete", 300);
    Record("bob@files.example", kHistoryRename, 350, "/in/a.txt --> /in/b.txt", "350 Ready for RNTO", 250);
    Record("bob@files.example", kHistoryRemove, 550, "/in/gone.txt", "550 No such file", 200);
    Record("bob@files.example", kHistoryChangeDir, 0, "/in/sub", "", 100);
    Record("bob@files.example", kHistoryMakeDir, -27, "/in/new", "Stopped", 50);
    Record("cy@dav.example", kHistoryMakeDir, 201, "/dav/new", "201 Created", 30);
    QWidget* window = Open();
    EXPECT_EQ(PopUp(), QStringList({"ann@ftp.example", "bob@files.example", "cy@dav.example"}));
    EXPECT_EQ(log->serversPopUpButton->currentText(), "ann@ftp.example");
    EXPECT_EQ(Column(NHistoryLogs::kColCommand), QStringList{"LOGIN"});

    Choose("bob@files.example");
    // Newest first: bob's MKDIR, 50 s old, is on top, and the 500 s old download of big.iso is at
    // the bottom.
    EXPECT_EQ(Column(NHistoryLogs::kColCommand),
              QStringList({"MKDIR", "CWD", "REMOVE", "RENAME", "PUT", "GET", "GET"}));
    // Only the last path component is shown; a rename "/in/a.txt --> /in/b.txt" shows its source,
    // "a.txt".
    EXPECT_EQ(Column(NHistoryLogs::kColName),
              QStringList({"new", "sub", "gone.txt", "a.txt", "up.txt", "whole.iso", "big.iso"}));
    // A status of 0 is shown as "-" and a negative status as its number, "-27".
    EXPECT_EQ(Column(NHistoryLogs::kColStatus), QStringList({"-27", "-", "550", "350", "226", "226", "226"}));
    // Row 1 is the CWD recorded with an empty description, which is shown as "OK".
    EXPECT_EQ(Cell(1, NHistoryLogs::kColDescription), "OK");
    EXPECT_FALSE(Cell(0, NHistoryLogs::kColDate).isEmpty());

    const auto* cell = dynamic_cast<NHistoryStatusCell*>(log->tableView->itemDelegate());
    ASSERT_NE(cell, nullptr);
    const QColor red(Qt::red), black(Qt::black), white(Qt::white);
    const QColor green = NHistoryStatusCell::DarkGreen(), orange = NHistoryStatusCell::Orange();
    // Colours by row: -27 green, "-" black, 550 red, 350 orange, both complete 226 rows green, and
    // the 226 row that reports "100 B of 200 B" red, because fewer bytes arrived than expected.
    const QColor colours[] = {green, black, red, orange, green, green, red};
    for (int row = 0; row < 7; ++row) {
        const QModelIndex index = log->tableView->model()->index(row, NHistoryLogs::kColStatus);
        SCOPED_TRACE(Cell(row, NHistoryLogs::kColDescription).toStdString());
        EXPECT_EQ(cell->TextColourAt(index, false), colours[row]);
        EXPECT_EQ(cell->TextColourAt(index, true), white);
    }
    // Columns other than the status get an invalid colour, meaning the cell sets no colour of its
    // own.
    EXPECT_FALSE(
        cell->TextColourAt(log->tableView->model()->index(0, NHistoryLogs::kColName), false).isValid());

    // A row is selected before the shot so the picture also shows the white text of a selected
    // row.
    log->tableView->selectRow(1);
    testenv::Shot(window, "history-window.png");
}

TEST_F(HistoryWindowTest, StatusColoursByCodeAndDescription) {
    struct Case {
        const char* status;
        const char* description;
        bool selected;
        QColor colour;
    };
    const QColor green = NHistoryStatusCell::DarkGreen();
    // From these cases: codes below 300 are green, 300 to 399 orange, 400 and up red, "-" black,
    // and a selected cell is white. A 226 turns red only when the number just before "B of" is
    // below the one after it; "B of " with no numbers stays green.
    const Case cases[] = {
        {"226", "226 100 B of 200 B", false, Qt::red},
        {"226", "Got 200 B of 200 B", false, green},
        {"226", "226 Transfer complete", false, green},
        {"226", "B of ", false, green},
        // The count is the number just before "B of", whatever the text holds before it.
        {"226", "226 Transfer complete. Sent 100 B of 200 B.", false, Qt::red},
        {"226", "226 file2.bin: Sent 200 B of 200 B.", false, green},
        // Counts of files past 2 GB, cut short by one byte or whole.
        {"226", "226 Transfer complete. Sent 3000000000 B of 3000000001 B.", false, Qt::red},
        {"226", "226 Transfer complete. Sent 2147483647 B of 4294967296 B.", false, Qt::red},
        {"226", "226 Transfer complete. Sent 5000000000 B of 5000000000 B.", false, green},
        {"226", "100 B of 200 B", true, Qt::white},
        {"-", "OK", false, Qt::black},
        {"150", "", false, green},
        {"-27", "", false, green},
        {"299", "", false, green},
        {"300", "", false, NHistoryStatusCell::Orange()},
        {"331", "", false, NHistoryStatusCell::Orange()},
        {"400", "", false, Qt::red},
        {"550", "", false, Qt::red},
        {"550", "", true, Qt::white},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NHistoryStatusCell::TextColour(c.status, c.description, c.selected), c.colour)
            << c.status << " " << c.description << " " << c.selected;
}

TEST_F(HistoryWindowTest, ClearingByAgeKeepsOlderEventsAndDropsAnEmptiedAccount) {
    Record("ann@ftp.example", kHistoryDownload, 226, "/a/1h", "", 3600);
    // 23 * 3600 + 3599 = 86399 s, one second inside the last day, so clearing the day removes it
    // but keeps the 25 h one.
    Record("ann@ftp.example", kHistoryDownload, 226, "/a/23h", "", 23 * 3600 + 3599);
    Record("ann@ftp.example", kHistoryDownload, 226, "/a/25h", "", 25 * 3600);
    Record("ann@ftp.example", kHistoryDownload, 226, "/a/10d", "", 10 * 86400);
    Record("bob@files.example", kHistoryDownload, 226, "/b/2h", "", 7200);
    Open();
    Choose("ann@ftp.example");
    TriggerClear("HLClearDay");
    EXPECT_EQ(Column(NHistoryLogs::kColName), QStringList({"25h", "10d"}));

    Choose("bob@files.example");
    // Bob's only event is 2 h old, so clearing his day empties the account. It leaves the pop-up,
    // and the choice falls back to ann.
    TriggerClear("HLClearDay");
    EXPECT_EQ(PopUp(), QStringList{"ann@ftp.example"});
    EXPECT_EQ(log->serversPopUpButton->currentText(), "ann@ftp.example");
    EXPECT_EQ(Column(NHistoryLogs::kColName), QStringList({"25h", "10d"}));

    TriggerClear("HLClearWeek");
    EXPECT_EQ(Column(NHistoryLogs::kColName), QStringList{"10d"});
    // After the 10-day event goes, ann has no events either, and the pop-up and the table are both
    // empty.
    TriggerClear("HLClear4Weeks");
    EXPECT_TRUE(PopUp().isEmpty());
    EXPECT_EQ(log->tableView->model()->rowCount(), 0);
    // With no account chosen there is nothing to clear.
    TriggerClear("HLClearDay");
    TriggerClear("HLClearServer");
    qint64 logs = -1;
    // An empty selection must not clear anything or fail; the store itself holds no events.
    ASSERT_TRUE(log->ManagedObjectContext()->count(kLogEntity, {}, &logs));
    EXPECT_EQ(logs, 0);
}

TEST_F(HistoryWindowTest, ClearingOneAccountOrAllAfterTheQuestion) {
    Record("ann@ftp.example", kHistoryLogin, 230, "-", "");
    Record("bob@files.example", kHistoryLogin, 230, "-", "");
    Record("bob@files.example", kHistoryDownload, 226, "/x", "");
    Record("cy@dav.example", kHistoryLogin, 230, "-", "");
    Open();
    Choose("bob@files.example");
    // Clearing the chosen server removes both of bob's events and his account, and leaves the
    // other two untouched.
    TriggerClear("HLClearServer");
    EXPECT_EQ(PopUp(), QStringList({"ann@ftp.example", "cy@dav.example"}));

    bool asked = false;
    // The answer is scheduled before the trigger, because the trigger does not return until the
    // question is answered.
    AnswerClearAll("Cancel", &asked);
    TriggerClear("HLClearAll");
    EXPECT_TRUE(asked);
    EXPECT_EQ(PopUp(), QStringList({"ann@ftp.example", "cy@dav.example"}));

    asked = false;
    AnswerClearAll("OK", &asked);
    TriggerClear("HLClearAll");
    EXPECT_TRUE(asked);
    EXPECT_TRUE(PopUp().isEmpty());
    CDContext* context = log->ManagedObjectContext();
    qint64 accounts = -1, logs = -1;
    // Clearing everything after OK empties both the account and the event entities of the store,
    // not only the list.
    ASSERT_TRUE(context->count(kServerEntity, {}, &accounts) && context->count(kLogEntity, {}, &logs));
    EXPECT_EQ(accounts, 0);
    EXPECT_EQ(logs, 0);
}

// The worker calls the free function AddHistoryEvent off the main thread: 20 events for ann and
// one for a new account.
TEST_F(HistoryWindowTest, EventsFromWorkerThreadsShowWhileTheWindowIsOpen) {
    Record("ann@ftp.example", kHistoryLogin, 230, "-", "", 600);
    Open();
    ASSERT_EQ(log->tableView->model()->rowCount(), 1);
    log->tableView->selectRow(0);
    std::thread worker([] {
        for (int i = 0; i < 20; ++i)
            AddHistoryEvent("ftp.example", "ann", QStringLiteral("/f%1").arg(i).toUtf8().constData(),
                            kHistoryDownload, 226, "226 done", kNow);
        AddHistoryEvent("new.example", "dee", "-", kHistoryLogin, 230, "", kNow);
    });
    worker.join();
    // The table picks up worker events only later, so the tests wait up to 5 s for all 21 rows (1
    // + 20) to appear.
    EXPECT_TRUE(testenv::WaitUntil([&] { return log->tableView->model()->rowCount() == 21; }, 5s));
    EXPECT_TRUE(testenv::WaitUntil([&] { return PopUp().contains("dee@new.example"); }, 5s));
    EXPECT_EQ(log->serversPopUpButton->currentText(), "ann@ftp.example");
    // The row the user chose is still chosen: the oldest, now at the bottom.
    const QModelIndexList rows = log->tableView->selectionModel()->selectedRows();
    ASSERT_EQ(rows.size(), 1);
    // The new events are stamped kNow and sort above the 600 s old login, so the selection that
    // was on row 0 has moved to row 20.
    EXPECT_EQ(rows.first().row(), 20);
}

TEST_F(HistoryWindowTest, TheSearchFiltersByTheTypedTextAsAValue) {
    Record("ann@ftp.example", kHistoryRemove, 250, "/old.txt", "250 Deleted", 500);
    Record("ann@ftp.example", kHistoryRename, 250, "/a.txt --> /b.txt", "250 Renamed", 400);
    Record("ann@ftp.example", kHistoryDownload, 226, "/say \"hi\".txt", "226 Transfer complete", 300);
    Record("ann@ftp.example", kHistoryUpload, 550, "/up.txt", "550 Permission denied", 200);
    QWidget* window = Open();
    auto* scope = window->findChild<QComboBox*>("searchScope");
    auto* field = window->findChild<QLineEdit*>("searchField");
    ASSERT_TRUE(scope && field);
    struct Case {
        int scope;
        const char* typed;
        QStringList names;
    };
    // Scope 1 finds "re" in the REMOVE and RENAME commands but "X" nowhere, although "txt" holds
    // an x, so scope 1 does not look at names. Scope 2 matches the status, and scope 0 matches
    // descriptions and statuses without regard to case.
    const Case cases[] = {
        {1, "re", {"a.txt", "old.txt"}},
        {1, "X", {}},
        {2, "550", {"up.txt"}},
        {2, "abc", {}},
        {0, "\"", {"say \"hi\".txt"}},
        {0, "\") OR (1 == 1", {}},
        {0, "DENIED", {"up.txt"}},
        {0, "550", {"up.txt"}},
        {0, "", {"up.txt", "say \"hi\".txt", "a.txt", "old.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scope) + " " + c.typed);
        scope->setCurrentIndex(c.scope);
        // The field is cleared before typing so the previous case's text does not carry over;
        // keyClicks types one character at a time, as a user would.
        field->clear();
        QTest::keyClicks(field, QString::fromUtf8(c.typed));
        EXPECT_EQ(Column(NHistoryLogs::kColName), c.names);
    }
}

TEST_F(HistoryWindowTest, ClosingTheWindowSavesAndTheMenuCommandOpensIt) {
    NMain* main = NMain::Shared();
    // ShowHL opens whatever iHistoryWindow points at. The pointer is cleared right afterwards so
    // NMain does not keep the log that TearDown destroys.
    main->iHistoryWindow = log.get();
    main->ShowHL();
    main->iHistoryWindow = nullptr;
    QWidget* window = log->Window();
    EXPECT_TRUE(window->isVisible());
    Record("ann@ftp.example", kHistoryLogin, 230, "-", "");
    CDContext* context = log->ManagedObjectContext();
    // A recorded event stays as unsaved changes in the context until the window closes.
    EXPECT_TRUE(context->hasChanges());
    log->Show(false);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(context->hasChanges());

    // Closed by the user just the same.
    log->Show(true);
    Record("bob@files.example", kHistoryLogin, 230, "-", "");
    EXPECT_TRUE(context->hasChanges());
    // Closing the window directly, as the user does, saves just as Show(false) does.
    window->close();
    EXPECT_FALSE(context->hasChanges());
}

// The title once stood under the menu arrow: the button must be wide enough for both, and reachable by Tab.
TEST_F(HistoryWindowTest, TheClearButtonShowsItsTitleBesideItsMenuArrow) {
    QWidget* window = Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* button = window->findChild<QPushButton*>("clearButton");
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->menu(), nullptr);
    const int title = button->fontMetrics().horizontalAdvance(button->text());
    const int arrow = button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, button);
    const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
    // The button must fit the title's text width plus the style's menu indicator and button margin
    // side by side.
    EXPECT_GE(button->width(), title + arrow + margin);
    EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
}

TEST_F(HistoryWindowTest, AStoreOfManyThousandEventsNeverHoldsTheWindowLong) {
    // One minute apart: two weeks of transfers of one account.
    constexpr int kEvents = 20000;
    // Event i is i minutes old, so f0 is at kNow and f19999 is 1,199,940 s (about 13.9 days) back.
    for (int i = 0; i < kEvents; ++i)
        ASSERT_TRUE(log->addHistoryEvent("ftp.example", "ann", QStringLiteral("/f%1").arg(i), kHistoryDownload,
                                         226, "226 done", kNow.addSecs(-60 * i), QDateTime()));
    // The budget is generous (a two-core machine running other tests beside this one): what it catches is a
    // read that grows with every value it reads, seconds here even on an idle machine.
    constexpr qint64 kLongest = 2000;
    QElapsedTimer step;
    step.start();
    Open();
    EXPECT_LT(step.elapsed(), kLongest) << "opening";
    EXPECT_EQ(log->tableView->model()->rowCount(), kEvents);
    EXPECT_EQ(Cell(0, NHistoryLogs::kColName), "f0");

    step.restart();
    // Case is ignored: "F1999" matches f1999 and f19990 to f19999, 11 rows. Smaller numbers are
    // newer, so f1999 comes first.
    log->Search(0, "F1999");
    EXPECT_LT(step.elapsed(), kLongest) << "searching";
    EXPECT_EQ(Column(NHistoryLogs::kColName), QStringList({"f1999", "f19990", "f19991", "f19992", "f19993",
                                                           "f19994", "f19995", "f19996", "f19997", "f19998",
                                                           "f19999"}));

    // A worker thread records while the search is active: the list follows it one read at a time.
    log->Search(0, QString());
    std::thread worker([] {
        for (int i = 0; i < 100; ++i)
            AddHistoryEvent("ftp.example", "ann", "/w", kHistoryUpload, 226, "226 done", kNow);
    });
    // Each processEvents pass is timed separately; the longest single pass must stay under the
    // budget while the worker's 100 events arrive.
    qint64 longest = 0;
    EXPECT_TRUE(testenv::WaitUntil(
        [&] {
            step.restart();
            QCoreApplication::processEvents();
            longest = std::max(longest, step.elapsed());
            return log->tableView->model()->rowCount() == kEvents + 100;
        },
        30s));
    worker.join();
    EXPECT_LT(longest, kLongest) << "following the worker";

    // The last day: 1,440 of the old events and the worker's; everything older stays.
    step.restart();
    // Events under 24 h old go: i * 60 < 86400 for i = 0 to 1439, which is 1,440 old events plus
    // the worker's 100. f1440 is exactly 86400 s old, stays, and is the new top row, leaving
    // 18,560 rows.
    log->clearDay();
    QCoreApplication::processEvents();
    EXPECT_EQ(log->tableView->model()->rowCount(), kEvents - 1440);
    EXPECT_EQ(Cell(0, NHistoryLogs::kColName), "f1440");
}

} // namespace
