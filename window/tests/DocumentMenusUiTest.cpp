// The document's items of a real main window's menu bar: where they are, how they are enabled and titled for a
// local and a remote pane when their menu opens, what triggering one runs, and the list's keys that the Edit
// menu shows too. PNG pictures of the menus are written into the folder KESTROW_SHOTS names, when it names one.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/ObjectTag.h"
#include "testenv/support/Shots.h"
#include "testenv/support/TakingTransferManager.h"
#include "testenv/support/WaitUntil.h"
#include "window/ITPathbar.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace std::chrono_literals;

// Overrides PerformAction without calling the base, so each item that reaches the document is only
// appended to performed, in order, and nothing runs; tests count and compare these entries.
class RecordingDocument : public NDocument {
public:
    void PerformAction(QObject* item) override { performed << item; }
    QList<QObject*> performed;
};

class DocumentMenus : public ::testing::Test {
protected:
    // Marks the shared main object ready before the window controllers are made, builds and shows
    // this document's window at 1000×600 and makes it active; TearDown clears the flag so every
    // test starts from the same state.
    void SetUp() override {
        NMain::Shared()->SetReady(true);
        document.MakeWindowControllers();
        wc = document.WC();
        ASSERT_NE(wc, nullptr);
        wc->Window()->resize(1000, 600);
        wc->Window()->show();
        QApplication::setActiveWindow(wc->Window());
        // A predicate that never holds only lets the event loop turn for the whole 50 ms before
        // the selected pane is read.
        testenv::WaitUntil([] { return false; }, 50ms);
        pane = document.SelectedBrowser();
        ASSERT_NE(pane, nullptr);
    }
    void TearDown() override { NMain::Shared()->SetReady(false); }

    QMenuBar* Bar() const { return wc->Window()->menuBar(); }
    // Only the bar's direct children are searched, so a submenu nested inside another menu is not
    // found by its object name; null when no menu matches.
    QMenu* Menu(const char* name) const {
        return Bar()->findChild<QMenu*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    }
    // Walks every action under the bar, nested menus included, and returns the first whose
    // selector property, tag and document-item flag all match; the default tag of 0 picks the
    // untagged variant, and null means no match.
    QAction* Item(const char* action, int tag = 0) const {
        for (QAction* item : Bar()->findChildren<QAction*>())
            if (item->property(kMenuActionProperty).toString() == QLatin1String(action) && ObjectTag(item) == tag &&
                item->property("kestrowDocumentItem").toBool())
                return item;
        return nullptr;
    }
    // The item as the user finds it when its menu opens.
    QAction* Opened(const char* action, int tag = 0) const {
        QAction* item = Item(action, tag);
        EXPECT_NE(item, nullptr) << action << " " << tag;
        if (item != nullptr)
            emit qobject_cast<QMenu*>(item->parent())->aboutToShow();
        return item;
    }
    // Turns the pane remote with a default server record whose protocol is 0 and a remote path of
    // /pub; nothing here connects, so only the pane's kind and fields change.
    void MakeRemote() {
        pane->SetType(kPaneRemote);
        pane->iConnectInfo = std::make_unique<CServerInfo>();
        pane->iConnectInfo->protocol = 0;
        pane->iRemotePath = QStringLiteral("/pub");
    }
    // Pops up File, Edit, Go and Server in turn near the window's top-left corner, gives each 30
    // ms to draw, writes e.g. "remote-menuServer.png" and hides it before the next; the View menu
    // is not shot.
    void ShootMenus(const char* prefix) {
        for (const char* name : {"menuFile", "menuEdit", "menuGo", "menuServer"}) {
            QMenu* menu = Menu(name);
            menu->popup(wc->Window()->mapToGlobal(QPoint(20, 20)));
            testenv::WaitUntil([] { return false; }, 30ms);
            testenv::Shot(menu, (QString::fromLatin1(prefix) + QLatin1Char('-') + QString::fromLatin1(name) +
                                 QStringLiteral(".png"))
                                    .toLatin1()
                                    .constData());
            menu->hide();
        }
    }

    // Members are built in declaration order, so the preferences exist before the document and
    // outlive it when the fixture is destroyed.
    NPrefs prefs;
    RecordingDocument document;
    WndController* wc = nullptr;
    NFileBrowser* pane = nullptr;
};

