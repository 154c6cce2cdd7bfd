// A side's tab strip in the real main window: button widths and titles, the colour palette, which tab is
// selected after a close, the busy remote tab's question, the address book covering a tab, files resting on
// a tab button, and tabs reordered by dragging.
#include "document/DocumentConstants.h"
#include "document/tests/TestAddrBookLink.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NTabs.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"
#include "window/tests/OpenMainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace std::chrono_literals;

class TabStrip : public OpenMainWindow {
protected:
    NTabs& tabs() const { return *wc->iLTab; }
    // Adds local tabs at folders of their own so that each has its own title.
    void AddTabs(int count) {
        for (int i = 0; i < count; ++i) {
            const QString folder = dir.filePath(QStringLiteral("tab%1").arg(extra++));
            QDir().mkpath(folder);
            ASSERT_NE(tabs().AddTab(QString(), true, folder), nullptr);
        }
    }
    QStringList Titles() const {
        QStringList titles;
        for (int i = 0; i < tabs().Count(); ++i)
            titles << tabs().TabAt(i)->Title();
        return titles;
    }
    QString SelectedTitle() const { return tabs().SelectedTab()->Title(); }
    QAbstractButton* NavButton(int tag) const {
        for (QAbstractButton* button : wc->iLTabNavView->findChildren<QAbstractButton*>())
            if (ObjectTag(button) == tag)
                return button;
        return nullptr;
    }
    QAction* MenuItem(QMenu* menu, int tag) const {
        for (QAction* item : menu->actions())
            if (!item->isSeparator() && ObjectTag(item) == tag && item->data().isNull())
                return item;
        return nullptr;
    }
    // Buttons in tab order stand left to right, each 16 points over the previous one, and the side's tab
    // views hold the tabs' views in the same order.
    void ExpectStripInOrder() const {
        int x = 0;
        for (int i = 0; i < tabs().Count(); ++i) {
            NBrowserView* view = tabs().TabAt(i);
            EXPECT_EQ(view->Button()->x(), x) << i;
            x += view->TabWidth() - 16;
            EXPECT_EQ(wc->iLTabView->widget(i), view->iView.data()) << i;
            EXPECT_EQ(wc->iLStatusView->widget(i), view->iStatView.data()) << i;
        }
        EXPECT_EQ(wc->iLTabView->count(), tabs().Count());
        EXPECT_EQ(wc->iLTabView->currentWidget(), tabs().SelectedTab()->iView.data());
    }
    static void SendFileDrag(QWidget* target, QEvent::Type type, QMimeData* data) {
        if (type == QEvent::DragLeave) {
            QDragLeaveEvent leave;
            QApplication::sendEvent(target, &leave);
            return;
        }
        QDragEnterEvent enter(QPoint(20, 10), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
    }

    QTemporaryDir dir;
    int extra = 0;
};

TEST_F(TabStrip, ASingleTabCannotBeClosedOrDragged) {
    ASSERT_EQ(tabs().Count(), 1);
    EXPECT_FALSE(NavButton(3)->isEnabled());
    std::unique_ptr<QMenu> menu(tabs().GetButtonMenuFor());
    EXPECT_EQ(menu->title(), "TabListMenu");
    ASSERT_NE(MenuItem(menu.get(), 3), nullptr);
    EXPECT_FALSE(MenuItem(menu.get(), 3)->isEnabled());
    EXPECT_TRUE(MenuItem(menu.get(), 1)->isEnabled());
    tabs().RemoveTab();
    tabs().RemoveTab(tabs().TabButtonAtIndex(0));
    EXPECT_EQ(tabs().RemoveTabWithBrowser(tabs().SelectedTab()->FBrowser()), nullptr);
    EXPECT_EQ(tabs().Count(), 1);
    EXPECT_FALSE(tabs().CanDragTabs());
    tabs().MouseEntered(tabs().TabButtonAtIndex(0));
    EXPECT_FALSE(tabs().TabButtonAtIndex(0)->CloseButton()->isVisibleTo(tabs().TabButtonAtIndex(0)));

    // With a second tab all of it is offered.
    AddTabs(1);
    EXPECT_TRUE(NavButton(3)->isEnabled());
    EXPECT_TRUE(tabs().CanDragTabs());
    tabs().MouseEntered(tabs().TabButtonAtIndex(0));
    EXPECT_TRUE(tabs().TabButtonAtIndex(0)->CloseButton()->isVisibleTo(tabs().TabButtonAtIndex(0)));
    tabs().MouseExited(tabs().TabButtonAtIndex(0));
    EXPECT_FALSE(tabs().TabButtonAtIndex(0)->CloseButton()->isVisibleTo(tabs().TabButtonAtIndex(0)));
    // The hover close button closes its own tab, not the selected one.
    const QString second = SelectedTitle();
    tabs().TabButtonAtIndex(0)->CloseButton()->click();
    EXPECT_EQ(Titles(), QStringList{second});
    EXPECT_FALSE(NavButton(3)->isEnabled());
}

TEST_F(TabStrip, TitlesAreCutAfter21CharactersAndButtonsSizedByTheirText) {
    struct Case {
        QString title;
        QString shown;
    } cases[] = {
        {QStringLiteral("abcdefghijklmnopqrstu"), QStringLiteral("abcdefghijklmnopqrstu")},
        {QStringLiteral("abcdefghijklmnopqrstuv"), QStringLiteral("abcdefghijklmnopqrst...")},
        {QStringLiteral("a"), QStringLiteral("a")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NTabs::TruncatedTitle(c.title), c.shown) << c.title.toStdString();
    // A short title still gets the 80-point minimum; an empty one is measured as "-".
    EXPECT_EQ(NTabs::ButtonWidthForTitle(QStringLiteral("a")), 80);
    EXPECT_EQ(NTabs::ButtonWidthForTitle(QString()), NTabs::ButtonWidthForTitle(QStringLiteral("-")));
    const QString longer = QStringLiteral("a rather long folder name");
    const int text = NBrowserView::GetTextLength(longer);
    EXPECT_EQ(NTabs::ButtonWidthForTitle(longer), std::max((text + 4) / 5 * 5 + 51, 80));

    // A remote pane renamed with a long title: the button follows, and later buttons move by the change.
    AddTabs(2);
    NFileBrowser* first = tabs().TabAt(0)->FBrowser();
    const int before = tabs().TabAt(1)->Button()->x();
    const int oldWidth = tabs().TabAt(0)->TabWidth();
    first->SetType(kPaneRemote);
    const QString previous =
        tabs().SetTitleForTabWithBrowser(first, QStringLiteral("ftp.example.org — long name"));
    EXPECT_EQ(previous, QFileInfo(QDir::homePath()).fileName());
    EXPECT_EQ(tabs().TabAt(0)->Title(), QStringLiteral("ftp.example.org — lo..."));
    EXPECT_EQ(tabs().TabAt(1)->Button()->x(), before + tabs().TabAt(0)->TabWidth() - oldWidth);
    ExpectStripInOrder();
    first->SetType(kPaneLocal);
}

TEST_F(TabStrip, TheNavigationButtonsScrollAStripWiderThanItsSide) {
    EXPECT_FALSE(NavButton(1)->isEnabled());
    EXPECT_FALSE(NavButton(2)->isEnabled());
    while (tabs().LastTabX() < tabs().Strip()->viewport()->width() + 40)
        AddTabs(1);
    // The last tab added is scrolled into view; back to the start, then 8 points at a time.
    tabs().Strip()->horizontalScrollBar()->setValue(0);
    EXPECT_FALSE(NavButton(1)->isEnabled());
    EXPECT_TRUE(NavButton(2)->isEnabled());
    NavButton(2)->click();
    EXPECT_EQ(tabs().Strip()->horizontalScrollBar()->value(), 8);
    EXPECT_TRUE(NavButton(1)->isEnabled());
    NavButton(1)->click();
    EXPECT_EQ(tabs().Strip()->horizontalScrollBar()->value(), 0);
    EXPECT_FALSE(NavButton(1)->isEnabled());
    EXPECT_TRUE(NavButton(2)->autoRepeat());
}

TEST_F(TabStrip, NewTabsTakeTheLeastUsedColourAndClosingFreesNone) {
    EXPECT_EQ(NTabs::PaletteIndex(tabs().TabAt(0)->Color()), 0);
    AddTabs(1);
    EXPECT_EQ(NTabs::PaletteIndex(tabs().TabAt(1)->Color()), 1);
    tabs().RemoveTab();
    AddTabs(1);
    EXPECT_EQ(NTabs::PaletteIndex(tabs().TabAt(1)->Color()), 2);
    EXPECT_EQ(tabs().UsedColor(0), 1);
    EXPECT_EQ(tabs().UsedColor(1), 1);
    EXPECT_EQ(tabs().UsedColor(2), 1);
    // A colour given by the caller is counted too; one outside the palette changes nothing.
    const QColor given = NTabs::Palette()[3];
    ASSERT_NE(tabs().AddTab(QString(), true, dir.path(), &given), nullptr);
    EXPECT_EQ(tabs().UsedColor(3), 1);
    const QColor other(12, 34, 56);
    tabs().IncreaseUsedColor(other);
    EXPECT_EQ(NTabs::PaletteIndex(tabs().GetNextColor()), 4);
}

TEST_F(TabStrip, ClosingSelectsTheRightNeighbourTheLeftOneAtTheEndOrTheTabSelectedBefore) {
    AddTabs(3); // home, tab0, tab1, tab2; tab2 selected
    const QString home = Titles()[0];
    // The right side's pane that pointed at the closed pane points at the one selected now, and is browsed in
    // step with nobody: a later pane made at the closed pane's address must not inherit the link.
    NFileBrowser* right = wc->iRTab->SelectedTab()->FBrowser();
    right->iOppositeBrowser = tabs().SelectedTab()->FBrowser();
    right->iLinkedWithBrowser = right->iOppositeBrowser;
    tabs().RemoveTab();
    EXPECT_EQ(SelectedTitle(), "tab1");
    EXPECT_EQ(right->iOppositeBrowser, tabs().SelectedTab()->FBrowser());
    EXPECT_EQ(right->iLinkedWithBrowser, nullptr);
    EXPECT_EQ(document.LeftBrowser(), tabs().SelectedTab()->FBrowser());
    ExpectStripInOrder();

    tabs().SetSelectedTabIndex(1); // tab0
    tabs().RemoveTab();
    EXPECT_EQ(Titles(), (QStringList{home, "tab1"}));
    EXPECT_EQ(SelectedTitle(), "tab1");
    ExpectStripInOrder();

    AddTabs(1); // tab3
    tabs().SetSelectedTabIndex(0);
    NFileBrowser* selected = tabs().TabAt(0)->FBrowser();
    EXPECT_EQ(tabs().RemoveTabWithBrowser(tabs().TabAt(1)->FBrowser()), selected);
    EXPECT_EQ(Titles(), (QStringList{home, "tab3"}));
    EXPECT_EQ(SelectedTitle(), home);
    EXPECT_EQ(tabs().LastTabX(), tabs().TabAt(1)->Button()->geometry().right() + 1);
    ExpectStripInOrder();
    // The menu lists the tabs and selects one.
    std::unique_ptr<QMenu> menu(tabs().GetButtonMenuFor());
    ASSERT_GE(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[1]->text(), "tab3");
    menu->actions()[1]->trigger();
    EXPECT_EQ(SelectedTitle(), "tab3");
    tabs().ChangeTabToNext(true);
    EXPECT_EQ(SelectedTitle(), home);
    tabs().ChangeTabToNext(false);
    EXPECT_EQ(SelectedTitle(), "tab3");
}

TEST_F(TabStrip, ABusyRemoteTabAsksBeforeItClosesAndAKeepAliveDoesNot) {
    AddTabs(1);
    NFileBrowser* pane = tabs().SelectedTab()->FBrowser();
    pane->SetType(kPaneRemote);
    pane->iAsyncCommand = kCmdListFolder;
    tabs().RemoveTab();
    QDialog* sheet = NSApplication::attachedSheet(wc->Window());
    ASSERT_NE(sheet, nullptr);
    QString text;
    for (QLabel* label : sheet->findChildren<QLabel*>())
        text += label->text();
    EXPECT_TRUE(text.contains(LoadLocalized("MsgQuit"))) << text.toStdString();
    NSApplication::endSheet(sheet, kQuestionCancel);
    EXPECT_EQ(tabs().Count(), 2);
    // Its close button asks the same.
    tabs().TabButtonAtIndex(1)->CloseButton()->click();
    sheet = NSApplication::attachedSheet(wc->Window());
    ASSERT_NE(sheet, nullptr);
    NSApplication::endSheet(sheet, kQuestionCancel);
    EXPECT_EQ(tabs().Count(), 2);

    pane->iAsyncCommand = kCmdNoop;
    tabs().RemoveTab();
    EXPECT_EQ(NSApplication::attachedSheet(wc->Window()), nullptr);
    EXPECT_EQ(tabs().Count(), 1);
}

// The address book shown inside one tab of the strip.
class CoveringBook : public TestAddrBookLink {
public:
    bool ShowForTabs(NTabs*, const QString& title, NBrowserView* view) override {
        previous = title;
        ++shown;
        if (inTab)
            covered = view;
        return inTab;
    }
    int OpenState() const override { return covered ? 1 : 0; }
    NBrowserView* CoveredView() const override { return covered; }
    void Close() override { covered = nullptr; }
    NBrowserView* covered = nullptr;
    QString previous;
    int shown = 0;
    bool inTab = true;
};

TEST_F(TabStrip, TheAddressBookCoversTheSelectedTabAndKeepsItsTitle) {
    CoveringBook book;
    NAddrBookLink::SetShared(&book);
    AddTabs(1);
    NBrowserView* view = tabs().SelectedTab();
    tabs().ShowAddressBook();
    EXPECT_EQ(view->Title(), LoadLocalized("ABook"));
    ASSERT_TRUE(testenv::WaitUntil([&] { return book.covered == view; }, 2s));
    EXPECT_EQ(book.previous, "tab0");
    EXPECT_EQ(wc->iABShow, &tabs());
    // Renaming the covered tab changes nothing.
    EXPECT_EQ(tabs().SetTitleForTabWithBrowser(view->FBrowser(), dir.path()), QStringLiteral(""));
    EXPECT_EQ(view->Title(), LoadLocalized("ABook"));
    // Closing the tab closes the address book with it.
    tabs().RemoveTab();
    EXPECT_EQ(book.covered, nullptr);
    EXPECT_EQ(tabs().Count(), 1);

    // An address book that opens in its own window gives the tab its title back at once.
    book.inTab = false;
    tabs().ShowAddressBook();
    ASSERT_TRUE(testenv::WaitUntil([&] { return book.shown == 2; }, 2s));
    EXPECT_EQ(tabs().SelectedTab()->Title(), QFileInfo(QDir::homePath()).fileName());
    EXPECT_EQ(wc->iABShow, nullptr);
    NAddrBookLink::SetShared(nullptr);
}

TEST_F(TabStrip, FilesRestingOnATabForASecondSwitchToIt) {
    AddTabs(1);
    NDragSwitchButton* first = tabs().TabButtonAtIndex(0);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(dir.path())});
    // Leaving before the second is over cancels the switch.
    SendFileDrag(first, QEvent::DragEnter, &files);
    testenv::WaitUntil([] { return false; }, 300ms);
    SendFileDrag(first, QEvent::DragLeave, nullptr);
    testenv::WaitUntil([] { return false; }, 1000ms);
    EXPECT_EQ(tabs().SelectedIndex(), 1);

