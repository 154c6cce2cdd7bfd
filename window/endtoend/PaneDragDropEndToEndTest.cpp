// Drags and drops, copies and pastes between the panes of the real main window against pure-ftpd: the source
// pane writes its rows as it does for a drag or for Copy and Cut, and drops reach the other pane's view as
// the window system delivers them (drag enter, move and drop events). Names with spaces, quotes and letters
// beyond ASCII must arrive intact. The copy button and paste refuse what a drop refuses, and a drop does the
// operation it shows.
#include "document/DocumentConstants.h"
#include "engine/EngineConstants.h"
#include "foundation/sheets/NQuestion.h"
#include "platform/appkit/NSApplication.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/folders/Trash.h"
#include "testenv/support/ApacheDavServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NTypeHeadOutline.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using testenv::PureFtpdServer;

QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class PaneDragDropEndToEnd : public TransferPaneWindowTest {
protected:
    void TearDown() override {
        TransferPaneWindowTest::TearDown();
        NFileBrowser::PromiseDragSourcePane = nullptr;
        NFileBrowser::CopyPasteSourcePane = nullptr;
    }

    static std::vector<NFileBrowserRow*> Rows(const NFileBrowser* pane, const QStringList& names) {
        std::vector<NFileBrowserRow*> rows;
        for (const QString& name : names) {
            rows.push_back(pane->GetRowNamed(name));
            EXPECT_NE(rows.back(), nullptr) << name.toStdString();
        }
        return rows;
    }
};

const QStringList kAwkward{QStringLiteral("with space.txt"), QStringLiteral("it's \"quoted\".txt"),
                           QStringLiteral("Grüße ñandú.txt")};

TEST_F(PaneDragDropEndToEnd, CopiedRemoteRowsPasteIntoALocalPaneAndCutRowsMove) {
    ASSERT_TRUE(server.Start()) << server.Error();
    for (const QString& name : kAwkward)
        ASSERT_TRUE(server.PutFile(name.toStdString(), "copied " + name.toStdString()));
    ASSERT_TRUE(server.MakeFolder("sp ace"));
    ASSERT_TRUE(server.PutFile("sp ace/inner.txt", "inner"));
    ASSERT_TRUE(server.PutFile("cut me.txt", "cut"));
    const QString root = QString::fromStdString(server.Root());
    const QString down = Local("down");
    ASSERT_TRUE(QDir().mkpath(down));
    NFileBrowser* remote = Left();
    Connect(remote, server, "/", "cut me.txt");
    ShowFolder(Right(), down);

    // Copy (what Ctrl+C asks of the pane) on the remote rows, then Paste in the local pane.
    ASSERT_TRUE(remote->writeItems(Rows(remote, kAwkward + QStringList{"sp ace"}), nullptr));
    EXPECT_TRUE(Right()->CanPaste());
    EXPECT_FALSE(remote->CanPaste());
    ASSERT_TRUE(Right()->PasteFromClipboard());
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            for (const QString& name : kAwkward)
                if (QFileInfo(down + '/' + name).size() != ("copied " + name).toUtf8().size())
                    return false;
            return QFileInfo(down + "/sp ace/inner.txt").size() == 5;
        },
        30s))
        << server.Log();
    for (const QString& name : kAwkward) {
        EXPECT_EQ(Read(down + '/' + name), "copied " + name.toUtf8());
        EXPECT_TRUE(QFile::exists(root + '/' + name)) << "a copy leaves the server's file";
    }
    EXPECT_EQ(Read(down + "/sp ace/inner.txt"), "inner");
    EXPECT_EQ(NFileBrowser::PromiseDragSourcePane, nullptr);

    // Cut, then Paste: the file comes down and goes from the server.
    ASSERT_TRUE(remote->writeItems(Rows(remote, {"cut me.txt"}), nullptr, true));
    ASSERT_TRUE(Right()->PasteFromClipboard());
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return QFileInfo(down + "/cut me.txt").size() == 3 && !QFile::exists(root + "/cut me.txt"); },
        30s))
        << server.Log();
    EXPECT_EQ(Read(down + "/cut me.txt"), "cut");
}

