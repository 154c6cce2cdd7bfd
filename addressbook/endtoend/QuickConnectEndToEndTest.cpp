// Quick connect in the real main window: from the File menu to a pure-ftpd, and FTP servers announced with
// avahi-publish reaching the sheet's pop-up and, from the Bonjour window, a prefilled sheet. The store is a
// real one in a folder of the test's own.
#include "addressbook/NQuickConn.h"
#include "addressbook/tests/NNewAddrBookWindowTestSupport.h"

#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "engine/ftp/CFtpClient.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/defaults/UserDefaults.h"
#include "testenv/support/AvahiDaemon.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/NRendezvous.h"
#include "window/NTabs.h"
#include "window/WndController.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

namespace {

using namespace std::chrono_literals;
using testenv::AvahiDaemon;
using testenv::WaitUntil;

// Evaluated during static initialization, so the call that sets up the shared avahi daemon is made
// before the first test of this file starts.
const bool avahiDaemon = testenv::UseSharedAvahiDaemon();

// Each test starts from a main window whose File menu can reach the quick-connect sheet, with the
// app marked ready. TearDown undoes SetUp's steps in reverse order.
class QuickConnectWindow : public NNewAddrBookWindowTest {
protected:
    void SetUp() override {
        NNewAddrBookWindowTest::SetUp();
        // The shared preferences are created only when no test before this one in the process has
        // made them.
        if (NPrefs::Shared() == nullptr)
            NPrefs::Initialize();
        // Clears the stored "QuickSelection" value, so a value left by an earlier test does not
        // shape this test's sheet.
        UserDefaults::Standard().RemoveObject(QStringLiteral("QuickSelection"));
        Open();
        main->SetReady(true);
        // The quick-connect link is set before the window opens and is dropped again in TearDown,
        // after the window is closed.
        main->iQuickConnect = NQuickConn::Link();
        // Wrapping the helper in ASSERT_NO_FATAL_FAILURE makes SetUp stop here when opening the
        // window failed inside it.
        ASSERT_NO_FATAL_FAILURE(OpenMainWindow());
    }
    void TearDown() override {
        // The Bonjour window is a window of its own, so it is closed first, while the main window
        // still exists.
        if (NRendezvous* window = NRendezvous::Shown())
            window->Window()->close();
        // The result is not checked: after 2 s teardown goes on whether or not the window has
        // gone.
        WaitUntil([] { return NRendezvous::Shown() == nullptr; }, 2s);
        main->iRendezvousWindow = nullptr;
        CloseMainWindow();
        main->iQuickConnect = nullptr;
        main->SetReady(false);
        NNewAddrBookWindowTest::TearDown();
    }
    // Searches every QAction under the menu bar for a "kestrowAction" property equal to the
    // selector text, such as "QuickConnect:", and returns the first match. Callers that trigger
    // the result without checking it rely on the action being present.
    QAction* Item(const char* action) const {
        for (QAction* item : wc->Window()->menuBar()->findChildren<QAction*>())
            if (item->property("kestrowAction").toString() == QLatin1String(action))
                return item;
        return nullptr;
    }
    // The quick-connect sheet shown over the window, once its lists are filled; null when none comes.
    NQuickConn* ShownSheet() const {
        NQuickConn* found = nullptr;
        WaitUntil(
            [&] {
                // Polls for up to 5 s. Only visible panels named "QuickConnSheet" count, and if
                // several such panels hold a sheet, the last one found wins.
                for (auto* panel : wc->Window()->findChildren<SheetPanel*>(QStringLiteral("QuickConnSheet")))
                    if (panel->isVisible())
                        for (QObject* child : panel->children())
                            if (auto* sheet = dynamic_cast<NQuickConn*>(child))
                                found = sheet;
                return found != nullptr;
            },
            5s);
        // The predicate is always false, so this is a plain pause of twice sInitDelay that lets
        // the sheet's delayed filling finish before the test types. The pause is taken even when
        // no sheet was found.
        WaitUntil([] { return false; }, 2 * NQuickConn::sInitDelay);
        return found;
    }
    static QPushButton* Button(NQuickConn* sheet, const char* name) {
        // Looks the button up by object name in the sheet's window, for example "iOKBt", and gives
        // null when there is none.
        return sheet->Window()->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    NFileBrowser* Left() const { return wc->iLTab->SelectedTab()->FBrowser(); }
    // The group's entries as stored, and as the open sheet has them with its own new ones.
    int QuickCount() const { return int(Group(ab::kGroupQuickConnect).children().size()); }
    static int SheetCount(const NQuickConn* sheet) {
        // Counts the rows the sheet's server controller arranges, which can exceed QuickCount()
        // while new entries are still unsaved.
        return int(sheet->iServerController.arrangedObjects().size());
    }

    // Captured when the fixture is constructed. SetUp and TearDown change its readiness and links.
    NMain* main = NMain::Shared();
};

TEST_F(QuickConnectWindow, FromTheFileMenuToPureFtpdAndTheServerIsOfferedAgain) {
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("quick-hello.txt", "hello"));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.Port());

