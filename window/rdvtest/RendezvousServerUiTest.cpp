// The Bonjour window against a real avahi-daemon: computers running the program (this one among them) and
// FTP servers announced with avahi-publish, reached from the main menu. With KESTROW_SHOTS naming a folder,
// a PNG picture of the window is written there.
#include "document/DocumentConstants.h"
#include "engine/EngineConstants.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/sheets/NCtCAuthorize.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/AvahiDaemon.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/NRendezvous.h"
#include "window/NTabs.h"
#include "window/WndController.h"
#include "window/tests/OpenMainWindow.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using testenv::AvahiDaemon;
using testenv::WaitUntil;

// Called during static initialization, before main runs, so it happens before any SetUp asks
// whether the shared daemon is running.
const bool avahiDaemon = testenv::UseSharedAvahiDaemon();

// Stands in for the quick-connect link: each address handed to QuickConnect is appended in call
// order instead of being connected to, so a test can compare the whole list.
class QuickConnectRecorder : public NQuickConnectLink {
public:
    void QuickConnect(NDocument*, const QString& address) override { addresses << address; }
    QStringList addresses;
};

class RendezvousWindow : public OpenMainWindow {
protected:
    // The daemon check comes first, so a missing daemon fails with its own error before the main
    // object or the window is touched; the links are set before the base SetUp runs.
    void SetUp() override {
        ASSERT_TRUE(testenv::SharedAvahiDaemonRunning()) << avahi.Error();
        main->SetReady(true);
        // Quick-connect requests from the window reach the recorder rather than opening a
        // connection.
        main->iQuickConnect = &quick;
        main->iRendezvousWindow = NRendezvous::Link();
        OpenMainWindow::SetUp();
    }
    // Undoes SetUp in reverse, so the next test starts with no window shown and with the main
    // object's links cleared.
    void TearDown() override {
        if (NRendezvous* window = NRendezvous::Shown())
            window->Window()->close();
        // Closing need not clear Shown() at once, so this polls for up to two seconds; the result
        // is not asserted.
        WaitUntil([] { return NRendezvous::Shown() == nullptr; }, 2s);
        main->iRendezvousWindow = nullptr;
        main->iQuickConnect = nullptr;
        main->SetReady(false);
    }
    // Looks up a menu-bar action by its kestrowAction property, returning null when none matches,
    // which the tests check before triggering it.
    QAction* Item(const char* action) const {
        for (QAction* item : wc->Window()->menuBar()->findChildren<QAction*>())
            if (item->property("kestrowAction").toString() == QLatin1String(action))
                return item;
        return nullptr;
    }
    // Reads the displayed text at a row and column of the outline's model; the row is narrowed to
    // int because model indexes take int.
    static QString Cell(NRendezvous* window, qsizetype row, int column) {
        QAbstractItemModel* model = window->Outline()->model();
        return model->data(model->index(static_cast<int>(row), column)).toString();
    }
    // A negative index from GetRowIndexNamed means the name is not listed and gives null;
    // otherwise the result points into iNodes.
    static const NRdvRow* Row(NRendezvous* window, const std::string& name) {
        const qsizetype index = window->GetRowIndexNamed(QString::fromStdString(name));
        return index >= 0 ? &window->iNodes.at(index) : nullptr;
    }
    // The single click selects the row before the double click, both at the centre of its first
    // column.
    static void DoubleClickRow(NRendezvous* window, qsizetype row) {
        QTreeView* outline = window->Outline();
        const QRect cell = outline->visualRect(outline->model()->index(static_cast<int>(row), 0));
        QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(outline->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // Collects the integer data of each pop-up item in menu order, so the comparison checks both
    // which kinds are offered and their order.
    static QList<int> KindTags(NRendezvous* window) {
        QList<int> tags;
        for (int i = 0; i < window->Menu()->count(); ++i)
            tags << window->Menu()->itemData(i).toInt();
        return tags;
    }

    NMain* main = NMain::Shared();
    AvahiDaemon& avahi = testenv::SharedAvahiDaemon();
    QuickConnectRecorder quick;
};

// Announces a computer running the program at an address of its own, with a "spec" text.
void PublishPeer(AvahiDaemon& avahi, const std::string& name, const std::string& address,
                 const std::string& spec) {
    // A unique host per call lets each peer resolve to its own address; each publish call must
    // return a positive result, or the error is reported.
    const std::string host = AvahiDaemon::UniqueName(name + "-host") + ".local";
    ASSERT_GT(avahi.PublishAddress(host, address), 0) << avahi.Error();
    // 4000 is the announced service's own port; the expectations below show that a row takes its
    // port from the spec text instead.
    ASSERT_GT(avahi.PublishService(name, "_kestrow._tcp", 4000, {spec}, host), 0) << avahi.Error();
}

TEST_F(RendezvousWindow, ComputersRunningTheProgramWithThisOneNotAServerAndThePlaceholderLast) {
    const std::string peer = AvahiDaemon::UniqueName("Peer");
    const std::string other = AvahiDaemon::UniqueName("Other");
    const std::string self = AvahiDaemon::UniqueName("ThisComputer");
    const std::string stopped = AvahiDaemon::UniqueName("Stopped");
    // Of the four peers, the third uses the address later set as this computer's, and the fourth
    // is expected never to be listed.
    PublishPeer(avahi, peer, "198.51.100.21", "KEST0400002121A");
    PublishPeer(avahi, other, "198.51.100.22", "KEST0400002200-");
    PublishPeer(avahi, self, "198.51.100.99", "KEST0400002300A");
    PublishPeer(avahi, stopped, "198.51.100.23", "KEST0400000000A");

    // "Computer to Computer" is tagged 1: the program's own type.
    ASSERT_NE(Item("ShowCtC:"), nullptr);
    Item("ShowCtC:")->trigger();
    NRendezvous* window = NRendezvous::Shown();
    ASSERT_NE(window, nullptr);
    window->iMyIPAddress = QStringLiteral("198.51.100.99");
    EXPECT_TRUE(window->Window()->isVisible());
    EXPECT_EQ(window->Menu()->currentData().toInt(), NRendezvous::kOwn);
    // The other kinds reached from their own menu items left the pop-up.
    EXPECT_EQ(KindTags(window),
              (QList<int>{NRendezvous::kAfp, NRendezvous::kFtp, NRendezvous::kOwn, NRendezvous::kPrinter}));

    // The stopped peer is left out of the wait because it must never appear; its absence is
    // checked only once the others have arrived.
    ASSERT_TRUE(WaitUntil([&] { return Row(window, peer) && Row(window, other) && Row(window, self); }, 15s));
    const NRdvRow* found = Row(window, peer);
    EXPECT_EQ(found->iIPAddr, QStringLiteral("198.51.100.21"));
    EXPECT_EQ(found->iPort, 2121) << "the port is the announced server's, not the exchange's";
    EXPECT_TRUE(found->iAuthorize);
    EXPECT_TRUE(found->IsServer());
    EXPECT_EQ(Row(window, other)->iPort, 2200);
    EXPECT_FALSE(Row(window, other)->iAuthorize);
    EXPECT_FALSE(Row(window, self)->IsServer()) << "this computer is listed but is no server";
    EXPECT_EQ(Row(window, stopped), nullptr) << "a computer announcing port 0 is not listed";
    // The placeholder row is expected to be the last one in iNodes.
    const qsizetype last = window->iNodes.size() - 1;
    EXPECT_EQ(Cell(window, last, 0), LoadLocalized(QStringLiteral("PABOther")));
    EXPECT_EQ(Cell(window, last, 1), QString()) << "the placeholder's domain is not shown";
    EXPECT_FALSE(window->iNodes.at(last).IsServer());
    EXPECT_EQ(Cell(window, window->GetRowIndexNamed(QString::fromStdString(peer)), 2),
              QStringLiteral("198.51.100.21"));

    // The picture is written only when the variable is set, and the folder is created first if
    // needed.
    const QString shots = qEnvironmentVariable("KESTROW_SHOTS");
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        window->Window()->grab().save(QDir(shots).filePath(QStringLiteral("rendezvous.png")));
    }

    // Closing remembers the kind; the plain menu item then opens the window on it again.
    window->Window()->close();
    // The kind is expected to be stored under RdvLast only after the window has gone.
    ASSERT_TRUE(WaitUntil([] { return NRendezvous::Shown() == nullptr; }, 2s));
    EXPECT_EQ(UserDefaults::Standard().IntegerForKey(QStringLiteral("RdvLast")), NRendezvous::kOwn);
    // A kind of 0 opens a new window, a different object from the closed one, on the remembered
    // kind.
    main->Rendezvous(0);
    ASSERT_NE(NRendezvous::Shown(), nullptr);
    EXPECT_NE(NRendezvous::Shown(), window);
    EXPECT_EQ(NRendezvous::Shown()->Menu()->currentData().toInt(), NRendezvous::kOwn);
    EXPECT_TRUE(WaitUntil([&] { return Row(NRendezvous::Shown(), peer) != nullptr; }, 15s));
}

// The peer is an FTP server with TLS and a certificate of its own, as a sharing computer is; it refuses the
// marked login as a sharing computer refuses a wrong password.
TEST_F(RendezvousWindow, ASharingComputerOpensInAPaneThatAsksForItsUserAndPassword) {
    // The server requires TLS, so the pane must connect with FTP over TLS.
    testenv::PureFtpdServer peer(testenv::PureFtpdServer::Tls::Required);
    ASSERT_TRUE(peer.Start()) << peer.Error();
    const std::string name = AvahiDaemon::UniqueName("Sharing");
    const std::string self = AvahiDaemon::UniqueName("ThisComputer");
    // The spec is built around the running server's port, and the loopback address lets the
    // double-click reach that server.
    PublishPeer(avahi, name, "127.0.0.1", QStringLiteral("KEST04000%1A").arg(peer.Port(), 5).toStdString());
    PublishPeer(avahi, self, "198.51.100.99", "KEST0400002300A");
    main->ShowCtC(1);
    NRendezvous* window = NRendezvous::Shown();
    ASSERT_NE(window, nullptr);
    window->iMyIPAddress = QStringLiteral("198.51.100.99");
    ASSERT_TRUE(WaitUntil([&] { return Row(window, name) && Row(window, self); }, 15s));
    // Taken before any double-click, so the same pane is checked staying local and then
    // connecting.
    NFileBrowser* pane = wc->iLTab->SelectedTab()->FBrowser();

    // Neither this computer nor the placeholder has a server to open.
    DoubleClickRow(window, window->GetRowIndexNamed(QString::fromStdString(self)));
    DoubleClickRow(window, window->iNodes.size() - 1);
    EXPECT_EQ(pane->Type(), kPaneLocal);

    // Expected to fill the pane's connection info with address and port, the marker account and
    // FTP over TLS.
    DoubleClickRow(window, window->GetRowIndexNamed(QString::fromStdString(name)));
    ASSERT_NE(pane->iConnectInfo, nullptr);
    EXPECT_EQ(QByteArray(pane->iConnectInfo->addr.Text()),
              QStringLiteral("127.0.0.1:%1").arg(peer.Port()).toLatin1());
    EXPECT_EQ(QByteArray(pane->iConnectInfo->acc.Text()), kCtCAccountMarker);
    EXPECT_EQ(pane->iConnectInfo->protocol, kServerProtocolFtpTls);
    EXPECT_EQ(wc->iLTab->SelectedTab()->Title(), QString::fromStdString(name));
    // Returns the NCtCAuthorize among the children of the window's attached sheet, or null when no
    // sheet is attached or none of its children is one.
    const auto asking = [&]() -> NCtCAuthorize* {
        QDialog* panel = NSApplication::attachedSheet(wc->Window());
        for (QObject* child : panel != nullptr ? panel->children() : QObjectList())
            if (auto* sheet = dynamic_cast<NCtCAuthorize*>(child))
                return sheet;
        return nullptr;
    };
    // Each poll that finds some other sheet ends it with result 1 and keeps waiting; on a timeout
    // the server's log is printed.
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (asking() != nullptr)
                return true;
            // The question about the peer's own certificate comes first: connect anyway.
            if (QDialog* panel = NSApplication::attachedSheet(wc->Window()))
                NSApplication::endSheet(panel, 1);
            return false;
        },
        15s))
        << peer.Log();

    // The typed login becomes the pane's: the transfers' refreshes find the pane by its server and user.
    NCtCAuthorize* sheet = asking();
    sheet->iUser->setText(QStringLiteral("ann"));
    sheet->iPassword->setText(QStringLiteral("typed"));
    // The log-in button is found by its object name and pressed with the mouse, as a user would.
    QPushButton* logIn = sheet->Window()->findChild<QPushButton*>(QStringLiteral("iOkBt"));
    ASSERT_NE(logIn, nullptr);
    QTest::mouseClick(logIn, Qt::LeftButton);
    EXPECT_EQ(QByteArray(pane->iConnectInfo->user.Text()), "ann");
    EXPECT_EQ(QByteArray(pane->iConnectInfo->pass.Text()), "typed");
    EXPECT_EQ(QByteArray(pane->iConnectInfo->acc.Text()), kCtCAccountMarker);
    // The connection is expected to settle to idle once the server refuses the marked login.
    EXPECT_TRUE(WaitUntil([&] { return pane->iAsyncCommand == kCmdIdle; }, 15s));
    // Ends every sheet still attached with result 2, so TearDown closes a window with no sheet
    // left.
    while (QDialog* panel = NSApplication::attachedSheet(wc->Window()))
        NSApplication::endSheet(panel, 2);
}

