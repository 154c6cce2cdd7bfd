// The small controls the windows are built from: the numeric field checks, the centring scroll view, the
// two-way find, the scrollers that make room for a placard or a button, the white-titled button, the View
// menu that shows whether the transcript drawer is open, and the pane's placard on its list's scroller.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "foundation/util/CorrectIndexing.h"
#include "platform/appkit/ObjectTag.h"
#include "testenv/support/Shots.h"
#include "testenv/support/WaitUntil.h"
#include "window/AGCenteringClipView.h"
#include "window/NBackFwd.h"
#include "window/NBrowserView.h"
#include "window/NColorButton.h"
#include "window/NFileBrowser.h"
#include "window/NFormatedTextField.h"
#include "window/NMenu.h"
#include "window/NScroller.h"
#include "window/NScrollerV.h"
#include "window/NTabs.h"
#include "window/NTypeHeadOutline.h"
#include "window/WndController.h"
#include "window/tests/OpenMainWindow.h"

#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A field counts as red when its Base colour has red above 200 and green below 180, so the plain
// white (255, 255, 255) of an accepted field never reads as red.
bool IsRed(const QLineEdit& field) {
    const QColor base = field.palette().color(QPalette::Base);
    return base.red() > 200 && base.green() < 180;
}

// The geometry of a widget in its window, where the scroll area's row of widgets lays it out.
QRect InWindow(const QWidget* widget) {
    // Maps the widget's own origin into its top-level window and keeps its size, so widgets with
    // different parents, such as a placard and the scroll bar beside it, can be compared edge to
    // edge.
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// Each check returns whether the text is accepted and colours the field to match. Octal 0777 is
// 511, so "1000" (512) is out of range and "8" is not an octal digit. Leading or trailing spaces,
// signs and trailing letters all fail, except that "-3" passes for the range -5 to 5. A number too
// long to fit fails instead of wrapping into range.
TEST(NumberFields, OctalAndDecimalTextsTurnTheFieldRedOutsideTheRangeOrWithLeftovers) {
    struct Case {
        const char* text;
        bool octal;
        qint64 min, max;
        bool valid;
    };
    const Case cases[] = {
        {"755", true, 0, 0777, true},     {"0777", true, 0, 0777, true},
        {"0", true, 0, 0777, true},       {"1000", true, 0, 0777, false},
        {"8", true, 0, 0777, false},      {"75x", true, 0, 0777, false},
        {"", true, 0, 0777, false},       {" 7", true, 0, 0777, false},
        {"-1", true, 0, 0777, false},     {"7 ", true, 0, 0777, false},
        {"1", false, 1, 99, true},        {"99", false, 1, 99, true},
        {"100", false, 1, 99, false},     {"0", false, 1, 99, false},
        {"", false, 1, 99, false},        {"12a", false, 1, 99, false},
        {"abc", false, 1, 99, false},     {"+5", false, 1, 99, false},
        {"-3", false, -5, 5, true},       {"9999", false, 0, 9999, true},
        {"10000", false, 0, 9999, false}, {"99999999999999999999999", false, 0, 9999, false},
        {"\xd9\xa3", false, 0, 9, false},
    };
    for (const Case& c : cases) {
        // Labels each failure with the kind of check and the text, because all cases run in one
        // test.
        SCOPED_TRACE(std::string(c.octal ? "octal " : "decimal ") + "\"" + c.text + "\"");
        QLineEdit field(QString::fromUtf8(c.text));
        const bool valid = c.octal ? NFormatedTextField::ControlOctalField(&field, c.min, c.max)
                                   : NFormatedTextField::ControlNumberField(&field, c.min, c.max);
        EXPECT_EQ(valid, c.valid);
        // The colour must agree with the result both ways, and an accepted field must also be
        // plain white again.
        EXPECT_EQ(IsRed(field), !c.valid);
        if (c.valid) {
            EXPECT_EQ(field.palette().color(QPalette::Base), QColor(Qt::white));
        }
    }
    // A null field reports invalid instead of being dereferenced.
    EXPECT_FALSE(NFormatedTextField::ControlNumberField(nullptr, 0, 1));
}

// When the clip is larger than the document, the point is centred whatever is proposed: (200 -
// 400) / 2 = -100, and for a clip of 401 the -100.5 rounds to -101. When the document is larger,
// the point is clamped to 0 through document minus clip, so 350 becomes 300 and -20 becomes 0 for
// a 100 clip over 400, and 120.4 rounds to 120.
TEST(CenteringClipView, TheScrollPointCentresASmallerDocumentAndStaysInsideALargerOne) {
    struct Case {
        double proposed, clip, document, constrained;
    };
    const Case cases[] = {
        {0, 400, 200, -100},  // smaller: half the negative difference
        {50, 401, 200, -101}, // rounded, whatever is proposed
        {350, 100, 400, 300}, // larger: kept inside the document
        {-20, 100, 400, 0},   {120.4, 100, 400, 120}, {0, 100, 100, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AGCenteringClipView::ConstrainedCoordinate(c.proposed, c.clip, c.document), c.constrained)
            << c.proposed << " in " << c.clip << " over " << c.document;
    // The fraction 0.875 of 400 is 350, less half the 200 clip gives 250. With a 500 clip over
    // 400, centring wins and the fraction is ignored: (400 - 500) / 2 = -50.
    EXPECT_EQ(AGCenteringClipView::CentredCoordinate(0.875, 200, 400), 250);
    EXPECT_EQ(AGCenteringClipView::CentredCoordinate(0.875, 500, 400), -50);
}

// A 100 by 100 view over a 400 by 400 picture starts at the middle, so it scrolls by 150 and the
// picture sits at -150, -150.
TEST(CenteringClipView, AResizeKeepsThePointInTheMiddleAndASmallerDocumentCentred) {
    // Inside a window, where a resize takes effect at once.
    QWidget host;
    host.resize(600, 300);
    AGCenteringClipView view(&host);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.resize(100, 100);
    host.show();
    QApplication::processEvents();
    auto* picture = new QWidget;
    picture->resize(400, 400);
    view.SetDocumentView(picture);
    // The middle of the document at first.
    EXPECT_EQ(picture->pos(), QPoint(-150, -150));

    // The proposed 350, -20 is clamped to 300, 0. The point at the view's centre is then (300 +
    // 50) / 400 = 0.875 across and 50 / 400 = 0.125 down.
    EXPECT_EQ(view.ConstrainScrollPoint(QPointF(350, -20)), QPointF(300, 0));
    EXPECT_EQ(view.LookingAt(), QPointF(0.875, 0.125));
    view.horizontalScrollBar()->setValue(250);
    view.verticalScrollBar()->setValue(150);
    EXPECT_EQ(picture->pos(), QPoint(-250, -150));
    // After scrolling to 250, 150, the centre is (250 + 50) / 400 = 0.75 and (150 + 50) / 400 =
    // 0.5.
    EXPECT_EQ(view.LookingAt(), QPointF(0.75, 0.5));

    // Twice the size: the same point of the document is still in the middle.
    view.resize(200, 200);
    // At 200 by 200, keeping 0.75 and 0.5 in the middle means scrolling to 300 - 100 = 200 and 200
    // - 100 = 100.
    EXPECT_EQ(picture->pos(), QPoint(-200, -100));
    EXPECT_EQ(view.LookingAt(), QPointF(0.75, 0.5));

    // Larger than the document on one axis: centred there, the other axis keeps its middle.
    view.resize(500, 200);
    // At 500 wide, the 400 document is centred at (400 - 500) / 2 = -50, so the picture sits at
    // +50 and nothing is left to scroll sideways. The vertical axis still keeps its middle at
    // -100.
    EXPECT_EQ(picture->pos(), QPoint(50, -100));
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);

    // A document that shrinks below the view is centred on both.
    picture->resize(100, 60);
    // A 100 by 60 picture in the 500 by 200 view is centred on both axes: (500 - 100) / 2 = 200
    // and (200 - 60) / 2 = 70.
    EXPECT_EQ(picture->pos(), QPoint(200, 70));

    // The centred picture leaves the corners uncovered, so the view's own gradient shows there:
    // near the top colour in the first row and near the bottom colour in the last, within 0.02 of
    // red.
    const QImage shot = view.grab().toImage();
    EXPECT_NEAR(shot.pixelColor(0, 0).redF(), AGCenteringClipView::GradientTop().redF(), 0.02);
    const QColor bottom = shot.pixelColor(0, shot.height() - 1);
    EXPECT_NEAR(bottom.redF(), AGCenteringClipView::GradientBottom().redF(), 0.02);
}

// An element matches when either it or the object says they are equal, and the first match wins.
TEST(CorrectIndexing, AnElementMatchesWhenEitherSideSaysItEqualsTheOther) {
    // History entries say they equal their path; a path says nothing of an entry.
    using Entry = std::shared_ptr<NBackFwdObject>;
    const Entry first = NBackFwdObject::ObjectWithPath("/a");
    const Entry twin = NBackFwdObject::ObjectWithPath("/b");
    const Entry same = NBackFwdObject::ObjectWithPath("/b");
    const std::vector<Entry> entries{first, twin, same};
    // Both the entry at 1 and the entry at 2 hold "/b", so the lookup returns 1. Looking up the
    // entry `same` itself finds 2, because entries compare by identity.
    EXPECT_EQ(IndexOfObject(entries, QString("/b")), 1) << "the element answers for the object";
    EXPECT_EQ(IndexOfObject(entries, same), 2) << "entries match one another by identity only";
    EXPECT_EQ(IndexOfObject(entries, QString("/c")), kNotFoundIndex);
    EXPECT_FALSE(ContainsObject(std::vector<Entry>{}, QString("/a")));

    // The other way round: the paths are the elements, the entry the object that answers.
    const QStringList paths{"/x", "/b", "/b"};
    // Here the entry answers for the path, so "/b" at index 1 matches `twin`, while `first` ("/a")
    // is in no path.
    EXPECT_EQ(IndexOfObject(paths, twin), 1);
    EXPECT_FALSE(ContainsObject(paths, first));
    EXPECT_EQ(IndexOfObject(paths, QString("/b")), 1) << "plain values compare as values";
}

// The two scrollers are set up in opposite orders, installed then given a placard, and given a
// button then installed, so both orders are exercised.
TEST(Scrollers, ThePlacardTakesTheLeftOfTheHorizontalBarAndTheButtonTheTopOfTheVerticalOne) {
    QStandardItemModel model(50, 3);
    QWidget host;
    host.resize(600, 400);
    QTreeView view(&host);
    view.setModel(&model);
    view.resize(500, 300);
    auto* scroller = new NScroller;
    auto* placard = new QLabel("12 items");
    scroller->Install(&view);
    scroller->SetPlacard(placard);
    EXPECT_EQ(scroller->PlacardSize(), NScroller::kInitialPlacardWidth);
    auto* vertical = new NScrollerV;
    auto* button = new QPushButton;
    vertical->SetButton(button);
    vertical->Install(&view);
    host.show();
    QApplication::processEvents();

    ASSERT_EQ(view.horizontalScrollBar(), scroller);
    EXPECT_TRUE(scroller->isVisible()) << "the placard's row stays without anything to scroll sideways";
    EXPECT_EQ(NScroller::Holding(placard), scroller);
    EXPECT_EQ(NScroller::Holding(button), nullptr);
    // Both rectangles are taken in window coordinates, because the placard and the bar do not
    // share a parent.
    const QRect bar = InWindow(scroller);
    const QRect card = InWindow(placard);
    EXPECT_EQ(card.width(), 170);
    EXPECT_EQ(card.height(), bar.height());
    EXPECT_EQ(card.top(), bar.top());
    EXPECT_EQ(card.right() + 1, bar.left());

    const int rowRight = bar.right();
    // Narrowing the placard moves the bar's left edge to the placard's left plus 80, while the
    // bar's right edge stays put.
    scroller->SetPlacardSize(80);
    QApplication::processEvents();
    EXPECT_EQ(InWindow(placard).width(), 80);
    EXPECT_EQ(InWindow(scroller).left(), card.left() + 80);
    EXPECT_EQ(InWindow(scroller).right(), rowRight) << "the bar takes back what the placard gave";

    ASSERT_EQ(view.verticalScrollBar(), vertical);
    const QRect column = InWindow(vertical);
    const QRect top = InWindow(button);
    // The button sits directly above the vertical bar, with the bar's left edge and width and a
    // fixed height.
    EXPECT_EQ(top.height(), NScrollerV::kButtonHeight);
    EXPECT_EQ(top.left(), column.left());
    EXPECT_EQ(top.width(), column.width());
    EXPECT_EQ(top.bottom() + 1, column.top());

    // The line parts scroll the document by a line; the others leave it.
    const int before = vertical->value();
    vertical->TrackScrollButtons(QStyle::SC_ScrollBarAddLine);
    EXPECT_EQ(vertical->value(), before + vertical->singleStep());
    vertical->TrackScrollButtons(QStyle::SC_ScrollBarSubLine);
    EXPECT_EQ(vertical->value(), before);
    vertical->TrackScrollButtons(QStyle::SC_ScrollBarAddPage);
    EXPECT_EQ(vertical->value(), before);
}

// The alternate title is a point offset on a base of 12, so "2" gives 14 and "-10" gives 2. "11"
// and the non-numeric "x" leave 12, and bezel 2 ignores its "4".
TEST(ColorButton, TheAlternateTitleAdjustsTheTitleSizeExceptForTheSquareBezel) {
    struct Case {
        const char* alternate;
        int bezel, size;
    };
    const Case cases[] = {{"", 1, 12},   {"2", 1, 14}, {"-10", 1, 2},
                          {"11", 1, 12}, {"x", 1, 12}, {"4", 2, 12}};
    for (const Case& c : cases)
        EXPECT_EQ(NColorButton::TitlePointSize(c.alternate, c.bezel), c.size)
            << c.alternate << " " << c.bezel;
    const NColorButton left("Go", "3", NColorButton::kLeftAlignedBezel);
    EXPECT_EQ(left.TitleAlignment(), Qt::AlignLeft | Qt::AlignVCenter);
    const NColorButton centred("Go", "3", 0);
    EXPECT_EQ(centred.TitleAlignment(), Qt::AlignCenter);
    // The centred button's "3" gives 12 + 3 = 15 points.
    EXPECT_EQ(centred.font().pointSize(), 15);
}

class SmallControlsInWindow : public OpenMainWindow {};

// The window is made active first. Emitting aboutToShow runs the menu's refresh without opening a
// popup, and the check must follow the drawer through hide, show and hide.
TEST_F(SmallControlsInWindow, TheViewMenuChecksTheTranscriptItemWhileTheDrawerIsOpen) {
    QMainWindow* window = wc->Window();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_EQ(QApplication::activeWindow(), window);
    auto* view = window->menuBar()->findChild<NMenu*>("menuView", Qt::FindDirectChildrenOnly);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Tag(), NMenu::kTagTraceState);
    QAction* transcript = nullptr;
    // The transcript item is found by its object tag, not its text; if several items carried the
    // tag, the last would be kept.
    for (QAction* item : view->actions())
        if (ObjectTag(item) == kMenuTagTraceDrawer)
            transcript = item;
    ASSERT_NE(transcript, nullptr);
    QDockWidget* drawer = wc->TraceDrawer();
    ASSERT_NE(drawer, nullptr);

    drawer->hide();
    emit view->aboutToShow();
    EXPECT_FALSE(transcript->isChecked());
    drawer->show();
    emit view->aboutToShow();
    EXPECT_TRUE(transcript->isChecked());
    drawer->hide();
    emit view->aboutToShow();
    EXPECT_FALSE(transcript->isChecked());
}

