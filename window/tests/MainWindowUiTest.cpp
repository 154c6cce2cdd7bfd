// The main window of a document: two sides with a tab each, the split and its collapse tracking, the
// title, the stop/disconnect and refresh buttons, the drag hint, a droplet window, and the drive chooser
// against a server with drive letters.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "engine/EngineConstants.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/cf/CFBase.h"
#include "platform/cf/CFString.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/ScriptedFtpServer.h"
#include "testenv/support/WaitUntil.h"
#include "window/NBrowserTab.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"
#include "window/tests/OpenMainWindow.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

#include <algorithm>
#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace std::chrono_literals;

class MainWindow : public OpenMainWindow {
protected:
    // Helpers for the selected pane of each side and the splitter's current sizes.
    NFileBrowser* Left() const { return wc->iLTab->SelectedTab()->FBrowser(); }
    NFileBrowser* Right() const { return wc->iRTab->SelectedTab()->FBrowser(); }
    QList<int> Sizes() const { return wc->iSplitView->sizes(); }
};

TEST_F(MainWindow, OpensWithOneLocalTabPerSideAtHomeAndTheRightSideCollapsed) {
    // The home tab's title is the last component of the home path.
    const QString home = QFileInfo(QDir::homePath()).fileName();
    for (NTabs* tabs : {wc->iLTab, wc->iRTab}) {
        ASSERT_EQ(tabs->Count(), 1);
        EXPECT_EQ(tabs->SelectedTab()->Title(), home);
        EXPECT_EQ(tabs->SelectedTab()->FBrowser()->Type(), kPaneLocal);
        EXPECT_EQ(tabs->SelectedTab()->FBrowser()->iCurrentPathString, QDir::homePath());
    }
    EXPECT_EQ(document.LeftBrowser(), Left());
    // With the right side collapsed, the document reports no right browser.
    EXPECT_EQ(document.RightBrowser(), nullptr);
    EXPECT_EQ(Sizes()[1], 0);
    EXPECT_EQ(wc->iCollapsedBrws, wc->iRightBrws);
    // While one side is collapsed the window's minimum width is 512.
    EXPECT_EQ(wc->Window()->minimumWidth(), 512);
    // The title is the localized main title followed by the session number in parentheses.
    EXPECT_EQ(wc->Title(), QStringLiteral("%1 (%2)").arg(LoadLocalized("MainTitle")).arg(document.Session()));
    // A later window is titled with its own session number.
    NDocument second;
    second.MakeWindowControllers();
    EXPECT_EQ(second.Session(), document.Session() + 1);
    EXPECT_EQ(second.WC()->Title(),
              QStringLiteral("%1 (%2)").arg(LoadLocalized("MainTitle")).arg(second.Session()));
}

TEST_F(MainWindow, RestoresTheSplitFromEachStoredValue) {
    // The room the divider leaves, wider while a side is collapsed.
    const int width = wc->iSplitView->width();
    // The divider takes 12 points while a side is collapsed and 4 while both are open; in a
    // 1000-wide splitter that gives narrowed 988 and total 996.
    const int narrowed = width - 12;
    const int total = width - 4;
    struct Case {
        int stored;
        int left;  // -1: about half
        int right; // -1: the rest
    } cases[] = {{-1, 0, narrowed}, {-2, narrowed, 0}, {0, -1, -1}, {400, 403, total - 403}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        wc->RestoreSplit(c.stored);
        const QList<int> sizes = Sizes();
        if (c.left >= 0) {
            EXPECT_EQ(sizes[0], c.left);
            EXPECT_EQ(sizes[1], c.right);
        } else {
            EXPECT_NEAR(sizes[0], total / 2, 4);
            EXPECT_EQ(sizes[0] + sizes[1], total);
        }
        // Only -1 and -2 leave a side collapsed; any other stored value leaves none.
        const QPointer<NTypeHeadOutline> collapsed = c.stored == -1   ? wc->iLeftBrws
                                                     : c.stored == -2 ? wc->iRightBrws
                                                                      : nullptr;
        EXPECT_EQ(wc->iCollapsedBrws, collapsed);
    }
}

