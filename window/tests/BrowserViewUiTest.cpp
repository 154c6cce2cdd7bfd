// A tab's browser view and the main progress bar, rendered to images: the tab button's pieces by progress,
// when the button is composed again, the remote tab's icon, the path bar, the column menu; the progress
// tiles; and the buttons that leave the keyboard focus in the file list.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "foundation/prefs/NPrefs.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/defaults/UserDefaults.h"
#include "testenv/support/TestHome.h"
#include "testenv/support/WaitUntil.h"
#include "window/ITPathbar.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NFocusButton.h"
#include "window/NProgressMain.h"
#include "window/NTabs.h"
#include "window/NTypeHeadOutline.h"
#include "window/WindowImages.h"
#include "window/WndController.h"
#include "window/tests/OpenMainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace std::chrono_literals;

// Reads the colour at (x, 12) of the named image at the first size it offers; the tests compare
// the composed tab button against it on the same row 12.
QRgb Pixel(const char* name, int x = 0) {
    const QIcon icon = NamedImages::ImageNamed(QString::fromLatin1(name));
    return icon.pixmap(icon.availableSizes().first()).toImage().pixel(x, 12);
}

// A lone tab view outside any window, 200 pixels wide and selected, so its button is composed from
// the pieces the tests compare against.
class BrowserView : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterWindowImages();
        view.SetUp(nullptr, QStringLiteral("Documents"), 200, Qt::blue);
        view.setPSelected(true);
    }
    NBrowserView view;
};

