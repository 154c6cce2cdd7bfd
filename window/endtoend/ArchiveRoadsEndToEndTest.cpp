// The roads into and out of an archive shown in a pane of the real main window: the archive is made here with
// the zip tool, the left pane opens it with a double click, files are dropped onto it, members go to a local
// folder or to pure-ftpd by the menu bar's Copy to Other Pane and by a drop, are opened with a double click
// and are deleted by Edit > Delete and by a drag to the Trash. File > Compress and File > Expand make and
// expand archives of a local pane through their panels. Adding to a compressed tar archive ends in the
// tool's own refusal, with the archive unchanged. The commands no archive pane does yet say so instead of
// asking and then doing nothing.
#include "document/DocumentConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NFocusButton.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"
#include "window/endtoend/PaneWindowTest.h"
#include "window/endtoend/PathControlClicks.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include "platform/appkit/NSPopUpButton.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class ArchiveRoadsEndToEnd : public TransferPaneWindowTest {
protected:
    void SetUp() override {
        TransferPaneWindowTest::SetUp();
        const QDir source(Local("source"));
        ASSERT_TRUE(source.mkpath("docs"));
        ASSERT_TRUE(Write(source.filePath("docs/readme.txt"), "read me"));
        ASSERT_TRUE(Write(source.filePath("top.txt"), "top of the archive"));
        QProcess zip;
        zip.setWorkingDirectory(source.path());
        zip.start("zip", {"-q", "-r", Local("pack.zip"), "docs", "top.txt"});
        ASSERT_TRUE(zip.waitForFinished(20000));
        ASSERT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().toStdString();
        ASSERT_TRUE(QDir(source).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(Local("out")));
        archiveBytes = FileBytes(Local("pack.zip"));
        ShowFolder(Left(), temp.path());
        ShowFolder(Right(), Local("out"));
        OpenArchive();
    }
    void TearDown() override {
        CloseSheets(wc->Window());
        for (NFileBrowser* pane : {Left(), Right()})
            testenv::WaitUntil([&] { return Idle(pane); }, 15s);
        document.iOpenLocalFile = nullptr;
        NFileBrowser::PromiseDragSourcePane = nullptr;
    }

    void DoubleClick(NFileBrowser* pane, const QString& name) {
        const int index = pane->GetRowIndexNamed(name);
        ASSERT_GE(index, 0) << name.toStdString();
        DoubleClickRowAt(pane->Browser(), index);
    }
    void OpenArchive() {
        DoubleClick(Left(), "pack.zip");
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return Idle(Left()) && Left()->GetRowNamed("top.txt") != nullptr; }, 15s));
        ASSERT_NE(Left()->ContainsZipListing(), nullptr);
    }
    QString SheetShown() const { return SheetText(wc->Window()); }
    // Runs the tool in the folder; its output, or what it said on failure after "failed: ".
    static QString Run(const QString& folder, const QString& tool, const QStringList& args) {
        QProcess process;
        process.setWorkingDirectory(folder);
        process.start(tool, args);
        if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            return "failed: " + QString::fromLocal8Bit(process.readAllStandardError());
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    }
    // The panel the window shows, once it shows one.
    QFileDialog* Panel() const {
        testenv::WaitUntil(
            [&] { return qobject_cast<QFileDialog*>(NSApplication::attachedSheet(wc->Window())) != nullptr; },
            5s);
        return qobject_cast<QFileDialog*>(NSApplication::attachedSheet(wc->Window()));
    }
    // Types the name into the panel's name field, as the keyboard does, and presses the button titled so.
    static void TypeAndPress(QFileDialog* panel, const QString& name, const QString& button) {
        TypeName(panel, name);
        Press(panel, button);
    }
    static void TypeName(QFileDialog* panel, const QString& name) {
        auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(field, nullptr);
        QApplication::setActiveWindow(panel);
        field->setFocus();
        testenv::WaitUntil([&] { return field->hasFocus(); }, 2s);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, name);
    }
    static void Press(QFileDialog* panel, const QString& button) {
        auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QPushButton* press = nullptr;
        for (QPushButton* each :
             panel->findChildren<QDialogButtonBox*>().value(0)->findChildren<QPushButton*>())
            if (each->text() == button)
                press = each;
        ASSERT_NE(press, nullptr) << button.toStdString();
        testenv::WaitUntil([&] { return press->isEnabled(); }, 2s);
        ASSERT_TRUE(press->isEnabled()) << button.toStdString() << " for " << field->text().toStdString();
        QTest::mouseClick(press, Qt::LeftButton);
    }
    // Chooses the kind in the panel's archive options, as the pop-up's menu does.
    void ChooseKind(const char* extension) {
        ASSERT_NE(wc->iZipType, nullptr);
        for (QAction* item : wc->iZipType->Menu()->actions())
            if (item->text() == QLatin1String(extension)) {
                item->trigger();
                return;
            }
        ADD_FAILURE() << "no kind " << extension;
    }
    // Presses the button titled so on the sheet the window shows.
    void PressSheetButton(const QString& title) {
        ASSERT_TRUE(
            testenv::WaitUntil([&] { return NSApplication::attachedSheet(wc->Window()) != nullptr; }, 5s));
        QDialog* sheet = NSApplication::attachedSheet(wc->Window());
        for (QPushButton* each : sheet->findChildren<QPushButton*>())
            if (each->text() == title && each->isVisible()) {
                QTest::mouseClick(each, Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no button " << title.toStdString() << " on " << SheetShown().toStdString();
    }
    // The archive's member names as zipinfo lists them.
    QStringList Members(const QString& archive) const {
        return Run(temp.path(), "zipinfo", {"-1", archive}).split('\n', Qt::SkipEmptyParts);
    }
    // An error sheet's title and the text of its list.
    QString ErrorShown() const {
        QDialog* sheet = NSApplication::attachedSheet(wc->Window());
        QPlainTextEdit* list = sheet != nullptr ? sheet->findChild<QPlainTextEdit*>() : nullptr;
        return SheetShown() + QLatin1Char('\n') + (list != nullptr ? list->toPlainText() : QString());
    }

    QByteArray archiveBytes;
};

TEST_F(ArchiveRoadsEndToEnd, CommandsNoArchivePaneDoesYetSayTheyAreNotAvailable) {
    struct Case {
        const char* what;
        std::function<void()> command;
    };
    const std::vector<Case> cases{
        {"a paste of a file cut in the other pane",
         [&] {
             ASSERT_TRUE(Right()->writeItems({Right()->GetRowNamed("cut.txt")}, nullptr, true));
             EXPECT_FALSE(Left()->PasteFromClipboard());
         }},
        {"rename", [&] { document.RenameItem(Left()); }},
        {"new folder", [&] { document.NewFolder(Left()); }},
    };
    ASSERT_TRUE(Write(Local("out/cut.txt"), "cut"));
    ShowFolder(Right(), Local("out"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Select(Left(), {"top.txt"});
        c.command();
        // The answer comes before any question: there is nothing to confirm.
        EXPECT_TRUE(SheetShown().contains("not available yet")) << SheetShown().toStdString();
        EXPECT_FALSE(SheetShown().contains("cannot be undone")) << SheetShown().toStdString();
        CloseSheets(wc->Window());
        EXPECT_EQ(FileBytes(Local("pack.zip")), archiveBytes);
        EXPECT_NE(Left()->GetRowNamed("top.txt"), nullptr);
        EXPECT_FALSE(Left()->EditInProgress());
        EXPECT_TRUE(Idle(Left()));
    }
    EXPECT_EQ(FileBytes(Local("out/cut.txt")), "cut");
}

// tar refuses to change a compressed tar archive: a drop onto one and Copy to Other Pane into it run, and
// the end of each says what tar said, with the archive and the dropped file as they were.
TEST_F(ArchiveRoadsEndToEnd, AddingToACompressedTarArchiveReportsWhatTarSaidAndChangesNothing) {
    QProcess tar;
    tar.setWorkingDirectory(Local("out"));
    ASSERT_TRUE(Write(Local("out/inside.txt"), "inside"));
    tar.start("tar", {"-czf", Local("pack.tgz"), "inside.txt"});
    ASSERT_TRUE(tar.waitForFinished(20000));
    ASSERT_EQ(tar.exitCode(), 0);
    const QByteArray before = FileBytes(Local("pack.tgz"));
    ASSERT_TRUE(Write(Local("out/more.txt"), "more"));
    ShowFolder(Right(), Local("out"));
    // The left pane leaves the ZIP archive and opens the compressed tar one.
    QTest::mouseClick(Left()->iBrowserTab->iUp, Qt::LeftButton);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && Left()->GetRowNamed("pack.tgz"); }, 15s));
    DoubleClick(Left(), "pack.tgz");
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && Left()->GetRowNamed("inside.txt"); }, 15s));

    struct Case {
        const char* what;
        std::function<void()> add;
    };
    const std::vector<Case> cases{
        {"a drop",
         [&] {
             QMimeData drag;
             drag.setUrls({QUrl::fromLocalFile(Local("out/more.txt"))});
             EXPECT_NE(Drop(Left(), PointOf(Left(), QString()), &drag), Qt::IgnoreAction);
         }},
        {"Copy to Other Pane",
         [&] {
             Select(Right(), {"more.txt"});
             Right()->iBrowserTab->Outline()->setFocus();
             document.UpDownCopy(Right());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.add();
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return Idle(Left()) && ErrorShown().contains("Cannot update compressed archives"); }, 15s))
            << ErrorShown().toStdString();
        EXPECT_TRUE(ErrorShown().contains("pack.tgz: tar: Cannot update")) << ErrorShown().toStdString();
        CloseSheets(wc->Window());
        EXPECT_EQ(FileBytes(Local("pack.tgz")), before);
        EXPECT_EQ(FileBytes(Local("out/more.txt")), "more");
        EXPECT_NE(Left()->GetRowNamed("inside.txt"), nullptr);
        EXPECT_EQ(Left()->GetRowNamed("more.txt"), nullptr);
    }
}

