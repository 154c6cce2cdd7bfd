// The window's controls reach their panes by control id: the id table, the path controls, the filter fields,
// the address-book menus filled as they open, and the availability answers for a real folder.
#include "document/DocumentConstants.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/Shots.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NTabs.h"
#include "window/tests/OpenMainWindow.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace {

// An address book of named groups, each with its servers.
class GroupsBook : public NAddrBookLink {
public:
    struct Group {
        QString name;
        std::vector<NAddrBookEntry> servers;
    };
    // The book answers straight from groups. ServerCount and ServerAt read only the group chosen
    // last by SelectGroup, so until a group is chosen (selected starts at -1) they give zero and
    // nothing.
    int GroupCount() const override { return int(groups.size()); }
    QString GroupName(int index) const override { return groups.at(size_t(index)).name; }
    void SelectGroup(int index) override { selected = index; }
    int ServerCount() const override {
        return selected < 0 ? 0 : int(groups.at(size_t(selected)).servers.size());
    }
    // An index below zero or past the chosen group's servers gives nullopt instead of reaching
    // at().
    std::optional<NAddrBookEntry> ServerAt(int index) const override {
        if (selected < 0 || index < 0 || size_t(index) >= groups.at(size_t(selected)).servers.size())
            return std::nullopt;
        return groups.at(size_t(selected)).servers.at(size_t(index));
    }
    // The lookups these tests leave alone answer nothing: no entry for any URL, an empty icon, and
    // no favourites added to the menu.
    std::optional<NAddrBookEntry> GetEntryForObjectURL(const QString&) const override { return std::nullopt; }
    QIcon IconForProtocol(int) const override { return {}; }
    void GetRemoteFavorList(QMenu*, const QString&, bool) override {}

    // Each test fills this before it asks the document for a menu.
    std::vector<Group> groups;
    int selected = -1;
};

// Flattens a menu into its item texts, with "-" for each separator, so a whole menu can be checked
// against one list.
QStringList Texts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* item : menu->actions())
        texts << (item->isSeparator() ? QStringLiteral("-") : item->text());
    return texts;
}

class PaneMenus : public OpenMainWindow {
protected:
    // The window is opened first. The book then becomes the shared one, so every menu the document
    // builds during the test reads this fixture's groups.
    void SetUp() override {
        OpenMainWindow::SetUp();
        NAddrBookLink::SetShared(&book);
    }
    // Clears the shared pointer, so nothing reaches the book after the fixture is gone.
    void TearDown() override { NAddrBookLink::SetShared(nullptr); }
    // Each side's pane is the browser of the tab selected on that side at the time of the call.
    NFileBrowser* Left() { return wc->iLTab->SelectedTab()->FBrowser(); }
    NFileBrowser* Right() { return wc->iRTab->SelectedTab()->FBrowser(); }
    // Opens the menu as a press of its button does, so it fills itself.
    static void Open(QMenu* menu) {
        // popup() returns before the menu shows. Waiting up to two seconds for isVisible lets the
        // menu fill itself before the test reads its items.
        menu->popup(QPoint(10, 10));
        testenv::WaitUntil([menu] { return menu->isVisible(); }, std::chrono::seconds(2));
    }

    GroupsBook book;
};

// Walks ids 0 through 21. Twelve of them name a pane, six per side, and every other id must give
// null.
TEST_F(PaneMenus, ControlIdsNameTheirSidesPane) {
    // The sides must be different panes, or a per-id check could pass with the wrong side.
    ASSERT_NE(Left(), Right());
    for (int id = 0; id <= 21; ++id) {
        SCOPED_TRACE(id);
        NFileBrowser* expected = nullptr;
        if (id == 1 || id == 4 || id == 5 || id == 12 || id == 16 || id == 18)
            expected = Left();
        else if (id == 6 || id == 9 || id == 10 || id == 13 || id == 17 || id == 19)
            expected = Right();
        EXPECT_EQ(document.GetBrowserObjectForType(id), expected);
    }
    // The path controls; none for other ids or without a pane.
    for (int id : {4, 16})
        EXPECT_EQ(document.GetControl(id, Left()), Left()->iPathSelector.data());
    for (int id : {9, 17})
        EXPECT_EQ(document.GetControl(id, Right()), Right()->iPathSelector.data());
    EXPECT_EQ(document.GetControl(1, Left()), nullptr);
    EXPECT_EQ(document.GetControl(4, nullptr), nullptr);
    // An id that names no pane also gives no menu.
    EXPECT_EQ(document.GetMenuFor(20), nullptr);
}

