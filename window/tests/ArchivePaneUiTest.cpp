// A pane of the real main window opens a ZIP archive made here by the zip tool like a folder: a double click
// on the archive, Return on a folder inside it, a double click on another, the up button, the back and
// forward buttons, a refresh after another program changed the archive, and up out of it again. Each step
// waits for the archive's listing and reads the rows and the path pop-up. A picture of the pane inside the
// archive goes into the folder KESTROW_SHOTS names.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/tests/DocumentTestPane.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NDelayedButton.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NFocusButton.h"
#include "window/NProgressMain.h"
#include "window/NTabs.h"
#include "window/WndController.h"
#include "window/tests/OpenMainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>
#include <map>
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

const QDateTime kOldDate(QDate(1991, 8, 11), QTime(13, 48));

bool SetModified(const QString& path, const QDateTime& date) {
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(date, QFileDevice::FileModificationTime);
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
        ASSERT_TRUE(SetModified(source.filePath("top.txt"), kOldDate));
        ASSERT_EQ(RunTool(source.path(), "zip", {"-q", "-r", folder + "/pack.zip", "docs", "top.txt"}), "");
        ASSERT_TRUE(QDir(source).removeRecursively());
        Prepare();
        OpenMainWindow::SetUp();
        wc->RestoreSplit(0);
        document.RefreshBrowserAndCombo(Pane(), folder);
        ASSERT_NE(Row("pack.zip"), nullptr);
    }
    void TearDown() override {
        CloseSheets(wc->Window(), 2);
        UserDefaults::Standard().RemoveObject(QStringLiteral("warnExisting"));
    }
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

// A member taken out onto a file of its name in the other pane: the question shows each side with its own
// size and date, the member's as the archive's listing gives them.
TEST_F(ArchivePane, TheExistingFileQuestionGivesEachSideItsOwnSizeAndDate) {
    UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), true);
    const QString out = folder + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_TRUE(Write(out + "/top.txt", "fourteen bytes"));
    NFileBrowser* other = wc->iRTab->SelectedTab()->FBrowser();
    document.RefreshBrowserAndCombo(other, out);
    DoubleClick("pack.zip");
    ASSERT_EQ(Settled({"docs", "top.txt"}), (std::vector<std::string>{"docs", "top.txt"}));

    // The member dragged onto the other pane's list, as the window system delivers a drop.
    QMimeData drag;
    ASSERT_TRUE(Pane()->writeItems({Row("top.txt")}, &drag));
    QWidget* list = other->Browser()->viewport();
    const QPoint at(20, list->height() - 5);
    QDragEnterEvent enter(at, Qt::CopyAction, &drag, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &drag, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &move);
    ASSERT_TRUE(move.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &drag, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &drop);
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return NSApplication::attachedSheet(wc->Window()) != nullptr; }, 15s));
    QDialog* sheet = NSApplication::attachedSheet(wc->Window());
    const auto text = [sheet](const char* name) {
        auto* label = sheet->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<none>");
    };
    struct Side {
        QString size, date;
    };
    std::map<QString, Side> sides;
    sides[text("iMessage1")] = {text("iSize1"), text("iDate1")};
    sides[text("iMessage2")] = {text("iSize2"), text("iDate2")};
    ASSERT_EQ(sides.size(), 2u);
    const Side archive = sides[LoadLocalized(QStringLiteral("ZipStr"))];
    const Side local = sides[LoadLocalized(QStringLiteral("LocalStr"))];
    EXPECT_TRUE(archive.size.startsWith("3 ")) << archive.size.toStdString();
    EXPECT_TRUE(local.size.startsWith("14 ")) << local.size.toStdString();
    EXPECT_TRUE(archive.date.contains("91")) << archive.date.toStdString();
    EXPECT_FALSE(local.date.contains("91")) << local.date.toStdString();
    NSApplication::endSheet(sheet, kSheetNo);
    EXPECT_TRUE(testenv::WaitUntil([&] { return !Pane()->IsLocked(); }, 15s));
    QFile kept(out + "/top.txt");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "fourteen bytes");
}