// Members go into the local pane's folder by a drag onto its list and by Copy to Other Pane.
TEST_F(ArchiveRoadsEndToEnd, DragAndCopyToOtherPaneTakeMembersIntoTheLocalPanesFolder) {
    QMimeData drag;
    ASSERT_TRUE(Left()->writeItems({Left()->GetRowNamed("top.txt")}, &drag));
    EXPECT_EQ(Drop(Right(), PointOf(Right(), QString()), &drag), Qt::CopyAction);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            return Idle(Left()) && FileBytes(Local("out/top.txt")) == "top of the archive" &&
                   Right()->GetRowNamed("top.txt") != nullptr;
        },
        15s))
        << SheetShown().toStdString();

    Select(Left(), {"docs"});
    Left()->Browser()->setFocus();
    ChooseMenuBarItem("UpDownCopy:");
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Left()) && FileBytes(Local("out/docs/readme.txt")) == "read me"; }, 15s))
        << SheetShown().toStdString();
    EXPECT_EQ(FileBytes(Local("pack.zip")), archiveBytes);
}

// A member that would replace a file asks first. Meanwhile the destination pane shows no folder of the
// extraction's own, and once the question is answered with Skip it lists the folder as it is.
TEST_F(ArchiveRoadsEndToEnd, TheDestinationPaneNeverShowsTheExtractionsWorkFolder) {
    UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), true);
    const auto restore =
        qScopeGuard([] { UserDefaults::Standard().RemoveObject(QStringLiteral("warnExisting")); });
    ASSERT_TRUE(Write(Local("out/top.txt"), "already here"));
    ShowFolder(Right(), Local("out"));
    const auto workRows = [&] {
        QStringList found;
        for (const NFileBrowserRow* row : Right()->VisibleRows())
            if (row->iName.contains(QLatin1String("tar.")))
                found << row->iName;
        return found;
    };
    QMimeData drag;
    ASSERT_TRUE(Left()->writeItems({Left()->GetRowNamed("top.txt")}, &drag));
    EXPECT_EQ(Drop(Right(), PointOf(Right(), QString()), &drag), Qt::CopyAction);
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return NSApplication::attachedSheet(wc->Window()) != nullptr; }, 15s));
    // What the folder's watch heard so far is in the pane.
    ASSERT_NE(Right()->Watcher(), nullptr);
    Right()->Watcher()->FlushEventStreamSync();
    ASSERT_TRUE(testenv::WaitUntil([&] { return !Right()->FolderFillRunning(); }, 5s));
    EXPECT_EQ(workRows(), QStringList());
    PressSheetButton(LoadLocalized(QStringLiteral("BtnSkip")));
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Left()) && Idle(Right()) && !Right()->FolderFillRunning(); }, 15s));
    EXPECT_EQ(workRows(), QStringList());
    EXPECT_EQ(QDir(Local("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"top.txt"}));
    EXPECT_EQ(FileBytes(Local("out/top.txt")), "already here");
    EXPECT_NE(Right()->GetRowNamed("top.txt"), nullptr);
}

TEST_F(ArchiveRoadsEndToEnd, CopyToOtherPaneAndADropUploadMembersToAnFtpPane) {
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("in"));
    ASSERT_TRUE(server.PutFile("in/there.txt", "there"));
    const QString root = QString::fromStdString(server.Root());
    Connect(Right(), server, "/in", "there.txt");

    Select(Left(), {"top.txt"});
    ChooseMenuBarItem("UpDownCopy:");
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return FileBytes(root + "/in/top.txt") == "top of the archive"; }, 30s))
        << SheetShown().toStdString() << server.Log();
    // The server pane waited for the members, lists its folder with them, and is free again: a drop onto a
    // pane still listing is refused.
    EXPECT_TRUE(
        testenv::WaitUntil([&] { return Idle(Right()) && Right()->GetRowNamed("top.txt") != nullptr; }, 15s));

    // A member dragged from inside a folder of the archive onto the server's list.
    DoubleClick(Left(), "docs");
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Left()) && Left()->GetRowNamed("readme.txt") != nullptr; }, 15s));
    QMimeData drag;
    ASSERT_TRUE(Left()->writeItems({Left()->GetRowNamed("readme.txt")}, &drag));
    EXPECT_EQ(Drop(Right(), PointOf(Right(), QString()), &drag), Qt::CopyAction);
    ASSERT_TRUE(testenv::WaitUntil([&] { return FileBytes(root + "/in/readme.txt") == "read me"; }, 30s))
        << SheetShown().toStdString() << server.Log();
}