TEST_F(DocumentMenus, TheBarHoldsTheDocumentsMenusInOrderWithEveryItemOnce) {
    QStringList order;
    for (QAction* action : Bar()->actions())
        if (action->menu() != nullptr)
            order << action->menu()->objectName();
    const QStringList expected = {"menuFile", "menuEdit", "menuView", "menuGo", "menuServer"};
    // Starting at -1 makes a missing menu fail too: indexOf gives -1, and -1 is not greater than
    // -1; other menus may sit between the expected ones.
    qsizetype last = -1;
    for (const QString& name : expected) {
        const qsizetype at = order.indexOf(name);
        EXPECT_GT(at, last) << name.toStdString() << " in " << order.join(',').toStdString();
        last = at;
    }
    // Each action and variant once on the bar, the application's items included.
    QSet<QString> seen;
    for (QAction* item : Bar()->findChildren<QAction*>()) {
        const QString action = item->property(kMenuActionProperty).toString();
        // Items with no selector, such as separators and submenu entries, and hidden items are
        // skipped; the key joins selector and tag, e.g. "GoToFolder:2", so variants of one
        // selector count separately.
        if (action.isEmpty() || !item->isVisible())
            continue;
        const QString key = action + QString::number(ObjectTag(item));
        EXPECT_FALSE(seen.contains(key)) << key.toStdString();
        seen.insert(key);
    }
    EXPECT_NE(Item("Proxy:"), nullptr);
    // The tag-17 variant of NewFolder: carries the Ctrl+Shift+N key.
    EXPECT_EQ(Item("NewFolder:", 17)->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+N")));
}

TEST_F(DocumentMenus, OpeningAMenuEnablesAndTitlesItsItemsForALocalAndARemotePane) {
    struct Row {
        const char* action;
        int tag;
        bool localEnabled;
        const char* localTitle;
        bool remoteEnabled;
        const char* remoteTitle;
    };
    // A null title means the title is not compared for that kind of pane; only the enabled state
    // is.
    const Row rows[] = {
        {"GoToFolder:", 2, true, "Computer", true, "Root Folder"},
        {"RawCommand:", 0, false, nullptr, true, nullptr},
        {"DisconnectFtp:", 0, false, nullptr, true, nullptr},
        {"SetDefUploadPerm:", 0, false, nullptr, true, nullptr},
        {"NewFolder:", 17, true, "New Folder", true, "New Folder"},
        {"GoToFolder:", 5, true, nullptr, false, nullptr},
        {"DuplicateBrowser:", 0, true, nullptr, true, nullptr},
    };
    // The menus are shot before any item is opened, so the pictures show the states the bar had
    // beforehand.
    ShootMenus("local");
    for (const Row& r : rows) {
        QAction* item = Opened(r.action, r.tag);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->isEnabled(), r.localEnabled) << r.action << r.tag;
        if (r.localTitle) {
            EXPECT_EQ(item->text(), QString::fromUtf8(r.localTitle)) << r.action;
        }
    }
    // The same rows are opened again after the switch, so each item is validated afresh for the
    // remote pane.
    MakeRemote();
    ShootMenus("remote");
    for (const Row& r : rows) {
        QAction* item = Opened(r.action, r.tag);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->isEnabled(), r.remoteEnabled) << r.action << r.tag;
        if (r.remoteTitle) {
            EXPECT_EQ(item->text(), QString::fromUtf8(r.remoteTitle)) << r.action;
        }
    }
}

TEST_F(DocumentMenus, TriggeringAnItemRunsItsActionOnlyWhileThePaneAllowsIt) {
    QAction* newTab = Item("NewTab:");
    newTab->trigger();
    // A single trigger of NewTab: reaches PerformAction once, with the action itself as the item.
    ASSERT_EQ(document.performed.size(), 1);
    EXPECT_EQ(document.performed.front(), newTab);
    // A key equivalent validated while the pane was remote comes after it became local.
    MakeRemote();
    QAction* raw = Opened("RawCommand:");
    ASSERT_TRUE(raw->isEnabled());
    pane->SetType(kPaneLocal);
    // The item stays enabled from its remote validation; the count staying at 1 shows that
    // triggering checks the pane's current, local kind instead of relying on the enabled state.
    raw->trigger();
    EXPECT_EQ(document.performed.size(), 1);
    // A change of state validates the items again once the event loop turns.
    document.SetStopButton();
    // Polls up to 2 s: the item is not expected to turn disabled synchronously inside
    // SetStopButton.
    EXPECT_TRUE(testenv::WaitUntil([&] { return !raw->isEnabled(); }, 2s));
}

