// The left strip's tabs and the per-window settings kept in the user defaults under the window's number, and
// the windows of those numbers reading them back: local tabs with their folders and colours, remote tabs of
// address-book servers reconnecting on a real pure-ftpd, the drawers, the frame and the split.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/tests/DocumentTestPane.h"
#include "document/tests/TestAddrBookLink.h"
#include "engine/EngineConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/WndController.h"

#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Address-book key that tests fill in book.servers, either from the running server or by hand.
const QString kServerUrl = QStringLiteral("x-kestrow-test:server/1");
// Never put into the book, so a tab naming it stands for a server that has been deleted.
const QString kGoneUrl = QStringLiteral("x-kestrow-test:server/deleted");

// One left-strip entry in its stored dictionary form. The title is a fixed placeholder, and colour
// components, expanded items and scroll positions are left out.
QVariantMap LocalTab(const QString& path, bool selected = false) {
    return {{"Type", "L"}, {"Path", path}, {"Title", "t"}, {"Selected", selected}};
}

// A remote entry: Type "R" with the server's address-book key under NABServer and the folder path
// on that server.
QVariantMap RemoteTab(const QString& url, const QString& path, bool selected = false) {
    return {
        {"Type", "R"}, {"Path", path}, {"Title", "Test server"}, {"NABServer", url}, {"Selected", selected}};
}

// Rebuilds a tab's colour from its three stored float components; a missing component reads as 0.
QColor ColorOf(const QVariantMap& tab) {
    return QColor::fromRgbF(tab.value("ColorR").toFloat(), tab.value("ColorG").toFloat(),
                            tab.value("ColorB").toFloat());
}

// Fixture shared by both test groups: a temporary folder for local tabs, a test address book
// installed as the shared one, and the documents each test opens. The documents are owned here so
// they can be destroyed on demand with windows.clear().
class SavedSettings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        NAddrBookLink::SetShared(&book);
        // Clears every per-window key for window numbers 0, 1 and 2, the only numbers these tests
        // open, so nothing saved by an earlier test or run is read back.
        for (int n = 0; n <= 2; ++n)
            for (const char* key :
                 {"TabL%1", "KSTRWindow%1", "KSTRWindow%1Key", "KSTRWindow%1Lock", "PVDrawer%1",
                  "PVDrawerWidth%1", "ABDrawer%1", "ABDrawerWidth%1", "MTMDrawer%1", "MTMDrawerHeight%1"})
                Defaults().RemoveObject(QString::fromLatin1(key).arg(n));
    }
    // Windows are destroyed before the address book is unhooked. Then the NMain counters and
    // droplet flag that tests change are put back.
    void TearDown() override {
        windows.clear();
        NAddrBookLink::SetShared(nullptr);
        NMain::Shared()->SetLastOpenedDocNumber(0);
        NMain::Shared()->iUserNewDocument = 0;
        NMain::DropletWindowFlag = false;
    }
    static UserDefaults& Defaults() { return UserDefaults::Standard(); }

    // A main window made as the launch makes the one of that number (0: one past the launch's count).
    WndController* OpenWindow(int number) {
        NMain* main = NMain::Shared();
        main->SetLastOpenedDocNumber(number);
        // After the last number is set, WhatsMyNumber is called number − 1 times before the
        // document is made: none for 1 or 0, one for 2.
        for (int i = 1; i < number; ++i)
            main->WhatsMyNumber();
        windows.push_back(std::make_unique<NDocument>());
        windows.back()->MakeWindowControllers();
        WndController* wc = windows.back()->WC();
        // Shown at once, so the geometry and drawer sizes the tests read are those of a visible
        // window.
        wc->Window()->show();
        return wc;
    }
    // mkpath also makes missing parents, so "b/inner" makes b too. The path is returned even if
    // making it failed.
    QString MakeFolder(const QString& name) const {
        EXPECT_TRUE(QDir(folder.path()).mkpath(name));
        return QDir(folder.path()).filePath(name);
    }
    // The stored list for that window number. A stored value that cannot convert to a list comes
    // back as an empty list.
    static QVariantList Stored(int number) {
        return Defaults().ObjectForKey(QStringLiteral("TabL%1").arg(number)).toList();
    }
    // The file browser of the tab at that index in a strip.
    static NFileBrowser* Pane(const NTabs& tabs, int index) { return tabs.TabAt(index)->FBrowser(); }

    QTemporaryDir folder;
    TestAddrBookLink book;
    std::vector<std::unique_ptr<NDocument>> windows;
};

