// Deleting, creating and measuring items in the real main window: its left side on a pure-ftpd server, its
// right side on a temporary local folder, the desktop's Trash in the test's own data folder. Screenshots go
// into the folder KESTROW_SHOTS names, when it names one.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/SheetContext.h"
#include "document/tests/DocumentTestPane.h"
#include "document/tests/TestAddrBookLink.h"
#include "engine/EngineConstants.h"
#include "foundation/sheets/NQuestion.h"
#include "platform/appkit/NSApplication.h"
#include "platform/files/FileRefs.h"
#include "platform/folders/Trash.h"
#include "platform/sound/Sounds.h"
#include "platform/strings/ShownText.h"
#include "platform/strings/StringTable.h"
#include "platform/udisks/VolumeEjector.h"
#include "testenv/support/PrivateMounts.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NTabs.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"
#include "window/tests/OpenMainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testenv::PureFtpdServer;

// The key under which Connect files the server's record in the test address book, and also the
// data of the menu item it hands to ABChosen. The two must match for the chosen item to find the
// record.
const QString kServerUrl = QStringLiteral("x-kestrow-test:items");

// True only when the file opens and every byte is written; a short write counts as a failure.
// Opening write-only replaces what an existing file held.
bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An unreadable or absent file reads as "<missing>", so a comparison with expected contents fails
// and shows that marker in the message.
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every text the window's sheet shows, the error sheet's scrolling text included.
QString AllSheetText(QWidget* window) {
    // SheetText's result is extended with the text of every QPlainTextEdit inside the attached
    // sheet, so error lists shown in a scrolling box can be searched too. With no attached sheet,
    // nothing is appended.
    QString text = SheetText(window);
    if (QDialog* sheet = NSApplication::attachedSheet(window))
        for (QPlainTextEdit* edit : sheet->findChildren<QPlainTextEdit*>())
            text += edit->toPlainText();
    return text;
}

// Records the volumes asked for and refuses the ones whose path ends with a refused name.
class FakeEjector : public VolumeEjector {
public:
    // Every mount point asked for is recorded in order, refused or not. A refused name matches as
    // a suffix: with refused "/volB", a path such as ".../volB" returns kFailed. The size check
    // keeps substr from being called with a start past the end of a shorter path.
    Result Eject(const std::string& mountPoint) override {
        asked.push_back(mountPoint);
        for (const std::string& name : refused)
            if (mountPoint.size() >= name.size() &&
                mountPoint.substr(mountPoint.size() - name.size()) == name)
                return Result::kFailed;
        return Result::kEjected;
    }
    // Suffixes of mount points to refuse; set by the test before any eject.
    std::vector<std::string> refused;
    // Mount points in the order Eject was called.
    std::vector<std::string> asked;
};

class ItemsEndToEnd : public OpenMainWindow {
protected:
    // The files are written before the window opens and the pane is pointed at the folder, so the
    // first listing already holds them.
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        root = temp.path();
        // Emptying the Trash first keeps items left by earlier runs from changing the free names
        // the tests expect, such as "a 2.txt".
        QDir(QString::fromStdString(UserTrashFolder())).removeRecursively();
        ASSERT_TRUE(QDir(root).mkpath("box/inner"));
        ASSERT_TRUE(Write(root + "/box/one.txt", QByteArray(1000, 'x')));
        ASSERT_TRUE(Write(root + "/box/inner/two.txt", QByteArray(2500, 'y')));
        ASSERT_TRUE(Write(root + "/a.txt", "a"));
        ASSERT_TRUE(Write(root + "/keep.txt", "keep"));
        // The main window opens only now, after the test folder is filled.
        OpenMainWindow::SetUp();
        // The window is made active so key clicks and the menu bar reach it.
        wc->Window()->activateWindow();
        QApplication::setActiveWindow(wc->Window());
        ShowLocal(root);
    }
    // The shared address book points at the member `book`, which ends with the fixture, so it is
    // unset here; open sheets are closed first so none outlives the test.
    void TearDown() override {
        CloseSheets(wc->Window());
        NAddrBookLink::SetShared(nullptr);
    }

    // The right side's selected tab holds the local pane, the left side's holds the remote one.
    NFileBrowser* Local() const { return wc->iRTab->SelectedTab()->FBrowser(); }
    NFileBrowser* Remote() const { return wc->iLTab->SelectedTab()->FBrowser(); }
    QString Sheet() const { return AllSheetText(wc->Window()); }
    static QString Text(const char* key) { return LoadLocalized(QString::fromLatin1(key)); }
    // Files and records in the Trash are found below UserTrashFolder, as "files/<name>" and
    // "info/<name>.trashinfo".
    static QString Trash(const QString& name) {
        return QString::fromStdString(UserTrashFolder()) + "/" + name;
    }

    // RefreshBrowserAndCombo takes an FSSpec, so the path goes through an FSRef first. Calling
    // this again re-reads the folder after the test changed the disk behind the pane.
    void ShowLocal(const QString& folder) {
        FSRef ref;
        FSSpec spec;
        ASSERT_EQ(FSPathMakeRef(folder.toUtf8().constData(), &ref, nullptr), noErr);
        ASSERT_EQ(FSRefMakeFSSpec(&ref, &spec), noErr);
        ASSERT_TRUE(document.RefreshBrowserAndCombo(Local(), &spec, QString()));
    }
    // A failed lookup stops the helper with a fatal failure, naming the missing row. Existing
    // selection is cleared first, so only the named rows end up selected.
    static void Select(NFileBrowser* pane, const QStringList& names) {
        std::vector<NFileBrowserRow*> rows;
        for (const QString& name : names) {
            NFileBrowserRow* row = pane->GetRowNamed(name);
            // Volume rows are known by their names only.
            for (const auto& top : pane->iNodes)
                if (row == nullptr && top->iName == name)
                    row = top.get();
            ASSERT_NE(row, nullptr) << name.toStdString();
            rows.push_back(row);
        }
        pane->UnselectAll();
        pane->SelectRows(rows);
    }
    // A pane counts as idle only when no async command runs and it is not locked; waiting on just
    // one of the two can end too early.
    static bool Idle(const NFileBrowser* pane) {
        return pane->iAsyncCommand == kCmdIdle && !pane->IsLocked();
    }

    void Connect() {
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.MakeFolder("docs"));
        ASSERT_TRUE(server.MakeFolder("docs/deep"));
        ASSERT_TRUE(server.PutFile("docs/guide.txt", std::string(3000, 'g')));
        ASSERT_TRUE(server.PutFile("docs/deep/more.txt", std::string(700, 'm')));
        ASSERT_TRUE(server.PutFile("welcome.txt", "welcome"));
        ASSERT_TRUE(server.PutFile("other.txt", "other"));
        // operator[] creates the record under kServerUrl if it is not there yet.
        CServerInfo& record = book.servers[kServerUrl];
        RecordForServer(record, server, "/");
        // The book is made shared before ABChosen, which looks the chosen item's data up in it.
        NAddrBookLink::SetShared(&book);
        QMenu menu(QStringLiteral("ABL"));
        QAction* item = menu.addAction(QStringLiteral("Test server"));
        item->setData(kServerUrl);
        item->setProperty("tag", 0);
        document.ABChosen(item);
        // The connection and first listing run asynchronously; up to 15 seconds are allowed.
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return Idle(Remote()) && Remote()->GetRowNamed("welcome.txt") != nullptr; }, 15s));
    }
    // Paths on the server's own disk, for checking what the server did. With "" it gives the root
    // followed by a slash.
    QString OnServer(const char* path) const { return QString::fromStdString(server.Root()) + "/" + path; }

    // The pane's open name editor, once it shows.
    static QLineEdit* NameEditor(NFileBrowser* pane) {
        // Polls with WaitUntil's default timeout; returns null when no visible editor appears. If
        // several editors are visible, the last one found is returned.
        QLineEdit* editor = nullptr;
        testenv::WaitUntil([&] {
            for (QLineEdit* e : pane->Browser()->viewport()->findChildren<QLineEdit*>())
                if (e->isVisible())
                    editor = e;
            return editor != nullptr;
        });
        return editor;
    }
    // Types the name into the open name editor of the pane and presses Return.
    static void TypeName(NFileBrowser* pane, const QString& name) {
        // Return commits the typed name the way a user ends the edit.
        QLineEdit* editor = NameEditor(pane);
        ASSERT_NE(editor, nullptr);
        editor->setText(name);
        QTest::keyClick(editor, Qt::Key_Return);
    }
    // Chooses the item with the text of this key in the pane's context menu, as a right click opens it.
    static void ContextMenuItem(NFileBrowser* pane, const char* key) {
        // The context menu is requested through the outline's signal at a fixed point rather than
        // by a real right click. The menu that opens is taken as the active popup.
        QWidget* outline = pane->iBrowserTab->Outline();
        emit outline->customContextMenuRequested(QPoint(5, 5));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        // The menu is hidden before an item is triggered, so it does not stay open over the
        // window.
        menu->hide();
        // Items are matched by their localized text; a disabled match fails the test instead of
        // being triggered, and no match at all fails with the key.
        for (QAction* item : menu->actions())
            if (item->text() == Text(key)) {
                ASSERT_TRUE(item->isEnabled()) << key;
                item->trigger();
                return;
            }
        FAIL() << "no item " << key;
    }

    // Removes its folder and everything in it when the fixture ends.
    QTemporaryDir temp;
    QString root;
    PureFtpdServer server;
    TestAddrBookLink book;
};