// Both sides list the same folder of three empty files, so a filter typed on one side must change
// only that side's rows.
TEST_F(PaneMenus, EachSidesFilterFieldFiltersItsOwnPane) {
    QTemporaryDir folder;
    for (const char* name : {"apple", "banana", "cherry"})
        QFile(QDir(folder.path()).filePath(name)).open(QIODevice::WriteOnly);
    for (NTabs* tabs : {wc->iLTab, wc->iRTab})
        ASSERT_NE(tabs->AddTab(QStringLiteral("f"), true, folder.path()), nullptr);
    auto shown = [](NFileBrowser* pane) {
        QStringList names;
        for (const NFileBrowserRow* row : pane->VisibleRows())
            names << row->iName;
        // The parent row is dropped, so only the folder's own entries are compared.
        names.removeAll(QStringLiteral(".."));
        return names;
    };
    const QStringList all{"apple", "banana", "cherry"};
    ASSERT_EQ(shown(Right()), all);
    // The text is typed key by key. "an" matches inside banana only, and "err" below matches
    // inside cherry only, so the filter matches anywhere in a name.
    QTest::keyClicks(wc->iRTab->SelectedTab()->iFilter, QStringLiteral("an"));
    EXPECT_EQ(shown(Right()), QStringList{"banana"});
    EXPECT_EQ(shown(Left()), all);
    // The right filter is cleared before typing into the left one, so the last two checks see the
    // left filter alone.
    wc->iRTab->SelectedTab()->iFilter->clear();
    QTest::keyClicks(wc->iLTab->SelectedTab()->iFilter, QStringLiteral("err"));
    EXPECT_EQ(shown(Left()), QStringList{"cherry"});
    EXPECT_EQ(shown(Right()), all);
}

// With one group the menu lists that group's servers directly. With two it lists the groups, and
// each group opens a submenu of its own servers.
TEST_F(PaneMenus, TheAddressBookMenuListsTheOnlyGroupsServersOrTheGroups) {
    // For each server entry the first string becomes the item's data and the second its text.
    book.groups = {{"Work", {{"u1", "alpha", 0}, {"u2", "beta", 1}}}};
    // The caller owns the returned menu, so it is held in a unique_ptr and replaced with reset.
    std::unique_ptr<QMenu> menu(document.GetMenuFor(3));
    ASSERT_NE(menu, nullptr);
    // The title changes once the menu is opened and filled. Its new value tells which form the
    // menu took: ABLS here, ABRG below.
    EXPECT_EQ(menu->title(), "ABL");
    Open(menu.get());
    EXPECT_EQ(menu->title(), "ABLS");
    // Four items: the localized address-book entry, a separator, then one item per server in book
    // order.
    EXPECT_EQ(Texts(menu.get()), (QStringList{LoadLocalized("ABook"), "-", "alpha", "beta"}));
    // Item 3 is beta, the second server, so its data is u2.
    EXPECT_EQ(menu->actions().at(3)->data().toString(), "u2");
    testenv::Shot(menu.get(), "address_book_menu_one_group.png");
    menu->close();
    // Opened again it is read again, not added to.
    Open(menu.get());
    // A fill that appended to the old items would give eight here.
    EXPECT_EQ(Texts(menu.get()).size(), 4);
    menu->close();

    // With two groups, the right side's menu lists the groups instead of servers.
    book.groups = {{"Work", {{"u1", "alpha", 0}}}, {"Home", {{"u3", "gamma", 0}, {"u4", "delta", 0}}}};
    menu.reset(document.GetMenuFor(8));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "ABR");
    Open(menu.get());
    EXPECT_EQ(menu->title(), "ABRG");
    EXPECT_EQ(Texts(menu.get()), (QStringList{LoadLocalized("ABook"), "-", "Work", "Home"}));
    // Item 3 is Home. A group item carries a submenu titled with the group's name.
    QMenu* home = menu->actions().at(3)->menu();
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->title(), "Home");
    EXPECT_EQ(home->property("paneMenuTitle").toString(), "ABRG*");
    // Making Home the active item before opening its submenu makes the submenu fill from Home's
    // servers, gamma and delta, not from Work's alpha.
    menu->setActiveAction(menu->actions().at(3));
    Open(home);
    EXPECT_EQ(Texts(home), (QStringList{"gamma", "delta"}));
    EXPECT_EQ(home->actions().at(1)->data().toString(), "u4");
    testenv::Shot(menu.get(), "address_book_menu_groups.png");
    testenv::Shot(home, "address_book_menu_group_servers.png");
    home->close();
    menu->close();

    // The favourites of a local pane are the application's; none for an id of no pane.
    EXPECT_EQ(document.GetMenuFor(21), nullptr);
}

