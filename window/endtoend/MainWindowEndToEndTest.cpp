// The real main window, made as the program makes it, browsing a pure-ftpd server in its left side and the
// home folder in its right side, with tabs opened, switched and closed on the way. Screenshots of the steps
// are written into the folder KESTROW_SHOTS names, when it names one.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/tests/DocumentTestPane.h"
#include "document/tests/TestAddrBookLink.h"
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/NSApplication.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/FileRefs.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/ITPathbar.h"
#include "window/NBackFwd.h"
#include "window/NBrowserView.h"
#include "window/NDelayedButton.h"
#include "window/NFileBrowser.h"
#include "window/NFileBrowserRow.h"
#include "window/NFocusButton.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"
#include "window/endtoend/PathControlClicks.h"
#include "window/tests/OpenMainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace std::chrono_literals;
using testenv::PureFtpdServer;

// The address book's one server, known by this URL.
const QString kServerUrl = QStringLiteral("x-kestrow-test:server");

class MainWindowEndToEnd : public OpenMainWindow {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Error();
        ASSERT_TRUE(server.MakeFolder("docs"));
        ASSERT_TRUE(server.PutFile("docs/guide.txt", "guide"));
        ASSERT_TRUE(server.PutFile("welcome.txt", "welcome"));
        CServerInfo& record = book.servers[kServerUrl];
        RecordForServer(record, server, "/");
        record.shortname = CString("pure");
        NAddrBookLink::SetShared(&book);
        // The home folder holds a sub-folder to walk into.
        ASSERT_TRUE(QDir(QDir::homePath()).mkpath(QStringLiteral("projects/inner")));
        QFile notes(QDir(QDir::homePath()).filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        OpenMainWindow::SetUp();
    }
    void TearDown() override {
        CloseSheets(wc->Window());
        NAddrBookLink::SetShared(nullptr);
        UserDefaults::Standard().RemoveObject(QStringLiteral("warnExisting"));
    }

    NTabs& Left() const { return *wc->iLTab; }
    NTabs& Right() const { return *wc->iRTab; }
    NFileBrowser* LeftPane() const { return Left().SelectedTab()->FBrowser(); }
    NFileBrowser* RightPane() const { return Right().SelectedTab()->FBrowser(); }