    // Checked before the trigger because Item() gives null for an unknown selector, and the next
    // line dereferences it.
    ASSERT_NE(Item("QuickConnect:"), nullptr);
    Item("QuickConnect:")->trigger();
    NQuickConn* sheet = ShownSheet();
    ASSERT_NE(sheet, nullptr);
    // The flag is on while the sheet is up and, as the check after OK shows, off again once OK
    // dismisses it.
    EXPECT_TRUE(main->iQuickConnOpen);
    Button(sheet, "iNewServer")->click();
    QTest::keyClicks(sheet->iHost->lineEdit(), address);
    QTest::keyClicks(sheet->iUser, QString::fromStdString(server.User()));
    QTest::keyClicks(sheet->iPassword, QString::fromStdString(server.Password()));
    Button(sheet, "iOKBt")->click();
    EXPECT_FALSE(main->iQuickConnOpen);

    NFileBrowser* left = Left();
    ASSERT_TRUE(
        WaitUntil([&] { return left->GetRowNamed(QStringLiteral("quick-hello.txt")) != nullptr; }, 15s))
        << server.Log();
    EXPECT_EQ(left->Type(), kPaneRemote);
    // A successful quick connection leaves exactly one stored entry in the Quick Connect group.
    EXPECT_EQ(QuickCount(), 1);

    // The kept server is on disk and comes back in the host box, chosen.
    Open();
    // The count is read again after Open(), which shows the entry is still stored, not only held
    // by the sheet just closed.
    EXPECT_EQ(QuickCount(), 1);
    Item("QuickConnect:")->trigger();
    sheet = ShownSheet();
    ASSERT_NE(sheet, nullptr);
    // findText at 0 or above means the address is one of the host box's items; the next check
    // requires it to be the chosen one as well.
    EXPECT_GE(sheet->iHost->findText(address), 0);
    EXPECT_EQ(sheet->iHost->currentText(), address);
    EXPECT_EQ(sheet->iUser->text(), QString::fromStdString(server.User()));
    Button(sheet, "iCancelBt")->click();
    // Cancelling neither adds nor removes a stored entry.
    EXPECT_EQ(QuickCount(), 1);
}