TEST_F(SmallControlsInWindow, EachWindowsViewMenuChecksItsOwnTranscriptWhicheverWindowIsActive) {
    NDocument second;
    second.MakeWindowControllers();
    WndController* other = second.WC();
    ASSERT_NE(other, nullptr);
    other->Window()->resize(800, 500);
    other->Window()->show();
    const auto viewMenu = [](WndController* controller) {
        return controller->Window()->menuBar()->findChild<NMenu*>("menuView", Qt::FindDirectChildrenOnly);
    };
    const auto transcriptItem = [](QMenu* menu) -> QAction* {
        for (QAction* item : menu->actions())
            if (ObjectTag(item) == kMenuTagTraceDrawer)
                return item;
        return nullptr;
    };
    ASSERT_NE(viewMenu(wc), nullptr);
    ASSERT_NE(viewMenu(other), nullptr);
    // The first window's transcript open, the second's closed by its drawer's own control.
    wc->TraceDrawer()->show();
    other->TraceDrawer()->show();
    ASSERT_TRUE(other->TraceDrawer()->close());

    const struct Case {
        WndController* active;
        WndController* menuOf;
        bool checked;
    } cases[] = {{wc, wc, true}, {wc, other, false}, {other, wc, true}, {other, other, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "active " << (c.active == wc ? "first" : "second") << ", menu of "
                                        << (c.menuOf == wc ? "first" : "second"));
        QApplication::setActiveWindow(c.active->Window());
        NMenu* view = viewMenu(c.menuOf);
        QAction* transcript = transcriptItem(view);
        ASSERT_NE(transcript, nullptr);
        // The item is set to the wrong state before the refresh, so a pass shows that the refresh
        // rewrote the check and did not just leave it alone.
        transcript->setChecked(!c.checked);
        emit view->aboutToShow();
        EXPECT_EQ(transcript->isChecked(), c.checked);
    }
}

