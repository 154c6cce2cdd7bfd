// Editing in an outside editor through the real main window: the left side on a pure-ftpd server, the right
// side on a local folder. The editor is a script the test writes: it notes each file it is given, one line
// per start, and ends at once, as an editor that hands the file to a running instance does.
#include "document/DocumentConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "localtools/NExtEditor.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/strings/StringTable.h"
#include "queue/NMTMRow.h"
#include "queue/QueueConstants.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/NFileBrowserRow.h"
#include "window/NMain.h"
#include "window/NPreviewPanel.h"
#include "window/NQLPreview.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class OutsideEditorEndToEnd : public TransferPaneWindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        for (const char* folder : {"one", "two", "one/sub"})
            ASSERT_TRUE(server.MakeFolder(folder));
        ASSERT_TRUE(server.PutFile("one/notes.txt", "first notes"));
        ASSERT_TRUE(server.PutFile("two/notes.txt", "second notes"));
        ASSERT_TRUE(server.PutFile("one/picture.txt", "a view"));
        ASSERT_TRUE(server.PutFile("one/style.css", "p { }"));
        ASSERT_TRUE(server.PutFile("one/sub/deep.txt", "deep"));
        TransferPaneWindowTest::SetUp();
        // The temporary copies go to a folder of this test's own.
        ASSERT_TRUE(QDir().mkpath(Local("tmp")));
        savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(Local("tmp")));
        copies = Local("tmp") + QStringLiteral("/kestrow-%1").arg(getuid());
        ASSERT_TRUE(QDir().mkpath(Local("home")));
        editor = WriteEditor("editor", Local("edited.log"));
        editor2 = WriteEditor("editor2", Local("edited2.log"));
        // The preferences live as long as the program, as they do in it: the queue's last writes to its
        // store read them on a thread of their own, which may still run while the test ends.
        if (NPrefs::Shared() == nullptr)
            new NPrefs();
        NPrefs::Shared()->SetEditor(editor);
        NPrefs::Shared()->SetEditor2(editor2);
        NPrefs::Shared()->SetCssExt("css");
        NMain::Shared()->MakeExtEditor();
        if (NQLPreview::Shared() == nullptr)
            NMain::Shared()->iQLPreview = std::make_unique<NQLPreview>();
        ShowFolder(Right(), Local("home"));
        Connect(Left(), server, "/one", "notes.txt");
        document.SetLeftBrowser(Left());
    }
    void TearDown() override {
        if (NPreviewPanel::SharedPreviewPanelExists())
            NPreviewPanel::SharedPreviewPanel()->close();
        TransferPaneWindowTest::TearDown();
        NPrefs::Shared()->SetEditor(QString());
        NPrefs::Shared()->SetEditor2(QString());
        NPrefs::Shared()->SetDblClickRFile(kRemFileDownload);
        NPrefs::Shared()->SetResolveLinks(false);
        if (savedTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", savedTmp);
    }
    QString WriteEditor(const char* name, const QString& log) {
        const QString path = Local(name);
        EXPECT_TRUE(Write(path, ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\n").toUtf8()));
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
        return path;
    }
    // The files the editor was given, one a start.
    QStringList Edited(const char* log = "edited.log") const {
        if (!QFileInfo::exists(Local(log)))
            return {};
        return QString::fromUtf8(FileBytes(Local(log))).split('\n', Qt::SkipEmptyParts);
    }
    bool EditedCount(int count, const char* log = "edited.log") const {
        return testenv::WaitUntil([&] { return Edited(log).size() == count; }, 15s);
    }
    // Types the name into the New File sheet and presses OK.
    void AnswerNewFile(const QString& name) {
        QDialog* sheet = NSApplication::attachedSheet(wc->Window());
        ASSERT_NE(sheet, nullptr);
        sheet->findChild<QLineEdit*>("iNewEntryField")->setText(name);
        static_cast<SheetPanel*>(sheet)->EnabledButtonWithTag(kAnswerGoOn)->click();
    }

    QByteArray OnServer(const char* path) const {
        return FileBytes(QString::fromStdString(server.Root()) + '/' + QLatin1String(path));
    }
    // The title the menu bar shows for the item, the menu opened as the user opens it.
    std::string MenuTitle(const char* action, int tag) {
        QMenu* menu = nullptr;
        QAction* item = MenuItem(action, tag, &menu);
        EXPECT_NE(item, nullptr);
        if (item == nullptr)
            return {};
        menu->popup(wc->Window()->mapToGlobal(QPoint(10, 10)));
        EXPECT_TRUE(testenv::WaitUntil([&] { return menu->isVisible(); }, 3s));
        const QString title = item->text();
        menu->hide();
        return title.toStdString();
    }

    QByteArray savedTmp;
    QString copies;
    QString editor, editor2;
};

TEST_F(OutsideEditorEndToEnd,
       ARemoteFileIsEditedAsATemporaryCopyAndASecondOfTheSameNameGoesToANumberedFolder) {
    Select(Left(), {"notes.txt"});
    ChooseMenuBarItem("BBEdit:", 4);
    ASSERT_TRUE(EditedCount(1)) << server.Log();
    EXPECT_EQ(Edited()[0], copies + "/notes.txt");
    EXPECT_EQ(FileBytes(copies + "/notes.txt"), "first notes");
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()); }, 15s));
    EXPECT_TRUE(NMain::Shared()->ExtEditor()->IsWatching(copies + "/notes.txt"));

    // The other folder's file of that name, by a double click that edits.
    NPrefs::Shared()->SetDblClickRFile(kRemFileEdit);
    Connect(Left(), server, "/two", "notes.txt");
    DoubleClickRowAt(Left()->Browser(), Left()->GetRowIndexNamed("notes.txt"));
    ASSERT_TRUE(EditedCount(2)) << server.Log();
    EXPECT_EQ(Edited()[1], copies + "/KestrowTmp0/notes.txt");
    EXPECT_EQ(FileBytes(copies + "/KestrowTmp0/notes.txt"), "second notes");
    EXPECT_EQ(FileBytes(copies + "/notes.txt"), "first notes") << "the first copy is still being edited";
}