using SavedTabs = SavedSettings;
using WindowSettings = SavedSettings;

// Window 1 starts with one tab at home, and three more are added: one with palette colour 6, one
// at b with its inner folder expanded, and one with a name too long for a tab. Tab 2 (b) is
// selected before storing.
TEST_F(SavedTabs, LocalTabsComeBackWithTheirFoldersColoursExpansionAndSelection) {
    const QString a = MakeFolder("a");
    const QString b = MakeFolder("b/inner");
    const QString longName = MakeFolder("a folder with a name far too long for a tab");
    WndController* wc = OpenWindow(1);
    NTabs& left = *wc->iLTab;
    ASSERT_EQ(left.Count(), 1);
    const QColor chosen = NTabs::Palette()[6];
    left.AddTab(QString(), true, a, &chosen);
    // The tab opens at b, the parent of b/inner, so inner is a row it can expand.
    NFileBrowser* bPane = left.AddTab(QString(), true, QFileInfo(b).path());
    left.AddTab(QString(), true, longName);
    bPane->ExpandRow(bPane->GetRowNamed(QStringLiteral("inner")));
    ASSERT_EQ(bPane->SaveExpandedItems(), QStringList{"inner"});
    left.SetSelectedTabIndex(2);
    // The right strip is never saved.
    wc->iRTab->AddTab(QString(), true, a);
    left.StoreTabsToPrefsAs(QStringLiteral("TabL1"));

    const QVariantList stored = Stored(1);
    // Four entries: the starting home tab, then the three added, in strip order.
    ASSERT_EQ(stored.size(), 4);
    const QVariantMap first = stored[0].toMap(), second = stored[1].toMap(), third = stored[2].toMap();
    EXPECT_EQ(first.value("Path").toString(), QDir::homePath());
    EXPECT_EQ(second.value("Path").toString(), a);
    EXPECT_EQ(ColorOf(second), chosen);
    // Index 2 is the b tab, the only one with an expanded row.
    EXPECT_EQ(third.value("ExpItems").toStringList(), QStringList{"inner"});
    for (int i = 0; i < 4; ++i) {
        const QVariantMap tab = stored[i].toMap();
        EXPECT_EQ(tab.value("Type").toString(), "L") << i;
        EXPECT_EQ(tab.value("Selected").toBool(), i == 2) << i;
        // Every local entry carries both scroll positions, and none names a server.
        EXPECT_TRUE(tab.contains("ExpItemsPosX") && tab.contains("ExpItemsPosY")) << i;
        EXPECT_FALSE(tab.contains("NABServer")) << i;
    }
    // A long title is kept as the tab shows it.
    EXPECT_EQ(stored[3].toMap().value("Title").toString(), "a folder with a name...");

    // A second window of number 1 reads back what the first one stored.
    WndController* again = OpenWindow(1);
    NTabs& restored = *again->iLTab;
    ASSERT_EQ(restored.Count(), 4);
    // The right strip comes back with only its starting tab, though a tab was added to it before
    // storing.
    EXPECT_EQ(again->iRTab->Count(), 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Pane(restored, i)->iCurrentPathString, stored[i].toMap().value("Path").toString()) << i;
        // Each restored tab has the folder and colour its entry holds.
        EXPECT_EQ(restored.TabAt(i)->Color(), ColorOf(stored[i].toMap())) << i;
    }
    EXPECT_EQ(Pane(restored, 2)->SaveExpandedItems(), QStringList{"inner"});
    // The last tab made is selected until the saved selection comes.
    EXPECT_EQ(restored.SelectedIndex(), 3);
    // The stored selection, tab 2, arrives within two seconds.
    EXPECT_TRUE(testenv::WaitUntil([&] { return restored.SelectedIndex() == 2; }, 2s));
}

