// The capacity bar drawn into an image: which column image fills which part, which ruler is drawn for
// which kind, where the critical ticks stand, and what the plain style leaves out.
#include "platform/appkit/NamedImages.h"
#include "window/NProgress.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 40;
constexpr int kProbeRow = 8; // inside the image style's bar

QImage Render(NProgress& bar) {
    bar.resize(kWidth, kHeight);
    QImage image(bar.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    bar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QRgb ColumnColour(const char* name) {
    const QImage column(NamedImages::ImageFile(QLatin1String(name), {QStringLiteral("png")}));
    return column.convertToFormat(QImage::Format_ARGB32).pixel(0, kProbeRow);
}

// Whether anything but the background stands in the rows from `top` to `bottom` (exclusive).
bool Drawn(const QImage& image, int top, int bottom, int left = 0, int right = kWidth) {
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                return true;
    return false;
}

} // namespace

TEST(CapacityBar, FilledColumnsTakeTheWarningImageFromTheCriticalValueOn) {
    struct Case {
        const char* what;
        float value, critical;
        const char* filled;
    } const cases[] = {
        {"below the critical value", 40, 60, "LIg"},
        {"equal to it", 60, 60, "LIy"},
        {"above it", 80, 60, "LIy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NProgress bar;
        bar.SetLIStyle(true);
        bar.SetValueRulerType(0);
        bar.SetCritical(c.critical);
        bar.SetValue(c.value);
        const QImage image = Render(bar);
        EXPECT_EQ(image.pixel(10, kProbeRow), ColumnColour(c.filled));
        EXPECT_EQ(image.pixel(kWidth * c.value / 100 - 2, kProbeRow), ColumnColour(c.filled));
        EXPECT_EQ(image.pixel(kWidth * c.value / 100 + 2, kProbeRow), ColumnColour("LIs"));
    }
}

TEST(CapacityBar, RulerKindsDrawTheirRulerUnderTheBar) {
    struct Case {
        const char* what;
        int kind;
        bool drawn;
    } const cases[] = {
        {"none", 0, false}, {"kind 2", 2, false}, {"critical ruler", 1, true}, {"numbered", 10, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NProgress bar;
        bar.SetLIStyle(true);
        bar.SetValueRulerType(c.kind);
        bar.SetRulerValueMin(0, 100);
        bar.SetValue(30);
        const QImage image = Render(bar);
        // Between the bar and the bottom edge.
        EXPECT_EQ(Drawn(image, NProgress::kBarHeight, kHeight - 1), c.drawn);
    }
}

TEST(CapacityBar, NumberedRulerLabelsEachStep) {
    NProgress bar;
    bar.SetValueRulerType(10);
    bar.SetRulerValueMin(0, 100);
    const std::vector<NProgress::RulerLabel> labels = bar.NRulerLabels(kWidth);
    QStringList texts;
    for (const NProgress::RulerLabel& label : labels)
        texts << label.text;
    EXPECT_EQ(texts, QStringList({"0", "100", "200", "300", "400", "500", "600", "700", "800", "900"}));
    EXPECT_EQ(labels.front().align, -1);
    EXPECT_EQ(labels.back().align, 1);
    EXPECT_DOUBLE_EQ(labels[3].x, 3.0 * kWidth / 9 + 1);
    // Without a step only the two ends are labelled; under three positions nothing.
    bar.SetRulerValueMin(5, 0);
    ASSERT_EQ(bar.NRulerLabels(kWidth).size(), 2u);
    EXPECT_EQ(bar.NRulerLabels(kWidth).back().text, "0");
    bar.SetValueRulerType(2);
    EXPECT_TRUE(bar.NRulerLabels(kWidth).empty());
}

TEST(CapacityBar, CriticalTicksOnlyInsideTheBar) {
    auto ticksAtMiddle = [](float critical) {
        NProgress bar;
        bar.SetLIStyle(true);
        bar.SetValueRulerType(1);
        bar.SetCritical(critical);
        const QImage image = Render(bar);
        // Rows 3 and 4 under the bar hold only the 5-point ticks, never the small ones.
        return Drawn(image, NProgress::kBarHeight + 3, NProgress::kBarHeight + 5, kWidth / 2 - 4,
                     kWidth / 2 + 4);
    };
    EXPECT_TRUE(ticksAtMiddle(50));
    EXPECT_FALSE(ticksAtMiddle(0));
    EXPECT_FALSE(ticksAtMiddle(100));
    // The red mark is drawn wherever it stands, at the ends too.
    for (const float critical : {0.0f, 50.0f}) {
        NProgress bar;
        bar.SetLIStyle(true);
        bar.SetValueRulerType(0);
        bar.SetShowCritical(true);
        bar.SetCritical(critical);
        const QImage image = Render(bar);
        EXPECT_EQ(image.pixel(static_cast<int>(kWidth * critical / 100), kProbeRow), qRgb(255, 0, 0))
            << critical;
    }
}

TEST(CapacityBar, PlainStyleFillsByTheCriticalValueAndIgnoresRulerAndMark) {
    auto render = [](float value, int ruler, bool mark) {
        NProgress bar;
        bar.SetCritical(50);
        bar.SetValueRulerType(ruler);
        bar.SetRulerValueMin(0, 100);
        bar.SetShowCritical(mark);
        bar.SetValue(value);
        return Render(bar);
    };
    const QImage bare = render(30, 0, false);
    EXPECT_EQ(render(30, 10, true), bare);
    EXPECT_EQ(render(30, 1, true), bare);
    EXPECT_EQ(bare.pixel(10, 20), QColor(Qt::green).rgb());
    EXPECT_EQ(bare.pixel(150, 20), QColor::fromRgbF(0.8f, 0.8f, 0.8f).rgb());
    EXPECT_EQ(render(50, 0, false).pixel(10, 20), QColor(Qt::red).rgb());
}