TEST_F(QuickConnectWindow, AddressesAsUsersTypeThemEachOpenANewTabAndAClosedPortLeavesTheWindowUsable) {
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("quick-hello.txt", "hello"));
    const QString port = QString::number(server.Port());
    NTabs* tabs = wc->iLTab;
    // The lambda returns false only when no sheet appears. The modifiers go with the OK click, and
    // Ctrl is what makes each connection below open a new tab.
    const auto quick = [&](const QString& address, Qt::KeyboardModifiers modifiers) {
        Item("QuickConnect:")->trigger();
        NQuickConn* sheet = ShownSheet();
        if (sheet == nullptr)
            return false;
        Button(sheet, "iNewServer")->click();
        QTest::keyClicks(sheet->iHost->lineEdit(), address);
        QTest::keyClicks(sheet->iUser, QString::fromStdString(server.User()));
        QTest::keyClicks(sheet->iPassword, QString::fromStdString(server.Password()));
        QTest::mouseClick(Button(sheet, "iOKBt"), Qt::LeftButton, modifiers);
        return true;
    };
    int made = 0;
    for (const QString& address :
         {"127.0.0.1:" + port, " 127.0.0.1:" + port + " ", "127.0.0.1:" + port + "/"}) {
        SCOPED_TRACE(address.toStdString());
        const int before = tabs->Count();
        ASSERT_TRUE(quick(address, Qt::ControlModifier));
        ++made;
        // Exactly one new tab per connection, within 5 s. The pane checked next is the selected
        // tab, which is the one just opened.
        ASSERT_TRUE(WaitUntil([&] { return tabs->Count() == before + 1; }, 5s));
        NFileBrowser* pane = tabs->SelectedTab()->FBrowser();
        EXPECT_TRUE(
            WaitUntil([&] { return pane->GetRowNamed(QStringLiteral("quick-hello.txt")) != nullptr; }, 15s))
            << server.Log();
        // Stored entries grow by one per attempt: 1, 2 and then 3 after the loop.
        EXPECT_EQ(QuickCount(), made);
    }

    // Nothing listens here any more: the failure is told, the record stays, and the sheet opens again.
    server.Stop();
    // NoModifier, so this attempt does not ask for a new tab.
    ASSERT_TRUE(quick("127.0.0.1:" + port, Qt::NoModifier));
    ++made;
    EXPECT_TRUE(WaitUntil([&] { return NSApplication::attachedSheet(wc->Window()) != nullptr; }, 15s));
    // Up to three sheets are dismissed in turn. Each is answered with its enabled tag-1 button
    // when it is a SheetPanel that has one, and the wait for it to go is capped at 5 s.
    for (int i = 0; i < 3; ++i)
        if (QDialog* alert = NSApplication::attachedSheet(wc->Window())) {
            if (auto* panel = dynamic_cast<SheetPanel*>(alert); panel && panel->EnabledButtonWithTag(1))
                panel->EnabledButtonWithTag(1)->click();
            WaitUntil([&] { return NSApplication::attachedSheet(wc->Window()) != alert; }, 5s);
        }
    // The failed attempt is stored too, so made is now 4.
    EXPECT_EQ(QuickCount(), made);
    Item("QuickConnect:")->trigger();
    NQuickConn* sheet = ShownSheet();
    ASSERT_NE(sheet, nullptr);
    // The host box offers one item per stored entry (4 here), so no two spellings were merged into
    // one item.
    EXPECT_EQ(sheet->iHost->count(), made);
    Button(sheet, "iCancelBt")->click();
}

// With the right side in use, the connection replaces what that side shows; the left side keeps its folder.
TEST_F(QuickConnectWindow, TheConnectionOpensInThePaneInUse) {
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("quick-hello.txt", "hello"));
    wc->RestoreSplit(0);
    NFileBrowser* left = Left();
    NFileBrowser* right = wc->iRTab->SelectedTab()->FBrowser();
    QTreeView* list = right->Browser();
    // The right list must be on screen before it is clicked, or the click would not reach it.
    ASSERT_TRUE(WaitUntil([&] { return list->isVisible(); }, 2s));
    // Activating the window first lets the click give focus, which is what changes the active
    // side.
    QApplication::setActiveWindow(wc->Window());
    // The point is 5 px in from the viewport's left and bottom edges.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(5, list->viewport()->height() - 5));
    // The test waits for ActiveSide() to read 2, the value it treats as the right side, before the
    // menu is used.
    ASSERT_TRUE(WaitUntil([&] { return wc->ActiveSide() == 2; }, 2s));

    Item("QuickConnect:")->trigger();
    NQuickConn* sheet = ShownSheet();
    ASSERT_NE(sheet, nullptr);
    Button(sheet, "iNewServer")->click();
    QTest::keyClicks(sheet->iHost->lineEdit(), QStringLiteral("127.0.0.1:%1").arg(server.Port()));
    QTest::keyClicks(sheet->iUser, QString::fromStdString(server.User()));
    QTest::keyClicks(sheet->iPassword, QString::fromStdString(server.Password()));
    Button(sheet, "iOKBt")->click();

    NFileBrowser* shown = nullptr;
    EXPECT_TRUE(WaitUntil(
        [&] {
            // Both panes are polled. If both listed the file, the right one would win, because it
            // is checked last.
            for (NFileBrowser* pane : {left, wc->iRTab->SelectedTab()->FBrowser()})
                if (pane->GetRowNamed(QStringLiteral("quick-hello.txt")) != nullptr)
                    shown = pane;
            return shown != nullptr;
        },
        15s))
        << server.Log();
    // The message is printed only when the file showed in the left pane instead.
    EXPECT_EQ(shown, wc->iRTab->SelectedTab()->FBrowser()) << "connected in the left pane";
    EXPECT_EQ(left->Type(), kPaneLocal);
}