TEST_F(RendezvousWindow, FtpServerOpensInQuickConnectAndLeavesWhenUnpublished) {
    // Stored beforehand so that the plain menu item opens the window on the FTP kind.
    UserDefaults::Standard().SetObject(QStringLiteral("RdvLast"), NRendezvous::kFtp);
    const std::string name = AvahiDaemon::UniqueName("Files");
    // The publisher's process id is kept so that the service can be withdrawn later.
    const pid_t publisher = avahi.PublishService(name, "_ftp._tcp", 2121);
    ASSERT_GT(publisher, 0) << avahi.Error();
    Item("Rendezvous:")->trigger();
    NRendezvous* window = NRendezvous::Shown();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Menu()->currentData().toInt(), NRendezvous::kFtp);
    ASSERT_TRUE(WaitUntil([&] { return Row(window, name) != nullptr; }, 15s));
    const int row = static_cast<int>(window->GetRowIndexNamed(QString::fromStdString(name)));
    EXPECT_EQ(window->iNodes.at(row).iPort, 2121);

    DoubleClickRow(window, row);
    // Exactly one address is expected to reach quick connect, with no other connection made.
    EXPECT_EQ(quick.addresses, QStringList{QStringLiteral("127.0.0.1")});

    // Withdrawing the announcement should remove the row within fifteen seconds.
    avahi.Unpublish(publisher);
    EXPECT_TRUE(WaitUntil([&] { return Row(window, name) == nullptr; }, 15s));
}

TEST_F(RendezvousWindow, AfpServerOpensWithTheDesktopAndAFailureIsShown) {
    main->Rendezvous(0);
    NRendezvous* window = NRendezvous::Shown();
    ASSERT_NE(window, nullptr);
    QList<QUrl> opened;
    bool succeed = true;
    // Captures by reference, so each URL opened is recorded and changing succeed alters the result
    // of the next mount.
    window->iOpenUrl = [&](const QUrl& url) {
        opened << url;
        return succeed;
    };
    // Built directly rather than discovered; port 548 does not appear in the expected URL.
    const NRdvRow row(QStringLiteral("Share"), QStringLiteral("local."), QStringLiteral("198.51.100.30"), 548,
                      QIcon(), true);
    window->MountAFP(row);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("afp://198.51.100.30"))});
    EXPECT_EQ(window->Window()->findChild<QMessageBox*>(QStringLiteral("RdvMountFailedAlert")), nullptr);
    succeed = false;
    window->MountAFP(row);
    // A failed open is expected to leave an alert with this object name in the window.
    EXPECT_NE(window->Window()->findChild<QMessageBox*>(QStringLiteral("RdvMountFailedAlert")), nullptr);
}

} // namespace
