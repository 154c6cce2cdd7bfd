// The main window's mini address-book drawer over a real store: the group the first fill starts on, the
// servers' order by group, and what a double click on a server does, through the window's own controls.
#include "addressbook/NABArrayController.h"
#include "addressbook/NQuickConn.h"
#include "addressbook/NServerNode1.h"
#include "addressbook/tests/NNewAddrBookWindowTestSupport.h"
#include "document/DocumentConstants.h"
#include "foundation/sheets/MainLinks.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileRefs.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/N2StateButton.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NMain.h"
#include "window/NMainWndStatus.h"
#include "window/NTabs.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include <functional>

namespace {

using namespace std::chrono_literals;
using testenv::WaitUntil;

// Quick-connect sheets fill without delay here. TearDown clears the favourites and quick-connect
// pointers that tests set, and the drawer's stored group for this window.
class MiniABDrawer : public NNewAddrBookWindowTest {
protected:
    void SetUp() override {
        NNewAddrBookWindowTest::SetUp();
        NQuickConn::sInitDelay = 0ms;
        Open();
        ASSERT_NO_FATAL_FAILURE(OpenWindow());
    }
    void TearDown() override {
        NMain::Shared()->iFavorites = nullptr;
        NMain::Shared()->iQuickConnect = nullptr;
        NMain::Shared()->SetReady(false);
        // wc can be null when opening the window failed. The key depends on the window's number,
        // so it is removed while the window still exists.
        if (wc != nullptr)
            UserDefaults::Standard().RemoveObject(WndController::MiniABGroupSelectionKey(wc->WindowNumber()));
        CloseMainWindow();
        NNewAddrBookWindowTest::TearDown();
    }
    void OpenWindow() {
        ASSERT_NO_FATAL_FAILURE(OpenMainWindow());
        // Removed only after the window is open, because the key is built from that window's
        // number.
        UserDefaults::Standard().RemoveObject(WndController::MiniABGroupSelectionKey(wc->WindowNumber()));
    }

