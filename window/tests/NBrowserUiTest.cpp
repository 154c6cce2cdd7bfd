// The outline browser on a real QTreeView (offscreen): sorting and its header, the saved column layout,
// selection walks and refreshes, rows and their paths, filtering, local folder rows, and the name cell.
#include "document/DocumentConstants.h"
#include "foundation/FoundationConstants.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileRefs.h"
#include "window/NBrowser.h"
#include "window/NBrowserCell.h"
#include "window/NTypeHeadOutline.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An NBrowser that owns its NTypeHeadOutline. When inView is false, SetupBrowser is never called,
// so the pane holds rows but has no view to show them in.
class TestBrowser : public NBrowser {
public:
    explicit TestBrowser(int columns = 5, NBrowserDelegate* delegate = nullptr, bool inView = true) {
        // A fixed size gives the rows real visual rectangles for the click tests.
        view.resize(600, 400);
        if (inView)
            SetupBrowser(&view, nullptr, delegate, true, columns);
    }
    // Top-level rows for the names; sizes in the same order when given.
    void Fill(const std::vector<std::string>& names, const std::vector<UInt64>& sizes = {}) {
        // Each entry goes into iListing and becomes a top row. A name with no matching size gets
        // size 0.
        for (size_t i = 0; i < names.size(); ++i) {
            auto* entry = new FileInfoClass(names[i].c_str(), i < sizes.size() ? sizes[i] : 0, 0,
                                            static_cast<const UTCDateTime*>(nullptr), "u", "g", "");
            iListing.Add(entry);
            AddTopRow(entry);
        }
        // Sorts once after every row has been added, so Names reports the sorted order.
        ReSortWithoutStoringSel();
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        // Reads VisibleRows, so rows hidden by the filter are left out, and the loaded children of
        // an expanded folder follow their parent.
        for (NFileBrowserRow* row : VisibleRows())
            names.push_back(row->iName.toStdString());
        return names;
    }
    std::vector<std::string> SelectedNames() const {
        std::vector<std::string> names;
        const auto rows = VisibleRows();
        // SelectedRowIndexes are positions in VisibleRows, which is why both are taken from the
        // same browser state.
        for (int i : SelectedRowIndexes())
            names.push_back(rows[static_cast<size_t>(i)]->iName.toStdString());
        return names;
    }
    // Tests set filter and then call ReloadData to apply it.
    QString FilterText() const override { return filter; }

    NTypeHeadOutline view;
    QString filter;
};

TEST(NBrowserSorting, NoLayoutSortsByNameAscendingAndHeaderClicksReverse) {
    QTemporaryDir tmp;
    UserDefaults defaults(tmp.filePath("defaults.plist"));
    TestBrowser browser;
    browser.Fill({"b", "C", "a"}, {30, 10, 20});
    browser.RestoreLayoutWithPrefix("Left", defaults);
    // Column ids are one above the header's logical sections: id 1 is section 0, and a click on
    // section 1 later gives id 2.
    EXPECT_EQ(browser.SortingColumnId(), 1);
    EXPECT_FALSE(browser.SortDescending());
    // "C" sorts after "b", so the name order ignores letter case.
    EXPECT_EQ(browser.Names(), (std::vector<std::string>{"a", "b", "C"}));
    EXPECT_EQ(browser.view.header()->sortIndicatorSection(), 0);

    // Emitting the header's signal drives the browser's click handling without any mouse events.
    emit browser.view.header()->sectionClicked(0); // the current column: reversed
    EXPECT_TRUE(browser.SortDescending());
    EXPECT_EQ(browser.Names(), (std::vector<std::string>{"C", "b", "a"}));
    EXPECT_EQ(browser.view.header()->sortIndicatorOrder(), Qt::DescendingOrder);
    emit browser.view.header()->sectionClicked(0);
    EXPECT_FALSE(browser.SortDescending());
    // Unlike a click on the current column, asking again for the same column and direction does
    // not reverse the order.
    browser.SortByColumnId(1, false); // manual, same direction: kept
    EXPECT_FALSE(browser.SortDescending());
    EXPECT_EQ(browser.Names(), (std::vector<std::string>{"a", "b", "C"}));
    emit browser.view.header()->sectionClicked(1); // another column: its own direction, ascending
    EXPECT_EQ(browser.SortingColumnId(), 2);
    EXPECT_FALSE(browser.SortDescending());
    // The sizes were given as b 30, C 10, a 20, so sorting by size ascending gives C, a, b.
    EXPECT_EQ(browser.Names(), (std::vector<std::string>{"C", "a", "b"})); // "10 B" < "20 B" < "30 B"
    // Only the id of the column currently sorted by causes a re-sort.
    EXPECT_TRUE(browser.ReSortIfSortedBy(2));
    EXPECT_FALSE(browser.ReSortIfSortedBy(1));
}

