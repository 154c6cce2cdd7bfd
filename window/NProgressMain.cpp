/*
 * Paints a progress bar from one-point pixmap tiles inside a one-point margin, the done part left
 * of the rest. Setters that change what is shown go through Redraw, which counts the request and
 * schedules a repaint. An indeterminate bar draws moving stripes instead, driven by a timer made
 * on the first startAnimation.
 */
#include "window/NProgressMain.h"

#include "window/WindowImages.h"

#include <QIcon>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

QPixmap Tile(const char* name) {
    return NamedPixmap(QString::fromLatin1(name));
}

// The four tiles, loaded once.
const QPixmap& Tiles(int which) {
    // A function-local static loads the pixmaps on first use; the order matters, since types 1 and
    // 2 index the array directly and kFilledTile picks 3.
    static const QPixmap tiles[4] = {Tile("mainProg0"), Tile("mainProgInact0"), Tile("mainProgWhite0"),
                                     Tile("mainProg1")};
    return tiles[which];
}

constexpr int kFilledTile = 3;

} // namespace

NProgressMain::NProgressMain(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void NProgressMain::Redraw() {
    ++iUpdateRequests;
    update();
}

void NProgressMain::setDoubleValue(double percent) {
    // A share below nothing or above everything, or none at all, draws as an empty or a full bar: past
    // the widget's width the painting would step through every point up to it.
    const double value = percent > 0 ? std::min(percent, 100.0) / 100.0 : 0.0;
    // Exact comparison: 150 and 100 are both stored as 1.0, so the second asks for no repaint.
    if (value == iValue)
        return;
    iValue = value;
    Redraw();
}

void NProgressMain::SetType(int type) {
    if (type == iType)
        return;
    iType = type;
    Redraw();
}

void NProgressMain::setHidden(bool hidden) {
    iHidden = hidden;
    QWidget::setHidden(hidden);
    Redraw();
}

void NProgressMain::setIndeterminate(bool indeterminate) {
    iIndeterminate = indeterminate;
    if (!indeterminate)
        stopAnimation();
    Redraw();
}

void NProgressMain::startAnimation() {
    if (!iIndeterminate)
        return;
    if (iAnimation == nullptr) {
        iAnimation = new QTimer(this);
        iAnimation->setInterval(50);
        connect(iAnimation, &QTimer::timeout, this, [this] {
            // Sixteen phases match the stripe period below, so the pattern loops without a jump
            // every 16 ticks of 50 ms.
            iPhase = (iPhase + 1) % 16;
            update();
        });
    }
    iAnimation->start();
}

void NProgressMain::stopAnimation() {
    if (iAnimation != nullptr)
        iAnimation->stop();
}

bool NProgressMain::IsAnimating() const {
    return iAnimation != nullptr && iAnimation->isActive();
}

void NProgressMain::Clean() {
    startAnimation();
    stopAnimation();
    Redraw();
}

void NProgressMain::paintEvent(QPaintEvent*) {
    if (iHidden)
        return;
    QPainter painter(this);
    const QRect inset = rect().adjusted(1, 1, -1, -1);
    if (iIndeterminate) {
        // Moving stripes over the empty tiles.
        painter.drawTiledPixmap(inset, Tiles(0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x6c, 0xb0, 0xf2));
        // Starting one period left of the inset, shifted by the phase, lets a stripe slide in from
        // the left edge.
        for (int x = inset.x() - 16 + iPhase; x < inset.right(); x += 16)
            painter.drawRect(QRect(x, inset.y(), 8, inset.height()));
        return;
    }
    // For a 120-point widget the inset spans x 1 to 118; at 0.5, done tiles cover x 1 to 59 and
    // empty tiles cover x 60 to 118.
    const int filledEnd = inset.x() + static_cast<int>(std::trunc(inset.width() * iValue));
    const QPixmap& filled = Tiles(kFilledTile);
    const QPixmap& empty = Tiles(iType == 1 || iType == 2 ? iType : 0);
    const int y = inset.y();
    const int height = inset.height();
    for (int x = inset.x(); x < filledEnd; ++x)
        painter.drawPixmap(QRect(x, y, 1, height), filled);
    for (int x = filledEnd; x <= inset.right(); ++x)
        painter.drawPixmap(QRect(x, y, 1, height), empty);
}
