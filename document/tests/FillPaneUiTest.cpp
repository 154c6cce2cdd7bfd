// A local pane filled with a folder or the list of volumes, and a remote pane given back its local folder.
#include "document/tests/DocumentTestPane.h"
#include "foundation/FoundationConstants.h"
#include "platform/files/FileRefs.h"
#include "window/NBackFwd.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

using Names = std::vector<std::string>;

// Splits the path into the absolute path of its parent folder and its last name for FSMakeFSSpec.
// An error fails the test through EXPECT_EQ, but the test goes on, and the spec is still returned.
FSSpec SpecOf(const QString& path) {
    FSSpec spec;
    const QFileInfo info(path);
    EXPECT_EQ(
        FSMakeFSSpec(info.absolutePath().toUtf8().constData(), info.fileName().toUtf8().constData(), &spec),
        noErr);
    return spec;
}

// Each test gets a fresh temporary folder holding "shown", with a folder "sub" and an empty file
// "a.txt" in it, and a pane wired to the view and to a back/forward history.
class FillPane : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(QDir(tmp.path()).mkpath("shown/sub"));
        // Opening for writing creates the empty file, and the QFile closes it when SetUp returns.
        QFile file(tmp.filePath("shown/a.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        pane.SetupBrowser(&view, nullptr, &t.document, false);
        pane.SetBackFwd(&history);
    }
    // Takes the history back off the pane at the end of each test, before the fixture's members
    // are destroyed.
    void TearDown() override { pane.SetBackFwd(nullptr); }

    QTemporaryDir tmp;
    QTreeView view;
    NBackFwd history;
    DocumentTestPane t;
    // Members are built in the order they are declared, so this reference must come after `t`,
    // whose pane it names.
    NFileBrowser& pane = *t.pane;
};

TEST_F(FillPane, NoFolderShowsTheVolumesWideAndTitledAsTheComputer) {
    // A null spec asks for the list of volumes instead of a folder.
    ASSERT_TRUE(NDocument::FillFileListFromDir(&pane, nullptr));
    NDocument::AddFileListToBrowser(&pane, &pane.iListing, QString());
    EXPECT_FALSE(pane.Empty());
    EXPECT_EQ(t.tabs.TitleForBrowser(&pane), DocumentTestPane::Text(kMyComputerKey));
    EXPECT_FALSE(pane.iCanGoUp);
    EXPECT_FALSE(pane.iCurrentDirSpec.has_value());
    // The placard size is 170 here and 80 for a folder in the next test, so it shows which kind of
    // listing the pane holds.
    EXPECT_EQ(pane.iCurrentPlacardSize, 170);
    EXPECT_TRUE(pane.iDateColumn);
    ASSERT_FALSE(history.BackStack().empty());
    EXPECT_TRUE(history.BackStack().back()->pPath.isEmpty());
}

TEST_F(FillPane, AFolderFillsThePaneAndOneThatCannotBeReadLeavesItAsItWas) {
    const QString shown = tmp.filePath("shown");
    const FSSpec spec = SpecOf(shown);
    ASSERT_TRUE(NDocument::FillFileListFromDir(&pane, &spec));
    // The name passed in is the row to select once the rows are added.
    NDocument::AddFileListToBrowser(&pane, &pane.iListing, QStringLiteral("sub"));
    EXPECT_EQ(RowNames(pane), (Names{"a.txt", "sub"}));
    ASSERT_NE(pane.SelectedRow(), nullptr);
    EXPECT_EQ(pane.SelectedRow()->iName, "sub");
    EXPECT_EQ(t.tabs.TitleForBrowser(&pane), shown);
    EXPECT_EQ(pane.iCurrentPathString, shown);
    EXPECT_TRUE(pane.iCanGoUp);
    EXPECT_EQ(pane.iCurrentPlacardSize, 80);
    EXPECT_FALSE(pane.iDateColumn);
    // Kept so the failed reads below can be checked for adding no history entry.
    const std::size_t visited = history.BackStack().size();

    // Gone, or made a file, before it is read: nothing of the pane moves.
    for (const bool replacedByAFile : {false, true}) {
        SCOPED_TRACE(replacedByAFile);
        // The folder is made, its spec taken and the folder removed, so the spec names an entry
        // that no longer exists. In the second pass, a file takes its name.
        ASSERT_TRUE(QDir(tmp.path()).mkdir("gone"));
        const FSSpec gone = SpecOf(tmp.filePath("gone"));
        ASSERT_TRUE(QDir(tmp.path()).rmdir("gone"));
        if (replacedByAFile)
            ASSERT_TRUE(QFile(tmp.filePath("gone")).open(QIODevice::WriteOnly));
        EXPECT_FALSE(NDocument::FillFileListFromDir(&pane, &gone));
        EXPECT_EQ(RowNames(pane), (Names{"a.txt", "sub"}));
        EXPECT_EQ(pane.iCurrentPathString, shown);
        EXPECT_EQ(pane.iCurrentDirSpec->name, "shown");
        EXPECT_EQ(history.BackStack().size(), visited);
        EXPECT_EQ(t.tabs.TitleForBrowser(&pane), shown);
        EXPECT_EQ(pane.iListing.GetCount(), 2);
        // Clears the way for the next pass's mkdir. In the first pass there is nothing left to
        // remove.
        QFile::remove(tmp.filePath("gone"));
    }

    // Read again, the list the rows pointed into is replaced: no row is left pointing at a freed entry.
    for (const FSSpec& next : {SpecOf(shown + "/sub"), FSSpec{}}) {
        // An empty FSSpec stands for the volume list, so the second pass fills with nullptr. Each
        // fill is checked to leave no rows until the new list is added.
        ASSERT_TRUE(NDocument::FillFileListFromDir(&pane, next.name.empty() ? nullptr : &next));
        EXPECT_TRUE(pane.Empty());
        NDocument::AddFileListToBrowser(&pane, &pane.iListing, QString());
    }
}

TEST_F(FillPane, ADisconnectedRemotePaneShowsItsLocalFolderAgain) {
    const FSSpec spec = SpecOf(tmp.filePath("shown"));
    ASSERT_TRUE(NDocument::FillFileListFromDir(&pane, &spec));
    pane.SetType(kPaneRemote);
    pane.iRemotePath = "/remote";
    pane.iRemoteHome = "/";
    t.path.addItem("/remote");
    // The rows, listing and lock are set as a remote pane's would be, so the disconnect has to
    // rebuild everything from the local folder.
    pane.RemoveAllRows();
    pane.iListing.DeleteAll();
    pane.Lock();

    t.document.SetDisconnectedState(&pane);
    EXPECT_EQ(pane.Type(), kPaneLocal);
    EXPECT_EQ(RowNames(pane), (Names{"a.txt", "sub"}));
    EXPECT_TRUE(pane.iRemotePath.isEmpty());
    EXPECT_TRUE(pane.iRemoteHome.isEmpty());
    EXPECT_FALSE(pane.IsLocked());
    ASSERT_GT(t.path.count(), 0);
    // The path combo's first item must be the local folder that was filled before the pane turned
    // remote.
    EXPECT_EQ(WndController::ComboItemFolder(&t.path, 0), tmp.filePath("shown"));
    EXPECT_FALSE(pane.iFtp->connected.Read());
}

} // namespace
