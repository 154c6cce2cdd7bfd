// The dark panels cut from nine images, the scroll bar painted to match them, the main window's gradient and
// the frameless window that shows one image.
#include "platform/appkit/ObjectTag.h"
#include "testenv/support/WaitUntil.h"
#include "window/HMBlkContViewPopup.h"
#include "window/HMBlkScroller.h"
#include "window/NTranspWnd.h"
#include "window/NWindowView.h"

#include <QApplication>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Rects = HMBlkContViewPopup::Rects;
using Sizes = HMBlkContViewPopup::Sizes;

// Pieces of a panel with a tall title band: left 10 wide, right 12, bottom 8 high, top 24.
const Sizes kPieces = {QSize(10, 8), QSize(10, 1), QSize(10, 24), QSize(1, 8),  QSize(1, 1),
                       QSize(1, 24), QSize(12, 8), QSize(12, 1),  QSize(12, 24)};

// Each case traces SliceRects by hand. Pieces go left column, middle column, then right column,
// each from bottom to middle to top, in the order of kPieces. For 100x60 the middle column is 100
// - 10 - 12 = 78 wide and starts at x 10, and the right column starts at 88. The bottom row sits
// at y 60 - 8 = 52, and the middle row is 60 - 24 - 8 = 28 high.
TEST(DarkPanels, CornersKeepTheirSizesEdgesStretchAndTheMiddleFills) {
    struct Case {
        QSize view;
        Rects expected;
    };
    const Case cases[] = {
        {QSize(100, 60),
         {QRect(0, 52, 10, 8), QRect(0, 24, 10, 28), QRect(0, 0, 10, 24), QRect(10, 52, 78, 8),
          QRect(10, 24, 78, 28), QRect(10, 0, 78, 24), QRect(88, 52, 12, 8), QRect(88, 24, 12, 28),
          QRect(88, 0, 12, 24)}},
        // As small as the corners: the edges and the middle have nothing left to fill.
        {QSize(22, 32),
         {QRect(0, 24, 10, 8), QRect(0, 24, 10, 0), QRect(0, 0, 10, 24), QRect(10, 24, 0, 8),
          QRect(10, 24, 0, 0), QRect(10, 0, 0, 24), QRect(10, 24, 12, 8), QRect(10, 24, 12, 0),
          QRect(10, 0, 12, 24)}},
    };
    for (const Case& c : cases) {
        // The rectangles come back in the order of the sizes passed in, so expected[i] is checked
        // against piece i.
        const Rects rects = HMBlkContViewPopup::SliceRects(c.view, kPieces);
        for (int i = 0; i < HMBlkContViewPopup::kPieces; ++i)
            EXPECT_EQ(rects[i], c.expected[i])
                << "piece " << i << " of " << c.view.width() << "x" << c.view.height();
    }
    // Whatever the size, the pieces cover the view once, without overlapping.
    for (const QSize view : {QSize(23, 33), QSize(300, 41), QSize(640, 480)}) {
        // Sizes run from one past the corners (23x33 leaves a 1x1 middle) to a large view; here
        // only the coverage is checked, not exact positions.
        const Rects rects = HMBlkContViewPopup::SliceRects(view, kPieces);
        int area = 0;
        for (int i = 0; i < HMBlkContViewPopup::kPieces; ++i) {
            area += rects[i].width() * rects[i].height();
            // An empty piece, such as a zero-width edge in a view only as wide as its corners, is
            // let through wherever it sits.
            EXPECT_TRUE(QRect(QPoint(0, 0), view).contains(rects[i]) || rects[i].isEmpty()) << i;
            for (int j = i + 1; j < HMBlkContViewPopup::kPieces; ++j)
                EXPECT_FALSE(rects[i].intersects(rects[j])) << i << " and " << j;
        }
        // With no overlaps, an equal total area means the nine pieces cover the whole view without
        // a gap.
        EXPECT_EQ(area, view.width() * view.height());
    }
}