// A new user's first quick connection, typed with the keys alone, lands in the folder typed for it; a second
// one while that tab is connected opens a tab of its own and leaves the first connected where it was.
TEST_F(QuickConnectWindow, AFirstConnectionLandsInItsTypedFolderAndASecondTakesANewTab) {
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("top.txt", "top"));
    ASSERT_TRUE(server.PutFile("inner/deep.txt", "deep"));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.Port());
    NTabs* tabs = wc->iLTab;
    // The tab count before any connection, which the first connection must leave unchanged and the
    // second must raise by one.
    const int before = tabs->Count();

    Item("QuickConnect:")->trigger();
    NQuickConn* sheet = ShownSheet();
    ASSERT_NE(sheet, nullptr);
    // The typing below goes to whichever widget has focus, so the host field must hold it first.
    ASSERT_TRUE(WaitUntil([&] { return sheet->iHost->lineEdit()->hasFocus(); }, 2s));
    // A screenshot is saved only when KESTROW_SHOTS names a folder, and that folder is created if
    // missing.
    if (const QString shots = qEnvironmentVariable("KESTROW_SHOTS"); !shots.isEmpty()) {
        QDir().mkpath(shots);
        sheet->Window()->grab().save(QDir(shots).filePath(QStringLiteral("quick-connect-first-use.png")));
    }
    // The four values are typed into the focused field, each followed by Tab. This relies on the
    // sheet's tab order running host, user, password, remote folder.
    for (const QString& typed : {address, QString::fromStdString(server.User()),
                                 QString::fromStdString(server.Password()), QStringLiteral("/inner")}) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClicks(focus, typed);
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    // Return, pressed in whichever field has focus after the last Tab, is what submits the sheet
    // here.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    NFileBrowser* first = Left();
    ASSERT_TRUE(WaitUntil([&] { return first->GetRowNamed(QStringLiteral("deep.txt")) != nullptr; }, 15s))
        << server.Log();
    // The first connection reuses the current tab instead of opening one.
    EXPECT_EQ(tabs->Count(), before);

    Item("QuickConnect:")->trigger();
    sheet = ShownSheet();
    ASSERT_NE(sheet, nullptr);
    // The second sheet opens with the server just used already in the host box, so no new entry is
    // typed.
    ASSERT_EQ(sheet->iHost->currentText(), address);
    // Selecting everything first makes the typed "/" replace the remote folder instead of being
    // appended to it.
    sheet->iRemote->selectAll();
    QTest::keyClicks(sheet->iRemote, QStringLiteral("/"));
    Button(sheet, "iOKBt")->click();
    ASSERT_TRUE(WaitUntil([&] { return tabs->Count() == before + 1; }, 5s));
    NFileBrowser* second = tabs->SelectedTab()->FBrowser();
    // A different pane object confirms the second connection did not take over the first tab.
    ASSERT_NE(second, first);
    EXPECT_TRUE(WaitUntil([&] { return second->GetRowNamed(QStringLiteral("top.txt")) != nullptr; }, 15s))
        << server.Log();
    EXPECT_EQ(first->Type(), kPaneRemote);
    EXPECT_NE(first->GetRowNamed(QStringLiteral("deep.txt")), nullptr);
    // Reusing the stored entry keeps the Quick Connect group at a single entry.
    EXPECT_EQ(QuickCount(), 1);
}

