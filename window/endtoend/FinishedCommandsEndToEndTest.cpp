// What the real main window does once a command on a pure-ftpd ends: a remote file's double click downloads
// it into the default download folder, a login opens the server's own local folder beside it, the default
// upload permissions are asked for with the server's answer, a refused login shows what was sent, the row
// after deleted ones takes the selection, and a download shows at once in the local pane beside it.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/prefs/PrefsKeys.h"
#include "localtools/SCEvents.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NamedImages.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "queue/QueueConstants.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NDelayedButton.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NFocusButton.h"
#include "window/NTabs.h"
#include "window/NTrace.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

std::optional<FSSpec> SpecOf(const QString& folder) {
    FSRef ref;
    FSSpec spec;
    if (FSPathMakeRef(folder.toUtf8().constData(), &ref, nullptr) != noErr ||
        FSRefMakeFSSpec(&ref, &spec) != noErr)
        return std::nullopt;
    return spec;
}

class FinishedCommandsEndToEnd : public TransferPaneWindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.MakeFolder("start"));
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
            ASSERT_TRUE(server.PutFile(std::string("start/") + name, name));
        RecordForServer(record, server, "/start");
        if (NPrefs::Shared() == nullptr)
            NPrefs::Initialize();
        prefs = std::make_unique<NPrefs>();
        TransferPaneWindowTest::SetUp();
        wc->Window()->activateWindow();
        QApplication::setActiveWindow(wc->Window());
        ShowFolder(Right(), temp.path());
    }
    void TearDown() override {
        TransferPaneWindowTest::TearDown();
        // A queued download reads these settings until its last step (the file's mode), after its bytes are
        // on disk: they go only once the queue has let go of the transfer.
        using namespace std::chrono_literals;
        EXPECT_TRUE(testenv::WaitUntil([&] { return manager->CountActiveTasks() == 0; }, 20s));
        prefs.reset();
    }

    QWidget* Window() const { return wc->Window(); }
    QDialog* Sheet() const { return NSApplication::attachedSheet(Window()); }
    // The pane's selected rows by their paths.
    static QStringList SelectedNames(const NFileBrowser* pane) {
        QStringList names;
        const auto rows = pane->VisibleRows();
        for (const int index : pane->SelectedRowIndexes())
            names << rows[static_cast<size_t>(index)]->RelativePath();
        return names;
    }
    // The login-failed sheet, once it shows; its user and password fields as they are filled.
    QDialog* LoginSheet() const {
        QDialog* sheet = nullptr;
        testenv::WaitUntil(
            [&] {
                sheet = Sheet();
                return sheet != nullptr && sheet->findChild<QLineEdit*>("iPassword") != nullptr &&
                       Left()->iAsyncCommand == kCmdIdle;
            },
            15s);
        return sheet;
    }

    CServerInfo record;
    std::unique_ptr<NPrefs> prefs;
};

TEST_F(FinishedCommandsEndToEnd, ADoubleClickOnARemoteFileDownloadsItIntoTheDefaultDownloadFolder) {
    const QString downloads = Local("downloads");
    ASSERT_TRUE(QDir().mkpath(downloads));
    prefs->SetDefDownPath(downloads);
    prefs->SetDblClickRFile(kRemFileDownload);
    Connect(Left(), server, record, "c.txt");
    DoubleClickRowAt(Left()->iBrowserTab->Outline(), Left()->GetRowIndexNamed("c.txt"));
    EXPECT_TRUE(testenv::WaitUntil([&] { return Read(downloads + "/c.txt") == "c.txt"; }, 20s))
        << server.Log();
    EXPECT_EQ(SheetText(Window()).toStdString(), "");
    // Only the file clicked went; the pane beside it was not the target.
    EXPECT_EQ(QDir(downloads).entryList(QDir::Files).join(' ').toStdString(), "c.txt");
    EXPECT_FALSE(QFile::exists(Local("c.txt")));
}

// The download folder of the settings may be gone (removed, on a disk not mounted): the double click then
// neither passes for done nor does nothing; the file arrives, in the folder that stands in for the missing
// one, or the user is told why it does not.
TEST_F(FinishedCommandsEndToEnd, ADoubleClickDownloadIntoAMissingDownloadFolderIsNotLostSilently) {
    const QString downloads = Local("gone/downloads");
    prefs->SetDefDownPath(downloads);
    prefs->SetDblClickRFile(kRemFileDownload);
    Connect(Left(), server, record, "c.txt");
    DoubleClickRowAt(Left()->iBrowserTab->Outline(), Left()->GetRowIndexNamed("c.txt"));
    EXPECT_TRUE(testenv::WaitUntil(
        [&] {
            return Read(downloads + "/c.txt") == "c.txt" ||
                   Read(prefs->DefDownPath() + "/c.txt") == "c.txt" ||
                   SheetText(Window()).contains(downloads);
        },
        20s))
        << "no file and no word: " << SheetText(Window()).toStdString() << server.Log();
}

