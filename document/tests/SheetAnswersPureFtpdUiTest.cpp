// The document's sheets answered on a pane connected to a real pure-ftpd: a refused login typed again, a
// confirmed delete, a typed download, a rename that moves, going to a folder and a raw command.
#include "document/DocumentHelpers.h"
#include "document/tests/DocumentTestPane.h"
#include "document/tests/LoginKeepingBook.h"
#include "engine/EngineConstants.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "foundation/sheets/NDownloadItem.h"
#include "foundation/sheets/NGoToFolder.h"
#include "foundation/sheets/NLoginFailed.h"
#include "foundation/sheets/NNewEntry.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/cf/CFString.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NFileBrowserRow.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using testenv::PureFtpdServer;
namespace fs = std::filesystem;

// Fixture for the tests against a live pure-ftpd. Each test starts its own server holding
// start/d/f.txt, start/a.txt, start/get.txt and an empty start/sub. The record points at /start,
// and the pane is set up on a view. Any failed ASSERT in SetUp stops that test before its body
// runs.
class SheetAnswersPureFtpd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        for (const char* folder : {"start", "start/d", "start/sub"})
            ASSERT_TRUE(server.MakeFolder(folder));
        ASSERT_TRUE(server.PutFile("start/d/f.txt", "inner"));
        ASSERT_TRUE(server.PutFile("start/a.txt", "alpha"));
        ASSERT_TRUE(server.PutFile("start/get.txt", "download me"));
        // The record takes this server's login, which the login sheet later shows as
        // server.User(), and /start as the remote folder, which the first test checks against
        // iRemotePath.
        RecordForServer(record, server, "/start");
        t.document.stepwise = false;
        t.document.recordOnly = false;
        t.pane->SetupBrowser(&view, nullptr, &t.document, true);
        view.resize(600, 400);
    }
    // Polls for up to 15 seconds until the pane is unlocked, iAsyncCommand is back at kCmdIdle,
    // and the extra condition holds. With the default condition, only idleness is awaited. It
    // returns false on timeout, so callers wrap it in ASSERT_TRUE.
    bool Settle(std::function<bool()> also = [] { return true; }) {
        return testenv::WaitUntil(
            [&] { return t.pane->iAsyncCommand == kCmdIdle && !t.pane->IsLocked() && also(); }, 15s);
    }
    // A listing counts as arrived only once the a.txt row exists, so Connect returns after /start
    // is shown and not merely after the login.
    void Connect() {
        t.document.ConnectFtpClient(t.pane.get(), &record, kConnectNew);
        ASSERT_TRUE(Settle([&] { return Row("a.txt") != nullptr; })) << server.Log();
    }
    // Names are relative to the listed folder, so "d/f.txt" exists only after d is expanded. A
    // nullptr result is how the tests see that an item has gone.
    NFileBrowserRow* Row(const char* path) { return t.pane->GetRowNamed(path); }
    QWidget* Window() { return t.controller->Window(); }
    // Checks the server's folder on disk directly, so the result does not depend on what the pane
    // has listed.
    bool OnServer(const std::string& path) { return fs::exists(server.Root() + "/" + path); }
    // The context binds this pane and the given sheet. The callers still schedule deletion of the
    // sheet's window themselves after the call.
    template <typename Sheet> std::unique_ptr<SheetContext> Context(Sheet* sheet) {
        auto context = std::make_unique<SheetContext>();
        context->browser = t.pane.get();
        context->sheet = sheet;
        return context;
    }

    PureFtpdServer server;
    CServerInfo record;
    DocumentTestPane t;
    QTreeView view;
};