// One server reached by quick connect, from the address book, and again after it was renamed there, is one
// row in "Recent", named as the last connection came.
TEST_F(QuickConnectWindow, AServerReachedByEveryRoadIsOneRecentRow) {
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("top.txt", "top"));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.Port());
    const QString user = QString::fromStdString(server.User());
    // The stored entry in My Servers and the quick connection below both point at the same address
    // and user.
    NServerNode stored = NServerNode::Insert(Group(ab::kGroupMyServers));
    stored.setValue(ab::kKeyName, QStringLiteral("Work"));
    stored.setAddress(address);
    stored.setValue(ab::kKeyUser, user);
    ASSERT_TRUE(stored.SetPass(QString::fromStdString(server.Password())));
    stored.setValue(ab::kKeyRFolder, QStringLiteral("/"));
    // Every save in this test asserts that QuickSave returns false.
    ASSERT_FALSE(book->QuickSave());
    const NGroupNode recent = Group(ab::kGroupRecent);
    // Names of the Recent group's rows, in the group's order. Each child is read as a CDObjectID
    // through std::get, which throws if a child holds another alternative.
    const auto recentNames = [&] {
        QStringList names;
        for (const NTreeChild& child : recent.children())
            names << NServerNode(context(), std::get<CDObjectID>(child)).name();
        return names;
    };

    Item("QuickConnect:")->trigger();
    NQuickConn* sheet = ShownSheet();
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(sheet->iHost->lineEdit(), address);
    QTest::keyClicks(sheet->iUser, user);
    QTest::keyClicks(sheet->iPassword, QString::fromStdString(server.Password()));
    Button(sheet, "iOKBt")->click();
    ASSERT_TRUE(WaitUntil([&] { return Left()->GetRowNamed(QStringLiteral("top.txt")) != nullptr; }, 15s))
        << server.Log();
    // The quick connection alone leaves one Recent row.
    ASSERT_EQ(recentNames().size(), 1);

    // The address book's road: its entry selected and double-clicked, then renamed and connected again.
    for (const QString& name : {QStringLiteral("Work"), QStringLiteral("Work at home")}) {
        stored.setValue(ab::kKeyName, name);
        ASSERT_FALSE(book->QuickSave());
        SelectGroups({ab::kGroupMyServers});
        // Row 0 is chosen; the entry is that group's only server here.
        book->iServerController.setSelectionIndexes({0});
        book->DoubleClick();
        ASSERT_TRUE(WaitUntil([&] { return recentNames().contains(name); }, 15s))
            << recentNames().join(", ").toStdString();
        // Joining the names and comparing them with the single name proves Recent holds exactly
        // one row, named as the latest connection.
        EXPECT_EQ(recentNames().join(", ").toStdString(), name.toStdString());
        // The pane is fetched after the double click, so whichever tab is selected at that point
        // is the one checked.
        NFileBrowser* pane = wc->iLTab->SelectedTab()->FBrowser();
        ASSERT_TRUE(WaitUntil([&] { return pane->GetRowNamed(QStringLiteral("top.txt")) != nullptr; }, 15s))
            << server.Log();
    }
}