TEST_F(MainWindow, AStoredWidthOutOfRangeOpensBothSidesWithinTheirLimits) {
    // A width stored by a wider window, or a value no build writes, still opens both sides.
    const int total = wc->iSplitView->width() - 4;
    // The values run from below the 360 minimum through the full total to INT_MAX; each must be
    // clamped so that both sides keep at least 360.
    for (int stored : {-7, 5, 359, total - 100, total, 100000, std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(stored);
        // Collapsing the right side first makes every restore start from the same collapsed state.
        wc->RestoreSplit(-2);
        wc->RestoreSplit(stored);
        const QList<int> sizes = Sizes();
        EXPECT_GE(sizes[0], 360);
        EXPECT_GE(sizes[1], 360);
        EXPECT_EQ(sizes[0] + sizes[1], total);
        EXPECT_EQ(wc->iCollapsedBrws, nullptr);
        // With both sides open the minimum is 750×270.
        EXPECT_EQ(wc->Window()->minimumSize(), QSize(750, 270));
    }
}

TEST_F(MainWindow, CollapsingNarrowsTheMinimumAndOpeningWidensANarrowWindow) {
    wc->RestoreSplit(0);
    // Stored 0 opens both sides, so nothing is collapsed.
    EXPECT_EQ(wc->iCollapsedBrws, nullptr);
    EXPECT_EQ(wc->Window()->minimumSize(), QSize(750, 270));

    wc->RestoreSplit(-1);
    // Collapsing the left side lowers the minimum width to 512.
    EXPECT_EQ(wc->Window()->minimumSize(), QSize(512, 270));
    // 600 is allowed by the 512 minimum.
    wc->Window()->resize(600, 500);
    // A predicate that never holds just turns the event loop for 20ms, so the resize is applied
    // before the check.
    testenv::WaitUntil([] { return false; }, 20ms);
    ASSERT_EQ(wc->Window()->width(), 600);
    // A second collapse of the same side changes nothing.
    EXPECT_FALSE(wc->BrowserHasCollapsed(wc->iLeftBrws));

    // Setting sizes and then calling SplitViewDidResizeSubviews mimics a drag that opens the
    // collapsed side.
    wc->iSplitView->setSizes({300, 300});
    wc->SplitViewDidResizeSubviews();
    EXPECT_EQ(wc->iCollapsedBrws, nullptr);
    EXPECT_EQ(wc->Window()->minimumSize(), QSize(750, 270));
    // Opening both sides raises the minimum back to 750, which widens the 600-wide window to 750.
    EXPECT_EQ(wc->Window()->width(), 750);
    // After the reopening, a second report finds nothing more to uncollapse.
    EXPECT_FALSE(wc->BrowserHasUncollapsed());
}

TEST_F(MainWindow, TheCollapsedSideShowsItsHandleAndAClickOnItOpensThatSide) {
    // The right side (-2) is tested first, then the left (-1).
    for (int stored : {-2, -1}) {
        SCOPED_TRACE(stored);
        wc->RestoreSplit(stored);
        testenv::WaitUntil([] { return false; }, 20ms);
        // The splitter's only divider is handle 1, between the two sides.
        QSplitterHandle* handle = wc->iSplitView->handle(1);
        ASSERT_NE(handle, nullptr);
        // Wide enough to see and to hit, and it says what it does.
        EXPECT_GE(handle->width(), 10);
        EXPECT_TRUE(handle->isVisible());
        EXPECT_TRUE(handle->toolTip().contains(stored == -2 ? "right" : "left"))
            << handle->toolTip().toStdString();
        // A click at the centre of the collapsed side's handle opens that side.
        QTest::mouseClick(handle, Qt::LeftButton, {}, handle->rect().center());
        testenv::WaitUntil([&] { return wc->iCollapsedBrws == nullptr; }, 1s);
        EXPECT_EQ(wc->iCollapsedBrws, nullptr);
        EXPECT_GE(Sizes()[0], 360);
        EXPECT_GE(Sizes()[1], 360);
        // Once both sides are open the handle is back to its 4-point width.
        EXPECT_EQ(wc->iSplitView->handleWidth(), 4);
        // A click on the divider of two open sides changes nothing.
        const QList<int> sizes = Sizes();
        QTest::mouseClick(wc->iSplitView->handle(1), Qt::LeftButton, {},
                          wc->iSplitView->handle(1)->rect().center());
        EXPECT_EQ(Sizes(), sizes);
    }
}

TEST_F(MainWindow, BothSidesHoldTheirControlsInsideTheWindowAtItsNarrowestAndAfterAResize) {
    // One side open in a narrow window, then the other opened from the divider: the window widens to the
    // least width of two sides.
    wc->RestoreSplit(-2);
    // 600 is narrower than two open sides need.
    wc->Window()->resize(600, 500);
    testenv::WaitUntil([] { return false; }, 20ms);
    QSplitterHandle* handle = wc->iSplitView->handle(1);
    QTest::mouseClick(handle, Qt::LeftButton, {}, handle->rect().center());
    ASSERT_TRUE(testenv::WaitUntil([&] { return wc->iCollapsedBrws == nullptr; }, 1s));
    // Width 0 skips the resize and checks the state just after the side opened; 1000 is then
    // wider, and 750 is the two-side minimum.
    for (const int width : {0, 1000, 750}) {
        SCOPED_TRACE(width);
        if (width > 0)
            wc->Window()->resize(width, 500);
        testenv::WaitUntil([] { return false; }, 20ms);
        const QList<int> sizes = Sizes();
        // The two sides and one handle fill the splitter exactly.
        EXPECT_EQ(sizes[0] + wc->iSplitView->handleWidth() + sizes[1], wc->iSplitView->width());
        for (NTabs* tabs : {wc->iLTab, wc->iRTab}) {
            SCOPED_TRACE(tabs == wc->iLTab ? "left" : "right");
            QWidget* side = tabs == wc->iLTab ? wc->iLeftView.data() : wc->iRightView.data();
            // The side's rectangle is mapped into window coordinates, so it can be tested against
            // the window's rectangle.
            const QRect inWindow(side->mapTo(wc->Window(), QPoint()), side->size());
            EXPECT_TRUE(wc->Window()->rect().contains(inWindow)) << inWindow.x() << "+" << inWindow.width();
            // The path pop-up gives way; the filter field, the row's last control, stands whole in its side.
            const QLineEdit* filter = tabs->SelectedTab()->iFilter;
            // Only the filter field is checked to stand whole inside its side, since the path
            // pop-up may shrink.
            const QRect filterInSide(filter->mapTo(side, QPoint()), filter->size());
            EXPECT_TRUE(side->rect().contains(filterInSide))
                << filterInSide.x() << "+" << filterInSide.width() << " in " << side->width();
        }
    }
}

TEST(MainWindowColumns, ColumnsStretchedInAWiderPaneFitANarrowerOneWithoutAScrollBar) {
    // The last column was stretched to fill a pane of a wide window when the layout was saved.
    UserDefaults& defaults = UserDefaults::Standard();
    defaults.SetObject(QStringLiteral("B0Browser2"), QVariantMap{{"XCol0Id", "1"},
                                                                 {"XCol0Width", 220.0},
                                                                 {"XCol1Id", "2"},
                                                                 {"XCol1Width", 100.0},
                                                                 {"XCol2Id", "3"},
                                                                 {"XCol2Width", 764.0},
                                                                 {"XCol3Id", "4"},
                                                                 {"XCol3Width", 100.0},
                                                                 {"XCol4Id", "5"},
                                                                 {"XCol4Width", 100.0},
                                                                 {"XSort", "1"},
                                                                 {"XDesc", false}});
    NDocument document;
    // The document is made after the layout is written, so its panes read it.
    document.MakeWindowControllers();
    WndController* wc = document.WC();
    ASSERT_NE(wc, nullptr);
    wc->Window()->resize(1000, 600);
    wc->Window()->show();
    // Both sides are opened so each pane has a list to check.
    wc->RestoreSplit(0);
    for (NTabs* tabs : {wc->iLTab, wc->iRTab}) {
        QTreeView* list = tabs->SelectedTab()->FBrowser()->Browser();
        // The event loop is turned for 50ms so the layout settles before measuring.
        testenv::WaitUntil([] { return false; }, 50ms);
        SCOPED_TRACE(tabs == wc->iLTab ? "left" : "right");
        // The header must fit within the viewport once the columns are restored.
        EXPECT_LE(list->header()->length(), list->viewport()->width());
        // The bar stays for the placard beside it; there is nothing to scroll sideways.
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
        // Narrower still, then as wide as before: the last column follows the pane both ways.
        wc->Window()->resize(900, 600);
        testenv::WaitUntil([] { return false; }, 50ms);
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
        wc->Window()->resize(1000, 600);
        testenv::WaitUntil([] { return false; }, 50ms);
        // Back at 1000 wide, the header again fills the viewport exactly.
        EXPECT_EQ(list->header()->length(), list->viewport()->width());
    }
    // The layout key is removed so later windows do not load it.
    defaults.RemoveObject(QStringLiteral("B0Browser2"));
}

TEST_F(MainWindow, EachSideKeeps360PointsAndTheAddressBooksSide450) {
    struct Case {
        NTabs* addressBook;
        int min, max; // for a proposed 100 and 1000
        int leftWidth, rightWidth;
        bool leftCollapses, rightCollapses;
    } cases[] = {{nullptr, 460, 640, 360, 360, true, true},
                 {wc->iLTab, 550, 640, 450, 360, false, true},
                 {wc->iRTab, 460, 550, 360, 450, true, false}};
    for (const Case& c : cases) {
        // The address book constraint is set for the given tab, or cleared for nullptr.
        wc->SetABConstraintForTab(c.addressBook);
        EXPECT_EQ(wc->ConstrainMinCoordinate(100), c.min);
        EXPECT_EQ(wc->ConstrainMaxCoordinate(1000), c.max);
        EXPECT_EQ(wc->iLeftView->minimumWidth(), c.leftWidth);
        EXPECT_EQ(wc->iRightView->minimumWidth(), c.rightWidth);
        EXPECT_EQ(wc->iSplitView->isCollapsible(0), c.leftCollapses);
        EXPECT_EQ(wc->iSplitView->isCollapsible(1), c.rightCollapses);
    }
}

TEST_F(MainWindow, TheTitleNamesTheRemoteSidesAndTheirProtocols) {
    // With no remote side the title is the plain one.
    const QString plain = QStringLiteral("%1 (%2)").arg(LoadLocalized("MainTitle")).arg(document.Session());
    struct Side {
        bool remote;
        int protocol;
        const char* name;
    };
    struct Case {
        Side left, right;
        QString title;
    } cases[] = {
        {{false, 0, ""}, {false, 0, ""}, plain},
        {{true, 0, "Alpha"}, {false, 0, ""}, "FTP: Alpha"},
        {{true, 1, "Alpha"}, {false, 0, ""}, "SFTP: Alpha"},
        {{true, 4, "Alpha"}, {false, 0, ""}, "WebDAV: Alpha"},
        {{true, 10, "Alpha"}, {false, 0, ""}, "WebDAV: Alpha"},
        {{true, 11, "Alpha"}, {false, 0, ""}, "S3: Alpha"},
        {{true, 12, "Alpha"}, {false, 0, ""}, "YouTube: Alpha"},
        {{true, 2, "Alpha"}, {false, 0, ""}, "FTP: Alpha"},
        {{false, 0, ""}, {true, 4, "Beta"}, "WebDAV: Beta"},
        {{true, 0, "Alpha"}, {true, 1, "Beta"}, "Alpha | Beta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        for (auto [pane, side] : {std::pair{Left(), c.left}, std::pair{Right(), c.right}}) {
            // Each pane gets a fresh record with this case's protocol and name, and the type that
            // decides whether it counts as remote.
            pane->iType = side.remote ? kPaneRemote : kPaneLocal;
            pane->iConnectInfo = std::make_unique<CServerInfo>();
            pane->iConnectInfo->protocol = static_cast<SInt16>(side.protocol);
            pane->iConnectInfo->name = CString(side.name);
        }
        wc->SetWindowTitle();
        EXPECT_EQ(wc->Title(), c.title);
        // The widget title keeps Qt's "[*]" placeholder for the modified mark.
        EXPECT_EQ(wc->Window()->windowTitle(), c.title + "[*]");
        // A remote pane's short title is its server name.
        if (c.left.remote)
            EXPECT_EQ(Left()->pMiniTitle, QString::fromUtf8(c.left.name));
    }
    // Both panes are set back to local so that teardown does not treat them as connected.
    Left()->iType = Right()->iType = kPaneLocal;
}

TEST_F(MainWindow, AServersNameShowsInTheTitleAsTheServerGaveIt) {
    // The window system's title is what a person sees; a name carrying the edited-mark placeholder lost it.
    // A line break or other control character would break the title bar's one line: it shows as a space.
    const struct {
        QString name, shown;
    } names[] = {{"a[*]b", "a[*]b"},
                 {"[*]", "[*]"},
                 {"x[*][*]", "x[*][*]"},
                 {"\u05e9\u05e8\u05ea <b>bold</b>", "\u05e9\u05e8\u05ea <b>bold</b>"},
                 {QString(600, 'w'), QString(600, 'w')},
                 {"one\ntwo\r\tthree\u2028four", "one two  three four"}};
    Left()->iType = kPaneRemote;
    for (const auto& [name, shown] : names) {
        SCOPED_TRACE(name.toStdString());
        Left()->iConnectInfo = std::make_unique<CServerInfo>();
        // The name goes through a CFString into the CString, the way a real record's name is
        // stored.
        const CFStringRef text = CFStringCreateWithQString(name);
        Left()->iConnectInfo->name = CString(text);
        CFRelease(text);
        wc->SetWindowTitle();
        // A fresh record gives the FTP prefix.
        EXPECT_EQ(wc->Title(), "FTP: " + shown);
        ASSERT_NE(wc->Window()->windowHandle(), nullptr);
        // The platform window's title is checked because Qt removes "[*]" from what it shows; the
        // name's own "[*]" has to survive that step.
        EXPECT_EQ(wc->Window()->windowHandle()->title(), "FTP: " + shown);
    }
    // Puts the pane back to local for teardown.
    Left()->iType = kPaneLocal;
}

TEST_F(MainWindow, TheStopAndRefreshButtonsFollowTheSelectedPane) {
    struct Case {
        const char* what;
        int type; // 0: no selected pane
        bool copy, zip;
        int command;
        bool stopShown;
        bool refresh, stop;
        const char* image;
    } cases[] = {
        {"no pane", 0, false, false, 0, false, true, true, "mainDisc"},
        {"local idle", kPaneLocal, false, false, 0, false, true, false, "mainStop"},
        {"local copy", kPaneLocal, true, false, 0, false, false, true, "mainStop"},
        {"local archive", kPaneLocal, false, true, 0, false, false, true, "mainStop"},
        {"remote idle", kPaneRemote, false, false, 0, false, true, true, "mainDisc"},
        {"remote listing", kPaneRemote, false, false, kCmdListFolder, true, false, true, "mainStop"},
    };
    NFileBrowser* pane = Left();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Passing nullptr makes the side have no selected pane, even though the pane's fields are
        // still set.
        document.SetLeftBrowser(c.type == 0 ? nullptr : pane);
        pane->iType = c.type;
        pane->iLocalCopyInProgress = c.copy;
        pane->iLocalZipInProgress = c.zip;
        pane->iAsyncCommand = c.command;
        pane->iStopIsDispl = c.stopShown;
        // The properties and both buttons are recomputed from the current pane state.
        wc->NotifyButtonsChanged();
        EXPECT_EQ(wc->property("refreshEnabled").toBool(), c.refresh);
        EXPECT_EQ(wc->property("discEnabled").toBool(), c.stop);
        EXPECT_EQ(wc->property("discImage").toString(), QString::fromLatin1(c.image));
        EXPECT_EQ(wc->iStopDiscBtn->property("imageName").toString(), QString::fromLatin1(c.image));
        EXPECT_EQ(wc->iStopDiscBtn->isEnabled(), c.stop);
        EXPECT_EQ(wc->iRefreshBtn->isEnabled(), c.refresh);
    }
    // The pane's state and its place as the left browser are restored for teardown.
    pane->iType = kPaneLocal;
    pane->iLocalCopyInProgress = pane->iLocalZipInProgress = false;
    pane->iAsyncCommand = 0;
    document.SetLeftBrowser(pane);
}