    QElapsedTimer clock;
    clock.start();
    SendFileDrag(first, QEvent::DragEnter, &files);
    ASSERT_TRUE(testenv::WaitUntil([&] { return tabs().SelectedIndex() == 0; }, 3s));
    EXPECT_GE(clock.elapsed(), 950);
    EXPECT_LT(clock.elapsed(), 2000);

    // Anything else is refused.
    QMimeData text;
    text.setText(QStringLiteral("words"));
    QDragEnterEvent enter(QPoint(20, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tabs().TabButtonAtIndex(1), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

// A switch still waiting when its tab closes does nothing: neither the file drag's nor the address book's.
TEST_F(TabStrip, ASwitchPendingWhenItsTabClosesIsDropped) {
    CoveringBook book;
    NAddrBookLink::SetShared(&book);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(dir.path())});
    // Files resting on the tab beside the selected one, which closes; the address book asked for over the
    // selected tab, which closes.
    const std::function<void()> asks[] = {
        [&] {
            NBrowserView* beside = tabs().TabAt(tabs().Count() - 2);
            SendFileDrag(beside->Button(), QEvent::DragEnter, &files);
            tabs().RemoveTabWithBrowser(beside->FBrowser());
        },
        [&] {
            tabs().ShowAddressBook();
            tabs().RemoveTab();
        },
    };
    for (const auto& askThenClose : asks) {
        AddTabs(2);
        askThenClose();
        const QString kept = SelectedTitle();
        EXPECT_NE(kept, LoadLocalized("ABook"));
        testenv::WaitUntil([] { return false; }, 1300ms);
        EXPECT_EQ(SelectedTitle(), kept);
        EXPECT_FALSE(Titles().contains(LoadLocalized("ABook")));
        EXPECT_EQ(book.shown, 0);
        EXPECT_EQ(book.covered, nullptr);
        EXPECT_EQ(wc->iABShow, nullptr);
        ExpectStripInOrder();
    }
    NAddrBookLink::SetShared(nullptr);
}

// The kernel's watches of this process, over every inotify descriptor it holds.
int InotifyWatches() {
    int watches = 0;
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fdinfo")).entryInfoList(QDir::Files)) {
        QFile info(fd.filePath());
        if (info.open(QIODevice::ReadOnly))
            watches += static_cast<int>(info.readAll().count("inotify wd:"));
    }
    return watches;
}