    // The drawer opened by its toggle in the window's status strip, as the user opens it.
    bool OpenDrawer() {
        QTest::mouseClick(wc->iStatus->iToggle2, Qt::LeftButton);
        // Done only when the drawer is visible and its pop-up has at least one group, or after 3
        // s.
        return WaitUntil([&] { return wc->iABDrawer->isVisible() && Combo()->count() > 0; }, 3s);
    }
    QComboBox* Combo() const { return wc->iABCombo; }
    QTableView* Table() const { return wc->iABTable; }
    // The pop-up's item of the group, chosen as the user chooses it.
    void ChooseGroup(qint64 sortIndex) {
        const int index = Combo()->findData(sortIndex);
        ASSERT_GE(index, 0) << sortIndex;
        Combo()->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, which Qt sends only on user action, so
        // the signal is sent by hand to run the window's handler.
        emit Combo()->activated(index);
    }
    QStringList ListedNames() const {
        QStringList names;
        for (int row = 0; row < Table()->model()->rowCount(); ++row)
            names << Table()->model()->index(row, 0).data().toString();
        return names;
    }
    void DoubleClickServer(int row) {
        const QModelIndex index = Table()->model()->index(row, 0);
        ASSERT_TRUE(index.isValid()) << row;
        // The row is scrolled into view first so the double click lands on it.
        Table()->scrollTo(index);
        ::DoubleClickRow(Table(), index);
    }
    NFileBrowser* LeftPane() const { return wc->iLTab->SelectedTab()->FBrowser(); }
    static QString Folder(const NFileBrowser* pane) {
        // Empty when the pane has no current folder spec.
        return pane->iCurrentDirSpec ? QString::fromStdString(FSSpecPath(*pane->iCurrentDirSpec)) : QString();
    }
};

TEST_F(MiniABDrawer, TheFirstFillStartsOnTheStoredGroupWithZeroMeaningTheFifth) {
    // The fixed groups: Local Network, Bonjour, Recent, Quick Connect, Local Favorites, the separator and
    // My Servers.
    const struct Case {
        qint64 stored;
        int groupsRemoved; // taken from the front before the window opens
        int expected;
    } cases[] = {{0, 0, 4}, {2, 0, 2}, {6, 0, 6}, {7, 0, 0}, {0, 3, 0}, {0, 2, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored " << c.stored << " removed " << c.groupsRemoved);
        // Each case starts from a fresh window, so one case's stored group cannot carry into the
        // next.
        CloseMainWindow();
        Open();
        const qint64 fronts[] = {ab::kGroupLocalNetwork, ab::kGroupBonjour, ab::kGroupRecent};
        // Groups are deleted from the front in order: Local Network, then Bonjour, then Recent.
        for (int i = 0; i < c.groupsRemoved; ++i)
            ASSERT_TRUE(context()->deleteObject(Group(fronts[i]).objectID()));
        ASSERT_NO_FATAL_FAILURE(OpenWindow());
        // Written after the window opens, because the key needs its number, and before the drawer
        // opens, whose first fill reads it.
        UserDefaults::Standard().SetObject(WndController::MiniABGroupSelectionKey(wc->WindowNumber()),
                                           c.stored);
        ASSERT_TRUE(OpenDrawer());
        EXPECT_EQ(Combo()->count(), 7 - c.groupsRemoved);
        EXPECT_EQ(Combo()->currentIndex(), c.expected);
        EXPECT_EQ(wc->iGroupController->selectionIndex(), c.expected);
    }

    // The choice made in the pop-up is what the window keeps, and a second opening keeps it too.
    ChooseGroup(ab::kGroupMyServers);
    wc->iABDrawer->hide();
    ASSERT_TRUE(OpenDrawer());
    EXPECT_EQ(Combo()->currentData().toLongLong(), ab::kGroupMyServers);
    // Saves the pop-up's current index, not the group's sort index, as the comparison below shows.
    wc->SaveMiniAB(wc->WindowNumber());
    EXPECT_EQ(
        UserDefaults::Standard().IntegerForKey(WndController::MiniABGroupSelectionKey(wc->WindowNumber())),
        Combo()->currentIndex());
    // The separator is one, and a user's group shows by its name.
    EXPECT_TRUE(Combo()->itemText(Combo()->findData(qint64(ab::kGroupMyServers)) - 1).isEmpty());
    NewGroup(QStringLiteral("Clients"));
    ASSERT_FALSE(book->QuickSave());
    EXPECT_TRUE(WaitUntil([&] { return Combo()->findText(QStringLiteral("Clients")) >= 0; }, 2s));
}

// The address book changes while the drawer shows a group: groups added or removed before it leave it
// chosen, with its own servers listed.
TEST_F(MiniABDrawer, TheChosenGroupStaysChosenWhileOtherGroupsComeAndGo) {
    const NGroupNode alpha = NewGroup(QStringLiteral("Alpha"));
    const NGroupNode bravo = NewGroup(QStringLiteral("Bravo"));
    NewGroup(QStringLiteral("Charlie"));
    Server(bravo, QStringLiteral("in bravo"), QStringLiteral("b.example"), "u");
    ASSERT_FALSE(book->QuickSave());
    ASSERT_TRUE(OpenDrawer());
    const int chosen = Combo()->findText(QStringLiteral("Bravo"));
    ASSERT_GE(chosen, 0);
    Combo()->setCurrentIndex(chosen);
    // activated is emitted by hand, as in ChooseGroup, so the drawer's list follows the new index.
    emit Combo()->activated(chosen);
    ASSERT_EQ(ListedNames(), QStringList{"in bravo"});

    const auto expectBravo = [&] {
        EXPECT_EQ(Combo()->currentText(), QStringLiteral("Bravo"));
        EXPECT_EQ(wc->iGroupController->selectionIndex(), Combo()->currentIndex());
        EXPECT_EQ(ListedNames(), QStringList{"in bravo"});
    };
    // Alpha is deleted and Aardvark added; each change is saved and then awaited in the pop-up
    // before the chosen group is checked.
    ASSERT_TRUE(context()->deleteObject(alpha.objectID()));
    ASSERT_FALSE(book->QuickSave());
    ASSERT_TRUE(WaitUntil([&] { return Combo()->findText(QStringLiteral("Alpha")) < 0; }, 2s));
    expectBravo();
    NewGroup(QStringLiteral("Aardvark"));
    ASSERT_FALSE(book->QuickSave());
    ASSERT_TRUE(WaitUntil([&] { return Combo()->findText(QStringLiteral("Aardvark")) >= 0; }, 2s));
    expectBravo();

    // The chosen group itself goes: the pop-up and the list still show one and the same group.
    ASSERT_TRUE(context()->deleteObject(bravo.objectID()));
    ASSERT_FALSE(book->QuickSave());
    ASSERT_TRUE(WaitUntil([&] { return Combo()->findText(QStringLiteral("Bravo")) < 0; }, 2s));
    // After Bravo's deletion, only agreement between pop-up and group controller is required, not
    // a particular group.
    EXPECT_EQ(wc->iGroupController->selectionIndex(), Combo()->currentIndex());
    EXPECT_FALSE(ListedNames().contains(QStringLiteral("in bravo")));
}

TEST_F(MiniABDrawer, ServersAreOrderedByTheirGroup) {
    const QDateTime day(QDate(2024, 3, 1), QTime(12, 0));
    const auto add = [&](qint64 group, const char* name, int days) {
        NServerNode server =
            Server(Group(group), QString::fromLatin1(name), QStringLiteral("h.example"), "u");
        // Dates are offsets in days from a fixed day; the order expected below follows from these
        // offsets, not from insertion order.
        server.setValue(ab::kKeyDate, day.addDays(days));
    };
    // Each group gets the same three entries inserted as middle (+1), oldest (0), newest (+2), so
    // insertion order differs from the expected newest-first order.
    for (const qint64 group : {qint64(ab::kGroupRecent), qint64(ab::kGroupQuickConnect)}) {
        add(group, "middle", 1);
        add(group, "oldest", 0);
        add(group, "newest", 2);
    }
    add(ab::kGroupMyServers, "beta", 0);
    add(ab::kGroupMyServers, "alpha", 5);
    // alpha (+5) and Alpha (+3) tie when case is ignored, so the older Alpha comes first; beta
    // sorts after both.
    add(ab::kGroupMyServers, "Alpha", 3);
    ASSERT_FALSE(book->QuickSave());
    QTemporaryDir places;
    // Only paths: neither folder is created on disk.
    const QStringList paths{places.filePath("Zeta"), places.filePath("Alpha")};
    const auto prefs = FavouritesMenuPrefs();
    FavoritePaths favorites(paths);
    // Points at a local object; TearDown clears the pointer before the test's objects go away.
    NMain::Shared()->iFavorites = &favorites;
    ASSERT_TRUE(OpenDrawer());

    const struct Case {
        qint64 group;
        QStringList names;
    } cases[] = {
        {ab::kGroupRecent, {"newest", "middle", "oldest"}},
        {ab::kGroupQuickConnect, {"newest", "middle", "oldest"}},
        // Local favourites keep the menu's order, not their names'.
        {ab::kGroupLocalFavorites, {"Zeta", "Alpha"}},
        // Names without regard to case, then the older first.
        {ab::kGroupMyServers, {"Alpha", "alpha", "beta"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        ChooseGroup(c.group);
        EXPECT_EQ(ListedNames(), c.names);
    }
}

TEST_F(MiniABDrawer, ADoubleClickedServerConnectsTheDrawersSidePaneClosingTheAddressBookThere) {
    testenv::PureFtpdServer ftp;
    ASSERT_TRUE(ftp.Start()) << ftp.Error();
    ASSERT_TRUE(ftp.PutFile("drawer.txt", "drawer"));
    NServerNode server = Server(Group(ab::kGroupMyServers), "Pure", QString("127.0.0.1:%1").arg(ftp.Port()),
                                QString::fromStdString(ftp.User()));
    ASSERT_TRUE(server.SetPass(QString::fromStdString(ftp.Password())));
    server.setValue(ab::kKeyRFolder, "/");
    ASSERT_FALSE(book->QuickSave());
    NMain::Shared()->SetReady(true);
    // The address book covers the left tab, the side the drawer is on.
    wc->iLTab->ShowAddressBook();
    // An open state of 1 is awaited, meaning the address book is shown on the left side.
    ASSERT_TRUE(WaitUntil([&] { return book->pNABOpenState == 1; }, 3s));
    NFileBrowser* pane = LeftPane();
    NFileBrowser* right = wc->iRTab->SelectedTab()->FBrowser();
    ASSERT_TRUE(OpenDrawer());
    ChooseGroup(ab::kGroupMyServers);
    ASSERT_EQ(ListedNames(), QStringList{"Pure"});
    DoubleClickServer(0);
    // All three conditions mean the connection finished its listing, not just that it started.
    const bool listed = WaitUntil(
        [&] {
            return pane->Type() == kPaneRemote && pane->iAsyncCommand == kCmdIdle &&
                   pane->GetRowNamed("drawer.txt") != nullptr;
        },
        20s);
    ASSERT_TRUE(listed) << "type " << pane->Type() << " command " << pane->iAsyncCommand << "\n" << ftp.Log();
    // The address book on that side is closed again (state 0), and the right pane stays local.
    EXPECT_EQ(book->pNABOpenState, 0);
    EXPECT_EQ(right->Type(), kPaneLocal);
    // The connection is stopped before teardown closes the window.
    document->Stop(false, pane, true);
}

TEST_F(MiniABDrawer, TheShownGroupStaysShownWhileTheAddressBookChangesAroundIt) {
    NGroupNode beta = NewGroup(QStringLiteral("Beta"));
    NGroupNode delta = NewGroup(QStringLiteral("Delta"));
    // Empty until the second change creates it; the fourth change deletes it, so the changes must
    // run in this order.
    NGroupNode alpha;
    Server(beta, "b1", "b.example", "u");
    Server(delta, "d1", "d.example", "u");
    ASSERT_FALSE(book->QuickSave());
    ASSERT_TRUE(OpenDrawer());
    const int chosen = Combo()->findText(QStringLiteral("Delta"));
    ASSERT_GE(chosen, 0);
    Combo()->setCurrentIndex(chosen);
    emit Combo()->activated(chosen);
    ASSERT_EQ(ListedNames(), QStringList{"d1"});

    // Each change moves Delta among the groups or changes what it holds; the drawer keeps showing it.
    const struct Change {
        const char* what;
        std::function<void()> make;
        std::function<bool()> seen;
        QStringList servers;
    } changes[] = {
        {"a group before it renamed after it",
         [&] { ASSERT_TRUE(beta.setValue(ab::kKeyName, "Zulu")); },
         [&] { return Combo()->findText(QStringLiteral("Zulu")) >= 0; },
         {"d1"}},
        {"a group added before it",
         [&] { alpha = NewGroup(QStringLiteral("Alpha")); },
         [&] { return Combo()->findText(QStringLiteral("Alpha")) >= 0; },
         {"d1"}},
        {"a server added to it",
         [&] { Server(delta, "d2", "d.example", "u"); },
         [&] { return ListedNames().size() == 2; },
         {"d1", "d2"}},
        {"a group before it deleted",
         [&] { ASSERT_TRUE(context()->deleteObject(alpha.objectID())); },
         [&] { return Combo()->findText(QStringLiteral("Alpha")) < 0; },
         {"d1", "d2"}},
    };
    // Each change is saved and then awaited for up to 3 s through its seen check, before Delta is
    // required to still be chosen with the expected servers.
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        c.make();
        ASSERT_FALSE(book->QuickSave());
        ASSERT_TRUE(WaitUntil(c.seen, 3s));
        EXPECT_EQ(Combo()->currentText(), QStringLiteral("Delta"));
        EXPECT_EQ(wc->iGroupController->selectionIndex(), Combo()->currentIndex());
        EXPECT_EQ(ListedNames(), c.servers);
    }

    // Delta itself deleted: the pop-up and the list agree on the group now shown.
    ASSERT_TRUE(context()->deleteObject(delta.objectID()));
    ASSERT_FALSE(book->QuickSave());
    ASSERT_TRUE(WaitUntil([&] { return Combo()->findText(QStringLiteral("Delta")) < 0; }, 3s));
    // After Delta goes, the pop-up must still have a current group and agree with the group
    // controller.
    ASSERT_GE(Combo()->currentIndex(), 0);
    EXPECT_EQ(wc->iGroupController->selectionIndex(), Combo()->currentIndex());
    EXPECT_FALSE(ListedNames().contains(QStringLiteral("d1")));
}

TEST_F(MiniABDrawer, ADoubleClickWithAModifierConnectsTheRowDoubleClicked) {
    testenv::PureFtpdServer ftp;
    ASSERT_TRUE(ftp.Start()) << ftp.Error();
    ASSERT_TRUE(ftp.PutFile("chosen.txt", "chosen"));
    // Listed first, with port 1 and the user "nobody", so connecting this row would not produce
    // the expected listing.
    Server(Group(ab::kGroupMyServers), "A elsewhere", "127.0.0.1:1", "nobody");
    NServerNode server = Server(Group(ab::kGroupMyServers), "B chosen",
                                QString("127.0.0.1:%1").arg(ftp.Port()), QString::fromStdString(ftp.User()));
    ASSERT_TRUE(server.SetPass(QString::fromStdString(ftp.Password())));
    server.setValue(ab::kKeyRFolder, "/");
    ASSERT_FALSE(book->QuickSave());
    NMain::Shared()->SetReady(true);
    NFileBrowser* pane = LeftPane();
    ASSERT_TRUE(OpenDrawer());
    ChooseGroup(ab::kGroupMyServers);
    ASSERT_EQ(ListedNames(), (QStringList{"A elsewhere", "B chosen"}));

    // The first row clicked, then the second double-clicked with Ctrl held: both end up selected.
    const auto send = [&](QEvent::Type type, int row, Qt::KeyboardModifiers keys) {
        const QPointF point = Table()->visualRect(Table()->model()->index(row, 0)).center();
        // Release events carry no held button; press and double-click events carry the left one.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, point, Table()->viewport()->mapToGlobal(point), Qt::LeftButton, held, keys);
        // sendEvent delivers straight to the viewport, so each event is handled before the next is
        // built.
        QApplication::sendEvent(Table()->viewport(), &event);
    };
    send(QEvent::MouseButtonPress, 0, Qt::NoModifier);
    send(QEvent::MouseButtonRelease, 0, Qt::NoModifier);
    // Press, release, double-click, release is the order a real double click produces.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                    QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease})
        send(type, 1, Qt::ControlModifier);
    // chosen.txt can appear only if row 1's server was connected, not row 0's.
    const bool listed = WaitUntil(
        [&] {
            return pane->Type() == kPaneRemote && pane->iAsyncCommand == kCmdIdle &&
                   pane->GetRowNamed("chosen.txt") != nullptr;
        },
        20s);
    ASSERT_TRUE(listed) << "type " << pane->Type() << " command " << pane->iAsyncCommand << "\n" << ftp.Log();
    document->Stop(false, pane, true);
}

TEST_F(MiniABDrawer, ADoubleClickedFavouriteOpensItsFolderAndANeighbourQuickConnectsAMomentLater) {
    QTemporaryDir places;
    // Music and Tool.app exist on disk; Gone is never created.
    ASSERT_TRUE(QDir(places.path()).mkpath("Music"));
    ASSERT_TRUE(QDir(places.path()).mkpath("Tool.app"));
    const QStringList paths{places.filePath("Gone"), places.filePath("Music"), places.filePath("Tool.app")};
    const auto prefs = FavouritesMenuPrefs();
    FavoritePaths favorites(paths);
    NMain::Shared()->iFavorites = &favorites;
    NMain::Shared()->SetReady(true);
    ASSERT_TRUE(OpenDrawer());
    ChooseGroup(ab::kGroupLocalFavorites);
    ASSERT_EQ(ListedNames(), (QStringList{"Gone", "Music", "Tool.app"}));
    NFileBrowser* pane = LeftPane();
    const QString before = Folder(pane);

    // A path no longer there does nothing.
    DoubleClickServer(0);
    // Lets any queued reaction to the double click run before the folder is compared.
    QApplication::processEvents();
    EXPECT_EQ(Folder(pane), before);
    // A folder opens in the pane; an application bundle opens as a file, shown selected in its folder.
    DoubleClickServer(1);
    EXPECT_TRUE(WaitUntil([&] { return Folder(pane) == paths[1]; }, 5s)) << Folder(pane).toStdString();
    DoubleClickServer(2);
    // For Tool.app the pane moves to its parent folder, and the next wait requires that entry to
    // be the only selected row.
    ASSERT_TRUE(WaitUntil([&] { return Folder(pane) == places.path(); }, 5s)) << Folder(pane).toStdString();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto rows = pane->SelectedRows();
            return rows.size() == 1 && rows.front()->iName == QStringLiteral("Tool.app");
        },
        5s));