TEST_F(MainWindow, TheDragHintShowsOncePerRunAndNeverAfterAFirstHide) {
    // Clears the once-per-run memory of the hint before each part.
    WndController::ResetPopupForTests();
    wc->ShowPopup(false);
    // Trace: after a reset, ShowPopup(false) and then ShowPopup(true) leave no hint shown.
    wc->ShowPopup(true);
    EXPECT_FALSE(wc->PopupShown());

    WndController::ResetPopupForTests();
    wc->ShowPopup(true);
    // After a reset, ShowPopup(true) on its own shows the hint.
    EXPECT_TRUE(wc->PopupShown());
    wc->FadeOutPopup();
    // The fade-out is animated, so the hint may take up to three seconds to go.
    EXPECT_TRUE(testenv::WaitUntil([&] { return !wc->PopupShown(); }, 3s));
    wc->ShowPopup(true);
    // Once the hint has been hidden, asking again shows nothing.
    EXPECT_FALSE(wc->PopupShown());
}

// The hint names the keys a drop between the panes reads on this keyboard: Ctrl keeps a copy, Shift moves.
TEST_F(MainWindow, TheDragHintNamesTheKeysOfThisKeyboard) {
    WndController::ResetPopupForTests();
    wc->ShowPopup(true);
    ASSERT_TRUE(wc->PopupShown());
    const auto* hint = wc->Window()->findChild<QLabel*>(QStringLiteral("dragHint"));
    ASSERT_NE(hint, nullptr);
    const QString text = hint->text();
    EXPECT_TRUE(text.contains(QLatin1String("Ctrl to copy"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("Shift to move"))) << text.toStdString();
    // The hint must not use macOS modifier names.
    for (const char* foreign : {"Option", "Command"})
        EXPECT_FALSE(text.contains(QLatin1String(foreign))) << text.toStdString();
    wc->FadeOutPopup();
    EXPECT_TRUE(testenv::WaitUntil([&] { return !wc->PopupShown(); }, 3s));
}

TEST(MainWindowClosing, AWindowClosedWhileItsDragHintShowsOrFadesLeavesNothingRunning) {
    const bool quits = QGuiApplication::quitOnLastWindowClosed();
    // Quitting on the last window closed is turned off so that closing this test's windows does
    // not end the program; the old setting is restored at the end.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    for (bool fading : {false, true}) {
        SCOPED_TRACE(fading ? "fading" : "showing");
        WndController::ResetPopupForTests();
        // The document lives on the heap under a QPointer; iDeleteDocumentOnClose makes closing
        // delete it, and the QPointers then read null.
        QPointer<NDocument> document = new NDocument();
        document->MakeWindowControllers();
        QPointer<WndController> wc = document->WC();
        wc->iDeleteDocumentOnClose = true;
        wc->Window()->show();
        wc->ShowPopup(true);
        ASSERT_TRUE(wc->PopupShown());
        QPointer<QObject> animation;
        if (fading) {
            wc->FadeOutPopup();
            // The fade is a QPropertyAnimation child of the controller, watched so that its
            // deletion can be checked.
            animation = wc->findChild<QPropertyAnimation*>();
            ASSERT_NE(animation, nullptr);
        }
        wc->Window()->close();
        // After the close, no delayed perform is left pending for the controller.
        EXPECT_EQ(DelayedPerform::Pending(wc.data()), 0);
        // Runs the deleteLater deletions now, so the QPointers below can be checked at once.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(document.isNull());
        EXPECT_TRUE(wc.isNull());
        EXPECT_TRUE(animation.isNull());
        // Whatever the fade or the hint's timer left behind would run here.
        testenv::WaitUntil([] { return false; }, 100ms);
    }
    QGuiApplication::setQuitOnLastWindowClosed(quits);
}