// An earlier "a.txt" is put in the Trash first, so the selection's a.txt must be stored under a
// free name: "a 2.txt".
TEST_F(ItemsEndToEnd, TheDeleteKeyPutsTheSelectionInTheTrashWithRecordsAndAFreeName) {
    // "a.txt" is in the Trash already.
    ASSERT_TRUE(QDir(root).mkpath("earlier"));
    ASSERT_TRUE(Write(root + "/earlier/a.txt", "earlier"));
    // MoveToTrash returns 0 on success.
    ASSERT_EQ(MoveToTrash((root + "/earlier/a.txt").toStdString()), 0);
    // The pane is re-read so it lists the "earlier" folder made behind its back.
    ShowLocal(root);

    Select(Local(), {"a.txt", "box"});
    NTypeHeadOutline* view = Local()->iBrowserTab->Outline();
    view->setFocus();
    // Backspace is the list's type-ahead key: nothing goes.
    QTest::keyClick(view, Qt::Key_Backspace);
    EXPECT_TRUE(QFileInfo::exists(root + "/a.txt"));
    // Delete, unlike Backspace, moves the selection to the Trash.
    QTest::keyClick(view, Qt::Key_Delete);

    EXPECT_FALSE(QFileInfo::exists(root + "/a.txt"));
    EXPECT_FALSE(QFileInfo::exists(root + "/box"));
    EXPECT_EQ(Read(Trash("files/a.txt")), "earlier");
    // The earlier a.txt keeps its name, and the new one takes the next free name.
    EXPECT_EQ(Read(Trash("files/a 2.txt")), "a");
    EXPECT_EQ(Read(Trash("files/box/inner/two.txt")), QByteArray(2500, 'y'));
    // Each record names the original path, percent-encoded with slashes left as they are.
    EXPECT_TRUE(Read(Trash("info/a 2.txt.trashinfo"))
                    .contains("Path=" + (root + "/a.txt").toUtf8().toPercentEncoding("/")));
    EXPECT_TRUE(Read(Trash("info/box.trashinfo"))
                    .contains("Path=" + (root + "/box").toUtf8().toPercentEncoding("/")));
    // A successful move to the Trash asks for the "trash-empty" sound.
    EXPECT_EQ(sound::LastRequest(), "trash-empty");
    EXPECT_TRUE(Sheet().isEmpty()) << Sheet().toStdString();
    // The rows went, and the row after them is selected.
    EXPECT_EQ(Local()->GetRowNamed("a.txt"), nullptr);
    EXPECT_EQ(Local()->GetRowNamed("box"), nullptr);
    ASSERT_NE(Local()->SelectedRow(), nullptr);
    EXPECT_EQ(Local()->SelectedRow()->iName, "keep.txt");
}

// A row inside a chosen folder goes with its folder: nothing is reported as failed, and the folder reaches
// the Trash whole.
TEST_F(ItemsEndToEnd, TrashingAFolderWithARowInsideItMovesTheFolderWholeAndReportsNothing) {
    // Rows below box are only listed once it is expanded, and that listing is awaited before the
    // inner row is selected.
    Local()->ExpandRow(Local()->GetRowNamed("box"));
    ASSERT_TRUE(testenv::WaitUntil([&] { return Local()->GetRowNamed("box/one.txt") != nullptr; }));
    // The folder and a file inside it are both selected; the file must go with its folder, not on
    // its own.
    Select(Local(), {"box", "box/one.txt"});
    NTypeHeadOutline* view = Local()->iBrowserTab->Outline();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Delete);

    EXPECT_TRUE(Sheet().isEmpty()) << Sheet().toStdString();
    EXPECT_EQ(sound::LastRequest(), "trash-empty");
    EXPECT_FALSE(QFileInfo::exists(root + "/box"));
    EXPECT_EQ(Read(Trash("files/box/one.txt")), QByteArray(1000, 'x'));
    EXPECT_EQ(Read(Trash("files/box/inner/two.txt")), QByteArray(2500, 'y'));
    // one.txt never arrives at the top of the Trash, so it was not moved separately.
    EXPECT_FALSE(QFileInfo::exists(Trash("files/one.txt")));
    EXPECT_EQ(Local()->GetRowNamed("box"), nullptr);
}

