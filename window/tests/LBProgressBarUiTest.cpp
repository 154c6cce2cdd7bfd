// The striped bar drawn into an image: what stands where for a given value, how the stripes move from one
// redraw to the next, and when the animation runs. Then the status bar's pace: one value a second.
#include "window/LBProgressBar.h"
#include "window/NMainProgress.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr QSize kStripedFrame(200, 20);

QImage RenderStriped(LBProgressBar& bar) {
    QImage image(bar.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    bar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The bar's own green: 237 in the bar's gradient, 200 in the stripes'.
int StripeGreen(const QImage& image, int x, int y) {
    return qGreen(image.pixel(x, y));
}

struct StripedFixture {
    StripedFixture() { bar.resize(kStripedFrame); }
    LBProgressBar bar;
};

} // namespace

TEST(StripedBar, WhereTheBarStandsForAValue) {
    struct Case {
        const char* what;
        int minimum, maximum;
        double value;
        QRectF bounds; // null: the track alone
    } cases[] = {
        {"nothing done", 0, 100, 0, {}},
        {"a tiny value is a sliver", 0, 100, 0.5, {1, 1, 0.1, 17}},
        {"half", 0, 100, 50, {1, 1, 98, 17}},
        {"all", 0, 100, 100, {1, 1, 198, 17}},
        {"an empty range has no fraction", 0, 0, 5, {}},
    };
    for (const Case& c : cases) {
        StripedFixture b;
        b.bar.setRange(c.minimum, c.maximum);
        b.bar.setDoubleValue(c.value);
        const QRectF bounds = b.bar.BarBounds(kStripedFrame.height());
        EXPECT_EQ(bounds, c.bounds) << c.what;
        // Drawn too: the track's grey in the middle, the bar's colours nowhere when there is no bar.
        const QImage image = RenderStriped(b.bar);
        if (c.bounds.isNull())
            EXPECT_EQ(image.pixel(100, 10), QColor(Qt::gray).rgba()) << c.what;
    }
    // A redraw of a strip the height of one line draws nothing; a low one keeps the bar inside it.
    StripedFixture low;
    low.bar.setDoubleValue(100);
    EXPECT_DOUBLE_EQ(low.bar.BarBounds(6).height(), 5);
}

TEST(StripedBar, TrackBarStripesAndHighlightAtKnownPoints) {
    StripedFixture b;
    b.bar.setDoubleValue(50);
    const QImage image = RenderStriped(b.bar); // the first redraw moves the stripes to offset 1
    ASSERT_EQ(b.bar.progressOffset, 1);
    // Right of the bar, and the row under it: the track.
    EXPECT_EQ(image.pixel(150, 10), QColor(Qt::gray).rgba());
    EXPECT_EQ(image.pixel(50, 18), QColor(Qt::gray).rgba());
    // The highlight line at y 2 over the bar's width.
    EXPECT_EQ(image.pixel(40, 2), QColor(223, 238, 181).rgba());
    EXPECT_NE(image.pixel(120, 2), QColor(223, 238, 181).rgba());
    // Row 10 lies at t = (10.5 - 1) / 17 of the bar's height: a stripe starting at x0 covers
    // x0 - 8t .. x0 + 7 - 8t there, so x0 - 1 is inside one and x0 + 6 in the gap after it.
    for (int x0 = 1 + 14 * 2; x0 < 90; x0 += 14) {
        EXPECT_NEAR(StripeGreen(image, x0 - 1, 10), 200, 1) << x0;
        EXPECT_NEAR(StripeGreen(image, x0 + 6, 10), 237, 1) << x0;
    }
    // The gradient runs from the first colour at the bottom to the second at the top (both in a gap).
    const int x0 = 1 + 14 * 3;
    EXPECT_GT(qRed(image.pixel(x0 + 3, 16)), qRed(image.pixel(x0 + 9, 4)) + 40);
}

TEST(StripedBar, StripesMoveOnePointPerRedrawAndRepeatEvery14) {
    StripedFixture b;
    b.bar.setDoubleValue(100);
    auto row = [](const QImage& image) {
        std::vector<int> greens;
        for (int x = 30; x < 170; ++x)
            greens.push_back(StripeGreen(image, x, 10));
        return greens;
    };
    QImage before = RenderStriped(b.bar);
    for (int redraw = 0; redraw < 12; ++redraw) {
        const double offset = b.bar.progressOffset;
        const QImage after = RenderStriped(b.bar);
        EXPECT_EQ(b.bar.progressOffset, offset + 1);
        const std::vector<int> was = row(before), is = row(after);
        // Everything moved one point to the right.
        EXPECT_EQ(std::vector<int>(is.begin() + 1, is.end()), std::vector<int>(was.begin(), was.end() - 1));
        // And the pattern repeats every 14 points.
        EXPECT_EQ(std::vector<int>(is.begin() + 14, is.end()), std::vector<int>(is.begin(), is.end() - 14));
        before = after;
    }
    // Past 14 the offset starts again from 0.
    b.bar.progressOffset = 14;
    RenderStriped(b.bar);
    EXPECT_EQ(b.bar.progressOffset, 0);
}

TEST(StripedBar, AnimationStartsAsAskedAndTicks) {
    StripedFixture b;
    b.bar.setDoubleValue(30);
    QObject sender;
    // A bar that may not animate ignores a sender's request.
    b.bar.startAnimation(&sender);
    EXPECT_FALSE(b.bar.IsAnimating());
    EXPECT_EQ(b.bar.doubleValue(), 30);
    // Without a sender it fills and animates.
    b.bar.startAnimation(nullptr);
    EXPECT_TRUE(b.bar.IsAnimating());
    EXPECT_EQ(b.bar.doubleValue(), 100);
    b.bar.show();
    const double offset = b.bar.progressOffset;
    QTRY_VERIFY(b.bar.progressOffset >= offset + 3 || b.bar.progressOffset < offset);
    b.bar.stopAnimation();
    EXPECT_FALSE(b.bar.IsAnimating());

    // One that may animate starts on a sender's request; a bar hidden when stopped stops when full.
    StripedFixture may;
    may.bar.iAnimate = true;
    may.bar.setDisplayedWhenStopped(false);
    may.bar.startAnimation(&sender);
    EXPECT_TRUE(may.bar.IsAnimating());
    may.bar.setDoubleValue(99);
    EXPECT_TRUE(may.bar.IsAnimating());
    may.bar.setDoubleValue(100);
    EXPECT_FALSE(may.bar.IsAnimating());
}

TEST(StripedBar, IndeterminateSwitchesColoursAndClearsTheValue) {
    StripedFixture b;
    b.bar.iColorAnim1 = Qt::red;
    b.bar.setDoubleValue(40);
    b.bar.setIndeterminate(true);
    EXPECT_EQ(b.bar.iColor1, QColor(Qt::red));
    EXPECT_EQ(b.bar.doubleValue(), 40);
    b.bar.setIndeterminate(false);
    EXPECT_EQ(b.bar.iColor1, QColor(160, 237, 255));
    EXPECT_EQ(b.bar.doubleValue(), 0);
    // A caller that sets the whole number through the system bar's interface moves this bar as well.
    static_cast<QProgressBar&>(b.bar).setValue(70);
    EXPECT_EQ(b.bar.doubleValue(), 70);
}

TEST(StatusBarPace, OneValueASecondWithHalfSecondRetries) {
    uint64_t now = 0;
    constexpr uint64_t kMs = 1'000'000;
    NMainProgress bar(nullptr, [&now] { return now; });
    EXPECT_EQ(bar.iBarColor, QColor(Qt::darkGray));
    now = 1500 * kMs; // a quiet second since the bar was made
    bar.SetValue(0.2);
    EXPECT_EQ(bar.doubleValue(), 20);
    EXPECT_FALSE(bar.HasPendingValue());
    now += 100 * kMs;
    bar.SetValue(0.3);
    now += 100 * kMs;
    bar.SetValue(0.4); // replaces 0.3
    EXPECT_EQ(bar.doubleValue(), 20);
    ASSERT_TRUE(bar.HasPendingValue());
    // The retries come every half second after the last request: at 0.7 s after 20 it is too soon.
    now += 500 * kMs;
    bar.RetryPending();
    EXPECT_EQ(bar.doubleValue(), 20);
    EXPECT_TRUE(bar.HasPendingValue());
    now += 500 * kMs; // 1.2 s after 20
    bar.RetryPending();
    EXPECT_EQ(bar.doubleValue(), 40);
    EXPECT_FALSE(bar.HasPendingValue());
    // A finished value is shown at once.
    now += 10 * kMs;
    bar.setDoubleValue(0.9995);
    EXPECT_DOUBLE_EQ(bar.doubleValue(), 99.95);
}

TEST(StatusBarPace, TheRetryTimerAppliesTheValue) {
    NMainProgress bar; // the steady clock: the bar was made just now
    bar.SetValue(0.5);
    EXPECT_EQ(bar.doubleValue(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(bar.doubleValue(), 50.0, 3000);
}
