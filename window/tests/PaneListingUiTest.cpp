// A pane's rows following its folder: merging fresh listings, the order of rows, group selection, size texts
// from counts and the folder watcher on a real temporary folder.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileManager.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileDates.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserCell.h"
#include "window/NFileBrowser.h"
#include "window/NTypeHeadOutline.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// One listing entry as the tests write it: the name, the size in bytes, the attribute bits
// (kAttribFolder marks a folder), the modification time in Unix seconds and the inode. Merging
// matches entries by that inode when names change.
struct Item {
    const char* name;
    UInt64 size;
    UInt32 attrib;
    int64_t seconds;
    UInt64 inode;
};

// Allocates with new and passes a null FSSpec; every caller hands the result straight to a
// CFileInfoList.
FileInfoClass* Entry(const Item& item) {
    const UTCDateTime time = UTCDateTimeFromUnixSeconds(item.seconds);
    return new FileInfoClass(static_cast<const FSSpec*>(nullptr), item.name, item.size, item.attrib, &time,
                             "", item.inode);
}

// Entries are appended in the given order, so a listing's order is the order of the initializer.
void Fill(CFileInfoList* list, const std::vector<Item>& items) {
    for (const Item& item : items)
        list->Add(Entry(item));
}

QStringList Names(const std::vector<NFileBrowserRow*>& rows) {
    QStringList names;
    for (const NFileBrowserRow* row : rows)
        names << row->iName;
    return names;
}

// A pane on a view, its top-level rows made from the items.
struct ListedPane {
    // The type is set before SetupBrowser, and the first listing is merged into the root row, just
    // as a fresh listing is merged later. `view` is declared before `pane`, so the pane is
    // destroyed before the view it was set up on.
    explicit ListedPane(int kind, const std::vector<Item>& items) {
        pane.SetType(kind);
        pane.SetupBrowser(&view, nullptr, nullptr, true);
        view.resize(600, 400);
        CFileInfoList first;
        Fill(&first, items);
        pane.MergeRow(pane.iRootRow.get(), &first);
    }
    QTreeView view;
    NFileBrowser pane;
};

// Two files and one folder with inodes 11 to 13. Folders sort first, so the visible order is sub,
// a.txt, b.txt.
const std::vector<Item> kFolder = {
    {"a.txt", 10, 0, 1000, 11}, {"b.txt", 20, 0, 2000, 12}, {"sub", 0, kAttribFolder, 3000, 13}};

TEST(PaneListing, MergingFollowsTheFolderAndAnswersWhetherAnythingChanged) {
    struct Case {
        const char* what;
        int kind;
        std::vector<Item> fresh;
        bool changed;
        QStringList names;
    };
    // Only the size of a.txt changes in the second case. In the fourth, inode 12 comes back as
    // z.txt, so it counts as a rename rather than a removal plus an addition. The remote case
    // starts with a ".." entry that must not become a row or count as a change.
    const Case cases[] = {
        {"identical", kPaneLocal, kFolder, false, {"sub", "a.txt", "b.txt"}},
        {"size changed",
         kPaneLocal,
         {{"a.txt", 11, 0, 1000, 11}, {"b.txt", 20, 0, 2000, 12}, {"sub", 0, kAttribFolder, 3000, 13}},
         true,
         {"sub", "a.txt", "b.txt"}},
        {"removed and added",
         kPaneLocal,
         {{"a.txt", 10, 0, 1000, 11}, {"c.txt", 5, 0, 1000, 14}, {"sub", 0, kAttribFolder, 3000, 13}},
         true,
         {"sub", "a.txt", "c.txt"}},
        {"renamed locally (same inode)",
         kPaneLocal,
         {{"a.txt", 10, 0, 1000, 11}, {"z.txt", 20, 0, 2000, 12}, {"sub", 0, kAttribFolder, 3000, 13}},
         true,
         {"sub", "a.txt", "z.txt"}},
        {"parent entry skipped",
         kPaneRemote,
         {{"..", 0, kAttribFolder, 0, 0},
          {"a.txt", 10, 0, 1000, 11},
          {"b.txt", 20, 0, 2000, 12},
          {"sub", 0, kAttribFolder, 3000, 13}},
         false,
         {"sub", "a.txt", "b.txt"}},
    };
    for (const Case& c : cases) {
        ListedPane listed(c.kind, kFolder);
        NFileBrowser& pane = listed.pane;
        // Before the merge, index 2 is b.txt (sub, a.txt, b.txt). The rename case checks that the
        // same row object now carries z.txt.
        const NFileBrowserRow* renamedRow = pane.FileRowAtIndex(2);
        // Selected so the rename case can check that the selection follows the row to its new
        // name.
        pane.SelectItem("b.txt");
        CFileInfoList fresh;
        Fill(&fresh, c.fresh);
        EXPECT_EQ(pane.MergeRow(pane.iRootRow.get(), &fresh), c.changed) << c.what;
        EXPECT_EQ(Names(pane.VisibleRows()), c.names) << c.what;
        if (std::string(c.what).starts_with("renamed")) {
            EXPECT_EQ(pane.FileRowAtIndex(2), renamedRow) << "the row is kept";
            ASSERT_NE(pane.SelectedRow(), nullptr);
            EXPECT_EQ(pane.SelectedRow()->iName, "z.txt");
        }
        // The pane's listing counts what the rows show, so the remote ".." entry is left out: 3,
        // not 4.
        EXPECT_EQ(pane.iListing.GetCount(), static_cast<int>(c.names.size())) << c.what;
    }
}

TEST(PaneListing, AModeOrGroupChangedOnTheServerReachesTheRowsEntry) {
    // Commands read a kept row's mode from its entry: a stale one makes a permission change skip the item.
    ListedPane listed(kPaneRemote, kFolder);
    NFileBrowser& pane = listed.pane;
    CFileInfoList fresh;
    Fill(&fresh, kFolder);
    FileInfoClass* entry = nullptr;
    // Every fresh entry keeps its name, size, date and inode and gets only a new mode and group.
    // Any difference after the merge therefore comes from those two fields being copied onto the
    // kept rows.
    for (int pos = 0; fresh.GetNext(&entry, &pos);) {
        entry->perm = (entry->attrib & kAttribFolder) ? "drwxrw-rw-" : "-rw-rw-rw-";
        entry->group = "staff";
    }
    const NFileBrowserRow* kept = pane.GetRowNamed("sub");
    pane.MergeRow(pane.iRootRow.get(), &fresh);
    for (const char* name : {"sub", "a.txt"}) {
        SCOPED_TRACE(name);
        const NFileBrowserRow* row = pane.GetRowNamed(name);
        ASSERT_NE(row, nullptr);
        const QString mode = QString::fromLatin1(name == std::string("sub") ? "drwxrw-rw-" : "-rw-rw-rw-");
        EXPECT_EQ(row->iAttr, mode);
        EXPECT_EQ(QString::fromLatin1(row->ItemID()->perm.Text()), mode);
        EXPECT_STREQ(row->ItemID()->group.Text(), "staff");
    }
    EXPECT_EQ(pane.GetRowNamed("sub"), kept) << "the row is kept, only its fields follow";
}