TEST_F(PaneDragDropEndToEnd, FilesDroppedOnARemoteFolderRowOrOnTheListUploadThere) {
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("incoming"));
    ASSERT_TRUE(server.PutFile("there.txt", "there"));
    const QString root = QString::fromStdString(server.Root());
    const QString up = Local("up");
    ASSERT_TRUE(QDir().mkpath(up));
    QList<QUrl> urls;
    for (const QString& name : kAwkward) {
        ASSERT_TRUE(Write(up + '/' + name, "up " + name.toUtf8()));
        urls << QUrl::fromLocalFile(up + '/' + name);
    }
    ASSERT_TRUE(Write(up + "/onto list.txt", "list"));
    NFileBrowser* remote = Right();
    Connect(remote, server, "/", "incoming");
    ShowFolder(Left(), up);

    // As another file manager sends them: a plain URI list.
    QMimeData files;
    files.setUrls(urls);
    EXPECT_EQ(Drop(remote, PointOf(remote, "incoming"), &files), Qt::CopyAction);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            for (const QString& name : kAwkward)
                if (Read(root + "/incoming/" + name) != "up " + name.toUtf8())
                    return false;
            return true;
        },
        30s))
        << server.Log();

    // The upload ends with a fresh listing, and a pane refuses drops until that is done.
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(remote); }, 15s)) << server.Log();
    QMimeData one;
    one.setUrls({QUrl::fromLocalFile(up + "/onto list.txt")});
    EXPECT_EQ(Drop(remote, PointOf(remote, QString()), &one), Qt::CopyAction);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Read(root + "/onto list.txt") == "list"; }, 30s))
        << server.Log();
    EXPECT_FALSE(QFile::exists(root + "/incoming/onto list.txt"));
    EXPECT_TRUE(QFile::exists(up + "/onto list.txt")) << "an upload by a drag never moves";
}

TEST_F(PaneDragDropEndToEnd, RowsDraggedToAnotherServerCopyAndOntoTheirOwnFolderMove) {
    PureFtpdServer target;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(target.Start()) << target.Error();
    ASSERT_TRUE(server.MakeFolder("src"));
    ASSERT_TRUE(server.MakeFolder("src/into here"));
    for (const QString& name : kAwkward)
        ASSERT_TRUE(server.PutFile("src/" + name.toStdString(), "s2s " + name.toStdString()));
    ASSERT_TRUE(target.MakeFolder("dst"));
    ASSERT_TRUE(target.PutFile("dst/already.txt", "here"));
    const QString from = QString::fromStdString(server.Root()) + "/src";
    const QString to = QString::fromStdString(target.Root()) + "/dst";
    Connect(Left(), server, "/src", "into here");
    Connect(Right(), target, "/dst", "already.txt");

    // Rows of one server dropped on the other pane's list: a server-to-server copy.
    QMimeData drag;
    ASSERT_TRUE(Left()->writeItems(Rows(Left(), kAwkward.mid(0, 2)), &drag));
    EXPECT_EQ(Drop(Right(), PointOf(Right(), QString()), &drag), Qt::CopyAction);
    EXPECT_EQ(NFileBrowser::PromiseDragSourcePane, nullptr) << "the drop consumed the promise";
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            return Idle(Left()) && Idle(Right()) &&
                   Read(to + '/' + kAwkward[0]) == "s2s " + kAwkward[0].toUtf8() &&
                   Read(to + '/' + kAwkward[1]) == "s2s " + kAwkward[1].toUtf8();
        },
        30s))
        << server.Log() << target.Log();
    EXPECT_TRUE(QFile::exists(from + '/' + kAwkward[0])) << "a copy leaves the source";

    // Rows dropped on a folder of their own pane move on the server.
    QMimeData own;
    ASSERT_TRUE(Left()->writeItems(Rows(Left(), {kAwkward[2], kAwkward[1]}), &own));
    EXPECT_EQ(Drop(Left(), PointOf(Left(), "into here"), &own), Qt::MoveAction);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            return Idle(Left()) && !QFile::exists(from + '/' + kAwkward[2]) &&
                   Read(from + "/into here/" + kAwkward[2]) == "s2s " + kAwkward[2].toUtf8() &&
                   Read(from + "/into here/" + kAwkward[1]) == "s2s " + kAwkward[1].toUtf8();
        },
        30s))
        << server.Log();
    EXPECT_FALSE(QFile::exists(from + '/' + kAwkward[1]));
}

