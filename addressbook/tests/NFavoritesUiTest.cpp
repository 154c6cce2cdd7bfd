// Favourites: the store of local favourites, a server's folder shortcuts and the older favourites file
// as the menus list them, then the panes' favourites buttons of a real main window, local and connected
// to a pure-ftpd from the address book.
#include "addressbook/NFavorites.h"
#include "addressbook/NPathNode.h"
#include "addressbook/tests/NNewAddrBookWindowTestSupport.h"
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "engine/serverinfo/CServerInfo.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/appkit/PlainText.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/defaults/PropertyList.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserTab.h"
#include "window/NBrowserView.h"
#include "window/NFavorButton.h"
#include "window/NFavorEntry.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserDelegate.h"
#include "window/NFileBrowserRow.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/WndController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QUrl>

namespace {

using namespace std::chrono_literals;
using testenv::WaitUntil;

// Key under which the standard user defaults keep the local favourites. Both fixtures remove it
// before and after every test, so no test starts with a list left by another.
const QString kLocalFavors = QStringLiteral("LocalFavors");

// One menu entry as the tests compare it: the shown text, the action's data read as a string, and
// the action's object tag.
struct Item {
    QString title;
    QString data;
    int tag;
};

// Keeps menu order and skips separators, so an index into the result counts only real entries.
std::vector<Item> Items(const QMenu& menu) {
    std::vector<Item> items;
    for (const QAction* action : menu.actions())
        if (!action->isSeparator())
            items.push_back({action->text(), action->data().toString(), ObjectTag(action)});
    return items;
}

// Titles in menu order; an empty menu gives an empty list.
QStringList Titles(const QMenu& menu) {
    QStringList titles;
    for (const Item& item : Items(menu))
        titles << item.title;
    return titles;
}

// A local favourite as the stored array is expected to hold it: a map with exactly the Name and
// Path keys.
QVariantMap Favor(const QString& name, const QString& path) {
    return {{"Name", name}, {"Path", path}};
}

// Store-only fixture: an opened address book with no main window, for calling NFavorites directly.
class FavoritesStore : public NNewAddrBookTest {
protected:
    void SetUp() override {
        NNewAddrBookTest::SetUp();
        // Cleared before Open so the book never starts with favourites from an earlier run.
        UserDefaults::Standard().RemoveObject(kLocalFavors);
        Open();
    }
    void TearDown() override {
        UserDefaults::Standard().RemoveObject(kLocalFavors);
        NNewAddrBookTest::TearDown();
    }
    // The argument order here differs from the book's call, which takes path, name, type and then
    // the server's object ID. The book must accept each shortcut.
    void AddPath(const NServerNode& server, const QString& type, const QString& path, const QString& name) {
        EXPECT_TRUE(book->AddPath(path, name, type, server.objectID()));
    }
};

// Music is added before Work, yet the expected array starts with "My work", so each new favourite
// goes to the front of the stored list.
TEST_F(FavoritesStore, LocalFavouritesGoFirstAndTheMenuSkipsFoldersThatWentAway) {
    QTemporaryDir places;
    ASSERT_TRUE(QDir(places.path()).mkpath("Music"));
    ASSERT_TRUE(QDir(places.path()).mkpath("Work"));
    const QString music = places.filePath("Music");
    const QString work = places.filePath("Work");
    EXPECT_TRUE(NFavorites::AddLocalFavor(music, "Music"));
    EXPECT_TRUE(NFavorites::AddLocalFavor(work, "My work"));
    // The second call gives a path already stored and an empty name. The call after it gives an
    // empty path. Both must be refused and store nothing.
    EXPECT_FALSE(NFavorites::AddLocalFavor(work, ""));
    EXPECT_FALSE(NFavorites::AddLocalFavor("", "Nothing"));
    EXPECT_EQ(NFavorites::GetLocalFavorArray(),
              (QVariantList{Favor("My work", work), Favor("Music", music)}));
    EXPECT_TRUE(NFavorites::LocalFavorExists(music));
    EXPECT_FALSE(NFavorites::LocalFavorExists(places.filePath("Other")));

    // A favourite whose folder is gone stays stored, but the menu skips it and keeps the others' tags.
    ASSERT_TRUE(QDir(work).removeRecursively());
    // Saving replaces the whole stored array. Index 0 points at the folder just removed and index
    // 1 has no name, so the menu keeps only index 2. Its tag of 2 shows that tags are stored
    // positions, not menu positions.
    NFavorites::SaveLocalFavors({Favor("My work", work), Favor("", music), Favor("Music", music)});
    QMenu menu;
    EXPECT_TRUE(NFavorites::GetLocalFavorList(&menu));
    const std::vector<Item> items = Items(menu);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "Music");
    EXPECT_EQ(items[0].data, music);
    EXPECT_EQ(items[0].tag, 2);
    // The tooltip is the favourite's path passed through PlainToolTip, so the expected value is
    // built the same way.
    EXPECT_EQ(menu.actions().front()->toolTip(), PlainToolTip(music));
    EXPECT_FALSE(menu.actions().front()->icon().isNull());
    // Entries the menu skips stay in the store: all three saved entries are still there.
    EXPECT_EQ(NFavorites::GetLocalFavorArray().size(), 3);
    NFavorites::SaveLocalFavors({});
    QMenu none;
    // With an empty store the call reports false.
    EXPECT_FALSE(NFavorites::GetLocalFavorList(&none));
}