// Two rounds against one server. The first round retypes the right password with the switch on and
// must end on /start with the login kept. The second round cancels and must leave the pane local.
// The wrong password is set again at the start of each round, so both rounds open on the login
// sheet.
TEST_F(SheetAnswersPureFtpd, ARefusedLoginTypedAgainLogsInAndCancelGoesBackToLocal) {
    LoginKeepingBook book;
    // The shared book logs each call it gets. The switch on the sheet asks it to keep the login,
    // and the test then compares that log.
    NAddrBookLink::SetShared(&book);
    CFStringRef entry = CFStringCreateWithQString(QStringLiteral("server entry"));
    // This ties the record to an address book entry, which is what gives the book something to
    // save into.
    record.SetABObject(entry);
    for (bool retype : {true, false}) {
        SCOPED_TRACE(retype ? "retyped" : "cancelled");
        record.pass = "wrong-password";
        t.document.ConnectFtpClient(t.pane.get(), &record, kConnectNew);
        // The test waits for both the login sheet and an idle command, so the sheet is answered
        // only after the refused attempt has fully ended.
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return NSApplication::attachedSheet(Window()) != nullptr && t.pane->iAsyncCommand == 0; },
            15s))
            << server.Log();
        QDialog* sheet = NSApplication::attachedSheet(Window());
        auto* user = sheet->findChild<QLineEdit*>("iUser");
        auto* password = sheet->findChild<QLineEdit*>("iPassword");
        ASSERT_NE(password, nullptr) << "not the login sheet";
        // The sheet opens filled with the record's own user and the password that was refused.
        EXPECT_EQ(user->text().toStdString(), server.User());
        EXPECT_EQ(password->text(), "wrong-password");
        if (retype) {
            password->setText(QString::fromStdString(server.Password()));
            sheet->findChild<QCheckBox*>("iSwitch")->setChecked(true);
            sheet->findChild<QPushButton*>("iOkBt")->click();
            ASSERT_TRUE(Settle([&] { return Row("a.txt") != nullptr; })) << server.Log();
            EXPECT_EQ(t.pane->Type(), kPaneRemote);
            EXPECT_EQ(t.pane->iRemotePath, "/start");
            // The book must get the user, then the password, then one save, in that order.
            EXPECT_EQ(book.calls, (QStringList{"user " + QString::fromStdString(server.User()),
                                               "pass " + QString::fromStdString(server.Password()), "save"}));
        } else {
            sheet->findChild<QPushButton*>("iCancelBt")->click();
            ASSERT_TRUE(Settle());
            EXPECT_EQ(t.pane->Type(), kPaneLocal);
        }
    }
    NAddrBookLink::SetShared(nullptr);
    record.SetABObject(nullptr);
    CFRelease(entry);
}

// The server stands in for an FTP gateway that knows the user only by the login composed for its firewall
// type: a login that names the target host twice is refused. A wrong password shows the login sheet with the
// values given, and Retry with the right one logs in.
TEST(SheetAnswersFirewall, AGatewayGetsTheComposedLoginOnceAndARefusalIsTypedAgain) {
    // Each row gives a firewall type and the firewall credentials, plus the only login the gateway
    // accepts. For example, in row 3 the gateway wants user@fw@host with the password secret@fwpw.
    // In row 2, with no firewall credentials, it wants plain user@host.
    struct Case {
        UInt8 type;
        const char *firewallUser, *firewallPassword;
        std::string gatewayUser, gatewayPassword;
    } cases[] = {
        {1, "fw", "fwpw", "kestrow@ftp.example.org", "secret"},
        {2, "", "", "kestrow@ftp.example.org", "secret"},
        {3, "fw", "fwpw", "kestrow@fw@ftp.example.org", "secret@fwpw"},
        {8, "fw", "fwpw", "kestrow@ftp.example.org fw", "secret@fwpw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type));
        // Each case gets a fresh server that knows only that row's composed login, so a login
        // composed wrongly, such as one naming the host twice, is refused.
        PureFtpdServer gateway;
        gateway.SetLogin(c.gatewayUser, c.gatewayPassword);
        ASSERT_TRUE(gateway.Start()) << gateway.Error();
        ASSERT_TRUE(gateway.PutFile("a.txt", "alpha"));
        CServerInfo record;
        record.addr = "ftp.example.org";
        record.user = "kestrow";
        record.pass = "wrong-password";
        record.name = CString("Behind a gateway");
        record.remote = CString("/");
        record.SetFirewallType(c.type, 0);
        record.SetProxyParts(("127.0.0.1:" + std::to_string(gateway.Port())).c_str(), c.firewallUser,
                             c.firewallPassword);
        DocumentTestPane t;
        QTreeView view;
        t.document.stepwise = false;
        t.document.recordOnly = false;
        t.pane->SetupBrowser(&view, nullptr, &t.document, true);
        QWidget* window = t.controller->Window();

        t.document.ConnectFtpClient(t.pane.get(), &record, kConnectNew);
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return NSApplication::attachedSheet(window) != nullptr && t.pane->iAsyncCommand == 0; },
            15s))
            << gateway.Log();
        QDialog* sheet = NSApplication::attachedSheet(window);
        auto* user = sheet->findChild<QLineEdit*>("iUser");
        auto* password = sheet->findChild<QLineEdit*>("iPassword");
        ASSERT_NE(password, nullptr) << "not the login sheet: " << SheetText(window).toStdString();
        // The sheet shows the record's plain user, not the login composed for the gateway.
        EXPECT_EQ(user->text(), "kestrow");
        EXPECT_EQ(password->text(), "wrong-password");

        // Only the bare password is typed here. For types 3 and 8 the gateway still receives
        // secret@fwpw, so the firewall password must be added again on retry.
        password->setText(QStringLiteral("secret"));
        sheet->findChild<QPushButton*>("iOkBt")->click();
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return t.pane->iAsyncCommand == kCmdIdle && t.pane->GetRowNamed("a.txt") != nullptr; },
            15s))
            << gateway.Log() << SheetText(window).toStdString();
        EXPECT_EQ(t.pane->Type(), kPaneRemote);
        // Any sheet still attached is closed before this case's pane and window go out of scope.
        CloseSheets(window);
    }
}