// The drop on a pane showing the Trash hands paths, not rows, to the same walk.
TEST_F(ItemsEndToEnd, PathsOfAFolderAndAnItemInsideItGoToTheTrashWholeAndReportNothing) {
    // The child path is listed before its folder, so the walk must not depend on parents coming
    // first.
    const std::string box = (root + "/box").toStdString();
    EXPECT_TRUE(document.MoveLocalPathsToTrash(std::vector<std::string>{box + "/one.txt", box}));
    EXPECT_TRUE(Sheet().isEmpty()) << Sheet().toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + "/box"));
    EXPECT_EQ(Read(Trash("files/box/one.txt")), QByteArray(1000, 'x'));
    EXPECT_FALSE(QFileInfo::exists(Trash("files/one.txt")));
}

// Names a desktop must still read back from the Trash record: one with a line break, one with a
// percent sign and one with bytes that are no UTF-8.
TEST_F(ItemsEndToEnd, HostileNamesGoToTheTrashWithARecordTheDesktopCanDecode) {
    // Names as the disk holds them: a line break, a percent sign, and bytes that are no UTF-8.
    const std::string folder = (root + "/hostile").toStdString();
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // "\xe9" and "\xff" are single raw bytes, not valid UTF-8 on their own.
    const std::string names[] = {"line\nbreak.txt", "100%.txt", "caf\xe9-\xff.txt"};
    for (const std::string& name : names) {
        // POSIX open takes the bytes as they are, with no conversion through QString.
        const int fd = ::open((folder + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Each file holds its own name, so a mix-up of contents would show.
        ASSERT_EQ(::write(fd, name.data(), name.size()), static_cast<ssize_t>(name.size()));
        ::close(fd);
    }
    ShowLocal(root + "/hostile");
    Local()->SelectAll();
    document.DeleteItem(Local());
    EXPECT_TRUE(Sheet().isEmpty()) << Sheet().toStdString();
    const std::string trash = UserTrashFolder();
    for (const std::string& name : names) {
        SCOPED_TRACE(QByteArray::fromStdString(name).toPercentEncoding().toStdString());
        struct stat st {};
        // lstat failing means the name is gone from the folder; lstat does not follow a link at
        // the name.
        EXPECT_NE(lstat((folder + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(lstat((trash + "/files/" + name).c_str(), &st), 0);
        std::string record;
        // At most 4096 bytes of the record are read. A missing record leaves `record` empty, so
        // the search below fails.
        if (FILE* f = std::fopen((trash + "/info/" + name + ".trashinfo").c_str(), "rb")) {
            char buffer[4096];
            record.assign(buffer, std::fread(buffer, 1, sizeof buffer, f));
            std::fclose(f);
        }
        // The record is one line per key, and decodes to the item's exact bytes.
        const QByteArray line =
            "\nPath=" + QByteArray::fromStdString(folder + "/" + name).toPercentEncoding("/") + "\n";
        EXPECT_NE(record.find(line.toStdString()), std::string::npos) << record;
    }
}

// Mounting needs root; outside a private mount namespace the test returns without checking
// anything.
TEST_F(ItemsEndToEnd, AnItemOnAReadOnlyMountShowsTheErrorSheetAndStays) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    if (!testenv::InPrivateMountNamespace())
        return;
    const QString mount = root + "/ro";
    // The callback writes locked.txt and makes the folder inside the new mount; the delete below
    // must then fail on both.
    ASSERT_TRUE(testenv::MountReadOnlyTmpfs(mount.toStdString(), [&] {
        ASSERT_TRUE(Write(mount + "/locked.txt", "locked"));
        ASSERT_TRUE(QDir(mount).mkpath("folder"));
    }));
    ShowLocal(mount);
    Select(Local(), {"locked.txt", "folder"});
    document.DeleteItem(Local());
    const QString sheet = Sheet();
    // One sheet gathers the failures: a heading, then a line per item, with MsgRemoveErr2 for the
    // file and MsgRemoveErr1 for the folder, each saying access was denied.
    EXPECT_TRUE(sheet.contains(Text("MsgMoveErrM"))) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(Text("MsgRemoveErr2").arg("locked.txt", Text("MsgAccessDeny"))))
        << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(Text("MsgRemoveErr1").arg("folder", Text("MsgAccessDeny"))))
        << sheet.toStdString();
    // Saved only when KESTROW_SHOTS names a folder.
    testenv::Shot(NSApplication::attachedSheet(wc->Window()), "trash-error-sheet.png");
    // Both items are still on the disk and in the pane after the failure.
    EXPECT_EQ(Read(mount + "/locked.txt"), "locked");
    EXPECT_TRUE(QFileInfo(mount + "/folder").isDir());
    EXPECT_NE(Local()->GetRowNamed("locked.txt"), nullptr);
}

// The same selection is deleted twice. Answer 2 declines and leaves the items; answer 1 confirms
// and removes them. Hence the expectation exists == (answer != 1).
TEST_F(ItemsEndToEnd, ARemoteDeleteAsksAndOnlyAYesRemovesTheItemsOnTheServer) {
    Connect();
    Select(Remote(), {"docs", "welcome.txt"});
    for (const int answer : {2, 1}) {
        SCOPED_TRACE(answer);
        document.DeleteItem(Remote());
        ASSERT_TRUE(Sheet().contains(Text("MsgRemove"))) << Sheet().toStdString();
        if (answer == 1)
            testenv::Shot(NSApplication::attachedSheet(wc->Window()), "delete-confirmation.png");
        CloseSheets(wc->Window(), answer);
        ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Remote()); }, 15s));
        // docs is removed with what it holds, deep/more.txt included.
        EXPECT_EQ(QFileInfo::exists(OnServer("welcome.txt")), answer != 1);
        EXPECT_EQ(QFileInfo::exists(OnServer("docs/deep/more.txt")), answer != 1);
    }
    EXPECT_TRUE(QFileInfo::exists(OnServer("other.txt")));
    // Waits for the pane to re-list the server so the removed rows are gone before the next
    // selection.
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return Idle(Remote()) && Remote()->GetRowNamed("docs") == nullptr; }, 15s));
    // One item names itself in the question.
    Select(Remote(), {"other.txt"});
    document.DeleteItem(Remote());
    // With one item the question uses MsgRemove1, which holds the item's shown name.
    EXPECT_TRUE(Sheet().contains(NQuestion::FormatMessageNS("MsgRemove1", strings::ShownName("other.txt"))))
        << Sheet().toStdString();
    CloseSheets(wc->Window(), 2);
}

