// The path bar: segments mirrored into the tab's pop-up, the highlighted last segment, the root showing
// only its image, and the shown local folder held by descriptor and followed when it is renamed.
#include "document/NDocument.h"
#include "testenv/support/WaitUntil.h"
#include "window/ITPathbar.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NTabs.h"
#include "window/WndController.h"
#include "window/tests/OpenMainWindow.h"

#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Counts the entries of /proc/self/fd, which are the process's open descriptors. The listing may
// itself hold one while it counts, the same in every call, so only differences between two counts
// are used.
int OpenDescriptors() {
    return static_cast<int>(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// Item texts in index order, so a comparison sees the pop-up from its top entry down.
QStringList Titles(const QComboBox& combo) {
    QStringList titles;
    for (int i = 0; i < combo.count(); ++i)
        titles << combo.itemText(i);
    return titles;
}

// Bar pairs a bar with its pop-up. The combo is declared before the bar, so it is built first and
// destroyed after the bar, and the pointer passed to setPCombo stays valid for as long as the bar
// exists.
struct Bar {
    Bar() { bar.setPCombo(&combo); }
    QComboBox combo;
    ITPathbar bar;
};

TEST(ITPathbar, SegmentsAreMirroredIntoThePopUpCurrentFolderFirst) {
    Bar b;
    for (const char* title : {"/", "usr", "local"})
        b.bar.addItemWithTitle(title);
    // Segments are added root first, so the pop-up lists them reversed: the newest segment, the
    // current folder, is at index 0 and selected.
    EXPECT_EQ(Titles(b.combo), (QStringList{"local", "usr", "/"}));
    EXPECT_EQ(b.combo.currentIndex(), 0);
    const auto& cells = b.bar.pathComponentCells();
    EXPECT_TRUE(cells.front()->isFirstItem());
    EXPECT_TRUE(cells.back()->isLastItem());
    EXPECT_TRUE(cells.back()->isHighlighted());
    EXPECT_FALSE(cells[1]->isHighlighted());
    // A plain first segment overlaps by 10; the root with its image, in the next test, overlaps by
    // 6.
    EXPECT_EQ(cells.front()->_overlapAmount(), 10.0);

    // Bar order becomes "/", "usr", "share", "local", and the pop-up shows the reverse, so "share"
    // lands at pop-up index 1.
    b.bar.insertItemWithTitle("share", 2);
    EXPECT_EQ(Titles(b.combo), (QStringList{"local", "share", "usr", "/"}));
    // Bar index 0 is the root, which is the pop-up's last entry.
    b.bar.removeItemAtIndex(0);
    EXPECT_EQ(Titles(b.combo), (QStringList{"local", "share", "usr"}));
    b.bar.setEnabled(false);
    EXPECT_FALSE(b.combo.isEnabled());
    b.bar.setEnabled(true);
    EXPECT_TRUE(b.combo.isEnabled());
    // A busy pane disables its pop-up, and so its bar.
    b.combo.setEnabled(false);
    EXPECT_FALSE(b.bar.isEnabled());
    b.combo.setEnabled(true);
    EXPECT_TRUE(b.bar.isEnabled());

    // Removing the only segment must leave both the cells and the pop-up empty.
    Bar one;
    one.bar.addItemWithTitle("only");
    one.bar.removeLastItem();
    EXPECT_TRUE(one.bar.pathComponentCells().empty());
    EXPECT_EQ(one.combo.count(), 0);
}

TEST(ITPathbar, TheRootShowsOnlyItsImageInTheBarAndItsNameInThePopUp) {
    Bar b;
    WndController::SetComputerItemInCombo(&b.bar);
    b.bar.addItemWithTitle("Documents");
    b.bar.resize(400, 22);
    const auto& root = *b.bar.pathComponentCells().front();
    EXPECT_FALSE(root.RootImage().isNull());
    // The root's title stays its name (title1), and the pop-up's bottom entry shows that name,
    // while the bar draws only the image.
    EXPECT_EQ(root.title(), root.title1);
    EXPECT_EQ(root._overlapAmount(), 6.0);
    EXPECT_EQ(Titles(b.combo).last(), root.title1);
    // Drawn, the root is its 16-point image: no wider than an image with its padding and arrow.
    EXPECT_LE(root.Width(), 16 + 2 * 8 + 10);
    const QImage shot = b.bar.grab().toImage();
    EXPECT_FALSE(shot.isNull());
}

TEST(ITPathbar, TheShownLocalFolderIsHeldByDescriptorUntilTheBarShowsNone) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("shown")));
    Bar b;
    // The baseline is taken after the Bar is built, so only descriptors opened by
    // SetLocalComboSpec are counted.
    const int before = OpenDescriptors();
    // Twenty calls for the same folder must leave exactly one extra descriptor: each call replaces
    // the held one instead of adding another.
    for (int i = 0; i < 20; ++i)
        WndController().SetLocalComboSpec(&b.bar, tmp.filePath("shown"));
    EXPECT_EQ(OpenDescriptors(), before + 1);
    ASSERT_GE(b.bar.pRefUrl(), 0);
    EXPECT_EQ(b.bar.RefUrlPath(), tmp.filePath("shown"));
    // Kept so the next steps can check that the same descriptor survives.
    const int held = b.bar.pRefUrl();

    // Remote segments leave it; no segments close it.
    WndController::SetRemoteComboPath(&b.bar, "/srv/www", 1);
    EXPECT_EQ(b.bar.pRefUrl(), held);
    // Emptying the segments must release the descriptor, set it to -1, and bring the count back to
    // the baseline.
    b.bar.setPathComponentCells({});
    EXPECT_EQ(b.bar.pRefUrl(), -1);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(ITPathbar, ARenamedFolderIsFollowedAndADeletedOneLeavesTheBarAsItIs) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("a/shown")));
    Bar b;
    WndController().SetLocalComboSpec(&b.bar, tmp.filePath("a/shown"));
    // The parent is renamed while the descriptor is held. UpdateUrlPath must then rebuild the
    // segments from where that folder now is, so the pop-up's top two entries become "shown" and
    // "moved".
    ASSERT_EQ(rename(tmp.filePath("a").toLocal8Bit(), tmp.filePath("moved").toLocal8Bit()), 0);
    b.bar.UpdateUrlPath();
    EXPECT_EQ(Titles(b.combo).mid(0, 2), (QStringList{"shown", "moved"}));
    EXPECT_EQ(WndController::ComboItemFolder(&b.combo, 0), tmp.filePath("moved/shown"));

    // Once the folder is removed, RefUrlPath is empty, and a further update must keep the last
    // folder it knew.
    ASSERT_EQ(rmdir(tmp.filePath("moved/shown").toLocal8Bit()), 0);
    EXPECT_TRUE(b.bar.RefUrlPath().isEmpty());
    b.bar.UpdateUrlPath();
    EXPECT_EQ(WndController::ComboItemFolder(&b.combo, 0), tmp.filePath("moved/shown"));
}

