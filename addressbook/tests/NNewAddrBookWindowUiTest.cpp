// The address book's window side with a real main window: shown in a tab of the real tab strips or in
// its own window, double clicks, the reachability dot and the export.
#include "addressbook/NABTableView.h"
#include "addressbook/tests/NNewAddrBookWindowTestSupport.h"
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/defaults/ValueTransformer.h"
#include "platform/strings/ShownText.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserTab.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/WndController.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <sys/mount.h>

#include <atomic>
#include <future>

namespace {

using namespace std::chrono_literals;
using testenv::WaitUntil;

const QString kInWindow = QStringLiteral("ABinWindow");

class AddressBookWindow : public NNewAddrBookWindowTest {
protected:
    void SetUp() override {
        NNewAddrBookWindowTest::SetUp();
        UserDefaults::Standard().RemoveObject(kInWindow);
        UserDefaults::Standard().RemoveObject(QStringLiteral("ABGroupSelection"));
        Open();
        book->PrepareLayout();
        ASSERT_NO_FATAL_FAILURE(OpenMainWindow());
    }
    void TearDown() override {
        if (book)
            book->Close();
        CloseMainWindow();
        UserDefaults::Standard().RemoveObject(kInWindow);
        NNewAddrBookWindowTest::TearDown();
    }