TEST_F(PaneDragDropEndToEnd, ACutPastedOnceIsNotMovedAgainAndForeignPromisesPasteNothing) {
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("cut me.txt", "cut"));
    ASSERT_TRUE(server.PutFile("mine.txt", "mine"));
    const QString root = QString::fromStdString(server.Root());
    const QString first = Local("first"), second = Local("second");
    ASSERT_TRUE(QDir().mkpath(first));
    ASSERT_TRUE(QDir().mkpath(second));
    NFileBrowser* remote = Left();
    Connect(remote, server, "/", "cut me.txt");
    ShowFolder(Right(), first);

    ASSERT_TRUE(remote->writeItems(Rows(remote, {"cut me.txt"}), nullptr, true));
    ASSERT_TRUE(Right()->PasteFromClipboard());
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            // The server's folder is listed again once the moved file has left it.
            return Read(first + "/cut me.txt") == "cut" && !QFile::exists(root + "/cut me.txt") &&
                   Idle(remote) && remote->GetRowNamed("cut me.txt") == nullptr;
        },
        30s))
        << server.Log();

    // Someone puts a file of that name back; pasting the cut once more must neither fetch nor delete it.
    ASSERT_TRUE(server.PutFile("cut me.txt", "someone else's"));
    ShowFolder(Right(), second);
    EXPECT_FALSE(Right()->CanPaste());
    EXPECT_FALSE(Right()->PasteFromClipboard());
    EXPECT_EQ(Read(root + "/cut me.txt"), "someone else's");

    // Rows copied here, then the clipboard taken by another instance (or left by an earlier run) with the
    // same private types: a paste must not fetch the rows copied here in their place.
    ASSERT_TRUE(remote->writeItems(Rows(remote, {"mine.txt"}), nullptr));
    auto* foreign = new QMimeData;
    foreign->setData(QString::fromLatin1(kPromiseDraggingType), QByteArray());
    foreign->setData(QString::fromLatin1(kPromiseDragType), "copy");
    QGuiApplication::clipboard()->setMimeData(foreign);
    EXPECT_FALSE(Right()->CanPaste());
    EXPECT_FALSE(Right()->PasteFromClipboard());
    QMimeData foreignDrag;
    foreignDrag.setData(QString::fromLatin1(kPromiseDraggingType), QByteArray("another run"));
    QMimeData ownDrag; // a drag of this run whose promise is still open
    ASSERT_TRUE(remote->writeItems(Rows(remote, {"mine.txt"}), &ownDrag));
    EXPECT_EQ(Drop(Right(), PointOf(Right(), QString()), &foreignDrag), Qt::IgnoreAction);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && Idle(Right()); }, 15s));
    EXPECT_FALSE(QFile::exists(second + "/mine.txt"));
    EXPECT_FALSE(QFile::exists(second + "/cut me.txt"));
}

TEST_F(PaneDragDropEndToEnd, RowsCopiedBeforeThePaneWentToAnotherServerPasteNothing) {
    PureFtpdServer other;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(other.Start()) << other.Error();
    ASSERT_TRUE(server.PutFile("same.txt", "copied"));
    ASSERT_TRUE(server.MakeFolder("elsewhere"));
    ASSERT_TRUE(server.PutFile("elsewhere/same.txt", "never copied"));
    ASSERT_TRUE(other.PutFile("same.txt", "never copied"));
    const QString down = Local("down");
    ASSERT_TRUE(QDir().mkpath(down));
    Connect(Left(), server, "/", "same.txt");
    ShowFolder(Right(), down);
    ASSERT_TRUE(Left()->writeItems(Rows(Left(), {"same.txt"}), nullptr));

    // Another folder of the same server: the rows still come from the folder they were copied in.
    Connect(Left(), server, "/elsewhere", "same.txt");
    ASSERT_EQ(Left()->iRemotePath, "/elsewhere");
    ASSERT_TRUE(Right()->PasteFromClipboard());
    // The file can take its size before its bytes land; what counts is what it holds at the end.
    ASSERT_TRUE(testenv::WaitUntil([&] { return Read(down + "/same.txt") == "copied"; }, 30s))
        << server.Log();
    ASSERT_TRUE(QFile::remove(down + "/same.txt"));

    // The pane that copied now shows another server whose folder holds a file of that name.
    Connect(Left(), other, "/", "same.txt");
    EXPECT_FALSE(Right()->CanPaste());
    EXPECT_FALSE(Right()->PasteFromClipboard());
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Left()) && Idle(Right()); }, 15s));
    EXPECT_FALSE(QFile::exists(down + "/same.txt"));
}