// locked is mode 0555, so held.txt inside it cannot be unlinked, and the folder itself cannot be
// removed while held.txt is in it.
TEST_F(ItemsEndToEnd, ARemoteItemTheServerRefusesToDeleteStaysAndIsNamedWhileTheOthersGo) {
    Connect();
    // The session's user cannot take a file out of a folder it may not write to.
    ASSERT_TRUE(server.MakeFolder("locked"));
    ASSERT_TRUE(server.PutFile("locked/held.txt", "held"));
    ASSERT_EQ(chmod(OnServer("locked").toUtf8().constData(), 0555), 0);
    // The pane is re-listed so the new locked row exists before it is selected.
    document.RefreshBrowser(Remote(), true);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Remote()) && Remote()->GetRowNamed("locked") != nullptr; }, 15s));
    Select(Remote(), {"locked", "other.txt", "welcome.txt"});
    document.DeleteItem(Remote());
    ASSERT_TRUE(Sheet().contains(Text("MsgRemove"))) << Sheet().toStdString();
    CloseSheets(wc->Window(), 1);
    // Every refusal asks on its own sheet, naming what was refused; going on deletes the rest.
    QStringList refusals;
    // Each refusal sheet is read and answered with kAnswerGoOn while polling, until the pane is
    // idle. Leaving a sheet unanswered would keep the delete waiting.
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            if (NSApplication::attachedSheet(wc->Window()) != nullptr) {
                refusals << Sheet();
                CloseSheets(wc->Window(), kAnswerGoOn);
            }
            return Idle(Remote());
        },
        15s));
    ASSERT_FALSE(refusals.isEmpty());
    // The refused file is named in some refusal, whichever sheet it came on.
    EXPECT_TRUE(refusals.join('\n').contains("held.txt")) << refusals.join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(OnServer("other.txt")));
    EXPECT_FALSE(QFileInfo::exists(OnServer("welcome.txt")));
    EXPECT_EQ(Read(OnServer("locked/held.txt")), "held");
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Remote()) && Remote()->GetRowNamed("other.txt") == nullptr; }, 15s));
    EXPECT_NE(Remote()->GetRowNamed("locked"), nullptr);
    EXPECT_EQ(Remote()->GetRowNamed("welcome.txt"), nullptr);
    // Write permission is given back so held.txt can be unlinked again.
    chmod(OnServer("locked").toUtf8().constData(), 0755);
}

// "Rename or Move…" on a row of an opened folder renames that row, never the item of the pane's folder that
// bears the same name; a typed path is taken from the row's folder too.
TEST_F(ItemsEndToEnd, RenameOrMoveOfARowInsideAnOpenedFolderRenamesThatRow) {
    // docs/welcome.txt ("inner") shares its name with the top-level welcome.txt ("welcome"), so a
    // rename that picked the pane's folder would touch the wrong file.
    Connect();
    ASSERT_TRUE(server.PutFile("docs/welcome.txt", "inner"));
    document.RefreshBrowser(Remote(), true);
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return Idle(Remote()) && Remote()->GetRowNamed("docs") != nullptr; }, 15s));
    Remote()->ExpandRow(Remote()->GetRowNamed("docs"));
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Remote()) && Remote()->GetRowNamed("docs/welcome.txt") != nullptr; }, 15s));
    struct Case {
        const char *row, *typed, *renamed;
    };
    // The second case starts from the row the first one made. Its typed path "deep/moved.txt" is
    // taken from the row's folder, docs, and gives docs/deep/moved.txt.
    const Case cases[] = {
        {"docs/welcome.txt", "renamed.txt", "docs/renamed.txt"},
        {"docs/renamed.txt", "deep/moved.txt", "docs/deep/moved.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // After a rename the pane re-lists, so the case's row is awaited before it is selected.
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return Idle(Remote()) && Remote()->GetRowNamed(c.row) != nullptr; }, 15s));
        Select(Remote(), {c.row});
        ContextMenuItem(Remote(), "MenuRenameMove");
        QDialog* sheet = NSApplication::attachedSheet(wc->Window());
        ASSERT_NE(sheet, nullptr);
        auto* field = sheet->findChild<QLineEdit*>("iNewEntryField");
        // The field proposes only the row's last path part: "docs/welcome.txt" shows
        // "welcome.txt".
        EXPECT_EQ(field->text(), QString::fromUtf8(c.row).section('/', -1));
        field->setText(QString::fromUtf8(c.typed));
        sheet->findChild<QPushButton*>("iOkBt")->click();
        ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Remote()); }, 15s));
        EXPECT_EQ(Read(OnServer(c.renamed)), "inner");
        EXPECT_FALSE(QFileInfo::exists(OnServer(c.row)));
        // The top-level file of the same name is untouched by each rename.
        EXPECT_EQ(Read(OnServer("welcome.txt")), "welcome");
        EXPECT_TRUE(Sheet().isEmpty()) << Sheet().toStdString();
    }
    EXPECT_NE(Remote()->GetRowNamed("welcome.txt"), nullptr);
    // The folder the rows were renamed in stays open, showing what it holds now.
    EXPECT_TRUE(testenv::WaitUntil(
        [&] {
            // deep showing while renamed.txt does not means docs was re-listed after the move and
            // is still expanded.
            return Idle(Remote()) && Remote()->GetRowNamed("docs/deep") != nullptr &&
                   Remote()->GetRowNamed("docs/renamed.txt") == nullptr;
        },
        15s));
}

// U+202E reverses how the rest of the name is drawn.
TEST_F(ItemsEndToEnd, AListedNameShowsItsDirectionOverrideAndIsRenamedInPlaceAsItIs) {
    Connect();
    // Reads as "photoexe.jpg" where the override works.
    const QString name = QString::fromUtf8("photo\u202Egpj.exe");
    ASSERT_TRUE(server.PutFile(name.toStdString(), "photo"));
    document.RefreshBrowser(Remote(), true);
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return Idle(Remote()) && Remote()->GetRowNamed(name) != nullptr; }, 15s));
    QTreeView* list = Remote()->Browser();
    QModelIndex cell;
    // The cell is found by its EditRole text, which holds the name as it is.
    for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row)
        if (const QModelIndex at = list->model()->index(row, 0, list->rootIndex());
            at.data(Qt::EditRole).toString() == name)
            cell = at;
    ASSERT_TRUE(cell.isValid());
    // The display text writes the control character as "<U+202E>", so the list cannot be made to
    // read as a different extension.
    EXPECT_EQ(cell.data(Qt::DisplayRole).toString().toStdString(), "photo<U+202E>gpj.exe");
    testenv::Shot(list, "listed-direction-override.png");

    // Renaming in place starts from the name itself and sends what is typed exactly.
    Select(Remote(), {name});
    // Editing the cell opens the in-place name editor that NameEditor then finds.
    list->edit(cell);
    QLineEdit* editor = NameEditor(Remote());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), name);
    editor->setText(name + "~");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Remote()) && QFileInfo::exists(OnServer("") + name + "~"); }, 15s));
    EXPECT_FALSE(QFileInfo::exists(OnServer("") + name));
    EXPECT_TRUE(Sheet().isEmpty()) << Sheet().toStdString();
}

