// Saving when the disk is full: QuickSave reports it, and the quit asks whether to quit anyway, "Cancel"
// keeping the application running. The store lives on a small tmpfs mounted in a private
// mount namespace of the test's main thread (tests run as root), filled by the test.
#include "addressbook/tests/NNewAddrBookTestSupport.h"

#include "foundation/prefs/NPrefs.h"
#include "platform/defaults/UserDefaults.h"
#include "window/NMain.h"

#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

class FullDiskTest : public NNewAddrBookTest {
protected:
    void SetUp() override {
        NNewAddrBookTest::SetUp();
        mountPoint = dataHome + "/tmpfs";
        ASSERT_TRUE(QDir().mkpath(mountPoint));
        // Mount namespaces belong to the thread's file-system context: only this (the main) thread, which
        // runs every store call, sees the mount, and nothing reaches the machine's own mounts.
        if (::unshare(CLONE_NEWNS) != 0)
            GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=512k,mode=0755") !=
                0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted = true;
        UseDataHome(mountPoint);
    }
    void TearDown() override {
        NNewAddrBookTest::TearDown();
        if (mounted)
            ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
    }

    // An edit that makes the store file grow, made while there is room for its journal.
    void EditThatNeedsRoom() {
        NServerNode big = Server(Group(ab::kGroupMyServers), "Big", "big.example", "ann");
        ASSERT_TRUE(big.setValue(ab::kKeyProxyVal, QByteArray(128 * 1024, 'x')));
    }
    // Writes a file until the tmpfs has no room left.
    void FillTheDisk() {
        const QByteArray filler = QFile::encodeName(mountPoint + "/filler");
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const QByteArray block(4096, 'f');
        while (::write(fd, block.constData(), size_t(block.size())) > 0) {
        }
        const int error = errno;
        ::close(fd);
        ASSERT_EQ(error, ENOSPC);
    }

    QString mountPoint;
    bool mounted = false;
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

} // namespace

TEST_F(FullDiskTest, QuickSaveOnAFullDiskAnswersTheErrorAndNeverASuccess) {
    Open();
    saves = 0;
    EditThatNeedsRoom();
    FillTheDisk();
    const std::optional<QString> error = book->QuickSave();
    ASSERT_TRUE(error.has_value()) << "a save that did not happen is no success";
    EXPECT_FALSE(error->isEmpty());
    EXPECT_EQ(saves, 0);
    // SQLite ends the transaction on a full disk: with room again, the next save still says the edits
    // are gone instead of reporting them written.
    ASSERT_TRUE(QFile::remove(mountPoint + "/filler"));
    EXPECT_TRUE(book->QuickSave().has_value());
    // A new edit is saved as usual.
    Server(Group(ab::kGroupMyServers), "After", "after.example", "ann");
    EXPECT_FALSE(book->QuickSave().has_value());
    Open();
    EXPECT_EQ(book->AllServerNames(), QStringList({"After"}));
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
    NMain* main = NMain::Shared();
    main->iQuitStores = book.get();
    main->SetReady(true);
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

    // The next quit request asks nothing more: what could not be saved was told.
    EXPECT_EQ(main->ApplicationShouldTerminate(), NMain::TerminateReply::Now);
    EXPECT_EQ(answer.answered, 1);
    main->iQuitStores = nullptr;
    main->SetReady(false);
}

TEST_F(NNewAddrBookTest, CancelAfterASaveThatSQLiteKeptOpenKeepsTheEditsForTheNextQuit) {
    if (NPrefs::Shared() == nullptr)
        NPrefs::Initialize();
    Open();
    NMain* main = NMain::Shared();
    main->iQuitStores = book.get();
    main->SetReady(true);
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
    main->iQuitStores = nullptr;
    main->SetReady(false);
    Open();
    EXPECT_EQ(book->AllServerNames(), QStringList({"Kept"}));
}

TEST_F(NNewAddrBookTest, EditsThatCannotBeFinishedAtQuitAskAndOnlyQuitAnywayQuits) {
    if (NPrefs::Shared() == nullptr)
        NPrefs::Initialize();
    Open();
    NMain* main = NMain::Shared();
    main->iQuitStores = book.get();
    main->SetReady(true);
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
    main->iQuitStores = nullptr;
    main->SetReady(false);
}