// Closed local tabs stop watching their folders: a window opening and closing tabs all day keeps a
// bounded number of the kernel's watches.
TEST_F(TabStrip, ClosedTabsLeaveNoFolderWatchesBehind) {
    AddTabs(1);
    testenv::WaitUntil([] { return false; }, 200ms);
    const int before = InotifyWatches();
    for (int round = 0; round < 3; ++round) {
        AddTabs(5);
        testenv::WaitUntil([] { return false; }, 100ms);
        EXPECT_GT(InotifyWatches(), before);
        while (tabs().Count() > 2)
            tabs().RemoveTab();
        testenv::WaitUntil([] { return false; }, 100ms);
        EXPECT_LE(InotifyWatches(), before) << round;
    }
}

TEST_F(TabStrip, DraggingATabOverAnotherReordersButtonsViewsAndTabs) {
    AddTabs(2); // home, tab0, tab1
    const QString home = Titles()[0];
    NDragSwitchButton* dragged = tabs().TabButtonAtIndex(0);
    QMimeData tab;
    tab.setData(QString::fromLatin1(kTabMimeType), "0");
    // A tab of the other side's strip is refused.
    wc->iRTab->SetHoleAsButton(wc->iRTab->TabButtonAtIndex(0));
    QDragEnterEvent foreign(QPoint(20, 10), Qt::MoveAction, &tab, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tabs().TabButtonAtIndex(1), &foreign);
    EXPECT_FALSE(foreign.isAccepted());
    EXPECT_EQ(Titles(), (QStringList{home, "tab0", "tab1"}));

    tabs().SetHoleAsButton(dragged);
    tabs().DragStarted(true);
    for (int over : {1, 2}) {
        QDragEnterEvent enter(QPoint(20, 10), Qt::MoveAction, &tab, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tabs().TabButtonAtIndex(over), &enter);
        EXPECT_TRUE(enter.isAccepted());
    }
    EXPECT_EQ(Titles(), (QStringList{"tab0", "tab1", home}));
    EXPECT_EQ(tabs().TabButtonAtIndex(2), dragged);
    tabs().ConfirmCurrentTabPosition(dragged);
    tabs().DragStarted(false);
    EXPECT_EQ(SelectedTitle(), home);
    ExpectStripInOrder();
    // Back left over the first.
    tabs().SetHoleAsButton(dragged);
    QDragEnterEvent back(QPoint(20, 10), Qt::MoveAction, &tab, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tabs().TabButtonAtIndex(0), &back);
    tabs().ConfirmCurrentTabPosition(dragged);
    EXPECT_EQ(Titles(), (QStringList{home, "tab0", "tab1"}));
    ExpectStripInOrder();
}