// A TLS-only pure-ftpd whose self-signed certificate no authority vouches for: the user is asked. A refusal
// says why nothing follows and leaves the pane as it was; an acceptance logs in and lists.
TEST_F(QuickConnectWindow, AnUntrustedCertificateIsAskedAboutRefusedOnceThenAccepted) {
    // Required means the server takes only TLS sessions, so plain FTP would not reach the listing.
    testenv::PureFtpdServer server(testenv::PureFtpdServer::Tls::Required);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("over-tls.txt", "private"));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.Port());
    NFileBrowser* left = Left();
    QWidget* window = wc->Window();
    // The folder and row count are recorded so the refusal can be shown to leave the pane
    // unchanged.
    const QString folder = left->iCurrentPathString;
    const size_t rows = left->iNodes.size();
    const auto quick = [&] {
        Item("QuickConnect:")->trigger();
        NQuickConn* sheet = ShownSheet();
        if (sheet == nullptr)
            return false;
        Button(sheet, "iNewServer")->click();
        QTest::keyClicks(sheet->iHost->lineEdit(), address);
        // The protocol is chosen with the keys on its pop-up, as a user may.
        QComboBox* protocol = sheet->iProtocolCombo;
        protocol->setFocus();
        // Presses Down at most once per item until the chosen data is kServerProtocolFtpTls. OK is
        // clicked either way, and the lambda then reports whether TLS was reached.
        for (int i = 0; i < protocol->count() && protocol->currentData().toInt() != kServerProtocolFtpTls;
             ++i)
            QTest::keyClick(protocol, Qt::Key_Down);
        QTest::keyClicks(sheet->iUser, QString::fromStdString(server.User()));
        QTest::keyClicks(sheet->iPassword, QString::fromStdString(server.Password()));
        Button(sheet, "iOKBt")->click();
        return protocol->currentData().toInt() == kServerProtocolFtpTls;
    };
    // The sheet over the window once it shows the words asked for; null when none does.
    const auto sheetSaying = [&](const QString& words) -> SheetPanel* {
        SheetPanel* found = nullptr;
        WaitUntil(
            [&] {
                // No attached sheet, or one that is not a SheetPanel, keeps the poll going until
                // the 15 s run out.
                auto* panel = dynamic_cast<SheetPanel*>(NSApplication::attachedSheet(window));
                if (panel == nullptr)
                    return false;
                // Any label of the panel may hold the words, so the text can be split across
                // labels.
                for (const QLabel* label : panel->findChildren<QLabel*>())
                    if (label->text().contains(words))
                        found = panel;
                return found != nullptr;
            },
            15s);
        return found;
    };

    ASSERT_TRUE(quick());
    SheetPanel* question = sheetSaying(QStringLiteral("could not be verified"));
    ASSERT_NE(question, nullptr) << server.Log();
    // The fingerprint and the verification question must be on the same sheet.
    EXPECT_TRUE(sheetSaying(QStringLiteral("SHA-256 fingerprint:")) == question);
    if (const QString shots = qEnvironmentVariable("KESTROW_SHOTS"); !shots.isEmpty()) {
        QDir().mkpath(shots);
        question->grab().save(QDir(shots).filePath(QStringLiteral("certificate-question.png")));
        window->grab().save(QDir(shots).filePath(QStringLiteral("certificate-question-window.png")));
    }
    // Every line of it is in sight: the last one, the reason, is not lost under the buttons.
    const QLabel* message = question->findChild<QLabel*>(QStringLiteral("iMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->text().contains(QStringLiteral("Reason:")));
    // A label at least as tall as heightForWidth at its current width shows all of its wrapped
    // text.
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    ASSERT_NE(question->EnabledButtonWithTag(kAnswerStop), nullptr);
    // kAnswerStop refuses the certificate, and a second sheet then explains the refusal.
    QTest::mouseClick(question->EnabledButtonWithTag(kAnswerStop), Qt::LeftButton);
    SheetPanel* told = sheetSaying(QStringLiteral("was not accepted"));
    ASSERT_NE(told, nullptr);
    // kAnswerGoOn is clicked here only to dismiss the notice; on the question sheet below, the
    // same tag accepts the certificate.
    QTest::mouseClick(told->EnabledButtonWithTag(kAnswerGoOn), Qt::LeftButton);
    // Only after every sheet is gone are the pane's state and layout checked.
    ASSERT_TRUE(WaitUntil([&] { return NSApplication::attachedSheet(window) == nullptr; }, 5s));
    EXPECT_EQ(left->Type(), kPaneLocal);
    EXPECT_EQ(left->iCurrentPathString, folder);
    EXPECT_EQ(left->iNodes.size(), rows);
    EXPECT_EQ(left->GetRowNamed(QStringLiteral("over-tls.txt")), nullptr);
    // The path pop-up keeps its place beside the buttons, which stay in sight.
    QApplication::processEvents();
    ASSERT_TRUE(left->iUp && left->iPathSelector);
    EXPECT_TRUE(left->iUp->isVisible());
    // The two rectangles must not overlap. Their x positions are printed on failure.
    EXPECT_FALSE(left->iPathSelector->geometry().intersects(left->iUp->geometry()))
        << "path " << left->iPathSelector->geometry().x() << " up " << left->iUp->geometry().x();

    ASSERT_TRUE(quick());
    question = sheetSaying(QStringLiteral("could not be verified"));
    ASSERT_NE(question, nullptr) << server.Log();
    // Answering kAnswerGoOn to the question accepts the certificate, and the login and listing
    // then go ahead.
    QTest::mouseClick(question->EnabledButtonWithTag(kAnswerGoOn), Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return left->GetRowNamed(QStringLiteral("over-tls.txt")) != nullptr; }, 15s))
        << server.Log();
    EXPECT_EQ(left->Type(), kPaneRemote);
    // iFtp is checked for null before its controlTlsUp flag is read.
    EXPECT_TRUE(left->iFtp && left->iFtp->controlTlsUp);
    EXPECT_EQ(NSApplication::attachedSheet(window), nullptr);
}