TEST_F(DocumentMenus, AKeyTheListAndTheEditMenuShareActsOnce) {
    // The keys act on the pane's rows: the pane shows a folder of the test's own, never the home with the
    // temporary folder of every later test in it.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // One file gives the list a row for Copy and Delete to act on.
    ASSERT_TRUE(QFile(folder.filePath("row.txt")).open(QIODevice::WriteOnly));
    document.RefreshBrowserAndCombo(pane, folder.path());
    ASSERT_EQ(pane->CurrentPathString(), folder.path());
    auto* list = qobject_cast<NTypeHeadOutline*>(pane->Browser());
    ASSERT_NE(list, nullptr);
    list->setFocus();
    // Waits up to 2 s until the application reports the list as its focus widget, since the keys
    // must reach the list.
    ASSERT_TRUE(testenv::WaitUntil([&] { return QApplication::focusWidget() == list; }, 2s));
    struct Key {
        QKeySequence::StandardKey key;
        const char* menuAction;
    };
    for (const Key& k : {Key{QKeySequence::Paste, "paste:"}, Key{QKeySequence::Copy, "copy:"},
                         Key{QKeySequence::Delete, "DeleteItem:"}}) {
        QAction* own = nullptr;
        // The list's own action bound to the key; if several match, the last one is used.
        for (QAction* action : list->actions())
            if (action->shortcut() == QKeySequence(k.key))
                own = action;
        ASSERT_NE(own, nullptr) << k.menuAction;
        QAction* menuItem = Item(k.menuAction);
        ASSERT_NE(menuItem, nullptr) << k.menuAction;
        // Forcing the menu item enabled lets it compete for the key, so a count of zero for it
        // shows the list's action won, not that the item was disabled.
        menuItem->setEnabled(true);
        int listTimes = 0, menuTimes = 0;
        const auto a = QObject::connect(own, &QAction::triggered, [&] { ++listTimes; });
        const auto b = QObject::connect(menuItem, &QAction::triggered, [&] { ++menuTimes; });
        const QKeySequence sequence(k.key);
        QTest::keySequence(list, sequence);
        // Exactly one of the two fires, and the second check requires it to be the list's own
        // action.
        EXPECT_EQ(listTimes + menuTimes, 1) << k.menuAction;
        EXPECT_EQ(listTimes, 1) << k.menuAction;
        QObject::disconnect(a);
        QObject::disconnect(b);
    }
    // The system temporary folder must still exist after the Delete key was sent.
    EXPECT_TRUE(QFileInfo::exists(QDir::tempPath())) << QDir::tempPath().toStdString();
}

TEST(DocumentMenusWithoutPane, TheQueuesListDecidesWhileItHasTheFocus) {
    // With no window made, no pane is selected, so validation falls to the transfer queue's list
    // while that list has the focus.
    NDocument document; // no window: no pane is selected
    testenv::TakingTransferManager queue;
    queue.enabledActions = {QStringLiteral("DeleteItem:")};
    document.iTransferQueue = &queue;
    QWidget window;
    auto* rows = new QTreeView(&window);
    auto* other = new QTreeView(&window);
    queue.outline = rows;
    window.show();
    QApplication::setActiveWindow(&window);
    QAction remove, rename;
    remove.setProperty(kMenuActionProperty, QStringLiteral("DeleteItem:"));
    rename.setProperty(kMenuActionProperty, QStringLiteral("RenameItem:"));
    rows->setFocus();
    ASSERT_TRUE(testenv::WaitUntil([&] { return QApplication::focusWidget() == rows; }, 2s));
    // While rows has the focus, the answer comes from the queue's enabled selectors: DeleteItem:
    // is listed, RenameItem: is not.
    EXPECT_TRUE(document.validateMenuItem(&remove));
    EXPECT_FALSE(document.validateMenuItem(&rename));
    other->setFocus();
    ASSERT_TRUE(testenv::WaitUntil([&] { return QApplication::focusWidget() == other; }, 2s));
    // With another widget focused the queue no longer decides; validation returns false and also
    // leaves the action disabled.
    EXPECT_FALSE(document.validateMenuItem(&remove));
    EXPECT_FALSE(remove.isEnabled());
    // Locals are destroyed in reverse order, so the queue goes before the document; clearing the
    // pointer keeps the document from holding a destroyed queue.
    document.iTransferQueue = nullptr;
}

} // namespace

