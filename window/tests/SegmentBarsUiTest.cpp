// The bars of a download split into segments, laid over the transfer's indicator from the engine's segment
// record as the segment clients ask: made, moved, fed, folded away with the pane and taken away at the end.
#include "window/LBProgressBar.h"
#include "window/NFTPProgressbarManager.h"

#include "engine/ftp/CFtpClient.h"
#include "testenv/support/WaitUntil.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

struct SegmentBars {
    // Laid out: the indicator shares its row with a name, as a queue row's does, and follows the row's width.
    explicit SegmentBars(bool laidOut = false) {
        view.resize(400, 40);
        indicator = new LBProgressBar(&view);
        if (laidOut) {
            auto* line = new QHBoxLayout(&view);
            line->addWidget(new QLabel(QStringLiteral("big.iso"), &view), 1);
            line->addWidget(indicator, 2);
        } else {
            indicator->setGeometry(10, 5, 200, 12);
        }
        view.show();
        manager.SetupProgressbarManagerForMTM(&main, indicator);
        manager.segments.clock = [this] { return now; };
        main.startTime = 90;
    }
    ~SegmentBars() { manager.SetupProgressbarManagerForMTM(&main, nullptr); }

    // A segment client of slot `slot` (0 to 3) over `size` bytes that asks for a bar at x, width wide.
    CFtpSegmentClient* Segment(int slot, UInt64 size, float x, float width) {
        auto* client = new CFtpSegmentClient(nullptr, 0, size);
        client->barStart = x;
        client->barWidth = width;
        client->barMarker = 1;
        delete manager.segments.clients[slot];
        manager.segments.clients[slot] = client;
        return client;
    }
    // Two segments, each asking for its half of the indicator's frame as it was attached.
    void TwoHalves() {
        Segment(0, 1000, 10, 100);
        Segment(1, 1000, 110, 100);
    }
    std::vector<LBProgressBar*> Bars() const {
        std::vector<LBProgressBar*> bars;
        for (LBProgressBar* bar : view.findChildren<LBProgressBar*>())
            if (bar != indicator)
                bars.push_back(bar);
        std::sort(bars.begin(), bars.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
        return bars;
    }

    double now = 100;
    CFtpClient main;
    QWidget view;
    LBProgressBar* indicator = nullptr;
    NFTPProgressbarManager manager;
};

} // namespace

TEST(SegmentBarsOverTheIndicator, MadeMovedFedAndRemoved) {
    SegmentBars t;
    for (int i = 0; i < 4; ++i)
        t.Segment(i, 1000, 10 + 50.0f * static_cast<float>(i), 50);
    t.manager.ModifyProgressbar();
    std::vector<LBProgressBar*> bars = t.Bars();
    ASSERT_EQ(bars.size(), 4u);
    EXPECT_EQ(t.manager.SegmentBarCount(), 4);
    EXPECT_TRUE(t.indicator->isHidden()); // the segments stand in its place
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bars[i]->geometry(), QRect(10 + 50 * i, 5, 49, 12)) << i;
        EXPECT_FALSE(bars[i]->isIndeterminate());
        EXPECT_EQ(bars[i]->doubleValue(), 0);
        EXPECT_EQ(t.manager.segments.clients[i]->barMarker, 0) << "handled";
    }
    // A resize keeps the bar's row.
    t.manager.segments.clients[3]->barStart = 170;
    t.manager.segments.clients[3]->barWidth = 40;
    t.manager.segments.clients[3]->barMarker = 2;
    t.manager.ModifyProgressbar();
    EXPECT_EQ(bars[3]->geometry(), QRect(170, 5, 39, 12));

    // Bytes move their own segment's bar; the end is reported once the bar is full, an overshoot too.
    EXPECT_FALSE(t.manager.UpdateProgress(2, 250));
    EXPECT_EQ(bars[1]->doubleValue(), 25);
    EXPECT_EQ(bars[0]->doubleValue(), 0);
    EXPECT_GT(t.manager.segments.clients[1]->expectedDuration.Read(), 0u);
    EXPECT_TRUE(t.manager.UpdateProgress(2, 900));
    EXPECT_EQ(bars[1]->doubleValue(), 100);
    EXPECT_TRUE(t.manager.UpdateProgress(1, 1000));
    EXPECT_FALSE(t.manager.UpdateProgress(0, 10));
    EXPECT_FALSE(t.manager.UpdateProgress(5, 10));

    // All of them busy, then back.
    ASSERT_TRUE(t.manager.SetAllProgressIndicatorState(true));
    EXPECT_TRUE(t.indicator->isIndeterminate());
    EXPECT_TRUE(bars[2]->isIndeterminate());
    t.manager.SetAllProgressIndicatorState(false);
    EXPECT_FALSE(bars[2]->isIndeterminate());

    // The end: the bars go, the indicator stands again where it stood first, shown.
    t.indicator->setGeometry(30, 6, 120, 12);
    ASSERT_TRUE(t.manager.removeControls());
    EXPECT_TRUE(t.Bars().empty());
    EXPECT_EQ(t.indicator->geometry(), QRect(10, 6, 200, 12));
    EXPECT_FALSE(t.indicator->isHidden());
    EXPECT_EQ(t.manager.SegmentBarCount(), 0);
}