// A tab other than the selected one dragged to another place, then the tabs clicked: only the tab shown is
// drawn selected, and the close button closes that one.
TEST_F(TabStrip, AfterAReorderOnlyTheShownTabIsHighlightedAndTheCloseButtonClosesIt) {
    AddTabs(2); // home, tab0, tab1; tab1 selected
    const QString home = Titles()[0];
    const auto highlighted = [&] {
        QStringList titles;
        for (int i = 0; i < tabs().Count(); ++i)
            if (tabs().TabAt(i)->pSelected())
                titles << tabs().TabAt(i)->Title();
        return titles;
    };
    // The first tab is dragged to the end, as a drag of its button delivers it to the strip.
    NDragSwitchButton* dragged = tabs().TabButtonAtIndex(0);
    QMimeData tab;
    tab.setData(QString::fromLatin1(kTabMimeType), "0");
    tabs().SetHoleAsButton(dragged);
    tabs().DragStarted(true);
    for (int over : {1, 2}) {
        QDragEnterEvent enter(QPoint(20, 10), Qt::MoveAction, &tab, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tabs().TabButtonAtIndex(over), &enter);
    }
    tabs().ConfirmCurrentTabPosition(dragged);
    tabs().DragStarted(false);
    ASSERT_EQ(Titles(), (QStringList{"tab0", "tab1", home}));
    EXPECT_EQ(highlighted(), QStringList{SelectedTitle()});
    testenv::WaitUntil([] { return false; }, 30ms);
    testenv::Shot(tabs().Strip(), "tabs-after-reorder.png");

    struct Case {
        int clicked;
        QString shown;
    } cases[] = {{0, "tab0"}, {1, "tab1"}, {2, home}, {0, "tab0"}};
    for (const Case& c : cases) {
        QTest::mouseClick(tabs().TabButtonAtIndex(c.clicked), Qt::LeftButton, Qt::NoModifier, QPoint(30, 10));
        EXPECT_EQ(SelectedTitle(), c.shown);
        EXPECT_EQ(highlighted(), QStringList{c.shown}) << c.shown.toStdString();
        EXPECT_EQ(wc->iLTabView->currentWidget(), tabs().SelectedTab()->iView.data());
    }
    NavButton(3)->click();
    EXPECT_EQ(Titles(), (QStringList{"tab1", home}));
    EXPECT_EQ(highlighted(), QStringList{SelectedTitle()});
    ExpectStripInOrder();
}