    // A network neighbour: quick connect for its address, not at once but 0.2 s later.
    NMain::Shared()->iQuickConnect = NQuickConn::Link();
    auto found = std::make_shared<NServerNode1>();
    found->setName("printer-ftp");
    found->setAddress("10.0.0.7:21");
    // The Bonjour group's row is set directly on the book, with no network lookup.
    book->iBonjourNodes = {found};
    ChooseGroup(ab::kGroupBonjour);
    ASSERT_EQ(ListedNames(), QStringList{"printer-ftp"});
    const auto shownSheet = [&]() -> NQuickConn* {
        for (auto* panel : wc->Window()->findChildren<SheetPanel*>(QStringLiteral("QuickConnSheet")))
            if (panel->isVisible())
                for (QObject* child : panel->children())
                    if (auto* sheet = dynamic_cast<NQuickConn*>(child))
                        return sheet;
        return nullptr;
    };
    QElapsedTimer clock;
    clock.start();
    DoubleClickServer(0);
    // Right after the double click, exactly one delayed call named "MiniABQuickConnect" is pending
    // and no sheet is shown yet.
    EXPECT_EQ(DelayedPerform::Pending(wc, QStringLiteral("MiniABQuickConnect")), 1);
    EXPECT_EQ(shownSheet(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return shownSheet() != nullptr; }, 5s));
    // At least 200 ms passed between the double click and the sheet appearing.
    EXPECT_GE(clock.elapsed(), 200);
    NQuickConn* sheet = shownSheet();
    EXPECT_TRUE(WaitUntil([&] { return sheet->iHost->currentText() == "10.0.0.7:21"; }, 2s))
        << sheet->iHost->currentText().toStdString();
    // The pane keeps the folder Tool.app left it in, since the quick-connect sheet was never
    // answered.
    EXPECT_EQ(Folder(pane), places.path());
    sheet->Window()->findChild<QPushButton*>(QStringLiteral("iCancelBt"))->click();
}

} // namespace