// The three kinds share HMBlkContViewPopup's slicing but load their own images and title settings;
// the casts give the initializer list one element type.
TEST(DarkPanels, EachKindPaintsItsOwnImagesAndTitle) {
    HMBlkContViewPopup drawer;
    HMBlkContentView window;
    HMBlkContentPanelView panel;
    for (const HMBlkContViewPopup* view :
         {static_cast<const HMBlkContViewPopup*>(&drawer), static_cast<const HMBlkContViewPopup*>(&window),
          static_cast<const HMBlkContViewPopup*>(&panel)})
        for (const QSize& size : view->ImageSizes())
            EXPECT_FALSE(size.isEmpty()) << "every piece is found";
    // The drawer and the window are told apart by the size of their top-left image.
    EXPECT_NE(drawer.ImageSizes()[HMBlkContViewPopup::kLT], window.ImageSizes()[HMBlkContViewPopup::kLT]);
    EXPECT_EQ(drawer.TitleFont().pointSize(), 12);
    EXPECT_EQ(window.TitleFont().pointSize(), 13);
    // Both titles are inset 36 on each side, so they are 300 - 72 = 228 wide and 16 high; only the
    // top offset differs, 4 for the drawer and 2 for the window.
    EXPECT_EQ(drawer.TitleRect(QSize(300, 200)), QRect(36, 4, 228, 16));
    EXPECT_EQ(window.TitleRect(QSize(300, 200)), QRect(36, 2, 228, 16));

    // The title is drawn in white over the dark top.
    panel.setWindowTitle(QStringLiteral("MMMMMMMMMMMM"));
    // A row of wide letters gives enough glyph pixels to count.
    panel.resize(300, 120);
    const QImage shot = panel.grab().toImage();
    int white = 0;
    // The scanned band is the window kind's title rect for a 300-wide view, x 36..264 by y 2..18.
    for (int x = 36; x < 264; ++x)
        for (int y = 2; y < 18; ++y)
            white += qGray(shot.pixel(x, y)) > 200 ? 1 : 0;
    // More than 20 near-white pixels (grey above 200) counts as drawn text, with room left for
    // anti-aliased edges.
    EXPECT_GT(white, 20);
    // The point (150, 80) lies well below the title band, in the panel's body.
    EXPECT_LT(qGray(shot.pixel(150, 80)), 80) << "the panel is dark";
}

// A press at `at` in the view, one move by `travel` with the button held, and the release.
void Drag(QWidget* view, QPoint at, QPoint travel) {
    // For a top-level widget, geometry() is its client area in screen coordinates, so this is the
    // screen point the press would have.
    const QPoint global = view->geometry().topLeft() + at;
    // The events go through sendEvent, so each is handled at once, without any real pointer input.
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    // A move reports no changed button but has the left one held in its buttons, as a real drag
    // does.
    QMouseEvent move(QEvent::MouseMove, at + travel, global + travel, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, at + travel, global + travel, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &release);
}