TEST(PaneListing, FolderSizesWaitForUncountedChildrenAndAreRecomputedFromDash) {
    ListedPane listed(kPaneLocal, {{"f", 0, kAttribFolder, 0, 1}});
    NFileBrowser& pane = listed.pane;
    NFileBrowserRow* folder = pane.FileRowAtIndex(0);
    // A folder whose contents are not counted shows "-" as its size.
    ASSERT_EQ(folder->iSize, "-");

    // An identical listing still counts the folder, whose size text was "-".
    CFileInfoList children;
    Fill(&children, {{"x", 1000, 0, 0, 2}, {"y", 500, 0, 0, 3}});
    // The two files add up to 1000 + 500 = 1500 bytes, which replaces the "-".
    folder->UpdateChildren(&children);
    EXPECT_EQ(folder->iSize, NBrowser::ConvertSize(1500));

    // One child not counted yet ("-") leaves the folder's text alone.
    CFileInfoList more;
    // The merge reports a change because "inner" is a new row. Its own size is still "-", so the
    // folder keeps its 1500 text, and recomputing reports no change.
    Fill(&more, {{"x", 1000, 0, 0, 2}, {"y", 500, 0, 0, 3}, {"inner", 0, kAttribFolder, 0, 4}});
    EXPECT_TRUE(pane.MergeRow(folder, &more));
    EXPECT_EQ(folder->iSize, NBrowser::ConvertSize(1500));
    EXPECT_FALSE(pane.UpdateFolderSize(folder));
}

TEST(PaneListing, MergingAnExpandedSubFolderKeepsItOpen) {
    ListedPane listed(kPaneLocal, kFolder);
    NFileBrowser& pane = listed.pane;
    NFileBrowserRow* sub = pane.FileRowAtIndex(0);
    CFileInfoList inside;
    Fill(&inside, {{"one", 1, 0, 0, 21}, {"two", 2, 0, 0, 22}});
    // Children are loaded before expanding, so ExpandRow opens a folder that is already listed.
    sub->UpdateChildren(&inside);
    pane.ExpandRow(sub);
    ASSERT_TRUE(sub->iExpanded);
    EXPECT_EQ(pane.SaveExpandedItems(), QStringList{"sub"});

    CFileInfoList changed;
    Fill(&changed, {{"two", 2, 0, 0, 22}, {"three", 3, 0, 0, 23}});
    EXPECT_TRUE(pane.MergeRow(sub, &changed));
    // "one" is gone and "three" added. The expanded folder's children sit right under it in name
    // order ("three" before "two") and ahead of the top-level files.
    EXPECT_EQ(Names(pane.VisibleRows()), (QStringList{"sub", "three", "two", "a.txt", "b.txt"}));
    // GetRowNamed takes a slash-separated path below the root.
    EXPECT_EQ(pane.GetRowNamed("sub/three")->pParent, sub);
}

TEST(PaneListing, AnEntryThatChangedBetweenFolderAndFileGetsAFreshRow) {
    struct Case {
        const char* what;
        std::vector<Item> fresh;
        QStringList names;
        const char* changedName;
        bool folder;
        const char* selectedAfter; // "sub" selected before
    };
    // Before each merge, sub is expanded with the child "one" and selected. The first two cases
    // turn sub into a file, with the same inode and with a new one. In the third, sub disappears
    // and its inode 13 comes back under the name "new". In the last, a.txt becomes a folder while
    // sub stays an expanded folder. That is why "one" still follows sub in the expected rows.
    const Case cases[] = {
        {"folder replaced by a file, same inode",
         {{"a.txt", 10, 0, 1000, 11}, {"b.txt", 20, 0, 2000, 12}, {"sub", 7, 0, 3000, 13}},
         {"a.txt", "b.txt", "sub"},
         "sub",
         false,
         "sub"},
        {"folder replaced by a file, new inode",
         {{"a.txt", 10, 0, 1000, 11}, {"b.txt", 20, 0, 2000, 12}, {"sub", 7, 0, 3000, 99}},
         {"a.txt", "b.txt", "sub"},
         "sub",
         false,
         "sub"},
        {"folder removed, its inode reused by a new file",
         {{"a.txt", 10, 0, 1000, 11}, {"b.txt", 20, 0, 2000, 12}, {"new", 7, 0, 3000, 13}},
         {"a.txt", "b.txt", "new"},
         "new",
         false,
         nullptr},
        {"file replaced by a folder",
         {{"a.txt", 0, kAttribFolder, 1000, 11},
          {"b.txt", 20, 0, 2000, 12},
          {"sub", 0, kAttribFolder, 3000, 13}},
         {"a.txt", "sub", "one", "b.txt"},
         "a.txt",
         true,
         "sub"},
    };
    for (const Case& c : cases) {
        ListedPane listed(kPaneLocal, kFolder);
        NFileBrowser& pane = listed.pane;
        NFileBrowserRow* sub = pane.FileRowAtIndex(0);
        CFileInfoList inside;
        Fill(&inside, {{"one", 1, 0, 0, 21}});
        sub->UpdateChildren(&inside);
        pane.ExpandRow(sub);
        pane.SelectItem("sub");

        CFileInfoList fresh;
        Fill(&fresh, c.fresh);
        EXPECT_TRUE(pane.MergeRow(pane.iRootRow.get(), &fresh)) << c.what;
        EXPECT_EQ(Names(pane.VisibleRows()), c.names) << c.what << ": no rows left of what was there";
        NFileBrowserRow* row = pane.GetRowNamed(c.changedName);
        ASSERT_NE(row, nullptr) << c.what;
        ASSERT_NE(row->ItemID(), nullptr) << c.what;
        EXPECT_EQ((row->ItemID()->attrib & kAttribFolder) != 0, c.folder) << c.what;
        EXPECT_FALSE(row->iExpanded) << c.what;
        // A row shows "-" exactly when its fresh entry is a folder whose contents have not been
        // counted.
        EXPECT_EQ(row->iSize == "-", c.folder) << c.what;
        // In the inode-reuse case the selection is cleared rather than moved to "new", which took
        // the inode of the vanished folder.
        if (c.selectedAfter == nullptr) {
            EXPECT_EQ(pane.SelectedRow(), nullptr)
                << c.what << ": the selection does not move to another item";
        } else {
            ASSERT_NE(pane.SelectedRow(), nullptr) << c.what;
            EXPECT_EQ(pane.SelectedRow()->iName, c.selectedAfter) << c.what;
        }
        EXPECT_EQ(pane.iListing.GetCount(), 3) << c.what;
    }
}

TEST(PaneListing, ARemoteListingNamingOneEntryTwiceShowsOneRowAndMergesAsUnchanged) {
    // Inode 0 for every entry, and "a" three times with different sizes and dates, as a server
    // listing may repeat a name.
    const std::vector<Item> listing = {
        {"a", 1, 0, 1000, 0}, {"b", 2, 0, 1000, 0}, {"a", 3, 0, 2000, 0}, {"a", 4, 0, 3000, 0}};
    ListedPane listed(kPaneRemote, listing);
    NFileBrowser& pane = listed.pane;
    EXPECT_EQ(Names(pane.VisibleRows()), (QStringList{"a", "b"}));
    NFileBrowserRow* shown = pane.GetRowNamed("a");
    ASSERT_NE(shown, nullptr);
    // Size 1 belongs to the first "a" in the listing; the later duplicates of sizes 3 and 4 are
    // dropped.
    EXPECT_EQ(shown->ItemID()->size, 1u) << "the first entry of a name is the one shown";
    // Merged twice, so that dropping the duplicates does not itself count as a change on a
    // repeated merge.
    for (int again = 0; again < 2; ++again) {
        CFileInfoList same;
        Fill(&same, listing);
        EXPECT_FALSE(pane.MergeRow(pane.iRootRow.get(), &same)) << again;
        EXPECT_EQ(pane.GetRowNamed("a"), shown) << again;
        EXPECT_EQ(Names(pane.VisibleRows()), (QStringList{"a", "b"})) << again;
    }
    EXPECT_EQ(pane.iListing.GetCount(), 2);
}