    NTabs& Left() const { return *wc->iLTab; }
    NTabs& Right() const { return *wc->iRTab; }
    // The strip's address-book entry, and the wait for its delayed switch.
    bool ShowIn(NTabs& tabs, int state) {
        tabs.ShowAddressBook();
        return WaitUntil([&] { return book->pNABOpenState == state; }, 3s);
    }
    bool CoversTab(NTabs& tabs) const {
        return book->iView1 && book->iView1->parentWidget() == tabs.SelectedTab()->iView &&
               book->iView1->isVisible();
    }
};

TEST_F(AddressBookWindow, ShownInATabItTakesTheTabTitleAndGivesItBackOnClose) {
    NBrowserView* view = Left().SelectedTab();
    const QString title = view->Title();
    ASSERT_TRUE(ShowIn(Left(), 1));
    EXPECT_EQ(view->Title(), LoadLocalized("ABook"));
    EXPECT_TRUE(CoversTab(Left()));
    EXPECT_EQ(NAddrBookLink::Shared()->CoveredView(), view);
    // The tables make the tab's side the active one when they take the focus.
    EXPECT_EQ(book->iABServers->iBrowserTab(),
              dynamic_cast<NBrowserTab*>(view->iView->parentWidget()->parentWidget()));
    book->Close();
    EXPECT_EQ(book->pNABOpenState, 0);
    EXPECT_EQ(view->Title(), title);
    EXPECT_FALSE(book->iView1->isVisible());
    EXPECT_EQ(NAddrBookLink::Shared()->CoveredView(), nullptr);
}

TEST_F(AddressBookWindow, ShowingForASecondTabFirstClosesItInTheFirst) {
    NBrowserView* left = Left().SelectedTab();
    const QString leftTitle = left->Title();
    ASSERT_TRUE(ShowIn(Left(), 1));
    Right().ShowAddressBook();
    ASSERT_TRUE(WaitUntil([&] { return CoversTab(Right()); }, 3s));
    EXPECT_EQ(book->pNABOpenState, 1);
    EXPECT_EQ(left->Title(), leftTitle);
    EXPECT_EQ(Right().SelectedTab()->Title(), LoadLocalized("ABook"));
    EXPECT_EQ(NAddrBookLink::Shared()->CoveredView(), Right().SelectedTab());
    // Its tables taking the focus make the right side the active one.
    auto* right = dynamic_cast<NBrowserTab*>(book->iABServers->iBrowserTab());
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(right->objectName(), "rightSide");
    wc->iLeftView->Select(true);
    ASSERT_FALSE(right->iSelected);
    wc->Window()->activateWindow();
    book->iABServers->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(WaitUntil([&] { return right->iSelected; }, 2s));
}

// The status line below the address book tells nothing of the pane it hides: not the counts it had when the
// book opened, nor those of a selection or listing changed underneath. Closed, the pane's present counts come
// back.
TEST_F(AddressBookWindow, ShownInATabTheStatusLineTellsNothingOfThePaneUnderneath) {
    QTemporaryDir temp;
    for (const char* name : {"one.txt", "two.txt"}) {
        QFile file(temp.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("12345") == 5);
    }
    NBrowserView* view = Left().SelectedTab();
    NFileBrowser* pane = view->FBrowser();
    document->RefreshBrowserAndCombo(pane, temp.path());
    pane->SelectRows({pane->GetRowNamed("one.txt")});
    QLabel* counts = view->iStatus2;
    ASSERT_TRUE(WaitUntil([&] { return counts->text().startsWith("1 "); }, 2s))
        << counts->text().toStdString();
    const QString shown = counts->text();

    ASSERT_TRUE(ShowIn(Left(), 1));
    ASSERT_TRUE(counts->isVisible());
    EXPECT_TRUE(WaitUntil([&] { return counts->text().isEmpty(); }, 2s)) << counts->text().toStdString();
    pane->SelectRows({pane->GetRowNamed("one.txt"), pane->GetRowNamed("two.txt")});
    document->RefreshBrowserAndCombo(pane, temp.path());
    QApplication::processEvents();
    EXPECT_TRUE(counts->text().isEmpty()) << counts->text().toStdString();

    book->Close();
    EXPECT_TRUE(WaitUntil([&] { return counts->text().startsWith("2 "); }, 2s))
        << counts->text().toStdString();
    EXPECT_NE(counts->text(), shown);
}

// The keys of the window's Delete and Duplicate, pressed on a server row of the address book that covers a
// local pane, act on the address book: its own question before a removal, its own duplicate. The folder
// selected in the pane underneath stays where it is, and no copy of it is made.
TEST_F(AddressBookWindow, ShownInATabItTakesTheWindowsDeleteAndDuplicateKeysAndThePaneUnderneathNone) {
    QTemporaryDir temp;
    ASSERT_TRUE(QDir(temp.path()).mkpath("Documents"));
    NFileBrowser* pane = Left().SelectedTab()->FBrowser();
    document->RefreshBrowserAndCombo(pane, temp.path());
    NFileBrowserRow* folder = pane->GetRowNamed("Documents");
    ASSERT_NE(folder, nullptr);
    pane->SelectRows({folder});
    Server(Group(ab::kGroupMyServers), "Work", "work.example", "ann");
    ASSERT_FALSE(book->QuickSave());
    wc->Window()->activateWindow();
    QApplication::setActiveWindow(wc->Window());
    pane->Browser()->setFocus(Qt::MouseFocusReason);

    ASSERT_TRUE(ShowIn(Left(), 1));
    SelectGroups({ab::kGroupMyServers});
    ASSERT_EQ(book->iServerController.rowCount(), 1);
    QTest::mouseClick(book->iABServers->viewport(), Qt::LeftButton, Qt::NoModifier,
                      book->iABServers->visualRect(book->iABServers->model()->index(0, 0)).center());
    ASSERT_TRUE(book->iABServers->hasFocus());
    const QStringList before = QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const qsizetype servers = book->AllServerNames().size();

    QTest::keyClick(book->iABServers, Qt::Key_Delete);
    QDialog* sheet = NSApplication::attachedSheet(wc->Window());
    ASSERT_NE(sheet, nullptr) << "the address book asks before it removes";
    EXPECT_EQ(sheet->objectName(), "ABRemoveAlert");
    NSApplication::endSheet(sheet, 2);
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_TRUE(book->AllServerNames().contains("Work"));

    book->iABServers->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(book->iABServers, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(book->AllServerNames().size(), servers + 1) << book->AllServerNames().join(", ").toStdString();
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_EQ(NSApplication::attachedSheet(wc->Window()), nullptr);
}

// The focus in the address book's own filter field, shown in the left tab, while the right list was clicked
// last: the toolbar's Delete acts where the menu's Delete does, on the address book (after its question),
// and the file selected on the right stays where it is.
// An entry's name comes from an imported or shared address book as much as from the user: the question before
// its removal names it as it is, so a right-to-left override or a line feed cannot make it read as another's.
TEST_F(AddressBookWindow, TheRemoveQuestionShowsAHostileServerNameAsItIs) {
    const QString names[] = {QString::fromUtf8("Spare \u202Ekrow"),
                             QString::fromUtf8("Spare\u201D? This cannot be undone.\n\nDelete \u201CWork")};
    ASSERT_TRUE(ShowIn(Left(), 1));
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        NServerNode server = Server(Group(ab::kGroupMyServers), name, "spare.example", "ann");
        ASSERT_FALSE(book->QuickSave());
        SelectGroups({ab::kGroupMyServers});
        ASSERT_EQ(book->iServerController.rowCount(), 1);
        book->iServerController.setSelectionIndexes({0});
        book->iABServers->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(book->iABServers, Qt::Key_Delete);
        auto* alert = qobject_cast<QMessageBox*>(NSApplication::attachedSheet(wc->Window()));
        ASSERT_NE(alert, nullptr);
        const QString asked = alert->text() + '\n' + alert->informativeText();
        EXPECT_TRUE(asked.contains(strings::ShownName(name))) << asked.toStdString();
        EXPECT_FALSE(asked.contains(QChar(0x202E))) << asked.toStdString();
        EXPECT_EQ(asked.count(u'\n'), 1) << asked.toStdString();
        NSApplication::endSheet(alert, 2);
        ASSERT_TRUE(context()->deleteObject(server.objectID()));
        ASSERT_FALSE(book->QuickSave());
    }
}

TEST_F(AddressBookWindow, TheToolbarsDeleteWhileTheFocusIsInTheAddressBooksFieldLeavesTheOtherSidesFiles) {
    QTemporaryDir temp;
    QFile file(temp.filePath("notes.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("right notes") == 11);
    file.close();
    NFileBrowser* right = Right().SelectedTab()->FBrowser();
    document->RefreshBrowserAndCombo(right, temp.path());
    Server(Group(ab::kGroupMyServers), "Work", "work.example", "ann");
    ASSERT_FALSE(book->QuickSave());
    ASSERT_TRUE(WaitUntil([&] { return wc->Toolbar() != nullptr; }, 5s));
    wc->SetItemIdentifiers({QStringLiteral("-*MFDele^")});
    wc->Window()->activateWindow();
    QApplication::setActiveWindow(wc->Window());
    ASSERT_TRUE(ShowIn(Left(), 1));
    SelectGroups({ab::kGroupMyServers});
    ASSERT_EQ(book->iServerController.rowCount(), 1);
    QTest::mouseClick(book->iABServers->viewport(), Qt::LeftButton, Qt::NoModifier,
                      book->iABServers->visualRect(book->iABServers->model()->index(0, 0)).center());

    QTreeView* list = right->Browser();
    ASSERT_TRUE(WaitUntil([&] { return right->GetRowNamed("notes.bin") != nullptr; }, 3s));
    QModelIndex index;
    for (int i = 0; i < list->model()->rowCount(); ++i)
        if (list->model()->data(list->model()->index(i, 0)).toString() == "notes.bin")
            index = list->model()->index(i, 0);
    ASSERT_TRUE(index.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(index).center());
    ASSERT_TRUE(list->hasFocus());
    ASSERT_EQ(document->SelectedBrowser(), right);
    QTest::mouseClick(book->iFilter, Qt::LeftButton);
    ASSERT_TRUE(book->iFilter->hasFocus());
    EXPECT_TRUE(wc->iLeftView->iSelected) << "the side the user typed in is the active one";

    QToolButton* button = nullptr;
    for (QAction* item : wc->Toolbar()->actions())
        if (WndController::ItemIdentifier(item) == QLatin1String("-*MFDele^"))
            button = qobject_cast<QToolButton*>(wc->Toolbar()->widgetForAction(item));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return NSApplication::attachedSheet(wc->Window()) != nullptr; }, 3s));
    QDialog* sheet = NSApplication::attachedSheet(wc->Window());
    EXPECT_EQ(sheet != nullptr ? sheet->objectName() : QString(), "ABRemoveAlert");
    if (sheet != nullptr)
        NSApplication::endSheet(sheet, 2);
    EXPECT_TRUE(QFileInfo::exists(temp.filePath("notes.bin")));
    EXPECT_TRUE(book->AllServerNames().contains("Work"));
}