    // The left pane's address-book menu with its one server, chosen as a click chooses it.
    void ChooseServer(Qt::KeyboardModifiers keys, NDocument* in = nullptr) {
        QMenu menu(QStringLiteral("ABL"));
        QAction* item = menu.addAction(QStringLiteral("Test server"));
        item->setData(kServerUrl);
        item->setProperty("tag", 0);
        (in ? in : &document)->ABChosen(item, keys);
    }
    static bool Idle(const NFileBrowser* pane) {
        return pane->iAsyncCommand == kCmdIdle && !pane->IsLocked();
    }
    static QString Selected(const NFileBrowser* pane) {
        return pane->SelectedRow() ? pane->SelectedRow()->RelativePath() : QString();
    }
    static QStringList ComboItems(const QComboBox* combo) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        return items;
    }
    QString StopImage() const { return wc->iStopDiscBtn->property("imageName").toString(); }
    // A real double click on the row, as the mouse makes it.
    static void DoubleClickRow(NFileBrowser* pane, const char* name) {
        NTypeHeadOutline* view = pane->iBrowserTab->Outline();
        const int index = pane->GetRowIndexNamed(QString::fromUtf8(name));
        ASSERT_GE(index, 0) << name;
        DoubleClickRowAt(view, index);
    }
    // Drags the split's divider by the mouse, dx points to the right.
    void MoveDivider(int dx) {
        QSplitterHandle* handle = wc->iSplitView->handle(1);
        const QPointF at(handle->width() / 2.0, handle->height() / 2.0);
        const QPointF to(at.x() + dx, at.y());
        QMouseEvent press(QEvent::MouseButtonPress, at, handle->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent move(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, to, handle->mapToGlobal(to), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        for (QMouseEvent* event : {&press, &move, &release})
            QApplication::sendEvent(handle, event);
    }
    void Shot(const char* name, const WndController* of = nullptr) const {
        ShotOf((of ? of : wc)->Window(), name);
    }
    void ShotOf(QWidget* widget, const char* name) const {
        const QString folder = qEnvironmentVariable("KESTROW_SHOTS");
        if (folder.isEmpty() || widget == nullptr)
            return;
        QDir().mkpath(folder);
        QApplication::processEvents();
        widget->grab().save(QDir(folder).filePath(QString::fromLatin1(name)));
    }

    PureFtpdServer server;
    TestAddrBookLink book;
};

TEST_F(MainWindowEndToEnd, BrowsesAServerAndTheHomeFolderInTabsOfTheRealWindow) {
    // 1. The server chosen from the left pane's address-book menu: logged in, the root listed with ".."
    // selected; the stop button shows while the listing runs, the disconnect button once it is over.
    ChooseServer(Qt::NoModifier);
    NFileBrowser* remote = LeftPane();
    EXPECT_EQ(StopImage(), "mainStop");
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(remote) && remote->GetRowNamed(QStringLiteral("docs")) != nullptr; }, 15s))
        << server.Log();
    EXPECT_EQ(remote->Type(), kPaneRemote);
    EXPECT_EQ(remote->iRemotePath, "/");
    // pure-ftpd lists no "..": the first row stands in for it.
    EXPECT_EQ(remote->iSelectRemoteOn, "..");
    EXPECT_EQ(Selected(remote), remote->FileRowAtIndex(0)->RelativePath());
    EXPECT_EQ(wc->Title(), "FTP: Test server");
    EXPECT_EQ(Left().SelectedTab()->Title(), "pure");
    EXPECT_EQ(StopImage(), "mainDisc");
    const QString transcript = wc->iTextView1->toPlainText();
    EXPECT_TRUE(transcript.contains("230")) << transcript.toStdString();
    EXPECT_TRUE(transcript.contains("PASS")) << transcript.toStdString();
    EXPECT_FALSE(transcript.contains(QString::fromStdString(server.Password()))) << transcript.toStdString();
    Shot("1-connected.png");

    // 2. Into "docs" by a real double click.
    DoubleClickRow(remote, "docs");
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            return Idle(remote) && remote->iRemotePath == "/docs" &&
                   remote->GetRowNamed(QStringLiteral("guide.txt"));
        },
        15s));
    EXPECT_EQ(Selected(remote), remote->FileRowAtIndex(0)->RelativePath());
    EXPECT_EQ(ComboItems(Left().SelectedTab()->iCombo), (QStringList{"docs", "/"}));
    Shot("2-docs.png");

    // 3. The up button: the root again, with the folder just left selected.
    Left().SelectedTab()->iUp->click();
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(remote) && remote->iRemotePath == "/" && Selected(remote) == "docs"; }, 15s));

    // 4. A file put on the server appears after the refresh button.
    ASSERT_TRUE(server.PutFile("fresh.txt", "fresh"));
    ASSERT_TRUE(wc->iRefreshBtn->isEnabled());
    wc->iRefreshBtn->click();
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(remote) && remote->GetRowNamed(QStringLiteral("fresh.txt")) != nullptr; }, 15s));
    Shot("4-refreshed.png");

    // 5. The right side opened by the divider shows the home folder; a file made there appears by itself,
    // and into a sub-folder and up again selects that sub-folder.
    ASSERT_EQ(wc->iSplitView->sizes()[1], 0);
    MoveDivider(-480);
    ASSERT_GT(wc->iSplitView->sizes()[1], 300);
    NFileBrowser* local = RightPane();
    EXPECT_EQ(local->iCurrentPathString, QDir::homePath());
    {
        QFile made(QDir(QDir::homePath()).filePath(QStringLiteral("made-here.txt")));
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(testenv::WaitUntil([&] { return local->GetRowNamed(QStringLiteral("made-here.txt")); }, 10s))
        << testing::PrintToString(RowNames(*local)) << local->iCurrentPathString.toStdString();
    DoubleClickRow(local, "projects");
    ASSERT_TRUE(
        testenv::WaitUntil([&] { return local->GetRowNamed(QStringLiteral("inner")) != nullptr; }, 5s));
    Shot("5-local.png");
    Right().SelectedTab()->iUp->click();
    ASSERT_TRUE(testenv::WaitUntil([&] { return Selected(local) == "projects"; }, 5s));
    EXPECT_EQ(local->iCurrentPathString, QDir::homePath());

    // 6. A local tab from the left strip's tab list, then the remote tab again from the same list.
    std::unique_ptr<QMenu> menu(Left().GetButtonMenuFor());
    QAction* newTab = nullptr;
    for (QAction* item : menu->actions())
        if (item->text() == LoadLocalized("NewTab"))
            newTab = item;
    ASSERT_NE(newTab, nullptr);
    newTab->trigger();
    ASSERT_EQ(Left().Count(), 2);
    EXPECT_EQ(LeftPane()->Type(), kPaneLocal);
    NFileBrowser* secondTab = LeftPane();
    menu.reset(Left().GetButtonMenuFor());
    menu->actions()[0]->trigger();
    ASSERT_EQ(LeftPane(), remote);
    // Closing it while a listing runs asks first; No keeps it.
    wc->iRefreshBtn->click();
    ASSERT_NE(remote->iAsyncCommand, kCmdIdle);
    wc->CloseTab();
    EXPECT_TRUE(SheetText(wc->Window()).contains(LoadLocalized("MsgQuit")));
    CloseSheets(wc->Window(), kQuestionCancel);
    EXPECT_EQ(Left().Count(), 2);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(remote); }, 15s));
    // With only the keep-alive running it closes at once, disconnected, and the local tab is selected.
    document.BeginAsyncCommand(kCmdNoop, nullptr, remote);
    ASSERT_EQ(remote->iAsyncCommand, kCmdNoop);
    wc->CloseTab();
    EXPECT_EQ(NSApplication::attachedSheet(wc->Window()), nullptr);
    EXPECT_EQ(Left().Count(), 1);
    EXPECT_EQ(LeftPane(), secondTab);
    EXPECT_EQ(document.LeftBrowser(), secondTab);
    EXPECT_EQ(wc->Title(), wc->windowTitleForDocumentDisplayName(QString()));
}

