// File > Save Droplet in the real main window, its left pane on a pure-ftpd folder chosen from the address
// book: the save panel opens on the window in the local pane's folder, and the launcher saved there is
// recorded in the droplet index for that server and folder.
#include "document/tests/TestAddrBookLink.h"
#include "foundation/prefs/NAppHelp.h"
#include "platform/appkit/NSApplication.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

namespace {

using namespace std::chrono_literals;

const QString kDropletServer = QStringLiteral("x-kestrow-test:droplet");

class DropletEndToEnd : public PaneWindowTest {
protected:
    void SetUp() override {
        // The temp folder is checked before the base setup runs, so a missing folder fails the
        // test before any window is built.
        ASSERT_TRUE(temp.isValid());
        PaneWindowTest::SetUp();
        // The main window is made active so that menu-bar commands and the sheets they open go to
        // this window.
        wc->Window()->activateWindow();
        QApplication::setActiveWindow(wc->Window());
    }
    void TearDown() override {
        // Any sheet left open by a failed assertion is closed first. Then the shared link is
        // cleared, because it holds the address of the member `book`, which is destroyed along
        // with the fixture.
        CloseSheets(wc->Window());
        NAddrBookLink::SetShared(nullptr);
    }
    // The server chosen in the address book menu, as the user chooses it, opens in its folder.
    void ConnectFromAddressBook(const char* folder, const char* expect) {
        // `operator[]` creates the record for the test key if it is absent, and RecordForServer
        // then fills it from the running server and folder.
        CServerInfo& record = book.servers[kDropletServer];
        RecordForServer(record, server, folder);
        // The book is made shared before the menu choice reaches the document.
        NAddrBookLink::SetShared(&book);
        QMenu menu(QStringLiteral("ABL"));
        QAction* item = menu.addAction(QStringLiteral("Test server"));
        // The action's data carries the record key, the same key that the droplet index must later
        // give back.
        item->setData(kDropletServer);
        item->setProperty("tag", 0);
        document.ABChosen(item);
        // The wait lasts up to 15 seconds, until the left pane is idle and lists the expected
        // file. On a timeout the server log is printed.
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return Idle(Left()) && Left()->GetRowNamed(QString::fromUtf8(expect)) != nullptr; }, 15s))
            << server.Log();
        ASSERT_EQ(Left()->Type(), kPaneRemote);
    }

    QTemporaryDir temp;
    testenv::PureFtpdServer server;
    TestAddrBookLink book;
};