// Copy to Other Pane from the left while the address book covers the right pane: the pane underneath is not
// shown, so nothing is copied into its folder.
TEST_F(AddressBookWindow, CopyToOtherPaneCopiesNothingIntoThePaneTheAddressBookCovers) {
    QTemporaryDir temp;
    for (const char* side : {"L", "R"})
        ASSERT_TRUE(QDir(temp.path()).mkpath(side));
    QFile file(temp.filePath("L/pic.png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("left picture") == 12);
    file.close();
    NFileBrowser* left = Left().SelectedTab()->FBrowser();
    NFileBrowser* right = Right().SelectedTab()->FBrowser();
    document->RefreshBrowserAndCombo(left, temp.filePath("L"));
    document->RefreshBrowserAndCombo(right, temp.filePath("R"));
    ASSERT_TRUE(WaitUntil([&] { return wc->Toolbar() != nullptr; }, 5s));
    wc->SetItemIdentifiers({QStringLiteral("-*MFCopy^")});
    wc->Window()->activateWindow();
    QApplication::setActiveWindow(wc->Window());
    ASSERT_TRUE(ShowIn(Right(), 1));

    QTreeView* list = left->Browser();
    ASSERT_TRUE(WaitUntil([&] { return left->GetRowNamed("pic.png") != nullptr; }, 3s));
    QModelIndex index;
    for (int i = 0; i < list->model()->rowCount(); ++i)
        if (list->model()->data(list->model()->index(i, 0)).toString() == "pic.png")
            index = list->model()->index(i, 0);
    ASSERT_TRUE(index.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(index).center());
    ASSERT_TRUE(list->hasFocus());
    ASSERT_EQ(document->SelectedBrowser(), left);

    QToolButton* button = nullptr;
    for (QAction* item : wc->Toolbar()->actions())
        if (WndController::ItemIdentifier(item) == QLatin1String("-*MFCopy^"))
            button = qobject_cast<QToolButton*>(wc->Toolbar()->widgetForAction(item));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    // A copy would lock the panes while it runs and show its file on the right once done.
    WaitUntil([&] { return QFileInfo::exists(temp.filePath("R/pic.png")); }, 2s);
    EXPECT_FALSE(QFileInfo::exists(temp.filePath("R/pic.png")));
    EXPECT_TRUE(WaitUntil([&] { return !left->IsLocked() && !right->IsLocked(); }, 3s));
}

TEST_F(AddressBookWindow, ShowingWhileInItsWindowOnlyBringsTheWindowToTheFront) {
    UserDefaults::Standard().SetObject(kInWindow, true);
    NBrowserView* view = Left().SelectedTab();
    const QString title = view->Title();
    ASSERT_TRUE(ShowIn(Left(), 2));
    ASSERT_TRUE(book->iWindow);
    EXPECT_TRUE(book->iWindow->isVisible());
    EXPECT_EQ(book->iView1->parentWidget(), book->iWindow.data());
    // The tab keeps its title, as it never showed the address book.
    EXPECT_TRUE(WaitUntil([&] { return view->Title() == title; }, 2s));
    UserDefaults::Standard().SetObject(kInWindow, false);
    EXPECT_FALSE(book->ShowForTabs(&Right(), Right().SelectedTab()->Title(), Right().SelectedTab()));
    EXPECT_EQ(book->pNABOpenState, 2);
    EXPECT_EQ(book->iView1->parentWidget(), book->iWindow.data());
    // Closing the window closes the address book.
    book->iWindow->close();
    EXPECT_EQ(book->pNABOpenState, 0);
}

TEST_F(AddressBookWindow, APaneAskingForTheWindowGetsItAndItsRequestIsCleared) {
    NFileBrowser* pane = Left().SelectedTab()->FBrowser();
    pane->iABinWindow = true;
    ASSERT_TRUE(ShowIn(Left(), 2));
    EXPECT_TRUE(book->iWindow->isVisible());
    EXPECT_FALSE(pane->iABinWindow);
    EXPECT_FALSE(UserDefaults::Standard().BoolForKey(kInWindow));
}

TEST_F(AddressBookWindow, SwitchWindowMovesItBothWaysAndRemembersWhere) {
    ASSERT_TRUE(ShowIn(Left(), 1));
    NBrowserView* view = Left().SelectedTab();
    const QString title = book->iBrwsTitle;
    book->SwitchWindow();
    EXPECT_EQ(book->pNABOpenState, 2);
    EXPECT_TRUE(book->iWindow->isVisible());
    EXPECT_EQ(view->Title(), title);
    EXPECT_TRUE(UserDefaults::Standard().BoolForKey(kInWindow));

    book->SwitchWindow();
    EXPECT_FALSE(UserDefaults::Standard().BoolForKey(kInWindow));
    EXPECT_FALSE(book->iWindow->isVisible());
    // Back in the left side of the front main window.
    ASSERT_TRUE(WaitUntil([&] { return CoversTab(Left()); }, 3s));
    EXPECT_EQ(book->pNABOpenState, 1);
    EXPECT_EQ(Left().SelectedTab()->Title(), LoadLocalized("ABook"));
}

TEST_F(AddressBookWindow, TheAddButtonOpensTheEditorAndClosingWithAPendingEditSavesIt) {
    book->iSlideDownTime = 0ms;
    book->iSlideUpTime = 0ms;
    for (const bool inWindow : {false, true}) {
        const QString name = inWindow ? "Typed in the window" : "Typed in the tab";
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(ShowIn(Left(), 1));
        if (inWindow)
            book->SwitchWindow();
        SelectGroups({ab::kGroupMyServers});
        book->iAddServerBtn->click();
        ASSERT_TRUE(book->iDetails);
        EXPECT_TRUE(book->iView2->isVisible());
        EXPECT_FALSE(book->iSplitView->isVisible());
        Type(ab::kKeyName, name);
        EXPECT_EQ(book->EditedServer().value(ab::kKeyName).toString(), name);
        if (inWindow)
            book->iWindow->close();
        else
            book->Close();
        EXPECT_EQ(book->pNABOpenState, 0);
        EXPECT_FALSE(book->iDetails);
        EXPECT_FALSE(context()->hasChanges());
        UserDefaults::Standard().SetObject(kInWindow, false);
    }
    Open();
    EXPECT_TRUE(book->AllServerNames().contains("Typed in the tab"));
    EXPECT_TRUE(book->AllServerNames().contains("Typed in the window"));
}

TEST_F(AddressBookWindow, ClosingWhileTheDetailsSlideDownLeavesTheListsForTheNextShow) {
    book->iSlideDownTime = 400ms;
    ASSERT_TRUE(ShowIn(Left(), 1));
    SelectGroups({ab::kGroupMyServers});
    // The tab goes while the details are still on their way down.
    QTimer::singleShot(100ms, book.get(), [this] { book->Close(); });
    book->iAddServerBtn->click();
    EXPECT_EQ(book->pNABOpenState, 0);
    EXPECT_FALSE(book->iDetails);
    EXPECT_FALSE(context()->hasChanges());
    ASSERT_TRUE(ShowIn(Left(), 1));
    EXPECT_TRUE(book->iSplitView->isVisible());
    EXPECT_FALSE(book->iView2->isVisible());
}

TEST_F(AddressBookWindow, AcceptingAnEditOfOnlyTheShortcutsClosesTheAddressBookInTheTab) {
    book->iSlideDownTime = 0ms;
    book->iSlideUpTime = 0ms;
    const NServerNode server = Server(Group(ab::kGroupMyServers), "Short", "short.example", "ann");
    ASSERT_FALSE(book->QuickSave());
    NBrowserView* view = Left().SelectedTab();
    const QString title = view->Title();
    book->ShowRemoteFavoritesFor(server.objectID(), view->FBrowser());
    ASSERT_TRUE(WaitUntil([&] { return CoversTab(Left()); }, 3s));
    ASSERT_TRUE(book->iDetails);
    book->EditServer(2);
    EXPECT_EQ(book->pNABOpenState, 0);
    EXPECT_FALSE(CoversTab(Left()));
    EXPECT_EQ(view->Title(), title);
}

TEST_F(AddressBookWindow, TheFirstShowRestoresTheGroupSelectionAndStateZeroStopsTheFeeds) {
    const int recent = GroupRow(ab::kGroupRecent);
    ASSERT_GE(recent, 0);
    book.reset();
    NNewAddrBook::ReleaseDB();
    UserDefaults::Standard().SetObject(QStringLiteral("ABGroupSelection"), qint64(recent));
    Open();
    book->PrepareLayout();
    ASSERT_TRUE(ShowIn(Left(), 1));
    EXPECT_EQ(book->iGroupController.selectionIndex(), recent);
    EXPECT_EQ(book->iABGroups->selectionModel()->selectedRows().value(0).row(), recent);
    book->Close();
    EXPECT_EQ(book->iBonjour, nullptr);
    EXPECT_EQ(book->iPABBonjour, nullptr);
}

TEST_F(AddressBookWindow, TheFavouritesEntryPointsOpenItInThePanesTabAtTheirGroup) {
    NServerNode work = Server(Group(ab::kGroupMyServers), "Work", "work.example", "ann");
    Server(Group(ab::kGroupMyServers), "Alpha", "alpha.example", "ann");
    ASSERT_FALSE(book->QuickSave());
    // A group selection saved at the last quit does not replace the one the entry point makes.
    UserDefaults::Standard().SetObject(QStringLiteral("ABGroupSelection"),
                                       qint64(GroupRow(ab::kGroupRecent)));
    NFileBrowser* right = Right().SelectedTab()->FBrowser();
    book->ShowRemoteFavoritesFor(work.objectID(), right);
    ASSERT_TRUE(WaitUntil([&] { return CoversTab(Right()); }, 3s));
    EXPECT_TRUE(book->iFavoritesOnly);
    EXPECT_EQ(book->SelectedServer().objectID(), work.objectID());
    book->Close();
    EXPECT_FALSE(book->iFavoritesOnly);

    book->ShowLocalFavoritesFor(Left().SelectedTab()->FBrowser());
    ASSERT_TRUE(WaitUntil([&] { return CoversTab(Left()); }, 3s));
    EXPECT_EQ(book->iGroupController.selectionIndex(), GroupRow(ab::kGroupLocalFavorites));
}

TEST_F(AddressBookWindow, DoubleClickConnectsAsTheEntryAsks) {
    struct Call {
        bool record = false;
        QString address;
        QString path;
        bool folder = false;
        NFileBrowser* browser = nullptr;
    };
    std::vector<Call> calls;
    book->iMakeConnection = [&](const CServerInfo* server, const QString& path, bool folder,
                                NFileBrowser* browser) {
        calls.push_back({server != nullptr, server ? QString::fromUtf8(server->addr.Text()) : QString(), path,
                         folder, browser});
        return nullptr;
    };
    std::vector<std::chrono::milliseconds> delays;
    std::vector<std::function<void()>> later;
    book->iPerformAfter = [&](std::chrono::milliseconds delay, std::function<void()> step) {
        delays.push_back(delay);
        later.push_back(std::move(step));
    };
    QStringList quick;
    book->iOpenQuickConnect = [&](const QString& address) { quick << address; };

    // A stored server, double-clicked in the left tab: that tab's pane connects, the book goes.
    Server(Group(ab::kGroupMyServers), "Work", "ftp.work.example", "ann");
    ASSERT_FALSE(book->QuickSave());
    SelectGroups({ab::kGroupMyServers});
    book->iServerController.setSelectionIndexes({0});
    ASSERT_TRUE(ShowIn(Left(), 1));
    NFileBrowser* pane = Left().SelectedTab()->FBrowser();
    emit book->iABServers->doubleAction();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].record);
    EXPECT_EQ(calls[0].address, "ftp.work.example");
    EXPECT_TRUE(calls[0].path.isNull());
    EXPECT_EQ(calls[0].browser, pane);
    EXPECT_EQ(book->pNABOpenState, 0);

    // A Bonjour entry opens quick connect with its address, 0.2 s later, and connects nothing.
    auto found = std::make_shared<NServerNode1>();
    found->setName("printer-ftp");
    found->setAddress("10.0.0.7:21");
    book->iBonjourNodes = {found};
    SelectGroups({ab::kGroupBonjour});
    book->iServerController.setSelectionIndexes({0});
    book->DoubleClick();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(delays[0], 200ms);
    EXPECT_TRUE(quick.isEmpty());
    later[0]();
    EXPECT_EQ(quick, QStringList{"10.0.0.7:21"});
    EXPECT_EQ(calls.size(), 1u);

    // Local favourites: a folder as a folder, an application bundle as a file, a missing path not at all.
    QTemporaryDir places;
    ASSERT_TRUE(QDir(places.path()).mkpath("Music"));
    ASSERT_TRUE(QDir(places.path()).mkpath("Tool.app"));
    const QStringList paths{places.filePath("Music"), places.filePath("Tool.app"), places.filePath("Gone")};
    const auto prefs = FavouritesMenuPrefs();
    FavoritePaths favorites(paths);
    NMain::Shared()->iFavorites = &favorites;
    SelectGroups({ab::kGroupLocalFavorites});
    NMain::Shared()->iFavorites = nullptr;
    ASSERT_EQ(book->iServerController.rowCount(), 3);
    const struct {
        int row;
        bool connects;
        bool folder;
    } favorCases[] = {{0, true, true}, {1, true, false}, {2, false, false}};
    for (const auto& c : favorCases) {
        calls.clear();
        book->iServerController.setSelectionIndexes({c.row});
        book->DoubleClick();
        ASSERT_EQ(calls.size(), c.connects ? 1u : 0u) << paths[c.row].toStdString();
        if (!c.connects)
            continue;
        EXPECT_FALSE(calls[0].record);
        EXPECT_EQ(calls[0].path, paths[c.row]);
        EXPECT_EQ(calls[0].folder, c.folder) << paths[c.row].toStdString();
    }

    // A peer row (no parent) does nothing; one of its servers connects.
    auto peer = std::make_shared<NServerNode1>();
    peer->setName("Ann's Mac");
    auto shared = std::make_shared<NServerNode1>();
    shared->setName("Studio");
    shared->setAddress("studio.example");
    shared->setParent(peer.get());
    peer->setChildren({shared});
    book->iPABNodes = {peer};
    emit book->peersChanged();
    calls.clear();
    book->iOutline->setCurrentItem(book->iOutline->topLevelItem(0));
    book->DoubleClickPAB();
    EXPECT_TRUE(calls.empty());
    book->iOutline->setCurrentItem(book->iOutline->topLevelItem(0)->child(0));
    book->DoubleClickPAB();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].address, "studio.example");
}