TEST_F(OutsideEditorEndToEnd, AFileOfAnExpandedSubFolderGoesBackToThatFolder) {
    Left()->ExpandRow(Left()->GetRowNamed("sub"));
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && Left()->GetRowNamed("sub/deep.txt"); }, 15s));
    Select(Left(), {"sub/deep.txt"});
    ChooseMenuBarItem("BBEdit:", 4);
    ASSERT_TRUE(EditedCount(1)) << server.Log();
    ASSERT_TRUE(testenv::WaitUntil([&] { return NMain::Shared()->ExtEditor()->IsEditing(Edited()[0]); }, 5s));
    EXPECT_EQ(FileBytes(Edited()[0]), "deep");
    // A save is queued to go back where the file came from, not to the pane's own folder.
    ASSERT_TRUE(Write(Edited()[0], "deeper"));
    ASSERT_TRUE(testenv::WaitUntil([&] { return manager->Count() == 1; }, 10s));
    EXPECT_TRUE(manager->RowAt(0)->pTo.endsWith(": /one/sub")) << manager->RowAt(0)->pTo.toStdString();
}

TEST_F(OutsideEditorEndToEnd, ViewFetchesARemoteFileIntoThePreviewAndShowsAFetchedCopyWithoutADownload) {
    Select(Left(), {"picture.txt"});
    ChooseMenuBarItem("ViewFile:", 0);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            NQLPreview* preview = NQLPreview::Shared();
            return Idle(Left()) && preview->NumberOfPreviewItems() == 1 &&
                   FileBytes(preview->PreviewItemAtIndex(0)->pPath) == "a view";
        },
        15s))
        << server.Log();
    const QString copy = NQLPreview::Shared()->PreviewItemAtIndex(0)->pPath;
    // While the panel is shown it follows the selection: a file without a copy is fetched for it.
    ASSERT_TRUE(NQLPreview::PanelIsShown());
    Select(Left(), {"notes.txt"});
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            NQLPreview* preview = NQLPreview::Shared();
            return Idle(Left()) && preview->NumberOfPreviewItems() == 1 &&
                   FileBytes(preview->PreviewItemAtIndex(0)->pPath) == "first notes";
        },
        15s))
        << server.Log();
    EXPECT_EQ(Left()->iActionAfterBBE, kAfterFetchEdit);
    EXPECT_TRUE(Edited().isEmpty());
    Select(Left(), {"picture.txt"});
    EXPECT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Left()) && NQLPreview::Shared()->PreviewItemAtIndex(0)->pPath == copy; }, 5s))
        << NQLPreview::Shared()->PreviewItemAtIndex(0)->pPath.toStdString() << " " << copy.toStdString();
    EXPECT_TRUE(Edited().isEmpty());
    EXPECT_EQ(Left()->iActionAfterBBE, kAfterFetchEdit);

    // Again: the copy kept is shown, and nothing is fetched.
    NPreviewPanel::SharedPreviewPanel()->close();
    NQLPreview::Shared()->RemoveItems();
    const std::string log = server.Log();
    const auto retrievals = [&] {
        const std::string now = server.Log();
        size_t count = 0;
        for (size_t at = now.find("RETR"); at != std::string::npos; at = now.find("RETR", at + 1))
            ++count;
        return count;
    };
    const size_t before = retrievals();
    ChooseMenuBarItem("ViewFile:", 0);
    EXPECT_TRUE(Idle(Left())) << "no command ran";
    ASSERT_EQ(NQLPreview::Shared()->NumberOfPreviewItems(), 1);
    EXPECT_EQ(NQLPreview::Shared()->PreviewItemAtIndex(0)->pPath, copy);
    EXPECT_EQ(retrievals(), before);
    EXPECT_EQ(Left()->iActionAfterBBE, kAfterFetchEdit) << "the next fetch edits again";

    // The pane lets its kept copies go with their folders; a file being edited is no kept copy.
    Select(Left(), {"notes.txt"});
    ChooseMenuBarItem("BBEdit:", 4);
    ASSERT_TRUE(EditedCount(1)) << server.Log();
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()); }, 15s));
    Left()->RemoveOffline();
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_EQ(FileBytes(copies + "/notes.txt"), "first notes");
}