// Rows of a remote pane and entries of an archive are dragged as promises, written only once dropped: resting
// on a tab they open it as files do.
TEST_F(TabStrip, PromisedRowsRestingOnATabSwitchToIt) {
    AddTabs(1);
    struct Case {
        const char* what;
        QStringList types;
    } cases[] = {
        {"remote rows", {QString::fromLatin1(kPromiseDraggingType)}},
        {"archive entries",
         {QString::fromLatin1(kPromiseZipType), QString::fromLatin1(kPromiseDraggingType)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tabs().SetSelectedTabIndex(1);
        QMimeData promised;
        for (const QString& type : c.types)
            promised.setData(type, "1");
        QDragEnterEvent enter(QPoint(20, 10), Qt::CopyAction, &promised, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tabs().TabButtonAtIndex(0), &enter);
        EXPECT_TRUE(enter.isAccepted());
        EXPECT_TRUE(testenv::WaitUntil([&] { return tabs().SelectedIndex() == 0; }, 3s));
    }
}

// A new tab takes the keyboard focus into its list, where the next key press is meant to go, whether the
// window is the active one or its menu is used from elsewhere.
TEST_F(TabStrip, ANewTabHasTheKeyboardFocusInItsList) {
    for (bool active : {true, false}) {
        SCOPED_TRACE(active ? "active window" : "inactive window");
        QApplication::setActiveWindow(active ? wc->Window() : nullptr);
        tabs().SelectedTab()->Outline()->setFocus(Qt::MouseFocusReason);
        ASSERT_EQ(wc->Window()->focusWidget(), tabs().SelectedTab()->Outline());
        document.NewTab(nullptr);
        NBrowserView* made = tabs().SelectedTab();
        testenv::WaitUntil([] { return false; }, 100ms);
        QWidget* focus = wc->Window()->focusWidget();
        EXPECT_EQ(focus, made->Outline()) << (focus ? focus->metaObject()->className() : "none");
    }
}

// A folder's or a server's name is the tab's title: in the strip's list of tabs it reads as it is, an "&" in
// it neither hidden nor made the item's shortcut.
TEST_F(TabStrip, TheListOfTabsShowsATitleWithAnAmpersandAsItIs) {
    const QString folder = dir.filePath(QStringLiteral("R&D"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_NE(tabs().AddTab(QString(), true, folder), nullptr);
    ASSERT_EQ(SelectedTitle(), "R&D");
    std::unique_ptr<QMenu> menu(tabs().GetButtonMenuFor());
    ASSERT_NE(menu, nullptr);
    QStringList shown;
    for (const QAction* item : menu->actions())
        shown << item->text();
    EXPECT_TRUE(shown.contains("R&&D")) << shown.join(" | ").toStdString();
}

} // namespace