TEST_F(PaneDragDropEndToEnd, ACutPasteTheServerRefusesForOneRowLeavesThatRowOnTheServer) {
    ASSERT_TRUE(server.Start()) << server.Error();
    for (const char* name : {"a.txt", "locked.txt", "z.txt"})
        ASSERT_TRUE(server.PutFile(name, name));
    const QString root = QString::fromStdString(server.Root());
    ASSERT_TRUE(QFile::setPermissions(root + "/locked.txt", QFileDevice::Permissions()));
    const QString down = Local("down");
    ASSERT_TRUE(QDir().mkpath(down));
    Connect(Left(), server, "/", "z.txt");
    ShowFolder(Right(), down);

    ASSERT_TRUE(Left()->writeItems(Rows(Left(), {"a.txt", "locked.txt", "z.txt"}), nullptr, true));
    ASSERT_TRUE(Right()->PasteFromClipboard());
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            return Read(down + "/a.txt") == "a.txt" && Read(down + "/z.txt") == "z.txt" &&
                   !QFile::exists(root + "/a.txt") && !QFile::exists(root + "/z.txt") && Idle(Left());
        },
        30s))
        << server.Log();
    CloseSheets(wc->Window());
    QFile::setPermissions(root + "/locked.txt", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_NE(Read(down + "/locked.txt"), "locked.txt") << "the server was to refuse that file";
    EXPECT_EQ(Read(root + "/locked.txt"), "locked.txt") << "a file that never came down stays";
}

} // namespace