// Covers the saved keys, a round trip through the plist file, and restoring a layout into a view
// with fewer columns.
TEST(NBrowserLayout, WrittenLayoutIsReadBackByAnotherPaneAndUnknownColumnsLeaveTheirSlot) {
    QTemporaryDir tmp;
    const QString file = tmp.filePath("defaults.plist");
    {
        UserDefaults defaults(file);
        TestBrowser first;
        first.Fill({"x", "y"});
        first.RestoreLayoutWithPrefix("Right", defaults);
        // Moves logical section 2 (id 3, the date column) to the first visual slot, which is why
        // slot 0 is saved with id "3".
        first.view.header()->moveSection(first.view.header()->visualIndex(2), 0); // date first
        first.view.header()->resizeSection(2, 140);
        first.view.header()->hideSection(4);
        first.SortByColumnId(3, true);
        first.SaveLayoutWithPrefix("Right", defaults);
        // The settings are stored under the prefix followed by "Browser2", as one dictionary of
        // XCol, XSort and XDesc keys.
        const QVariantMap saved = defaults.DictionaryForKey("RightBrowser2");
        EXPECT_EQ(saved.value("XCol0Id").toString(), "3");
        EXPECT_EQ(saved.value("XCol0Width").toDouble(), 140.0);
        EXPECT_EQ(saved.value("XCol4Id").toString(), "5"); // the hidden column: the unused id, width 100
        EXPECT_EQ(saved.value("XCol4Width").toDouble(), 100.0);
        EXPECT_EQ(saved.value("XSort").toString(), "3");
        EXPECT_TRUE(saved.value("XDesc").toBool());
        // Writes the file, so that a new UserDefaults on the same path can read it back once this
        // block has destroyed the first pane.
        ASSERT_TRUE(defaults.Synchronize());
    }
    UserDefaults reread(file);
    TestBrowser second;
    second.Fill({"x", "y"});
    second.RestoreLayoutWithPrefix("Right", reread);
    // On restore, section 2 is back in the first visual slot with its saved width.
    EXPECT_EQ(second.view.header()->logicalIndex(0), 2);
    EXPECT_EQ(second.view.header()->sectionSize(2), 140);
    EXPECT_EQ(second.SortingColumnId(), 3);
    EXPECT_TRUE(second.SortDescending());

    // A three-column view reading a layout that puts column "5" in slot 0 and "3" in slot 1.
    QVariantMap foreign{{"XCol0Id", "5"}, {"XCol0Width", 90.0}, {"XCol1Id", "3"}, {"XCol1Width", 77.0}};
    reread.SetObject("NarrowBrowser2", foreign);
    TestBrowser narrow(3);
    // Id 5 has no section in a three-column view, so slot 0 keeps logical section 0. Id 3 is
    // logical section 2, which moves to slot 1 and takes width 77.
    narrow.RestoreLayoutWithPrefix("Narrow", reread);
    EXPECT_EQ(narrow.view.header()->logicalIndex(0), 0);
    EXPECT_EQ(narrow.view.header()->logicalIndex(1), 2);
    EXPECT_EQ(narrow.view.header()->sectionSize(2), 77);
    EXPECT_EQ(narrow.SortingColumnId(), 1); // no sort keys: by name ascending

    // With ids 1 and 3 taken out of five, the answer is 2. When every id up to the count is taken,
    // or the count is zero, the answer is -1.
    EXPECT_EQ(NBrowser::GetUnusedColId({"1", "3"}, 5), 2);
    EXPECT_EQ(NBrowser::GetUnusedColId({"1", "2"}, 2), -1);
    EXPECT_EQ(NBrowser::GetUnusedColId({}, 0), -1);
}