TEST_F(QuickConnectWindow, AnAnnouncedFtpServerIsInThePopUpAndTheBonjourWindowOpensTheSheetWithIt) {
    ASSERT_TRUE(testenv::SharedAvahiDaemonRunning()) << testenv::SharedAvahiDaemon().Error();
    AvahiDaemon& avahi = testenv::SharedAvahiDaemon();
    // A unique name keeps this announcement apart from others on the same daemon.
    const std::string name = AvahiDaemon::UniqueName("QuickFiles");
    // The published service is _ftp._tcp on port 2121. A pid above 0 means publishing started; the
    // same pid is unpublished at the end.
    const pid_t publisher = avahi.PublishService(name, "_ftp._tcp", 2121);
    ASSERT_GT(publisher, 0) << avahi.Error();

    // A null sender, as when the request comes from no particular control.
    document->QuickConnect(static_cast<QObject*>(nullptr));
    NQuickConn* sheet = ShownSheet();
    ASSERT_NE(sheet, nullptr);
    // Pop-up items are matched on "<name>@". listed() gives the first matching index, or -1.
    const QString prefix = QString::fromStdString(name) + '@';
    const auto listed = [&] {
        for (int i = 0; i < sheet->iRdv->count(); ++i)
            if (sheet->iRdv->itemText(i).startsWith(prefix))
                return i;
        return -1;
    };
    // Only an index above 0 counts, so the announced entry must appear after the pop-up's first
    // item.
    ASSERT_TRUE(WaitUntil([&] { return listed() > 0; }, 15s));
    // The text after the prefix is the announced address: an item "N@A" gives "A". This is the
    // value the second sheet must show.
    const QString announced = sheet->iRdv->itemText(listed()).mid(prefix.size());
    EXPECT_FALSE(announced.isEmpty());
    Button(sheet, "iCancelBt")->click();

    // Storing kFtp as the last Bonjour choice makes the window open on FTP services.
    UserDefaults::Standard().SetObject(QStringLiteral("RdvLast"), NRendezvous::kFtp);
    main->iRendezvousWindow = NRendezvous::Link();
    main->Rendezvous(0);
    NRendezvous* window = NRendezvous::Shown();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return window->GetRowIndexNamed(QString::fromStdString(name)) >= 0; }, 15s));
    const int row = int(window->GetRowIndexNamed(QString::fromStdString(name)));
    QTreeView* outline = window->Outline();
    const QRect cell = outline->visualRect(outline->model()->index(row, 0));
    // A single click selects the row before the double click acts on it.
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(outline->viewport(), Qt::LeftButton, {}, cell.center());

    sheet = ShownSheet();
    ASSERT_NE(sheet, nullptr);
    // The prefilled host must equal the address the pop-up announced, and the protocol must be
    // plain FTP.
    ASSERT_TRUE(WaitUntil([&] { return sheet->iHost->currentText() == announced; }, 5s))
        << sheet->iHost->currentText().toStdString();
    EXPECT_EQ(sheet->iProtocolCombo->currentData().toInt(), kServerProtocolFtp);
    Button(sheet, "iCancelBt")->click();
    // Cancelling the prefilled sheet stores nothing.
    EXPECT_EQ(QuickCount(), 0);
    avahi.Unpublish(publisher);
}

