// The delegate's menus: a pane's favourites menu from the volumes and the side bar's places, the items of the
// main menu bar enabled only when what they reach is there, and the program that started this one. PNG
// pictures of the menus are written into the folder KESTROW_SHOTS names, when it names one.
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/MainLinks.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/appkit/PlainText.h"
#include "platform/files/FileRefs.h"
#include "platform/folders/MountPoints.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/NSideBar.h"
#include "window/tests/OpenMainWindow.h"

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

// Records each argument Perform is called with, in call order, so a test can check which value a
// menu item passed.
class CountingLink : public NCommandLink {
public:
    void Perform(int argument) override { arguments << argument; }
    QList<int> arguments;
};

// Counts ShowWindow calls and has no window; its lock calls do nothing and it always reports
// itself unlocked.
class TransferManagerDouble : public NMTMLink {
public:
    int MainState() const override { return 1; }
    void ShowWindow() override { ++shown; }
    QWidget* Window() const override { return nullptr; }
    bool IsLocked() const override { return false; }
    void SetLocked(bool) override {}
    int shown = 0;
};

// Keeps the document and address of each QuickConnect call in two parallel lists instead of
// opening a connection.
class QuickConnectDouble : public NQuickConnectLink {
public:
    void QuickConnect(NDocument* document, const QString& address) override {
        documents << document;
        addresses << address;
    }
    QList<NDocument*> documents;
    QStringList addresses;
};

using testenv::Shot;

// Menu tests on the shared delegate. Each test opens its main window over a temporary folder of
// places and a bookmarks file naming two of them.
class MainMenus : public OpenMainWindow {
protected:
    void SetUp() override {
        // The ready flag and this fixture's side bar are in place before the base SetUp runs.
        main->SetReady(true);
        main->iSideBar = &sideBar;
        OpenMainWindow::SetUp();
        ASSERT_TRUE(places.isValid());
        ASSERT_TRUE(QDir(places.path()).mkpath(QStringLiteral("Projects")));
        names = {QStringLiteral("Projects"), QStringLiteral("Home")};
        paths = {places.filePath(QStringLiteral("Projects")), QDir::homePath()};
        // The first bookmark has no label, so its menu name comes from its folder, "Projects"; the
        // second carries the label "Home" after a space. The favourites test expects exactly these
        // names in this order.
        WriteBookmarks(
            {QUrl::fromLocalFile(paths[0]).toEncoded(), QUrl::fromLocalFile(paths[1]).toEncoded() + " Home"});
    }
    // The desktop's bookmarks file, as a file manager writes it.
    static void WriteBookmarks(const QList<QByteArray>& lines) {
        // The bookmarks file's folder may not exist on a fresh home, so it is made first; Truncate
        // drops any earlier test's lines.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(NSideBar::GtkBookmarksFile()).path()));
        QFile file(NSideBar::GtkBookmarksFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QByteArray& line : lines)
            file.write(line + '\n');
    }
    // The delegate is shared across tests, so every link set here is cleared. The side bar pointer
    // is dropped before the fixture's own sideBar member is destroyed.
    void TearDown() override {
        main->iSideBar = nullptr;
        main->iQuickConnect = nullptr;
        main->iHistoryWindow = nullptr;
        main->iOpenUrl = nullptr;
        main->iWebHost = QString();
        main->iQuickConnOpen = false;
        main->SetReady(false);
    }
    // The volumes the menu should offer: mounted, not empty, not hidden.
    static int VisibleVolumes() {
        // Applies the same rule the menu is expected to use. The name is the volume label, or else
        // the mount path's last part. The volume counts when it has a nonzero size and that name
        // does not start with a dot. For example, "/" with no label has an empty name and counts
        // when its size is above zero.
        int count = 0;
        for (const MountPoint& mount : ListMountPoints()) {
            const QString path = QString::fromStdString(mount.path);
            const QStorageInfo storage(path);
            const QString name = storage.name().isEmpty() ? QFileInfo(path).fileName() : storage.name();
            count += storage.bytesTotal() > 0 && !name.startsWith(QLatin1Char('.')) ? 1 : 0;
        }
        return count;
    }
    // Finds an item by its action property anywhere under the window's menu bar and returns the
    // first match. It returns nullptr when no item carries that action.
    QAction* Item(const char* action) const {
        for (QAction* item : wc->Window()->menuBar()->findChildren<QAction*>())
            if (item->property("kestrowAction").toString() == QLatin1String(action))
                return item;
        return nullptr;
    }
    // The menu is found by which menu's action list holds the item, not by its title.
    QMenu* MenuOf(const char* action) const {
        QAction* item = Item(action);
        for (QMenu* menu : wc->Window()->menuBar()->findChildren<QMenu*>())
            if (menu->actions().contains(item))
                return menu;
        return nullptr;
    }
    // The item's state as the user finds it when its menu opens.
    bool EnabledWhenOpened(const char* action) const {
        // On a missing menu a failure is recorded and false is returned, so the calling test goes
        // on to its other checks.
        QMenu* menu = MenuOf(action);
        EXPECT_NE(menu, nullptr) << action;
        if (menu == nullptr)
            return false;
        // Enabling is checked as the menu is about to show, so the signal is raised by hand before
        // the state is read.
        emit menu->aboutToShow();
        return Item(action)->isEnabled();
    }