TEST_F(FavoritesStore, AnAmpersandInAFavouritesNameIsShownAndListedAsTyped) {
    QTemporaryDir places;
    // The result is not checked here; the ASSERT on the menu below covers a failed add.
    NFavorites::AddLocalFavor(places.path(), "R&D");
    QMenu menu;
    ASSERT_TRUE(NFavorites::GetLocalFavorList(&menu));
    // What the menu shows, without mnemonics.
    EXPECT_EQ(menu.actions().front()->iconText(), "R&D");

    // The prefs object is held for the rest of the test, while the book builds its favourite
    // items.
    const auto prefs = FavouritesMenuPrefs();
    // The book reaches the favourites through the shared main object's link. It is set just around
    // the call and cleared at once, so the shared object keeps no link for later tests.
    NMain::Shared()->iFavorites = NFavorites::Link();
    const auto entries = book->FavoriteItemsSet();
    NMain::Shared()->iFavorites = nullptr;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->name(), "R&D");
}

TEST_F(FavoritesStore, AServersFavouritesListTheirTypesAndFoldersOnlySkipsFilesAndLinks) {
    const NServerNode server = Server(Group(ab::kGroupMyServers), "Work", "ftp.work.example", "ann");
    // The test expects false from this save before it adds shortcuts under the server's object ID.
    ASSERT_FALSE(book->QuickSave());
    AddPath(server, "D", "/pub", "Pub");
    AddPath(server, "L", "/latest", "Latest");
    AddPath(server, "F", "/pub/notes.txt", "notes.txt");
    // Each case gives the folders-only flag and the expected action data. Each datum is the
    // shortcut's type letter followed by its path.
    const struct {
        bool onlyFolders;
        QStringList data;
    } cases[] = {{false, {"D/pub", "L/latest", "F/pub/notes.txt"}}, {true, {"D/pub"}}};
    for (const auto& c : cases) {
        QMenu menu;
        ASSERT_TRUE(NFavorites::GetRemoteFavorList(&menu, server.objectID(), c.onlyFolders));
        QStringList data, tips;
        for (const QAction* action : menu.actions()) {
            data << action->data().toString();
            // Tooltips may carry HTML, so they are turned into plain text before the check that
            // each starts with the path's slash.
            tips << QTextDocumentFragment::fromHtml(action->toolTip()).toPlainText();
            EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
        }
        // Store order is the shortcuts' own order; compare as sets.
        std::sort(data.begin(), data.end());
        QStringList expected = c.data;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(data, expected) << c.onlyFolders;
        for (const QString& tip : tips)
            EXPECT_TRUE(tip.startsWith('/')) << tip.toStdString();
    }

    // A copy in "Recent" lists its source's favourites; one whose source is gone lists nothing.
    book->StoreRecentConnection(server.objectID());
    const auto copies = Group(ab::kGroupRecent).children();
    ASSERT_EQ(copies.size(), 1u);
    const CDObjectID copy = std::get<CDObjectID>(copies.front());
    std::vector<CDObjectID> paths;
    // The copy is matched back to its original server, and paths is filled with the original's
    // three shortcuts.
    EXPECT_EQ(NFavorites::GetOrgServerEqualTo(book->GetEntryForObjectID(copy), &paths).objectID(),
              server.objectID());
    EXPECT_EQ(paths.size(), 3u);
    // Once the original's address differs from the copy's, they no longer match. The copy lists
    // nothing, the lookup returns a null node, and paths is emptied rather than left holding the
    // earlier three.
    NServerNode(server).setValue(ab::kKeyAddress, "elsewhere.example");
    ASSERT_FALSE(book->QuickSave());
    QMenu orphan;
    EXPECT_FALSE(NFavorites::GetRemoteFavorList(&orphan, copy, false));
    EXPECT_TRUE(NFavorites::GetOrgServerEqualTo(book->GetEntryForObjectID(copy), &paths).isNull());
    EXPECT_TRUE(paths.empty());
}