// Members dragged onto a server pane of another window go to that pane's folder, as they do in one window.
TEST_F(ArchiveRoadsEndToEnd, MembersDroppedOnAServerPaneOfAnotherWindowAreUploadedThere) {
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("in"));
    ASSERT_TRUE(server.PutFile("in/there.txt", "there"));
    const QString root = QString::fromStdString(server.Root());
    // The pane beside the archive shows a local folder: only the other window's pane is a server's.
    NDocument other;
    other.MakeWindowControllers();
    other.WC()->Window()->resize(1000, 600);
    other.WC()->Window()->show();
    NFileBrowser* far = other.WC()->iRTab->SelectedTab()->FBrowser();
    CServerInfo record;
    RecordForServer(record, server, "/in");
    other.ConnectFtpClient(far, &record, kConnectNew);
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return Idle(far) && far->GetRowNamed("there.txt") != nullptr; }, 15s))
        << server.Log();

    QMimeData drag;
    ASSERT_TRUE(Left()->writeItems({Left()->GetRowNamed("top.txt")}, &drag));
    EXPECT_EQ(Drop(far, PointOf(far, QString()), &drag), Qt::CopyAction);
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return FileBytes(root + "/in/top.txt") == "top of the archive"; }, 30s))
        << SheetShown().toStdString() << server.Log();
    EXPECT_TRUE(testenv::WaitUntil([&] { return Idle(far) && far->GetRowNamed("top.txt") != nullptr; }, 15s));
    EXPECT_TRUE(SheetShown().isEmpty()) << SheetShown().toStdString();
    other.Stop(true, far, true);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(far); }, 10s));
    CloseSheets(other.WC()->Window());
}