namespace {

// The roads between panes follow one set of rules: what a drop refuses, the copy button and paste refuse too
// and say why; what a drop shows is what it does.
class TransferRulesEndToEnd : public PaneDragDropEndToEnd {
protected:
    void TearDown() override {
        PaneDragDropEndToEnd::TearDown();
        UserDefaults::Standard().RemoveObject(QStringLiteral("warnExisting"));
    }
    void ClickCopy() { QTest::mouseClick(wc->iCopyBtn, Qt::LeftButton); }
    // Until both panes are idle, each sheet the window shows is answered as a user who says Replace (or OK)
    // would; the texts of those sheets.
    std::vector<std::string> SettleAnsweringReplace() {
        std::vector<std::string> told;
        EXPECT_TRUE(testenv::WaitUntil(
            [&] {
                if (NSApplication::attachedSheet(wc->Window()) != nullptr) {
                    told.push_back(SheetText(wc->Window()).toStdString());
                    CloseSheets(wc->Window(), kAnswerGoOn);
                    return false;
                }
                return Idle(Left()) && Idle(Right());
            },
            30s));
        return told;
    }
    // Where a row below an expanded folder is drawn.
    static QPoint PointOfRow(NFileBrowser* pane, const NFileBrowserRow* row) {
        QTreeView* view = pane->Browser();
        for (QModelIndex index = view->model()->index(0, 0); index.isValid(); index = view->indexBelow(index))
            if (index.internalPointer() == row)
                return view->visualRect(index).center();
        ADD_FAILURE() << "the row is not shown";
        return {};
    }
    // The one sheet that tells why nothing was sent.
    static std::vector<std::string> Told(const char* key, const QString& about = QString()) {
        return {NQuestion::FormatMessageNS(QString::fromLatin1(key), about).toStdString()};
    }
};

// Both panes on one folder of one server: every road that would copy or move a file onto itself is refused
// and says so, whether or not the existing-file question is asked, and the file keeps its bytes.
TEST_F(TransferRulesEndToEnd, NothingIsCopiedOntoItselfOnAnyRoad) {
    ASSERT_TRUE(server.Start()) << server.Error();
    const QByteArray bytes = Random(300 * 1024, 74);
    ASSERT_TRUE(server.PutFile("same.bin", bytes.toStdString()));
    ASSERT_TRUE(server.MakeFolder("dir"));
    ASSERT_TRUE(server.MakeFolder("dir/sub"));
    ASSERT_TRUE(server.PutFile("dir/inner.txt", "inner"));
    const QString root = QString::fromStdString(server.Root());
    Connect(Left(), server, "/", "same.bin");
    Connect(Right(), server, "/", "same.bin");
    const std::vector<std::string> onItself = Told(kSamePlaceKey, QStringLiteral("same.bin"));

    enum Road { kDrag, kShiftDrag, kCopyButton, kPaste, kCutPaste };
    struct Case {
        const char* what;
        Road road;
    };
    const Case cases[] = {{"drag", kDrag},
                          {"Shift-drag", kShiftDrag},
                          {"copy button", kCopyButton},
                          {"paste", kPaste},
                          {"paste of a cut", kCutPaste}};
    for (const bool warn : {true, false}) {
        UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), warn);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (warn ? ", warning on" : ", warning off"));
            QMimeData drag;
            switch (c.road) {
            case kDrag:
            case kShiftDrag:
                ASSERT_TRUE(Left()->writeItems(Rows(Left(), {"same.bin"}), &drag));
                EXPECT_EQ(Drop(Right(), PointOf(Right(), QString()), &drag,
                               c.road == kShiftDrag ? Qt::ShiftModifier : Qt::NoModifier),
                          Qt::IgnoreAction);
                Left()->PromisedDragHasFinished();
                break;
            case kCopyButton:
                Select(Left(), {"same.bin"});
                ClickCopy();
                break;
            case kPaste:
            case kCutPaste:
                ASSERT_TRUE(Left()->writeItems(Rows(Left(), {"same.bin"}), nullptr, c.road == kCutPaste));
                EXPECT_FALSE(Right()->PasteFromClipboard());
                break;
            }
            // Nothing started: no server-to-server copy on either pane, nothing queued.
            EXPECT_TRUE(Idle(Left()) && Idle(Right()));
            EXPECT_EQ(manager->Count(), 0);
            const std::vector<std::string> told = SettleAnsweringReplace();
            if (c.road == kDrag || c.road == kShiftDrag)
                EXPECT_TRUE(told.empty()) << "a refused drop shows its refusal as it is dragged";
            else
                EXPECT_EQ(told, onItself);
            EXPECT_EQ(Read(root + "/same.bin"), bytes);
        }
    }

    // A folder into itself or into a folder of its own, on another pane or its own.
    Connect(Right(), server, "/dir", "sub");
    QMimeData folder;
    ASSERT_TRUE(Left()->writeItems(Rows(Left(), {"dir"}), &folder));
    EXPECT_EQ(Drop(Right(), PointOf(Right(), QString()), &folder), Qt::IgnoreAction);
    EXPECT_EQ(Drop(Right(), PointOf(Right(), "sub"), &folder), Qt::IgnoreAction);
    Left()->PromisedDragHasFinished();
    Select(Left(), {"dir"});
    ClickCopy();
    EXPECT_TRUE(Idle(Left()) && Idle(Right()));
    EXPECT_EQ(SettleAnsweringReplace(), Told(kSamePlaceKey, QStringLiteral("dir")));
    Left()->ExpandRow(Left()->GetRowNamed(QStringLiteral("dir")));
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Left()) && Left()->GetRowNamed(QStringLiteral("dir/sub")) != nullptr; }, 15s));
    QMimeData own;
    ASSERT_TRUE(Left()->writeItems(Rows(Left(), {"dir"}), &own));
    EXPECT_EQ(Drop(Left(), PointOfRow(Left(), Left()->GetRowNamed(QStringLiteral("dir/sub"))), &own),
              Qt::IgnoreAction);
    Left()->PromisedDragHasFinished();
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"dir", "same.bin"}));
    EXPECT_EQ(QDir(root + "/dir").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"inner.txt", "sub"}));
    EXPECT_EQ(QDir(root + "/dir/sub").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// One server reached by two spellings of its address is still one place: a copy of a file onto itself there
// is refused as it is for one spelling, and the file keeps its bytes. The spellings: a host name for the
// address, and an address typed as a URL with the user in it (as quick connect keeps it).
TEST_F(TransferRulesEndToEnd, AServerNamedTwoWaysIsStillOnePlace) {
    ASSERT_TRUE(server.Start()) << server.Error();
    const QByteArray bytes = Random(300 * 1024, 75);
    ASSERT_TRUE(server.PutFile("same.bin", bytes.toStdString()));
    const QString root = QString::fromStdString(server.Root());
    UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), true);
    const std::string port = std::to_string(server.Port());
    struct Case {
        std::string addr, user;
    } const cases[] = {
        {"localhost:" + port, server.User()},
        {"ftp://" + server.User() + "@127.0.0.1:" + port + "/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        ASSERT_TRUE(server.PutFile("same.bin", bytes.toStdString()));
        Connect(Left(), server, "/", "same.bin");
        CServerInfo other;
        RecordForServer(other, server, "/");
        other.addr = c.addr.c_str();
        other.user = c.user.c_str();
        Connect(Right(), server, other, "same.bin");

        Select(Left(), {"same.bin"});
        ClickCopy();
        const std::vector<std::string> told = SettleAnsweringReplace();
        EXPECT_EQ(told, Told(kSamePlaceKey, QStringLiteral("same.bin")));
        EXPECT_EQ(Read(root + "/same.bin").size(), bytes.size());
        EXPECT_TRUE(Read(root + "/same.bin") == bytes) << "the file was written onto itself";
    }
}