TEST(SegmentBarsOverTheIndicator, ASegmentWithoutSizeNeverCountsAsEnded) {
    SegmentBars t;
    t.Segment(0, 0, 10, 100);
    t.manager.ModifyProgressbar();
    ASSERT_EQ(t.Bars().size(), 1u);
    EXPECT_FALSE(t.manager.UpdateProgress(1, 10));
    EXPECT_EQ(t.Bars()[0]->doubleValue(), 0);
}

TEST(SegmentBarsOverTheIndicator, ABarThatCannotBeMadeLeavesItsSlotEmpty) {
    SegmentBars t;
    t.TwoHalves();
    // The indicator's parent is gone: no bar can be made, and the request waits for the next call.
    t.manager.view = nullptr;
    t.manager.ModifyProgressbar();
    EXPECT_EQ(t.manager.SegmentBarCount(), 0);
    EXPECT_EQ(t.manager.segments.progress->parts[0], nullptr);
    EXPECT_EQ(t.manager.segments.clients[0]->barMarker, 1);
    EXPECT_FALSE(t.manager.UpdateProgress(1, 100));
    EXPECT_TRUE(t.Bars().empty());
    // Once it can, the bar is made and the bytes counted meanwhile show.
    t.manager.view = &t.view;
    t.manager.ModifyProgressbar();
    ASSERT_EQ(t.Bars().size(), 2u);
    EXPECT_FALSE(t.manager.UpdateProgress(1, 100));
    EXPECT_EQ(t.Bars()[0]->doubleValue(), 20);
}

TEST(SegmentBarsOverTheIndicator, CollapseTakesTheBarsOutAndUncollapseLaysThemOutAgain) {
    SegmentBars t;
    t.TwoHalves();
    t.manager.ModifyProgressbar();
    const std::vector<LBProgressBar*> bars = t.Bars();
    ASSERT_EQ(bars.size(), 2u);
    // Without running segments there is nothing to fold.
    EXPECT_FALSE(t.manager.BrowserHasCollapsed());
    t.manager.segments.activeShared.Write(2);
    ASSERT_TRUE(t.manager.BrowserHasCollapsed());
    EXPECT_TRUE(bars[0]->isHidden() && bars[1]->isHidden());
    t.indicator->move(20, 7);
    ASSERT_TRUE(t.manager.BrowserHasUncollapsed());
    EXPECT_FALSE(bars[0]->isHidden() || bars[1]->isHidden());
    // Edge to edge from the indicator's new place: each starts where the one before it ends.
    EXPECT_EQ(bars[0]->pos(), QPoint(19, 7));
    EXPECT_EQ(bars[1]->pos(), QPoint(19 + 99 - 2, 7));
    t.manager.segments.activeShared.Write(0);
}

TEST(SegmentBarsOverTheIndicator, BarsCoverTheIndicatorWhereItStandsNowNotWhereItWasAttached) {
    SegmentBars t;
    // The row was laid out after the manager was attached: the indicator moved and became narrower.
    t.indicator->setGeometry(20, 5, 100, 12);
    t.TwoHalves();
    t.manager.ModifyProgressbar();
    std::vector<LBProgressBar*> bars = t.Bars();
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0]->geometry(), QRect(20, 5, 49, 12));
    EXPECT_EQ(bars[1]->geometry(), QRect(70, 5, 49, 12));
    t.manager.segments.clients[1]->barStart = 160; // a split: the second half's last half
    t.manager.segments.clients[1]->barWidth = 50;
    t.manager.segments.clients[1]->barMarker = 2;
    t.manager.ModifyProgressbar();
    EXPECT_EQ(bars[1]->geometry(), QRect(95, 5, 24, 12));
}

TEST(SegmentBarsOverTheIndicator, BarsFollowTheIndicatorWhenTheirRowIsResized) {
    SegmentBars t(true);
    const QRect attached = t.indicator->geometry();
    const float half = static_cast<float>(attached.width()) / 2;
    t.Segment(0, 1000, static_cast<float>(attached.x()), half);
    t.Segment(1, 1000, static_cast<float>(attached.x()) + half, half);
    t.manager.ModifyProgressbar();
    const std::vector<LBProgressBar*> bars = t.Bars();
    ASSERT_EQ(bars.size(), 2u);
    ASSERT_TRUE(t.indicator->isHidden());
    for (const int width : {700, 260}) {
        SCOPED_TRACE(width);
        t.view.resize(width, 40);
        // The hidden indicator keeps its place in the row, and the bars cover it there, each its half.
        const QRect place = t.indicator->geometry();
        EXPECT_NE(place.width(), attached.width());
        const int barWidth = static_cast<int>(std::lround(place.width() / 2.0)) - 1;
        const QRect first(place.x() - 1, place.y(), barWidth, place.height());
        EXPECT_TRUE(testenv::WaitUntil([&] { return bars[0]->geometry() == first; }))
            << bars[0]->geometry().x() << "," << bars[0]->geometry().width() << " over " << place.x() << ","
            << place.width();
        EXPECT_EQ(bars[1]->geometry(), first.translated(barWidth - 2, 0));
    }
}