TEST_F(OutsideEditorEndToEnd, LocalFilesOpenInPlaceWithTheEditorTheirExtensionChoosesAndFoldersAreLeftOut) {
    for (const char* name : {"page.css", "PAGE.CSS", "plain.txt"})
        ASSERT_TRUE(Write(Local(QStringLiteral("home/%1").arg(QLatin1String(name))), "x"));
    ASSERT_TRUE(QDir().mkpath(Local("home/folder")));
    document.RefreshBrowser(Right(), false);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Right()->GetRowNamed("plain.txt") != nullptr; }, 5s));
    document.SetLeftBrowser(Right());
    Select(Right(), {"page.css", "PAGE.CSS", "plain.txt"});
    ChooseMenuBarItem("BBEdit:", 4);
    ASSERT_TRUE(EditedCount(2));
    ASSERT_TRUE(EditedCount(1, "edited2.log"));
    EXPECT_EQ(Edited("edited2.log"), QStringList{Local("home/page.css")});
    QStringList first = Edited();
    first.sort();
    EXPECT_EQ(first, (QStringList{Local("home/PAGE.CSS"), Local("home/plain.txt")}));
    EXPECT_TRUE(Idle(Right()));
    EXPECT_EQ(manager->CountActiveTasks(), 0) << "nothing is queued for a local file";

    // Folders alone, here and on a server, by the toolbar's Edit (the menu item is disabled for them):
    // nothing.
    Select(Right(), {"folder"});
    document.BBEdit(nullptr);
    document.SetLeftBrowser(Left());
    Select(Left(), {"sub"});
    document.BBEdit(nullptr);
    EXPECT_TRUE(Idle(Left()));
    EXPECT_EQ(Edited().size(), 2);
    EXPECT_EQ(Edited("edited2.log").size(), 1);
}