    NMain* main = NMain::Shared();
    NPrefs prefs;
    NSideBar sideBar;
    QTemporaryDir places;
    QStringList names, paths;
};

// With both side bar options on, the menu holds the volumes, one separator and then the two
// places. With 3 volumes that is 6 items: tags 900 to 902, the separator at index 3, and the
// places at 4 and 5 with tags 1000 and 1001.
TEST_F(MainMenus, FavouritesHoldTheVolumesThenTheSideBarPlacesAndNothingWhenAllAreOff) {
    prefs.SetKestFavor(false);
    prefs.SetSideBarDisc(true);
    prefs.SetSideBarFavor(true);
    const std::unique_ptr<QMenu> menu(main->FavoritesMenuFor(true));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "FVL");
    const QList<QAction*> items = menu->actions();
    const int volumes = VisibleVolumes();
    ASSERT_GT(volumes, 0) << "no volume to list on this machine";
    ASSERT_EQ(items.size(), volumes + 1 + 2);
    for (int i = 0; i < volumes; ++i) {
        EXPECT_EQ(ObjectTag(items[i]), 900 + i);
        EXPECT_TRUE(QFileInfo(items[i]->data().toString()).isDir());
        EXPECT_FALSE(items[i]->icon().isNull());
    }
    EXPECT_TRUE(items[volumes]->isSeparator());
    for (int i = 0; i < 2; ++i) {
        QAction* place = items[volumes + 1 + i];
        EXPECT_EQ(place->text(), names[i]);
        EXPECT_EQ(ObjectTag(place), 1000 + i);
        EXPECT_EQ(place->toolTip(), PlainToolTip(paths[i]));
        EXPECT_EQ(place->data().toString(), paths[i]);
        EXPECT_FALSE(place->icon().isNull());
    }
    menu->resize(menu->sizeHint());
    Shot(menu.get(), "favourites-menu.png");

    // The right pane's menu, and the own favourites alone while their module is not there yet.
    prefs.SetSideBarFavor(false);
    // With the side bar's places off, the right pane's menu has only the volumes and no separator.
    const std::unique_ptr<QMenu> right(main->FavoritesMenuFor(false));
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(right->title(), "FVR");
    EXPECT_EQ(right->actions().size(), volumes);
    prefs.SetSideBarDisc(false);
    prefs.SetKestFavor(true);
    EXPECT_EQ(main->FavoritesMenuFor(true), nullptr);
    prefs.SetKestFavor(false);
    EXPECT_EQ(main->FavoritesMenuFor(true), nullptr);
}

TEST_F(MainMenus, APlaceChosenFromThePanesFavouritesButtonShowsThatFolderThenCompletesUnknownIcons) {
    // "Later" is bookmarked but not yet created, so the menu shows it with the unknown icon;
    // UnknownIcons reports its index, 1.
    const QString later = places.filePath(QStringLiteral("Later"));
    WriteBookmarks({QUrl::fromLocalFile(paths[0]).toEncoded(), QUrl::fromLocalFile(later).toEncoded()});
    prefs.SetKestFavor(false);
    prefs.SetSideBarDisc(false);
    prefs.SetSideBarFavor(true);
    NFileBrowser* pane = document.LeftBrowser();
    ASSERT_NE(pane, nullptr);
    QAbstractButton* button = pane->iFavor.data();
    auto* favourites = button->findChild<QMenu*>();
    ASSERT_NE(favourites, nullptr);
    EXPECT_EQ(favourites->title(), "FVL");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(favourites->isVisible());
    ASSERT_EQ(favourites->actions().size(), 2);
    favourites->close();
    // Read afresh each time: the same two places, not four.
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(favourites->actions().size(), 2);
    EXPECT_EQ(sideBar.UnknownIcons(), QList<unsigned>{1});
    // The place that was missing when the menu was made is there by the time one is picked.
    ASSERT_TRUE(QDir().mkpath(later));
    // Picking the first place shows it in the pane. The unknown icon of place 1 is then filled in
    // afterwards, so its check waits.
    favourites->actions().first()->trigger();
    favourites->close();
    EXPECT_EQ(pane->iCurrentPathString, paths[0]);
    EXPECT_TRUE(testenv::WaitUntil([&] { return sideBar.GetIcon(1) != sideBar.UnknownIcon(); }));
    // The second place is found again through its bookmark.
    QTest::mouseClick(button, Qt::LeftButton);
    favourites->actions().at(1)->trigger();
    favourites->close();
    EXPECT_EQ(pane->iCurrentPathString, later);
}

