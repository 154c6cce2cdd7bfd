/*
 * Paints a horizontal level bar in one of two styles. The plain style fills the value's share of
 * the width in one colour: red once the value reaches the critical value, otherwise green, or a
 * green whose brightness falls as the value grows. The image style tiles column images for the
 * filled and empty parts and draws border lines. It may add a ruler below the bar and a red line
 * at the critical value. Values arrive as percent and are kept both as fractions for positions and
 * as percent for the red or green choice.
 */
#include "window/NProgress.h"

#include "platform/appkit/NamedImages.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace {

// The grey of the rulers' ticks and numbers.
constexpr float kRulerGrey = 0.37f;
// Small ticks of the critical ruler: this far apart, the first this far in from the left end.
constexpr int kSmallTickStep = 6;
constexpr int kSmallTickStart = 8;
constexpr int kTickHeight = 5;
constexpr int kSmallTickHeight = 2;

QFont RulerFont() {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(10);
    return font;
}

QColor Grey(float level) {
    return QColor::fromRgbF(level, level, level, 1);
}

QImage LoadColumn(const char* name) {
    // Looked up as a PNG. An image that is not found stays null, and painting skips it.
    const QString file = NamedImages::ImageFile(QString::fromLatin1(name), {QStringLiteral("png")});
    return file.isEmpty() ? QImage() : QImage(file);
}

} // namespace

NProgress::NProgress(QWidget* parent) : QWidget(parent) {
    const QColor green(Qt::green);
    // The automatic colour starts from plain green; only its value changes with the level.
    iHue = static_cast<float>(green.hueF());
    iSaturation = static_cast<float>(green.saturationF());
    iBrightness = static_cast<float>(green.valueF());
    iAlpha = static_cast<float>(green.alphaF());
    update();
}

void NProgress::SetValue(float percent) {
    // Stored twice: as a fraction for widths (75 gives 0.75) and as percent for comparing with the
    // critical value.
    iValue = percent / 100;
    iValues[0] = percent;
    update();
}

void NProgress::SetCritical(float percent) {
    iCritical = percent / 100;
    iValues[1] = percent;
}

void NProgress::SetLabelMin(const QString& minimum, const QString& maximum, const QString& critical) {
    iMinLabel = minimum;
    iMaxLabel = maximum;
    iCriticalLabel = critical;
}

void NProgress::SetLIStyle(bool on) {
    iLIStyle = on;
    // Turning the style off drops the images; turning it on loads only those not loaded yet.
    if (!on) {
        iLIg = iLIr = iLIs = QImage();
        return;
    }
    if (iLIg.isNull())
        iLIg = LoadColumn("LIg");
    if (iLIr.isNull())
        iLIr = LoadColumn("LIy");
    if (iLIs.isNull())
        iLIs = LoadColumn("LIs");
}

void NProgress::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds = rect();
    if (iLIStyle)
        DrawImages(painter, bounds);
    else
        DrawPlain(painter, bounds);
}

void NProgress::DrawPlain(QPainter& painter, const QRectF& bounds) const {
    const QRectF inset = bounds.adjusted(1, 1, -1, -1);
    // E.g. a 102-wide view has a 100-wide inset. At value 0.3 the filled part is 30 wide and the
    // empty part 70.
    const double split = inset.width() * iValue;
    const QRectF filled(inset.left(), inset.top(), split, inset.height());
    const QRectF empty(inset.left() + split, inset.top(), inset.width() - split, inset.height());
    painter.setPen(Qt::darkGray);
    painter.setBrush(Qt::NoBrush);
    // The border rectangle is one pixel smaller, so its pen stays inside the view.
    painter.drawRect(bounds.adjusted(0, 0, -1, -1));
    QColor fill;
    // At or past the critical value the bar is red whatever the colour mode. Otherwise the
    // automatic brightness is 1 - value/2, clamped to 0..1: full green when empty, 0.75 at 50%,
    // 0.5 when full.
    if (iValues[0] >= iValues[1])
        fill = Qt::red;
    else if (iAutoColor)
        fill = QColor::fromHsvF(iHue, iSaturation, std::clamp(1.0f - 0.5f * iValue, 0.0f, 1.0f), iAlpha);
    else
        fill = Qt::green;
    painter.fillRect(filled, fill);
    // iBackground is a grey level.
    painter.fillRect(empty, Grey(iBackground));
}