TEST_F(OutsideEditorEndToEnd,
       NewFileMakesAnEmptyFileHereOrATemporaryCopyOnAServerAndRefusesNamesLeavingTheFolder) {
    document.SetLeftBrowser(Right());
    ChooseMenuBarItem("BBEdit:", 5);
    QDialog* sheet = NSApplication::attachedSheet(wc->Window());
    ASSERT_NE(sheet, nullptr);
    sheet->findChild<QLineEdit*>("iNewEntryField")->setText("fresh.txt");
    {
        // The sheet is a window of its own: drawn over the main window where it stands.
        QPixmap shot = wc->Window()->grab();
        QPainter painter(&shot);
        painter.drawPixmap(sheet->geometry().topLeft() - wc->Window()->geometry().topLeft(), sheet->grab());
        painter.end();
        shot.save("/work/wt/shots/edit87-newfile-sheet.png");
    }
    static_cast<SheetPanel*>(sheet)->EnabledButtonWithTag(kAnswerGoOn)->click();
    ASSERT_TRUE(EditedCount(1));
    EXPECT_EQ(Edited()[0], Local("home/fresh.txt"));
    EXPECT_EQ(FileBytes(Local("home/fresh.txt")), "");

    const QString refused = LoadLocalized("MsgCrErr").left(8);
    for (const char* name : {"..", "a/b"}) {
        SCOPED_TRACE(name);
        ChooseMenuBarItem("BBEdit:", 5);
        AnswerNewFile(QString::fromLatin1(name));
        ASSERT_TRUE(testenv::WaitUntil([&] { return SheetText(wc->Window()).contains(refused); }, 3s));
        CloseSheets(wc->Window());
    }
    EXPECT_EQ(QDir(Local("home")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"fresh.txt"});
    EXPECT_EQ(Edited().size(), 1);

    document.SetLeftBrowser(Left());
    ChooseMenuBarItem("BBEdit:", 5);
    AnswerNewFile("index.html");
    ASSERT_TRUE(EditedCount(2));
    EXPECT_EQ(Edited()[1], copies + "/index.html");
    EXPECT_TRUE(Idle(Left()));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(server.Root()) + "/one/index.html"));
}

// New File on a server with the name of a file the pane lists edits that file: the copy holds the server's
// text, which stays on the server until the editor saves. A listed folder, or a link to one, is refused.
TEST_F(OutsideEditorEndToEnd, NewFileNamingAListedServerFileEditsThatFileAndAListedFolderIsRefused) {
    ASSERT_TRUE(server.MakeLink("sub", "one/sublink"));
    // The listing says what a link leads to when links are resolved (a link of unknown kind is fetched, and
    // the server refuses a folder).
    NPrefs::Shared()->SetResolveLinks(true);
    document.RefreshBrowser(Left(), false);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && Left()->GetRowNamed("sublink"); }, 15s));
    ChooseMenuBarItem("BBEdit:", 5);
    AnswerNewFile("notes.txt");
    ASSERT_TRUE(EditedCount(1)) << server.Log();
    EXPECT_EQ(Edited()[0], copies + "/notes.txt");
    EXPECT_EQ(FileBytes(copies + "/notes.txt"), "first notes");
    EXPECT_EQ(OnServer("one/notes.txt"), "first notes");
    ASSERT_TRUE(testenv::WaitUntil([&] { return NMain::Shared()->ExtEditor()->IsEditing(Edited()[0]); }, 5s));
    ASSERT_TRUE(Write(Edited()[0], "first notes, edited"));
    EXPECT_TRUE(testenv::WaitUntil([&] { return OnServer("one/notes.txt") == "first notes, edited"; }, 20s))
        << server.Log();

    const QString refused = LoadLocalized("MsgCrErr").left(8);
    for (const char* name : {"sub", "sublink"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()); }, 15s));
        ChooseMenuBarItem("BBEdit:", 5);
        AnswerNewFile(QString::fromLatin1(name));
        ASSERT_TRUE(testenv::WaitUntil([&] { return SheetText(wc->Window()).contains(refused); }, 3s));
        CloseSheets(wc->Window());
    }
    EXPECT_TRUE(Idle(Left()));
    EXPECT_EQ(Edited().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(copies + "/sub"));
    EXPECT_FALSE(QFileInfo::exists(copies + "/sublink"));
}