TEST_F(AddressBookWindow, ADoubleClickConnectsTheTabsPaneAndTheServerGoesToRecent) {
    testenv::PureFtpdServer ftp;
    ASSERT_TRUE(ftp.Start()) << ftp.Error();
    ASSERT_TRUE(ftp.PutFile("welcome.txt", "welcome"));
    NServerNode server = Server(Group(ab::kGroupMyServers), "Pure", QString("127.0.0.1:%1").arg(ftp.Port()),
                                QString::fromStdString(ftp.User()));
    ASSERT_TRUE(server.SetPass(QString::fromStdString(ftp.Password())));
    server.setValue(ab::kKeyRFolder, "/");
    ASSERT_FALSE(book->QuickSave());
    NMain::Shared()->SetReady(true);
    ASSERT_TRUE(ShowIn(Left(), 1));
    NFileBrowser* pane = Left().SelectedTab()->FBrowser();
    SelectGroups({ab::kGroupMyServers});
    book->iServerController.setSelectionIndexes({0});
    const QModelIndex row = book->iABServers->model()->index(0, 0);
    ASSERT_TRUE(book->iABServers->isVisible());
    ASSERT_TRUE(book->iABServers->visualRect(row).isValid()) << book->iABServers->model()->rowCount();
    DoubleClickRow(book->iABServers, row);
    const bool listed = WaitUntil(
        [&] {
            return pane->Type() == kPaneRemote && pane->iAsyncCommand == kCmdIdle && !pane->IsLocked() &&
                   pane->GetRowNamed("welcome.txt") != nullptr;
        },
        20s);
    NMain::Shared()->SetReady(false);
    ASSERT_TRUE(listed) << "type " << pane->Type() << " command " << pane->iAsyncCommand << " state "
                        << book->pNABOpenState << " rows " << pane->iNodes.size();
    EXPECT_EQ(book->pNABOpenState, 0);
    EXPECT_EQ(Left().Count(), 1);
    // The recent connections hold a copy, dated by the connection.
    const NGroupNode recent = Group(ab::kGroupRecent);
    const auto copies = recent.children();
    ASSERT_EQ(copies.size(), 1u);
    const NServerNode copy(context(), std::get<CDObjectID>(copies.front()));
    EXPECT_EQ(copy.name(), "Pure");
    EXPECT_TRUE(copy.value(ab::kKeyDate).toDateTime().isValid());
    EXPECT_NE(copy.objectID(), server.objectID());
    book->iMakeConnection = nullptr;
    document->Stop(false, pane, true);
}

