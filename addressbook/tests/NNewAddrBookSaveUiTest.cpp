// Saving when the disk is full: QuickSave reports it, and the quit asks whether to quit anyway, "Cancel"
// keeping the application running with the edits, which a later save writes. The store lives on a small
// tmpfs that the test fills (testenv/support/SmallTmpfs).
#include "addressbook/tests/NNewAddrBookTestSupport.h"

#include "foundation/prefs/NPrefs.h"
#include "platform/defaults/UserDefaults.h"
#include "testenv/support/SmallTmpfs.h"
#include "window/NMain.h"

#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

class FullDiskTest : public NNewAddrBookTest {
protected:
    void SetUp() override {
        NNewAddrBookTest::SetUp();
        const QString mountPoint = dataHome + "/tmpfs";
        ASSERT_TRUE(QDir().mkpath(mountPoint));
        // The main thread runs every store call, so it alone needs to see the mount.
        std::string why;
        if (!disk.Mount(mountPoint.toStdString(), 512, &why))
            GTEST_SKIP() << why;
        UseDataHome(mountPoint);
    }
    // An edit that makes the store file grow, made while there is room for its journal.
    void EditThatNeedsRoom() {
        NServerNode big = Server(Group(ab::kGroupMyServers), "Big", "big.example", "ann");
        ASSERT_TRUE(big.setValue(ab::kKeyProxyVal, QByteArray(128 * 1024, 'x')));
    }
    void FillTheDisk() { ASSERT_TRUE(disk.Fill()); }
    void FreeTheDisk() { ASSERT_TRUE(disk.Free()); }

    testenv::SmallTmpfs disk; // unmounted after TearDown has closed the store
};

// Answers the quit alert with the button of that text whenever it is up (the alert runs its own loop inside
// the quit request, where this timer fires). After 10 s without one, any modal window is closed, so a test
// never hangs.
class QuitAlertAnswer {
public:
    explicit QuitAlertAnswer(QString buttonText) : iButtonText(std::move(buttonText)) {
        QObject::connect(&iPoll, &QTimer::timeout, [this] { Poll(); });
        iWaited.start();
        iPoll.start(20);
    }
    int answered = 0;
    QString shownText;

private:
    void Poll() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* alert = qobject_cast<QMessageBox*>(widget);
            if (alert == nullptr || !alert->isVisible() ||
                alert->objectName() != NNewAddrBook::kQuitAlertName)
                continue;
            shownText = alert->text();
            for (QAbstractButton* button : alert->buttons())
                if (button->text() == iButtonText) {
                    ++answered;
                    button->click();
                    return;
                }
        }
        if (iWaited.elapsed() > 10000)
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
    }

    QString iButtonText;
    QTimer iPoll;
    QElapsedTimer iWaited;
};

// The application ready to quit, saving the book as it does at quit.
NMain* ReadyToQuitWith(NNewAddrBook* book) {
    NMain* main = NMain::Shared();
    main->iQuitStores = book;
    main->SetReady(true);
    return main;
}

void NoLongerQuitting(NMain* main) {
    main->iQuitStores = nullptr;
    main->SetReady(false);
}

} // namespace

// Inserted, changed and deleted servers all stay pending through the failed save, and the save after room
// is freed writes each of them once.
TEST_F(FullDiskTest, QuickSaveOnAFullDiskAnswersTheErrorAndKeepsTheEditsForTheNextSave) {
    Open();
    NServerNode renamed = Server(Group(ab::kGroupMyServers), "Old", "old.example", "ann");
    NServerNode gone = Server(Group(ab::kGroupMyServers), "Gone", "gone.example", "ann");
    ASSERT_FALSE(book->QuickSave().has_value());
    saves = 0;
    EditThatNeedsRoom();
    ASSERT_TRUE(renamed.setValue(ab::kKeyName, "Renamed"));
    ASSERT_TRUE(context()->deleteObject(gone.objectID()));
    FillTheDisk();

    const std::optional<QString> error = book->QuickSave();
    ASSERT_TRUE(error.has_value()) << "a save that did not happen is no success";
    EXPECT_FALSE(error->isEmpty());
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(context()->hasChanges());
    EXPECT_EQ(book->AllServerNames(), QStringList({"Big", "Renamed"})) << "the edits are still there";

    FreeTheDisk();
    EXPECT_FALSE(book->QuickSave().has_value());
    EXPECT_EQ(saves, 1);
    Open();
    EXPECT_EQ(book->AllServerNames(), QStringList({"Big", "Renamed"}));
}