// On a home without its download folder the first download makes it, as a desktop would; where it cannot be
// made, the sheet names the folder and why.
TEST_F(FinishedCommandsEndToEnd, ADownloadMakesTheMissingDownloadFolderOrSaysWhyItCannot) {
    const QString home = QDir::homePath();
    const QString userDirs = home + "/.config/user-dirs.dirs";
    QFile::remove(userDirs);
    QDir(home + "/Downloads").removeRecursively();
    QDir(home + "/Desktop").removeRecursively();
    prefs->SetDefDownPath(QString::fromLatin1(kNotChosenPath));
    prefs->SetDblClickRFile(kRemFileDownload);
    Connect(Left(), server, record, "c.txt");
    DoubleClickRowAt(Left()->iBrowserTab->Outline(), Left()->GetRowIndexNamed("c.txt"));
    EXPECT_TRUE(testenv::WaitUntil([&] { return Read(home + "/Downloads/c.txt") == "c.txt"; }, 20s))
        << SheetText(Window()).toStdString() << server.Log();
    EXPECT_EQ(SheetText(Window()).toStdString(), "");

    const QString blocked = home + "/blocker/Downloads";
    ASSERT_TRUE(Write(home + "/blocker", "a file"));
    ASSERT_TRUE(Write(userDirs, "XDG_DOWNLOAD_DIR=\"$HOME/blocker/Downloads\"\n"));
    prefs->SetDefDownPath(QString::fromLatin1(kNotChosenPath));
    DoubleClickRowAt(Left()->iBrowserTab->Outline(), Left()->GetRowIndexNamed("d.txt"));
    EXPECT_TRUE(testenv::WaitUntil([&] { return !SheetText(Window()).isEmpty(); }, 20s));
    const QString told = SheetText(Window());
    EXPECT_TRUE(told.contains(blocked) && told.contains(QString::fromLocal8Bit(std::strerror(ENOTDIR))))
        << told.toStdString();
    QFile::remove(userDirs);
    QFile::remove(home + "/blocker");
}

TEST_F(FinishedCommandsEndToEnd, ALoginOpensTheServersLocalFolderBesideItAndAReconnectLeavesThePaneBeside) {
    const QString own = Local("own");
    ASSERT_TRUE(QDir().mkpath(own));
    ASSERT_TRUE(Write(own + "/mine.txt", "mine"));
    const std::optional<FSSpec> spec = SpecOf(own);
    ASSERT_TRUE(spec);
    record.localset = true;
    record.local = *spec;

    // A local pane beside the server shows the folder, ".." selected.
    Connect(Left(), server, record, "a.txt");
    EXPECT_EQ(Right()->iCurrentPathString.toStdString(), own.toStdString());
    EXPECT_NE(Right()->GetRowNamed("mine.txt"), nullptr);
    testenv::Shot(Window(), "login-opens-local-folder-beside.png");

    // A silent reconnect after a lost session leaves the pane beside where the user took it.
    ShowFolder(Right(), temp.path());
    for (const pid_t session : server.Sessions())
        kill(session, SIGKILL);
    document.RefreshBrowser(Left(), true);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Left()) && Left()->Type() == kPaneRemote && Left()->GetRowNamed("a.txt"); }, 20s))
        << server.Log();
    EXPECT_EQ(Left()->iConnectType, kConnectReconnect);
    EXPECT_EQ(Right()->iCurrentPathString.toStdString(), temp.path().toStdString());

    // A remote pane beside it stays as it is: the folder gets a local tab of its own in that strip.
    CServerInfo plain;
    RecordForServer(plain, server, "/");
    Connect(Right(), server, plain, "start");
    NFileBrowser* remote = Right();
    const int tabs = wc->iRTab->Count();
    Connect(Left(), server, record, "a.txt");
    EXPECT_EQ(wc->iRTab->Count(), tabs + 1);
    EXPECT_EQ(remote->Type(), kPaneRemote);
    EXPECT_NE(remote->GetRowNamed("start"), nullptr);
    EXPECT_EQ(Right()->Type(), kPaneLocal);
    EXPECT_EQ(Right()->iCurrentPathString.toStdString(), own.toStdString());
}