TEST_F(MainMenus, APlaceWithAnOddNameOpensInThePane) {
    // Bookmarks as a file manager writes them: the path's bytes percent-encoded, whatever they are.
    const std::string root = places.path().toStdString() + "/";
    // The names hold a percent sign, doubled spaces with a hash mark, a byte that is not valid
    // UTF-8, and a 240-character name. Each must survive percent-encoding in the bookmarks file.
    const std::vector<std::string> folders = {root + "50% off", root + "two  spaces #1",
                                              root + "caf\xe9 latin-1", root + std::string(240, 'x')};
    // A name that is no UTF-8 is out of QTemporaryDir's reach: the folders go by their bytes.
    const struct Remove {
        const std::vector<std::string>& folders;
        // The remover is built before any mkdir, so folders already made are removed even when a
        // later ASSERT returns early. rmdir removes only empty folders.
        ~Remove() {
            for (const std::string& folder : folders)
                ::rmdir(folder.c_str());
        }
    } remove{folders};
    QList<QByteArray> lines;
    for (const std::string& folder : folders) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
        lines << document::LocalFileUrl(folder).toEncoded();
    }
    WriteBookmarks(lines);
    prefs.SetKestFavor(false);
    prefs.SetSideBarDisc(false);
    prefs.SetSideBarFavor(true);
    NFileBrowser* pane = document.LeftBrowser();
    ASSERT_NE(pane, nullptr);
    QAbstractButton* button = pane->iFavor.data();
    auto* favourites = button->findChild<QMenu*>();
    ASSERT_NE(favourites, nullptr);
    // Each pass clicks the button, which reads the bookmarks afresh. It then picks the i-th place
    // and waits until the pane's folder, compared byte for byte, is that folder.
    for (size_t i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(folders[i]);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(favourites->actions().size(), qsizetype(folders.size()));
        // Each is there: none shows the unknown icon.
        EXPECT_TRUE(sideBar.UnknownIcons().isEmpty());
        favourites->actions().at(qsizetype(i))->trigger();
        favourites->close();
        EXPECT_TRUE(testenv::WaitUntil(
            [&] { return pane->iCurrentDirSpec && FSSpecPath(*pane->iCurrentDirSpec) == folders[i]; }, 5s));
    }
}