// The menu's titles name the editor that opens: Edit's the one the file's extension chooses, compared as the
// launch compares it (exactly); New File's always the first, whatever is selected and whatever name is typed.
TEST_F(OutsideEditorEndToEnd, TheEditItemsNameTheEditorThatOpens) {
    for (const char* name : {"style.css", "UP.CSS"})
        ASSERT_TRUE(Write(Local(QStringLiteral("home/%1").arg(QLatin1String(name))), "x"));
    document.RefreshBrowser(Right(), false);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Right()->GetRowNamed("UP.CSS") != nullptr; }, 5s));
    const auto title = [](const char* key, const char* editor) {
        return LoadLocalized(QLatin1String(key)).replace("%@", QLatin1String(editor)).toStdString();
    };
    const struct {
        const char* name;
        const char* editor; // the one that opens it
        const char* log;
    } cases[] = {{"style.css", "editor2", "edited2.log"}, {"UP.CSS", "editor", "edited.log"}};
    document.SetLeftBrowser(Right());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Select(Right(), {c.name});
        EXPECT_EQ(MenuTitle("BBEdit:", 5), title("NewWith", "editor"));
        EXPECT_EQ(MenuTitle("BBEdit:", 4), title("EditWith", c.editor));
        const int before = Edited(c.log).size();
        ChooseMenuBarItem("BBEdit:", 4);
        ASSERT_TRUE(EditedCount(before + 1, c.log));
        EXPECT_EQ(Edited(c.log).last(), Local(QStringLiteral("home/%1").arg(QLatin1String(c.name))));
    }

    // On a server too, New File opens the first editor, a style sheet's name and a style sheet selected.
    document.SetLeftBrowser(Left());
    Select(Left(), {"style.css"});
    EXPECT_EQ(MenuTitle("BBEdit:", 5), title("NewWith", "editor"));
    ChooseMenuBarItem("BBEdit:", 5);
    AnswerNewFile("fresh.css");
    ASSERT_TRUE(EditedCount(2));
    EXPECT_EQ(Edited().last(), copies + "/fresh.css");
    EXPECT_EQ(Edited("edited2.log").size(), 1);
}

// An editor that cannot start is told in a sheet on the window, naming it; the copy fetched for it goes, and
// a local file stays.
TEST_F(OutsideEditorEndToEnd, AnEditorThatCannotStartIsToldAndItsFetchedCopyGoes) {
    const QString missing = Local("missing/css-editor");
    NPrefs::Shared()->SetEditor2(missing);
    NPrefs::Shared()->SetDblClickRFile(kRemFileEdit);
    DoubleClickRowAt(Left()->Browser(), Left()->GetRowIndexNamed("style.css"));
    const QString told = LoadLocalized("MsgEditorNotStarted").section("%@", 0, 0);
    ASSERT_FALSE(told.isEmpty());
    ASSERT_TRUE(testenv::WaitUntil([&] { return SheetText(wc->Window()).contains(missing); }, 15s))
        << server.Log();
    EXPECT_TRUE(SheetText(wc->Window()).contains(told)) << SheetText(wc->Window()).toStdString();
    EXPECT_FALSE(QFileInfo::exists(copies + "/style.css"));
    EXPECT_TRUE(testenv::WaitUntil([&] { return Idle(Left()); }, 5s));
    testenv::Shot(NSApplication::attachedSheet(wc->Window()), "editor-not-started.png");
    CloseSheets(wc->Window());

    ASSERT_TRUE(Write(Local("home/mine.css"), "mine"));
    document.RefreshBrowser(Right(), false);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Right()->GetRowNamed("mine.css") != nullptr; }, 5s));
    document.SetLeftBrowser(Right());
    Select(Right(), {"mine.css"});
    ChooseMenuBarItem("BBEdit:", 4);
    ASSERT_TRUE(testenv::WaitUntil([&] { return SheetText(wc->Window()).contains(missing); }, 5s));
    EXPECT_EQ(FileBytes(Local("home/mine.css")), "mine");
    EXPECT_TRUE(Edited().isEmpty());
}