TEST_F(SheetAnswersPureFtpd, ConfirmedDeleteOfAFolderAndAFileInsideLeavesNeither) {
    Connect();
    NFileBrowser& pane = *t.pane;
    // Expanding d lists its contents, which is needed before the row for d/f.txt can be handed to
    // the delete.
    pane.ExpandRow(Row("d"));
    ASSERT_TRUE(Settle([&] { return Row("d/f.txt") != nullptr; }));
    // No sheet is involved here. The rows to delete travel in object2, and the folder is listed
    // before the file inside it.
    auto context = Context<QObject>(nullptr);
    context->object2 = std::make_shared<std::vector<NFileBrowserRow*>>(
        std::vector<NFileBrowserRow*>{Row("d"), Row("d/f.txt"), Row("a.txt")});
    // With answer 1 the delete goes ahead at once, as the busy command right after it shows.
    t.document.DeleteItems(1, std::move(context));
    EXPECT_EQ(pane.iAsyncCommand, kCmdDelete);
    // The pane is busy with the delete: its one folder waits for one listing.
    EXPECT_EQ(pane.iWaitingForList.size(), 1u);
    // Both the d row and the a.txt row must vanish from the relisted folder, and the server log is
    // printed if they do not.
    ASSERT_TRUE(Settle([&] { return Row("d") == nullptr && Row("a.txt") == nullptr; })) << server.Log();
    EXPECT_FALSE(OnServer("start/d"));
    EXPECT_FALSE(OnServer("start/a.txt"));
    // get.txt was not in the selection and must survive, which shows that only the chosen items
    // were removed.
    EXPECT_TRUE(OnServer("start/get.txt"));
}