TEST(MainWindowClosing, AWindowClosedWhileTheDriveChooserIsUpTakesTheChooserWithIt) {
    const bool quits = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QPointer<NDocument> document = new NDocument();
    document->MakeWindowControllers();
    WndController* wc = document->WC();
    wc->iDeleteDocumentOnClose = true;
    wc->Window()->show();
    // Opens the drive chooser sheet attached to the window.
    wc->ChangeDOSDrive(12);
    QPointer<QDialog> sheet = NSApplication::attachedSheet(wc->Window());
    ASSERT_NE(sheet, nullptr);
    // Text in the field means the sheet is closed with input still pending.
    sheet->findChild<QLineEdit*>()->setText(QStringLiteral("D"));
    wc->Window()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(document.isNull());
    // The sheet is deleted along with the window.
    EXPECT_TRUE(sheet.isNull());
    testenv::WaitUntil([] { return false; }, 50ms);
    QGuiApplication::setQuitOnLastWindowClosed(quits);
}

TEST(MainWindowClosing, AWindowClosedWhileItsPaneWaitsOnASilentServerGoesAtOnce) {
    testenv::ScriptedFtpServer s;
    // The server greets and then answers nothing, so the login hangs.
    s.Reply("220 Scripted").StaySilent();
    ASSERT_TRUE(s.Start());
    const bool quits = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QPointer<NDocument> document = new NDocument();
    document->MakeWindowControllers();
    WndController* wc = document->WC();
    wc->iDeleteDocumentOnClose = true;
    wc->Window()->show();
    NFileBrowser* pane = wc->iLTab->SelectedTab()->FBrowser();
    CServerInfo record;
    record.addr = ("127.0.0.1:" + std::to_string(s.Port())).c_str();
    record.user = "u";
    record.pass = "p";
    document->ConnectFtpClient(pane, &record, kConnectNew);
    // Once the server has seen a command, the pane is known to be waiting on it.
    ASSERT_TRUE(testenv::WaitUntil([&] { return !s.Commands().empty(); }, 10s));
    ASSERT_NE(pane->iAsyncCommand, kCmdIdle);
    const auto started = std::chrono::steady_clock::now();
    wc->Window()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(document.isNull());
    // The close must not wait on the silent server; the whole teardown has to take less than five
    // seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // The worker's last messages, if any, find no document.
    testenv::WaitUntil([] { return false; }, 200ms);
    // The server is stopped only after the document is gone.
    s.Stop();
    QGuiApplication::setQuitOnLastWindowClosed(quits);
}