// Each stored value is read by a fresh window 1, which must end with the listed local tabs and
// nothing queued for later. Entries that cannot be restored are dropped; when none are left, one
// local tab at home stands in. In the last case the dropped remote entry was the selected one, yet
// only the local tab remains.
TEST_F(SavedTabs, WhatCannotComeBackLeavesOneLocalTabAtHome) {
    const QString kept = MakeFolder("kept");
    const struct {
        const char* name;
        QVariant stored;
        QStringList paths; // of the left strip's tabs afterwards
    } cases[] = {
        {"nothing stored", QVariant(), {QDir::homePath()}},
        {"an empty list", QVariantList{}, {QDir::homePath()}},
        {"not a list", QStringLiteral("TabL"), {QDir::homePath()}},
        {"a deleted server", QVariantList{RemoteTab(kGoneUrl, "/docs")}, {QDir::homePath()}},
        {"no server named", QVariantList{RemoteTab(QString(), "/docs")}, {QDir::homePath()}},
        {"an unknown kind", QVariantList{QVariantMap{{"Type", "Z"}}}, {QDir::homePath()}},
        {"a deleted server beside a local tab",
         QVariantList{RemoteTab(kGoneUrl, "/docs", true), LocalTab(kept)},
         {kept}},
    };
    for (const auto& c : cases) {
        Defaults().SetObject(QStringLiteral("TabL1"), c.stored);
        WndController* wc = OpenWindow(1);
        QStringList paths;
        for (int i = 0; i < wc->iLTab->Count(); ++i)
            paths << Pane(*wc->iLTab, i)->iCurrentPathString;
        EXPECT_EQ(paths, c.paths) << c.name;
        EXPECT_EQ(Pane(*wc->iLTab, 0)->Type(), kPaneLocal) << c.name;
        // No delayed work is pending for the document: no connection for a dropped remote tab and
        // no selection still to come.
        EXPECT_EQ(DelayedPerform::Pending(windows.back().get()), 0) << c.name;
    }
}

// A real FTP server serves docs/guide.txt, and the address-book entry for kServerUrl is filled
// from it with /docs as its folder.
TEST_F(SavedTabs, ARemoteTabReconnectsToItsFolderWithTheNextColourAndIsSelectedAfter) {
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.MakeFolder("docs"));
    ASSERT_TRUE(server.PutFile("docs/guide.txt", "guide"));
    RecordForServer(book.servers[kServerUrl], server, "/docs");
    const QString a = MakeFolder("a");

    // Saved from a window whose remote tab, between two local ones, is selected.
    WndController* wc = OpenWindow(1);
    NTabs& left = *wc->iLTab;
    QMenu menu(QStringLiteral("ABL"));
    QAction* item = menu.addAction(QStringLiteral("Test server"));
    item->setData(kServerUrl);
    // Choosing the server from a menu item carrying its key, with Control held, adds it as a
    // selected tab in the left strip. Three entries are stored once one more local tab is added.
    windows.back()->ABChosen(item, Qt::ControlModifier);
    NFileBrowser* remote = left.SelectedTab()->FBrowser();
    // Waits up to 15 seconds until the pane is idle and the listing of /docs has arrived; the
    // server's log is printed on failure.
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return remote->iAsyncCommand == kCmdIdle && remote->GetRowNamed(QStringLiteral("guide.txt")); },
        15s))
        << server.Log();
    ASSERT_EQ(remote->iRemotePath, "/docs");
    left.AddTab(QString(), true, a);
    // Index 1 is the remote tab, between the starting home tab and a.
    left.SetSelectedTabIndex(1);
    left.StoreTabsToPrefsAs(QStringLiteral("TabL1"));
    QVariantList stored = Stored(1);
    ASSERT_EQ(stored.size(), 3);
    QVariantMap saved = stored[1].toMap();
    EXPECT_EQ(saved.value("Type").toString(), "R");
    EXPECT_EQ(saved.value("Path").toString(), "/docs");
    EXPECT_EQ(saved.value("NABServer").toString(), kServerUrl);
    // Remote entries keep no expanded items.
    EXPECT_FALSE(saved.contains("ExpItems"));
    EXPECT_EQ(saved.value("Selected").toBool(), true);
    EXPECT_EQ(stored[0].toMap().value("Selected").toBool(), false);
    EXPECT_EQ(stored[2].toMap().value("Selected").toBool(), false);
    // A colour stored with a remote tab is not the one it comes back with.
    const QColor storedColor = NTabs::Palette()[8];
    saved.insert("ColorR", storedColor.redF());
    saved.insert("ColorG", storedColor.greenF());
    saved.insert("ColorB", storedColor.blueF());
    stored[1] = saved;
    Defaults().SetObject(QStringLiteral("TabL1"), stored);
    // The first window is destroyed before another window of number 1 reads the list.
    windows.clear();

    QElapsedTimer clock;
    // Started before the window is made, so the times below count from opening.
    clock.start();
    WndController* again = OpenWindow(1);
    NDocument* document = windows.back().get();
    NTabs& restored = *again->iLTab;
    ASSERT_EQ(restored.Count(), 3);
    NFileBrowser* back = Pane(restored, 1);
    // Nothing connects while the window is being made; the connection is on its way.
    EXPECT_EQ(back->iAsyncCommand, kCmdIdle);
    // Exactly one delayed connection is queued for the document, and until it runs the last tab
    // made, a, is selected.
    EXPECT_EQ(DelayedPerform::Pending(document, QStringLiteral("DelayedConnectFtpClientForBrowser")), 1);
    EXPECT_EQ(restored.SelectedIndex(), 2);
    EXPECT_NE(restored.TabAt(1)->Color(), storedColor);
    // The remote tab takes palette colour 1, not the stored colour 8.
    EXPECT_EQ(NTabs::PaletteIndex(restored.TabAt(1)->Color()), 1);
    EXPECT_EQ(restored.TabAt(1)->Title(), "Test server");
    ASSERT_TRUE(testenv::WaitUntil([&] { return back->iAsyncCommand != kCmdIdle; }, 2s));
    const qint64 connectedAfter = clock.elapsed();
    ASSERT_TRUE(testenv::WaitUntil([&] { return restored.SelectedIndex() == 1; }, 2s));
    const qint64 selectedAfter = clock.elapsed();
    // The connection starts no sooner than 100 ms, and the selection comes no sooner than 300 ms,
    // after opening.
    EXPECT_GE(connectedAfter, 100);
    EXPECT_GE(selectedAfter, 300);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return back->iAsyncCommand == kCmdIdle && back->GetRowNamed(QStringLiteral("guide.txt")); },
        15s))
        << server.Log();
    // After reconnecting, the tab is remote again and in the stored folder.
    EXPECT_EQ(back->Type(), kPaneRemote);
    EXPECT_EQ(back->iRemotePath, "/docs");
    // Prints the measured delays to the test output.
    std::printf("remote tab: connecting after %lld ms, selected after %lld ms\n",
                static_cast<long long>(connectedAfter), static_cast<long long>(selectedAfter));
}