// Every case pairs a width that is negative, zero, huge, NaN or not a number with a sort key that
// is out of range or not numeric, and each is set with XDesc true.
TEST(NBrowserLayout, BadValuesInTheDefaultsLeaveWidthsAsMadeAndSortByName) {
    QTemporaryDir tmp;
    UserDefaults defaults(tmp.filePath("defaults.plist"));
    const struct {
        QVariant width;
        QVariant sort;
    } cases[] = {
        {-50.0, "0"},   {0.0, "99"}, {1e300, "-3"}, {std::numeric_limits<double>::quiet_NaN(), "abc"},
        {"wide", "2x"},
    };
    for (const auto& c : cases) {
        defaults.SetObject(
            "BadBrowser2",
            QVariantMap{{"XCol0Id", "1"}, {"XCol0Width", c.width}, {"XSort", c.sort}, {"XDesc", true}});
        TestBrowser browser;
        browser.Fill({"b", "a"});
        // Measured before the restore, so the check compares against the width the view was built
        // with.
        const int made = browser.view.header()->sectionSize(0);
        browser.RestoreLayoutWithPrefix("Bad", defaults);
        const std::string label = c.width.toString().toStdString() + " " + c.sort.toString().toStdString();
        EXPECT_EQ(browser.view.header()->sectionSize(0), made) << label;
        // A rejected sort key also drops the saved descending flag: the result is name ascending.
        EXPECT_EQ(browser.SortingColumnId(), 1) << label;
        EXPECT_FALSE(browser.SortDescending()) << label;
        EXPECT_EQ(browser.Names(), (std::vector<std::string>{"a", "b"})) << label;
    }
}

TEST(NBrowserSelection, TenThousandSelectedRowsSurviveASortInAFewSeconds) {
    TestBrowser browser;
    std::vector<std::string> names;
    for (int i = 0; i < 10000; ++i)
        names.push_back("file" + std::to_string(i));
    browser.Fill(names);
    // All 10000 rows are selected, so the sort has to carry every one of them to its new position.
    browser.SelectAll();
    QElapsedTimer timer;
    timer.start();
    browser.SortByColumnId(1, true);
    EXPECT_LT(timer.elapsed(), 10000); // a walk of the rows per selected row took over a minute
    EXPECT_EQ(browser.SelectedRowIndexes().size(), 10000u);
    // Descending by name, "file9999" ranks above every other name, including "file999".
    EXPECT_EQ(browser.Names().front(), "file9999");
}

TEST(NBrowserSelection, OverlappingRangesNameEachRowOnceInOrderAndALoneCellIsNoRow) {
    TestBrowser browser;
    browser.Fill({"a", "b", "c", "d", "e"});
    QAbstractItemModel* model = browser.view.model();
    const int last = model->columnCount() - 1;
    QItemSelection ranges;
    // The two ranges overlap on row 3 ("d").
    ranges.select(model->index(3, 0), model->index(4, last));
    ranges.select(model->index(1, 0), model->index(3, last));
    browser.view.selectionModel()->select(ranges, QItemSelectionModel::ClearAndSelect);
    // Although the ranges overlap, each row is named once and in row order.
    EXPECT_EQ(browser.SelectedNames(), (std::vector<std::string>{"b", "c", "d", "e"}));
    // The enumerator counts rows, not ranges: 4 rather than 2 + 3 = 5.
    EXPECT_EQ(browser.StartSelEnumerator(), 4);
    // A single selected cell outside the name column does not count as a selected row.
    browser.view.selectionModel()->select(model->index(0, 1), QItemSelectionModel::ClearAndSelect);
    EXPECT_TRUE(browser.SelectedNames().empty());
}

