// Find Files on a remote pane of the real window against pure-ftpd: the File menu's Find opens the window for
// the pane, the server's search lists its hits by their paths below the searched folder, a hit is shown in
// the pane and downloaded by a drag into the local pane; a mask too long for the command is refused.
#include "window/NFindFile.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>

#include <set>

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

    find->Close();
    ASSERT_TRUE(testenv::WaitUntil([&] { return document.FindFileWindow() == nullptr; }, 5s));
}

} // namespace
} // namespace find_files_e2e