TEST_F(MainWindowEndToEnd, TheCommandKeyOpensTheServerInANewTabAndLocalFoldersOpenBesideARemotePane) {
    NFileBrowser* home = LeftPane();
    ChooseServer(Qt::ControlModifier);
    ASSERT_EQ(Left().Count(), 2);
    NFileBrowser* remote = LeftPane();
    ASSERT_NE(remote, home);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(remote) && remote->GetRowNamed(QStringLiteral("docs")) != nullptr; }, 15s))
        << server.Log();
    EXPECT_EQ(home->Type(), kPaneLocal);
    EXPECT_EQ(Left().TabAt(0)->Title(), QFileInfo(QDir::homePath()).fileName());

    // A local folder shown while the remote pane is selected gets a new local tab.
    const QString projects = QDir(QDir::homePath()).filePath(QStringLiteral("projects"));
    FSSpec folder{};
    ASSERT_EQ(FSMakeFSSpec(QDir::homePath().toUtf8().constData(), "projects", &folder), noErr);
    NFileBrowser* shown = NMain::Shared()->OpenLocalFolder(&folder, &document);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(Left().Count(), 3);
    EXPECT_EQ(shown, LeftPane());
    EXPECT_EQ(shown->Type(), kPaneLocal);
    EXPECT_EQ(shown->iCurrentPathString, projects);
    EXPECT_EQ(remote->Type(), kPaneRemote);
    // A file shown while that local pane is selected: the same pane lists the file's folder, ".." selected.
    FSSpec file{};
    ASSERT_EQ(FSMakeFSSpec(QDir::homePath().toUtf8().constData(), "notes.txt", &file), noErr);
    EXPECT_EQ(NMain::Shared()->OpenLocalFolder(&file, &document), shown);
    EXPECT_EQ(Left().Count(), 3);
    EXPECT_EQ(shown->iCurrentPathString, QDir::homePath());
    EXPECT_EQ(Selected(shown), shown->FileRowAtIndex(0)->RelativePath());
    // Nothing at the path, or no document: nothing.
    FSSpec missing{};
    ASSERT_EQ(FSMakeFSSpec(projects.toUtf8().constData(), "absent", &missing), noErr);
    EXPECT_EQ(NMain::Shared()->OpenLocalFolder(&missing, &document), nullptr);
    EXPECT_EQ(NMain::Shared()->OpenLocalFolder(&folder, nullptr), nullptr);
    EXPECT_EQ(Left().Count(), 3);
}