TEST_F(OutsideEditorEndToEnd, AnArchiveMemberIsTakenOutAndOpened) {
    const QDir source(Local("source"));
    ASSERT_TRUE(source.mkpath("."));
    ASSERT_TRUE(Write(source.filePath("member.txt"), "inside the archive"));
    QProcess zip;
    zip.setWorkingDirectory(source.path());
    zip.start("zip", {"-q", Local("home/pack.zip"), "member.txt"});
    ASSERT_TRUE(zip.waitForFinished(20000));
    ASSERT_EQ(zip.exitCode(), 0);
    document.RefreshBrowser(Right(), false);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Right()->GetRowNamed("pack.zip") != nullptr; }, 5s));
    DoubleClickRowAt(Right()->Browser(), Right()->GetRowIndexNamed("pack.zip"));
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Right()) && Right()->GetRowNamed("member.txt") != nullptr; }, 15s));
    document.SetLeftBrowser(Right());
    Select(Right(), {"member.txt"});
    ChooseMenuBarItem("BBEdit:", 4);
    ASSERT_TRUE(EditedCount(1));
    EXPECT_TRUE(Edited()[0].endsWith("/member.txt"));
    EXPECT_EQ(FileBytes(Edited()[0]), "inside the archive");
}

} // namespace

namespace {

TEST_F(OutsideEditorEndToEnd, AnEditWhoseDownloadCannotStartLeavesNoCopyBehind) {
    Select(Left(), {"notes.txt"});
    // The pane runs a command that is not shown as a lock, as between two of a chain.
    Left()->iAsyncCommand = kCmdNoop;
    document.BBEdit(nullptr);
    Left()->iAsyncCommand = kCmdIdle;
    EXPECT_FALSE(QFileInfo::exists(copies + "/notes.txt"));
    EXPECT_TRUE(Edited().isEmpty());
}

// An editor preference that starts nothing: the user hears of it, and of where a remote file's copy
// fetched for it lies, if it stays.
TEST_F(OutsideEditorEndToEnd, AnEditorThatCannotStartIsToldOfWithTheFileItWasToOpen) {
    NPrefs::Shared()->SetEditor(Local("no-such-editor"));
    Select(Left(), {"notes.txt"});
    ChooseMenuBarItem("BBEdit:", 4);
    ASSERT_FALSE(Idle(Left())) << "the download for the editor did not start";
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()); }, 15s));
    EXPECT_TRUE(testenv::WaitUntil([&] { return !SheetText(wc->Window()).isEmpty(); }, 3s))
        << "the editor did not start and nothing was said";
    EXPECT_FALSE(NMain::Shared()->ExtEditor()->IsWatching(copies + "/notes.txt"));
    EXPECT_TRUE(!QFileInfo::exists(copies + "/notes.txt") ||
                SheetText(wc->Window()).contains(copies + "/notes.txt"))
        << "a copy nobody edits is left in the temporary folder unsaid: "
        << SheetText(wc->Window()).toStdString();
    testenv::Shot(NSApplication::attachedSheet(wc->Window()), "editor-not-started.png");
    CloseSheets(wc->Window());

    ASSERT_TRUE(Write(Local("home/mine.txt"), "mine"));
    document.RefreshBrowser(Right(), false);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Right()->GetRowNamed("mine.txt") != nullptr; }, 5s));
    document.SetLeftBrowser(Right());
    Select(Right(), {"mine.txt"});
    ChooseMenuBarItem("BBEdit:", 4);
    EXPECT_TRUE(testenv::WaitUntil([&] { return !SheetText(wc->Window()).isEmpty(); }, 3s))
        << "a local file's editor did not start and nothing was said";
    EXPECT_EQ(FileBytes(Local("home/mine.txt")), "mine");
}