TEST_F(ItemsEndToEnd, ANewFolderWhereTheUntitledNameIsTakenGetsAFreeNameOnEitherSide) {
    Connect();
    const QString untitled = Text("NewFold");
    // The untitled name is taken locally by a folder holding "mine" and on the server by one
    // holding theirs.txt.
    ASSERT_TRUE(QDir(root).mkpath(untitled + "/mine"));
    ASSERT_TRUE(server.MakeFolder(untitled.toStdString()));
    ASSERT_TRUE(server.PutFile((untitled + "/theirs.txt").toStdString(), "theirs"));
    ShowLocal(root);
    document.RefreshBrowser(Remote(), true);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Remote()) && Remote()->GetRowNamed(untitled) != nullptr; }, 15s));

    // Comparing the entries before and after NewFolder finds what it made, whatever free name it
    // chose; exactly one new entry must appear.
    const QStringList before = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    document.NewFolder(Local());
    QStringList made = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& name : before)
        made.removeOne(name);
    ASSERT_EQ(made.size(), 1) << made.join(", ").toStdString();
    EXPECT_TRUE(made.front().startsWith(untitled)) << made.front().toStdString();
    TypeName(Local(), "made here");
    EXPECT_TRUE(testenv::WaitUntil([&] { return QFileInfo(root + "/made here").isDir(); }));
    // The folder that held the untitled name already keeps its contents.
    EXPECT_TRUE(QFileInfo(root + "/" + untitled + "/mine").isDir());

    // The remote row's proposed name must differ from the taken one but start with it.
    document.NewFolder(Remote());
    NFileBrowserRow* row = Remote()->SelectedRow();
    ASSERT_NE(row, nullptr);
    const QString proposed = row->iName;
    EXPECT_NE(proposed, untitled);
    EXPECT_TRUE(proposed.startsWith(untitled)) << proposed.toStdString();
    // Typing the proposed name unchanged accepts it, and the folder is then made under that name
    // on the server.
    TypeName(Remote(), proposed);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Remote()) && QFileInfo(OnServer(proposed.toUtf8().constData())).isDir(); }, 15s));
    EXPECT_EQ(Read(OnServer((untitled + "/theirs.txt").toUtf8().constData())), "theirs");
    EXPECT_TRUE(Sheet().isEmpty()) << Sheet().toStdString();
}

TEST_F(ItemsEndToEnd, NewFoldersAreMadeLocallyAndOnTheServerWithTheNameTyped) {
    Connect();
    // Locally the folder exists at once under the untitled name, and typing renames it, so the
    // untitled name is gone afterwards.
    document.NewFolder(Local());
    const QString untitled = Text("NewFold");
    EXPECT_TRUE(QFileInfo(root + "/" + untitled).isDir());
    TypeName(Local(), "made here");
    EXPECT_TRUE(testenv::WaitUntil([&] { return QFileInfo(root + "/made here").isDir(); }));
    EXPECT_FALSE(QFileInfo::exists(root + "/" + untitled));

    // On the server a row with the untitled name shows first; the folder only has to exist, with
    // the typed name, once the pane is idle.
    document.NewFolder(Remote());
    ASSERT_NE(Remote()->GetRowNamed(untitled), nullptr);
    TypeName(Remote(), "made there");
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return Idle(Remote()) && QFileInfo(OnServer("made there")).isDir(); }, 15s));
    EXPECT_TRUE(Sheet().isEmpty()) << Sheet().toStdString();
}

// A new folder is new until its first name is given: Escape then takes it back, but Escape on a later rename
// only ends that rename, whether the folder is still empty or not.
TEST_F(ItemsEndToEnd, EscapeOnALaterRenameOfANewFolderLeavesTheFolderAndItsRow) {
    // Escape on the very first name takes the new folder away again.
    const QString untitled = Text("NewFold");
    document.NewFolder(Local());
    ASSERT_TRUE(QFileInfo(root + "/" + untitled).isDir());
    QLineEdit* editor = NameEditor(Local());
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(QFileInfo::exists(root + "/" + untitled));

    // The later rename is tried on a folder left empty and on one holding a file.
    for (const bool holdsAFile : {false, true}) {
        const QString name = holdsAFile ? "full" : "empty";
        SCOPED_TRACE(name.toStdString());
        document.NewFolder(Local());
        TypeName(Local(), name);
        ASSERT_TRUE(testenv::WaitUntil([&] { return QFileInfo(root + "/" + name).isDir(); }));
        if (holdsAFile)
            ASSERT_TRUE(Write(root + "/" + name + "/inside.txt", "inside"));
        Select(Local(), {name});
        ContextMenuItem(Local(), "MenuRename");
        editor = NameEditor(Local());
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, Qt::Key_Escape);
        // Lets queued handling of the Escape run before the disk and the rows are checked.
        QApplication::processEvents();
        EXPECT_TRUE(QFileInfo(root + "/" + name).isDir());
        EXPECT_NE(Local()->GetRowNamed(name), nullptr);
        EXPECT_TRUE(Sheet().isEmpty()) << Sheet().toStdString();
    }
    EXPECT_EQ(Read(root + "/full/inside.txt"), "inside");
}

TEST_F(ItemsEndToEnd, ANameThatIsNoSingleNameIsRefusedAndChangesNothingOnEitherSide) {
    Connect();
    const QString untitled = Text("NewFold");
    // "a/b" names two levels and ".." names the parent: neither is a single name.
    for (const char* bad : {"a/b", ".."}) {
        SCOPED_TRACE(bad);
        // A rename in place of a local item.
        Local()->SetEditingAccepted();
        // CommitName is called directly with the row and the refused text; it returns false and
        // shows MsgBadName.
        EXPECT_FALSE(Local()->CommitName(Local()->GetRowNamed("keep.txt"), QString::fromUtf8(bad)));
        EXPECT_TRUE(Sheet().contains(NQuestion::FormatMessageNS("MsgBadName", bad))) << Sheet().toStdString();
        CloseSheets(wc->Window());
        EXPECT_EQ(Read(root + "/keep.txt"), "keep");
        // Hidden entries are listed too, so nothing such as a new "a" folder or a dotted entry can
        // hide from the check.
        EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  (QStringList{"a.txt", "box", "keep.txt"}));

        // A new folder on the server: nothing is made and its row goes.
        document.NewFolder(Remote());
        // The bad name is typed into a new remote folder's editor; the refusal sheet comes
        // asynchronously.
        TypeName(Remote(), QString::fromUtf8(bad));
        EXPECT_TRUE(testenv::WaitUntil([&] {
            return Sheet().contains(NQuestion::FormatMessageNS("MsgBadName", bad));
        })) << Sheet().toStdString();
        CloseSheets(wc->Window());
        // The row that waited for the name is taken away again.
        ASSERT_TRUE(testenv::WaitUntil([&] { return Remote()->GetRowNamed(untitled) == nullptr; }));
        EXPECT_TRUE(Idle(Remote()));
        // The server root still holds exactly the three entries Connect made.
        EXPECT_EQ(QDir(OnServer("")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  (QStringList{"docs", "other.txt", "welcome.txt"}));
    }
}