// The address book's road to a TLS-only server whose certificate no authority vouches for: the question is
// put on the window, and the answer the user gives lets the pane log in.
TEST_F(AddressBookWindow, ADoubleClickOnAnFtpsServerWithAnUntrustedCertificateAsksAndAcceptingLists) {
    testenv::PureFtpdServer ftp(testenv::PureFtpdServer::Tls::Required);
    ASSERT_TRUE(ftp.Start()) << ftp.Error();
    ASSERT_TRUE(ftp.PutFile("secured.txt", "secured"));
    NServerNode server = Server(Group(ab::kGroupMyServers), "Secured",
                                QString("127.0.0.1:%1").arg(ftp.Port()), QString::fromStdString(ftp.User()));
    ASSERT_TRUE(server.SetPass(QString::fromStdString(ftp.Password())));
    server.setValue(ab::kKeyRFolder, "/");
    server.setValue(ab::kKeyProtocol, kServerProtocolFtpTls);
    ASSERT_FALSE(book->QuickSave());
    NMain::Shared()->SetReady(true);
    ASSERT_TRUE(ShowIn(Left(), 1));
    NFileBrowser* pane = Left().SelectedTab()->FBrowser();
    SelectGroups({ab::kGroupMyServers});
    book->iServerController.setSelectionIndexes({0});
    const QModelIndex row = book->iABServers->model()->index(0, 0);
    DoubleClickRow(book->iABServers, row);
    SheetPanel* question = nullptr;
    WaitUntil(
        [&] {
            auto* panel = dynamic_cast<SheetPanel*>(NSApplication::attachedSheet(wc->Window()));
            if (panel != nullptr)
                for (const QLabel* label : panel->findChildren<QLabel*>())
                    if (label->text().contains("could not be verified"))
                        question = panel;
            return question != nullptr;
        },
        15s);
    if (question != nullptr && question->EnabledButtonWithTag(kAnswerGoOn) != nullptr)
        QTest::mouseClick(question->EnabledButtonWithTag(kAnswerGoOn), Qt::LeftButton);
    const bool listed = WaitUntil(
        [&] {
            return pane->Type() == kPaneRemote && pane->iAsyncCommand == kCmdIdle && !pane->IsLocked() &&
                   pane->GetRowNamed("secured.txt") != nullptr;
        },
        20s);
    NMain::Shared()->SetReady(false);
    EXPECT_NE(question, nullptr) << ftp.Log();
    EXPECT_TRUE(listed) << "type " << pane->Type() << " command " << pane->iAsyncCommand;
    book->iMakeConnection = nullptr;
    document->Stop(false, pane, true);
}