// New File on a server with the name of a file the folder holds: as here, where such a file opens as it is,
// the server's file must not be replaced by an empty copy's first save without a word.
TEST_F(OutsideEditorEndToEnd, NewFileOnAServerNamedAsAFileThereDoesNotReplaceItUnasked) {
    ChooseMenuBarItem("BBEdit:", 5);
    AnswerNewFile("notes.txt");
    const bool asked =
        testenv::WaitUntil([&] { return !SheetText(wc->Window()).isEmpty() || !Edited().isEmpty(); }, 15s) &&
        !SheetText(wc->Window()).isEmpty();
    if (asked)
        return; // the user was asked: whatever follows is the answer's
    ASSERT_TRUE(EditedCount(1));
    EXPECT_EQ(FileBytes(Edited()[0]), "first notes")
        << "an empty copy of a file the server holds: its first save replaces the server's text unasked";
}

// Two files of one name from two folders, edited at once and both saved: each save goes back to its own
// folder, neither copy taking the other's place.
TEST_F(OutsideEditorEndToEnd, TwoFilesOfOneNameEditedAtOnceGoBackEachToItsFolder) {
    Select(Left(), {"notes.txt"});
    ChooseMenuBarItem("BBEdit:", 4);
    ASSERT_TRUE(EditedCount(1)) << server.Log();
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()); }, 15s));
    Connect(Left(), server, "/two", "notes.txt");
    Select(Left(), {"notes.txt"});
    ChooseMenuBarItem("BBEdit:", 4);
    ASSERT_TRUE(EditedCount(2)) << server.Log();
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()); }, 15s));
    ASSERT_NE(Edited()[0], Edited()[1]);
    ASSERT_TRUE(Write(Edited()[1], "second edited"));
    ASSERT_TRUE(Write(Edited()[0], "first edited"));
    const QString root = QString::fromStdString(server.Root());
    EXPECT_TRUE(testenv::WaitUntil(
        [&] {
            return FileBytes(root + "/one/notes.txt") == "first edited" &&
                   FileBytes(root + "/two/notes.txt") == "second edited";
        },
        20s))
        << FileBytes(root + "/one/notes.txt").toStdString() << " / "
        << FileBytes(root + "/two/notes.txt").toStdString();
}

// A server file whose name is not valid text in the server's encoding: its saves go back to that very file,
// not to a new one named as the pane shows the name.
TEST_F(OutsideEditorEndToEnd, AFileWithAnUndecodableNameIsSavedBackToItself) {
    ASSERT_TRUE(server.PutFile("one/caf\xE9.txt", "old text"));
    Connect(Left(), server, "/one", "notes.txt");
    NFileBrowserRow* row = nullptr;
    QStringList shown;
    for (int i = 0; NFileBrowserRow* at = Left()->FileRowAtIndex(i); ++i) {
        shown << at->iName;
        if (at->iName.startsWith("caf"))
            row = at;
    }
    ASSERT_NE(row, nullptr) << shown.join(" | ").toStdString();
    Left()->UnselectAll();
    Left()->SelectRows({row});
    ChooseMenuBarItem("BBEdit:", 4);
    ASSERT_TRUE(EditedCount(1)) << "shown as " << row->iName.toStdString() << "; copies "
                                << QDir(copies).entryList().join(" | ").toStdString() << "; said "
                                << SheetText(wc->Window()).toStdString() << "\n"
                                << server.Log();
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()); }, 15s));
    EXPECT_EQ(FileBytes(Edited()[0]), "old text");
    ASSERT_TRUE(Write(Edited()[0], "new text"));
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return manager->Count() == 1 && queue::IsFinished(manager->RowAt(0)->State()); }, 15s));
    // Read by its bytes: a QString path cannot carry a name that is no UTF-8.
    const std::string folder = server.Root() + "/one";
    std::ifstream saved(folder + "/caf\xE9.txt", std::ios::binary);
    const std::string got{std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>()};
    std::string names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* item = readdir(dir))
            names += std::string(" | ") + item->d_name;
        closedir(dir);
    }
    EXPECT_EQ(got, "new text") << "the folder now holds:" << names;
}

} // namespace