TEST_F(FinishedCommandsEndToEnd, DefaultUploadPermissionsAskWithTheSheetOnceTheServerAnswered) {
    Connect(Left(), server, record, "a.txt");
    document.SetLeftBrowser(Left());
    ChooseMenuBarItem("SetDefUploadPerm:");
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && Sheet() != nullptr; }, 15s)) << server.Log();
    EXPECT_TRUE(SheetText(Window()).contains(LoadLocalized(QStringLiteral("UploadPermPrompt"))))
        << SheetText(Window()).toStdString();
    auto* mode = Sheet()->findChild<QLineEdit*>("iChmod");
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->text().size(), 3);
    testenv::Shot(Sheet(), "default-upload-permissions-sheet.png");
    const auto type = [&](const char* text) {
        mode->setFocus();
        mode->selectAll();
        QTest::keyClick(mode, Qt::Key_Backspace);
        QTest::keyClicks(mode, QString::fromLatin1(text));
    };
    // An emptied field or special bits are no mode for uploads: OK keeps the sheet and sends nothing.
    for (const char* typed : {"", "7777"}) {
        type(typed);
        Sheet()->findChild<QPushButton*>("iOkBt")->click();
        EXPECT_NE(Sheet(), nullptr) << typed;
    }
    // The boxes and the field edit one mode, which goes to the server as its mask; the pane is free again.
    type("600");
    QTest::mouseClick(Sheet()->findChild<QCheckBox*>("iMatrix3"), Qt::LeftButton);
    EXPECT_EQ(mode->text(), "640");
    Sheet()->findChild<QPushButton*>("iOkBt")->click();
    const auto trace = [&] { return Left()->iTrace->Lines().join('\n'); };
    EXPECT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && trace().contains("UMASK 137"); }, 15s))
        << trace().toStdString();
    EXPECT_EQ(Left()->Type(), kPaneRemote);

    // pure-ftpd sets no mask for a client: its refusal is told in its own words, and the sheet then offers
    // the mode uploads still get, not the one refused.
    const QStringList lines = trace().split('\n');
    const qsizetype sent = lines.indexOf(QRegularExpression(".*UMASK 137.*"));
    ASSERT_GE(sent, 0);
    const QString refusal = lines.value(sent + 1).section(' ', 1).trimmed();
    ASSERT_FALSE(refusal.isEmpty()) << trace().toStdString();
    ASSERT_TRUE(testenv::WaitUntil([&] { return Sheet() != nullptr; }, 5s)) << "the refusal went unsaid";
    EXPECT_TRUE(SheetText(Window()).contains(refusal))
        << SheetText(Window()).toStdString() << " / " << refusal.toStdString();
    testenv::Shot(Sheet(), "default-upload-permissions-refused.png");
    CloseSheets(Window(), 1);
    EXPECT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && Sheet() == nullptr; }, 15s));
    ChooseMenuBarItem("SetDefUploadPerm:");
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && Sheet() != nullptr; }, 15s)) << server.Log();
    mode = Sheet()->findChild<QLineEdit*>("iChmod");
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->text(), "644");
    Sheet()->findChild<QPushButton*>("iCancelBt")->click();
}

TEST_F(FinishedCommandsEndToEnd, ARefusedLoginShowsTheUserAndPasswordTheClientSentForRetry) {
    record.pass = "wrong-first";
    document.ConnectFtpClient(Left(), &record, kConnectNew);
    struct Try {
        std::string shownUser, shownPassword; // what the sheet shows of the refused try
        std::string user, password;           // what the user types next
    };
    const Try tries[] = {{server.User(), "wrong-first", "nobody", "wrong-second"},
                         {"nobody", "wrong-second", server.User(), server.Password()}};
    for (const Try& t : tries) {
        SCOPED_TRACE(t.shownUser + " " + t.shownPassword);
        QDialog* sheet = LoginSheet();
        ASSERT_NE(sheet, nullptr) << server.Log();
        auto* user = sheet->findChild<QLineEdit*>("iUser");
        auto* password = sheet->findChild<QLineEdit*>("iPassword");
        EXPECT_EQ(user->text().toStdString(), t.shownUser);
        EXPECT_EQ(password->text().toStdString(), t.shownPassword);
        if (t.shownUser == "nobody")
            testenv::Shot(sheet, "login-refused-shows-what-was-sent.png");
        user->setText(QString::fromStdString(t.user));
        password->setText(QString::fromStdString(t.password));
        sheet->findChild<QPushButton*>("iOkBt")->click();
    }
    EXPECT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && Left()->GetRowNamed("a.txt"); }, 15s))
        << server.Log();
    EXPECT_EQ(Left()->Type(), kPaneRemote);
}

TEST_F(FinishedCommandsEndToEnd, TheRowAfterTheDeletedOnesTakesTheSelection) {
    Connect(Left(), server, record, "a.txt");
    document.SetLeftBrowser(Left());
    struct Case {
        QStringList deleted;
        QString selected; // afterwards
    };
    // The row after the last deleted one; at the end of the list, the one before the first.
    const Case cases[] = {{{"b.txt"}, "c.txt"}, {{"a.txt", "d.txt"}, "e.txt"}, {{"e.txt"}, "c.txt"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deleted.join(' ').toStdString());
        Select(Left(), c.deleted);
        QTest::keyClick(Left()->iBrowserTab->Outline(), Qt::Key_Delete);
        ASSERT_NE(Sheet(), nullptr);
        CloseSheets(Window(), kAnswerGoOn);
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return Idle(Left()) && Left()->GetRowNamed(c.deleted.first()) == nullptr; }, 15s))
            << server.Log();
        EXPECT_EQ(SelectedNames(Left()).join(' ').toStdString(), c.selected.toStdString());
        if (c.deleted.size() > 1)
            testenv::Shot(Window(), "row-after-remote-delete.png");
    }
}

