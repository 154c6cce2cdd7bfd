// Kestrow > Default FTP Handler with the link the launch installs: ticking it makes Kestrow the desktop's
// default for ftp links as the real xdg-mime answers it, unticking takes that away, and the check shows the
// desktop's default each time the menu opens, whoever changed it.
#include "app/FtpHandlerLink.h"
#include "app/tests/TemporaryXdg.h"
#include "window/NMain.h"

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

class DefaultHandlerMenu : public testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
            GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
        ASSERT_TRUE(xdg.IsValid());
        main->SetReady(true);
        main->iDefaultHandler = DefaultFtpHandlerLink();
        ASSERT_TRUE(main->GiveWindowMenus(&window));
        for (QAction* action : window.menuBar()->findChildren<QAction*>())
            if (action->property("kestrowAction").toString() == QLatin1String("SetHelper:"))
                item = action;
        ASSERT_NE(item, nullptr);
        for (QMenu* candidate : window.menuBar()->findChildren<QMenu*>())
            if (candidate->actions().contains(item))
                menu = candidate;
        ASSERT_NE(menu, nullptr);
    }
    void TearDown() override {
        main->iDefaultHandler = nullptr;
        main->SetReady(false);
    }
    // The item as the user finds it when the menu opens.
    bool CheckedWhenOpened() const {
        emit menu->aboutToShow();
        EXPECT_TRUE(item->isEnabled());
        return item->isChecked();
    }

    TemporaryXdg xdg;
    NMain* main = NMain::Shared();
    QMainWindow window;
    QAction* item = nullptr;
    QMenu* menu = nullptr;
};

TEST_F(DefaultHandlerMenu, TickingSetsTheDesktopDefaultAndTheCheckFollowsIt) {
    const QString ftp = QStringLiteral("x-scheme-handler/ftp");
    EXPECT_FALSE(CheckedWhenOpened());
    item->trigger();
    EXPECT_EQ(TemporaryXdg::XdgDefault(ftp), "kestrow.desktop");
    EXPECT_TRUE(CheckedWhenOpened());

    // Another program's choice shows as unticked.
    EXPECT_EQ(
        QProcess::execute(QStringLiteral("xdg-mime"),
                          {QStringLiteral("default"), QStringLiteral("org.example.Viewer.desktop"), ftp}),
        0);
    EXPECT_FALSE(CheckedWhenOpened());
    item->trigger();
    EXPECT_TRUE(CheckedWhenOpened());

    // Unticked: our entry goes and the choice made before ours is the default again.
    item->trigger();
    EXPECT_EQ(TemporaryXdg::XdgDefault(ftp), "org.example.Viewer.desktop");
    EXPECT_EQ(xdg.MimeApps().toStdString(),
              "\n[Default Applications]\nx-scheme-handler/ftp=org.example.Viewer.desktop;\n");
    EXPECT_FALSE(CheckedWhenOpened());
}

} // namespace