// Two windows are given distinct frames, splits and drawers, saved from 2 down to 1, and reopened
// with the same numbers. Each must read back only its own values.
TEST_F(WindowSettings, TwoWindowsSaveInQuitOrderAndReadTheirOwnKeysBack) {
    // NPrefs::Initialize runs only when no shared NPrefs exists yet.
    if (NPrefs::Shared() == nullptr)
        NPrefs::Initialize();
    NPrefs prefs;
    WndController* first = OpenWindow(1);
    WndController* second = OpenWindow(2);
    first->Window()->setGeometry(20, 30, 770, 480);
    second->Window()->setGeometry(10, 30, 760, 560);
    // Only the first window's split is set, and after both save, the Prefs dictionary holds that
    // window's split.
    first->RestoreSplit(400);
    first->iPVDrawer->show();
    first->Window()->resizeDocks({first->iPVDrawer}, {300}, Qt::Horizontal);
    second->iABDrawer->show();
    second->Window()->resizeDocks({second->iABDrawer}, {250}, Qt::Horizontal);
    second->TraceDrawer()->show();
    second->Window()->resizeDocks({second->TraceDrawer()}, {150}, Qt::Vertical);
    // The predicate is always false, so this just runs events for 50 ms, letting window, dock and
    // split sizes settle before they are read.
    testenv::WaitUntil([] { return false; }, 50ms);
    // A second part with width shows that RestoreSplit left both sides visible.
    ASSERT_GT(first->iSplitView->sizes()[1], 0);
    const int firstSplit = first->iSplitView->sizes()[0];
    const QRect firstFrame = first->Window()->geometry(), secondFrame = second->Window()->geometry();
    ASSERT_EQ(secondFrame, QRect(10, 30, 760, 560));
    const int pvWidth = first->iPVDrawer->width();
    const int abWidth = second->iABDrawer->width();
    const int mtmHeight = second->TraceDrawer()->height();

    // The quit saves from the window count down to 1.
    second->SaveWindowSettings(2);
    first->SaveWindowSettings(1);
    ASSERT_TRUE(prefs.Save());
    EXPECT_EQ(Defaults().DictionaryForKey(QStringLiteral("Prefs")).value("SplitState").toInt(), firstSplit);
    // Expected values per key, compared as integers so true and false read as 1 and 0. The table
    // lists no size for drawers that stayed hidden; the next test checks that those keys are
    // absent.
    const struct {
        const char* key;
        QVariant value;
    } keys[] = {{"PVDrawer1", true},         {"PVDrawerWidth1", pvWidth}, {"ABDrawer1", false},
                {"MTMDrawer1", false},       {"PVDrawer2", false},        {"ABDrawer2", true},
                {"ABDrawerWidth2", abWidth}, {"MTMDrawer2", true},        {"MTMDrawerHeight2", mtmHeight},
                {"KSTRWindow1Lock", false},  {"KSTRWindow2Lock", false}};
    for (const auto& k : keys)
        EXPECT_EQ(Defaults().ObjectForKey(QString::fromLatin1(k.key)).toLongLong(), k.value.toLongLong())
            << k.key;
    // Each window stored just its starting tab.
    EXPECT_EQ(Stored(1).size(), 1);
    EXPECT_EQ(Stored(2).size(), 1);
    // Both windows are destroyed before the numbers are opened again, so the restored values can
    // come only from the defaults.
    windows.clear();

    WndController* firstAgain = OpenWindow(1);
    WndController* secondAgain = OpenWindow(2);
    // Settle again before comparing frames and drawer sizes.
    testenv::WaitUntil([] { return false; }, 50ms);
    EXPECT_EQ(firstAgain->Window()->geometry(), firstFrame);
    EXPECT_EQ(secondAgain->Window()->geometry(), secondFrame);
    // isVisibleTo tells whether a drawer is set to show within its window, apart from whether the
    // window itself is exposed.
    EXPECT_TRUE(firstAgain->iPVDrawer->isVisibleTo(firstAgain->Window()));
    EXPECT_FALSE(firstAgain->iABDrawer->isVisibleTo(firstAgain->Window()));
    EXPECT_FALSE(firstAgain->TraceDrawer()->isVisibleTo(firstAgain->Window()));
    EXPECT_EQ(firstAgain->iPVDrawer->width(), pvWidth);
    EXPECT_FALSE(secondAgain->iPVDrawer->isVisibleTo(secondAgain->Window()));
    EXPECT_TRUE(secondAgain->iABDrawer->isVisibleTo(secondAgain->Window()));
    EXPECT_TRUE(secondAgain->TraceDrawer()->isVisibleTo(secondAgain->Window()));
    EXPECT_EQ(secondAgain->iABDrawer->width(), abWidth);
    EXPECT_EQ(secondAgain->TraceDrawer()->height(), mtmHeight);
}