// A Shift-drag is answered with the operation the pair allows, and that operation is what happens: between
// two servers a copy, from a server into a local folder a move that lists the server's folder again, from a
// local folder to a server a copy, and Ctrl held with Shift a copy.
TEST_F(TransferRulesEndToEnd, AShiftDragDoesWhatItShows) {
    PureFtpdServer target;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(target.Start()) << target.Error();
    ASSERT_TRUE(server.MakeFolder("src"));
    ASSERT_TRUE(server.PutFile("src/s2s.txt", "server to server"));
    ASSERT_TRUE(server.PutFile("src/down.txt", "moved down"));
    ASSERT_TRUE(target.MakeFolder("dst"));
    ASSERT_TRUE(target.PutFile("dst/already.txt", "here"));
    const QString from = QString::fromStdString(server.Root()) + "/src";
    const QString to = QString::fromStdString(target.Root()) + "/dst";
    Connect(Left(), server, "/src", "s2s.txt");
    Connect(Right(), target, "/dst", "already.txt");

    QMimeData s2s;
    ASSERT_TRUE(Left()->writeItems(Rows(Left(), {"s2s.txt"}), &s2s));
    EXPECT_EQ(Drop(Right(), PointOf(Right(), QString()), &s2s, Qt::ShiftModifier), Qt::CopyAction);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Left()) && Idle(Right()) && Read(to + "/s2s.txt") == "server to server"; }, 30s))
        << server.Log() << target.Log();
    EXPECT_EQ(Read(from + "/s2s.txt"), "server to server") << "shown as a copy, so the source stays";

    // From the server into a local folder: a move, and the server's pane no longer lists what left it.
    const QString down = Local("down"), up = Local("up");
    ASSERT_TRUE(QDir().mkpath(down) && QDir().mkpath(up));
    ASSERT_TRUE(Write(up + "/up.txt", "copied up"));
    ASSERT_TRUE(Write(up + "/kept.txt", "copied across"));
    document.SetDisconnectedState(Right());
    ShowFolder(Right(), down);
    QMimeData downward;
    ASSERT_TRUE(Left()->writeItems(Rows(Left(), {"down.txt"}), &downward));
    EXPECT_EQ(Drop(Right(), PointOf(Right(), QString()), &downward, Qt::ShiftModifier), Qt::MoveAction);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Read(down + "/down.txt") == "moved down" && !QFile::exists(from + "/down.txt"); }, 30s))
        << server.Log();
    EXPECT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Left()) && Left()->GetRowNamed(QStringLiteral("down.txt")) == nullptr; }, 15s))
        << "the moved file is still listed on the server";

    // From a local folder to the server: uploads never move, and the drop says so.
    QMimeData upward;
    upward.setUrls({QUrl::fromLocalFile(up + "/up.txt")});
    upward.setData(QString::fromLatin1(kLocalDragType), QByteArray());
    EXPECT_EQ(Drop(Left(), PointOf(Left(), QString()), &upward, Qt::ShiftModifier), Qt::CopyAction);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Read(from + "/up.txt") == "copied up"; }, 30s))
        << server.Log();
    EXPECT_EQ(Read(up + "/up.txt"), "copied up");

    // Between local folders Ctrl wins over Shift: shown as a copy, and copied, with both keys still held.
    document.iKeyboardModifiers = [] {
        return Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::ControlModifier);
    };
    QMimeData across;
    across.setUrls({QUrl::fromLocalFile(up + "/kept.txt")});
    across.setData(QString::fromLatin1(kLocalDragType), QByteArray());
    EXPECT_EQ(Drop(Right(), PointOf(Right(), QString()), &across, Qt::ShiftModifier | Qt::ControlModifier),
              Qt::CopyAction);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return !Right()->iLocalCopyInProgress && Read(down + "/kept.txt") == "copied across"; }, 15s));
    EXPECT_EQ(Read(up + "/kept.txt"), "copied across");
}