void NProgress::DrawImages(QPainter& painter, const QRectF& bounds) const {
    const double x = bounds.x(), w = bounds.width(), h = bounds.height();
    const double split = x + w * iValue;
    // Below the critical value the filled part uses iLIg, otherwise iLIr.
    const QImage& full = iValues[0] < iValues[1] ? iLIg : iLIr;
    // Source mode copies the column images as they are, alpha included, instead of blending them
    // over what is there.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setOpacity(1);
    auto columns = [&](double from, double to, const QImage& image) {
        if (image.isNull())
            return;
        // Columns are whole pixels, truncated. With split 30.6 the filled image goes in columns 0
        // to 29 and the empty one starts at 30, so the two parts meet without a gap.
        for (int column = static_cast<int>(from); column < static_cast<int>(to); ++column)
            painter.drawImage(QPointF(column, bounds.y()), image);
    };
    columns(x, split, full);
    columns(split, x + w, iLIs);
    // Back to blending for the lines, the ruler and the critical mark.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(Qt::black);
    painter.drawLine(QPointF(x, bounds.y() + h - 1), QPointF(x + w, bounds.y() + h - 1));
    painter.drawLine(QPointF(x, bounds.y()), QPointF(x + w, bounds.y()));
    // iValueRuler 1 picks the critical ruler and 0 none; any other count picks the numbered ruler,
    // which needs at least 3.
    if (iValueRuler == 1)
        DrawCriticalRuler(painter, bounds);
    else if (iValueRuler != 0)
        DrawNRuler(painter, bounds);
    if (iShowCritical) {
        const double c = x + w * iCritical;
        painter.setPen(Qt::red);
        painter.drawLine(QPointF(c, bounds.y()), QPointF(c, bounds.y() + h));
    }
}

std::vector<NProgress::RulerLabel> NProgress::NRulerLabels(double width) const {
    const int n = iValueRuler;
    // Fewer than three labels make no ruler.
    if (n < 3)
        return {};
    std::vector<RulerLabel> labels;
    // Labels: the minimum at the left end (align -1), n-2 inner values at i*step, and (n-1)*step
    // at the right end (align 1). E.g. with n 5, step 25 and width 200, the inner labels 25, 50
    // and 75 sit at x 51, 101 and 151, and the last reads 100.
    labels.push_back({QString::number(static_cast<int>(iMinRulerVal)), 0, -1});
    // Without a positive step only the two end labels are made.
    if (iStepRulerVal > 0) {
        for (int i = 1; i <= n - 2; ++i)
            labels.push_back(
                {QString::number(static_cast<int>(i * iStepRulerVal)), i * width / (n - 1) + 1, 0});
    }
    labels.push_back({QString::number(static_cast<int>((n - 1) * iStepRulerVal)), width, 1});
    return labels;
}

void NProgress::DrawNRuler(QPainter& painter, const QRectF& bounds) const {
    const std::vector<RulerLabel> labels = NRulerLabels(bounds.width());
    if (labels.empty())
        return;
    const QFont font = RulerFont();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(Grey(kRulerGrey));
    // The numbers stand under the bar, their bottoms 2 points above the view's.
    const QRectF area(bounds.x(), bounds.y() + kBarHeight, bounds.width(), bounds.height() - kBarHeight - 2);
    for (const RulerLabel& label : labels) {
        if (label.align < 0) {
            painter.drawText(area, Qt::AlignLeft | Qt::AlignBottom, label.text);
        } else if (label.align > 0) {
            painter.drawText(area, Qt::AlignRight | Qt::AlignBottom, label.text);
        } else {
            const double textWidth = metrics.horizontalAdvance(label.text);
            // The box is four text-widths wide and centred on the label's x, so centring the text
            // puts its middle on x.
            const QRectF box(bounds.x() + label.x - 2 * textWidth, area.y(), 4 * textWidth, area.height());
            painter.drawText(box, Qt::AlignHCenter | Qt::AlignBottom, label.text);
        }
    }
}

void NProgress::DrawCriticalRuler(QPainter& painter, const QRectF& bounds) const {
    const double x = bounds.x(), w = bounds.width();
    // Ticks start on the whole pixel row just below the bar.
    const double y0 = std::floor(bounds.y() + kBarHeight);
    painter.setPen(Grey(kRulerGrey));
    auto tick = [&](double at, int height) { painter.drawLine(QPointF(at, y0), QPointF(at, y0 + height)); };
    // Three adjacent one-pixel ticks at each end make thick end marks.
    for (int i = 0; i < 3; ++i) {
        tick(x + i, kTickHeight);
        tick(x + w - i, kTickHeight);
    }
    const double c = x + w * iCritical;
    // The critical ticks are drawn only strictly inside the bar, never on an end.
    const bool inside = iCritical > 0 && iCritical < 1;
    if (inside) {
        for (int i = 0; i < 3; ++i)
            tick(c + i, kTickHeight);
    }
    // Small ticks every 6 pixels from 8 in (8, 14, 20, ...), as long as they stay before x + w +
    // 2.
    for (double at = x + kSmallTickStart; at < x + w + 2; at += kSmallTickStep)
        tick(at, kSmallTickHeight);
    const QFont font = RulerFont();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    // The labels start one pixel below the tall ticks.
    const QRectF area(x, y0 + kTickHeight + 1, w, metrics.height() + 6);
    // Empty labels are skipped.
    if (!iMinLabel.isEmpty())
        painter.drawText(area, Qt::AlignLeft | Qt::AlignTop, iMinLabel);
    if (!iMaxLabel.isEmpty())
        painter.drawText(area, Qt::AlignRight | Qt::AlignTop, iMaxLabel);
    if (!iCriticalLabel.isEmpty()) {
        const double textWidth = metrics.horizontalAdvance(iCriticalLabel);
        // Centred on the critical position, in a box four text-widths wide.
        painter.drawText(QRectF(c - 2 * textWidth, area.y(), 4 * textWidth, area.height()),
                         Qt::AlignHCenter | Qt::AlignTop, iCriticalLabel);
    }
}