TEST(MainWindowClosing, AWindowClosedWithTheFocusInAFilterFieldGoesCleanly) {
    const bool quits = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    for (int side : {0, 1}) {
        SCOPED_TRACE(side);
        QPointer<NDocument> document = new NDocument();
        document->MakeWindowControllers();
        WndController* wc = document->WC();
        wc->iDeleteDocumentOnClose = true;
        // Both sides are opened, so each has a visible filter field.
        wc->RestoreSplit(0);
        wc->Window()->show();
        wc->Window()->activateWindow();
        // The filter fields are NSearchBrowser widgets, one per side.
        const QList<NSearchBrowser*> filters = wc->Window()->findChildren<NSearchBrowser*>();
        ASSERT_EQ(filters.size(), 2);
        // Focus goes into one field per iteration, so each side's field is tested at close.
        filters[side]->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(testenv::WaitUntil([&] { return filters[side]->hasFocus(); }, 2s));
        wc->Window()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(document.isNull());
        testenv::WaitUntil([] { return false; }, 50ms);
    }
    QGuiApplication::setQuitOnLastWindowClosed(quits);
}

TEST(DropletWindow, RestoresNothingAndIsPlacedAtTheTopLeftOnce) {
    // MakeWindowControllers reads this flag and clears it, as the check below shows.
    NMain::DropletWindowFlag = true;
    NDocument document;
    document.MakeWindowControllers();
    WndController* wc = document.WC();
    ASSERT_NE(wc, nullptr);
    EXPECT_TRUE(wc->iDroplet);
    EXPECT_FALSE(NMain::DropletWindowFlag);
    // A droplet window opens no tabs; its own browser stands in as the left browser and as the
    // target for connecting from the address book.
    EXPECT_EQ(wc->iLTab->Count(), 0);
    EXPECT_EQ(wc->iRTab->Count(), 0);
    ASSERT_NE(document.OwnBrowser(), nullptr);
    EXPECT_EQ(document.LeftBrowser(), document.OwnBrowser());
    EXPECT_EQ(document.OwnBrowser()->Type(), kPaneLocal);
    EXPECT_EQ(document.GetBrowserForConnectFromAB(), document.OwnBrowser());
    // No panes: the total progress shows in a small window instead of a large empty one.
    wc->Window()->show();
    // The total progress bar is shown without the split view.
    ASSERT_NE(wc->iTotalProgress, nullptr);
    EXPECT_TRUE(wc->iTotalProgress->isVisible());
    EXPECT_FALSE(wc->iSplitView->isVisible());
    EXPECT_LE(wc->Window()->height(), 200);
    EXPECT_LE(wc->Window()->width(), 500);

    wc->Window()->move(300, 300);
    // The first time the window becomes main it is moved to x 0.
    wc->WindowDidBecomeMain();
    const QPoint placed = wc->Window()->pos();
    EXPECT_EQ(placed.x(), 0);
    wc->Window()->move(300, 300);
    // A second time leaves the window where it was moved, so the placement happens only once.
    wc->WindowDidBecomeMain();
    EXPECT_EQ(wc->Window()->pos(), QPoint(300, 300));
}