TEST(PaneListing, AFolderOfAHundredThousandEntriesEmptiedMergesInLinearTime) {
    constexpr int kEntries = 100000;
    NFileBrowser pane;
    pane.SetType(kPaneLocal);
    CFileInfoList full;
    // Inodes run from 1 to 100000, so no two entries share one.
    for (int i = 0; i < kEntries; ++i)
        full.Add(Entry({("f" + std::to_string(i)).c_str(), 1, 0, 0, static_cast<UInt64>(i + 1)}));
    pane.MergeRow(pane.iRootRow.get(), &full);
    ASSERT_EQ(pane.iListing.GetCount(), kEntries);

    // Every row goes at once, as when the folder is emptied under a watching pane.
    QElapsedTimer timer;
    timer.start();
    CFileInfoList empty;
    EXPECT_TRUE(pane.MergeRow(pane.iRootRow.get(), &empty));
    // The bound is wide: it catches removal work that grows with the square of the row count, not
    // ordinary slowness.
    EXPECT_LT(timer.elapsed(), 5000) << "a removal per row walking the whole listing is quadratic";
    EXPECT_EQ(pane.FileRowAtIndex(0), nullptr);
    EXPECT_EQ(pane.iListing.GetCount(), 0);
}

TEST(PaneListing, AFileSavedInPlaceAndThenRenamedKeepsItsRowAndSelection) {
    ListedPane listed(kPaneLocal, kFolder);
    NFileBrowser& pane = listed.pane;
    NFileBrowserRow* row = pane.GetRowNamed("a.txt");
    pane.SelectItem("a.txt");
    // Saved by writing a new file over the old name: the name stays, the inode is new.
    CFileInfoList saved;
    Fill(&saved,
         {{"a.txt", 15, 0, 4000, 50}, {"b.txt", 20, 0, 2000, 12}, {"sub", 0, kAttribFolder, 3000, 13}});
    EXPECT_TRUE(pane.MergeRow(pane.iRootRow.get(), &saved));
    CFileInfoList renamed;
    // Only the name differs from the saved listing. Inode 50 now matches, so the row found at the
    // start comes back under c.txt, still selected.
    Fill(&renamed,
         {{"c.txt", 15, 0, 4000, 50}, {"b.txt", 20, 0, 2000, 12}, {"sub", 0, kAttribFolder, 3000, 13}});
    EXPECT_TRUE(pane.MergeRow(pane.iRootRow.get(), &renamed));
    EXPECT_EQ(pane.GetRowNamed("c.txt"), row);
    ASSERT_NE(pane.SelectedRow(), nullptr);
    EXPECT_EQ(pane.SelectedRow()->iName, "c.txt");
}

// ---- Order ----

NFileBrowserRow* Row(NBrowserRows* rows, NFileBrowser* pane, const Item& item, CFileInfoList* owner) {
    // The entry goes into `owner`, and the row is made through the qualified NBrowser::AddRow,
    // which calls the base version directly without virtual dispatch.
    FileInfoClass* entry = Entry(item);
    owner->Add(entry);
    return pane->NBrowser::AddRow(entry, rows, nullptr);
}