TEST_F(DropletEndToEnd, SaveDropletOnARemotePaneSavesALauncherRecordedForItsServerFolder) {
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("incoming"));
    ASSERT_TRUE(server.PutFile("incoming/first.txt", "first"));
    // The left pane is connected through the address book and the right pane shows the temp
    // folder, so the save panel should open on the temp folder.
    ConnectFromAddressBook("/incoming", "first.txt");
    ShowFolder(Right(), temp.path());

    // The left browser gets focus so that the command acts on the remote pane.
    Left()->Browser()->setFocus();
    ChooseMenuBarItem("MakeVF:");
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return qobject_cast<QFileDialog*>(NSApplication::attachedSheet(wc->Window())) != nullptr; },
        5s))
        << SheetText(wc->Window()).toStdString();
    auto* panel = qobject_cast<QFileDialog*>(NSApplication::attachedSheet(wc->Window()));
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    // Both paths are made canonical, because the temp path may reach the same folder through a
    // symlink.
    EXPECT_EQ(QFileInfo(panel->directory().path()).canonicalFilePath(),
              QFileInfo(temp.path()).canonicalFilePath());

    // `fileNameEdit` is the object name of the file-name field in Qt's own (non-native) file
    // dialog.
    auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    // The panel must be the active window for the typed keys to reach its field.
    QApplication::setActiveWindow(panel);
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("To the server"));
    QPushButton* save = panel->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
    ASSERT_NE(save, nullptr);
    // The test waits until the Save button is enabled after typing, rather than clicking it at
    // once.
    ASSERT_TRUE(testenv::WaitUntil([&] { return save->isEnabled(); }, 2s));
    QTest::mouseClick(save, Qt::LeftButton);

    // The saved launcher gets the `.desktop` suffix added to the typed name.
    const QString droplet = temp.filePath("To the server.desktop");
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return NSApplication::attachedSheet(wc->Window()) == nullptr && QFileInfo::exists(droplet); },
        5s))
        << SheetText(wc->Window()).toStdString();
    // The pattern captures the `--index` argument up to and including its first `#`, and ignores
    // the rest up to the closing quote. For example, `"ab#cd"` yields `ab#`.
    const QRegularExpressionMatch exec =
        QRegularExpression(QStringLiteral("\nExec=kestrow-droplet upload --index \"([^\"#]*#)[^\"]*\" %F\n"))
            .match(QString::fromUtf8(FileBytes(droplet)));
    ASSERT_TRUE(exec.hasMatch()) << FileBytes(droplet).toStdString();
    QString object, folder;
    // The captured index key is turned back into the server key and the folder, which must match
    // the left pane's remote path.
    ASSERT_TRUE(NAppHelp::LoadDropletEntry(exec.captured(1), &object, &folder));
    EXPECT_EQ(object, kDropletServer);
    EXPECT_EQ(folder, Left()->iRemotePath);
    EXPECT_EQ(folder, "/incoming");

    // The same name typed again and ended with Return: the panel asks before that launcher is replaced,
    // and a No keeps it.
    const QByteArray saved = FileBytes(droplet);
    ChooseMenuBarItem("MakeVF:");
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return qobject_cast<QFileDialog*>(NSApplication::attachedSheet(wc->Window())) != nullptr; },
        5s));
    panel = qobject_cast<QFileDialog*>(NSApplication::attachedSheet(wc->Window()));
    field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    QApplication::setActiveWindow(panel);
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("To the server"));
    QString asked;
    // Return opens a modal question whose event loop blocks `keyClick`. This timer fires inside
    // that loop every 20 milliseconds and answers No once the box is active.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked = box->text();
            box->button(QMessageBox::No)->click();
        }
    });
    answer.start(20);
    QTest::keyClick(field, Qt::Key_Return);
    answer.stop();
    EXPECT_TRUE(asked.contains(QStringLiteral("To the server.desktop"))) << asked.toStdString();
    // After the No, the panel stays attached and the launcher's bytes are unchanged.
    EXPECT_EQ(NSApplication::attachedSheet(wc->Window()), panel);
    EXPECT_EQ(FileBytes(droplet), saved);
}

// A quick-connected server has no address-book record for a droplet to find it by: the command says so
// instead of saving a launcher that could never upload.
TEST_F(DropletEndToEnd, SaveDropletForAServerOutsideTheAddressBookSaysWhyAndSavesNothing) {
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("incoming"));
    ASSERT_TRUE(server.PutFile("incoming/first.txt", "first"));
    // A direct connection leaves the address book without a record for this server.
    Connect(Left(), server, "/incoming", "first.txt");
    ShowFolder(Right(), temp.path());

    Left()->Browser()->setFocus();
    ChooseMenuBarItem("MakeVF:");
    // A sheet does appear, but it is a message naming the address book rather than a file dialog.
    ASSERT_TRUE(testenv::WaitUntil([&] { return NSApplication::attachedSheet(wc->Window()) != nullptr; }, 5s));
    EXPECT_EQ(qobject_cast<QFileDialog*>(NSApplication::attachedSheet(wc->Window())), nullptr);
    EXPECT_TRUE(SheetText(wc->Window()).contains(QStringLiteral("address book")))
        << SheetText(wc->Window()).toStdString();
    // No file, launcher or otherwise, was written to the temp folder.
    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::Files).isEmpty());
}

} // namespace