// A Windows server's session that has listed C:/, in a window whose left pane is connected to it.
void ScriptConnectionToDriveC(testenv::ScriptedFtpServer& s) {
    // Each scripted step may wait up to 8000ms for the client.
    s.SetStepLimitMs(8000);
    // The server greets, accepts u/p, reports Windows_NT and C:/, takes CWD C:, lists its
    // features, and sends one file, a.txt, over a passive data connection; callers append further
    // steps after this.
    s.Reply("220 Scripted")
        .Expect("USER u", "331 Password")
        .Expect("PASS p", "230 In")
        .Expect("SYST", "215 Windows_NT")
        .Expect("PWD", "257 \"C:/\" is the current folder")
        .Expect("CWD C:", "250 Ok")
        .Expect("PWD", "257 \"C:/\" is the current folder")
        .Expect("FEAT", "211-Features:\n MDTM\n211 End")
        .ExpectPasv()
        .Expect("LIST*", "150 Here")
        .SendData("-rw-r--r-- 1 u g 5 Jan 1 2020 a.txt\r\n")
        .Reply("226 Done");
}

// Holds a window whose left pane is connected to a scripted server; Connect must run before
// ChooseDrive or Trace, since both use wc and pane.
struct DriveChooserWindow {
    NDocument document;
    WndController* wc = nullptr;
    NFileBrowser* pane = nullptr;