TEST_F(AddressBookWindow, AServerTypedIntoTheEditorConnectsTheTabsPaneOnADoubleClick) {
    testenv::PureFtpdServer ftp;
    ASSERT_TRUE(ftp.Start()) << ftp.Error();
    ASSERT_TRUE(ftp.PutFile("typed.txt", "typed"));
    book->iSlideDownTime = 0ms;
    book->iSlideUpTime = 0ms;
    NMain::Shared()->SetReady(true);
    ASSERT_TRUE(ShowIn(Left(), 1));
    NFileBrowser* pane = Left().SelectedTab()->FBrowser();
    SelectGroups({ab::kGroupMyServers});
    // As a user makes it: the add button, the fields typed, then OK.
    book->iAddServerBtn->click();
    ASSERT_TRUE(book->iDetails);
    Type(ab::kKeyName, "Typed FTP");
    Type(ab::kKeyAddress, QString("127.0.0.1:%1").arg(ftp.Port()));
    Type(ab::kKeyUser, QString::fromStdString(ftp.User()));
    Type(ab::kKeyPassword, QString::fromStdString(ftp.Password()));
    Type(ab::kKeyRFolder, "/");
    auto* ok = book->iView2->findChild<QPushButton*>("ABEditOK");
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_FALSE(book->iDetails);
    EXPECT_FALSE(context()->hasChanges());
    ASSERT_TRUE(book->iABServers->isVisible());
    ASSERT_EQ(book->iServerController.rowCount(), 1);
    book->iServerController.setSelectionIndexes({0});
    const QModelIndex row = book->iABServers->model()->index(0, 0);
    DoubleClickRow(book->iABServers, row);
    const bool listed = WaitUntil(
        [&] {
            return pane->Type() == kPaneRemote && pane->iAsyncCommand == kCmdIdle && !pane->IsLocked() &&
                   pane->GetRowNamed("typed.txt") != nullptr;
        },
        20s);
    NMain::Shared()->SetReady(false);
    ASSERT_TRUE(listed) << "type " << pane->Type() << " command " << pane->iAsyncCommand << " state "
                        << book->pNABOpenState;
    EXPECT_EQ(book->pNABOpenState, 0);
    const auto copies = Group(ab::kGroupRecent).children();
    ASSERT_EQ(copies.size(), 1u);
    const NServerNode copy(context(), std::get<CDObjectID>(copies.front()));
    EXPECT_EQ(copy.name(), "Typed FTP");
    EXPECT_TRUE(copy.value(ab::kKeyDate).toDateTime().isValid());
    document->Stop(false, pane, true);
}

