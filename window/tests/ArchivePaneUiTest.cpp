// A pane of the real main window opens a ZIP archive made here by the zip tool like a folder: a double click
// on the archive, Return on a folder inside it, a double click on another, the up button, the back and
// forward buttons, a refresh after another program changed the archive, and up out of it again. Each step
// waits for the archive's listing and reads the rows and the path pop-up. A picture of the pane inside the
// archive goes into the folder KESTROW_SHOTS names.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/tests/DocumentTestPane.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NDelayedButton.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NFocusButton.h"
#include "window/NTabs.h"
#include "window/WndController.h"
#include "window/tests/OpenMainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs the tool in the folder to its end; what it said on failure.
std::string RunTool(const QString& folder, const QString& tool, const QStringList& args) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(tool, args);
    if (!process.waitForFinished(20000))
        return tool.toStdString() + " did not end";
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return tool.toStdString() + ": " + process.readAllStandardError().toStdString();
    return {};
}

class ArchivePane : public OpenMainWindow {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        folder = QFileInfo(temp.path()).canonicalFilePath();
        const QDir source(folder + "/source");
        ASSERT_TRUE(source.mkpath("docs/guide"));
        ASSERT_TRUE(Write(source.filePath("docs/guide/intro.txt"), QByteArray(1500, 'i')));
        ASSERT_TRUE(Write(source.filePath("docs/readme.txt"), QByteArray(700, 'r')));
        ASSERT_TRUE(Write(source.filePath("docs/notes with spaces.md"), QByteArray(120, 'n')));
        ASSERT_TRUE(Write(source.filePath("top.txt"), "top"));
        ASSERT_EQ(RunTool(source.path(), "zip", {"-q", "-r", folder + "/pack.zip", "docs", "top.txt"}), "");
        ASSERT_TRUE(QDir(source).removeRecursively());
        Prepare();
        OpenMainWindow::SetUp();
        wc->RestoreSplit(0);
        document.RefreshBrowserAndCombo(Pane(), folder);
        ASSERT_NE(Row("pack.zip"), nullptr);
    }
    void TearDown() override { CloseSheets(wc->Window(), 2); }
    // More files in the folder before the pane shows it.
    virtual void Prepare() {}

    NBrowserView* Tab() const { return wc->iLTab->SelectedTab(); }
    NFileBrowser* Pane() const { return Tab()->FBrowser(); }
    QTreeView* View() const { return Pane()->Browser(); }
    NFileBrowserRow* Row(const char* name) const { return Pane()->GetRowNamed(QString::fromUtf8(name)); }
    // The rows once the archive job ended and the pane is free again.
    std::vector<std::string> Settled(const std::vector<std::string>& wanted) const {
        testenv::WaitUntil([&] { return !Pane()->IsLocked() && RowNames(*Pane()) == wanted; }, 15s);
        return RowNames(*Pane());
    }
    // The title of the pane's tab, as a folder's name is shown.
    std::string TabTitle() const { return wc->iLTab->TitleForBrowser(Pane()).toStdString(); }
    QStringList Popup() const {
        QStringList titles;
        for (int i = 0; i < Pane()->iPathSelector->count(); ++i)
            titles << Pane()->iPathSelector->itemText(i);
        return titles;
    }
    void DoubleClick(const char* name) {
        const int index = Pane()->GetRowIndexNamed(QString::fromUtf8(name));
        ASSERT_GE(index, 0) << name;
        DoubleClickRowAt(View(), index);
    }

    QTemporaryDir temp;
    QString folder;
};