TEST_F(ArchiveRoadsEndToEnd, ADoubleClickOnAMemberOpensItWithTheDesktopsApplication) {
    QStringList opened;
    document.iOpenLocalFile = [&](const QUrl& url) {
        opened << url.toLocalFile();
        return true;
    };
    DoubleClick(Left(), "top.txt");
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && !opened.isEmpty(); }, 15s))
        << SheetShown().toStdString();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(QFileInfo(opened.front()).fileName(), "top.txt");
    EXPECT_EQ(FileBytes(opened.front()), "top of the archive");
    // Return on a row is the same as a double click.
    opened.clear();
    Select(Left(), {"top.txt"});
    Left()->Browser()->setFocus();
    QTest::keyClick(Left()->Browser(), Qt::Key_Return);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && !opened.isEmpty(); }, 15s));
    EXPECT_EQ(FileBytes(opened.front()), "top of the archive");
}

TEST_F(ArchiveRoadsEndToEnd, ALocalFileNoApplicationOpensIsNamedInAnAlert) {
    ASSERT_TRUE(Write(Local("out/bundle.tar.bz2"), "not really"));
    ShowFolder(Right(), Local("out"));
    // The desktop knows no application for the file.
    document.iOpenLocalFile = [](const QUrl&) { return false; };
    DoubleClick(Right(), "bundle.tar.bz2");
    ASSERT_TRUE(testenv::WaitUntil([&] { return !SheetShown().isEmpty(); }, 5s));
    EXPECT_TRUE(SheetShown().contains("bundle.tar.bz2")) << SheetShown().toStdString();
}

