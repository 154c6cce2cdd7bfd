// Copies and moves between the two sides of the real main window: uploads to and downloads from pure-ftpd
// started by the copy button, local copies and moves, a copy from one pure-ftpd to another and a move inside
// one server. Trees are compared by their files' SHA-256. Screenshots go into the folder KESTROW_SHOTS
// names, when it names one.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/tests/DocumentTestPane.h"
#include "engine/EngineConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NTabs.h"
#include "window/WndController.h"
#include "window/tests/OpenMainWindow.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sched.h>
#include <sys/mount.h>

namespace {

using namespace std::chrono_literals;
using testenv::PureFtpdServer;

// Every item below the folder by its relative path: a file's SHA-256, "folder" for a folder.
std::map<std::string, std::string> Tree(const QString& folder) {
    std::map<std::string, std::string> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const std::string relative = QDir(folder).relativeFilePath(path).toStdString();
        if (it.fileInfo().isDir()) {
            tree[relative] = "folder";
            continue;
        }
        QFile file(path);
        tree[relative] =
            file.open(QIODevice::ReadOnly)
                ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex().toStdString()
                : "<unreadable>";
    }
    return tree;
}

// The items of several tops of one folder, as Tree names them from that folder.
std::map<std::string, std::string> TreeOf(const QString& folder, const QStringList& tops) {
    std::map<std::string, std::string> all = Tree(folder), chosen;
    for (const auto& [path, hash] : all)
        for (const QString& top : tops)
            if (QString::fromStdString(path) == top || QString::fromStdString(path).startsWith(top + '/'))
                chosen[path] = hash;
    return chosen;
}

bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray Random(int size, quint32 seed) {
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(seed);
    for (char& byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

std::string Show(const std::map<std::string, std::string>& tree) {
    std::string text;
    for (const auto& [path, hash] : tree)
        text += path + " " + hash.substr(0, 12) + "\n";
    return text;
}

class CopyBetweenPanesEndToEnd : public OpenMainWindow {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        OpenMainWindow::SetUp();
        wc->RestoreSplit(0);
    }
    void TearDown() override { CloseSheets(wc->Window()); }

    NFileBrowser* Left() const { return wc->iLTab->SelectedTab()->FBrowser(); }
    NFileBrowser* Right() const { return wc->iRTab->SelectedTab()->FBrowser(); }
    static bool Idle(const NFileBrowser* pane) {
        return pane->iAsyncCommand == kCmdIdle && !pane->IsLocked();
    }
    QString Local(const QString& name) const { return temp.path() + '/' + name; }

    void Connect(NFileBrowser* pane, const PureFtpdServer& server, const char* folder, const char* expect) {
        CServerInfo record;
        RecordForServer(record, server, folder);
        document.ConnectFtpClient(pane, &record, kConnectNew);
        ASSERT_TRUE(testenv::WaitUntil(
            [&] { return Idle(pane) && pane->GetRowNamed(QString::fromUtf8(expect)) != nullptr; }, 15s))
            << server.Log();
        ASSERT_EQ(pane->Type(), kPaneRemote);
    }
    void ShowFolder(NFileBrowser* pane, const QString& folder) {
        document.RefreshBrowserAndCombo(pane, folder);
        ASSERT_EQ(pane->iCurrentPathString, folder);
    }
    static void Select(NFileBrowser* pane, const QStringList& names) {
        std::vector<NFileBrowserRow*> rows;
        for (const QString& name : names) {
            rows.push_back(pane->GetRowNamed(name));
            ASSERT_NE(rows.back(), nullptr) << name.toStdString();
        }
        pane->UnselectAll();
        pane->SelectRows(rows);
    }
    void ClickCopy() { QTest::mouseClick(wc->iCopyBtn, Qt::LeftButton); }
    void Shot(const char* name) const {
        const QString folder = qEnvironmentVariable("KESTROW_SHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        QApplication::processEvents();
        wc->Window()->grab().save(QDir(folder).filePath(QString::fromLatin1(name)));
    }
    // A tree of awkward names: nested folders, an empty one, spaces, quotes and letters beyond ASCII.
    void MakeTree(const QString& top) {
        ASSERT_TRUE(QDir(top).mkpath(QStringLiteral("nested/deeper/deepest")));
        ASSERT_TRUE(QDir(top).mkpath(QStringLiteral("empty folder")));
        ASSERT_TRUE(Write(top + "/nested/deeper/deepest/bottom.bin", Random(70000, 1)));
        ASSERT_TRUE(Write(top + QStringLiteral("/nested/it's \"quoted\".txt"), "quoted"));
        ASSERT_TRUE(Write(top + QStringLiteral("/Grüße ñandú.txt"), "non-ASCII"));
        ASSERT_TRUE(Write(top + "/with space.txt", Random(1234, 2)));
    }

    QTemporaryDir temp;
    PureFtpdServer server;
};

TEST_F(CopyBetweenPanesEndToEnd, TheCopyButtonUploadsAFileAndATreeByteForByte) {
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("incoming"));
    ASSERT_TRUE(server.PutFile("incoming/there.txt", "there"));
    const QString source = Local("up");
    ASSERT_TRUE(QDir().mkpath(source));
    ASSERT_TRUE(Write(source + "/big file.bin", Random(3 * 1024 * 1024, 3)));
    MakeTree(source + "/My Tree");
    ShowFolder(Left(), source);
    NFileBrowser* remote = Right();
    Connect(remote, server, "/incoming", "there.txt");

    Select(Left(), {"big file.bin", "My Tree"});
    ClickCopy();
    EXPECT_EQ(remote->iAsyncCommand, kCmdUpload);
    // The pane tells of the upload itself: its status and its progress.
    testenv::WaitUntil([&] { return remote->iBrowserTab->ProgressValue() > 0 || Idle(remote); }, 10s);
    EXPECT_NE(remote->iStatus->text(), LoadLocalized(QString::fromLatin1(kStatQueued)));
    Shot("copy-1-uploading.png");
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(remote) && remote->GetRowNamed(QStringLiteral("My Tree")) != nullptr; }, 30s))
        << server.Log();
    const QString onServer = QString::fromStdString(server.Root()) + "/incoming";
    const auto sent = TreeOf(source, {"big file.bin", "My Tree"});
    EXPECT_EQ(sent.size(), 10u) << Show(sent);
    EXPECT_EQ(TreeOf(onServer, {"big file.bin", "My Tree"}), sent) << Show(Tree(onServer));
    EXPECT_NE(remote->GetRowNamed(QStringLiteral("big file.bin")), nullptr);
}

TEST_F(CopyBetweenPanesEndToEnd, TheCopyButtonDownloadsARemoteSelectionIntoTheOtherPanesFolder) {
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("sp ace"));
    ASSERT_TRUE(server.MakeFolder("sp ace/inner"));
    ASSERT_TRUE(server.PutFile("sp ace/inner/Ünï.txt", "unicode"));
    ASSERT_TRUE(server.PutFile("sp ace/q'\"uote.txt", "quote"));
    ASSERT_TRUE(server.PutFile("big.bin", Random(2 * 1024 * 1024, 4).toStdString()));
    ASSERT_TRUE(server.PutFile("left.txt", "stays"));
    const QString target = Local("down");
    ASSERT_TRUE(QDir().mkpath(target));
    NFileBrowser* remote = Left();
    Connect(remote, server, "/", "big.bin");
    ShowFolder(Right(), target);

    Select(remote, {"big.bin", "sp ace"});
    ClickCopy();
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            return Idle(remote) && QFile::exists(target + "/sp ace/inner/Ünï.txt") &&
                   QFile::exists(target + "/big.bin");
        },
        30s))
        << server.Log();
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return QFileInfo(target + "/big.bin").size() == 2 * 1024 * 1024; }, 10s));
    const QString root = QString::fromStdString(server.Root());
    EXPECT_EQ(Tree(target), TreeOf(root, {"big.bin", "sp ace"})) << Show(Tree(target));
    EXPECT_TRUE(
        testenv::WaitUntil([&] { return Right()->GetRowNamed(QStringLiteral("big.bin")) != nullptr; }, 10s));
}