// Duplicates are named "<name> copy"; aliases are named "<name> alias" and made as links to the
// absolute path.
TEST_F(ItemsEndToEnd, DuplicateMakesANameCopyAndAnAliasNeverReplacesWhatIsThere) {
    Select(Local(), {"a.txt", "box"});
    ASSERT_TRUE(document.MakeDuplicate(Local()));
    // The copy of box runs in the background; this first wait's result is unused, and the wait on
    // iLocalCopyInProgress decides.
    testenv::WaitUntil([&] { return QFileInfo::exists(root + "/box copy/inner/two.txt"); }, 15s);
    ASSERT_TRUE(testenv::WaitUntil([&] { return !Local()->iLocalCopyInProgress; }, 15s));
    EXPECT_EQ(Read(root + "/a.txt copy"), "a");
    EXPECT_EQ(Read(root + "/box copy/inner/two.txt"), QByteArray(2500, 'y'));
    EXPECT_EQ(Read(root + "/a.txt"), "a");

    ShowLocal(root);
    Select(Local(), {"a.txt", "keep.txt"});
    document.MakeAlias(Local());
    EXPECT_EQ(QFileInfo(root + "/a.txt alias").symLinkTarget(), root + "/a.txt");
    // Read follows the link, so the alias yields keep.txt's contents.
    EXPECT_EQ(Read(root + "/keep.txt alias"), "keep");
    EXPECT_TRUE(Sheet().isEmpty()) << Sheet().toStdString();
    EXPECT_NE(Local()->GetRowNamed("a.txt alias"), nullptr);

    // "keep.txt alias" now exists; "a.txt alias" is replaced by a plain file: neither is touched.
    ASSERT_TRUE(QFile::remove(root + "/a.txt alias"));
    ASSERT_TRUE(Write(root + "/a.txt alias", "mine"));
    ASSERT_TRUE(Write(root + "/box copy/x", "x"));
    ShowLocal(root);
    Select(Local(), {"a.txt", "keep.txt", "box copy"});
    // Three items: two aliases would collide and one, "box copy alias", is free.
    document.MakeAlias(Local());
    const QString sheet = Sheet();
    // One sheet names both colliding aliases.
    EXPECT_TRUE(sheet.contains("a.txt alias")) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains("keep.txt alias")) << sheet.toStdString();
    EXPECT_EQ(Read(root + "/a.txt alias"), "mine");
    EXPECT_EQ(QFileInfo(root + "/keep.txt alias").symLinkTarget(), root + "/keep.txt");
    // The other link is still made.
    EXPECT_EQ(QFileInfo(root + "/box copy alias").symLinkTarget(), root + "/box copy");
}

// Mounting needs root; outside a private mount namespace the test returns without checking
// anything.
TEST_F(ItemsEndToEnd, ADuplicateThatMeetsAFullDiskShowsTheErrorAndLeavesNoTruncatedFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    if (!testenv::InPrivateMountNamespace())
        return;
    const QString mount = root + "/small";
    ASSERT_TRUE(QDir(root).mkpath("small"));
    // The tmpfs is 256 KiB, and the three files take 3 × 60 KiB = 180 KiB, so a second copy of 180
    // KiB cannot fit.
    ASSERT_EQ(::mount("kestrow-test", mount.toUtf8().constData(), "tmpfs", 0, "size=256k"), 0);
    // Room for the tree once, not twice.
    ASSERT_TRUE(QDir(mount).mkpath("tree/sub"));
    const QStringList files = {"tree/one.bin", "tree/two.bin", "tree/sub/three.bin"};
    for (int i = 0; i < files.size(); ++i)
        ASSERT_TRUE(Write(mount + "/" + files[i], QByteArray(60 * 1024, char('a' + i))));
    ShowLocal(mount);
    Select(Local(), {"tree"});
    ASSERT_TRUE(document.MakeDuplicate(Local()));
    // The copier says why it ends; the sheets are answered as they come, until the copy has ended.
    QStringList sheets;
    // Sheets are collected and closed as they appear, until the copy has ended; a sheet left open
    // could hold the copy.
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            if (NSApplication::attachedSheet(wc->Window()) != nullptr) {
                sheets << Sheet();
                CloseSheets(wc->Window());
            }
            return !Local()->iLocalCopyInProgress;
        },
        15s))
        << sheets.join('\n').toStdString();
    // MsgDiskFull is filled with the item's shown name and an empty second argument.
    EXPECT_TRUE(sheets.join('\n').contains(Text("MsgDiskFull").arg(strings::ShownName("tree"), QString())))
        << sheets.join('\n').toStdString();
    for (int i = 0; i < files.size(); ++i)
        EXPECT_EQ(Read(mount + "/" + files[i]), QByteArray(60 * 1024, char('a' + i)))
            << files[i].toStdString();
    // What the copy left is whole or not there: no file looks copied that is not.
    for (const QString& file : files) {
        QString copy = file;
        // The first four characters, "tree", become "tree copy": "tree/sub/three.bin" maps to
        // "tree copy/sub/three.bin".
        copy.replace(0, 4, "tree copy");
        if (QFileInfo::exists(mount + "/" + copy))
            EXPECT_EQ(Read(mount + "/" + copy), Read(mount + "/" + file)) << copy.toStdString();
    }
    // A detached unmount lets the mount go even if something still holds it.
    umount2(mount.toUtf8().constData(), MNT_DETACH);
}