// A drawer never shown has no size stored, so it opens at the same size as in a window with
// nothing stored. A drawer shown and then hidden stores the width it had.
TEST_F(WindowSettings, ADrawerNeverShownStoresNoSizeSoItStillOpensAtItsFirstSize) {
    // What the drawers open at in a window with nothing stored, once it shows.
    WndController* reference = OpenWindow(2);
    testenv::WaitUntil([] { return false; }, 50ms);
    reference->iABDrawer->show();
    reference->TraceDrawer()->show();
    testenv::WaitUntil([] { return false; }, 50ms);
    const int abWidth = reference->iABDrawer->width();
    const int traceHeight = reference->TraceDrawer()->height();
    windows.clear();

    // A window whose drawers stayed closed is saved and opened again.
    WndController* closed = OpenWindow(1);
    testenv::WaitUntil([] { return false; }, 50ms);
    // Saving with every drawer closed writes no width or height keys.
    closed->SaveWindowSettings(1);
    for (const char* key : {"PVDrawerWidth1", "ABDrawerWidth1", "MTMDrawerHeight1"})
        EXPECT_FALSE(Defaults().ObjectForKey(QString::fromLatin1(key)).isValid()) << key;
    windows.clear();
    WndController* again = OpenWindow(1);
    testenv::WaitUntil([] { return false; }, 50ms);
    again->iABDrawer->show();
    again->TraceDrawer()->show();
    testenv::WaitUntil([] { return false; }, 50ms);
    // The drawers open at exactly the sizes the reference window gave.
    EXPECT_EQ(again->iABDrawer->width(), abWidth);
    EXPECT_EQ(again->TraceDrawer()->height(), traceHeight);

    // A drawer shown and closed again keeps the width it had.
    const int shown = again->iABDrawer->width();
    again->iABDrawer->hide();
    again->SaveWindowSettings(1);
    EXPECT_EQ(Defaults().ObjectForKey(QStringLiteral("ABDrawerWidth1")).toLongLong(), shown);
}