TEST_F(MainWindowEndToEnd, BackForwardTheirHoldMenusThePathBarAndThePopUpMoveBothKindsOfPane) {
    // A local pane goes A, B, C by double clicks.
    const QString a = QDir(QDir::homePath()).filePath(QStringLiteral("walk"));
    const QString b = a + "/b", c = b + "/c";
    ASSERT_TRUE(QDir().mkpath(c + "/deep"));
    NBrowserView* tab = Left().SelectedTab();
    NFileBrowser* local = tab->FBrowser();
    wc->DisplayPwdOnWindow();
    for (const char* name : {"walk", "b", "c"}) {
        // The home folder was listed before "walk" was made: its row comes with the folder's watcher.
        ASSERT_TRUE(testenv::WaitUntil([&] { return local->GetRowNamed(QString::fromLatin1(name)); }, 5s))
            << name;
        DoubleClickRow(local, name);
    }
    ASSERT_EQ(local->iCurrentPathString, c);
    EXPECT_EQ(tab->iPath->pathComponentCells().back()->title(), "c");
    ShotOf(tab->iPath, "pathbar-local.png");

    // Back twice shows A, Forward B, and the Forward button's hold menu jumps to C.
    ASSERT_TRUE(tab->iBack->isEnabled());
    EXPECT_FALSE(tab->iFwd->isEnabled());
    QTest::mouseClick(tab->iBack, Qt::LeftButton);
    QTest::mouseClick(tab->iBack, Qt::LeftButton);
    EXPECT_EQ(local->iCurrentPathString, a);
    EXPECT_EQ(tab->iCombo->itemText(0), "walk");
    QTest::mouseClick(tab->iFwd, Qt::LeftButton);
    EXPECT_EQ(local->iCurrentPathString, b);
    QTest::mousePress(tab->iBack, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tab->iBack->ShownMenu() && tab->iBack->ShownMenu()->isVisible(); }, 3000));
    ShotOf(tab->iBack->ShownMenu(), "back-menu.png");
    EXPECT_EQ(tab->iBack->ShownMenu()->actions().front()->text(), a);
    tab->iBack->ShownMenu()->close();
    QTest::mouseRelease(tab->iBack, Qt::LeftButton);
    EXPECT_EQ(local->iCurrentPathString, b); // the release after the menu takes no step
    QTest::mousePress(tab->iFwd, Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return tab->iFwd->ShownMenu() && tab->iFwd->ShownMenu()->isVisible(); }, 3000));
    QMenu* ahead = tab->iFwd->ShownMenu();
    ASSERT_EQ(ahead->actions().size(), 1);
    EXPECT_EQ(ahead->actions()[0]->text(), c);
    ahead->actions()[0]->trigger();
    ahead->close();
    QTest::mouseRelease(tab->iFwd, Qt::LeftButton);
    EXPECT_EQ(local->iCurrentPathString, c);
    EXPECT_FALSE(tab->iFwd->isEnabled());

    // A parent segment of the path bar, then a parent item of the pop-up.
    ClickSegment(tab->iPath, "walk");
    EXPECT_EQ(local->iCurrentPathString, a);
    EXPECT_EQ(tab->iPath->pathComponentCells().back()->title(), "walk");
    EXPECT_EQ(tab->iCombo->itemText(0), "walk");
    DoubleClickRow(local, "b");
    ChooseInPopUp(tab->iCombo, QFileInfo(QDir::homePath()).fileName());
    EXPECT_EQ(local->iCurrentPathString, QDir::homePath());
    EXPECT_EQ(tab->iCombo->itemText(0), QFileInfo(QDir::homePath()).fileName());
    EXPECT_EQ(Selected(local), "walk"); // the folder that leads back

    // A remote pane into a folder; back, forward, then its root from the bar.
    ChooseServer(Qt::ControlModifier);
    NBrowserView* remoteTab = Left().SelectedTab();
    NFileBrowser* remote = remoteTab->FBrowser();
    ASSERT_NE(remote, local);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(remote) && remote->GetRowNamed(QStringLiteral("docs")) != nullptr; }, 15s))
        << server.Log();
    DoubleClickRow(remote, "docs");
    ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(remote) && remote->iRemotePath == "/docs"; }, 15s));
    EXPECT_EQ(ComboItems(remoteTab->iCombo), (QStringList{"docs", "/"}));
    ShotOf(remoteTab->iPath, "pathbar-remote.png");
    QTest::mouseClick(remoteTab->iBack, Qt::LeftButton);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(remote) && remote->iRemotePath == "/" && remote->GetRowNamed("welcome.txt"); },
        15s));
    QTest::mouseClick(remoteTab->iFwd, Qt::LeftButton);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(remote) && remote->iRemotePath == "/docs" && remote->GetRowNamed("guide.txt"); },
        15s));
    ClickSegment(remoteTab->iPath, "/");
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(remote) && remote->iRemotePath == "/" && remote->GetRowNamed("welcome.txt"); },
        15s));
    EXPECT_EQ(ComboItems(remoteTab->iCombo), QStringList{"/"});
    Shot("6-history.png");

    // The bar of a folder inside an archive, for its picture only.
    QFile zip(a + "/photos.zip");
    ASSERT_TRUE(zip.open(QIODevice::WriteOnly));
    zip.close();
    wc->FillZipFolderInCombo(remoteTab->iPath, zip.fileName(), "2024/summer/", nullptr);
    ShotOf(remoteTab->iPath, "pathbar-archive.png");
}