TEST_F(FavoritesStore, TheOlderFavouritesFileFillsAMenuForItsIdentifierOnly) {
    // The older file sits in the main application support folder under a fixed name. Its folder
    // may not exist yet in a fresh test home, so it is created first.
    const QString file = QDir(NAppHelp::MainAppSuppFolder()).filePath("Kestrow Favorites.plist");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    // Identifiers are 64-bit numbers in decimal.
    const QString id = QString::number(quint64(0x8000000000000001ULL));
    // The four entries are a folder, a file, a nameless folder and an untyped entry. The menu is
    // expected to drop only the nameless one and to keep the untyped one with empty data.
    const QVariantList favourites{
        QVariantMap{{"Type", "D"}, {"Path", "/pub"}, {"Name", "Pub"}},
        QVariantMap{{"Type", "F"}, {"Path", "/pub/a.tar.gz"}, {"Name", "a.tar.gz"}},
        QVariantMap{{"Type", "D"}, {"Path", "/hidden"}, {"Name", ""}},
        QVariantMap{{"Type", ""}, {"Path", "/nowhere"}, {"Name", "Nowhere"}},
    };
    // The top-level key is the identifier written as an unsigned decimal string, as the quint64
    // conversion above produces.
    ASSERT_TRUE(WritePropertyListFile(file, QVariantMap{{id, favourites}}, PropertyListFormat::Binary));

    QMenu all;
    // The identifier goes in as a number, and the entries are found under its decimal key.
    ASSERT_TRUE(NFavorites::GetRemoteFavorList(&all, 0x8000000000000001ULL, false));
    const std::vector<Item> items = Items(all);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].data, "D/pub");
    EXPECT_EQ(items[1].data, "F/pub/a.tar.gz");
    EXPECT_EQ(items[2].title, "Nowhere");
    EXPECT_TRUE(items[2].data.isEmpty()) << "no type: nothing to go to";
    QMenu folders;
    // Folders only leaves just "Pub". The file is excluded by its type, "/hidden" has no name, and
    // "Nowhere" has no type.
    ASSERT_TRUE(NFavorites::GetRemoteFavorList(&folders, 0x8000000000000001ULL, true));
    EXPECT_EQ(Titles(folders), QStringList{"Pub"});
    QMenu none;
    // Neither identifier has a key in the file. The menu must stay empty after both calls, which
    // is checked below.
    EXPECT_FALSE(NFavorites::GetRemoteFavorList(&none, 0, false));
    EXPECT_FALSE(NFavorites::GetRemoteFavorList(&none, 42, false));
    EXPECT_TRUE(none.isEmpty());

    // Any extension is read as the property list; a missing or broken file reads as empty.
    EXPECT_EQ(NFavorites::GetABFavorsFrom("Kestrow Favorites.txt").keys(), QStringList{id});
    EXPECT_EQ(NFavorites::GetABFavorsFrom(file).keys(), QStringList{id});
    EXPECT_TRUE(NFavorites::GetABFavorsFrom("Missing.plist").isEmpty());
    ASSERT_TRUE(QFile::remove(file));
    QFile broken(file);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a property list");
    broken.close();
    // An empty path gives an empty map. The broken file written just above makes the remote list
    // report false as well.
    EXPECT_TRUE(NFavorites::GetABFavorsFrom(QString()).isEmpty());
    QMenu fromBroken;
    EXPECT_FALSE(NFavorites::GetRemoteFavorList(&fromBroken, 0x8000000000000001ULL, false));

    // Expected rewrites. Empty and bare names stay as they are. A path with a folder part gets
    // .plist, replacing any extension. A dot in a folder name such as "/x.d" is not taken for an
    // extension. A name already ending in .plist is unchanged.
    const struct {
        const char* in;
        const char* out;
    } paths[] = {{"", ""},
                 {"a", "a"},
                 {"/x/fav.txt", "/x/fav.plist"},
                 {"/x/fav", "/x/fav.plist"},
                 {"/x.d/fav", "/x.d/fav.plist"},
                 {"fav.plist", "fav.plist"}};
    for (const auto& c : paths)
        EXPECT_EQ(NFavorites::CorrectFilePath(c.in), c.out) << c.in;
}