// A pair of servers that cannot pass files to each other: the copy button and paste refuse as the drop does,
// say why, and leave both panes connected.
TEST_F(TransferRulesEndToEnd, TheCopyButtonAndPasteRefuseWhatTheDropRefuses) {
    testenv::ApacheDavServer dav;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(dav.Start()) << dav.Error();
    ASSERT_TRUE(server.PutFile("ftp.txt", "from ftp"));
    ASSERT_TRUE(dav.PutFile("there.txt", "on dav"));
    Connect(Left(), server, "/", "ftp.txt");
    CServerInfo record = DavRecord(dav, "/dav/");
    document.ConnectFtpClient(Right(), &record, kConnectNew);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Right()) && Right()->GetRowNamed(QStringLiteral("there.txt")) != nullptr; }, 15s))
        << dav.ErrorLog();
    const std::vector<std::string> cannot = Told(kServersCannotPassKey);

    QMimeData drag;
    ASSERT_TRUE(Left()->writeItems(Rows(Left(), {"ftp.txt"}), &drag));
    EXPECT_EQ(Drop(Right(), PointOf(Right(), QString()), &drag), Qt::IgnoreAction);
    Left()->PromisedDragHasFinished();
    Select(Left(), {"ftp.txt"});
    ClickCopy();
    EXPECT_TRUE(Idle(Left()) && Idle(Right()));
    EXPECT_EQ(SettleAnsweringReplace(), cannot);
    ASSERT_TRUE(Left()->writeItems(Rows(Left(), {"ftp.txt"}), nullptr));
    EXPECT_FALSE(Right()->PasteFromClipboard());
    EXPECT_TRUE(Idle(Left()) && Idle(Right()));
    EXPECT_EQ(SettleAnsweringReplace(), cannot);

    // Both are still connected: each lists what was put on its server since.
    ASSERT_TRUE(server.PutFile("later.txt", "later") && dav.PutFile("later.txt", "later"));
    for (NFileBrowser* pane : {Left(), Right()}) {
        EXPECT_EQ(pane->Type(), kPaneRemote);
        document.RefreshBrowser(pane);
    }
    EXPECT_TRUE(testenv::WaitUntil(
        [&] {
            return Idle(Left()) && Idle(Right()) &&
                   Left()->GetRowNamed(QStringLiteral("later.txt")) != nullptr &&
                   Right()->GetRowNamed(QStringLiteral("later.txt")) != nullptr;
        },
        15s))
        << dav.ErrorLog();
    EXPECT_TRUE(SettleAnsweringReplace().empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dav.DavRoot()) + "/ftp.txt"));
}