TEST_F(ItemsEndToEnd, StoppingARunningLocalCopyEndsItWithTheSourceIntactAndThePaneFree) {
    ASSERT_TRUE(QDir(root).mkpath("large"));
    // 40 files of 4 MiB each, 160 MiB in all, so the copy is still running when Stop arrives.
    constexpr int kFiles = 40;
    const QByteArray bytes(4 << 20, 'L');
    for (int i = 0; i < kFiles; ++i)
        ASSERT_TRUE(Write(root + QString("/large/%1.bin").arg(i), bytes));
    ShowLocal(root);
    Select(Local(), {"large"});
    ASSERT_TRUE(document.MakeDuplicate(Local()));
    // MakeDuplicate returns while the copy runs in the background.
    ASSERT_TRUE(Local()->iLocalCopyInProgress);
    EXPECT_TRUE(document.BrowserCanBeStopped(Local()));
    // Stopping must free the pane: once the copy ends, BrowserCanBeStopped turns false.
    ASSERT_TRUE(document.Stop(true, Local()));
    ASSERT_TRUE(testenv::WaitUntil([&] { return !Local()->iLocalCopyInProgress && Idle(Local()); }, 15s));
    EXPECT_FALSE(document.BrowserCanBeStopped(Local()));
    const QStringList copied = QDir(root + "/large copy").entryList(QDir::Files);
    EXPECT_LT(copied.size(), kFiles) << "the stop came after the whole copy";
    for (int i = 0; i < kFiles; ++i)
        ASSERT_EQ(QFileInfo(root + QString("/large/%1.bin").arg(i)).size(), bytes.size()) << i;
    // Whatever was copied before the stop is whole.
    for (const QString& name : copied)
        EXPECT_EQ(QFileInfo(root + "/large copy/" + name).size(), bytes.size()) << name.toStdString();
    CloseSheets(wc->Window());
}

// A confirmed permanent delete of a large tree runs beside the window: its event loop keeps turning while the
// delete runs (a timer of 10 ms never waits more than a quarter of the delete's time, or 100 ms where that is
// longer: a delete run on the window's thread holds it for all of its time, while a busy machine may keep the
// window off the processor for a moment), Stop ends the delete where it is, and the pane then shows what is
// left.
TEST_F(ItemsEndToEnd, APermanentDeleteOfALargeTreeNeverHoldsTheWindowAndStopsWhenAsked) {
    constexpr int kFiles = 100000;
    const QString big = root + "/big";
    // The name the delete takes first: a folder is read in the order of its entries.
    const auto makeTree = [&](std::string* first) {
        ASSERT_TRUE(QDir(root).mkpath("big"));
        const std::string folder = big.toStdString();
        for (int i = 0; i < kFiles; ++i) {
            // 100,000 empty files make a delete long enough to measure.
            const int fd = ::open((folder + "/file-" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0) << i;
            ::close(fd);
        }
        DIR* dir = opendir(folder.c_str());
        ASSERT_NE(dir, nullptr);
        while (const dirent* d = readdir(dir))
            if (d->d_name[0] != '.') {
                *first = d->d_name;
                break;
            }
        closedir(dir);
    };
    // DeleteItems is given kAnswerGoOn directly, as if the confirmation had been answered, with a
    // context naming the local pane.
    const auto deleteBig = [&] {
        ShowLocal(root);
        Select(Local(), {"big"});
        auto context = std::make_unique<SheetContext>();
        context->browser = Local();
        document.DeleteItems(kAnswerGoOn, std::move(context));
    };
    const auto left = [&] { return QDir(big).entryList(QDir::Files).size(); };

    std::string first;
    makeTree(&first);
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QTimer ticker;
    // A 10 ms ticker records the longest gap between its ticks; a delete that held the window's
    // thread would show up as one long gap.
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    ticker.start();
    bool asked = false;
    qint64 started = 0;
    // The delete starts from inside the event loop that WaitUntil turns, so the ticker keeps
    // measuring while it runs. `started` excludes the tree's making from `took`.
    QTimer::singleShot(0, [&] {
        started = clock.elapsed();
        deleteBig();
        asked = true;
    });
    // The flag `asked` keeps the wait from ending before DeleteItems has run, when the copy flag
    // is still false.
    ASSERT_TRUE(testenv::WaitUntil([&] { return asked && !Local()->iLocalCopyInProgress; }, 60s));
    const qint64 took = clock.elapsed() - started;
    ticker.stop();
    // Allowed gap: the larger of 100 ms and a quarter of the delete's time. A 2000 ms delete
    // allows 500 ms; a 200 ms one allows 100 ms.
    EXPECT_LE(longest, std::max<qint64>(100, took / 4))
        << "ms the window waited, of " << took << " ms the delete took";
    EXPECT_FALSE(QFileInfo::exists(big));
    EXPECT_EQ(Local()->GetRowNamed("big"), nullptr);
    EXPECT_TRUE(Sheet().isEmpty()) << Sheet().toStdString();

    // Stopped once the first file went: the rest stays, and a stop is no error.
    makeTree(&first);
    deleteBig();
    ASSERT_TRUE(Local()->iLocalCopyInProgress);
    EXPECT_TRUE(document.BrowserCanBeStopped(Local()));
    // The first file being gone shows the delete has begun removing, so the stop lands partway
    // through.
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return !QFileInfo::exists(big + "/" + QString::fromStdString(first)); }, 30s));
    ASSERT_TRUE(document.Stop(true, Local()));
    ASSERT_TRUE(testenv::WaitUntil([&] { return !Local()->iLocalCopyInProgress; }, 30s));
    EXPECT_FALSE(document.BrowserCanBeStopped(Local()));
    // Some files were removed and some stay, so the stop cut the walk short.
    EXPECT_GT(left(), 0);
    EXPECT_LT(left(), kFiles);
    // The folder's row stays because the folder still exists.
    EXPECT_NE(Local()->GetRowNamed("big"), nullptr);
    EXPECT_TRUE(Sheet().isEmpty()) << Sheet().toStdString();
}

// Each item a permanent delete could not remove is named in one sheet once the worker ends, and stays in the
// pane; a delete asked while the pane's worker still copies removes nothing and says so.
TEST_F(ItemsEndToEnd, APermanentDeleteNamesEveryItemThatStayed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    if (!testenv::InPrivateMountNamespace())
        return;
    const auto deleteSelection = [&] {
        auto context = std::make_unique<SheetContext>();
        context->browser = Local();
        document.DeleteItems(kAnswerGoOn, std::move(context));
    };
    const QString mount = root + "/ro";
    ASSERT_TRUE(testenv::MountReadOnlyTmpfs(mount.toStdString(),
                                            [&] { ASSERT_TRUE(Write(mount + "/locked.txt", "locked")); }));
    ShowLocal(mount);
    Select(Local(), {"locked.txt"});
    // The file cannot be removed from the read-only mount; the error is shown once the worker
    // ends.
    deleteSelection();
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return !Local()->iLocalCopyInProgress && !Sheet().isEmpty(); }, 10s));
    EXPECT_TRUE(Sheet().contains(Text("MsgRemoveErrM"))) << Sheet().toStdString();
    // Each item that stayed gets a line "<path> - <system message>"; here the message is the one
    // for EROFS.
    EXPECT_TRUE(Sheet().contains(mount + "/locked.txt - " + QString::fromLocal8Bit(strerror(EROFS))))
        << Sheet().toStdString();
    EXPECT_EQ(Read(mount + "/locked.txt"), "locked");
    EXPECT_NE(Local()->GetRowNamed("locked.txt"), nullptr);
    CloseSheets(wc->Window());

    ShowLocal(root);
    Select(Local(), {"box"});
    // Starting a duplicate of box keeps the pane's worker busy, so the following delete is refused
    // with EBUSY's message and a.txt stays.
    ASSERT_TRUE(document.MakeDuplicate(Local()));
    Select(Local(), {"a.txt"});
    deleteSelection();
    EXPECT_TRUE(Sheet().contains(root + "/a.txt - " + QString::fromLocal8Bit(strerror(EBUSY))))
        << Sheet().toStdString();
    EXPECT_EQ(Read(root + "/a.txt"), "a");
    // The copy is allowed to finish before the fixture is torn down.
    ASSERT_TRUE(testenv::WaitUntil([&] { return !Local()->iLocalCopyInProgress; }, 10s));
}

