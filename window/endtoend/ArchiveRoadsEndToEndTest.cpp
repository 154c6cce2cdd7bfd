// The roads out of an archive shown in a pane of the real main window, and the commands that would change
// one: the archive is made here with the zip tool, the left pane opens it with a double click, and the
// members go to a local folder or to pure-ftpd by the menu bar's Copy to Other Pane and by a drop, or are
// opened with a double click. A command that would change the archive says that it is not available yet
// instead of asking and then doing nothing.
#include "document/DocumentConstants.h"
#include "platform/appkit/NSApplication.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NFocusButton.h"
#include "window/NTypeHeadOutline.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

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
    // An error sheet's title and the text of its list.
    QString ErrorShown() const {
        QDialog* sheet = NSApplication::attachedSheet(wc->Window());
        QPlainTextEdit* list = sheet != nullptr ? sheet->findChild<QPlainTextEdit*>() : nullptr;
        return SheetShown() + QLatin1Char('\n') + (list != nullptr ? list->toPlainText() : QString());
    }

    QByteArray archiveBytes;
};

TEST_F(ArchiveRoadsEndToEnd, CommandsThatWouldChangeTheArchiveSayTheyAreNotAvailableYet) {
    struct Case {
        const char* what;
        std::function<void()> command;
    };
    const std::vector<Case> cases{
        {"Edit > Delete", [&] { ChooseMenuBarItem("DeleteItem:"); }},
        {"a dragged member thrown into the Trash",
         [&] {
             std::vector<NFileBrowserRow*> rows{Left()->GetRowNamed("top.txt")};
             document.DeleteDraggedItems(&rows, Left());
         }},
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

TEST_F(ArchiveRoadsEndToEnd, CopyToOtherPaneTakesMembersIntoTheLocalPanesFolder) {
    Select(Left(), {"top.txt", "docs"});
    ChooseMenuBarItem("UpDownCopy:");
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            return Idle(Left()) && FileBytes(Local("out/top.txt")) == "top of the archive" &&
                   Right()->GetRowNamed("top.txt") != nullptr;
        },
        15s))
        << SheetShown().toStdString();
    EXPECT_EQ(FileBytes(Local("out/docs/readme.txt")), "read me");
    EXPECT_EQ(FileBytes(Local("pack.zip")), archiveBytes);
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
    // The server pane waited for the members and is free again.
    EXPECT_TRUE(testenv::WaitUntil([&] { return Idle(Right()); }, 15s));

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

} // namespace