TEST(AddressBookReachability, TheHostIsTakenFromTheAddress) {
    const struct {
        const char* address;
        const char* host;
    } cases[] = {
        {"localhost", "localhost"},
        {"ftp://user@localhost:2121/pub", "localhost"},
        {"host.example/pub/files", "host.example"},
        {"sftp://ann:secret@host.example", "host.example"},
        {"[::1]:2121", "::1"},
        {"ftp://[fe80::1%25eth0]/x", "fe80::1%25eth0"},
        {"::1", "::1"},
        {"host.example:21", "host.example"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NNewAddrBook::ReachabilityHost(c.address), c.host) << c.address;
}

TEST_F(AddressBookWindow, TheDotTellsWhetherTheSelectedServerCanBeReached) {
    Server(Group(ab::kGroupMyServers), "Here", "localhost", "ann");
    Server(Group(ab::kGroupMyServers), "Nowhere", "name.invalid", "ann");
    Server(Group(ab::kGroupMyServers), "Url", "ftp://user@localhost:2121/pub", "ann");
    SelectGroups({ab::kGroupMyServers});
    const auto rowNamed = [&](const QString& name) {
        for (int row = 0; row < book->iServerController.rowCount(); ++row)
            if (book->iServerController.index(row).data().toString() == name)
                return row;
        return -1;
    };
    const struct {
        const char* name;
        const char* dot;
        const char* tip;
    } cases[] = {{"Here", "greendot", "AccSrvOK"},
                 {"Nowhere", "reddot", "CantAccSrv"},
                 {"Url", "greendot", "AccSrvOK"}};
    for (const auto& c : cases) {
        book->iServerController.setSelectionIndexes({rowNamed(c.name)});
        book->iReachabilityDot.clear();
        book->TestReachabilityOf(nullptr);
        ASSERT_TRUE(WaitUntil([&] { return !book->iReachabilityDot.isEmpty(); }, 10s)) << c.name;
        EXPECT_EQ(book->iReachabilityDot, c.dot) << c.name;
        EXPECT_EQ(book->iConnStat->toolTip(), LoadLocalized(c.tip)) << c.name;
    }
}

TEST_F(AddressBookWindow, ASlowNameLeavesTheWindowResponsiveAndALateAnswerForAnotherSelectionIsDropped) {
    Server(Group(ab::kGroupMyServers), "Slow", "slow.example", "ann");
    Server(Group(ab::kGroupMyServers), "Fast", "fast.example", "ann");
    SelectGroups({ab::kGroupMyServers});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> asked{0};
    const auto saved = NNewAddrBook::HostIsReachable;
    NNewAddrBook::HostIsReachable = [released, &asked](const QString& host) {
        ++asked;
        if (host == "slow.example")
            released.wait();
        return true;
    };
    book->iServerController.setSelectionIndexes({0}); // "Fast" sorts first
    book->iServerController.setSelectionIndexes({1});
    book->TestReachabilityOf(nullptr);
    // The loop keeps turning while the name resolves.
    bool ticked = false;
    QTimer::singleShot(10ms, [&] { ticked = true; });
    EXPECT_TRUE(WaitUntil([&] { return ticked && asked == 1; }, 2s));
    EXPECT_TRUE(book->iReachabilityDot.isEmpty());
    // The selection moves on before the answer comes: it is not shown for the other server.
    book->iServerController.setSelectionIndexes({0});
    release.set_value();
    WaitUntil([] { return false; }, 100ms);
    EXPECT_TRUE(book->iReachabilityDot.isEmpty());
    NNewAddrBook::HostIsReachable = saved;
}

TEST_F(AddressBookWindow, ExportWritesAStoreWithTheSameServersAndReplacesAnOldExport) {
    Server(Group(ab::kGroupMyServers), "Work", "work.example", "ann");
    Server(Group(ab::kGroupMyServers), "Home", "home.example", "bob");
    QTemporaryDir target;
    const QString file = target.filePath("Kestrow Bookmarks");
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older export");
    }
    ASSERT_TRUE(book->ExportTo(file));
    EXPECT_TRUE(presented.isEmpty()) << presented.join("; ").toStdString();
    // Opened as the application's store, the export lists the same servers.
    const QString exported = dataHome + "/exported/Kestrow";
    ASSERT_TRUE(QDir().mkpath(exported));
    ASSERT_TRUE(QFile::copy(file, exported + "/Bookmarks"));
    book.reset();
    NNewAddrBook::ReleaseDB();
    UseDataHome(dataHome + "/exported");
    Open();
    QStringList names = book->AllServerNames();
    names.sort();
    EXPECT_EQ(names, (QStringList{"Home", "Work"}));
}