// OpenWindow(0) with nothing stored gives the drawer width that the layout alone produces. Stored
// widths of 0 and −40 must leave that width unchanged, while the stored open state still applies.
TEST_F(WindowSettings, AWidthOfZeroOrLessKeepsTheLayoutsAndWindowZeroUsesTheKeysOfZero) {
    WndController* plain = OpenWindow(0);
    plain->iPVDrawer->show();
    testenv::WaitUntil([] { return false; }, 50ms);
    const int layoutWidth = plain->iPVDrawer->width();
    windows.clear();
    // Each width is stored under the keys of window 0, which a window opened as number 0 reads, as
    // the WindowNumber check confirms.
    for (const qint64 width : {qint64(0), qint64(-40)}) {
        Defaults().SetObject(QStringLiteral("PVDrawer0"), true);
        Defaults().SetObject(QStringLiteral("PVDrawerWidth0"), width);
        WndController* wc = OpenWindow(0);
        testenv::WaitUntil([] { return false; }, 50ms);
        ASSERT_EQ(wc->WindowNumber(), 0);
        EXPECT_TRUE(wc->iPVDrawer->isVisibleTo(wc->Window())) << width;
        EXPECT_EQ(wc->iPVDrawer->width(), layoutWidth) << width;
        windows.clear();
    }
}

// With iUserNewDocument at 1, the window gets one home tab and a closed drawer although window 1's
// keys say otherwise. The counter is reset straight after, so only that one window is affected.
TEST_F(WindowSettings, AWindowTheUserAskedForAndADropletWindowReadNothing) {
    Defaults().SetObject(QStringLiteral("PVDrawer1"), true);
    Defaults().SetObject(QStringLiteral("TabL1"),
                         QVariantList{LocalTab(MakeFolder("a")), LocalTab(MakeFolder("b"))});
    NMain::Shared()->iUserNewDocument = 1;
    WndController* asked = OpenWindow(1);
    NMain::Shared()->iUserNewDocument = 0;
    EXPECT_EQ(asked->iLTab->Count(), 1);
    EXPECT_EQ(Pane(*asked->iLTab, 0)->iCurrentPathString, QDir::homePath());
    EXPECT_FALSE(asked->iPVDrawer->isVisibleTo(asked->Window()));

    // A droplet window does not read the stored drawer state. After TabL1 is removed, saving it as
    // window 1 leaves the tab, frame and drawer keys unset.
    NMain::DropletWindowFlag = true;
    WndController* droplet = OpenWindow(1);
    ASSERT_TRUE(droplet->iDroplet);
    EXPECT_FALSE(droplet->iPVDrawer->isVisibleTo(droplet->Window()));
    Defaults().RemoveObject(QStringLiteral("TabL1"));
    droplet->SaveWindowSettings(1);
    for (const char* key : {"TabL1", "KSTRWindow1", "ABDrawer1"})
        EXPECT_FALSE(Defaults().ObjectForKey(QString::fromLatin1(key)).isValid()) << key;
}