TEST(PaneListing, CompareFileRowsFollowsColumnDirectionAndFolders) {
    NFileBrowser pane;
    CFileInfoList owner;
    NBrowserRows rows;
    // The ".." row is made from a folder entry named "a" and then renamed, so the comparison reads
    // the row's name rather than the entry's.
    NFileBrowserRow* parent = Row(&rows, &pane, {"a", 0, kAttribFolder, 0, 0}, &owner);
    parent->iName = "..";
    NFileBrowserRow* folder = Row(&rows, &pane, {"zeta", 0, kAttribFolder, 500, 0}, &owner);
    NFileBrowserRow* big = Row(&rows, &pane, {"big", 900, 0, 100, 0}, &owner);
    NFileBrowserRow* smallA = Row(&rows, &pane, {"a", 10, 0, 300, 0}, &owner);
    NFileBrowserRow* smallB = Row(&rows, &pane, {"B", 10, 0, 300, 0}, &owner);
    NFileBrowserRow* upperA = Row(&rows, &pane, {"A", 10, 0, 300, 0}, &owner);
    NFileBrowserRow* unnamed = Row(&rows, &pane, {"x", 1, 0, 0, 0}, &owner);
    unnamed->iName.clear();
    // Two attribute texts that differ only in case, and a third that sorts before both.
    smallA->iAttr = "rw-r--r--";
    smallB->iAttr = "RW-R--R--";
    big->iAttr = "rwx";

    struct Case {
        const char* what;
        NFileBrowser::SortContext context;
        NFileBrowserRow* a;
        NFileBrowserRow* b;
        int expected;
    };
    using C = NFileBrowser::SortContext;
    // The fields are, in order: descending, folders first, case sensitive, the one-based column (1
    // name, 2 size, 3 date, 4 kind, 5 attributes) and the pane type. The kind case uses a remote
    // pane.
    const C byNameUp{false, true, false, 1, kPaneLocal};
    const C byNameDown{true, true, false, 1, kPaneLocal};
    const C bySizeDown{true, true, false, 2, kPaneLocal};
    const C byDateUp{false, true, false, 3, kPaneLocal};
    const C noFoldersFirst{false, false, false, 1, kPaneLocal};
    const C caseSensitive{false, true, true, 1, kPaneLocal};
    const C byAttr{false, true, false, 5, kPaneLocal};
    const C byKind{false, true, false, 4, kPaneRemote};
    // The ".." row comes first whatever the direction. With folders first turned off, "zeta" sorts
    // after "big" by name. Equal sizes fall back to the name, and descending reverses that too: a
    // before B gives 1. Equal attribute texts give 0, with no name to break the tie. Rows without
    // a name go after named ones when ascending and before them when descending.
    const Case cases[] = {
        {"missing rows", byNameUp, nullptr, nullptr, 0},
        {"a missing first", byNameUp, nullptr, big, -1},
        {".. first ascending", byNameUp, parent, folder, -1},
        {".. first descending", byNameDown, folder, parent, 1},
        {"folders first ascending", byNameUp, folder, smallA, -1},
        {"folders first descending", byNameDown, smallA, folder, 1},
        {"folders mixed without the preference", noFoldersFirst, folder, big, 1},
        {"size descending: larger first", bySizeDown, big, smallA, -1},
        {"equal sizes by name reversed", bySizeDown, smallA, smallB, 1},
        {"dates ascending", byDateUp, big, smallA, -1},
        {"equal dates equal", byDateUp, smallA, smallB, 0},
        {"names without case", byNameUp, smallA, upperA, 0},
        {"names with case", caseSensitive, upperA, smallA, -1},
        {"attributes without case, no name tie-break", byAttr, smallA, smallB, 0},
        {"attributes", byAttr, smallA, big, -1},
        {"kinds: folder text before plain text", byKind, folder, smallA, -1},
        {"unnamed after named", byNameUp, unnamed, big, 1},
        {"unnamed after named, other order", byNameUp, big, unnamed, -1},
        {"descending reverses that too", byNameDown, unnamed, big, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NFileBrowser::CompareFileRows(c.a, c.b, c.context), c.expected) << c.what;
}

TEST(PaneListing, SortingManyEqualAndMissingKeysEndsInAConsistentOrder) {
    NFileBrowser pane;
    CFileInfoList owner;
    NBrowserRows rows;
    // A fixed seed makes every run build the same rows and shuffles.
    std::mt19937 random(7);
    // Names differing only in case, also beyond ASCII, where folding rules differ most.
    const char* const stems[] = {"n",
                                 "N",
                                 "\xc3\xa4rger",
                                 "\xc3\x84RGER",
                                 "stra\xc3\x9f"
                                 "e",
                                 "STRASSE",
                                 "\xce\xa9mega",
                                 "\xcf\x89MEGA",
                                 "\xc4\xb0d",
                                 "id"};
    for (int i = 0; i < 10000; ++i) {
        // 10 stems and 50 suffixes give at most 500 distinct names among 10000 rows, so equal keys
        // are common. Sizes run from 0 to 3, dates are 0, 1000 or 2000, and one row in five is a
        // folder.
        const std::string name = stems[random() % std::size(stems)] + std::to_string(random() % 50);
        NFileBrowserRow* row = Row(&rows, &pane,
                                   {name.c_str(), random() % 4, random() % 5 == 0 ? kAttribFolder : 0u,
                                    static_cast<int64_t>(random() % 3) * 1000, 0},
                                   &owner);
        // About one row in seven loses its name, and one in eleven loses its entry and shows "-".
        // Every comparison then also meets missing keys.
        if (random() % 7 == 0)
            row->iName.clear();
        if (random() % 11 == 0) {
            row->SetItemID(nullptr);
            row->iSize = "-";
        }
    }
    // The kind column 4 is left out. iSortingColumn is zero-based, hence column - 1. Each adjacent
    // pair is checked with the context built from the same pane fields SortArray used.
    for (int column : {1, 2, 3, 5}) {
        for (bool descending : {false, true}) {
            std::shuffle(rows.begin(), rows.end(), random);
            pane.iSortingColumn = column - 1;
            pane.iSortDescending = descending;
            pane.SortArray(&rows);
            const auto context = pane.MakeSortContext();
            for (size_t i = 1; i < rows.size(); ++i)
                ASSERT_LE(NFileBrowser::CompareFileRows(rows[i - 1].get(), rows[i].get(), context), 0)
                    << "column " << column << " at " << i;
        }
    }
}

TEST(PaneListing, TheDateHeaderStartsNewestFirstAndReversesOnTheNextClick) {
    ListedPane listed(kPaneLocal, {{"old", 1, 0, 1000, 1}, {"new", 1, 0, 9000, 2}, {"mid", 1, 0, 5000, 3}});
    NFileBrowser& pane = listed.pane;
    // Section 2 is the date column. The first click sorts by date, newest first: 9000, 5000, 1000.
    pane.HeaderClicked(2);
    EXPECT_EQ(Names(pane.VisibleRows()), (QStringList{"new", "mid", "old"}));
    pane.HeaderClicked(2);
    EXPECT_EQ(Names(pane.VisibleRows()), (QStringList{"old", "mid", "new"}));
    // Section 0 is the name: mid, new, old in ascending order.
    pane.HeaderClicked(0);
    EXPECT_EQ(Names(pane.VisibleRows()), (QStringList{"mid", "new", "old"}));
}

TEST(PaneListing, ColumnsShownAgainComeBackWhereTheyBelongAndTheDateTitleFollowsTheMode) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    UserDefaults defaults(tmp.filePath("prefs.plist"));
    NPrefs prefs(defaults);
    // Every optional column is turned on through a member-function pointer for each setter.
    for (auto set : {&NPrefs::SetCol2, &NPrefs::SetCol3, &NPrefs::SetCol4, &NPrefs::SetCol5})
        (prefs.*set)(true);
    ListedPane listed(kPaneLocal, kFolder);
    NFileBrowser& pane = listed.pane;
    QHeaderView* header = listed.view.header();
    pane.SetNewColumnsViewAndFit(true);

    // Col2 and Col4 hide header sections 1 (size) and 3 (kind).
    prefs.SetCol2(false);
    prefs.SetCol4(false);
    pane.SetNewColumnsViewAndFit(true);
    EXPECT_TRUE(header->isSectionHidden(1));
    EXPECT_TRUE(header->isSectionHidden(3));
    // The user dragged the date column next to the name meanwhile.
    header->moveSection(header->visualIndex(2), 1);
    prefs.SetCol2(true);
    prefs.SetCol4(true);
    pane.SetNewColumnsViewAndFit(false);
    EXPECT_FALSE(header->isSectionHidden(1));
    EXPECT_FALSE(header->isSectionHidden(3));
    EXPECT_EQ(header->visualIndex(0), 0);
    // After being shown again, size returns right after the name, pushing the moved date column
    // along, and kind goes to the last visual position.
    EXPECT_EQ(header->visualIndex(1), 1) << "the size column is back right after the name";
    EXPECT_EQ(header->visualIndex(3), header->count() - 1) << "the kind column is back at the end";

    const auto dateTitle = [&] { return listed.view.model()->headerData(2, Qt::Horizontal).toString(); };
    EXPECT_EQ(dateTitle(), LoadLocalized("Date"));
    // True switches the date column to disc use, the mode of the volumes view, and its title
    // changes with it.
    pane.SetDateColumn(true);
    EXPECT_EQ(dateTitle(), LoadLocalized("DiscUsed"));
    EXPECT_NE(LoadLocalized("DiscUsed"), LoadLocalized("Date"));
    pane.SetDateColumn(false);
    EXPECT_EQ(dateTitle(), LoadLocalized("Date"));
}

TEST(PaneListing, VolumeRowsDrawTheirDiscUseAsALevelBarColouredByHowFullTheyAre) {
    const QPalette palette;
    struct Case {
        double level;
        QColor colour;
    };
    // The level colour follows the fill: below 0.8 the palette's highlight, from 0.8 up to just
    // below 0.9 amber (255, 191, 0), and from 0.9 on red. Each boundary is tested on both sides.
    const QColor normal = palette.color(QPalette::Highlight), warning(255, 191, 0), critical(Qt::red);
    for (const Case& c : {Case{0.0, normal}, Case{0.79, normal}, Case{0.8, warning}, Case{0.89, warning},
                          Case{0.9, critical}, Case{1.0, critical}})
        EXPECT_EQ(NBrowserLevelCell::LevelColor(c.level, palette), c.colour) << c.level;

    QTreeView view;
    NFileBrowser pane;
    pane.SetType(kPaneLocal);
    pane.SetupBrowser(&view, nullptr, nullptr, true);
    ASSERT_TRUE(dynamic_cast<NBrowserLevelCell*>(view.itemDelegateForColumn(2)) != nullptr);
    // A null spec lists the mounted volumes. Their date column is drawn by the level cell and
    // carries a fill between 0 and 1.
    ASSERT_TRUE(NDocument::FillFileListFromDir(&pane, nullptr));
    NDocument::AddFileListToBrowser(&pane, &pane.iListing, QString());
    ASSERT_FALSE(pane.Empty()) << "no mounted volume listed";
    const QModelIndex volume = view.model()->index(0, 2);
    const QVariant level = volume.data(NBrowserLevelCell::kLevelRole);
    ASSERT_TRUE(level.isValid());
    EXPECT_GE(level.toDouble(), 0.0);
    EXPECT_LE(level.toDouble(), 1.0);

    // A folder's rows keep their dates as text.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QFile(tmp.filePath("file")).open(QIODevice::WriteOnly);
    const QFileInfo folder(tmp.path());
    FSSpec spec{};
    // The folder's spec is made from its parent path and its own name, as ListLocalFolder does
    // below.
    ASSERT_EQ(FSMakeFSSpec(folder.absolutePath().toLocal8Bit().constData(),
                           folder.fileName().toLocal8Bit().constData(), &spec),
              noErr);
    ASSERT_TRUE(NDocument::FillFileListFromDir(&pane, &spec));
    NDocument::AddFileListToBrowser(&pane, &pane.iListing, QString());
    ASSERT_FALSE(pane.Empty());
    // Row 0 of an ordinary folder has no level value, so its date stays text.
    EXPECT_FALSE(view.model()->index(0, 2).data(NBrowserLevelCell::kLevelRole).isValid());
}

