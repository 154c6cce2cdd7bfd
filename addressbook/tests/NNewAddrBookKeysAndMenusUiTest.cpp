// The address book as a user works it, by keys, clicks and context menus on its real lists beside a real
// main window: renaming a group, the lists' menus, Return in the lists and in the editor, the server type by
// name, the dot of a server just added and the order of the list after an edit.
#include "addressbook/NABTableView.h"
#include "addressbook/tests/NNewAddrBookWindowTestSupport.h"
#include "document/DocumentConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/NSApplication.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/WndController.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>

namespace {

using namespace std::chrono_literals;
using testenv::WaitUntil;

class AddressBookByHand : public NNewAddrBookWindowTest {
protected:
    void SetUp() override {
        NNewAddrBookWindowTest::SetUp();
        if (NPrefs::Shared() == nullptr)
            NPrefs::Initialize();
        UserDefaults::Standard().RemoveObject(QStringLiteral("ABinWindow"));
        UserDefaults::Standard().RemoveObject(QStringLiteral("ABGroupSelection"));
        Open();
        book->PrepareLayout();
        book->iSlideDownTime = 0ms;
        book->iSlideUpTime = 0ms;
        ASSERT_NO_FATAL_FAILURE(OpenMainWindow());
        wc->iLTab->ShowAddressBook();
        ASSERT_TRUE(WaitUntil([&] { return book->pNABOpenState == 1; }, 3s));
        wc->Window()->activateWindow();
    }
    void TearDown() override {
        NNewAddrBook::HostIsReachable = savedReachable;
        if (book)
            book->Close();
        CloseMainWindow();
        NNewAddrBookWindowTest::TearDown();
    }

    static QStringList Names(const NABTableView* table) {
        QStringList names;
        for (int row = 0; row < table->model()->rowCount(); ++row)
            names << table->model()->index(row, 0).data().toString();
        return names;
    }
    int RowNamed(const NABTableView* table, const QString& name) const { return Names(table).indexOf(name); }
    QPoint CentreOf(const NABTableView* table, int row) const {
        return table->visualRect(table->model()->index(row, 0)).center();
    }
    // The list's context menu at the row, as a right click opens it.
    QMenu* ContextMenu(NABTableView* table, int row, const char* name) const {
        const QPoint at = CentreOf(table, row);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
        QApplication::sendEvent(table->viewport(), &event);
        QMenu* menu = nullptr;
        WaitUntil(
            [&] {
                for (QMenu* open : table->findChildren<QMenu*>(QString::fromLatin1(name)))
                    if (open->isVisible())
                        menu = open;
                return menu != nullptr;
            },
            2s);
        return menu;
    }
    // The editor open in a row of the list, if any.
    static QLineEdit* OpenEditor(const NABTableView* table) {
        for (QLineEdit* open : table->viewport()->findChildren<QLineEdit*>())
            if (open->isVisible())
                return open;
        return nullptr;
    }
    static QAction* Entry(QMenu* menu, const char* key) {
        return menu != nullptr ? menu->findChild<QAction*>(QString::fromLatin1(key)) : nullptr;
    }