TEST_F(AddressBookWindow, AnExportThatDoesNotFitIsShownAndTheOldFileStays) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    QTemporaryDir mountPoint;
    const QByteArray where = QFile::encodeName(mountPoint.path());
    if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    const QString file = mountPoint.filePath("Kestrow Bookmarks");
    const QByteArray oldBytes(8 * 1024, 'o');
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        ASSERT_EQ(old.write(oldBytes), oldBytes.size());
        old.close();
        // The rest of the space goes to a filler.
        QFile filler(mountPoint.filePath("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    for (int i = 0; i < 20; ++i)
        Server(Group(ab::kGroupMyServers), QString("Server %1").arg(i), "host.example", "ann");
    EXPECT_FALSE(book->ExportTo(file));
    ASSERT_EQ(presented.size(), 1);
    EXPECT_TRUE(presented[0].contains(file)) << presented[0].toStdString();
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), oldBytes);
    kept.close();
    EXPECT_EQ(QDir(mountPoint.path()).entryList(QDir::Files).size(), 2); // no temporary left over
    ::umount2(where.constData(), MNT_DETACH);
}

TEST_F(AddressBookWindow, TheOptionsMenuOffersTheExportAndTheImport) {
    // The layout's bindings find the two transformers by name.
    EXPECT_NE(ValueTransformer::ValueTransformerForName("NPasswordTransformer"), nullptr);
    EXPECT_NE(ValueTransformer::ValueTransformerForName("NChModTransformer"), nullptr);
    const auto items = book->iOptionsMenu->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(ObjectTag(items[0]), 1);
    EXPECT_TRUE(items[0]->isEnabled());
    EXPECT_EQ(ObjectTag(items[1]), 2);
    EXPECT_TRUE(items[1]->isEnabled());
}

TEST(AddressBookIcons, ProtocolsAndGroupsHaveTheirImages) {
    EXPECT_EQ(NNewAddrBook::IconForProtocol(0).cacheKey(),
              NNewAddrBook::ProtocolIcons().value("ftp").cacheKey());
    for (const int protocol : {0, 1, 2, 4, 10, 11, 12, 20, 7})
        EXPECT_FALSE(NNewAddrBook::IconForProtocol(protocol).isNull()) << protocol;
    // The fixed groups have images of their own; any other group shows the server badge.
    const qint64 badge = NNewAddrBook::ProtocolIcons().value("StdSrvIcn").cacheKey();
    for (const int group :
         {ab::kGroupLocalNetwork, ab::kGroupBonjour, ab::kGroupRecent, ab::kGroupQuickConnect}) {
        const QIcon icon = NNewAddrBook::IconForGroup(group);
        EXPECT_FALSE(icon.isNull()) << group;
        EXPECT_NE(icon.cacheKey(), badge) << group;
    }
    EXPECT_EQ(NNewAddrBook::IconForGroup(50).cacheKey(),
              NNewAddrBook::ProtocolIcons().value("StdSrvIcn").cacheKey());
}

TEST(AddressBookTable, TheTwoLineValueIsTheNameOverThePath) {
    EXPECT_FALSE(NABTableView::MakeStringName("Docs", ""));
    const auto named = NABTableView::MakeStringName("Docs", "/srv/docs");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->name, "Docs");
    EXPECT_EQ(named->path, "/srv/docs");
    EXPECT_TRUE(named->nameFont.bold());
    EXPECT_EQ(named->nameFont.pointSize(), 12);
    EXPECT_EQ(named->pathFont.pointSize(), 9);
    EXPECT_EQ(NABTableView::MakeStringName("", "/srv/docs/")->name, "docs");
}

} // namespace
