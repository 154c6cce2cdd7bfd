// Sharing this computer from the main window's menu bar, and a pane of the same window logging in to it as
// another computer would: the user and password sheet comes up, a wrong password brings it back, the right
// one lists the shared folder. Runs as root (as CI does); the shared folder belongs to the test account.
#include "document/CtCServer.h"
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "document/tests/DocumentTestPane.h"
#include "document/tests/SharedFolderForTests.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/NCtCAuthorize.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/SheetPanel.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/WndController.h"
#include "window/endtoend/PaneWindowTest.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr char kPassword[] = "right-one";

class SharingEndToEnd : public PaneWindowTest {
protected:
    void SetUp() override {
        if (const QString reason = PrepareSharedFolder(shared); !reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        NPrefs::Shared()->SetCtCHomeDir(shared.path());
        NPrefs::Shared()->SetCtCUser(QStringLiteral("ann"));
        NPrefs::Shared()->SetCtCPass(QString::fromLatin1(kPassword));
        // The peer's record below logs in without TLS.
        NPrefs::Shared()->SetCtCSsl(false);
        CtCServer::Shared().iLauncherPath = QStringLiteral(KESTROW_SHARE_PATH);
        PaneWindowTest::SetUp();
        wc->Window()->activateWindow();
    }
    void TearDown() override {
        if (wc != nullptr)
            CloseSheets(wc->Window(), 2);
        CtCServer::Shared().Stop();
    }
    NCtCAuthorize* Sheet() const {
        QDialog* panel = NSApplication::attachedSheet(wc->Window());
        for (QObject* child : panel != nullptr ? panel->children() : QObjectList())
            if (auto* sheet = dynamic_cast<NCtCAuthorize*>(child))
                return sheet;
        return nullptr;
    }

    NPrefs prefs;
    QTemporaryDir shared{QDir::tempPath() + QStringLiteral("/kestrow-shared-XXXXXX")};
};

TEST_F(SharingEndToEnd, ShareFromTheMenuThenLogInFromAPane) {
    NMain* main = NMain::Shared();
    QMenu* menu = nullptr;
    QAction* stop = MenuItem("StopCtCServer:", 0, &menu);
    ASSERT_NE(stop, nullptr);
    menu->popup(wc->Window()->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(testenv::WaitUntil([&] { return menu->isVisible(); }, 3s));
    EXPECT_FALSE(stop->isEnabled()) << "nothing to stop yet";
    testenv::Shot(menu, "share-menu.png");
    menu->hide();

    ChooseMenuBarItem("StartCtCServer:");
    ASSERT_TRUE(main->CtCStarted()) << CtCServer::Shared().LastError().toStdString();
    const int port = main->CurrentCtCPort();
    ASSERT_GT(port, 0);

    // A record of another computer's sharing, as the Bonjour window makes it: the marker, no password.
    CServerInfo record;
    record.addr = ("127.0.0.1:" + std::to_string(port)).c_str();
    record.user = "ann";
    record.pass = "";
    record.acc = kCtCAccountMarker;
    document.ConnectFtpClient(Left(), &record, kConnectNew);
    ASSERT_TRUE(testenv::WaitUntil([&] { return Sheet() != nullptr; }, 15s));
    for (const char* password : {"wrong", kPassword}) {
        SCOPED_TRACE(password);
        ASSERT_TRUE(testenv::WaitUntil([&] { return Sheet() != nullptr && Sheet()->Window()->isVisible(); }, 15s));
        NCtCAuthorize* sheet = Sheet();
        EXPECT_EQ(sheet->iUser->text(), QStringLiteral("ann"));
        sheet->iPassword->setText(QString::fromLatin1(password));
        testenv::Shot(sheet->Window(), "ctc-authorize.png");
        QPushButton* logIn = sheet->Window()->findChild<QPushButton*>(QStringLiteral("iOkBt"));
        ASSERT_NE(logIn, nullptr);
        QTest::mouseClick(logIn, Qt::LeftButton);
        ASSERT_TRUE(testenv::WaitUntil([&] { return Sheet() != sheet; }, 5s));
    }
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return Idle(Left()) && Left()->GetRowNamed(QStringLiteral("hello.txt")) != nullptr; }, 15s));

    QMenu* owner = nullptr;
    MenuItem("StopCtCServer:", 0, &owner);
    ChooseMenuBarItem("StopCtCServer:");
    EXPECT_FALSE(main->CtCStarted());
    EXPECT_EQ(main->CurrentCtCPort(), -1);
}

} // namespace