    // Joins the pane's trace lines for failure messages.
    std::string Trace() const { return pane->iTrace->Lines().join("\n").toStdString(); }

    void Connect(int port) {
        document.MakeWindowControllers();
        wc = document.WC();
        ASSERT_NE(wc, nullptr);
        wc->Window()->show();
        pane = wc->iLTab->SelectedTab()->FBrowser();
        CServerInfo record;
        record.addr = ("127.0.0.1:" + std::to_string(port)).c_str();
        record.user = "u";
        record.pass = "p";
        // The record asks for C:/ as the remote folder, matching the script.
        record.remote = CString("C:/");
        document.ConnectFtpClient(pane, &record, kConnectNew);
        // The connection counts as done once the pane is idle with a listing that is not empty.
        ASSERT_TRUE(
            testenv::WaitUntil([&] { return pane->iAsyncCommand == kCmdIdle && !pane->Empty(); }, 10s))
            << Trace();
    }

    void ChooseDrive(const QString& drive) {
        wc->ChangeDOSDrive(12);
        QDialog* sheet = NSApplication::attachedSheet(wc->Window());
        ASSERT_NE(sheet, nullptr);
        QLineEdit* letter = sheet->findChild<QLineEdit*>();
        ASSERT_NE(letter, nullptr);
        letter->setText(drive);
        // The OK button is the one whose ObjectTag is 1; the last such button found is the one
        // kept.
        QAbstractButton* ok = nullptr;
        for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>())
            if (ObjectTag(button) == 1)
                ok = button;
        ASSERT_NE(ok, nullptr);
        ok->click();
    }

    // The window is hidden before the document goes; when Connect failed before setting wc there
    // is nothing to hide.
    ~DriveChooserWindow() {
        if (wc != nullptr)
            wc->Window()->hide();
    }
};