// ---- Selection, sizes, placard ----

TEST(PaneListing, SelectGroupUsesTheNamePattern) {
    // "*.txt" leaves out B.TXT, while "a*" takes in Abc. An empty pattern selects every row.
    const std::vector<Item> items = {{"a.txt", 1, 0, 0, 1},
                                     {"B.TXT", 1, 0, 0, 2},
                                     {"a.txt.bak", 1, 0, 0, 3},
                                     {"Abc", 1, 0, 0, 4},
                                     {"b.txt", 1, 0, 0, 5}};
    struct Case {
        const char* pattern;
        QStringList selected;
    };
    const Case cases[] = {
        {"*.txt", {"a.txt", "b.txt"}},
        {"a*", {"a.txt", "a.txt.bak", "Abc"}},
        {"", {"a.txt", "a.txt.bak", "Abc", "B.TXT", "b.txt"}},
    };
    for (const Case& c : cases) {
        ListedPane listed(kPaneLocal, items);
        listed.pane.SelectGroup(c.pattern, true);
        QStringList selected;
        // Indexes are mapped to names through the visible rows. Both lists are then sorted, so
        // only membership is compared, not order.
        for (int index : listed.pane.SelectedRowIndexes())
            selected << listed.pane.VisibleRows()[static_cast<size_t>(index)]->iName;
        std::sort(selected.begin(), selected.end());
        QStringList expected = c.selected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(selected, expected) << c.pattern;
        // False deselects the same group, which here is everything that was selected.
        listed.pane.SelectGroup(c.pattern, false);
        EXPECT_TRUE(listed.pane.SelectedRowIndexes().empty()) << c.pattern;
    }
}

TEST(PaneListing, SizeTextsFromCountsAndThePlacard) {
    ListedPane listed(kPaneLocal, {{"f", 0, kAttribFolder, 0, 1}, {"g", 3000, 0, 0, 2}});
    NFileBrowser& pane = listed.pane;
    QLabel placard;
    pane.SetStatusControls(nullptr, &placard);
    struct Case {
        const char* text;
        bool isSize;
        QString shown;
        UInt64 size;
    };
    // From the cases, the first number of the text becomes the size. A lowercase final "d" adds
    // "~" in front of the shown size. A first number of 4294967295, a text that is not a number,
    // and an empty text all show "-" and store size 0. With isSize false, the text is shown as
    // given and the entry's size is not checked.
    const Case cases[] = {
        {"2048 3 1 D", true, NBrowser::ConvertSize(2048), 2048},
        {"2048 3 1 d", true, "~" + NBrowser::ConvertSize(2048), 2048},
        {"4294967295 0 0 D", true, "-", 0},
        {"x12", true, "-", 0},
        {"", true, "-", 0},
        {"?", false, "?", 0},
    };
    for (const Case& c : cases) {
        pane.ChangeSizeItem("f", c.text, c.isSize);
        EXPECT_EQ(pane.FileRowAtIndex(0)->iSize, c.shown) << c.text;
        if (c.isSize)
            EXPECT_EQ(pane.FileRowAtIndex(0)->ItemID()->size, c.size) << c.text;
    }
    // The folder counts 1000 bytes and the file g 3000, so selecting both gives "2 of 2" with
    // 4000.
    pane.ChangeSizeItem("f", "1000 1 0 D", true);
    pane.SelectAll();
    pane.SetPlacardInfo();
    EXPECT_EQ(placard.text(), QString("2 of 2 (%1)").arg(NBrowser::ConvertSize(4000)));
    // With iCanCrash set, the placard is left empty.
    pane.iCanCrash = true;
    pane.SetPlacardInfo();
    EXPECT_TRUE(placard.text().isEmpty());
}

// ---- The folder watcher ----

// Lists the folder in the local pane as the document does, selecting the named row.
bool ListLocalFolder(NFileBrowser* pane, const QString& path, const QString& select = "..") {
    // The spec is built from the parent folder's path and the folder's last name. The selected
    // name defaults to "..".
    const QFileInfo folder(path);
    FSSpec spec{};
    if (FSMakeFSSpec(folder.absolutePath().toLocal8Bit().constData(),
                     folder.fileName().toLocal8Bit().constData(), &spec) != noErr ||
        !NDocument::FillFileListFromDir(pane, &spec))
        return false;
    NDocument::AddFileListToBrowser(pane, &pane->iListing, select);
    return true;
}

// A local pane on a view, listing a temporary folder of its own.
struct LocalPane {
    // Members are destroyed in reverse order: the pane first, then the view, and the temporary
    // folder last.
    LocalPane() {
        pane.SetupBrowser(&view, nullptr, nullptr, true);
        pane.SetType(kPaneLocal);
    }
    bool List() { return tmp.isValid() && ListLocalFolder(&pane, tmp.path()); }
    QTemporaryDir tmp;
    QTreeView view;
    NFileBrowser pane;
};

void Touch(const QString& path) {
    // O_CREAT without O_TRUNC: a new file is created empty with mode 0644, and an existing one is
    // only opened and closed, its contents kept.
    close(open(path.toLocal8Bit().constData(), O_CREAT | O_WRONLY, 0644));
}