TEST_F(CopyBetweenPanesEndToEnd, ALocalCopyBetweenLocalPanesAndAMoveWithShiftHeld) {
    const QString from = Local("from"), to = Local("to");
    ASSERT_TRUE(QDir().mkpath(to));
    MakeTree(from);
    ShowFolder(Left(), from);
    ShowFolder(Right(), to);
    const auto before = Tree(from);

    Select(Left(), {"nested", "with space.txt"});
    ClickCopy();
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Right()) && !Right()->iLocalCopyInProgress; }, 15s));
    EXPECT_EQ(Tree(to), TreeOf(from, {"nested", "with space.txt"})) << Show(Tree(to));
    EXPECT_EQ(Tree(from), before);

    // The rest dragged over with Shift held moves.
    document.iKeyboardModifiers = [] { return Qt::KeyboardModifiers(Qt::ShiftModifier); };
    const auto moving = TreeOf(from, {"empty folder", QStringLiteral("Grüße ñandú.txt")});
    QMimeData drag;
    drag.setUrls({QUrl::fromLocalFile(from + "/empty folder"),
                  QUrl::fromLocalFile(from + QStringLiteral("/Grüße ñandú.txt"))});
    ASSERT_TRUE(document.CopyLocalFilesToLocal(&drag, nullptr, Right(), true));
    ASSERT_TRUE(testenv::WaitUntil([&] { return !Right()->iLocalCopyInProgress; }, 15s));
    EXPECT_FALSE(QFileInfo::exists(from + "/empty folder"));
    EXPECT_FALSE(QFileInfo::exists(from + QStringLiteral("/Grüße ñandú.txt")));
    EXPECT_EQ(TreeOf(to, {"empty folder", QStringLiteral("Grüße ñandú.txt")}), moving);
    EXPECT_TRUE(testenv::WaitUntil(
        [&] { return Right()->GetRowNamed(QStringLiteral("empty folder")) != nullptr; }, 10s));
}

TEST_F(CopyBetweenPanesEndToEnd, AServerToServerCopyLeavesTheSourceAsItWas) {
    PureFtpdServer target;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(target.Start()) << target.Error();
    ASSERT_TRUE(server.MakeFolder("src"));
    ASSERT_TRUE(server.MakeFolder("src/folder"));
    ASSERT_TRUE(server.MakeFolder("src/folder/sub"));
    ASSERT_TRUE(server.PutFile("src/folder/sub/in.bin", Random(200000, 5).toStdString()));
    ASSERT_TRUE(server.PutFile("src/one.txt", "one"));
    ASSERT_TRUE(server.PutFile("src/two.bin", Random(500000, 6).toStdString()));
    ASSERT_TRUE(server.PutFile("src/not chosen.txt", "no"));
    ASSERT_TRUE(target.MakeFolder("dst"));
    ASSERT_TRUE(target.PutFile("dst/already.txt", "here"));
    const QString from = QString::fromStdString(server.Root()) + "/src";
    const QString to = QString::fromStdString(target.Root()) + "/dst";
    const auto before = Tree(from);
    Connect(Left(), server, "/src", "folder");
    Connect(Right(), target, "/dst", "already.txt");

    Select(Left(), {"folder", "one.txt", "two.bin"});
    ClickCopy();
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            return Idle(Left()) && Idle(Right()) &&
                   Right()->GetRowNamed(QStringLiteral("two.bin")) != nullptr &&
                   Right()->GetRowNamed(QStringLiteral("folder")) != nullptr;
        },
        30s))
        << server.Log() << target.Log();
    EXPECT_EQ(TreeOf(to, {"folder", "one.txt", "two.bin"}), TreeOf(from, {"folder", "one.txt", "two.bin"}))
        << Show(Tree(to));
    EXPECT_EQ(Tree(from), before);
    Shot("copy-2-server-to-server.png");
}