TEST_F(MainWindowEndToEnd, TheNextRunOpensTheWindowAsItWasLeftWithTheServerReconnectedInItsFolder) {
    // The program's own windows, opened by its launch and saved by its quit; the fixture's stays aside.
    NMain* main = NMain::Shared();
    main->RemoveDocument(&document);
    wc->Window()->hide();
    if (NPrefs::Shared() == nullptr)
        NPrefs::Initialize();
    NPrefs prefs;
    UserDefaults& defaults = UserDefaults::Standard();
    defaults.SetObject(QStringLiteral("OpenedWindows"), 1);
    const auto launch = [&] {
        main->SetLastOpenedDocNumber(
            static_cast<int>(defaults.IntegerForKey(QStringLiteral("OpenedWindows"))));
        main->StartFirstNewDocument();
        const QList<NDocument*> windows = main->MainWindowsFrontToBack();
        return windows.size() == 1 ? windows.first()->WC() : nullptr;
    };
    const auto quit = [&] {
        ASSERT_EQ(main->ApplicationShouldTerminate(), NMain::TerminateReply::Now);
        main->ApplicationWillTerminate();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        main->SetReady(false);
        main->iTerminated = false;
    };
    const QString projects = QDir(QDir::homePath()).filePath(QStringLiteral("projects"));

    // 1. A local tab in "projects", the server in a new tab and into "docs", two drawers open; then quit.
    WndController* first = launch();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->WindowNumber(), 1);
    first->Window()->setGeometry(30, 40, 740, 560);
    first->iLTab->AddTab(QString(), true, projects);
    ChooseServer(Qt::ControlModifier, first->Document());
    NFileBrowser* remote = first->iLTab->SelectedTab()->FBrowser();
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(remote) && remote->GetRowNamed(QStringLiteral("docs")) != nullptr; }, 15s))
        << server.Log();
    DoubleClickRow(remote, "docs");
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(remote) && remote->GetRowNamed(QStringLiteral("guide.txt")) != nullptr; }, 15s));
    first->iPVDrawer->show();
    first->TraceDrawer()->show();
    first->Window()->resizeDocks({first->TraceDrawer()}, {140}, Qt::Vertical);
    testenv::WaitUntil([] { return false; }, 50ms);
    const QRect frame = first->Window()->geometry();
    const int traceHeight = first->TraceDrawer()->height();
    Shot("restore-1-quitting.png", first);
    quit();
    EXPECT_EQ(defaults.IntegerForKey(QStringLiteral("OpenedWindows")), 1);

    // 2. The next run: the same frame and drawers, the three left tabs, the server tab selected and listing
    // "docs" again.
    WndController* second = launch();
    ASSERT_NE(second, nullptr);
    NTabs& left = *second->iLTab;
    ASSERT_EQ(left.Count(), 3);
    EXPECT_EQ(left.TabAt(0)->FBrowser()->iCurrentPathString, QDir::homePath());
    EXPECT_EQ(left.TabAt(1)->FBrowser()->iCurrentPathString, projects);
    NFileBrowser* back = left.TabAt(2)->FBrowser();
    EXPECT_EQ(left.TabAt(2)->Title(), "pure");
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            return Idle(back) && back->iRemotePath == "/docs" &&
                   back->GetRowNamed(QStringLiteral("guide.txt"));
        },
        15s))
        << server.Log();
    EXPECT_EQ(left.SelectedIndex(), 2);
    EXPECT_EQ(second->Window()->geometry(), frame);
    EXPECT_TRUE(second->iPVDrawer->isVisibleTo(second->Window()));
    EXPECT_FALSE(second->iABDrawer->isVisibleTo(second->Window()));
    EXPECT_TRUE(second->TraceDrawer()->isVisibleTo(second->Window()));
    EXPECT_EQ(second->TraceDrawer()->height(), traceHeight);
    Shot("restore-2-restored.png", second);
    quit();
    main->SetLastOpenedDocNumber(0);
}