// File > Compress on two files of a local pane: a ZIP with a password, then a compressed tar archive, each
// named in the save panel, which adds the chosen kind's extension to a name without it.
TEST_F(ArchiveRoadsEndToEnd, CompressMakesAPasswordZipAndATgzOfTheChosenFiles) {
    ASSERT_TRUE(Write(Local("out/a.txt"), "first file"));
    ASSERT_TRUE(Write(Local("out/b.txt"), "second file"));
    ShowFolder(Right(), Local("out"));
    struct Case {
        const char* kind;
        QString typed, made;
        const char* password; // null: the switch stays off
    };
    const Case cases[] = {
        {"zip", "two.parts", "two.parts.zip", "s3cret pass"},
        {"tgz", "bundle.tgz", "bundle.tgz", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Select(Right(), {"a.txt", "b.txt"});
        Right()->Browser()->setFocus();
        ChooseMenuBarItem("Pack:");
        QFileDialog* panel = Panel();
        ASSERT_NE(panel, nullptr) << SheetShown().toStdString();
        EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(QFileInfo(panel->directory().path()).canonicalFilePath(),
                  QFileInfo(Local("out")).canonicalFilePath());
        // The first chosen name without its extension is offered.
        EXPECT_EQ(panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), "a");
        ASSERT_TRUE(wc->iZipView && wc->iZipView->isVisibleTo(panel));
        ChooseKind(c.kind);
        const bool zip = QLatin1String(c.kind) == QLatin1String("zip");
        EXPECT_EQ(wc->iZipPassSwitch->isEnabled(), zip);
        EXPECT_EQ(wc->iZipComprLevel->isEnabled(), zip);
        EXPECT_EQ(wc->iZipComprLevelValue->text(), zip ? "6" : "");
        if (c.password != nullptr) {
            EXPECT_FALSE(wc->iZipPassword->isEnabled());
            QTest::mouseClick(wc->iZipPassSwitch, Qt::LeftButton, {},
                              QPoint(5, wc->iZipPassSwitch->height() / 2));
            ASSERT_TRUE(wc->iZipPassword->isEnabled());
            QTest::keyClicks(wc->iZipPassword, QString::fromLatin1(c.password));
        }
        if (zip)
            testenv::Shot(panel, "zpack-compress-panel.png");
        TypeAndPress(panel, c.typed, LoadLocalized(QStringLiteral("BtnPack")));
        ASSERT_TRUE(
            testenv::WaitUntil([&] { return Idle(Right()) && Right()->GetRowNamed(c.made) != nullptr; }, 20s))
            << SheetShown().toStdString();
        const QString made = Local("out/" + c.made);
        if (zip) {
            EXPECT_EQ(Members(made), QStringList({"a.txt", "b.txt"}));
            EXPECT_EQ(Run(temp.path(), "unzip", {"-P", c.password, "-p", made, "b.txt"}), "second file");
            EXPECT_TRUE(Run(temp.path(), "unzip", {"-P", "wrong", "-t", made}).startsWith("failed"));
        } else {
            EXPECT_EQ(Run(temp.path(), "tar", {"-tzf", made}), "a.txt\nb.txt\n");
        }
        EXPECT_FALSE(wc->iZipView->isVisible());
        EXPECT_TRUE(wc->iZipPassword->text().isEmpty());
    }
    EXPECT_EQ(FileBytes(Local("out/a.txt")), "first file");
}