TEST_F(ItemsEndToEnd, StoppingARunningRemotePermissionChangeTellsTheRequesterAndKeepsTheConnection) {
    // Listings go slowly, so the recursive change is still walking the tree when the stop comes.
    server.SetSessionBandwidth(1);
    Connect();
    // 30 folders of 20 files each, 600 files in all, for the recursive change to walk.
    for (int i = 0; i < 30; ++i) {
        const std::string folder = "docs/f" + std::to_string(i);
        ASSERT_TRUE(server.MakeFolder(folder));
        for (int j = 0; j < 20; ++j)
            ASSERT_TRUE(server.PutFile(folder + "/file-with-a-long-name-" + std::to_string(j) + ".txt", "x"));
    }
    // Records every PermReady call as (ok, stopped).
    struct Info : NGetInfoWindow {
        void CloseGetInfo() override {}
        void PermReady(bool ok, bool stopped) override { ready.push_back({ok, stopped}); }
        std::vector<std::pair<bool, bool>> ready;
    } info;
    // Asks for a recursive change of /docs to 700.
    ASSERT_TRUE(document.ChangeRemPerm(&info, "/docs", "700", true, Remote()));
    // Stop is only tried once the pane runs the permission command.
    ASSERT_TRUE(testenv::WaitUntil([&] { return Remote()->iAsyncCommand == kCmdSetPermissions; }, 5s));
    EXPECT_TRUE(document.BrowserCanBeStopped(Remote()));
    ASSERT_TRUE(document.Stop(true, Remote()));
    EXPECT_EQ(Remote()->iStatus->text(), Text("StatABOR"));
    // Exactly one report reaches the requester, by the time Stop returns: not ok, and stopped.
    EXPECT_EQ(info.ready, (std::vector<std::pair<bool, bool>>{{false, true}}));
    // The pane no longer holds the requester after the stop.
    EXPECT_EQ(Remote()->iInfoPerm, nullptr);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Remote()); }, 30s));
    // The pane is still a remote pane, so the stop did not close the connection.
    EXPECT_EQ(Remote()->Type(), kPaneRemote);
    // The walk ended where it was: the last folder of the tree was never reached.
    struct stat st {};
    // The last file of the last folder keeps a mode other than 0700.
    ASSERT_EQ(stat(OnServer("docs/f29/file-with-a-long-name-19.txt").toUtf8().constData(), &st), 0);
    EXPECT_NE(st.st_mode & 0777, 0700u);
}

// Expected sums: box is 1000 + 2500 = 3500 bytes, empty is 0, and on the server docs is 3000 + 700
// = 3700.
TEST_F(ItemsEndToEnd, FolderSizesFillTheSizeColumnWithTheSumsOfTheTrees) {
    Connect();
    ASSERT_TRUE(QDir(root).mkpath("empty"));
    ShowLocal(root);
    Select(Local(), {"box", "empty", "a.txt"});
    ASSERT_TRUE(document.CalcDirSize(Local()));
    // While counting, a folder's size cell shows the CalcIndicator text.
    EXPECT_EQ(Local()->GetRowNamed("box")->iSize, Text("CalcIndicator"));
    // A second request while counting does nothing.
    EXPECT_FALSE(document.CalcDirSize(Local()));
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return Local()->CounterListSize() == 0 && !Local()->iCounterTimer; }, 15s));
    EXPECT_EQ(Local()->GetRowNamed("box")->iSize, NBrowser::ConvertSize(3500));
    EXPECT_EQ(Local()->GetRowNamed("empty")->iSize, NBrowser::ConvertSize(0));

    Select(Remote(), {"docs", "welcome.txt"});
    ASSERT_TRUE(document.CalcDirSize(Remote()));
    EXPECT_EQ(Remote()->GetRowNamed("docs")->iSize, Text("CalcIndicator"));
    testenv::Shot(wc->Window(), "size-column-counting.png");
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Remote()) && Remote()->CounterListSize() == 0; }, 15s));
    EXPECT_EQ(Remote()->GetRowNamed("docs")->iSize, NBrowser::ConvertSize(3700));
    testenv::Shot(wc->Window(), "size-column-counted.png");
}

// Mounting needs root; outside a private mount namespace the test returns without checking
// anything.
TEST_F(ItemsEndToEnd, AVolumeThatCannotBeEjectedIsNamedInDiscInUse) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    if (!testenv::InPrivateMountNamespace())
        return;
    for (const char* name : {"/volA", "/volB"})
        ASSERT_TRUE(testenv::MountReadOnlyTmpfs((root + name).toStdString(), {}));
    // The fake ejector replaces the document's own, so no real volume is asked to eject; it
    // refuses volB.
    auto ejector = std::make_shared<FakeEjector>();
    ejector->refused = {"/volB"};
    document.iEjector = ejector;
    // With no spec the pane shows its top level, where Select finds volA and volB among the top
    // nodes by name.
    ASSERT_TRUE(document.RefreshBrowserAndCombo(Local(), nullptr, QString()));
    Select(Local(), {"volA", "volB"});
    // Deleting volumes asks to eject each one in the order selected, and names only the refused
    // one, volB, in a DiscInUse sheet.
    document.DeleteItem(Local());
    EXPECT_EQ(ejector->asked,
              (std::vector<std::string>{(root + "/volA").toStdString(), (root + "/volB").toStdString()}));
    EXPECT_TRUE(Sheet().contains(NQuestion::FormatMessageNS("DiscInUse", "volB"))) << Sheet().toStdString();
    // Nothing was deleted or moved to the Trash.
    EXPECT_FALSE(QFileInfo::exists(Trash("files")));
}

} // namespace