// The view is 300x160 at (200,150). The point (292,152) is 8 pixels in from the bottom-right
// corner, and (100,60) is in the body. Without SetCanResize(true), a press at the corner moves the
// window like the body does. With it, the same corner drag of (30,25) keeps the position and grows
// the size to 330x185.
TEST(DarkPanels, TheBodyMovesItsWindowAndTheCornerResizesItWhereAllowed) {
    struct Case {
        bool canResize;
        QPoint press;
        QPoint travel;
        QPoint moved;
        QSize grown;
    };
    const Case cases[] = {
        {false, QPoint(100, 60), QPoint(20, -10), QPoint(20, -10), QSize(0, 0)},
        {false, QPoint(292, 152), QPoint(20, 10), QPoint(20, 10), QSize(0, 0)},
        {true, QPoint(292, 152), QPoint(30, 25), QPoint(0, 0), QSize(30, 25)},
        {true, QPoint(100, 60), QPoint(-5, 7), QPoint(-5, 7), QSize(0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "resize " << c.canResize << " at " << c.press.x() << "," << c.press.y());
        HMBlkContentView view;
        view.SetCanResize(c.canResize);
        view.setGeometry(200, 150, 300, 160);
        view.show();
        const QRect start = view.geometry();
        Drag(&view, c.press, c.travel);
        // Geometry applied by the window system can arrive after the events, so the test polls
        // instead of reading it once.
        EXPECT_TRUE(testenv::WaitUntil(
            [&] { return view.geometry() == QRect(start.topLeft() + c.moved, start.size() + c.grown); }));
    }

    // Shrunk far past its corners, the panel keeps them whole and its grip to grow it back by.
    HMBlkContentView view;
    view.SetCanResize(true);
    view.setGeometry(200, 150, 300, 160);
    view.show();
    // A drag of (-600,-400) asks for a negative size, so only the panel's lower bound decides
    // where it stops.
    Drag(&view, QPoint(292, 152), QPoint(-600, -400));
    const Sizes& pieces = view.ImageSizes();
    const QSize corners(pieces[HMBlkContViewPopup::kLT].width() + pieces[HMBlkContViewPopup::kRT].width(),
                        pieces[HMBlkContViewPopup::kLT].height() + pieces[HMBlkContViewPopup::kLB].height());
    // The test first waits for any change, so the checks below do not read the old 300x160.
    ASSERT_TRUE(testenv::WaitUntil([&] { return view.size() != QSize(300, 160); }));
    // On each axis the lower bound is at least the larger of the corner pieces' total and kGrip,
    // so the grip stays reachable.
    EXPECT_GE(view.width(), std::max(corners.width(), HMBlkContentView::kGrip)) << view.width();
    EXPECT_GE(view.height(), std::max(corners.height(), HMBlkContentView::kGrip)) << view.height();
    const QSize shrunk = view.size();
    // The press is 2 pixels inside the shrunk panel's bottom-right corner, where the resizing
    // cases above found the grip.
    Drag(&view, QPoint(shrunk.width() - 2, shrunk.height() - 2), QPoint(50, 40));
    EXPECT_TRUE(testenv::WaitUntil([&] { return view.size() == shrunk + QSize(50, 40); }));
}

TEST(DarkPanels, TheScrollerKeepsBothArrowsAtItsEndAndTheyStepTheValue) {
    HMBlkScroller bar(Qt::Vertical);
    bar.setRange(0, 100);
    bar.setPageStep(50);
    bar.resize(HMBlkScroller::kWidth, 200);
    bar.show();
    // subControlRect reads positions from the option, not from the bar, so the option repeats the
    // bar's orientation, range, page and position.
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.orientation = Qt::Vertical;
    option.minimum = 0;
    option.maximum = 100;
    option.pageStep = 50;
    option.sliderPosition = 0;
    const auto part = [&](QStyle::SubControl which) {
        return bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, which, &bar);
    };
    EXPECT_EQ(bar.width(), HMBlkScroller::kWidth);
    // Both arrows sit at the bottom: at 200 high the track is 200 - 15 - 15 = 170, the up arrow
    // takes 170..185 and the down arrow 185..200.
    EXPECT_EQ(part(QStyle::SC_ScrollBarGroove), QRect(0, 0, 15, 170));
    EXPECT_EQ(part(QStyle::SC_ScrollBarSubLine), QRect(0, 170, 15, 15));
    EXPECT_EQ(part(QStyle::SC_ScrollBarAddLine), QRect(0, 185, 15, 15));
    // The knob shows a third of the track: a page of 50 over a range of 100 plus that page.
    EXPECT_EQ(part(QStyle::SC_ScrollBarSlider), QRect(0, 0, 15, 56));
    // At the maximum the knob's end meets the track's end: its 56 pixels (170 / 3 rounded down)
    // start at 170 - 56 = 114.
    option.sliderPosition = 100;
    EXPECT_EQ(part(QStyle::SC_ScrollBarSlider), QRect(0, 114, 15, 56));

    // y 192 is inside the add-line arrow (185..200), which raises the value by one singleStep; y
    // 177 is inside the sub-line arrow, which steps it back to the minimum, 0.
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(7, 192));
    EXPECT_EQ(bar.value(), bar.singleStep());
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(7, 177));
    EXPECT_EQ(bar.value(), 0);
}

// Counts the paint events of the widget it watches.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(int* paints) : iPaints(paints) {}
    // It returns false, so every event, paints included, still reaches the watched widget.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++*iPaints;
        return false;
    }

private:
    // It points at the test's counter; the filter neither owns nor resets it.
    int* iPaints;
};

