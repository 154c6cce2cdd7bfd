// Every list of a main window shows the preferences' pane font: the first tabs, tabs added later on either
// side, and a tab that connects to a real pure-ftpd (the remote font) and disconnects again (the local one).
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/defaults/UserDefaults.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/TestHome.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NTabs.h"
#include "window/NTrace.h"
#include "window/WndController.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMainWindow>
#include <QTreeView>

#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace std::chrono_literals;

// Scans QFontDatabase in its own order and returns the first public family that differs from the
// list views' default family. The result is empty when no such family exists, and the tests below
// then skip the case or the whole test.
QString InstalledFamily() {
    const QString listFamily = QApplication::font("QAbstractItemView").family();
    for (const QString& family : QFontDatabase::families())
        if (family != listFamily && !QFontDatabase::isPrivateFamily(family))
            return family;
    return {};
}

// The lists are drawn by the pane's browser tree view, so the font it reports is the one the rows
// are drawn with.
QFont ListFont(NFileBrowser* pane) {
    return pane->Browser()->font();
}

// `defaults` is declared before `prefs`, so it is built first and `prefs` can wrap it. Its plist
// lives under the test's temporary home, so stored fonts never reach a real user's preferences.
class PaneFonts : public ::testing::Test {
protected:
    // A shown window made after the fonts were stored, as the program opens one.
    std::unique_ptr<NDocument> OpenWindow() {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only return from a void
        // function; callers assert on WC() themselves.
        auto document = std::make_unique<NDocument>();
        document->MakeWindowControllers();
        EXPECT_NE(document->WC(), nullptr);
        if (document->WC() != nullptr) {
            // Resized before it is shown, so the split of 500 that follows gives each side half of
            // the 1000-pixel width.
            document->WC()->Window()->resize(1000, 600);
            document->WC()->Window()->show();
            document->WC()->RestoreSplit(500);
        }
        return document;
    }
    UserDefaults defaults{QString::fromStdString(testenv::TemporaryHome()) + "/pane-fonts-window.plist"};
    NPrefs prefs{defaults};
};

TEST_F(PaneFonts, FirstTabsAndAddedTabsOfBothSidesShareTheLocalFont) {
    const QString installed = InstalledFamily();
    struct Case {
        const char* what;
        QString family;
        float size;
    } cases[] = {
        {"the factory font, missing here", QStringLiteral("Lucida Grande"), 12},
        {"an installed family", installed, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With no second family installed, only the factory-font case runs.
        if (c.family.isEmpty())
            continue;
        // The font is stored before the window is made, so the window picks it up when it builds
        // its first tabs rather than through a later refresh.
        prefs.SetLBrwsFont(c.family, c.size, kPrefsBlack);
        const std::unique_ptr<NDocument> document = OpenWindow();
        WndController* wc = document->WC();
        ASSERT_NE(wc, nullptr);
        NFileBrowser* firstLeft = wc->iLTab->SelectedTab()->FBrowser();
        NFileBrowser* firstRight = wc->iRTab->SelectedTab()->FBrowser();
        NFileBrowser* addedLeft = wc->iLTab->AddTab(QStringLiteral("home"), true, QDir::homePath());
        NFileBrowser* addedRight = wc->iRTab->AddTab(QStringLiteral("server"), false, QStringLiteral("/pub"));
        ASSERT_NE(addedLeft, nullptr);
        ASSERT_NE(addedRight, nullptr);
        // Compared against what the prefs give back rather than c.family, so the missing factory
        // family is checked against the font the prefs actually resolve.
        const QFont want = prefs.LBrwsFont();
        for (NFileBrowser* pane : {firstLeft, firstRight, addedLeft, addedRight}) {
            EXPECT_EQ(ListFont(pane).family(), want.family());
            EXPECT_DOUBLE_EQ(ListFont(pane).pointSizeF(), want.pointSizeF());
        }
        // The whole QFont must match, not just family and size, so an added tab can't differ in
        // weight or style from the tab it sits beside.
        EXPECT_EQ(ListFont(addedLeft), ListFont(firstLeft));
        EXPECT_EQ(ListFont(addedRight), ListFont(firstRight));
        // The font comes before any row: the names keep their room, not the width of the column's title.
        for (NFileBrowser* pane : {firstLeft, firstRight})
            EXPECT_GE(pane->Browser()->header()->sectionSize(0), 220);
        // Closed on each pass, so the next case opens a fresh window that reads the font stored
        // for that case.
        wc->Window()->close();
    }
}

TEST_F(PaneFonts, ALargerFontFromThePreferencesWidensTheColumnsToTheirContents) {
    const QString installed = InstalledFamily();
    if (installed.isEmpty())
        GTEST_SKIP() << "one font family only on this machine";
    // An empty file gives the folder at least one row, whose size and date texts the test measures
    // later.
    QFile file(QDir::homePath() + "/a-file-with-a-long-enough-name.txt");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    prefs.SetLBrwsFont(installed, 8, kPrefsBlack);
    const std::unique_ptr<NDocument> document = OpenWindow();
    ASSERT_NE(document->WC(), nullptr);
    NFileBrowser* pane = document->WC()->iLTab->SelectedTab()->FBrowser();
    QTreeView* view = pane->Browser();
    // Listing is asynchronous; the wait of up to 10 s ends once the model has a row.
    ASSERT_TRUE(testenv::WaitUntil([&] { return view->model()->rowCount() > 0; }, 10s));
    // Fitted at 8 pt first, so the columns start narrower than the 24 pt texts need.
    pane->FitColumnsToContents();

    // Cleared first, so the flags that Refresh() passes on carry only the font change made next.
    prefs.ClearRefresh();
    prefs.SetLBrwsFont(installed, 24, kPrefsBlack);
    document->RefreshBrowsers(uint32_t(prefs.Refresh()));
    ASSERT_DOUBLE_EQ(ListFont(pane).pointSizeF(), 24);
    // Every shown text of the size and date columns fits.
    const QFontMetrics metrics(ListFont(pane));
    for (const int column : {1, 2}) {
        if (view->header()->isSectionHidden(column))
            continue;
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            const QString text = view->model()->index(row, column).data().toString();
            // Each visible cell's text, measured at 24 pt, has to fit inside its column; the text
            // is printed on failure.
            EXPECT_GE(view->columnWidth(column), metrics.horizontalAdvance(text)) << text.toStdString();
        }
    }
    document->WC()->Window()->close();
}