// A folder of an archive too large to show at once: entered, it shows its top, the first row standing in
// for the ".." asked for, however the rows that came later sort; left upwards from a folder listed last,
// that folder is the one row chosen, and it is in view.
TEST_F(ArchivePane, ALargeArchiveFolderShowsItsTopAndSelectsTheFolderComeFrom) {
    constexpr int kFiles = 1200;
    const QDir source(folder + "/big");
    ASSERT_TRUE(source.mkpath("d/zsub"));
    QByteArray names;
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QString::asprintf("d/f%04d.txt", i);
        ASSERT_TRUE(Write(source.filePath(name), "x"));
        names += name.toUtf8() + '\n';
    }
    ASSERT_TRUE(Write(source.filePath("d/zsub/x.txt"), "x"));
    names += "d/zsub/x.txt\n"; // listed last, after the first rows were shown
    QProcess zip;
    zip.setWorkingDirectory(source.path());
    zip.start("zip", {"-q", folder + "/big.zip", "-@"});
    zip.write(names);
    zip.closeWriteChannel();
    ASSERT_TRUE(zip.waitForFinished(60000));
    ASSERT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().toStdString();
    ASSERT_TRUE(QDir(source).removeRecursively());
    document.RefreshBrowser(Pane(), true);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Row("big.zip") != nullptr && !Pane()->IsLocked(); }, 15s));
    const auto settledRows = [&](size_t rows) {
        return testenv::WaitUntil(
            [&] {
                return !Pane()->IsLocked() && !Pane()->FolderFillRunning() && Pane()->iNodes.size() == rows;
            },
            30s);
    };

    DoubleClick("big.zip");
    ASSERT_TRUE(settledRows(1)) << Pane()->iNodes.size();
    DoubleClick("d");
    ASSERT_TRUE(settledRows(kFiles + 1)) << Pane()->iNodes.size();
    EXPECT_EQ(View()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(Pane()->SelectedRowIndexes(), std::vector<int>{0});
    ASSERT_NE(Pane()->SelectedRow(), nullptr);
    EXPECT_EQ(Pane()->SelectedRow()->iName, "zsub") << "folders first, and zsub came last";
    EXPECT_TRUE(Tab()->iStatus2->text().startsWith("1 ")) << Tab()->iStatus2->text().toStdString();

    DoubleClick("zsub");
    ASSERT_TRUE(settledRows(1)) << Pane()->iNodes.size();
    QTest::mouseClick(Tab()->iUp, Qt::LeftButton);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Pane()->iNodes.size() == kFiles + 1; }, 30s));
    ASSERT_TRUE(settledRows(kFiles + 1)) << Pane()->iNodes.size();
    EXPECT_EQ(Pane()->SelectedRowIndexes().size(), 1u);
    ASSERT_NE(Pane()->SelectedRow(), nullptr);
    EXPECT_EQ(Pane()->SelectedRow()->iName, "zsub");
    const QRect shown = View()->visualRect(View()->selectionModel()->selectedRows().value(0));
    EXPECT_TRUE(View()->viewport()->rect().contains(shown)) << "the folder come from is out of view";

    // The window at its narrowest while a listing runs (its texts, times and bar shown): the counts under
    // the list stay within their side of the status strip, short of the buttons in its middle, and keep at
    // least the room of the numbers of rows.
    for (NBrowserView* each : {Tab(), wc->iRTab->SelectedTab()}) {
        each->iStatus1->setText(LoadLocalized(QStringLiteral("ListArch")));
        each->iRateStat->setText("812.4 kB/s");
        each->iTimeStat->setText("00:00:31");
        each->iLeftStat->setText(LoadLocalized(QStringLiteral("TimeLeft")));
        each->iProgressBar->setHidden(false);
    }
    wc->Window()->resize(wc->Window()->minimumWidth(), wc->Window()->height());
    QApplication::processEvents();
    testenv::Shot(wc->Window(), "archive-pane-narrow-status.png");
    const QLabel* counts = Tab()->iStatus2;
    const QWidget* side = counts->parentWidget();
    EXPECT_LE(counts->x() + counts->width(), side->width()) << counts->text().toStdString();
    EXPECT_GE(counts->width(), counts->fontMetrics().horizontalAdvance("1 of 1201")) << counts->width();
    for (NBrowserView* each : {Tab(), wc->iRTab->SelectedTab()}) {
        each->iProgressBar->setHidden(true);
        each->FBrowser()->ClearTimeStrings();
    }
}

} // namespace