TEST(ITPathbar, AFolderNamedLikeADeletedOneIsStillFollowed) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Linux appends " (deleted)" to /proc/self/fd links of removed entries. A real folder whose
    // name ends that way must still be followed.
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("kept (deleted)")));
    Bar b;
    WndController().SetLocalComboSpec(&b.bar, tmp.filePath("kept (deleted)"));
    EXPECT_EQ(b.bar.RefUrlPath(), tmp.filePath("kept (deleted)"));
    ASSERT_EQ(rename(tmp.filePath("kept (deleted)").toLocal8Bit(), tmp.filePath("moved (deleted)").toLocal8Bit()),
              0);
    b.bar.UpdateUrlPath();
    EXPECT_EQ(b.combo.itemText(0), "moved (deleted)");

    // Deleted, with a folder of the name the kernel reports put in its place: still gone.
    ASSERT_EQ(rmdir(tmp.filePath("moved (deleted)").toLocal8Bit()), 0);
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("moved (deleted) (deleted)")));
    EXPECT_TRUE(b.bar.RefUrlPath().isEmpty());
}

TEST(ITPathbar, ADeepPathKeepsItsShownFolderWholeAtTheRightEdge) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QString deep = tmp.path();
    // 200 levels of "d" under a 200-character last name, far wider than the 300-point bar.
    for (int i = 0; i < 200; ++i)
        deep += "/d";
    deep += "/" + QString(200, QLatin1Char('L'));
    ASSERT_TRUE(QDir().mkpath(deep));
    Bar b;
    b.bar.resize(300, 22);
    WndController().SetLocalComboSpec(&b.bar, deep);
    // Index of the shown folder's cell. It is above 200 because every "d" level and every
    // temporary path component gets a cell.
    const int last = static_cast<int>(b.bar.pathComponentCells().size()) - 1;
    ASSERT_GT(last, 200);
    EXPECT_EQ(b.combo.itemText(0), QString(200, QLatin1Char('L')));
    // The last segment owns the bar's right end, and the bar's left end shows one of the folders above it.
    EXPECT_EQ(b.bar.CellAt({b.bar.width() - 12, 10}), last);
    // The left edge shows neither the root at index 0 nor the last segment.
    EXPECT_GT(b.bar.CellAt({2, 10}), 0);
    EXPECT_LT(b.bar.CellAt({2, 10}), last);
    EXPECT_FALSE(b.bar.grab().toImage().isNull());
}

class PathbarInWindow : public OpenMainWindow {};

TEST_F(PathbarInWindow, ThePaneShowingARenamedFolderFollowsItInBarAndPopUpOnTheWatchersEvent) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("shown")));
    NBrowserView* tab = wc->iLTab->SelectedTab();
    NFileBrowser* pane = tab->FBrowser();
    // Before the rename, the pane, the pop-up and the bar must all agree on the folder.
    document.RefreshBrowserAndCombo(pane, tmp.filePath("shown"));
    ASSERT_EQ(pane->iCurrentPathString, tmp.filePath("shown"));
    ASSERT_EQ(tab->iCombo->itemText(0), "shown");
    ASSERT_EQ(tab->iPath->pathComponentCells().back()->title(), "shown");

    ASSERT_EQ(rename(tmp.filePath("shown").toLocal8Bit(), tmp.filePath("renamed").toLocal8Bit()), 0);
    // The checks right after this expect the rename to be applied already, without waiting.
    pane->Watcher()->FlushEventStreamSync();
    EXPECT_EQ(tab->iPath->pathComponentCells().back()->title(), "renamed");
    EXPECT_EQ(tab->iCombo->itemText(0), "renamed");
    EXPECT_EQ(WndController::ComboItemFolder(tab->iCombo, 0), tmp.filePath("renamed"));
}

} // namespace