// ---- The buttons of a real main window ----

class FavoritesWindow : public NNewAddrBookWindowTest {
protected:
    void SetUp() override {
        NNewAddrBookWindowTest::SetUp();
        UserDefaults::Standard().RemoveObject(kLocalFavors);
        // The static-name preference is switched off before the window opens. The name sheet then
        // starts on the typed name with its field enabled, as the first window test expects.
        prefs = FavouritesMenuPrefs();
        prefs->SetFavorPrefStatic(false);
        Open();
        // The link is set before the main window opens, so the panes' buttons see the favourites
        // store from the start.
        NMain::Shared()->iFavorites = NFavorites::Link();
        ASSERT_NO_FATAL_FAILURE(OpenMainWindow());
    }
    void TearDown() override {
        // This static can still point at a pane of this window after a drag test. It is cleared
        // before the window closes.
        NFileBrowser::PromiseDragSourcePane = nullptr;
        CloseMainWindow();
        NMain::Shared()->iFavorites = nullptr;
        UserDefaults::Standard().RemoveObject(kLocalFavors);
        prefs.reset();
        NNewAddrBookWindowTest::TearDown();
    }

    // Each side's pane is the file browser of that side's selected tab.
    NFileBrowser* Left() const { return wc->iLTab->SelectedTab()->FBrowser(); }
    NFileBrowser* Right() const { return wc->iRTab->SelectedTab()->FBrowser(); }
    // Null when the pane's favourites control is not an NFavorButton; callers assert on it.
    static NFavorButton* Button(NFileBrowser* pane) {
        return dynamic_cast<NFavorButton*>(pane->iFavor.data());
    }
    // The sheet attached to the main window, or null when none is up.
    QDialog* Sheet() const { return NSApplication::attachedSheet(wc->Window()); }
    NFavorEntry* NameSheet() const {
        QDialog* sheet = Sheet();
        return sheet != nullptr ? sheet->findChild<NFavorEntry*>() : nullptr;
    }
    // The texts of all labels in child order, joined with nothing between them. Empty when no
    // sheet is up.
    QString SheetText() const {
        QString text;
        if (QDialog* sheet = Sheet())
            for (const QLabel* label : sheet->findChildren<QLabel*>())
                text += label->text();
        return text;
    }
    // Presses the sheet's button with the tag and waits until the sheet is gone.
    bool Press(int tag) {
        // The sheet is captured first, and the wait compares against it. A different sheet
        // replacing it therefore counts as gone. The call returns false if there is no sheet, no
        // button with the tag, or the same sheet is still up after 3 s.
        QDialog* sheet = Sheet();
        if (sheet == nullptr)
            return false;
        for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>())
            if (button->property("tag").isValid() && SheetPanel::Tag(button) == tag) {
                button->click();
                return WaitUntil([&] { return Sheet() != sheet; }, 3s);
            }
        return false;
    }
    // A drag entering the button and dropped on it; whether the drop was taken.
    static bool Drop(NFavorButton* button, const QMimeData* data) {
        const QPoint at = button->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(button, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(button, &drop);
        return drop.isAccepted();
    }
    // Local file URLs in the given order, as a file manager's drag would carry them.
    static std::unique_ptr<QMimeData> Files(const QStringList& paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        data->setUrls(urls);
        return data;
    }
    // The left press's favourites menu, as the button pops it up.
    static QMenu* PressMenu(NFavorButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        for (QMenu* menu : button->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
            if (menu->title().startsWith(QLatin1String(kMenuFavorites)))
                return menu;
        return nullptr;
    }
    // The right click's item with the tag, validated as the menu shows it.
    static QAction* RightMenuItem(NFavorButton* button, int tag) {
        QTest::mouseClick(button, Qt::RightButton);
        QMenu* menu = button->Browser()->Delegate()->WC()->FavorMenuFor(button);
        EXPECT_NE(menu, nullptr);
        if (menu == nullptr)
            return nullptr;
        EXPECT_TRUE(menu->isVisible()) << "shown on the right click";
        const QPoint below = button->mapToGlobal(QPoint(0, button->height()));
        EXPECT_GE(menu->pos().y(), below.y()) << "below the button";
        menu->hide();
        for (QAction* item : menu->actions())
            if (ObjectTag(item) == tag)
                return item;
        return nullptr;
    }
    // The document's refresh must leave the pane showing exactly this path, otherwise the calling
    // test stops.
    void ShowFolder(NFileBrowser* pane, const QString& folder) {
        document->RefreshBrowserAndCombo(pane, folder);
        ASSERT_EQ(pane->iCurrentPathString, folder);
    }

    std::unique_ptr<NPrefs> prefs;
};

TEST_F(FavoritesWindow, ADroppedFolderIsNamedListedAndOpensAndTwoFilesOrADuplicateAreRefused) {
    QTemporaryDir places;
    ASSERT_TRUE(QDir(places.path()).mkpath("Projects"));
    for (const char* name : {"a.txt", "b.txt"}) {
        QFile file(places.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString projects = places.filePath("Projects");
    NFileBrowser* pane = Left();
    ShowFolder(pane, places.path());
    NFavorButton* button = Button(pane);
    ASSERT_NE(button, nullptr);

    // Two files at once are refused at the drag's enter, and no sheet appears.
    EXPECT_FALSE(Drop(button, Files({places.filePath("a.txt"), places.filePath("b.txt")}).get()));
    EXPECT_EQ(Sheet(), nullptr);

    // A single folder is taken, and the name sheet opens with the folder's own name.
    ASSERT_TRUE(Drop(button, Files({projects}).get()));
    NFavorEntry* entry = NameSheet();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->iFavorName->text(), "Projects");
    // The place as the user knows it: a named volume before the folder's name, never the root's "/::".
    EXPECT_TRUE(entry->iStatic->text().endsWith("Projects")) << entry->iStatic->text().toStdString();
    EXPECT_FALSE(entry->iStatic->text().contains("/::")) << entry->iStatic->text().toStdString();
    EXPECT_TRUE(entry->iFavorName->isEnabled());
    entry->iFavorName->setText("My projects");
    // Tag 1 is the sheet's OK button; tag 2, used in later tests, is Cancel.
    ASSERT_TRUE(Press(1));
    EXPECT_EQ(NFavorites::GetLocalFavorArray(), QVariantList{Favor("My projects", projects)});
    // OK with the typed name left the static-name preference off.
    EXPECT_FALSE(prefs->FavorPrefStatic());

    // The left press lists it; choosing it opens that folder.
    QMenu* menu = PressMenu(button);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(Titles(*menu), QStringList{"My projects"});
    menu->hide();
    // Triggering the action after hiding the menu stands for choosing it. The pane must then show
    // the favourite's folder.
    menu->actions().front()->trigger();
    EXPECT_EQ(pane->iCurrentPathString, projects);

    // The same folder again: the duplicate message, nothing added.
    ASSERT_TRUE(Drop(button, Files({projects}).get()) == false);
    EXPECT_EQ(SheetText(), LoadLocalized("DblFavor"));
    ASSERT_TRUE(Press(1));
    EXPECT_EQ(NFavorites::GetLocalFavorArray().size(), 1);
}

// Go > Favorites lists the stored favourites for the local pane the Go items act on (the one beside a remote
// pane); choosing one opens it there. Without favourites the list is empty.
TEST_F(FavoritesWindow, GoFavoritesListsTheStoredFavouritesAndOpensTheChosenOneInThePane) {
    QTemporaryDir places;
    ASSERT_TRUE(QDir(places.path()).mkpath("Projects"));
    const QString projects = places.filePath("Projects");
    NFileBrowser* pane = Left();
    ShowFolder(pane, places.path());
    // Focus makes this pane the document's selected browser, which the Go items act on. The test
    // waits until the document reports it.
    pane->Browser()->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(WaitUntil([&] { return document->SelectedBrowser() == pane; }, 3s));

    // The Go menu is found by object name. Its Favorites item is the GoToFolder: action with tag
    // 5.
    QMenu* go = wc->Window()->menuBar()->findChild<QMenu*>("menuGo", Qt::FindDirectChildrenOnly);
    ASSERT_NE(go, nullptr);
    QAction* favourites = nullptr;
    for (QAction* item : go->actions())
        if (item->property(kMenuActionProperty).toString() == "GoToFolder:" && ObjectTag(item) == 5)
            favourites = item;
    ASSERT_NE(favourites, nullptr);
    QMenu* list = favourites->menu();
    ASSERT_NE(list, nullptr) << "the item lists the favourites";
    // The submenu is filled when it is about to show, so the signal is emitted by hand before each
    // read of its titles.
    emit list->aboutToShow();
    EXPECT_TRUE(Titles(*list).isEmpty());

    ASSERT_TRUE(NFavorites::AddLocalFavor(projects, "My projects"));
    emit list->aboutToShow();
    ASSERT_EQ(Titles(*list), QStringList{"My projects"});
    EXPECT_EQ(favourites->text(), "Favorites") << "the item keeps its title";
    list->actions().front()->trigger();
    EXPECT_EQ(pane->iCurrentPathString, projects);
}

TEST_F(FavoritesWindow, TheRightClickAddsTheShownFolderAndTheSuggestedNameChoiceIsKeptOnOkOnly) {
    QTemporaryDir places;
    NFileBrowser* pane = Left();
    ShowFolder(pane, places.path());
    NFavorButton* button = Button(pane);
    // With nothing stored, Arrange is offered but disabled.
    QAction* arrange = RightMenuItem(button, NFavorButton::kArrangeTag);
    ASSERT_NE(arrange, nullptr);
    EXPECT_FALSE(arrange->isEnabled()) << "nothing to arrange yet";

    // The static preference switched on makes the next sheet open on the suggested name, with the
    // name field disabled.
    prefs->SetFavorPrefStatic(true);
    QAction* add = RightMenuItem(button, NFavorButton::kAddTag);
    ASSERT_NE(add, nullptr);
    ASSERT_TRUE(add->isEnabled());
    add->trigger();
    NFavorEntry* entry = NameSheet();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->iRadio->checkedId(), NFavorEntry::kSuggestedName);
    EXPECT_FALSE(entry->iFavorName->isEnabled());
    // The suggested name is the place label's text, which ends with the folder's own name.
    const QString suggested = entry->iStatic->text();
    EXPECT_TRUE(suggested.endsWith(QFileInfo(places.path()).fileName())) << suggested.toStdString();
    EXPECT_FALSE(suggested.contains("/::")) << suggested.toStdString();

    // Cancel keeps the stored choice; OK with the typed name stores it off.
    entry->iRadio->button(NFavorEntry::kTypedName)->click();
    EXPECT_TRUE(entry->iFavorName->isEnabled());
    ASSERT_TRUE(Press(2));
    EXPECT_TRUE(prefs->FavorPrefStatic());
    EXPECT_TRUE(NFavorites::GetLocalFavorArray().isEmpty());
    // Opened again and confirmed on the typed name, the preference goes off. The favourite is
    // stored under the folder's own name, which the untouched field held.
    RightMenuItem(button, NFavorButton::kAddTag)->trigger();
    entry = NameSheet();
    ASSERT_NE(entry, nullptr);
    entry->iRadio->button(NFavorEntry::kTypedName)->click();
    ASSERT_TRUE(Press(1));
    EXPECT_FALSE(prefs->FavorPrefStatic());
    EXPECT_EQ(NFavorites::GetLocalFavorArray(),
              QVariantList{Favor(QFileInfo(places.path()).fileName(), places.path())});
    // With one favourite stored, Arrange is enabled.
    EXPECT_TRUE(RightMenuItem(button, NFavorButton::kArrangeTag)->isEnabled());
}

TEST_F(FavoritesWindow, ARemotePaneAddsItsServersFavouritesAndRefusesOtherPanesRowsAndDuplicates) {
    testenv::PureFtpdServer ftp;
    ASSERT_TRUE(ftp.Start()) << ftp.Error();
    ASSERT_TRUE(ftp.MakeFolder("pub"));
    ASSERT_TRUE(ftp.MakeFolder("pub/inner"));
    ASSERT_TRUE(ftp.PutFile("pub/readme.txt", "read me"));
    ASSERT_TRUE(ftp.PutFile("pub/other.txt", "other"));
    // The server's address carries the test server's port, and its password is stored on the node
    // before saving.
    NServerNode server = Server(Group(ab::kGroupMyServers), "Pure", QString("127.0.0.1:%1").arg(ftp.Port()),
                                QString::fromStdString(ftp.User()));
    ASSERT_TRUE(server.SetPass(QString::fromStdString(ftp.Password())));
    ASSERT_FALSE(book->QuickSave());
    // Each pane connects with its own copy of the record, pointed at /pub, as a new connection.
    CServerInfo record = server.CServerInfo();
    record.remote = CString("/pub");
    for (NFileBrowser* pane : {Left(), Right()}) {
        CServerInfo copy = record;
        document->ConnectFtpClient(pane, &copy, kConnectNew);
        // A pane is ready once it is idle, unlocked and listing readme.txt. On a timeout the
        // server's log is printed.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return pane->iAsyncCommand == kCmdIdle && !pane->IsLocked() &&
                       pane->GetRowNamed("readme.txt") != nullptr;
            },
            20s))
            << ftp.Log();
    }
    NFileBrowser* pane = Left();
    NFavorButton* button = Button(pane);
    // Each stored shortcut as type, path, "=", name, sorted so comparisons do not depend on store
    // order.
    const auto paths = [&] {
        QStringList found;
        for (const CDObjectID& id : book->GetPathsOf(server)) {
            const NPathNode path(context(), id);
            found << path.type() + path.path() + "=" + path.name();
        }
        found.sort();
        return found;
    };

    // "Add to Favourites" of the shown folder: a folder shortcut of the server.
    QAction* add = RightMenuItem(button, NFavorButton::kAddTag);
    ASSERT_TRUE(add != nullptr && add->isEnabled());
    add->trigger();
    NFavorEntry* entry = NameSheet();
    ASSERT_NE(entry, nullptr);
    // For a remote folder the suggested name is its last component, and the place label shows the
    // full remote path.
    EXPECT_EQ(entry->iFavorName->text(), "pub");
    EXPECT_EQ(entry->iStatic->text(), "/pub");
    ASSERT_TRUE(Press(1));
    // Confirmed, it is stored as a folder shortcut under the server.
    EXPECT_EQ(paths(), QStringList{"D/pub=pub"});
    QMenu* menu = PressMenu(button);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(Items(*menu).size(), 1u);
    EXPECT_EQ(Items(*menu)[0].data, "D/pub");
    menu->hide();

    // The same folder again is refused.
    RightMenuItem(button, NFavorButton::kAddTag)->trigger();
    EXPECT_EQ(SheetText(), LoadLocalized("DblFavor"));
    ASSERT_TRUE(Press(1));
    EXPECT_EQ(paths().size(), 1);

    // A row dragged out of the other pane, or two rows out of this one, are refused; one row is taken.
    const auto rows = [](NFileBrowser* from, const QStringList& names) {
        std::vector<NFileBrowserRow*> found;
        for (const QString& name : names)
            found.push_back(from->GetRowNamed(name));
        return found;
    };
    QMimeData fromOther;
    // Rows written out by the right pane are refused by the left pane's button, as are two rows
    // from the left pane itself. No sheet appears for either.
    ASSERT_TRUE(Right()->writeItems(rows(Right(), {"readme.txt"}), &fromOther));
    EXPECT_FALSE(Drop(button, &fromOther));
    QMimeData two;
    ASSERT_TRUE(pane->writeItems(rows(pane, {"readme.txt", "other.txt"}), &two));
    EXPECT_FALSE(Drop(button, &two));
    EXPECT_EQ(Sheet(), nullptr);
    const struct {
        const char* row;
        const char* stored;
    } drops[] = {{"readme.txt", "F/pub/readme.txt=readme.txt"}, {"inner", "D/pub/inner=inner"}};
    for (const auto& c : drops) {
        QMimeData one;
        ASSERT_TRUE(pane->writeItems(rows(pane, {c.row}), &one));
        ASSERT_TRUE(Drop(button, &one)) << c.row;
        ASSERT_NE(NameSheet(), nullptr);
        ASSERT_TRUE(Press(1));
        EXPECT_TRUE(paths().contains(c.stored)) << paths().join(' ').toStdString();
    }
    QMenu folders;
    // The shared link lists this server's favourites by its URI, folders only: pub and inner.
    NAddrBookLink::Shared()->GetRemoteFavorList(&folders, server.uriRepresentation(), true);
    EXPECT_EQ(Titles(folders).size(), 2);
    // Choosing a folder favourite goes there, and the other one back.
    for (const char* title : {"inner", "pub"}) {
        menu = PressMenu(button);
        ASSERT_NE(menu, nullptr);
        QAction* chosen = nullptr;
        for (QAction* item : menu->actions())
            if (item->text() == title)
                chosen = item;
        ASSERT_NE(chosen, nullptr) << title;
        menu->hide();
        chosen->trigger();
        // The action's data minus its type letter is the remote path the pane must reach. For /pub
        // the test also waits for other.txt, whose row the next step drags.
        const QString expected = chosen->data().toString().mid(1);
        ASSERT_TRUE(WaitUntil(
            [&] {
                return pane->iAsyncCommand == kCmdIdle && pane->iRemotePath == expected &&
                       (expected != "/pub" || pane->GetRowNamed("other.txt") != nullptr);
            },
            10s))
            << title << " at " << pane->iRemotePath.toStdString();
    }

    // The sheet open while the pane disconnects: its OK adds nothing.
    QMimeData last;
    ASSERT_TRUE(pane->writeItems(rows(pane, {"other.txt"}), &last));
    ASSERT_TRUE(Drop(button, &last));
    ASSERT_NE(NameSheet(), nullptr);
    document->Stop(false, pane, true);
    ASSERT_TRUE(WaitUntil([&] { return pane->Type() != kPaneRemote; }, 10s));
    if (Sheet() != nullptr)
        ASSERT_TRUE(Press(1));
    EXPECT_EQ(paths().size(), 3);

    // A server taken out of the address book while its pane stays connected keeps no favourites.
    NFavorButton* right = Button(Right());
    EXPECT_TRUE(RightMenuItem(right, NFavorButton::kAddTag)->isEnabled());
    ASSERT_TRUE(context()->deleteObject(server.objectID()));
    ASSERT_FALSE(book->QuickSave());
    EXPECT_FALSE(RightMenuItem(right, NFavorButton::kAddTag)->isEnabled());
    EXPECT_FALSE(RightMenuItem(right, NFavorButton::kArrangeTag)->isEnabled());
    QMimeData orphan;
    ASSERT_TRUE(Right()->writeItems(rows(Right(), {"readme.txt"}), &orphan));
    EXPECT_FALSE(Drop(right, &orphan));
    EXPECT_EQ(Sheet(), nullptr);
    document->Stop(false, Right(), true);
}