TEST(DriveChooser, SendsTheChosenDrivesRootAsAFolderChange) {
    testenv::ScriptedFtpServer s;
    ScriptConnectionToDriveC(s);
    // The chosen drive's root is sent as "D:\" with a backslash.
    s.Expect("CWD D:\\", "250 Ok");
    ASSERT_TRUE(s.Start());
    DriveChooserWindow w;
    ASSERT_NO_FATAL_FAILURE(w.Connect(s.Port()));

    ASSERT_NO_FATAL_FAILURE(w.ChooseDrive(QStringLiteral("D")));
    // Choosing a drive sets iUseOfflineBrowsing on the pane.
    EXPECT_TRUE(w.pane->iUseOfflineBrowsing);
    ASSERT_TRUE(testenv::WaitUntil(
        [&] {
            const auto commands = s.Commands();
            return std::find(commands.begin(), commands.end(), "CWD D:\\") != commands.end();
        },
        10s))
        << w.Trace();
}

TEST(DriveChooser, RefusedDriveLeavesThePaneIdleWithItsListing) {
    testenv::ScriptedFtpServer s;
    ScriptConnectionToDriveC(s);
    // The server refuses the drive and then reports C:/ again to the client's PWD.
    s.Expect("CWD D:\\", "550 No such drive").Expect("PWD", "257 \"C:/\" is the current folder");
    ASSERT_TRUE(s.Start());
    DriveChooserWindow w;
    ASSERT_NO_FATAL_FAILURE(w.Connect(s.Port()));

    ASSERT_NO_FATAL_FAILURE(w.ChooseDrive(QStringLiteral("D")));
    // Just after OK the pane is busy with the folder change.
    ASSERT_NE(w.pane->iAsyncCommand, kCmdIdle);
    // The refusal reaches the pane through this thread's event loop: the wait must keep it turning, or the
    // server's step limit runs out before the client can go on.
    EXPECT_TRUE(testenv::WaitUntil([&] { return w.pane->iAsyncCommand == kCmdIdle; }, 10s)) << w.Trace();
    // The script has to reach its end within two seconds.
    EXPECT_TRUE(s.WaitForEnd(2000));
    EXPECT_TRUE(s.Errors().empty()) << s.Errors().front() << "\n" << w.Trace();
    // The refusal must not lead to a reconnect; the one session is kept.
    EXPECT_EQ(s.ConnectionCount(), 1);
    // The pane keeps its C:/ listing.
    EXPECT_FALSE(w.pane->Empty());
}

} // namespace