    std::function<bool(const QString&)> savedReachable = NNewAddrBook::HostIsReachable;
};

// Every way a user tries opens the group's name for typing, and the typed name is kept, in its place in the
// list; a fixed group's name does not open.
TEST_F(AddressBookByHand, AGroupIsRenamedByEveryWayAUserTries) {
    NABTableView* groups = book->iABGroups;
    const auto doubleClick = [&](int row) {
        const QPoint at = CentreOf(groups, row);
        QTest::mouseClick(groups->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(groups->viewport(), Qt::LeftButton, {}, at);
    };
    const auto slowClick = [&](int row) {
        groups->setCurrentIndex(groups->model()->index(row, 0));
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        QTest::mouseClick(groups->viewport(), Qt::LeftButton, {}, CentreOf(groups, row));
    };
    const auto key = [&](Qt::Key pressed) {
        return [&, pressed](int row) {
            groups->setCurrentIndex(groups->model()->index(row, 0));
            groups->setFocus();
            QTest::keyClick(groups, pressed);
        };
    };
    const auto menu = [&](int row) {
        QAction* rename = Entry(ContextMenu(groups, row, "groupsMenu"), "ABRename");
        ASSERT_NE(rename, nullptr);
        EXPECT_TRUE(rename->isEnabled());
        rename->trigger();
        for (QMenu* open : groups->findChildren<QMenu*>(QStringLiteral("groupsMenu")))
            open->close();
    };
    const struct {
        const char* way;
        std::function<void(int)> open;
        const char* typed;
    } ways[] = {{"double click", doubleClick, "Alpha"},
                {"slow click", slowClick, "Bravo"},
                {"rename key", key(Qt::Key_F2), "Charlie"},
                {"Return", key(Qt::Key_Return), "Delta"},
                {"context menu", menu, "Echo"}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        book->iAddGroupBtn->click();
        const int row = RowNamed(groups, LoadLocalized("NewGroup"));
        ASSERT_GE(row, 0);
        way.open(row);
        ASSERT_TRUE(WaitUntil([&] { return OpenEditor(groups) != nullptr; }, 2s));
        QLineEdit* editor = OpenEditor(groups);
        editor->selectAll();
        QTest::keyClicks(editor, QString::fromLatin1(way.typed));
        QTest::keyClick(editor, Qt::Key_Return);
        ASSERT_TRUE(
            WaitUntil([&] { return OpenEditor(groups) == nullptr && RowNamed(groups, way.typed) >= 0; }, 2s));
    }
    // Sorted by name after the fixed groups and kept on disk.
    const QStringList names = Names(groups);
    EXPECT_EQ(names.mid(names.size() - 5), QStringList({"Alpha", "Bravo", "Charlie", "Delta", "Echo"}));
    EXPECT_FALSE(context()->hasChanges());
    if (const QString shots = qEnvironmentVariable("KESTROW_SHOTS"); !shots.isEmpty()) {
        QDir().mkpath(shots);
        groups->setCurrentIndex(groups->model()->index(RowNamed(groups, "Echo"), 0));
        wc->Window()->grab().save(QDir(shots).filePath(QStringLiteral("address-book-renamed-group.png")));
    }
    Open();
    QStringList stored;
    for (const NTreeChild& row : book->iGroupController.arrangedObjects())
        stored << NABArrayController::RowValue(row, ab::kKeyName).toString();
    for (const char* typed : {"Alpha", "Bravo", "Charlie", "Delta", "Echo"})
        EXPECT_TRUE(stored.contains(typed)) << typed;
}

TEST_F(AddressBookByHand, AFixedGroupsNameDoesNotOpen) {
    NABTableView* groups = book->iABGroups;
    const int recent = RowNamed(groups, Group(ab::kGroupRecent).name());
    ASSERT_GE(recent, 0);
    groups->setCurrentIndex(groups->model()->index(recent, 0));
    groups->setFocus();
    QTest::keyClick(groups, Qt::Key_F2);
    QTest::keyClick(groups, Qt::Key_Return);
    EXPECT_EQ(OpenEditor(groups), nullptr);
    QMenu* menu = ContextMenu(groups, recent, "groupsMenu");
    ASSERT_NE(Entry(menu, "ABRename"), nullptr);
    EXPECT_FALSE(Entry(menu, "ABRename")->isEnabled());
    EXPECT_FALSE(Entry(menu, "ABRemove")->isEnabled());
    menu->close();
    // Nor does the Remove button ask to delete it.
    groups->setFocus();
    book->iRemoveBtn->click();
    EXPECT_EQ(NSApplication::attachedSheet(wc->Window()), nullptr);
    EXPECT_GE(RowNamed(groups, Group(ab::kGroupRecent).name()), 0);
}

// The line between the fixed groups and the user's is never a group chosen: a click on it keeps the group
// chosen before, and the arrow keys pass over it.
TEST_F(AddressBookByHand, TheSeparatorLineIsNoGroupToChoose) {
    NABTableView* groups = book->iABGroups;
    int line = -1;
    for (int row = 0; row < groups->model()->rowCount() && line < 0; ++row)
        if (groups->model()->index(row, 0).data(NABTwoLineDelegate::SeparatorRole).toBool())
            line = row;
    ASSERT_GT(line, 0);
    ASSERT_LT(line + 1, groups->model()->rowCount());
    groups->setFocus();
    QTest::mouseClick(groups->viewport(), Qt::LeftButton, {}, CentreOf(groups, line - 1));
    ASSERT_EQ(book->iGroupController.selectionIndex(), line - 1);
    QTest::mouseClick(groups->viewport(), Qt::LeftButton, {}, CentreOf(groups, line));
    EXPECT_EQ(book->iGroupController.selectionIndex(), line - 1);
    EXPECT_FALSE(groups->selectionModel()->isRowSelected(line, {}));
    QTest::keyClick(groups, Qt::Key_Down);
    EXPECT_EQ(book->iGroupController.selectionIndex(), line + 1);
    QTest::keyClick(groups, Qt::Key_Up);
    EXPECT_EQ(book->iGroupController.selectionIndex(), line - 1);
}

// The servers' menu offers what the buttons and keys do, for the row under the click.
TEST_F(AddressBookByHand, TheServersMenuActsOnTheRowUnderTheClick) {
    Server(Group(ab::kGroupMyServers), "Bravo", "bravo.example", "ann");
    Server(Group(ab::kGroupMyServers), "Alpha", "alpha.example", "ann");
    ASSERT_FALSE(book->QuickSave());
    SelectGroups({ab::kGroupMyServers});
    NABTableView* servers = book->iABServers;
    ASSERT_EQ(Names(servers), QStringList({"Alpha", "Bravo"}));
    QMenu* menu = ContextMenu(servers, 1, "serversMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(book->SelectedServer().name(), "Bravo");
    for (const char* key : {"ABConnect", "ABEdit", "ABDuplicate", "ABAddServer", "ABRemove"}) {
        ASSERT_NE(Entry(menu, key), nullptr) << key;
        EXPECT_TRUE(Entry(menu, key)->isEnabled()) << key;
    }
    Entry(menu, "ABDuplicate")->trigger();
    menu->close();
    EXPECT_EQ(Names(servers), QStringList({"Alpha", "Bravo", "Bravo.1"}));

    menu = ContextMenu(servers, 0, "serversMenu");
    Entry(menu, "ABEdit")->trigger();
    menu->close();
    ASSERT_TRUE(book->iDetails);
    EXPECT_EQ(Field(ab::kKeyName)->text(), "Alpha");
}

// Return in the editor presses OK; the list then shows the server in its place by name at once, and the dot
// tells of the address typed, not of the empty one the editor opened with.
TEST_F(AddressBookByHand, ReturnInTheEditorKeepsTheServerInItsPlaceAndItsDotTellsOfTheTypedAddress) {
    NNewAddrBook::HostIsReachable = [](const QString& host) { return host == "localhost"; };
    book->iReachabilityDelay = 0ms;
    Server(Group(ab::kGroupMyServers), "Bravo", "bravo.example", "ann");
    Server(Group(ab::kGroupMyServers), "Delta", "delta.example", "ann");
    ASSERT_FALSE(book->QuickSave());
    SelectGroups({ab::kGroupMyServers});
    book->iAddServerBtn->click();
    ASSERT_TRUE(book->iDetails);
    ASSERT_TRUE(WaitUntil([&] { return book->iReachabilityDot == "reddot"; }, 5s));
    Type(ab::kKeyName, "Charlie");
    Type(ab::kKeyAddress, "localhost");
    QTest::keyClick(Field(ab::kKeyAddress), Qt::Key_Return);
    ASSERT_FALSE(book->iDetails);
    EXPECT_FALSE(context()->hasChanges());
    EXPECT_EQ(Names(book->iABServers), QStringList({"Bravo", "Charlie", "Delta"}));
    EXPECT_EQ(book->SelectedServer().name(), "Charlie");
    EXPECT_TRUE(WaitUntil([&] { return book->iReachabilityDot == "greendot"; }, 5s));
    EXPECT_EQ(book->iConnStat->toolTip(), LoadLocalized("AccSrvOK"));

    // A name changed in the editor moves the server as well.
    book->iServerController.setSelectionIndexes({2});
    book->EditServer(1);
    Type(ab::kKeyName, "Alpha");
    QTest::keyClick(Field(ab::kKeyName), Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_FALSE(book->iDetails);
    EXPECT_EQ(Names(book->iABServers), QStringList({"Alpha", "Bravo", "Charlie"}));
}

// The Advanced tab names the server's system, and the name chosen is the type stored.
TEST_F(AddressBookByHand, TheServerTypeIsShownAndChosenByName) {
    NServerNode server = Server(Group(ab::kGroupMyServers), "Typed", "typed.example", "ann");
    ASSERT_FALSE(book->QuickSave());
    SelectGroups({ab::kGroupMyServers});
    book->iServerController.setSelectionIndexes({0});
    book->EditServer(1);
    auto* type = book->iDetailsView->findChild<QComboBox*>(QStringLiteral("ABServerTypeCombo"));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->currentText(), LoadLocalized("ABServerTypeUnix"));
    const struct {
        const char* key;
        int stored;
    } cases[] = {{"ABServerTypeWindows", 2}, {"ABServerTypeMac", 3}, {"ABServerTypeUnix", 1}};
    for (const auto& c : cases) {
        const int index = type->findText(LoadLocalized(c.key));
        ASSERT_GE(index, 0) << c.key;
        type->setCurrentIndex(index);
        emit type->activated(index);
        EXPECT_EQ(book->EditedServer().value(ab::kKeyOsType).toInt(), c.stored) << c.key;
    }
    type->setCurrentIndex(type->findText(LoadLocalized("ABServerTypeMac")));
    emit type->activated(type->currentIndex());
    book->EditServer(2);
    EXPECT_EQ(server.value(ab::kKeyOsType).toInt(), 3);
}

// Return on a server connects the tab's pane to it, as a double click does.
TEST_F(AddressBookByHand, ReturnOnAServerConnectsTheTabsPane) {
    testenv::PureFtpdServer ftp;
    ASSERT_TRUE(ftp.Start()) << ftp.Error();
    ASSERT_TRUE(ftp.PutFile("by-return.txt", "return"));
    NServerNode server = Server(Group(ab::kGroupMyServers), "Pure", QString("127.0.0.1:%1").arg(ftp.Port()),
                                QString::fromStdString(ftp.User()));
    ASSERT_TRUE(server.SetPass(QString::fromStdString(ftp.Password())));
    ASSERT_FALSE(book->QuickSave());
    NMain::Shared()->SetReady(true);
    NFileBrowser* pane = wc->iLTab->SelectedTab()->FBrowser();
    SelectGroups({ab::kGroupMyServers});
    NABTableView* servers = book->iABServers;
    servers->setCurrentIndex(servers->model()->index(0, 0));
    servers->setFocus();
    QTest::keyClick(servers, Qt::Key_Return);
    const bool listed = WaitUntil(
        [&] {
            return pane->Type() == kPaneRemote && pane->iAsyncCommand == kCmdIdle &&
                   pane->GetRowNamed("by-return.txt") != nullptr;
        },
        20s);
    NMain::Shared()->SetReady(false);
    EXPECT_TRUE(listed) << ftp.Log();
    EXPECT_EQ(book->pNABOpenState, 0);
    document->Stop(false, pane, true);
}

} // namespace