TEST_F(PaneFonts, AConnectingTabTakesTheRemoteLookAndGivesItBackOnDisconnect) {
    const QString installed = InstalledFamily();
    if (installed.isEmpty())
        GTEST_SKIP() << "one font family only on this machine";
    testenv::PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    const PrefsColor remoteText{0.5f, 0, 0};
    const PrefsColor remoteBack{0.8f, 0.9f, 1};
    // The local font is the factory family and the remote font a different installed family at
    // another size and colour. This way the check after connecting tells the two looks apart.
    prefs.SetLBrwsFont(QStringLiteral("Lucida Grande"), 12, kPrefsBlack);
    prefs.SetRBrwsFont(installed, 14, remoteText);
    prefs.SetRemoteBColor(remoteBack);
    const std::unique_ptr<NDocument> document = OpenWindow();
    WndController* wc = document->WC();
    ASSERT_NE(wc, nullptr);
    // An empty path, so the tab has no folder until the FTP connection lists one.
    NFileBrowser* pane = wc->iRTab->AddTab(QStringLiteral("server"), false, QString());
    ASSERT_NE(pane, nullptr);
    CServerInfo record;
    record.addr = ("127.0.0.1:" + std::to_string(server.Port())).c_str();
    record.user = server.User().c_str();
    record.pass = server.Password().c_str();
    record.name = CString("Test server");
    document->ConnectFtpClient(pane, &record, kConnectNew);
    // Connected, logged in and the start folder listed.
    ASSERT_TRUE(testenv::WaitUntil(
        [&] { return pane->iAsyncCommand == kCmdIdle && pane->iTrace->Lines().join("\n").contains("226"); },
        10s));
    EXPECT_EQ(ListFont(pane).family(), installed);
    EXPECT_DOUBLE_EQ(ListFont(pane).pointSizeF(), 14);
    const QPalette palette = pane->Browser()->palette();
    // The palette colours must equal the prefs colours converted with QColor::fromRgbF, the same
    // conversion the expected values use.
    EXPECT_EQ(palette.color(QPalette::Text), QColor::fromRgbF(0.5f, 0, 0));
    EXPECT_EQ(palette.color(QPalette::Base), QColor::fromRgbF(0.8f, 0.9f, 1));

    // Disconnecting turns the pane back into a local one, so it takes the same font as the first
    // left tab, which never connected.
    document->SetDisconnectedState(pane);
    EXPECT_EQ(pane->Type(), kPaneLocal);
    EXPECT_EQ(ListFont(pane), ListFont(wc->iLTab->SelectedTab()->FBrowser()));
    EXPECT_EQ(ListFont(pane).family(), prefs.LBrwsFont().family());
    wc->Window()->close();
}

} // namespace