// Each case stores a list with damaged entries. Readable entries are kept, an entry whose path is
// unusable becomes a local tab at home, and entries whose type or form is not known are dropped.
// The selection is checked once it arrives and again 350 ms later.
TEST_F(SavedTabs, DamagedDictionariesBringBackOnlyWhatTheyHold) {
    const QString a = MakeFolder("a");
    const QString b = MakeFolder("b");
    const QString file = QDir(folder.path()).filePath("plain.txt");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString gone = QDir(folder.path()).filePath("gone");
    // Copies a tab entry with the extra keys laid over it, so one field at a time can be damaged.
    const auto with = [](QVariantMap tab, const QVariantMap& extra) {
        for (auto it = extra.begin(); it != extra.end(); ++it)
            tab.insert(it.key(), it.value());
        return tab;
    };
    // NaN and ±1e300 are used as scroll positions, values no real position has.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double huge = 1e300;
    const struct {
        const char* name;
        QVariantList stored;
        QStringList paths; // of the left strip's tabs afterwards
        int selected;      // once the saved selection came
    } cases[] = {
        {"a path that is a number",
         {with(LocalTab(a), {{"Path", 42}}), LocalTab(b, true)},
         {QDir::homePath(), b},
         1},
        {"a folder that no longer exists", {LocalTab(gone, true)}, {QDir::homePath()}, 0},
        {"a path that is a file", {LocalTab(file, true)}, {QDir::homePath()}, 0},
        {"a type that is a number", {with(LocalTab(a), {{"Type", 76}}), LocalTab(b)}, {b}, 0},
        {"a lower-case type", {with(LocalTab(a), {{"Type", "l"}}), LocalTab(b)}, {b}, 0},
        {"an entry that is not a dictionary", {QStringLiteral("L"), 7, LocalTab(a, true)}, {a}, 0},
        {"two marked selected: the last wins",
         {LocalTab(a, true), LocalTab(b, true), LocalTab(a)},
         {a, b, a},
         1},
        {"selected as text",
         {LocalTab(a), with(LocalTab(b), {{"Selected", "YES"}}), LocalTab(a, true)},
         {a, b, a},
         2},
        {"expanded items of other kinds",
         {with(LocalTab(a, true), {{"ExpItems", "../.."}}),
          with(LocalTab(b), {{"ExpItems", QVariantList{1, QVariantMap{}}}})},
         {a, b},
         0},
        {"scroll positions out of range",
         {with(LocalTab(a, true), {{"ExpItemsPosX", huge}, {"ExpItemsPosY", -huge}}),
          with(LocalTab(b), {{"ExpItemsPosX", nan}, {"ExpItemsPosY", "top"}})},
         {a, b},
         0},
    };
    for (const auto& c : cases) {
        Defaults().SetObject(QStringLiteral("TabL1"), c.stored);
        WndController* wc = OpenWindow(1);
        QStringList paths;
        for (int i = 0; i < wc->iLTab->Count(); ++i)
            paths << Pane(*wc->iLTab, i)->iCurrentPathString;
        EXPECT_EQ(paths, c.paths) << c.name;
        EXPECT_TRUE(testenv::WaitUntil([&] { return wc->iLTab->SelectedIndex() == c.selected; }, 2s))
            << c.name;
        // The always-false predicate runs events for 350 ms more, after which the selection must
        // still be the same, so no later queued selection has moved it.
        testenv::WaitUntil([] { return false; }, 350ms);
        EXPECT_EQ(wc->iLTab->SelectedIndex(), c.selected) << c.name;
        // Each case's window is destroyed before the next case stores its list.
        windows.clear();
    }
}

// Components above 1, below 0, NaN or huge are not used as stored. The tab shows a palette colour,
// and storing it again writes components within 0 to 1.
TEST_F(SavedTabs, StoredColoursOutOfRangeGiveTheTabAPaletteColour) {
    const QString a = MakeFolder("a");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        double r, g, b;
    } cases[] = {{"above one", 2.0, 0.5, 0.5},
                 {"below zero", -0.5, 0.2, 0.2},
                 {"not a number", nan, 0.1, 0.1},
                 {"huge", 1e300, 1e300, 1e300}};
    for (const auto& c : cases) {
        QVariantMap tab = LocalTab(a);
        tab.insert("ColorR", c.r);
        tab.insert("ColorG", c.g);
        tab.insert("ColorB", c.b);
        Defaults().SetObject(QStringLiteral("TabL1"), QVariantList{tab});
        WndController* wc = OpenWindow(1);
        ASSERT_EQ(wc->iLTab->Count(), 1) << c.name;
        const QColor shown = wc->iLTab->TabAt(0)->Color();
        EXPECT_TRUE(shown.isValid()) << c.name;
        EXPECT_GE(NTabs::PaletteIndex(shown), 0) << c.name;
        // Storing straight back shows what a later save would write for this tab.
        wc->iLTab->StoreTabsToPrefsAs(QStringLiteral("TabL1"));
        const QVariantMap saved = Stored(1).value(0).toMap();
        for (const char* key : {"ColorR", "ColorG", "ColorB"}) {
            const double v = saved.value(key).toDouble();
            EXPECT_TRUE(v >= 0 && v <= 1) << c.name << " " << key << " " << v;
        }
        windows.clear();
    }
}