TEST_F(QuickConnectWindow, AnAddressIsFilledInAfterAWhileUnlessTheSheetWasCancelledFirst) {
    NQuickConn::Open(document.get(), QStringLiteral("10.0.0.9"));
    NQuickConn* sheet = ShownSheet();
    ASSERT_NE(sheet, nullptr);
    // The address arrives after the delay, so the test waits up to 2 s for it.
    ASSERT_TRUE(WaitUntil([&] { return sheet->iHost->currentText() == "10.0.0.9"; }, 2s));
    // The address counts as one arranged entry in the sheet, even though, as the next check shows,
    // nothing is stored.
    EXPECT_EQ(SheetCount(sheet), 1);
    Button(sheet, "iCancelBt")->click();
    EXPECT_EQ(QuickCount(), 0);

    const auto delay = NQuickConn::sInitDelay;
    // With 300 ms of delay the cancel below comes before the fill. The old value is restored
    // afterwards.
    NQuickConn::sInitDelay = 300ms;
    NQuickConn::Open(document.get(), QStringLiteral("10.0.0.9"));
    NQuickConn* early = nullptr;
    // Searched at once, without ShownSheet's wait, so the sheet is caught before its delayed fill.
    for (auto* panel : wc->Window()->findChildren<SheetPanel*>(QStringLiteral("QuickConnSheet")))
        for (QObject* child : panel->children())
            if (auto* found = dynamic_cast<NQuickConn*>(child); found && panel->isVisible())
                early = found;
    ASSERT_NE(early, nullptr);
    Button(early, "iCancelBt")->click();
    // Twice the delay, 600 ms, gives the pending fill time to run if cancelling had not stopped
    // it.
    WaitUntil([] { return false; }, 2 * NQuickConn::sInitDelay);
    NQuickConn::sInitDelay = delay;
    EXPECT_EQ(QuickCount(), 0);
    // No unsaved change is left in the context, so the late fill touched nothing after the cancel.
    EXPECT_FALSE(context()->hasChanges());
}

TEST_F(QuickConnectWindow, ASecondWindowsQuickConnectWhileOneIsUpGoesToTheOpenSheet) {
    auto other = std::make_unique<NDocument>();
    other->MakeWindowControllers();
    ASSERT_NE(other->WC(), nullptr);
    other->WC()->Window()->show();
    // The sheet goes up over the first document's window, and the host is typed into it.
    document->QuickConnect(static_cast<QObject*>(nullptr));
    NQuickConn* sheet = ShownSheet();
    ASSERT_NE(sheet, nullptr);
    Button(sheet, "iNewServer")->click();
    QTest::keyClicks(sheet->iHost->lineEdit(), "typed.example");

    // The other window's toolbar button is not validated against the open sheet; the shell's request
    // (a Bonjour host double-clicked) names an address.
    other->QuickConnect(static_cast<QObject*>(nullptr));
    NQuickConn::Open(other.get(), QStringLiteral("10.0.0.9"));
    // Waits three times the delay so that any sheet or fill the other window caused has had time
    // to appear.
    WaitUntil([] { return false; }, 3 * NQuickConn::sInitDelay);
    // The second window got no sheet of its own.
    EXPECT_TRUE(other->WC()->Window()->findChildren<SheetPanel*>(QStringLiteral("QuickConnSheet")).isEmpty());
    EXPECT_EQ(sheet->iHost->currentText(), "10.0.0.9");
    // The open sheet holds two entries: the one being typed and the one for the requested address.
    EXPECT_EQ(SheetCount(sheet), 2);
    EXPECT_EQ(QuickCount(), 0);
    Button(sheet, "iCancelBt")->click();
    EXPECT_EQ(QuickCount(), 0);
    // Destroying the second document after the cancel still leaves the quick-connect flag off.
    other.reset();
    EXPECT_FALSE(main->iQuickConnOpen);
}

TEST_F(QuickConnectWindow, ClosingTheDocumentWithTheSheetUpGivesTheMenuItemBack) {
    Item("QuickConnect:")->trigger();
    ASSERT_NE(ShownSheet(), nullptr);
    EXPECT_TRUE(main->iQuickConnOpen);
    // While the sheet is up, the menu item does not validate, so it cannot open a second sheet.
    EXPECT_FALSE(main->ValidateMenuItem(Item("QuickConnect:")));
    document.reset();
    // Destroying the document that owns the open sheet turns the flag off, so the item becomes
    // usable again.
    EXPECT_FALSE(main->iQuickConnOpen);
}

} // namespace
