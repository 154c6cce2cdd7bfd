// Drags and drops, copies and pastes between the panes of the real main window against pure-ftpd: the source
// pane writes its rows as it does for a drag or for Copy and Cut, and drops reach the other pane's view as the
// window system delivers them (drag enter, move and drop events). Names with spaces, quotes and letters
// beyond ASCII must arrive intact.
#include "document/DocumentConstants.h"
#include "testenv/support/WaitUntil.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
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
    // Where the row's name is drawn in the pane's list, or a point below the last row for none.
    static QPoint PointOf(NFileBrowser* pane, const QString& name) {
        QTreeView* view = pane->Browser();
        if (name.isEmpty())
            return QPoint(20, view->viewport()->height() - 5);
        const QAbstractItemModel* model = view->model();
        for (int i = 0; i < model->rowCount(); ++i) {
            const QModelIndex index = model->index(i, 0);
            if (model->data(index).toString() == name) {
                view->scrollTo(index);
                return view->visualRect(index).center();
            }
        }
        ADD_FAILURE() << "no row " << name.toStdString();
        return {};
    }
    // A drag over the pane's list to the point and dropped there, as the window system delivers it; the
    // operation the drop was answered with (none when refused).
    static Qt::DropAction Drop(NFileBrowser* pane, QPoint at, const QMimeData* data,
                               Qt::KeyboardModifiers keys = Qt::NoModifier) {
        QWidget* viewport = pane->Browser()->viewport();
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, offered, data, Qt::LeftButton, keys);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at, offered, data, Qt::LeftButton, keys);
        QApplication::sendEvent(viewport, &move);
        if (!move.isAccepted())
            return Qt::IgnoreAction;
        QDropEvent drop(at, offered, data, Qt::LeftButton, keys);
        QApplication::sendEvent(viewport, &drop);
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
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
    ASSERT_TRUE(testenv::WaitUntil([&] { return Read(root + "/onto list.txt") == "list"; }, 30s)) << server.Log();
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
            return Idle(Left()) && Idle(Right()) && Read(to + '/' + kAwkward[0]) == "s2s " + kAwkward[0].toUtf8() &&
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
        [&] { return Read(first + "/cut me.txt") == "cut" && !QFile::exists(root + "/cut me.txt"); }, 30s))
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
    ASSERT_TRUE(testenv::WaitUntil([&] { return Read(down + "/same.txt") == "copied"; }, 30s)) << server.Log();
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