TEST_F(DocumentMenus, EveryItemOfTheBarReachesAnActionAndNoKeyIsTakenTwice) {
    // The items come from one builder and the actions from another: a selector spelt differently does
    // nothing.
    QStringList unknown;
    // Maps each shortcut's text to the titles of the items bound to it; more than one title under
    // a key fails the last check.
    QMap<QString, QStringList> byKeys;
    for (QAction* item : Bar()->findChildren<QAction*>()) {
        const QString selector = item->property(kMenuActionProperty).toString();
        // Only document items are checked against the selectors NDocument::PerformsAction accepts;
        // every bar item with a key, application items included, goes into the key map.
        if (item->property("kestrowDocumentItem").toBool() && !item->isSeparator() &&
            !NDocument::PerformsAction(selector))
            unknown << selector;
        if (!item->shortcut().isEmpty() && !item->isSeparator())
            byKeys[item->shortcut().toString()] << item->text();
    }
    // The lists' own keys act only while the list has the focus, where the Edit menu yields to them.
    for (QAction* item : wc->Window()->findChildren<QAction*>())
        if (!item->shortcut().isEmpty() && !Bar()->findChildren<QAction*>().contains(item) &&
            item->shortcutContext() != Qt::WidgetShortcut)
            byKeys[item->shortcut().toString()] << item->text();
    EXPECT_TRUE(unknown.isEmpty()) << unknown.join(QLatin1Char(' ')).toStdString();
    for (auto it = byKeys.cbegin(); it != byKeys.cend(); ++it)
        EXPECT_EQ(it.value().size(), 1)
            << it.key().toStdString() << ": " << it.value().join(QStringLiteral(", ")).toStdString();
}

// With the setting on, as it starts, every tab of a window shows its folder's path bar; the View menu's item
// turns the bars of every window off and on again, remembers the choice and shows it by its check.
TEST_F(DocumentMenus, ThePathBarsFollowTheSettingAndTheViewMenuItem) {
    prefs.SetShowFullPath(true);
    // A second document with its own window; its right tab set gets one more tab at the home
    // folder, giving three tabs in all across both tab sets.
    NDocument second;
    second.MakeWindowControllers();
    WndController* other = second.WC();
    ASSERT_NE(other, nullptr);
    other->Window()->resize(1000, 600);
    other->Window()->show();
    ASSERT_NE(other->iRTab->AddTab(QString(), true, QDir::homePath()), nullptr);
    testenv::WaitUntil([] { return false; }, 50ms);
    const auto bars = [other] {
        QList<bool> shown;
        for (NTabs* tabs : {other->iLTab, other->iRTab})
            for (int i = 0; i < tabs->Count(); ++i)
                shown << tabs->TabAt(i)->iPath->isVisibleTo(tabs->TabAt(i)->iView);
        return shown;
    };
    EXPECT_EQ(bars(), (QList<bool>{true, true, true}));
    const NBrowserView* tab = other->iLTab->SelectedTab();
    // A shown bar must also have at least one path component cell.
    EXPECT_GT(tab->iPath->pathComponentCells().size(), 0U);
    testenv::Shot(other->Window(), "pathbar-window.png");

    QAction* item = nullptr;
    // Searches the second window's bar, so the toggle is checked there; the last matching item
    // found is used.
    for (QAction* candidate : other->Window()->menuBar()->findChildren<QAction*>())
        if (candidate->property(kMenuActionProperty).toString() == QLatin1String(kTogglePathBarAction))
            item = candidate;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(qobject_cast<QMenu*>(item->parent())->objectName(), "menuView");
    EXPECT_TRUE(item->isCheckable());
    EXPECT_TRUE(item->isChecked());
    // Each trigger flips the setting, the item's check and the bars of all three tabs together.
    item->trigger();
    EXPECT_FALSE(prefs.ShowFullPath());
    EXPECT_FALSE(item->isChecked());
    EXPECT_EQ(bars(), (QList<bool>{false, false, false}));
    item->trigger();
    EXPECT_TRUE(prefs.ShowFullPath());
    EXPECT_TRUE(item->isChecked());
    EXPECT_EQ(bars(), (QList<bool>{true, true, true}));
}