// Only the active top colour is checked against a constant; the values below are the same greys
// scaled to 0..255.
TEST(DarkPanels, TheWindowGradientIsDarkerAtTheTopWhileTheWindowIsActive) {
    EXPECT_EQ(NWindowView::TopColor(true), QColor::fromRgbF(0.8402F, 0.8402F, 0.8402F));
    // Each view is a window's content, as in the main window: it must repaint itself when its window comes
    // forward or goes back.
    QMainWindow window;
    // Two main windows let activation move from one to the other, so the view's window both goes
    // back and comes forward.
    QMainWindow otherWindow;
    auto* view = new NWindowView;
    window.setCentralWidget(view);
    otherWindow.setCentralWidget(new NWindowView);
    int paints = 0;
    PaintCounter counter(&paints);
    view->installEventFilter(&counter);
    // At 40x200, the points (20,0) and (20,199) read the gradient's top and bottom rows.
    for (QMainWindow* w : {&window, &otherWindow}) {
        w->resize(40, 200);
        w->show();
    }
    // Starting with the other window active makes the first case a real change of state for the
    // view's window.
    otherWindow.activateWindow();
    ASSERT_TRUE(testenv::WaitUntil([&] { return QApplication::activeWindow() == &otherWindow; }));
    struct Case {
        QMainWindow* active;
        int top;
    };
    // Active: 0.8402 x 255 = 214.3, which rounds to 214. Inactive, with the other window active:
    // 0.9447 x 255 = 240.9, which rounds to 241. The bottom, 0.7471 x 255 = 190.5, rounds to 191
    // in both cases.
    for (const Case c : {Case{&window, qRound(0.8402 * 255)}, Case{&otherWindow, qRound(0.9447 * 255)}}) {
        // Pending paints are flushed before the count is reset, so only a repaint caused by the
        // activation counts.
        QApplication::processEvents();
        paints = 0;
        c.active->activateWindow();
        ASSERT_TRUE(testenv::WaitUntil([&] { return QApplication::activeWindow() == c.active; }));
        ASSERT_TRUE(testenv::WaitUntil([&] { return paints > 0; })) << "the view was not repainted";
        const QImage shot = view->grab().toImage();
        // For a grey with equal red, green and blue, qGray gives that value; the tolerance of 2
        // allows for rounding in the gradient.
        EXPECT_NEAR(qGray(shot.pixel(20, 0)), c.top, 2);
        EXPECT_NEAR(qGray(shot.pixel(20, 199)), qRound(0.7471 * 255), 2);
    }
}

// DragOrigin gives the window's new top-left: the pointer's screen point less the press offset,
// with y raised to top when it would fall above it. (300,5) less (20,10) gives y -5, kept at 0.
// (100,35) less (5,10) gives y 25, raised to 30. x is not limited in any case, as (-40,900) shows.
TEST(DarkPanels, TheTransparentWindowDragsBelowTheScreensTopAndClosesByItsButtonOrClose) {
    struct Case {
        QPoint global, pressed;
        int top;
        QPoint origin;
    };
    for (const Case& c : {Case{QPoint(300, 200), QPoint(20, 10), 0, QPoint(280, 190)},
                          Case{QPoint(300, 5), QPoint(20, 10), 0, QPoint(280, 0)},
                          Case{QPoint(100, 35), QPoint(5, 10), 30, QPoint(95, 30)},
                          Case{QPoint(-40, 900), QPoint(0, 0), 0, QPoint(-40, 900)}})
        EXPECT_EQ(NTranspWnd::DragOrigin(c.global, c.pressed, c.top), c.origin);

    NTranspWnd window;
    // The view is created as the window's child and sized to the image.
    auto* view = new NTranspView(&window);
    QPixmap image(120, 80);
    image.fill(Qt::darkBlue);
    view->SetImage(image);
    view->resize(image.size());
    auto* close = new QPushButton(QStringLiteral("x"), view);
    // The close button is found by its tag, not its name: after AwakeFromNib, CloseButton returns
    // this button.
    SetObjectTag(close, NTranspWnd::kCloseTag);
    window.AwakeFromNib();
    EXPECT_EQ(window.CloseButton(), close);
    window.resize(image.size());
    window.move(200, 200);
    window.show();
    // The window is translucent and frameless, so only the image shows.
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);

    // Dragged by its body, past the top of the screen: the window stops at the top.
    const QPoint pressed(60, 40);
    // The press is at (60,40) in the window, then the move goes to screen point (400,-50). The
    // origin would be (340,-90), and y is kept at the screen's top, 0 here.
    QMouseEvent press(QEvent::MouseButtonPress, pressed, window.mapToGlobal(pressed), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &press);
    QMouseEvent drag(QEvent::MouseMove, pressed, QPoint(400, -50), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&window, &drag);
    EXPECT_TRUE(testenv::WaitUntil([&] { return window.pos() == QPoint(340, 0); }))
        << window.pos().x() << "," << window.pos().y();

    // Clicking the tagged button hides the window.
    close->click();
    EXPECT_FALSE(window.isVisible());
    window.show();
    // A shortcut fires only in the active window, so activation is awaited before the key sequence
    // is sent.
    window.activateWindow();
    ASSERT_TRUE(testenv::WaitUntil([&] { return QApplication::activeWindow() == &window; }));
    // QKeySequence::Close is the platform's standard close shortcut.
    QTest::keySequence(&window, QKeySequence::Close);
    EXPECT_FALSE(window.isVisible());
}

} // namespace