TEST_F(SheetAnswersPureFtpd, RefusedDownloadRemoteMoveRawCommandAndGoToFolder) {
    Connect();
    NFileBrowser& pane = *t.pane;
    QTemporaryDir local;
    FSRef ref;
    FSSpec folder;
    // The download sheet wants its destination as an FSSpec, so the temporary folder's path is
    // converted through an FSRef.
    ASSERT_EQ(FSPathMakeRef(local.path().toUtf8().constData(), &ref, nullptr), noErr);
    ASSERT_EQ(FSRefMakeFSSpec(&ref, &folder), noErr);

    // "/start/.." names no item: it is refused with its sheet and nothing starts.
    for (const char* typed : {"/start/.."}) {
        // Sheets are closed first so that SheetText afterwards reads only the refusal raised by
        // this name.
        CloseSheets(Window());
        auto* sheet = new NDownloadItem();
        sheet->InitWithNib();
        sheet->SetDestFolder(folder);
        sheet->iName = typed;
        t.document.DownloadItem(1, Context(sheet));
        sheet->Window()->deleteLater();
        // The refusal sheet quotes the typed name, and no command starts.
        EXPECT_TRUE(SheetText(Window()).contains(typed));
        EXPECT_EQ(pane.iAsyncCommand, kCmdIdle);
        CloseSheets(Window());
    }
    // Rename from the menu with a path: the item moves on the server and the folder is listed again.
    pane.SelectRowIndex(pane.GetRowIndexNamed("a.txt"), false);
    // The rename sheet opens filled with the selected item's name.
    ASSERT_TRUE(t.document.OpenRenameSheet(&pane));
    QDialog* rename = NSApplication::attachedSheet(Window());
    ASSERT_NE(rename, nullptr);
    auto* field = rename->findChild<QLineEdit*>("iNewEntryField");
    EXPECT_EQ(field->text(), "a.txt");
    // A relative path as the new name moves the file into sub instead of renaming it in place.
    field->setText("sub/a.txt");
    rename->findChild<QPushButton*>("iOkBt")->click();
    // The test waits until a.txt has left the relisted /start, and then checks the server's disk.
    ASSERT_TRUE(Settle([&] { return Row("a.txt") == nullptr; })) << server.Log();
    EXPECT_TRUE(OnServer("start/sub/a.txt"));
    EXPECT_FALSE(OnServer("start/a.txt"));

    // A raw command is sent and its reply arrives.
    auto* raw = new NGoToFolder();
    // The go-to-folder sheet is reused for the raw command, and its iName carries the command
    // text.
    raw->InitWithNib();
    raw->iName = "NOOP";
    t.document.DoRawCommand(1, Context(raw));
    raw->Window()->deleteLater();
    ASSERT_TRUE(Settle());
    // The trace must hold both the command sent and a 200 reply.
    EXPECT_TRUE(pane.iTrace->Lines().join("\n").contains("NOOP"));
    EXPECT_TRUE(pane.iTrace->Lines().join("\n").contains("200"));

    // Going to a typed folder lists it.
    auto* go = new NGoToFolder();
    go->InitWithNib();
    // An absolute path is used. Finding a.txt after the earlier move shows that the listing really
    // is of sub.
    go->iName = "/start/sub";
    t.document.ChangeDirectory(1, Context(go));
    go->Window()->deleteLater();
    ASSERT_TRUE(Settle([&] { return pane.iRemotePath == "/start/sub" && Row("a.txt") != nullptr; }))
        << pane.iRemotePath.toStdString();
}