TEST_F(BrowserView, TheProgressFillsTheMiddlePiecesAndFromNinetySixTheRightPiece) {
    struct Case {
        int progress;
        bool rightOver;
    } cases[] = {{0, false}, {50, false}, {95, false}, {96, true}, {100, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        // Clearing to -1 first makes each case start from no progress; a later test shows that a
        // value lower than the current one does not compose the button again.
        view.SetProgressValue(-1);
        view.SetProgressValue(c.progress);
        const int steps = view.ProgressSteps();
        ASSERT_GT(steps, 100);
        // With integer division: if there were 176 steps, 50 would give 88 pieces over. From 96
        // on, every step counts.
        EXPECT_EQ(view.OverPieces(), c.rightOver ? steps : steps * c.progress / 100);
        EXPECT_EQ(view.RightPieceOver(), c.rightOver);
        // The image shows it: the first middle point and the last one.
        const QImage& image = view.ButtonImage();
        // x 12 is taken as the first point past the left piece, and 200 - 12 - 1 = 187 as the last
        // point before the right piece, which starts at 188.
        const int firstMiddle = 12;
        const int lastMiddle = 200 - 12 - 1;
        // Any positive progress colours the first middle point, but the last one is coloured only
        // once the right piece is over too.
        EXPECT_EQ(image.pixel(firstMiddle, 12) == Pixel("activ_tab1_m_over"), c.progress > 0);
        EXPECT_EQ(image.pixel(lastMiddle, 12) == Pixel("activ_tab1_m_over"), c.rightOver);
        const int rightPiece = 200 - 12;
        // The right piece is sampled 4 pixels in and compared with the over right piece's own
        // pixel at x 4.
        EXPECT_EQ(image.pixel(rightPiece + 4, 12) == Pixel("activ_tab1_r_over", 4), c.rightOver);
    }
}

TEST(BrowserViewOddSizes, ATabNarrowerThanItsPiecesOrProgressOutOfRangeStillComposes) {
    RegisterWindowImages();
    // The extremes of int check that the step arithmetic neither goes negative nor runs past the
    // step count.
    const int progresses[] = {std::numeric_limits<int>::min(), -5, 0, 1, 150,
                              std::numeric_limits<int>::max()};
    for (int width : {-3, 0, 1, 10, 23, 24, 25, 400}) {
        for (int progress : progresses) {
            SCOPED_TRACE(testing::Message() << width << " " << progress);
            NBrowserView view;
            view.SetUp(nullptr, QStringLiteral("A title longer than any of these tabs"), width, Qt::blue);
            view.setPSelected(true);
            view.SetProgressValue(progress);
            const QImage& image = view.ButtonImage();
            // Widths of 0 and below still give an image 1 pixel wide.
            EXPECT_EQ(image.width(), std::max(width, 1));
            EXPECT_GE(view.ProgressSteps(), 0);
            EXPECT_GE(view.OverPieces(), 0);
            EXPECT_LE(view.OverPieces(), view.ProgressSteps());
            // The right piece follows the raw value: 150 and the int maximum set it, and negatives
            // never do.
            EXPECT_EQ(view.RightPieceOver(), progress >= 96);
        }
    }
}

TEST_F(BrowserView, TheButtonIsComposedAgainOnlyForMoreProgressOrNone) {
    view.SetProgressValue(50);
    const int composed = view.Compositions();
    // The same value again, and a lower one, compose nothing.
    view.SetProgressValue(50);
    view.SetProgressValue(40);
    EXPECT_EQ(view.Compositions(), composed);
    view.SetProgressValue(60);
    EXPECT_EQ(view.Compositions(), composed + 1);
    // Clearing is composed every time, even when repeated: the two calls bring the total to
    // composed + 3.
    view.SetProgressValue(-1);
    view.SetProgressValue(-1);
    EXPECT_EQ(view.Compositions(), composed + 3);
    // Selection and dimming recompose only when they change.
    view.setPSelected(true);
    view.setPDimm(false);
    EXPECT_EQ(view.Compositions(), composed + 3);
    view.setPDimm(true);
    EXPECT_EQ(view.LeftPieceName(), "tab1a_l");
    view.setPSelected(false);
    EXPECT_EQ(view.LeftPieceName(), "tab0_l");
}

class BrowserViewInWindow : public OpenMainWindow {
protected:
    void SetUp() override {
        OpenMainWindow::SetUp();
        // The split is restored only when the window opened, since wc cannot be used after a fatal
        // failure.
        if (!HasFatalFailure())
            wc->RestoreSplit(0);
    }
};

TEST_F(BrowserViewInWindow, ARemoteTabHasNoIconUntilOneIsGiven) {
    NBrowserView* local = wc->iLTab->SelectedTab();
    EXPECT_FALSE(local->pIcon().isNull());
    EXPECT_EQ(local->iView->findChild<QAbstractButton*>() != nullptr, true);
    // The controls carry their side's tags.
    EXPECT_EQ(ObjectTag(local->iUp), 1);
    EXPECT_EQ(ObjectTag(wc->iRTab->SelectedTab()->iUp), 6);
    EXPECT_EQ(ObjectTag(wc->iRTab->SelectedTab()->iCombo), 9);
    EXPECT_EQ(ObjectTag(wc->iRTab->SelectedTab()->iFilter), 19);

    // A tab added with false gets no icon and becomes the selected tab; its pane keeps "/pub" as
    // the folder to change to after login.
    NFileBrowser* pane = wc->iRTab->AddTab(QStringLiteral("server"), false, QStringLiteral("/pub"));
    ASSERT_NE(pane, nullptr);
    NBrowserView* remote = wc->iRTab->SelectedTab();
    EXPECT_EQ(remote->FBrowser(), pane);
    EXPECT_EQ(remote->Title(), "server");
    EXPECT_TRUE(remote->pIcon().isNull());
    EXPECT_EQ(pane->iChangeDirAfterLogin, "/pub");
    remote->setPIcon(NamedImages::ImageNamed(QStringLiteral("ftpserver_icon")));
    EXPECT_FALSE(remote->pIcon().isNull());
}

TEST_F(BrowserViewInWindow, ThePathBarShowsAndHidesOnceAndHidingTwiceChangesNothing) {
    NBrowserView* tab = wc->iLTab->SelectedTab();
    // The wait's condition is never true, so it only lets events run for 20 ms, long enough for
    // the layout to settle before the list's top is read.
    auto listTop = [&] {
        testenv::WaitUntil([] { return false; }, 20ms);
        return tab->iBrowser2->geometry().top();
    };
    const int without = listTop();
    wc->DisplayPwdOnWindow();
    EXPECT_TRUE(tab->PathSelectorShown());
    EXPECT_TRUE(tab->iPath->isVisible());
    const int with = listTop();
    // The shown path bar pushes the list down.
    EXPECT_GT(with, without);
    wc->RemovePwdFromWindow();
    EXPECT_EQ(listTop(), without);
    // A second removal is a no-op: the bar stays hidden and the list stays where it was.
    wc->RemovePwdFromWindow();
    EXPECT_FALSE(tab->iPath->isVisible());
    EXPECT_EQ(listTop(), without);

    // A tab opened while the bars are shown has one; one opened after they went has none.
    wc->DisplayPwdOnWindow();
    ASSERT_NE(wc->iLTab->AddTab(QStringLiteral("shown"), true, QDir::homePath()), nullptr);
    EXPECT_TRUE(wc->iLTab->SelectedTab()->PathSelectorShown());
    wc->RemovePwdFromWindow();
    ASSERT_NE(wc->iLTab->AddTab(QStringLiteral("hidden"), true, QDir::homePath()), nullptr);
    EXPECT_FALSE(wc->iLTab->SelectedTab()->PathSelectorShown());
}

TEST_F(BrowserViewInWindow, TheColumnMenuTurnsAColumnPreferenceOnAndOff) {
    // The preferences are read from a file under the test's temporary home; Col4 starts off.
    UserDefaults defaults(QString::fromStdString(testenv::TemporaryHome()) + "/columns.plist");
    NPrefs prefs(defaults);
    prefs.SetCol4(false);
    NBrowserView* tab = wc->iLTab->SelectedTab();
    QMenu* menu = tab->ColumnMenu();
    ASSERT_NE(menu, nullptr);
    QList<int> tags;
    for (QAction* item : menu->actions())
        tags << ObjectTag(item);
    // Five items tagged 1 to 5 in order; the third item, at index 2, is the one bound to Col4.
    EXPECT_EQ(tags, (QList<int>{1, 2, 3, 4, 5}));
    QAction* kind = menu->actions().at(2);
    // The check marks are set from the preferences only when the menu is updated, so it is updated
    // before each read.
    tab->MenuNeedsUpdate(menu);
    EXPECT_FALSE(kind->isChecked());
    kind->trigger();
    EXPECT_TRUE(prefs.Col4());
    tab->MenuNeedsUpdate(menu);
    EXPECT_TRUE(kind->isChecked());
    kind->trigger();
    EXPECT_FALSE(prefs.Col4());
}

TEST_F(BrowserViewInWindow, TheColumnMenuShowsTheKindColumnInEveryOpenDocument) {
    UserDefaults defaults(QString::fromStdString(testenv::TemporaryHome()) + "/columns-all.plist");
    NPrefs prefs(defaults);
    prefs.SetCol4(false);
    // A second document with its own window makes four panes in two windows.
    NDocument second;
    second.MakeWindowControllers();
    ASSERT_NE(second.WC(), nullptr);
    second.WC()->Window()->show();
    const std::vector<NBrowserView*> tabs = {wc->iLTab->SelectedTab(), wc->iRTab->SelectedTab(),
                                             second.WC()->iLTab->SelectedTab(),
                                             second.WC()->iRTab->SelectedTab()};
    // Header section 3 is the one Col4 shows or hides.
    constexpr int kKindColumn = 3;
    // Both documents are refreshed as for a change of preferences, so every pane starts with the
    // column hidden.
    document.RefreshBrowsers(kPrefsChangedAllPanes, false);
    second.RefreshBrowsers(kPrefsChangedAllPanes, false);
    for (NBrowserView* tab : tabs) {
        ASSERT_NE(tab, nullptr);
        EXPECT_TRUE(tab->iBrowser2->header()->isSectionHidden(kKindColumn));
    }
    QMenu* menu = tabs.front()->ColumnMenu();
    ASSERT_NE(menu, nullptr);
    // One trigger in the first tab's menu must show the column in all four panes.
    menu->actions().at(2)->trigger();
    ASSERT_TRUE(prefs.Col4());
    for (size_t i = 0; i < tabs.size(); ++i)
        EXPECT_FALSE(tabs[i]->iBrowser2->header()->isSectionHidden(kKindColumn)) << "pane " << i;
}

TEST_F(BrowserViewInWindow, ClickingTheUpButtonLeavesTheFocusInTheFileList) {
    wc->Window()->activateWindow();
    NBrowserView* tab = wc->iLTab->SelectedTab();
    tab->iBrowser2->setFocus();
    // The list must hold the focus before the clicks, otherwise the checks below would prove
    // nothing.
    ASSERT_TRUE(testenv::WaitUntil([&] { return QApplication::focusWidget() == tab->iBrowser2; }, 2s));
    for (QWidget* button : {static_cast<QWidget*>(tab->iUp), static_cast<QWidget*>(tab->iFavor),
                            static_cast<QWidget*>(wc->iStopDiscBtn.data())}) {
        // A click as the window system delivers it: a widget that takes focus on clicks would take it.
        QTest::mouseClick(button, Qt::LeftButton);
        // The tooltip in the message names which of the three buttons took the focus.
        EXPECT_EQ(QApplication::focusWidget(), tab->iBrowser2) << button->toolTip().toStdString();
    }
}

TEST(TabTitle, ALongTitleIsCutBetweenCharactersNeverInsideOne) {
    // A character outside the basic plane takes two code units; a cut between them leaves half a
    // character that shows as a broken glyph.
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
    // Titles of up to 21 code units are shown whole, and longer ones are cut to 20 units plus
    // "...". When unit 20 would split a pair, the cut falls before the pair: 19 a's plus "...".
    // Eighteen a's and the pair fit in 20 units, and 11 pairs (22 units) keep 10.
    const QString a19(19, 'a');
    const struct {
        QString title;
        QString shown;
    } cases[] = {
        {QString(21, 'a'), QString(21, 'a')},
        {QString(22, 'a'), QString(20, 'a') + "..."},
        {a19 + face + "bcd", a19 + "..."},
        {QString(18, 'a') + face + "bcd", QString(18, 'a') + face + "..."},
        {face.repeated(11), face.repeated(10) + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        EXPECT_EQ(NTabs::TruncatedTitle(c.title), c.shown);
    }
}

TEST(ProgressMain, APercentageOutOfRangeDrawsAsEmptyOrFullAndRedrawsOnce) {
    // A size a server misreports gives a share below 0, above 100 or none at all.
    RegisterWindowImages();
    NProgressMain bar;
    bar.resize(60, 14);
    auto render = [&] {
        QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        bar.render(&image);
        return image;
    };
    // The images at exactly 0 and 100 are the references that out-of-range values must match.
    bar.setDoubleValue(0);
    const QImage empty = render();
    bar.setDoubleValue(100);
    const QImage full = render();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Below 0, minus infinity and NaN draw as empty; above 100 and plus infinity draw as full.
    const std::pair<double, bool> cases[] = {{-50, false}, {-inf, false}, {nan, false},
                                             {150, true},  {1e12, true},  {inf, true}};
    for (auto [percent, isFull] : cases) {
        SCOPED_TRACE(percent);
        // Setting 50 first makes each case a real change from a value in range.
        bar.setDoubleValue(50);
        bar.setDoubleValue(percent);
        EXPECT_EQ(render(), isFull ? full : empty);
        const int redraws = bar.UpdateRequests();
        // Setting the same value again requests no redraw, NaN included.
        bar.setDoubleValue(percent);
        EXPECT_EQ(bar.UpdateRequests(), redraws);
    }
}

TEST(ProgressMain, DrawsOnlyEmptyTilesAtZeroAndOnlyFilledTilesAtAHundred) {
    RegisterWindowImages();
    NProgressMain bar;
    bar.resize(60, 14);
    auto colours = [&] {
        QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        bar.render(&image);
        QSet<QRgb> seen;
        // Row 7 is sampled from x 1 to 58, leaving out the outermost columns.
        for (int x = 1; x < 59; ++x)
            seen.insert(image.pixel(x, 7));
        return seen;
    };
    bar.setDoubleValue(0);
    const QSet<QRgb> empty = colours();
    // Each end shows one colour, the two differ, and 50 shows exactly both.
    EXPECT_EQ(empty.size(), 1);
    bar.setDoubleValue(100);
    const QSet<QRgb> filled = colours();
    EXPECT_EQ(filled.size(), 1);
    EXPECT_NE(empty, filled);
    bar.setDoubleValue(50);
    EXPECT_EQ(colours(), empty + filled);
    // Each empty look differs; an unknown type draws as the normal one.
    bar.setDoubleValue(0);
    // Type 1 changes the empty look, and type 7 draws as the normal one.
    bar.SetType(1);
    EXPECT_NE(colours(), empty);
    bar.SetType(7);
    EXPECT_EQ(colours(), empty);

    const int redraws = bar.UpdateRequests();
    // Setting the current value and type again requests nothing; a real change requests exactly
    // one redraw.
    bar.setDoubleValue(0);
    bar.SetType(7);
    EXPECT_EQ(bar.UpdateRequests(), redraws);
    bar.setDoubleValue(30);
    EXPECT_EQ(bar.UpdateRequests(), redraws + 1);

    // Starting the animation does nothing unless the bar is indeterminate, and clearing
    // indeterminate stops it.
    bar.startAnimation();
    EXPECT_FALSE(bar.IsAnimating());
    bar.setIndeterminate(true);
    bar.startAnimation();
    EXPECT_TRUE(bar.IsAnimating());
    bar.setIndeterminate(false);
    EXPECT_FALSE(bar.IsAnimating());
}

} // namespace
