// Find Files on a remote pane of the real window against pure-ftpd: the File menu's Find opens the window for
// the pane, the server's search lists its hits by their paths below the searched folder, a hit is shown in
// the pane, downloaded by a drag into the local pane and has its Get Info; a mask too long for the command
// is refused.
#include "window/NFindFile.h"
#include "window/NGetInfo.h"
#include "window/NPermService.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace find_files_e2e {
namespace {

using namespace std::chrono_literals;

class FindFilesEndToEnd : public PaneWindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        PaneWindowTest::SetUp();
        wc->RestoreSplit(0);
    }
    void TearDown() override { CloseSheets(wc->Window()); }

    static std::set<QString> Rows(const NFileBrowser* pane) {
        std::set<QString> names;
        for (const auto& row : pane->iNodes)
            names.insert(row->iName);
        return names;
    }
    static NFileBrowserRow* Row(const NFileBrowser* pane, const QString& name) {
        for (const auto& row : pane->iNodes)
            if (row->iName == name)
                return row.get();
        return nullptr;
    }

    QTemporaryDir temp;
    testenv::PureFtpdServer server;
};

TEST_F(FindFilesEndToEnd, RemoteHitsAreListedShownAndDownloaded) {
    ASSERT_TRUE(server.Start()) << server.Error();
    for (const char* folder : {"pub", "pub/a", "pub/a/b"})
        ASSERT_TRUE(server.MakeFolder(folder));
    ASSERT_TRUE(server.PutFile("pub/top.log", "top"));
    ASSERT_TRUE(server.PutFile("pub/a/b/hit.log", "the hit's bytes"));
    ASSERT_TRUE(server.PutFile("pub/a/other.txt", "other"));
    ShowFolder(Left(), temp.path());
    Connect(Right(), server, "/pub", "a");
    wc->MakeActiveSideOf(Right());
    ASSERT_EQ(document.SelectedBrowser(), Right());

    ChooseMenuBarItem("FindFile:");
    auto* find = qobject_cast<NFindFile*>(document.FindFileWindow());
    ASSERT_NE(find, nullptr);
    EXPECT_FALSE(find->IsLocalFinder());
    EXPECT_EQ(find->SourcePane(), Right());
    EXPECT_FALSE(find->iFind->isVisibleTo(find->Window())) << "the server searches names only";
    EXPECT_EQ(find->iSearchIn->currentText(), QStringLiteral("/pub"));
    // Find again on the same pane brings the same window forward.
    wc->MakeActiveSideOf(Right());
    ChooseMenuBarItem("FindFile:");
    EXPECT_EQ(document.FindFileWindow(), find);

    // A mask longer than the command takes is refused, not cut.
    find->iSearchFor->setEditText(QString(NFindFile::kRemoteFieldBytes + 1, QLatin1Char('x')));
    find->Start();
    EXPECT_FALSE(find->IsFinding());
    EXPECT_TRUE(Idle(Right()));
    EXPECT_EQ(find->StatusText(), LoadLocalized(QStringLiteral("FindTooLong")));

    find->iSearchFor->setEditText(QStringLiteral("*.log"));
    find->Start();
    ASSERT_TRUE(testenv::WaitUntil([&] { return !find->IsFinding() && Idle(Right()); }, 15s)) << server.Log();
    EXPECT_EQ(Rows(find->ResultPane()), (std::set<QString>{"a/b/hit.log", "top.log"}));
    EXPECT_EQ(find->StatusText(), LoadLocalized(QStringLiteral("FoundStr"))
                                      .arg(2)
                                      .arg(LoadLocalized(QStringLiteral("FileMany")))
                                      .arg(0)
                                      .arg(LoadLocalized(QStringLiteral("FoldMany"))));

    // Showing the hit lists its folder in the pane with its name selected, in the main window brought
    // forward over the Find window.
    NFileBrowserRow* hit = Row(find->ResultPane(), QStringLiteral("a/b/hit.log"));
    ASSERT_NE(hit, nullptr);
    find->Show();
    ASSERT_TRUE(testenv::WaitUntil([&] { return QApplication::activeWindow() == find->Window(); }, 5s));
    find->DoubleClickItem(find->ResultPane(), hit->ItemID(), Qt::NoModifier);
    EXPECT_TRUE(testenv::WaitUntil([&] { return QApplication::activeWindow() == wc->Window(); }, 5s));
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            const NFileBrowserRow* selected = Right()->SelectedRow();
            return Idle(Right()) && Right()->iRemotePath == QStringLiteral("/pub/a/b") &&
                   selected != nullptr && selected->iName == QStringLiteral("hit.log");
        },
        15s))
        << Right()->iRemotePath.toStdString() << server.Log();

    // Dragged into the local pane, the hit is downloaded there.
    QMimeData data;
    ASSERT_TRUE(find->ResultPane()->writeItems({hit}, &data));
    EXPECT_NE(Drop(Left(), PointOf(Left(), QString()), &data), Qt::IgnoreAction);
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return FileBytes(temp.filePath("hit.log")) == "the hit's bytes"; }, 15s))
        << server.Log();
    EXPECT_FALSE(QFile::exists(temp.filePath("a")));

    // Get Info on the hit names the server's file below the searched folder, though the pane now shows
    // another one, and a mode set there reaches that file through the pane.
    chmod((server.Root() + "/pub/a/b/hit.log").c_str(), 0644);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(Right()); }, 15s));
    Select(find->ResultPane(), {QStringLiteral("a/b/hit.log")});
    find->GetInfo();
    ASSERT_EQ(NGetInfo::OpenPanels().size(), 1u);
    NGetInfo* panel = NGetInfo::OpenPanels().back();
    EXPECT_EQ(panel->iRPath->text(), QStringLiteral("/pub/a/b/hit.log"));
    EXPECT_EQ(Right()->iRemotePath, QStringLiteral("/pub/a/b"));
    panel->tact(NGetInfo::kTabPermissions);
    panel->iCHMOD->setText("600");
    panel->iPerm->controlTextDidChange();
    QTest::mouseClick(panel->iAttrBtn, Qt::LeftButton);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return panel->iSetOk->text() == LoadLocalized(QStringLiteral("SetOk")); }, 20s))
        << server.Log();
    struct stat st {};
    ASSERT_EQ(stat((server.Root() + "/pub/a/b/hit.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    panel->Window()->close();

    find->Close();
    ASSERT_TRUE(testenv::WaitUntil([&] { return document.FindFileWindow() == nullptr; }, 5s));
}

// A folder typed relative to the pane's folder is searched there: its hits are named below it, odd names
// included, and are downloaded from where they are.
TEST_F(FindFilesEndToEnd, HitsOfARelativeFolderAreNamedBelowIt) {
    ASSERT_TRUE(server.Start()) << server.Error();
    for (const char* folder : {"pub", "pub/a", "pub/a/b c%41"})
        ASSERT_TRUE(server.MakeFolder(folder));
    ASSERT_TRUE(server.PutFile("pub/top.log", "top"));
    ASSERT_TRUE(server.PutFile("pub/a/b c%41/hit.log", "the hit's bytes"));
    // A link back up is no folder the walk goes into again.
    const std::string loop = server.Root() + "/pub/a/b c%41/loop";
    ASSERT_EQ(symlink("../..", loop.c_str()), 0);
    ASSERT_EQ(lchown(loop.c_str(), testenv::PureFtpdServer::kUserId, testenv::PureFtpdServer::kGroupId), 0);
    ShowFolder(Left(), temp.path());
    Connect(Right(), server, "/pub", "a");
    wc->MakeActiveSideOf(Right());
    ChooseMenuBarItem("FindFile:");
    auto* find = qobject_cast<NFindFile*>(document.FindFileWindow());
    ASSERT_NE(find, nullptr);

    find->iSearchIn->setEditText(QStringLiteral("./a/"));
    find->iSearchFor->setEditText(QStringLiteral("*.log"));
    find->Start();
    ASSERT_TRUE(testenv::WaitUntil([&] { return !find->IsFinding() && Idle(Right()); }, 15s)) << server.Log();
    EXPECT_EQ(Rows(find->ResultPane()), (std::set<QString>{"b c%41/hit.log"}));
    EXPECT_EQ(Right()->iRemotePath, QStringLiteral("/pub"));

    NFileBrowserRow* hit = Row(find->ResultPane(), QStringLiteral("b c%41/hit.log"));
    ASSERT_NE(hit, nullptr);
    QMimeData data;
    ASSERT_TRUE(find->ResultPane()->writeItems({hit}, &data));
    EXPECT_NE(Drop(Left(), PointOf(Left(), QString()), &data), Qt::IgnoreAction);
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return FileBytes(temp.filePath("hit.log")) == "the hit's bytes"; }, 15s))
        << server.Log();

    find->Close();
    ASSERT_TRUE(testenv::WaitUntil([&] { return document.FindFileWindow() == nullptr; }, 5s));
}

} // namespace
} // namespace find_files_e2e