TEST_F(ArchivePane, OpensAZipEntersItsFoldersAndGoesUpBackAndForward) {
    const QStringList chain = Popup();
    const std::string folderTitle = TabTitle();
    const std::vector<std::string> top{"docs", "top.txt"};
    const std::vector<std::string> docs{"guide", "notes with spaces.md", "readme.txt"};

    DoubleClick("pack.zip");
    ASSERT_EQ(Settled(top), top);
    EXPECT_EQ(Popup(), QStringList{"pack.zip"} + chain);
    EXPECT_EQ(TabTitle(), "pack.zip");
    EXPECT_NE(Pane()->ContainsZipListing(), nullptr);
    // A folder's size is the sum of what lies below it.
    ASSERT_NE(Row("docs"), nullptr);
    EXPECT_EQ(Row("docs")->ItemID()->size, 1500u + 700u + 120u);

    // Return on a folder row enters it, as a double click does.
    View()->setFocus();
    Pane()->SelectRows({Row("docs")});
    QTest::keyClick(View(), Qt::Key_Return);
    ASSERT_EQ(Settled(docs), docs);
    EXPECT_EQ(Popup(), QStringList({"docs", "pack.zip"}) + chain);
    EXPECT_EQ(TabTitle(), "docs");
    EXPECT_EQ(Pane()->CurrentPathString(), folder + "/pack.zip/docs/");
    // The count under the list is the folder's, not the one left.
    EXPECT_TRUE(Tab()->iStatus2->text().contains(" 3 (")) << Tab()->iStatus2->text().toStdString();
    testenv::Shot(wc->Window(), "archive-pane-docs.png");
    // The listing as the tool printed it.
    QPlainTextEdit listing;
    document.ShowFileListing(&listing);
    EXPECT_TRUE(listing.toPlainText().contains("docs/readme.txt")) << listing.toPlainText().toStdString();

    DoubleClick("guide");
    ASSERT_EQ(Settled({"intro.txt"}), std::vector<std::string>{"intro.txt"});
    EXPECT_EQ(Popup(), QStringList({"guide", "docs", "pack.zip"}) + chain);
    EXPECT_EQ(TabTitle(), "guide");

    // The up button twice: back at the top, each time the folder left selected.
    QTest::mouseClick(Tab()->iUp, Qt::LeftButton);
    ASSERT_EQ(Settled(docs), docs);
    ASSERT_NE(Pane()->SelectedRow(), nullptr);
    EXPECT_EQ(Pane()->SelectedRow()->iName, "guide");
    EXPECT_EQ(TabTitle(), "docs");
    QTest::mouseClick(Tab()->iUp, Qt::LeftButton);
    ASSERT_EQ(Settled(top), top);
    EXPECT_EQ(Popup(), QStringList{"pack.zip"} + chain);
    EXPECT_EQ(TabTitle(), "pack.zip");
    EXPECT_EQ(Pane()->SelectedRow() ? Pane()->SelectedRow()->iName : QString(), "docs");

    // Back to the folder left, forward to the top again.
    QTest::mouseClick(Tab()->iBack, Qt::LeftButton);
    ASSERT_EQ(Settled(docs), docs);
    EXPECT_EQ(Popup(), QStringList({"docs", "pack.zip"}) + chain);
    QTest::mouseClick(Tab()->iFwd, Qt::LeftButton);
    ASSERT_EQ(Settled(top), top);
    EXPECT_EQ(Popup(), QStringList{"pack.zip"} + chain);

    // The archive changed by another program is listed anew on a refresh, where the pane is.
    ASSERT_TRUE(Write(folder + "/later.txt", "later"));
    ASSERT_EQ(RunTool(folder, "zip", {"-q", folder + "/pack.zip", "later.txt"}), "");
    document.RefreshBrowser(Pane(), true);
    const std::vector<std::string> changed{"docs", "later.txt", "top.txt"};
    ASSERT_EQ(Settled(changed), changed);
    EXPECT_EQ(Popup(), QStringList{"pack.zip"} + chain);

    // Up out of the archive: its folder again, the archive selected.
    QTest::mouseClick(Tab()->iUp, Qt::LeftButton);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Row("pack.zip") != nullptr && !Pane()->IsLocked(); }, 15s));
    EXPECT_EQ(Pane()->ContainsZipListing(), nullptr);
    EXPECT_EQ(Popup(), chain);
    EXPECT_EQ(TabTitle(), folderTitle);
    EXPECT_EQ(Pane()->SelectedRow() ? Pane()->SelectedRow()->iName : QString(), "pack.zip");
}