TEST(SheetAnswersLocal, RenameOntoAnExistingNameShowsRenErrAndKeepsBothFiles) {
    DocumentTestPane t;
    QTreeView view;
    NFileBrowser& pane = *t.pane;
    pane.SetupBrowser(&view, nullptr, &t.document, true);
    t.document.recordOnly = false;
    QTemporaryDir dir;
    for (const auto& [name, bytes] : {std::pair{"one.txt", "first"}, std::pair{"two.txt", "second"}}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    FSRef ref;
    FSSpec spec;
    ASSERT_EQ(FSPathMakeRef(dir.path().toUtf8().constData(), &ref, nullptr), noErr);
    ASSERT_EQ(FSRefMakeFSSpec(&ref, &spec), noErr);
    // This lists the temporary folder in the pane, so rows exist to select.
    ASSERT_TRUE(t.document.RefreshBrowserAndCombo(&pane, &spec, QString()));
    ASSERT_NE(pane.GetRowNamed("one.txt"), nullptr);

    for (const char* target : {"two.txt", "moved.txt"}) {
        SCOPED_TRACE(target);
        pane.SelectRowIndex(pane.GetRowIndexNamed(QStringLiteral("one.txt")), false);
        ASSERT_TRUE(t.document.OpenRenameSheet(&pane));
        QDialog* sheet = NSApplication::attachedSheet(t.controller->Window());
        sheet->findChild<QLineEdit*>("iNewEntryField")->setText(target);
        sheet->findChild<QPushButton*>("iOkBt")->click();
        // With a taken name, a sheet names the target and neither file's bytes change.
        if (std::string(target) == "two.txt") {
            EXPECT_TRUE(SheetText(t.controller->Window()).contains("two.txt"));
            CloseSheets(t.controller->Window());
            QFile one(dir.filePath("one.txt")), two(dir.filePath("two.txt"));
            ASSERT_TRUE(one.open(QIODevice::ReadOnly));
            ASSERT_TRUE(two.open(QIODevice::ReadOnly));
            EXPECT_EQ(one.readAll(), "first");
            EXPECT_EQ(two.readAll(), "second");
        } else {
            // With a free name, no sheet stays open, the bytes move with the file, and the pane
            // shows the new row.
            EXPECT_EQ(NSApplication::attachedSheet(t.controller->Window()), nullptr);
            EXPECT_FALSE(QFile::exists(dir.filePath("one.txt")));
            QFile moved(dir.filePath("moved.txt"));
            ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
            EXPECT_EQ(moved.readAll(), "first");
            EXPECT_NE(pane.GetRowNamed("moved.txt"), nullptr);
        }
    }
}

// A rename whose target lies on another file system: the item is moved there by the local copier when the
// name is free, and refused with "RenErr" when it is taken, both files keeping their bytes.
TEST(SheetAnswersLocal, RenameOntoAnotherFileSystemMovesOnlyToAFreeName) {
    // The rename target is a temporary folder under /dev/shm. The test is skipped unless it can be
    // made and its st_dev differs from the ordinary temporary folder's.
    QTemporaryDir other(QStringLiteral("/dev/shm/kestrow-rename-XXXXXX"));
    QTemporaryDir dir;
    struct stat here {
    }, there{};
    if (!other.isValid() || stat(dir.path().toUtf8().constData(), &here) != 0 ||
        stat(other.path().toUtf8().constData(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    DocumentTestPane t;
    QTreeView view;
    NFileBrowser& pane = *t.pane;
    pane.SetupBrowser(&view, nullptr, &t.document, true);
    t.document.recordOnly = false;
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
    };
    ASSERT_TRUE(write(dir.filePath("one.txt"), "first"));
    ASSERT_TRUE(write(dir.filePath("two.txt"), "second"));
    // A two.txt already exists on the other file system, so the first rename meets a taken name.
    ASSERT_TRUE(write(other.filePath("two.txt"), "there"));
    FSRef ref;
    FSSpec spec;
    ASSERT_EQ(FSPathMakeRef(dir.path().toUtf8().constData(), &ref, nullptr), noErr);
    ASSERT_EQ(FSRefMakeFSSpec(&ref, &spec), noErr);
    ASSERT_TRUE(t.document.RefreshBrowserAndCombo(&pane, &spec, QString()));

    auto rename = [&](const char* name, const QString& to) {
        pane.SelectRowIndex(pane.GetRowIndexNamed(QString::fromUtf8(name)), false);
        ASSERT_TRUE(t.document.OpenRenameSheet(&pane));
        QDialog* sheet = NSApplication::attachedSheet(t.controller->Window());
        ASSERT_NE(sheet, nullptr);
        sheet->findChild<QLineEdit*>("iNewEntryField")->setText(to);
        sheet->findChild<QPushButton*>("iOkBt")->click();
    };
    // The new name is an absolute path on the other file system.
    rename("two.txt", other.filePath("two.txt"));
    EXPECT_TRUE(SheetText(t.controller->Window()).contains("two.txt"));
    CloseSheets(t.controller->Window());
    EXPECT_EQ(read(dir.filePath("two.txt")), "second");
    EXPECT_EQ(read(other.filePath("two.txt")), "there");

    rename("one.txt", other.filePath("one.txt"));
    // The move runs in the local copier and finishes later, so the test polls for up to 10 seconds
    // until the copy flag is clear and the source is gone.
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return !pane.iLocalCopyInProgress && !QFile::exists(dir.filePath("one.txt")); }, 10s));
    EXPECT_EQ(read(other.filePath("one.txt")), "first");
    // A successful move across file systems leaves no sheet attached.
    EXPECT_EQ(NSApplication::attachedSheet(t.controller->Window()), nullptr);
}

} // namespace