TEST_F(MainWindowEndToEnd, AnUploadOntoAnExistingFileAsksOnTheOverwriteSheetAndDoesWhatWasAnswered) {
    UserDefaults::Standard().SetObject(QStringLiteral("warnExisting"), true);
    ChooseServer(Qt::NoModifier);
    NFileBrowser* remote = LeftPane();
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(remote) && remote->GetRowNamed(QStringLiteral("welcome.txt")) != nullptr; }, 15s))
        << server.Log();
    const QString path = QDir(QDir::homePath()).filePath(QStringLiteral("welcome.txt"));
    const QByteArray ours = "a longer welcome from here";
    QFile local(path);
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write(ours);
    local.close();
    const QDir root(QString::fromStdString(server.Root()));
    const auto onServer = [&root](const char* name) {
        QFile file(root.filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    };
    struct Case {
        const char* button;
        const char* newName; // typed into the sheet's name field first
        QByteArray welcome;  // welcome.txt on the server afterwards
        const char* other;   // a second file the answer made, or nullptr
    };
    const Case cases[] = {
        {"iSkipBt", nullptr, "welcome", nullptr},
        {"iReplaceBt", "welcome-2.txt", "welcome", "welcome-2.txt"},
        {"iReplaceBt", nullptr, ours, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.button << " " << (c.newName ? c.newName : ""));
        ASSERT_TRUE(server.PutFile("welcome.txt", "welcome"));
        // The pane's upload command: a header (binary), then the local file.
        CFileInfoList list;
        list.Add(
            new FileInfoClass("", 2, 0, static_cast<const UTCDateTime*>(nullptr), nullptr, nullptr, nullptr));
        FSSpec spec;
        FSMakeFSSpec(PathParent(path.toStdString()).c_str(), "welcome.txt", &spec);
        list.Add(new FileInfoClass(&spec, spec.name.c_str(), local.size(), 0,
                                   static_cast<const UTCDateTime*>(nullptr), "", 0));
        ASSERT_TRUE(document.BeginAsyncCommand(kCmdUpload, &list, remote));
        ASSERT_TRUE(
            testenv::WaitUntil([&] { return NSApplication::attachedSheet(wc->Window()) != nullptr; }, 15s))
            << server.Log();
        QDialog* sheet = NSApplication::attachedSheet(wc->Window());
        EXPECT_EQ(sheet->objectName(), "QuestionOW");
        EXPECT_TRUE(sheet->findChild<QLabel*>("iMessage")->text().contains("welcome.txt"));
        EXPECT_EQ(sheet->findChild<QLabel*>("iMessage1")->text(), "Local");
        EXPECT_EQ(sheet->findChild<QLabel*>("iMessage2")->text(), "Remote");
        EXPECT_NE(sheet->findChild<QLabel*>("iSize1")->text(), sheet->findChild<QLabel*>("iSize2")->text());
        if (c.newName == nullptr && c.welcome == ours)
            Shot("overwrite-sheet.png");
        if (c.newName) {
            auto* field = sheet->findChild<QLineEdit*>("iNewName");
            ASSERT_NE(field, nullptr);
            field->selectAll();
            QTest::keyClicks(field, QString::fromLatin1(c.newName));
        }
        sheet->findChild<QPushButton*>(c.button)->click();
        ASSERT_TRUE(testenv::WaitUntil([&] { return Idle(remote); }, 15s)) << server.Log();
        EXPECT_EQ(NSApplication::attachedSheet(wc->Window()), nullptr);
        EXPECT_EQ(onServer("welcome.txt"), c.welcome);
        if (c.other)
            EXPECT_EQ(onServer(c.other), ours);
    }
}

} // namespace