TEST(NBrowserSelection, EnumeratorRefreshesAndMerges) {
    TestBrowser browser;
    browser.Fill({"a", "b", "c", "d"});
    // A second argument of false replaces the selection; true adds to it.
    browser.SelectRowIndex(1, false);
    browser.SelectRowIndex(3, true);
    ASSERT_EQ(browser.StartSelEnumerator(), 2);
    QString name;
    EXPECT_TRUE(browser.GetNextSel(&name));
    EXPECT_EQ(name, "b");
    EXPECT_TRUE(browser.GetNextSel(&name));
    EXPECT_EQ(name, "d");
    // The enumerator stays finished: a second call after the end also returns false.
    EXPECT_FALSE(browser.GetNextSel(&name));
    EXPECT_FALSE(browser.GetNextSel(&name));

    // An unknown name selects row 0 and returns 0. A known name returns its row and records it in
    // iLastSelected. A null name also gives 0.
    EXPECT_EQ(browser.RefreshAndSelect("missing"), 0);
    EXPECT_EQ(browser.SelectedNames(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(browser.RefreshAndSelect("c"), 2);
    EXPECT_EQ(browser.iLastSelected, 2);
    EXPECT_EQ(browser.RefreshAndSelect(QString()), 0);

    browser.SelectRowIndex(0, false);
    browser.SelectRowIndex(1, true);
    browser.SelectRowIndex(3, true);
    // With a, b and d selected, passing true leaves only d selected and returns its row, 3.
    // Passing false afterwards returns -1.
    EXPECT_EQ(browser.RefreshMergeFiles(true), 3);
    EXPECT_EQ(browser.SelectedNames(), (std::vector<std::string>{"d"}));
    EXPECT_EQ(browser.RefreshMergeFiles(false), -1);

    browser.InvertSelection();
    EXPECT_EQ(browser.SelectedNames(), (std::vector<std::string>{"a", "b", "c"}));
    // A stored selection survives UnselectAll. Restoring it brings the rows back and clears the
    // stored state.
    browser.SaveSelectionInternally();
    browser.UnselectAll();
    EXPECT_TRUE(browser.IsStoredSelectionInternally());
    browser.RestoreSelectionInternally();
    EXPECT_EQ(browser.SelectedNames(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(browser.IsStoredSelectionInternally());
    // The typed "C" selects "c", so type-ahead ignores case. FileNameExists, checked below, does
    // not.
    browser.TypeAheadString("C");
    EXPECT_EQ(browser.SelectedNames(), (std::vector<std::string>{"c"}));
    // A prefix that no row starts with gives NSNotFound.
    EXPECT_EQ(browser.GetRowIndexWithPrefix("zz"), NSNotFound);
    EXPECT_TRUE(browser.FileNameExists("d"));
    EXPECT_FALSE(browser.FileNameExists("D"));

    browser.RemoveAllRows();
    EXPECT_TRUE(browser.Empty());
    EXPECT_EQ(browser.StartSelEnumerator(), 0);
    // With no rows at all the answer is NSNotFound, not the 0 that an unknown name gets when rows
    // exist.
    EXPECT_EQ(browser.RefreshAndSelect("a"), NSNotFound);
}

TEST(NBrowserSelection, TheEnumeratorWalksALargeSelectionOnceAndSkipsRowsThatWent) {
    TestBrowser browser;
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i)
        names.push_back("file" + std::to_string(i));
    browser.Fill(names);
    browser.SelectAll();
    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(browser.StartSelEnumerator(), 20000);
    int walked = 0;
    NFileBrowserRow* row = nullptr;
    // Each step must yield a row, and all 20000 rows are counted.
    while (browser.GetNextSelRow(&row))
        walked += row != nullptr ? 1 : 0;
    EXPECT_EQ(walked, 20000);
    EXPECT_LT(timer.elapsed(), 5000); // a walk of the visible rows per step took minutes

    browser.Fill({"a", "b", "c"});
    browser.SelectRowIndex(0, false);
    browser.SelectRowIndex(2, true);
    ASSERT_EQ(browser.StartSelEnumerator(), 2);
    // The rows go away after the walk has started. The next step must then report the end and
    // clear the out-parameter rather than hand back a row that no longer exists.
    browser.RemoveAllRows();
    EXPECT_FALSE(browser.GetNextSelRow(&row));
    EXPECT_EQ(row, nullptr);
}

TEST(NBrowserSelection, APaneNotYetInAViewAnswersForItsRowsWithoutShowingThem) {
    // This pane is never attached to its view.
    TestBrowser browser(5, nullptr, false);
    browser.Fill({"a", "b", "c"});
    // Lookups still answer by row position even though nothing is shown.
    EXPECT_EQ(browser.RefreshAndSelect("b"), 1);
    EXPECT_EQ(browser.iLastSelected, 1);
    EXPECT_EQ(browser.RefreshAndSelect("missing"), 0);
    browser.SelectItem("c");
    browser.TypeAheadString("b");
    browser.InvertSelection();
    browser.RefreshAndSelectFirstElement();
    browser.RefreshAndEditNewItem("c");
    browser.EditTimer();
    // The calls above leave no selection behind, and merging then answers -1.
    EXPECT_EQ(browser.RefreshMergeFiles(true), -1);
    EXPECT_TRUE(browser.SelectedNames().empty());
    EXPECT_EQ(browser.Names(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(NBrowser, OnlyThePermissionsColumnUsesTheFixedPitchFont) {
    TestBrowser browser;
    browser.Fill({"a"});
    const QAbstractItemModel* model = browser.view.model();
    // Column 4 gets the system's fixed-pitch family at 12 points. Every other column returns no
    // font, so the view's own font applies to them.
    const QFont font = model->index(0, 4).data(Qt::FontRole).value<QFont>();
    EXPECT_EQ(font.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    EXPECT_EQ(font.pointSize(), 12);
    for (int column = 0; column < 4; ++column)
        EXPECT_FALSE(model->index(0, column).data(Qt::FontRole).isValid()) << column;
}

TEST(NFileBrowserRow, RelativePathsExpandabilityAndSizeTexts) {
    TestBrowser browser;
    CFileInfoList entries;
    auto entry = [&](const char* name, UInt32 attrib, UInt64 size = 0) {
        auto* e =
            new FileInfoClass(name, size, attrib, static_cast<const UTCDateTime*>(nullptr), "u", "g", "");
        entries.Add(e);
        return e;
    };
    NBrowserRows top;
    // AddRow takes the entry, the list to add the row to, and the parent row; a null parent makes
    // a top-level row.
    NFileBrowserRow* a = browser.AddRow(entry("a", kAttribFolder), &top, nullptr);
    NBrowserRows level2, level3;
    NFileBrowserRow* b = browser.AddRow(entry("b", kAttribFolder), &level2, a);
    NFileBrowserRow* c = browser.AddRow(entry("c.txt", 0, 2048), &level3, b);
    // RelativePath joins the names of the row's ancestors with "/". The root row's path is empty.
    EXPECT_EQ(c->RelativePath(), "a/b/c.txt");
    EXPECT_EQ(a->RelativePath(), "a");
    EXPECT_EQ(browser.iRootRow->RelativePath(), "");
    // Names that are no item of the folder get no row: "x/y" would share its path with child "y" of "x".
    FileInfoClass* withNul = entry("n", 0);
    // The C name of this entry is replaced with a name that holds a NUL character.
    CFStringRef nulName =
        CFStringCreateWithQString(QStringLiteral("n") + QChar(u'\0') + QStringLiteral("ul"));
    withNul->cname = CString(nulName);
    CFRelease(nulName);
    // ".", "..", a name with a slash, an absolute path and the NUL name are each refused with a
    // null result, so top keeps only "a".
    for (FileInfoClass* foreign : {entry("..", kAttribFolder), entry(".", kAttribFolder), entry("a/b", 0),
                                   entry("/etc", kAttribFolder), withNul})
        EXPECT_EQ(browser.AddRow(foreign, &top, nullptr), nullptr) << foreign->name.Text();
    EXPECT_EQ(top.size(), 1u);

    // A folder can expand unless it is an archive entry, and a volume that is a folder can too. An
    // archive or a plain file cannot.
    const std::pair<UInt32, bool> expandable[] = {
        {kAttribFolder, true},
        {kAttribFolder | kAttribArchiveEntry, false},
        {kAttribVolume | kAttribFolder, true},
        {kAttribArchive, false},
        {0, false},
    };
    for (const auto& [attrib, open] : expandable) {
        NFileBrowserRow row(&browser);
        row.SetItemID(entry("x", attrib));
        EXPECT_EQ(row.iExpandable, open) << attrib;
    }

    // Folders and folder aliases show "-" even when a size is set, as the alias's 7 shows. A file
    // of 2048 bytes shows "2 kB".
    const std::pair<FileInfoClass*, const char*> sizes[] = {
        {entry("dir", kAttribFolder), "-"},
        {entry("link", kAttribFolder | kAttribAlias, 7), "-"},
        {entry("file", 0, 2048), "2 kB"},
    };
    for (const auto& [e, text] : sizes) {
        NFileBrowserRow row(&browser);
        row.SetSizeDatePermFromFileInfo(e);
        EXPECT_EQ(row.iSize, text) << e->name.Text();
    }
    EXPECT_EQ(NBrowser::ConvertSizeToTime(0), "00:00:00");
    // The number is read as seconds: 3 × 86400 + 3661 = 262861 seconds, which is 73 h 1 min 1 s.
    // The hours are not folded into days.
    EXPECT_EQ(NBrowser::ConvertSizeToTime(3 * 86400 + 3661), "73:01:01");
    // The negative result shows that the full texts are not compared character by character, since
    // "/u" would sort after "/a".
    EXPECT_LT(PathNameCompare("/usr/share/b.desktop", "/a/c.desktop"), 0);
}

TEST(NFileBrowserRow, FilterKeepsAnExpandedFolderThroughAMatchingLoadedChild) {
    TestBrowser browser;
    auto* folder =
        new FileInfoClass("docs", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "u", "g", "");
    browser.iListing.Add(folder);
    NFileBrowserRow* docs = browser.AddTopRow(folder);
    browser.Fill({"other"});
    CFileInfoList inside;
    inside.Add(new FileInfoClass("match.txt", 1, 0, static_cast<const UTCDateTime*>(nullptr), "u", "g", ""));
    docs->UpdateChildren(&inside);
    docs->iExpanded = true;
    // The filter is upper case while the child's name is lower case, so the match ignores case.
    // "docs" itself does not match, and "other" is dropped.
    browser.filter = "MATCH";
    browser.ReloadData();
    EXPECT_EQ(browser.Names(), (std::vector<std::string>{"docs", "match.txt"}));
    // Once collapsed, the folder has no visible matching child and is filtered out along with
    // everything else.
    docs->iExpanded = false; // collapsed: its children no longer keep it
    browser.ReloadData();
    EXPECT_TRUE(browser.Names().empty());
}

TEST(NFileBrowserRow, ALocalFolderRowLoadsItsChildrenWhenExpandedAndTotalsTheirSizes) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string root = tmp.path().toStdString();
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    // ftruncate gives the two files sizes of 100 and 250 bytes without writing any data.
    for (const auto& [name, bytes] : {std::pair{"/sub/one", 100}, std::pair{"/sub/two", 250}}) {
        const int fd = open((root + name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_EQ(ftruncate(fd, bytes), 0);
        close(fd);
    }
    TestBrowser browser;
    browser.iType = 2;
    FSSpec spec;
    ASSERT_EQ(FSMakeFSSpec(root.c_str(), "sub", &spec), noErr);
    auto* entry = new FileInfoClass(&spec, "sub", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr),
                                    nullptr, 0);
    browser.iListing.Add(entry);
    NFileBrowserRow* sub = browser.AddTopRow(entry);
    browser.ReSortWithoutStoringSel();
    // Before expansion nothing is loaded, and the model reports no child rows under the folder.
    EXPECT_FALSE(sub->ChildrenLoaded());
    EXPECT_EQ(browser.view.model()->rowCount(browser.view.model()->index(0, 0, {})), 0);
    // Expanding the index in the view is what loads the folder's children.
    browser.view.expand(browser.view.model()->index(0, 0, {}));
    ASSERT_TRUE(sub->ChildrenLoaded());
    EXPECT_EQ(browser.Names(), (std::vector<std::string>{"sub", "one", "two"}));
    // The folder entry's size becomes the total of its children, 100 + 250 = 350, and its size
    // text is formatted from that total.
    EXPECT_EQ(entry->size, 350u);
    EXPECT_EQ(sub->iSize, NBrowser::ConvertSize(350));
    // GetRowNamed takes a path relative to the top level.
    EXPECT_EQ(browser.GetRowNamed("sub/two")->iName, "two");
}

TEST(NBrowserCell, RenameSelectsTheStemAndAClickOnTheIconStartsNone) {
    TestBrowser browser;
    browser.Fill({"report.final.txt", ".profile", "plain"});
    auto* cell = dynamic_cast<NBrowserCell*>(browser.view.itemDelegateForColumn(0));
    ASSERT_NE(cell, nullptr);
    // Without the whole-name setting, the editor selects up to the last dot. A name with a leading
    // dot only, or with no dot, is selected in full.
    const std::tuple<const char*, bool, const char*> stems[] = {
        {"report.final.txt", false, "report.final"},
        {".profile", false, ".profile"},
        {"plain", false, "plain"},
        {"report.final.txt", true, "report.final.txt"},
    };
    for (const auto& [name, whole, selected] : stems) {
        NBrowserCell::SelectAll(whole);
        const QModelIndex index = browser.view.model()->index(browser.GetMainRowIndexNamed(name), 0, {});
        QStyleOptionViewItem option;
        std::unique_ptr<QWidget> editor(cell->createEditor(&browser.view, option, index));
        cell->setEditorData(editor.get(), index);
        EXPECT_EQ(static_cast<QLineEdit*>(editor.get())->selectedText(), selected) << name << whole;
    }
    // SelectAll is a static setting, so it is put back before the click checks and before later
    // tests.
    NBrowserCell::SelectAll(false);

    browser.view.show();
    const int row = browser.RefreshAndSelect("plain");
    const QRect rect = browser.view.visualRect(browser.view.model()->index(row, 0, {}));
    auto click = [&](int x) {
        const QPointF at(x, rect.center().y());
        QMouseEvent press(QEvent::MouseButtonPress, at, browser.view.viewport()->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, browser.view.viewport()->mapToGlobal(at),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(browser.view.viewport(), &press);
        QApplication::sendEvent(browser.view.viewport(), &release);
    };
    // A click 3 pixels inside the icon area's right edge arms no edit timer.
    click(rect.left() + cell->IconAreaWidth() - 3);
    EXPECT_FALSE(browser.EditTimerPending());
    // A click on the name of the already selected row arms the timer.
    click(rect.left() + cell->IconAreaWidth() + 20);
    EXPECT_TRUE(browser.EditTimerPending());
    browser.iLocked = true; // locked: the timer's firing starts nothing
    browser.EditTimer();
    // No editor appears, and the pending timer is cleared even though it started nothing.
    EXPECT_EQ(browser.view.indexWidget(browser.view.model()->index(row, 0, {})), nullptr);
    EXPECT_FALSE(browser.EditTimerPending());
}

class NamesDelegate : public NBrowserDelegate {
public:
    // Records every name that reaches the delegate, so the test can check exactly which rows were
    // opened.
    void DoubleClick(NBrowser* /*browser*/, const QString& name, Qt::KeyboardModifiers /*keys*/) override {
        names.push_back(name.toStdString());
    }
    std::vector<std::string> names;
};

TEST(NTypeHeadOutline, ADoubleClickOnARowReachesTheDelegateWithItsName) {
    NamesDelegate delegate;
    TestBrowser browser(5, &delegate);
    browser.Fill({"first", "second"});
    browser.view.show();
    const QRect rect = browser.view.visualRect(browser.view.model()->index(1, 0, {}));
    const QPointF at(rect.left() + 40, rect.center().y());
    const QPointF global = browser.view.viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // Press, release, double-click and release, in the order the window system delivers a
    // double-click.
    for (QMouseEvent* event : {&press, &release, &twice, &release})
        QApplication::sendEvent(browser.view.viewport(), event);
    EXPECT_EQ(delegate.names, std::vector<std::string>{"second"});

    // Below the last row nothing is opened.
    const QPointF below(40, rect.bottom() + 60);
    QMouseEvent empty(QEvent::MouseButtonDblClick, below, browser.view.viewport()->mapToGlobal(below),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // With no selection, a double-click on empty space has no selected row to fall back on.
    browser.view.clearSelection();
    QApplication::sendEvent(browser.view.viewport(), &empty);
    EXPECT_EQ(delegate.names.size(), 1u);

    QLabel placard;
    // The placard and the paste flag are stored as given and read back unchanged.
    browser.view.SetPlacard(&placard);
    browser.view.SetPasteAvailable(true);
    EXPECT_EQ(browser.view.Placard(), &placard);
    EXPECT_TRUE(browser.view.PasteAvailable());
}

} // namespace