TEST_F(SmallControlsInWindow, APanesPlacardSitsOnItsListsScrollerAndNarrowsForAFolder) {
    NBrowserView* tab = wc->iLTab->SelectedTab();
    NFileBrowser* pane = tab->FBrowser();
    auto* scroller = qobject_cast<NScroller*>(tab->Outline()->horizontalScrollBar());
    ASSERT_NE(scroller, nullptr);
    EXPECT_EQ(scroller->Placard(), tab->iStatus2);
    EXPECT_TRUE(tab->iStatus2->isVisible());
    const QRect bar = InWindow(scroller);
    const QRect card = InWindow(tab->iStatus2);
    EXPECT_EQ(card.right() + 1, bar.left());
    EXPECT_EQ(card.top(), bar.top());
    EXPECT_EQ(card.height(), bar.height());
    // The placard starts at most the outline's frame width in from the outline's left edge.
    EXPECT_LE(card.left() - InWindow(tab->Outline()).left(), tab->Outline()->frameWidth());

    // A folder listing narrows the placard, the disks' list widens it again.
    pane->SetPlacardSize(kFolderPlacardWidth);
    EXPECT_EQ(scroller->PlacardSize(), kFolderPlacardWidth);
    testenv::WaitUntil([&] { return tab->iStatus2->width() == kFolderPlacardWidth; }, 2s);
    EXPECT_EQ(tab->iStatus2->width(), kFolderPlacardWidth);
    testenv::Shot(wc->Window(), "placard-on-scroller.png");
    pane->SetPlacardSize(kVolumesPlacardWidth);
    EXPECT_EQ(scroller->PlacardSize(), kVolumesPlacardWidth);
}

} // namespace