// The placard follows the selection as the user changes it and the folder as the pane lists another, without
// anyone asking it to.
TEST(PaneListing, ThePlacardFollowsTheSelectionAndTheFolderShown) {
    // Three files of 2 bytes each and a folder "two" holding one empty file x.
    LocalPane local;
    QLabel placard;
    local.pane.SetStatusControls(nullptr, &placard);
    const QDir dir(local.tmp.path());
    for (const char* name : {"a", "b", "c"}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("12");
    }
    ASSERT_TRUE(dir.mkpath("two"));
    Touch(dir.filePath("two/x"));
    ASSERT_TRUE(local.List());
    const int shown = int(local.pane.VisibleRows().size());
    // The expected placard is "<selected> <OfStr> <rows> (<size>)", with the size shown as
    // NBrowser::ConvertSize shows it.
    const auto text = [](int selected, int rows, uint64_t bytes) {
        return QString("%1 %2 %3 (%4)")
            .arg(selected)
            .arg(LoadLocalized("OfStr"))
            .arg(rows)
            .arg(NBrowser::ConvertSize(bytes));
    };

    local.view.selectionModel()->clearSelection();
    local.view.selectionModel()->select(local.view.model()->index(local.pane.GetMainRowIndexNamed("b"), 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The placard changes on the selection model's signal; processing events lets that reach it,
    // since no one calls SetPlacardInfo.
    QApplication::processEvents();
    EXPECT_EQ(placard.text(), text(1, shown, 2));
    local.pane.SelectAll();
    QApplication::processEvents();
    // The 6 bytes are the three 2-byte files.
    EXPECT_EQ(placard.text(), text(shown, shown, 6));

    ASSERT_TRUE(ListLocalFolder(&local.pane, dir.filePath("two"), "x"));
    QApplication::processEvents();
    const int rows = int(local.pane.VisibleRows().size());
    // One row selected (x, which holds 0 bytes) among the rows of "two".
    EXPECT_EQ(placard.text(), text(1, rows, 0)) << "the folder listed now, not the one before";
}

TEST(PaneListing, TheWatcherKeepsALocalPaneInStepWithItsFolder) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir dir(tmp.path());
    Touch(dir.filePath("keep"));
    Touch(dir.filePath("old"));
    ASSERT_TRUE(dir.mkpath("sub"));
    ASSERT_TRUE(dir.mkpath("closed"));
    QTreeView view;
    NFileBrowser pane;
    pane.SetupBrowser(&view, nullptr, nullptr, true);
    view.resize(600, 400);
    // Latency 0 makes the watcher report at once, so the waits below end quickly.
    pane.Watcher()->SetNotificationLatency(0);
    pane.SetType(kPaneLocal);
    // "old" is selected by the listing, so the rename later checks that the selection moves with
    // the row.
    ASSERT_TRUE(ListLocalFolder(&pane, tmp.path(), "old"));
    pane.SetCurrentPathString(QString());
    pane.SetCurrentPathString(tmp.path());
    NFileBrowserRow* sub = pane.GetRowNamed("sub");
    ASSERT_NE(sub, nullptr);
    // Only the expanded folder is watched for its contents. "closed" stays shut, to show that a
    // change inside it loads nothing.
    pane.ExpandRow(sub);
    const NFileBrowserRow* closed = pane.GetRowNamed("closed");
    ASSERT_NE(closed, nullptr);

    const auto has = [&](const char* path) { return pane.GetRowNamed(path) != nullptr; };
    Touch(dir.filePath("new"));
    EXPECT_TRUE(testenv::WaitUntil([&] { return has("new"); }));
    ASSERT_TRUE(QFile::remove(dir.filePath("keep")));
    EXPECT_TRUE(testenv::WaitUntil([&] { return !has("keep"); }));
    const NFileBrowserRow* oldRow = pane.GetRowNamed("old");
    ASSERT_TRUE(QFile::rename(dir.filePath("old"), dir.filePath("renamed")));
    EXPECT_TRUE(testenv::WaitUntil([&] { return has("renamed"); }));
    // The rename keeps the inode, so the watcher's merge keeps the row object and its selection
    // under the new name.
    EXPECT_EQ(pane.GetRowNamed("renamed"), oldRow);
    ASSERT_NE(pane.SelectedRow(), nullptr);
    EXPECT_EQ(pane.SelectedRow()->iName, "renamed");
    Touch(dir.filePath("sub/inside"));
    EXPECT_TRUE(testenv::WaitUntil([&] { return has("sub/inside"); }));
    Touch(dir.filePath("closed/unseen"));
    // A predicate that never holds turns this into a 300 ms wait, during which the event loop runs
    // and any report from "closed" would arrive.
    testenv::WaitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(closed->ChildrenLoaded());
}

// The pane on a fixture folder with every column: KESTROW_PANE_SCREENSHOT names a PNG file to write it to.
TEST(PaneListing, AFixtureFolderRendersWithEveryColumn) {
    // The fixture has a hidden file, a symbolic link, a zip and a subfolder with two files, which
    // is expanded before the view is shown.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir dir(tmp.path());
    ASSERT_TRUE(dir.mkpath("photos"));
    for (const char* name : {"notes.txt", ".hidden", "archive.zip", "photos/beach.png", "photos/notes.pdf"})
        Touch(dir.filePath(name));
    ASSERT_TRUE(QFile::link(dir.filePath("notes.txt"), dir.filePath("notes link")));
    QTreeView view;
    NFileBrowser pane;
    pane.SetupBrowser(&view, nullptr, nullptr, true);
    pane.SetType(kPaneLocal);
    ASSERT_TRUE(ListLocalFolder(&pane, tmp.path()));
    pane.ExpandRow(pane.GetRowNamed("photos"));
    view.resize(900, 260);
    view.show();
    // Sections are sized to their contents, so the grab shows every column's full text.
    view.header()->resizeSections(QHeaderView::ResizeToContents);
    ASSERT_TRUE(testenv::WaitUntil([&] { return view.isVisible(); }, std::chrono::milliseconds(1000)));
    const QPixmap shot = view.grab();
    ASSERT_FALSE(shot.isNull());
    // Icons and kinds are filled in only once their rows are drawn, so they exist after the grab.
    EXPECT_FALSE(pane.GetRowNamed("photos/beach.png")->iIcon.isNull()) << "icons are made when shown";
    EXPECT_FALSE(pane.GetRowNamed("notes.txt")->iKind.isEmpty()) << "kinds are made when shown";
    if (const QByteArray path = qgetenv("KESTROW_PANE_SCREENSHOT"); !path.isEmpty())
        EXPECT_TRUE(shot.save(QString::fromLocal8Bit(path), "PNG"));
}

TEST(PaneListing, NeedsRefreshComparesTheFolderDateWithTheOneListed) {
    LocalPane local;
    NFileBrowser& pane = local.pane;
    const QTemporaryDir& tmp = local.tmp;
    const auto setFolderTime = [&](int64_t seconds) {
        // Sets both the access and the modification time of the temporary folder to the given
        // second, with no fraction.
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        return utimensat(AT_FDCWD, tmp.path().toLocal8Bit().constData(), times, 0) == 0;
    };
    // A folder changed just now may change again without a newer date: it is read again.
    ASSERT_TRUE(local.List());
    ASSERT_TRUE(pane.iCurrentDirSpec.has_value());
    // Listed right after it was made, the folder's date equals the second of its reading. A change
    // later in that second would leave the date unchanged, so a refresh is still asked for.
    EXPECT_TRUE(pane.NeedsRefresh()) << "the folder dated as new as its reading";
    ASSERT_TRUE(setFolderTime(1'600'000'000));
    ASSERT_TRUE(local.List());
    EXPECT_FALSE(pane.NeedsRefresh()) << "the folder as listed";
    ASSERT_TRUE(setFolderTime(1'600'000'100));
    EXPECT_TRUE(pane.NeedsRefresh()) << "the folder changed since";
    const UTCDateTime listed = pane.iCurrentDirTime;
    // As the message says, a fraction of 0xFFFF marks a date never read, and no refresh is asked
    // for.
    pane.iCurrentDirTime.fraction = 0xFFFF;
    EXPECT_FALSE(pane.NeedsRefresh()) << "the date was never read";
    pane.iCurrentDirTime = listed;
    pane.iCurrentDirSpec.reset();
    // Without a folder spec the pane shows the disks view, which is always read again.
    EXPECT_TRUE(pane.NeedsRefresh()) << "the disks view";
}

TEST(PaneListing, ALocalRefreshShowsTheFolderPathOrTheDisksTitle) {
    LocalPane local;
    ASSERT_TRUE(local.List());
    NFileBrowser& pane = local.pane;
    const QTemporaryDir& tmp = local.tmp;
    pane.SetCurrentPathString(QString());
    // With true, the refresh rebuilds the cleared path text as the folder's absolute path.
    pane.RefreshRestoreSelection(true);
    EXPECT_EQ(pane.CurrentPathString(), QFileInfo(tmp.path()).absoluteFilePath());
    ASSERT_TRUE(NDocument::FillFileListFromDir(&pane, nullptr));
    NDocument::AddFileListToBrowser(&pane, &pane.iListing, QString());
    // After the volumes are listed, the path text becomes the disks view's title.
    pane.RefreshRestoreSelection(false);
    EXPECT_EQ(pane.CurrentPathString(), LoadLocalized("MsgDisksView"));
}

TEST(PaneListing, ALoneSelectedVolumeShowsItsFreeSpaceAndCapacity) {
    QTreeView view;
    NFileBrowser pane;
    QLabel placard;
    pane.SetupBrowser(&view, nullptr, nullptr, true);
    pane.SetStatusControls(nullptr, &placard);
    pane.SetType(kPaneLocal);
    ASSERT_TRUE(NDocument::FillFileListFromDir(&pane, nullptr));
    NDocument::AddFileListToBrowser(&pane, &pane.iListing, QString());
    ASSERT_FALSE(pane.Empty()) << "no mounted volume listed";
    const FileInfoClass* volume = pane.FileRowAtIndex(0)->ItemID();
    ASSERT_TRUE(volume != nullptr && volume->spec != nullptr);
    struct stat mount {};
    // stat on the volume's path gives its device number, which is then passed to
    // GetVolumeInfoByRefNum.
    ASSERT_EQ(stat(FSSpecPath(*volume->spec).c_str(), &mount), 0);
    FSVolumeInfo info;
    ASSERT_TRUE(GetVolumeInfoByRefNum(mount.st_dev, &info));
    pane.SelectRowIndex(0, false);
    pane.SetPlacardInfo();
    // The free space moves while other programs write; the capacity does not.
    EXPECT_TRUE(placard.text().startsWith(LoadLocalized("FreeSpace") + " ")) << placard.text().toStdString();
    EXPECT_TRUE(placard.text().endsWith(" " + LoadLocalized("Capacity") + " " +
                                        NBrowser::ConvertSize(info.totalBytes)))
        << placard.text().toStdString();
}

TEST(PaneListing, AHoveringDragOpensNoFolderNeverListedUntilItEnds) {
    LocalPane local;
    ASSERT_TRUE(QDir(local.tmp.path()).mkpath("sub/inner"));
    ASSERT_TRUE(local.List());
    NFileBrowser& pane = local.pane;
    QTreeView& view = local.view;
    NFileBrowserRow* sub = pane.GetRowNamed("sub");
    ASSERT_NE(sub, nullptr);
    const QModelIndex index = view.model()->index(pane.GetRowIndexNamed("sub"), 0);
    // While dragging, expanding a folder whose children were never loaded is refused: nothing is
    // listed and the row stays closed.
    pane.SetDragging(true);
    view.expand(index);
    EXPECT_FALSE(sub->ChildrenLoaded());
    EXPECT_FALSE(view.isExpanded(index));
    pane.SetDragging(false);
    view.expand(index);
    EXPECT_TRUE(sub->ChildrenLoaded());
    EXPECT_NE(pane.GetRowNamed("sub/inner"), nullptr);
    // A folder already listed opens under a drag.
    view.collapse(index);
    pane.SetDragging(true);
    // "sub" was loaded above, so the drag no longer blocks opening it.
    view.expand(index);
    EXPECT_TRUE(view.isExpanded(index));
    pane.SetDragging(false);
}

} // namespace

namespace {

// ---- Renaming and double clicks ----

class NamingDelegate : public NFileBrowserDelegate {
public:
    // Records every proposed name and answers with `accept`. DoubleClickItem stores the entry's
    // name, or an empty string when the entry or its name is null. `aborted` counts abandoned new
    // entries, and `refreshes` counts only forced refreshes.
    bool ItemNameHasChanged(NFileBrowser*, NFileBrowserRow*, const QString& name) override {
        names << name;
        return accept;
    }
    void DoubleClickItem(NFileBrowser*, FileInfoClass* entry, Qt::KeyboardModifiers) override {
        opened = entry && entry->name.Text() ? entry->name.Text() : "";
    }
    QStringList names;
    bool NewItemCreationAborted(NFileBrowser*, NFileBrowserRow*) override {
        ++aborted;
        return true;
    }
    void RefreshBrowser(NFileBrowser*, bool force) override { refreshes += force ? 1 : 0; }
    bool accept = true;
    std::string opened;
    int aborted = 0;
    int refreshes = 0;
};

TEST(PaneListing, ANameTypedInPlaceReachesTheDelegateUnlessUnchanged) {
    NamingDelegate delegate; // outlives the pane
    ListedPane listed(kPaneRemote, {{"a.txt", 1, 0, 0, 1}, {"new", 0, 128, 0, 2}});
    NFileBrowser& pane = listed.pane;
    pane.SetDelegate(&delegate);
    QAbstractItemModel* model = listed.view.model();
    const auto indexOf = [&](const char* name) { return model->index(pane.GetRowIndexNamed(name), 0, {}); };
    // Without this acceptance, setData refuses any name, as the next test shows when no editor was
    // opened.
    pane.SetEditingAccepted();
    // An unchanged name is refused before the delegate is asked.
    EXPECT_FALSE(model->setData(indexOf("a.txt"), "a.txt", Qt::EditRole));
    EXPECT_TRUE(delegate.names.isEmpty());
    // The entry "new", with attribute 128, reaches the delegate and is accepted even though the
    // name is unchanged.
    EXPECT_TRUE(model->setData(indexOf("new"), "new", Qt::EditRole)) << "a new entry is named as proposed";
    EXPECT_EQ(delegate.names, QStringList{"new"});
    delegate.accept = false;
    // When the delegate refuses, the row keeps its old name.
    EXPECT_FALSE(model->setData(indexOf("a.txt"), "b.txt", Qt::EditRole));
    EXPECT_NE(pane.GetRowNamed("a.txt"), nullptr);
    delegate.accept = true;
    EXPECT_TRUE(model->setData(indexOf("a.txt"), "b.txt", Qt::EditRole));
    ASSERT_NE(pane.GetRowNamed("b.txt"), nullptr);
    // Accepting renames both the row and its entry.
    EXPECT_STREQ(pane.GetRowNamed("b.txt")->ItemID()->name.Text(), "b.txt");
}

TEST(PaneListing, ADoubleClickTwoLevelsDeepInARemotePaneNamesTheEntryByItsRelativePath) {
    NamingDelegate delegate; // outlives the pane
    ListedPane listed(kPaneRemote, {{"top", 0, kAttribFolder, 0, 1}});
    NFileBrowser& pane = listed.pane;
    pane.SetDelegate(&delegate);
    CFileInfoList first, second;
    Fill(&first, {{"mid", 0, kAttribFolder, 0, 2}});
    pane.GetRowNamed("top")->UpdateChildren(&first);
    pane.ExpandRow(pane.GetRowNamed("top"));
    Fill(&second, {{"file.txt", 4, 0, 0, 3}});
    pane.GetRowNamed("top/mid")->UpdateChildren(&second);
    pane.ExpandRow(pane.GetRowNamed("top/mid"));
    pane.SelectItem("top/mid/file.txt");
    // In a remote pane the delegate gets the entry's name as its path relative to the listed
    // folder, joined with slashes.
    pane.DoubleClick();
    EXPECT_EQ(delegate.opened, "top/mid/file.txt");
}

void PressKey(QWidget* widget, int key) {
    // Only a key press is sent, with no release, and it is delivered synchronously.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QApplication::processEvents(); // an editor's Return is handled through the event queue
}

TEST(PaneListing, NamesAreCommittedFromAnOpenEditorAndEscapeAbandonsANewEntry) {
    NamingDelegate delegate; // outlives the pane
    ListedPane listed(kPaneRemote, {{"a.txt", 1, 0, 0, 1}, {"new", 0, 128, 0, 2}});
    NFileBrowser& pane = listed.pane;
    pane.SetDelegate(&delegate);
    listed.view.show();
    QAbstractItemModel* model = listed.view.model();
    const auto indexOf = [&](const char* name) { return model->index(pane.GetRowIndexNamed(name), 0, {}); };
    // setData goes through only while an edit is under way.
    EXPECT_FALSE(model->setData(indexOf("a.txt"), "b.txt", Qt::EditRole)) << "no editor was opened";
    EXPECT_TRUE(delegate.names.isEmpty());

    listed.view.edit(indexOf("a.txt"));
    EXPECT_TRUE(pane.EditInProgress());
    auto* editor = qobject_cast<QLineEdit*>(listed.view.indexWidget(indexOf("a.txt")));
    ASSERT_NE(editor, nullptr);
    editor->setText("b.txt");
    // Return commits the typed text to the delegate and ends the edit.
    PressKey(editor, Qt::Key_Return);
    EXPECT_FALSE(pane.EditInProgress());
    EXPECT_EQ(delegate.names, QStringList{"b.txt"});
    EXPECT_NE(pane.GetRowNamed("b.txt"), nullptr);

    listed.view.edit(indexOf("new"));
    editor = qobject_cast<QLineEdit*>(listed.view.indexWidget(indexOf("new")));
    ASSERT_NE(editor, nullptr);
    editor->setText("typed");
    // Escape on the new entry abandons it: the delegate is told once, and the row is removed
    // without any name being proposed.
    PressKey(editor, Qt::Key_Escape);
    EXPECT_FALSE(pane.EditInProgress());
    EXPECT_EQ(delegate.aborted, 1);
    EXPECT_EQ(pane.GetRowNamed("new"), nullptr) << "the abandoned entry's row went";
    EXPECT_EQ(delegate.names, QStringList{"b.txt"});
    // Escape also withdraws the acceptance, so a later setData without a new edit is refused.
    EXPECT_FALSE(model->setData(indexOf("b.txt"), "c.txt", Qt::EditRole))
        << "Escape took the acceptance back";
}

// A change the folder watcher reports while a name is typed in place waits for the edit to end: merging it
// at once would take the editor away with the name half typed. The change shows once the name is in.
TEST(PaneListing, TheWatcherWaitsForANameBeingTypedAndMergesWhenItEnds) {
    NamingDelegate delegate; // outlives the pane
    LocalPane local;
    NFileBrowser& pane = local.pane;
    pane.SetDelegate(&delegate);
    pane.Watcher()->SetNotificationLatency(0);
    const QDir dir(local.tmp.path());
    ASSERT_TRUE(dir.mkpath("untitled folder"));
    ASSERT_TRUE(local.List());
    pane.SetCurrentPathString(local.tmp.path());
    local.view.show();
    // Accepted before the edit starts, so Return at the end commits the name to the delegate.
    pane.SetEditingAccepted();
    const QModelIndex index = local.view.model()->index(pane.GetRowIndexNamed("untitled folder"), 0);
    local.view.edit(index);
    ASSERT_TRUE(pane.EditInProgress());
    auto* editor = qobject_cast<QLineEdit*>(local.view.indexWidget(index));
    ASSERT_NE(editor, nullptr);
    editor->setText("Rep");

    Touch(dir.filePath("arrived"));
    // The watcher's report comes through the event loop; the pane must still be editing after it.
    testenv::WaitUntil([] { return false; }, std::chrono::milliseconds(400));
    ASSERT_TRUE(pane.EditInProgress()) << "the watcher ended the edit";
    ASSERT_EQ(local.view.indexWidget(index), editor);
    EXPECT_EQ(pane.GetRowNamed("arrived"), nullptr) << "merged under the editor";
    editor->setText("Reports");
    PressKey(editor, Qt::Key_Return);
    EXPECT_EQ(delegate.names, QStringList{"Reports"});
    // Once the name is committed, the held-back change is merged and "arrived" appears.
    EXPECT_TRUE(testenv::WaitUntil([&] { return pane.GetRowNamed("arrived") != nullptr; }))
        << "the held-back change shows once the edit ends";
}

TEST(PaneListing, ReturnRenamesWithRetSelectOnAndOpensTheRowWithItOff) {
    NamingDelegate delegate; // outlives the pane
    NTypeHeadOutline outline;
    NFileBrowser pane;
    pane.SetType(kPaneRemote);
    // NTypeHeadOutline is both the view and the widget that gets the keys. The delegate is passed
    // here and also set again below.
    pane.SetupBrowser(&outline, nullptr, &delegate, true);
    pane.SetDelegate(&delegate);
    CFileInfoList listing;
    Fill(&listing, {{"a.txt", 1, 0, 0, 1}, {"b.txt", 1, 0, 0, 2}});
    pane.MergeRow(pane.iRootRow.get(), &listing);
    outline.show();
    pane.SelectItem("b.txt");
    UserDefaults& defaults = UserDefaults::Standard();
    // retSelect lives in the shared standard defaults. Its value is saved here and put back at the
    // end, so other tests see it unchanged.
    const QVariant saved = defaults.ObjectForKey("retSelect");
    defaults.SetObject("retSelect", false);
    // With retSelect off, Return opens the selected row through DoubleClickItem.
    PressKey(&outline, Qt::Key_Return);
    EXPECT_EQ(delegate.opened, "b.txt");
    EXPECT_FALSE(pane.EditInProgress());

    delegate.opened.clear();
    defaults.SetObject("retSelect", true);
    PressKey(&outline, Qt::Key_Return);
    EXPECT_TRUE(pane.EditInProgress());
    // With retSelect on, Return instead opens an editor on the selected b.txt, which is row 1, and
    // nothing is opened.
    EXPECT_NE(qobject_cast<QLineEdit*>(outline.indexWidget(outline.model()->index(1, 0))), nullptr);
    EXPECT_TRUE(delegate.opened.empty());
    defaults.SetObject("retSelect", saved);
}

TEST(PaneListing, TheDocumentListsThePaneAgainNowOrAfterHalfASecond) {
    NamingDelegate delegate; // outlives the pane
    NFileBrowser pane;
    pane.SetDelegate(&delegate);
    // False refreshes at once through the delegate, and as a forced refresh, since only forced
    // ones are counted.
    pane.RefreshFileListByDocumentWithDelay(false);
    EXPECT_EQ(delegate.refreshes, 1);
    pane.RefreshFileListByDocumentWithDelay(true);
    EXPECT_EQ(delegate.refreshes, 1);
    // True schedules one "TimerRefreshDelay" call and does not refresh yet. The 2 s wait leaves
    // ample time for the delay to end.
    EXPECT_EQ(DelayedPerform::Pending(&pane, "TimerRefreshDelay"), 1);
    EXPECT_TRUE(testenv::WaitUntil([&] { return delegate.refreshes == 2; }, std::chrono::milliseconds(2000)));
}

TEST(PaneListing, CollapsingAFolderTakesItsWaitingListingOffTheQueue) {
    ListedPane listed(kPaneRemote, {{"top", 0, kAttribFolder, 0, 1}, {"other", 0, kAttribFolder, 0, 2}});
    NFileBrowser& pane = listed.pane;
    CFileInfoList children;
    Fill(&children, {{"inner", 0, kAttribFolder, 0, 3}});
    pane.GetRowNamed("top")->UpdateChildren(&children);
    pane.ExpandRow(pane.GetRowNamed("top"));
    const QString child(kListingMarkerChild), again(kListingMarkerAgain);
    // Requests are queued as a marker followed by the folder's path. Collapsing "top" must remove
    // only the child request for "top" itself and leave the entry for "other" and the one for
    // "top/inner" in their order.
    pane.iWaitingForList = {child + "top", again + "other", child + "top/inner"};
    listed.view.collapse(listed.view.model()->index(pane.GetRowIndexNamed("top"), 0));
    EXPECT_EQ(pane.iWaitingForList, (std::deque<QString>{again + "other", child + "top/inner"}));
}

} // namespace