TEST_F(FullDiskTest, EditsThatCannotBeFinishedAreNotReportedSaved) {
    Open();
    book->CommitEditing = [] { return false; };
    EXPECT_TRUE(book->QuickSave().has_value());
}

TEST_F(FullDiskTest, AFailedSaveAtQuitAsksAndCancelKeepsTheApplicationRunning) {
    if (NPrefs::Shared() == nullptr)
        NPrefs::Initialize();
    Open();
    saves = 0;
    NMain* main = ReadyToQuitWith(book.get());
    EditThatNeedsRoom();
    SelectGroups({ab::kGroupMyServers});
    FillTheDisk();

    const QuitAlertAnswer answer("Cancel");
    main->Terminate();
    EXPECT_EQ(answer.answered, 1);
    EXPECT_EQ(answer.shownText, "Could not save changes while quitting. Quit anyway?");
    EXPECT_FALSE(main->iTerminated) << "Cancel keeps the event loop running";
    EXPECT_TRUE(main->IsReady());
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(UserDefaults::Standard().IntegerForKey("ABGroupSelection"), GroupRow(ab::kGroupMyServers));

    EXPECT_TRUE(context()->hasChanges()) << "Cancel keeps the edits in memory";

    // With room again, the next quit saves them without asking.
    FreeTheDisk();
    EXPECT_EQ(main->ApplicationShouldTerminate(), NMain::TerminateReply::Now);
    EXPECT_EQ(answer.answered, 1);
    EXPECT_EQ(saves, 1);
    NoLongerQuitting(main);
    Open();
    EXPECT_EQ(book->AllServerNames(), QStringList({"Big"}));
}

TEST_F(NNewAddrBookTest, CancelAfterASaveThatSQLiteKeptOpenKeepsTheEditsForTheNextQuit) {
    if (NPrefs::Shared() == nullptr)
        NPrefs::Initialize();
    Open();
    NMain* main = ReadyToQuitWith(book.get());
    Server(Group(ab::kGroupMyServers), "Kept", "kept.example", "ann");
    // Another program reading the store holds its lock past the save's wait.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(StorePath()).constData(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM Server;", nullptr, nullptr, nullptr),
              SQLITE_OK);

    const QuitAlertAnswer answer("Cancel");
    main->Terminate();
    EXPECT_EQ(answer.answered, 1);
    EXPECT_FALSE(main->iTerminated);
    EXPECT_TRUE(context()->hasChanges()) << "the edits stay in memory";

    sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_EQ(main->ApplicationShouldTerminate(), NMain::TerminateReply::Now);
    EXPECT_EQ(answer.answered, 1);
    NoLongerQuitting(main);
    Open();
    EXPECT_EQ(book->AllServerNames(), QStringList({"Kept"}));
}

TEST_F(NNewAddrBookTest, EditsThatCannotBeFinishedAtQuitAskAndOnlyQuitAnywayQuits) {
    if (NPrefs::Shared() == nullptr)
        NPrefs::Initialize();
    Open();
    NMain* main = ReadyToQuitWith(book.get());
    // The window holds an edit it cannot end (a field the user is still typing into, refused).
    book->CommitEditing = [] { return false; };
    const struct {
        const char* button;
        NMain::TerminateReply reply;
    } answers[] = {{"Cancel", NMain::TerminateReply::Cancel}, {"Quit anyway", NMain::TerminateReply::Now}};
    for (const auto& a : answers) {
        SCOPED_TRACE(a.button);
        const QuitAlertAnswer answer(a.button);
        EXPECT_EQ(main->ApplicationShouldTerminate(), a.reply);
        EXPECT_EQ(answer.answered, 1) << "quitting silently would lose the edit";
    }
    NoLongerQuitting(main);
}