// Rows copied in one server's pane and pasted in another's, by the Edit menu's keys or its items, go as a
// drop would send them: from one FTP server to another they are copied; to a server that cannot take them
// from there, the paste says why and sends nothing.
TEST_F(TransferRulesEndToEnd, CopiedRowsPasteIntoAnotherServersPaneByKeysOrMenu) {
    PureFtpdServer target;
    testenv::ApacheDavServer dav;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(target.Start()) << target.Error();
    ASSERT_TRUE(dav.Start()) << dav.Error();
    ASSERT_TRUE(server.PutFile("keys.txt", "by keys") && server.PutFile("menu.txt", "by menu"));
    ASSERT_TRUE(target.PutFile("there.txt", "there") && dav.PutFile("there.txt", "on dav"));
    Connect(Left(), server, "/", "keys.txt");
    const auto copyAndPaste = [&](const char* name, bool keys) {
        Select(Left(), {QString::fromLatin1(name)});
        for (NFileBrowser* pane : {Left(), Right()}) {
            // A menu opened before is the active window until the main window is clicked again.
            wc->Window()->activateWindow();
            QApplication::setActiveWindow(wc->Window());
            QWidget* list = pane->iBrowserTab->Outline();
            list->setFocus();
            ASSERT_TRUE(testenv::WaitUntil([&] { return QApplication::focusWidget() == list; }, 3s));
            if (keys)
                QTest::keySequence(list, pane == Left() ? QKeySequence::Copy : QKeySequence::Paste);
            else
                ChooseMenuBarItem(pane == Left() ? "copy:" : "paste:");
        }
    };

    const std::string targetRoot = target.Root();
    Connect(Right(), target, "/", "there.txt");
    for (const char* name : {"keys.txt", "menu.txt"}) {
        SCOPED_TRACE(name);
        copyAndPaste(name, name == std::string("keys.txt"));
        EXPECT_TRUE(testenv::WaitUntil(
            [&] { return Idle(Right()) && Right()->GetRowNamed(QString::fromLatin1(name)) != nullptr; }, 30s))
            << target.Log();
        EXPECT_TRUE(SettleAnsweringReplace().empty());
        EXPECT_EQ(Read(QString::fromStdString(targetRoot) + '/' + name),
                  Read(QString::fromStdString(server.Root()) + '/' + name));
    }

    CServerInfo record = DavRecord(dav, "/dav/");
    document.ConnectFtpClient(Right(), &record, kConnectNew);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Right()) && Right()->GetRowNamed(QStringLiteral("there.txt")) != nullptr; }, 15s))
        << dav.ErrorLog();
    for (const bool keys : {true, false}) {
        SCOPED_TRACE(keys ? "keys" : "menu");
        copyAndPaste("keys.txt", keys);
        EXPECT_EQ(SettleAnsweringReplace(), Told(kServersCannotPassKey));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(dav.DavRoot()) + "/keys.txt"));
    }
}

// A pane showing the Trash takes no copy: the copy button and paste refuse and say so, and only a drop
// throws away (shown as the move it is).
TEST_F(TransferRulesEndToEnd, NothingIsCopiedIntoTheTrash) {
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("remote.txt", "stays on the server"));
    const QString trash = QString::fromStdString(UserTrashFolder()) + "/files";
    ASSERT_TRUE(QDir().mkpath(trash));
    const QString here = Local("here");
    ASSERT_TRUE(QDir().mkpath(here));
    ASSERT_TRUE(Write(here + "/keep.txt", "kept"));
    ASSERT_TRUE(Write(here + "/thrown.txt", "thrown"));
    ShowFolder(Left(), here);
    ShowFolder(Right(), trash);
    const std::vector<std::string> refused = Told(kCopyIntoTrashKey);

    Select(Left(), {"keep.txt"});
    ClickCopy();
    EXPECT_EQ(SettleAnsweringReplace(), refused);
    ASSERT_TRUE(Left()->writeItems(Rows(Left(), {"keep.txt"}), nullptr));
    EXPECT_FALSE(Right()->PasteFromClipboard());
    EXPECT_EQ(SettleAnsweringReplace(), refused);
    ASSERT_TRUE(Left()->writeItems(Rows(Left(), {"keep.txt"}), nullptr, true));
    EXPECT_FALSE(Right()->PasteFromClipboard());
    EXPECT_EQ(SettleAnsweringReplace(), refused);
    EXPECT_EQ(Read(here + "/keep.txt"), "kept");
    EXPECT_EQ(QDir(trash).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

    // Remote rows are not deleted by a copy onto the Trash either.
    Connect(Left(), server, "/", "remote.txt");
    Select(Left(), {"remote.txt"});
    ClickCopy();
    EXPECT_EQ(SettleAnsweringReplace(), refused);
    EXPECT_EQ(manager->Count(), 0);
    EXPECT_EQ(Read(QString::fromStdString(server.Root()) + "/remote.txt"), "stays on the server");

    // A drop throws away, and says it moves.
    QMimeData thrown;
    thrown.setUrls({QUrl::fromLocalFile(here + "/thrown.txt")});
    thrown.setData(QString::fromLatin1(kLocalDragType), QByteArray());
    EXPECT_EQ(Drop(Right(), PointOf(Right(), QString()), &thrown), Qt::MoveAction);
    EXPECT_FALSE(QFile::exists(here + "/thrown.txt"));
    EXPECT_EQ(Read(trash + "/thrown.txt"), "thrown");
}

} // namespace