// Storing while the remote tab's connection and selection are still queued must write what was
// read. The remote entry keeps its server, deep path and selected mark, and the last local tab is
// stored unselected.
TEST_F(SavedTabs, ARemoteTabStillConnectingAtQuitKeepsItsServerFolderAndTheSavedSelection) {
    const QString a = MakeFolder("a");
    CServerInfo& record = book.servers[kServerUrl];
    // Nothing listens there: the tab never gets further than connecting.
    record.addr = "127.0.0.1:1";
    record.name = CString("Test server");
    Defaults().SetObject(QStringLiteral("TabL1"),
                         QVariantList{LocalTab(a), RemoteTab(kServerUrl, "/docs/deep", true), LocalTab(a)});
    WndController* wc = OpenWindow(1);
    ASSERT_EQ(wc->iLTab->Count(), 3);
    // The quit comes before the connection and the selection were due.
    wc->iLTab->StoreTabsToPrefsAs(QStringLiteral("TabL1"));
    const QVariantList stored = Stored(1);
    ASSERT_EQ(stored.size(), 3);
    const QVariantMap remote = stored[1].toMap();
    EXPECT_EQ(remote.value("Type").toString(), "R");
    EXPECT_EQ(remote.value("NABServer").toString(), kServerUrl);
    EXPECT_EQ(remote.value("Path").toString(), "/docs/deep");
    EXPECT_TRUE(remote.value("Selected").toBool());
    EXPECT_FALSE(stored[2].toMap().value("Selected").toBool());
    // The window goes with both still pending.
    windows.clear();
    // Runs events for 400 ms after the document is gone, past the delays at which the reconnect
    // test saw the connection and selection come. Any queued call still standing would come due in
    // this time.
    testenv::WaitUntil([] { return false; }, 400ms);
}

// Frames and drawer widths that cannot be used as stored must still give a window that meets the
// screen and is at least as wide as its minimum. The preview drawer must be open at a width inside
// the frame.
TEST_F(WindowSettings, DamagedFramesAndDrawerSizesStillOpenAWindowOnTheScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    WndController* far = OpenWindow(0);
    // 5000 pixels past the bottom-right of the primary screen's available area, so the saved frame
    // lies off the screen.
    far->Window()->setGeometry(screen.right() + 5000, screen.bottom() + 5000, 700, 500);
    // Qt's saved-geometry bytes for that frame: used whole for the off-screen case, and cut to the
    // first 12 bytes for the cut-off case.
    const QByteArray offScreen = far->Window()->saveGeometry();
    windows.clear();
    // A window with no frame of its own, for the size a damaged frame is taken as.
    const QSize fresh = OpenWindow(1)->Window()->size();
    windows.clear();
    // freshSize marks frames that cannot be read at all, where the window must take the fresh
    // size. For the off-screen frame and the drawer cases, only the screen and width checks apply.
    const struct {
        const char* name;
        const char* key;
        QVariant value;
        bool freshSize;
    } cases[] = {
        {"a frame that is text", "KSTRWindow1", QStringLiteral("{{0, 0}, {10, 10}}"), true},
        {"a frame that is a number", "KSTRWindow1", 12, true},
        {"a frame of damaged bytes", "KSTRWindow1", QByteArray("\x01\xd9\xd0\xcb\x00\x03", 6), true},
        {"a frame cut off after its header", "KSTRWindow1", offScreen.left(12), true},
        {"a frame off every screen", "KSTRWindow1", offScreen, false},
        {"a drawer far wider than any screen", "PVDrawerWidth1", qint64(1) << 40, false},
        {"a drawer width that is text", "PVDrawerWidth1", QStringLiteral("wide"), false},
    };
    for (const auto& c : cases) {
        // The preview drawer is stored open in every case, so the drawer checks always have a
        // shown drawer to measure.
        Defaults().SetObject(QStringLiteral("PVDrawer1"), true);
        Defaults().SetObject(QString::fromLatin1(c.key), c.value);
        WndController* wc = OpenWindow(1);
        testenv::WaitUntil([] { return false; }, 50ms);
        const QRect frame = wc->Window()->geometry();
        EXPECT_TRUE(frame.intersects(screen)) << c.name;
        if (c.freshSize) {
            EXPECT_EQ(frame.size(), fresh) << c.name << ": not shrunk to nothing";
        }
        EXPECT_GE(frame.width(), wc->Window()->minimumWidth()) << c.name;
        EXPECT_TRUE(wc->iPVDrawer->isVisibleTo(wc->Window())) << c.name;
        EXPECT_GT(wc->iPVDrawer->width(), 0) << c.name;
        EXPECT_LT(wc->iPVDrawer->width(), frame.width()) << c.name;
        windows.clear();
        // The damaged key is removed so the next case sees only its own.
        Defaults().RemoveObject(QString::fromLatin1(c.key));
    }
}

} // namespace