// A name typed with one kind's extension takes the kind chosen after it: the extension is the kind's, never
// two of them.
TEST_F(ArchiveRoadsEndToEnd, ChangingTheKindReplacesTheKindsExtensionOfTheTypedName) {
    ASSERT_TRUE(Write(Local("out/a.txt"), "first file"));
    ShowFolder(Right(), Local("out"));
    struct Case {
        QString typed;
        const char* kind;
        QString shown;
        const char* list; // tar's listing option for the kind made
    };
    const Case cases[] = {
        {"four.tar", "tgz", "four.tgz", "-tzf"},
        {"five.zip", "tar", "five.tar", "-tf"},
        {"six.notes", "tbz", "six.notes", "-tjf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        Select(Right(), {"a.txt"});
        Right()->Browser()->setFocus();
        ChooseMenuBarItem("Pack:");
        QFileDialog* panel = Panel();
        ASSERT_NE(panel, nullptr) << SheetShown().toStdString();
        ChooseKind("zip");
        TypeName(panel, c.typed);
        ChooseKind(c.kind);
        EXPECT_EQ(panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text(), c.shown);
        Press(panel, LoadLocalized(QStringLiteral("BtnPack")));
        const QString made = c.shown.endsWith(QLatin1Char('.') + QLatin1String(c.kind))
                                 ? c.shown
                                 : c.shown + QLatin1Char('.') + QLatin1String(c.kind);
        ASSERT_TRUE(
            testenv::WaitUntil([&] { return Idle(Right()) && Right()->GetRowNamed(made) != nullptr; }, 20s))
            << SheetShown().toStdString();
        EXPECT_EQ(Run(Local("out"), "tar", {c.list, made}), "a.txt\n");
    }
}

// File > Compress into a folder no archive can be made in (a volume mounted read-only): the window says so,
// and the pane is free again.
TEST_F(ArchiveRoadsEndToEnd, CompressIntoAFolderThatTakesNoArchiveSaysSo) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a volume needs root";
    ASSERT_TRUE(Write(Local("out/a.txt"), "first file"));
    const QString readOnly = Local("ro");
    ASSERT_TRUE(QDir().mkpath(readOnly));
    ASSERT_EQ(::mount("kestrowtmp", QFile::encodeName(readOnly).constData(), "tmpfs", MS_RDONLY, "size=64k"),
              0)
        << errno;
    struct Unmount {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{readOnly};
    ShowFolder(Right(), Local("out"));
    Select(Right(), {"a.txt"});
    Right()->Browser()->setFocus();
    ChooseMenuBarItem("Pack:");
    QFileDialog* panel = Panel();
    ASSERT_NE(panel, nullptr) << SheetShown().toStdString();
    ChooseKind("tgz");
    TypeAndPress(panel, readOnly + "/made.tgz", LoadLocalized(QStringLiteral("BtnPack")));
    EXPECT_TRUE(testenv::WaitUntil([&] { return Idle(Right()) && !SheetShown().isEmpty(); }, 10s))
        << "nothing said";
    EXPECT_TRUE(ErrorShown().contains("made.tgz: " + QString::fromLocal8Bit(std::strerror(EROFS))))
        << ErrorShown().toStdString();
    EXPECT_FALSE(QFileInfo::exists(readOnly + "/made.tgz"));
    EXPECT_FALSE(Right()->iLocalZipInProgress);
    CloseSheets(wc->Window());
}

// File > Expand on a ZIP of a local pane: the whole archive goes into a new folder named after it in the
// folder chosen in the panel.
TEST_F(ArchiveRoadsEndToEnd, ExpandTakesTheWholeArchiveIntoTheChosenFolder) {
    ShowFolder(Right(), temp.path());
    Select(Right(), {"pack.zip"});
    Right()->Browser()->setFocus();
    ChooseMenuBarItem("Unpack:");
    QFileDialog* panel = Panel();
    ASSERT_NE(panel, nullptr) << SheetShown().toStdString();
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    TypeAndPress(panel, Local("out"), LoadLocalized(QStringLiteral("BtnUnpack")));
    QString made;
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            const QStringList found = QDir(Local("out")).entryList({"pack.zip_*"}, QDir::Dirs);
            made = found.isEmpty() ? QString() : Local("out/" + found.front());
            return Idle(Right()) && !made.isEmpty() && FileBytes(made + "/docs/readme.txt") == "read me";
        },
        20s))
        << SheetShown().toStdString();
    EXPECT_EQ(FileBytes(made + "/top.txt"), "top of the archive");
    EXPECT_EQ(FileBytes(Local("pack.zip")), archiveBytes);
}