// The left pane shows a temporary folder with two subfolders and one file. Each selection is then
// asked which commands it allows.
TEST_F(PaneMenus, AvailabilityFollowsTheSelection) {
    QTemporaryDir folder;
    const QDir dir(folder.path());
    dir.mkpath("d1");
    dir.mkpath("d2");
    QFile(dir.filePath("f1")).open(QIODevice::WriteOnly);
    ASSERT_NE(wc->iLTab->AddTab(QStringLiteral("f"), true, folder.path()), nullptr);
    NFileBrowser* pane = Left();
    // The selection is rebuilt from nothing each time, so rows from one case never carry into the
    // next.
    auto select = [&](const QStringList& names) {
        pane->UnselectAll();
        std::vector<NFileBrowserRow*> rows;
        for (const QString& name : names)
            rows.push_back(pane->GetRowNamed(name));
        pane->SelectRows(rows);
    };
    select({"d1", "f1"});
    EXPECT_EQ(document.DetermineDeleteFunctionFor(pane), 1);
    EXPECT_FALSE(document.DetermineCompareFunctionFor(pane)) << "a folder and a file";
    EXPECT_TRUE(document.DetermineCalcFunctionFor(pane));
    // With a folder in the selection, viewing is refused even when asked with the edit selector.
    EXPECT_FALSE(document.DetermineViewFunctionFor(pane, true, "EditFile:"));

    // Two folders make a folder comparison. left and right receive full paths in selection order,
    // and isFolder is set.
    select({"d1", "d2"});
    QString left, right;
    bool isFolder = false;
    EXPECT_TRUE(document.CompareFunctionFor(pane, &left, &right, &isFolder));
    EXPECT_TRUE(isFolder);
    EXPECT_EQ(left, dir.filePath("d1"));
    EXPECT_EQ(right, dir.filePath("d2"));

    select({"f1"});
    EXPECT_TRUE(document.DetermineViewFunctionFor(pane, true, "ViewFile:"));
    EXPECT_TRUE(document.DetermineAliasFunctionFor(pane));
    EXPECT_FALSE(document.DetermineCalcFunctionFor(pane));
    // With a single file, a null right pointer is accepted, and only left and isFolder are filled.
    EXPECT_TRUE(document.CompareFunctionFor(pane, &left, nullptr, &isFolder));
    EXPECT_FALSE(isFolder);
    EXPECT_EQ(left, dir.filePath("f1"));
    EXPECT_TRUE(document.DetermineNewFolderFunctionFor(pane));

    // An empty selection still allows comparing but refuses viewing, and the delete answer changes
    // from 1 to 241.
    select({});
    EXPECT_EQ(document.DetermineDeleteFunctionFor(pane), 241);
    EXPECT_TRUE(document.DetermineCompareFunctionFor(pane));
    EXPECT_FALSE(document.DetermineViewFunctionFor(pane, true, "ViewFile:"));

    // A remote pane running a command allows none of the commands that would need it.
    pane->SetType(kPaneRemote);
    pane->iAsyncCommand = 4;
    EXPECT_EQ(document.DetermineDeleteFunctionFor(pane), 241);
    EXPECT_FALSE(document.DetermineNewFolderFunctionFor(pane));
    EXPECT_FALSE(document.DetermineRenameFunctionFor(pane, false));
    EXPECT_FALSE(document.DetermineCompareFunctionFor(pane));
    EXPECT_FALSE(document.DetermineAliasFunctionFor(pane));
    // Cleared, so the checks that follow see an idle remote pane.
    pane->iAsyncCommand = 0;
    // GetRemoteBrowser finds the pane while it is remote. Once it is local again no pane is found,
    // and send-link stays disabled.
    EXPECT_EQ(document.GetRemoteBrowser(), pane);
    pane->SetType(kPaneLocal);
    EXPECT_EQ(document.GetRemoteBrowser(), nullptr);
    EXPECT_FALSE(document.CanSendLinkBeEnabled());
}

} // namespace
