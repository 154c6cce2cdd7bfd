/*
 * Paints a progress bar on top of QProgressBar. Each paint fills the rounded track, and when there
 * is progress it adds the gradient bar, the stripes clipped to it and a highlight line. A double
 * value is kept beside the integer one, and a guard flag stops each from overwriting the other.
 * The timer only asks for redraws; the stripes advance one point on each paint.
 */
#include "window/LBProgressBar.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// The stripes are parallelograms this wide at the top, leaning this far over the bar's height.
constexpr double kStripeWidth = 7;
constexpr double kStripeLean = 8;

// A gradient from `from` at the bottom edge of the bounds to `to` at its top.
QLinearGradient Vertical(const QRectF& bounds, const QColor& from, const QColor& to) {
    QLinearGradient gradient(bounds.bottomLeft(), bounds.topLeft());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    return gradient;
}

QPainterPath Rounded(const QRectF& bounds, int radius) {
    QPainterPath path;
    path.addRoundedRect(bounds, radius, radius);
    return path;
}

} // namespace

LBProgressBar::LBProgressBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    setRange(0, 100);
    iBarColor = QColor(Qt::gray);
    iColorA1 = QColor(160, 237, 255);
    iColorA2 = QColor(80, 237, 255);
    iColorB1 = QColor(160, 200, 255);
    iColorB2 = QColor(80, 200, 255);
    iColorAnim1 = iColorA1;
    iColorAnim2 = iColorA2;
    iAnimate = false;
    // On and off again: the determinate colours in use and the value 0, as for every new bar.
    setIndeterminate(true);
    // The flag starts off, so a single call with false would return at once; passing through true
    // first makes the off branch run.
    setIndeterminate(false);
    iAnimator.setInterval(kAnimationMs);
    QObject::connect(&iAnimator, &QTimer::timeout, this, [this] { update(); });
    // The system bar's setValue is not virtual: a caller that sets the whole number moves this bar too.
    QObject::connect(this, &QProgressBar::valueChanged, this, [this](int value) { SyncFromInt(value); });
}

LBProgressBar::~LBProgressBar() {
    progressOffset = 0;
    iAnimator.stop();
}

void LBProgressBar::SyncFromInt(int value) {
    // setDoubleValue raises the flag around its own setValue call, so a value of 42.7 is not
    // overwritten by the 42 that the signal reports.
    if (!iSettingInt)
        iValue = value;
    update();
}

void LBProgressBar::setIndeterminate(bool indeterminate) {
    if (indeterminate == iIndeterminate)
        return;
    iIndeterminate = indeterminate;
    if (!indeterminate) {
        iColor1 = iColorA1;
        iColor2 = iColorA2;
        setDoubleValue(0);
    } else {
        iColor1 = iColorAnim1;
        iColor2 = iColorAnim2;
    }
    update();
}

void LBProgressBar::setDoubleValue(double value) {
    iValue = value;
    iSettingInt = true;
    // Only the integer value is clamped and floored: 150 on a 0 to 100 range gives 100, and 42.7
    // gives 42.
    setValue(static_cast<int>(std::floor(std::clamp<double>(value, minimum(), maximum()))));
    iSettingInt = false;
    update();
    if (!iDisplayedWhenStopped && value >= maximum())
        stopAnimation();
}

void LBProgressBar::startAnimation(QObject* sender) {
    if (sender != nullptr) {
        if (iAnimator.isActive() || !iAnimate)
            return;
    } else {
        // Without a sender the bar is filled first, and the timer then starts either way.
        setDoubleValue(maximum());
    }
    iAnimator.start();
}

void LBProgressBar::stopAnimation(QObject*) {
    iAnimator.stop();
}

void LBProgressBar::paintEvent(QPaintEvent* event) {
    const QRect dirty = event->rect();
    if (dirty.height() <= 1)
        return;
    // The offset runs from 0 to 14 and then wraps to 0, so the stripe pattern repeats every 15
    // paints, about every half second at one redraw per 33 ms.
    progressOffset = progressOffset <= kStripeStep - 1 ? progressOffset + 1 : 0;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    DrawBezel(painter);
    const QRectF bar = BarBounds(dirty.height());
    if (bar.isNull())
        return;
    DrawProgress(painter, bar);
    DrawStripes(painter, bar);
    DrawShadow(painter, bar);
}

QRectF LBProgressBar::BarBounds(int dirtyHeight) const {
    const double span = static_cast<double>(maximum()) - minimum();
    // An empty range has no fraction to show: the track alone, as for the value 0.
    if (iValue == 0 || span <= 0)
        return {};
    const double fraction = iValue / span;
    if (fraction <= 0)
        return {};
    // For a range of 0 to 100, a value of 50 and a bar 200 wide and 20 high, this gives (1, 1, 98,
    // 17) on a full redraw. A width that would be negative becomes 0.1, which keeps the bar
    // non-null.
    double barWidth = fraction * width() - 2;
    if (barWidth < 0)
        barWidth = 0.1;
    const double barHeight = std::min<double>(height() - 3, dirtyHeight - 1);
    return {1, 1, barWidth, barHeight};
}

void LBProgressBar::DrawBezel(QPainter& painter) const {
    painter.fillPath(Rounded(QRectF(0, 0, width(), height() - 1), iRadius), iBarColor);
}

void LBProgressBar::DrawProgress(QPainter& painter, const QRectF& bounds) const {
    painter.fillPath(Rounded(bounds, iRadius), Vertical(bounds, iColor1, iColor2));
}

void LBProgressBar::DrawStripes(QPainter& painter, const QRectF& bounds) const {
    const double h = bounds.height();
    QPainterPath stripes;
    // Stripes are laid every 14 points starting from the offset; the rounded clip trims any that
    // fall past the bar.
    const int last = static_cast<int>(std::floor(bounds.width() / kStripeStep + kStripeStep));
    for (int k = 0; k <= last; ++k) {
        const double x = progressOffset + kStripeStep * k;
        const double y = 1;
        // The top runs from x to x + 7 and the bottom from x - 8 to x - 1, so each stripe leans
        // left going down.
        stripes.addPolygon(QPolygonF({QPointF(x, y), QPointF(x + kStripeWidth, y), QPointF(x - 1, y + h),
                                      QPointF(x - kStripeLean, y + h), QPointF(x, y)}));
        stripes.closeSubpath();
    }
    painter.save();
    painter.setClipPath(Rounded(bounds, iRadius));
    painter.fillPath(stripes, Vertical(bounds, iColorB1, iColorB2));
    painter.restore();
}

void LBProgressBar::DrawShadow(QPainter& painter, const QRectF& bounds) const {
    painter.save();
    // A crisp one-pixel line at y 2, running from the left edge across the bar's width.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(223, 238, 181), 1));
    painter.drawLine(QPointF(0, 2), QPointF(bounds.width(), 2));
    painter.restore();
}