// Archives the tools cannot read, and archives without members, next to pack.zip.
class UnreadableArchive : public ArchivePane {
protected:
    void Prepare() override {
        ASSERT_TRUE(Write(folder + "/text.zip", "not an archive\n"));
        QFile pack(folder + "/pack.zip");
        ASSERT_TRUE(pack.open(QIODevice::ReadOnly));
        const QByteArray whole = pack.readAll();
        ASSERT_TRUE(Write(folder + "/cut.zip", whole.left(whole.size() / 2)));
        ASSERT_TRUE(Write(folder + "/text.tar", QByteArray(2000, 'x')));
        ASSERT_TRUE(Write(folder + "/text.tgz", "not gzip\n"));
        ASSERT_TRUE(Write(folder + "/a.txt", "a"));
        ASSERT_EQ(RunTool(folder, "zip", {"-q", "none.zip", "a.txt"}), "");
        ASSERT_EQ(RunTool(folder, "zip", {"-q", "-d", "none.zip", "a.txt"}), "");
        ASSERT_EQ(RunTool(folder, "tar", {"-cf", "none.tar", "--files-from", "/dev/null"}), "");
        ASSERT_TRUE(Write(folder + "/locked.zip", whole));
        ASSERT_TRUE(QFile::setPermissions(folder + "/locked.zip", QFileDevice::WriteOwner));
    }
    QWidget* Sheet() const { return NSApplication::attachedSheet(wc->Window()); }
    // Waits for the archive job to end in a sheet or in a listing of the archive.
    bool Ended() const {
        return testenv::WaitUntil(
            [&] { return !Pane()->IsLocked() && (Sheet() != nullptr || Pane()->ContainsZipListing()); }, 15s);
    }
};

TEST_F(UnreadableArchive, SaysWhatTheToolSaidAndStaysInTheFolder) {
    const QStringList chain = Popup();
    const std::string folderTitle = TabTitle();
    const std::vector<std::string> rows = RowNames(*Pane());
    struct Case {
        const char* archive;
        const char* said;
    } cases[] = {
        {"text.zip", "End-of-central-directory signature not found"},
        {"cut.zip", "End-of-central-directory signature not found"},
        {"text.tar", "This does not look like a tar archive"},
        {"text.tgz", "not in gzip format"},
        {"locked.zip", "Permission denied"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.archive);
        // The owner of every file reads it, also without its permission.
        if (std::string(each.archive) == "locked.zip" && ::geteuid() == 0)
            continue;
        DoubleClick(each.archive);
        ASSERT_TRUE(Ended());
        const QString text = SheetText(wc->Window());
        EXPECT_TRUE(text.contains(QString::fromLatin1(each.archive)) && text.contains(each.said))
            << text.toStdString();
        if (&each == cases)
            testenv::Shot(Sheet(), "archive-unreadable.png");
        ASSERT_EQ(Pane()->ContainsZipListing(), nullptr);
        EXPECT_EQ(RowNames(*Pane()), rows);
        EXPECT_EQ(Popup(), chain);
        EXPECT_EQ(TabTitle(), folderTitle);
        EXPECT_EQ(Pane()->SelectedRow() ? Pane()->SelectedRow()->iName : QString(), each.archive);
        CloseSheets(wc->Window());
    }

    // A ZIP and a tar without members are empty folders.
    for (const char* empty : {"none.zip", "none.tar"}) {
        SCOPED_TRACE(empty);
        DoubleClick(empty);
        ASSERT_TRUE(Ended());
        EXPECT_EQ(Sheet(), nullptr) << SheetText(wc->Window()).toStdString();
        EXPECT_EQ(RowNames(*Pane()), std::vector<std::string>{});
        EXPECT_EQ(Popup(), QStringList{empty} + chain);
        QTest::mouseClick(Tab()->iUp, Qt::LeftButton);
        ASSERT_TRUE(testenv::WaitUntil([&] { return Row(empty) != nullptr && !Pane()->IsLocked(); }, 15s));
    }
}

TEST_F(UnreadableArchive, AnArchiveSpoiledWhileShownLeavesForItsFolder) {
    const QStringList chain = Popup();
    DoubleClick("pack.zip");
    ASSERT_EQ(Settled({"docs", "top.txt"}), std::vector<std::string>({"docs", "top.txt"}));
    DoubleClick("docs");
    ASSERT_EQ(Settled({"guide", "notes with spaces.md", "readme.txt"}),
              std::vector<std::string>({"guide", "notes with spaces.md", "readme.txt"}));

    ASSERT_TRUE(Write(folder + "/pack.zip", "spoiled\n"));
    document.RefreshBrowser(Pane(), true);
    ASSERT_TRUE(testenv::WaitUntil([&] { return !Pane()->IsLocked() && Sheet() != nullptr; }, 15s));
    EXPECT_TRUE(SheetText(wc->Window()).contains("pack.zip")) << SheetText(wc->Window()).toStdString();
    EXPECT_EQ(Pane()->ContainsZipListing(), nullptr);
    EXPECT_EQ(Popup(), chain);
    EXPECT_NE(Row("text.zip"), nullptr);
    EXPECT_EQ(Pane()->SelectedRow() ? Pane()->SelectedRow()->iName : QString(), "pack.zip");
}

} // namespace