TEST_F(FinishedCommandsEndToEnd, ADownloadShowsInTheLocalPaneBesideItWithoutTheFolderWatcher) {
    Connect(Left(), server, record, "a.txt");
    document.SetLeftBrowser(Left());
    struct Road {
        const char* name;
        const char* file;
        std::function<void()> start;
        bool atOnce; // by the command's end itself; a queued one refreshes on the next turn of the loop
    };
    const Road roads[] = {
        {"the pane's own download", "b.txt",
         [&] {
             ChooseMenuBarItem("DownloadFileOrFolder:");
             ASSERT_NE(Sheet(), nullptr);
             Sheet()->findChild<QLineEdit*>("iSrcItem")->setText(QStringLiteral("/start/b.txt"));
             Sheet()->findChild<QPushButton*>("iOkBt")->click();
             ASSERT_EQ(Left()->iAsyncCommand, kCmdDownload);
         },
         true},
        {"a queued download", "c.txt",
         [&] {
             Select(Left(), {"c.txt"});
             QTest::mouseClick(wc->iCopyBtn, Qt::LeftButton);
             ASSERT_EQ(manager->Count(), 1);
         },
         false},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // Only the end of the download may list the folder again.
        Right()->Watcher()->StopWatchingPaths();
        road.start();
        ASSERT_FALSE(HasFatalFailure());
        const QString arrived = Local(QString::fromLatin1(road.file));
        ASSERT_TRUE(testenv::WaitUntil(
            [&] {
                return Idle(Left()) && Read(arrived) == road.file &&
                       (manager->Count() == 0 || queue::IsFinished(manager->RowAt(0)->State()));
            },
            15s))
            << server.Log();
        if (road.atOnce)
            EXPECT_NE(Right()->GetRowNamed(road.file), nullptr);
        else
            EXPECT_TRUE(testenv::WaitUntil([&] { return Right()->GetRowNamed(road.file) != nullptr; }, 2s));
    }
}

} // namespace

namespace {

// A tab opened for a server that then cannot be reached, or refuses the login, goes back to the disks once
// the failure is cancelled, and its tab says so: the disks' title and the computer's icon, not the server's
// name and protocol; its Back, Up and favourites buttons stay.
TEST_F(FinishedCommandsEndToEnd, ANewTabWhoseLoginFailedNamesTheDisksItShowsAfterCancel) {
    struct Case {
        const char* name;
        int protocol;
        const char* addr; // none: the server's own
        const char* password;
    };
    const Case cases[] = {{"nothing listens", kServerProtocolFtp, "127.0.0.1:1", nullptr},
                          {"the login is refused", kServerProtocolFtp, nullptr, "wrong"},
                          {"nothing listens for SSH", kServerProtocolSftp, "127.0.0.1:1", nullptr}};
    const QImage computer = NamedImages::ImageNamed(QStringLiteral("comp")).pixmap(16).toImage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CServerInfo bad = record;
        bad.protocol = c.protocol;
        if (c.addr != nullptr)
            bad.addr = c.addr;
        if (c.password != nullptr)
            bad.pass = c.password;
        NFileBrowser* pane =
            document.CreateNewTab(QStringLiteral("Test server"), wc->iLTab, false, QString());
        ASSERT_EQ(pane, Left());
        document.ConnectFtpClient(pane, &bad, kConnectNew);
        ASSERT_TRUE(testenv::WaitUntil([&] { return Sheet() != nullptr; }, 20s)) << server.Log();
        CloseSheets(Window(), kAnswerStop); // Cancel
        ASSERT_TRUE(testenv::WaitUntil([&] { return Sheet() == nullptr && Idle(pane); }, 10s));

        NBrowserView* view = wc->iLTab->SelectedTab();
        EXPECT_EQ(pane->Type(), kPaneLocal);
        EXPECT_EQ(view->Title().toStdString(),
                  LoadLocalized(QString::fromLatin1(kMyComputerKey)).toStdString());
        EXPECT_EQ(view->pIcon().pixmap(16).toImage(), computer);
        for (QWidget* button : {static_cast<QWidget*>(view->iBack), static_cast<QWidget*>(view->iUp),
                                static_cast<QWidget*>(view->iFavor)})
            EXPECT_TRUE(button->isVisible());
    }
}

} // namespace