TEST_F(CopyBetweenPanesEndToEnd, ASameServerMoveOntoAFolderRowMovesOnTheServer) {
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("target"));
    ASSERT_TRUE(server.PutFile("m1.txt", "first"));
    ASSERT_TRUE(server.PutFile("m2 two.txt", "second"));
    ASSERT_TRUE(server.PutFile("stay.txt", "stay"));
    NFileBrowser* remote = Left();
    Connect(remote, server, "/", "m1.txt");
    for (const char* name : {"m1.txt", "m2 two.txt"})
        remote->iPromisedNodes.push_back(
            NFileBrowserRow::CopyForPaste(*remote->GetRowNamed(QString::fromUtf8(name))));
    ASSERT_TRUE(
        document.CopyRemoteFilesToRemote(remote, remote->GetRowNamed("target"), remote, QString(), true));
    remote->iPromisedNodes.clear();
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(remote) && remote->GetRowNamed(QStringLiteral("m1.txt")) == nullptr; }, 15s))
        << server.Log();
    const QString root = QString::fromStdString(server.Root());
    EXPECT_EQ(Tree(root + "/target").size(), 2u) << Show(Tree(root));
    EXPECT_TRUE(QFile::exists(root + "/target/m2 two.txt"));
    EXPECT_FALSE(QFile::exists(root + "/m1.txt"));
    EXPECT_TRUE(QFile::exists(root + "/stay.txt"));
}

TEST_F(CopyBetweenPanesEndToEnd, AnUnwritableLocalDestinationShowsASheetAndCopiesNothing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a read-only folder needs root";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace here: " << std::strerror(errno);
    const QString from = Local("from"), locked = Local("locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    ASSERT_TRUE(Write(locked + "/kept.txt", "kept"));
    MakeTree(from);
    ASSERT_EQ(mount(locked.toUtf8().constData(), locked.toUtf8().constData(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, locked.toUtf8().constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
              0)
        << std::strerror(errno);
    ShowFolder(Left(), from);
    ShowFolder(Right(), locked);
    Select(Left(), {"nested", "with space.txt"});
    ClickCopy();
    EXPECT_TRUE(SheetText(wc->Window()).contains(locked)) << SheetText(wc->Window()).toStdString();
    EXPECT_FALSE(Right()->iLocalCopyInProgress);
    EXPECT_EQ(QDir(locked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"kept.txt"});
    umount2(locked.toUtf8().constData(), MNT_DETACH);
}

TEST_F(CopyBetweenPanesEndToEnd, ABusyPaneAnswersNoWithoutTheBlink) {
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("there.txt", "there"));
    ASSERT_TRUE(Write(Local("one.txt"), "one"));
    NFileBrowser* remote = Right();
    Connect(remote, server, "/", "there.txt");
    ASSERT_TRUE(document.BeginAsyncCommand(kCmdNoop, nullptr, remote));
    const QString shown = remote->iStatus ? remote->iStatus->text() : QString();
    EXPECT_FALSE(document.CopyLocalFilesToRemoteFromArray({Local("one.txt")}, nullptr, remote, false));
    ASSERT_NE(remote->iStatus, nullptr);
    EXPECT_EQ(remote->iStatus->text(), shown);
    EXPECT_NE(remote->iStatus->text(), LoadLocalized(QString::fromLatin1(kStatQueued)));
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(remote); }, 15s));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(server.Root()) + "/one.txt"));
}

} // namespace