// Files dropped from another program onto the archive's list go into the archive, and the pane lists it
// again with them.
TEST_F(ArchiveRoadsEndToEnd, FilesDroppedOnTheArchiveAreAddedAndListed) {
    ASSERT_TRUE(Write(Local("out/added.txt"), "added by a drop"));
    ASSERT_TRUE(QDir().mkpath(Local("out/more")));
    ASSERT_TRUE(Write(Local("out/more/inner.txt"), "inner"));
    ShowFolder(Right(), Local("out"));
    QMimeData drag;
    drag.setUrls({QUrl::fromLocalFile(Local("out/added.txt")), QUrl::fromLocalFile(Local("out/more"))});
    EXPECT_EQ(Drop(Left(), PointOf(Left(), QString()), &drag), Qt::CopyAction);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Left()) && Left()->GetRowNamed("added.txt") && Left()->GetRowNamed("more"); }, 20s))
        << SheetShown().toStdString();
    EXPECT_NE(Left()->GetRowNamed("top.txt"), nullptr);
    testenv::Shot(wc->Window(), "zpack-archive-after-drop.png");
    EXPECT_EQ(Run(temp.path(), "unzip", {"-p", Local("pack.zip"), "added.txt"}), "added by a drop");
    EXPECT_EQ(Run(temp.path(), "unzip", {"-p", Local("pack.zip"), "more/inner.txt"}), "inner");
    // The dropped files stay where they were.
    EXPECT_EQ(FileBytes(Local("out/added.txt")), "added by a drop");
}

// Edit > Delete on a member and on a folder, and a member dragged to the Trash: each asks first, then the
// members leave the archive and the pane lists it again.
TEST_F(ArchiveRoadsEndToEnd, DeleteTakesMembersAndFoldersOutOfTheArchive) {
    ASSERT_TRUE(Write(Local("out/keep.txt"), "keep"));
    ASSERT_TRUE(Write(Local("out/also.txt"), "also"));
    ASSERT_EQ(Run(Local("out"), "zip", {"-q", Local("pack.zip"), "keep.txt", "also.txt"}), "");
    document.RefreshBrowser(Left(), true);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && Left()->GetRowNamed("keep.txt"); }, 15s));
    struct Case {
        const char* what;
        const char* row;
        std::function<void()> command;
        QStringList left;
    };
    const std::vector<Case> cases{
        {"a member by Edit > Delete",
         "top.txt",
         [&] { ChooseMenuBarItem("DeleteItem:"); },
         {"docs/", "docs/readme.txt", "keep.txt", "also.txt"}},
        {"a folder by Edit > Delete",
         "docs",
         [&] { ChooseMenuBarItem("DeleteItem:"); },
         {"keep.txt", "also.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Select(Left(), {c.row});
        Left()->Browser()->setFocus();
        c.command();
        EXPECT_TRUE(SheetShown().contains(c.row)) << SheetShown().toStdString();
        PressSheetButton(LoadLocalized(QStringLiteral("BtnOK")));
        ASSERT_TRUE(
            testenv::WaitUntil([&] { return Idle(Left()) && Left()->GetRowNamed(c.row) == nullptr; }, 20s))
            << SheetShown().toStdString();
        EXPECT_EQ(Members(Local("pack.zip")), c.left);
        EXPECT_NE(Left()->GetRowNamed("keep.txt"), nullptr);
    }
    // A member dragged to the Trash: asked about with the other question, then gone as well.
    std::vector<NFileBrowserRow*> rows{Left()->GetRowNamed("keep.txt")};
    ASSERT_NE(rows.front(), nullptr);
    document.DeleteDraggedItems(&rows, Left());
    PressSheetButton(LoadLocalized(QStringLiteral("BtnOK")));
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && !Left()->GetRowNamed("keep.txt"); }, 20s))
        << SheetShown().toStdString();
    EXPECT_EQ(Members(Local("pack.zip")), QStringList{"also.txt"});
    EXPECT_EQ(FileBytes(Local("out/keep.txt")), "keep");
}