TEST_F(FavoritesWindow, TwoWindowsNamingTheSameFolderAtOnceKeepItOnce) {
    QTemporaryDir places;
    // A second document with its own main window shows the same folder as the left pane.
    auto other = std::make_unique<NDocument>();
    other->MakeWindowControllers();
    WndController* otherWc = other->WC();
    ASSERT_NE(otherWc, nullptr);
    otherWc->Window()->show();
    NFileBrowser* otherPane = otherWc->iLTab->SelectedTab()->FBrowser();
    other->RefreshBrowserAndCombo(otherPane, places.path());
    ShowFolder(Left(), places.path());

    // Both name sheets are up before either is answered.
    RightMenuItem(Button(Left()), NFavorButton::kAddTag)->trigger();
    RightMenuItem(Button(otherPane), NFavorButton::kAddTag)->trigger();
    QDialog* otherSheet = NSApplication::attachedSheet(otherWc->Window());
    ASSERT_TRUE(NameSheet() != nullptr && otherSheet != nullptr);
    ASSERT_TRUE(Press(1));
    // Press only looks at the main window's sheet, so the other window's OK button is found and
    // clicked directly.
    for (QAbstractButton* button : otherSheet->findChildren<QAbstractButton*>())
        if (button->property("tag").isValid() && SheetPanel::Tag(button) == 1)
            button->click();
    ASSERT_TRUE(WaitUntil([&] { return NSApplication::attachedSheet(otherWc->Window()) != otherSheet; }, 3s));
    // One entry is stored. The other window then gets the duplicate message, which is closed with
    // code 1.
    EXPECT_EQ(NFavorites::GetLocalFavorArray().size(), 1);
    QDialog* told = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return (told = NSApplication::attachedSheet(otherWc->Window())) != nullptr; }, 3s));
    if (told != nullptr) {
        QString text;
        for (const QLabel* label : told->findChildren<QLabel*>())
            text += label->text();
        EXPECT_EQ(text, LoadLocalized("DblFavor"));
        NSApplication::endSheet(told, 1);
    }
    // The second document is released here, before TearDown closes the main window.
    other.reset();
}

TEST_F(FavoritesWindow, AFolderNamedLikeMarkupIsSuggestedAsWritten) {
    QTemporaryDir places;
    const QString folder = places.filePath("<b>Bold");
    ASSERT_TRUE(QDir().mkpath(folder));
    ShowFolder(Left(), places.path());
    ASSERT_TRUE(Drop(Button(Left()), Files({folder}).get()));
    NFavorEntry* entry = NameSheet();
    ASSERT_NE(entry, nullptr);
    // What the label shows (and copies) is the text it was given.
    entry->iStatic->setSelection(0, int(entry->iStatic->text().size()));
    EXPECT_EQ(entry->iStatic->selectedText(), entry->iStatic->text());
    EXPECT_TRUE(entry->iStatic->text().endsWith("<b>Bold"));
    ASSERT_TRUE(Press(2));
}

} // namespace