TEST_F(MainMenus, TheDelegatesItemsWaitForTheReadyFlagAndForWhatTheyReach) {
    ASSERT_NE(NSApplication::mainMenu(), nullptr);
    for (const char* action :
         {"ShowAbout:", "ShowPanel:", "CheckForUpdate:", "SetHelper:", "NewDocument:", "QuickConnect:", "BurnCD:",
          "GoHome:", "ShowAddrBook:", "ShowHL:", "ShowTM:", "Rendezvous:", "ShowCtC:", "ShowManual:",
          "OpenHelpAnchor:", "AskForSupport:", "ReportBugs:", "KESTonline:"})
        EXPECT_NE(Item(action), nullptr) << action;

    // Before the first windows are open nothing of the delegate's can be chosen.
    main->SetReady(false);
    // Items of the delegate are disabled while it is not ready, whatever they reach.
    for (const char* action : {"NewDocument:", "GoDesktop:", "ShowAddrBook:"})
        EXPECT_FALSE(EnabledWhenOpened(action)) << action;
    main->SetReady(true);
    for (const char* action : {"NewDocument:", "GoDesktop:", "ShowAddrBook:"})
        EXPECT_TRUE(EnabledWhenOpened(action)) << action;

    // Targets still to come: present and disabled; once registered, enabled and reached.
    EXPECT_FALSE(EnabledWhenOpened("ShowHL:"));
    EXPECT_FALSE(EnabledWhenOpened("QuickConnect:"));
    EXPECT_FALSE(EnabledWhenOpened("ShowTM:"));
    // The transfer manager is registered only after ShowTM: has been seen disabled. It is
    // unregistered again before the local double goes out of scope, since TearDown leaves iMTM
    // alone.
    TransferManagerDouble transfers;
    main->iMTM = &transfers;
    EXPECT_TRUE(EnabledWhenOpened("ShowTM:"));
    Item("ShowTM:")->trigger();
    EXPECT_EQ(transfers.shown, 1);
    main->iMTM = nullptr;
    CountingLink history;
    QuickConnectDouble quick;
    main->iHistoryWindow = &history;
    main->iQuickConnect = &quick;
    EXPECT_TRUE(EnabledWhenOpened("ShowHL:"));
    EXPECT_TRUE(EnabledWhenOpened("QuickConnect:"));
    Item("ShowHL:")->trigger();
    // The history item passes 1 to its link, and the preferences item below passes 0.
    EXPECT_EQ(history.arguments, QList<int>{1});
    // The preferences window, also by its key.
    EXPECT_FALSE(EnabledWhenOpened("ShowPanel:"));
    CountingLink preferences;
    main->iPreferences = &preferences;
    EXPECT_TRUE(EnabledWhenOpened("ShowPanel:"));
    EXPECT_EQ(Item("ShowPanel:")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    Item("ShowPanel:")->trigger();
    EXPECT_EQ(preferences.arguments, QList<int>{0});
    // TearDown does not clear iPreferences, so the test does it here.
    main->iPreferences = nullptr;
    Item("QuickConnect:")->trigger();
    // Quick connect acts on the fixture's open document.
    EXPECT_EQ(quick.documents, QList<NDocument*>{&document});
    // Only one quick-connect sheet at a time.
    main->iQuickConnOpen = true;
    EXPECT_FALSE(EnabledWhenOpened("QuickConnect:"));

    // No help page is installed with the build tree: its items cannot be chosen.
    ASSERT_TRUE(NMain::HelpPagePath().isEmpty());
    EXPECT_FALSE(EnabledWhenOpened("ShowManual:"));
    EXPECT_FALSE(main->ShowManual());

    QMenu* application = MenuOf("ShowAbout:");
    application->resize(application->sizeHint());
    Shot(application, "application-menu.png");
}

TEST_F(MainMenus, TheWebPagesComeFromOneHostAndAreHiddenWithoutIt) {
    QList<QUrl> opened;
    // Opening a page is replaced by recording its address, so the test can see which page each
    // item would open.
    main->iOpenUrl = [&](const QUrl& url) {
        opened << url;
        return true;
    };
    struct Case {
        const char* action;
        QString url;
    };
    const QString host = QStringLiteral("pages.example");
    for (const Case& c : {Case{"AskForSupport:", "http://pages.example/kestrow/support.php"},
                          Case{"ReportBugs:", "http://pages.example/kestrow/support.php"},
                          Case{"KESTonline:", "http://pages.example/kestrow"}}) {
        SCOPED_TRACE(c.action);
        // With an empty host each web item is hidden, and triggering it opens nothing.
        // EnabledWhenOpened is called only to raise the menu's update; its result is not used.
        main->iWebHost = QLatin1String("");
        EnabledWhenOpened(c.action);
        EXPECT_FALSE(Item(c.action)->isVisible());
        Item(c.action)->trigger();
        EXPECT_TRUE(opened.isEmpty());
        main->iWebHost = host;
        EnabledWhenOpened(c.action);
        EXPECT_TRUE(Item(c.action)->isVisible());
        // Support and bug reports lead to the same page; the third item opens the site's top page.
        Item(c.action)->trigger();
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened.takeFirst().toString(), c.url);
    }
}

TEST(LaunchedByProcess, OnlyTheDropletProgramHasTheDropletsCreatorCode) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString droplet = folder.filePath(QStringLiteral("kestrow-droplet"));
    // A copy of sleep runs under the droplet's program name, giving a live process whose pid can
    // stand as the parent.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), droplet));
    ASSERT_TRUE(QFile::setPermissions(droplet, QFile::ReadOwner | QFile::ExeOwner));
    QProcess parent;
    parent.start(droplet, {QStringLiteral("30")});
    ASSERT_TRUE(parent.waitForStarted(5000));
    const pid_t dropletPid = static_cast<pid_t>(parent.processId());
    struct Case {
        QString creator;
        pid_t parent;
        bool launched;
    };
    // Only the first case, the right creator with the running droplet's pid, is expected true. A
    // wrong or empty creator fails. So do the test's own pid, pid 0, and a pid with no process.
    for (const Case& c :
         {Case{"dplt", dropletPid, true}, Case{"abcd", dropletPid, false}, Case{QString(), dropletPid, false},
          Case{"dplt", getpid(), false}, Case{"dplt", 0, false}, Case{"dplt", 999999999, false}}) {
        SCOPED_TRACE(c.creator.toStdString() + " " + std::to_string(c.parent));
        EXPECT_EQ(NMain::WasLaunchedByProcess(c.creator, c.parent), c.launched);
    }
    // The test runner is no droplet.
    EXPECT_FALSE(NMain::WasLaunchedByProcess(QStringLiteral("dplt")));
    // Sleep would otherwise keep running for its 30 seconds after the test.
    parent.kill();
    parent.waitForFinished(5000);
}

} // namespace