// The folder that holds the archive changes under the pane: a deletion from the archive rewrites the archive
// there, and anything else may write there at any time. After the archive was listed again, by a deletion or
// by Refresh, the pane stays in the archive and lists its members, never the holding folder's files.
TEST_F(ArchiveRoadsEndToEnd, ChangesInTheArchivesFolderLeaveThePaneListingTheArchive) {
    ASSERT_TRUE(QDir().mkpath(Local("tarred/docs")));
    ASSERT_TRUE(Write(Local("tarred/docs/readme.txt"), "read me"));
    ASSERT_TRUE(Write(Local("tarred/top.txt"), "top"));
    ASSERT_EQ(Run(Local("tarred"), "tar", {"-cf", Local("pack.tar"), "docs", "top.txt"}), "");
    ASSERT_TRUE(QDir(Local("tarred")).removeRecursively());
    struct Case {
        const char* what;
        const char* archive;
        std::function<void()> change;
    };
    const auto deleteTopRow = [&] {
        const std::vector<NFileBrowserRow*> rows = Left()->VisibleRows();
        ASSERT_FALSE(rows.empty());
        ASSERT_EQ(rows.front()->iName, "docs");
        Select(Left(), {"docs"});
        Left()->Browser()->setFocus();
        ChooseMenuBarItem("DeleteItem:");
        PressSheetButton(LoadLocalized(QStringLiteral("BtnOK")));
        ASSERT_TRUE(
            testenv::WaitUntil([&] { return Idle(Left()) && Left()->GetRowNamed("docs") == nullptr; }, 20s))
            << SheetShown().toStdString();
    };
    const std::vector<Case> cases{
        {"listed again by Refresh", "pack.zip",
         [&] {
             document.RefreshBrowser(Left(), true);
             ASSERT_TRUE(testenv::WaitUntil(
                 [&] { return Idle(Left()) && !Left()->FolderFillRunning() && Left()->GetRowNamed("docs"); },
                 15s));
         }},
        {"the top row deleted from a ZIP", "pack.zip", deleteTopRow},
        {"the top row deleted from a tar", "pack.tar", deleteTopRow},
    };
    int written = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTest::mouseClick(Left()->iBrowserTab->iUp, Qt::LeftButton);
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return Idle(Left()) && Left()->GetRowNamed(QString::fromLatin1(c.archive)); }, 15s));
        DoubleClick(Left(), QString::fromLatin1(c.archive));
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return Idle(Left()) && !Left()->FolderFillRunning() && Left()->GetRowNamed("docs"); },
            15s));
        c.change();
        // Another program writes beside the archive, and what the pane's watch heard is handed to it.
        const QString beside = QStringLiteral("written-%1.txt").arg(++written);
        ASSERT_TRUE(Write(Local(beside), "beside"));
        ASSERT_NE(Left()->Watcher(), nullptr);
        Left()->Watcher()->FlushEventStreamSync();
        ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && !Left()->FolderFillRunning(); }, 15s));
        EXPECT_NE(Left()->GetRowNamed("top.txt"), nullptr);
        for (const QString& local :
             {QStringLiteral("pack.zip"), QStringLiteral("pack.tar"), QStringLiteral("out"), beside})
            EXPECT_EQ(Left()->GetRowNamed(local), nullptr) << local.toStdString();
        EXPECT_NE(Left()->ContainsZipListing(), nullptr);
    }
}

// Every way out of the archive back to the folder that holds it leaves the pane following that folder: a
// file another program makes there appears in the pane.
TEST_F(ArchiveRoadsEndToEnd, TheHoldingFolderIsWatchedAgainOnEveryWayOutOfTheArchive) {
    NBrowserView* tab = Left()->iBrowserTab;
    const QString holder = QFileInfo(temp.path()).fileName();
    const auto enterDocs = [&] {
        DoubleClick(Left(), "docs");
        ASSERT_TRUE(
            testenv::WaitUntil([&] { return Idle(Left()) && Left()->GetRowNamed("readme.txt"); }, 15s));
    };
    struct Case {
        const char* road;
        std::function<void()> leave;
    };
    const std::vector<Case> cases{
        {"a click on the holding folder's segment of the path bar",
         [&] {
             enterDocs();
             ClickSegment(tab->iPath, holder);
         }},
        {"the holding folder chosen in the path pop-up",
         [&] {
             enterDocs();
             ChooseInPopUp(tab->iCombo, holder);
         }},
        {"Go Up from the archive's top", [&] { QTest::mouseClick(tab->iUp, Qt::LeftButton); }},
        {"Back from the archive's top", [&] { QTest::mouseClick(tab->iBack, Qt::LeftButton); }},
    };
    int written = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.road);
        if (Left()->ContainsZipListing() == nullptr)
            OpenArchive();
        c.leave();
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return Idle(Left()) && !Left()->FolderFillRunning() && Left()->GetRowNamed("pack.zip"); },
            15s));
        ASSERT_EQ(Left()->iCurrentPathString, temp.path());
        ASSERT_EQ(Left()->ContainsZipListing(), nullptr);
        const QString made = QStringLiteral("made-outside-%1.txt").arg(++written);
        ASSERT_TRUE(Write(Local(made), "made"));
        Left()->Watcher()->FlushEventStreamSync();
        EXPECT_TRUE(testenv::WaitUntil([&] { return Left()->GetRowNamed(made) != nullptr; }, 5s))
            << "watched: " << Left()->Watcher()->WatchedPaths().join(' ').toStdString();
    }
}

} // namespace
