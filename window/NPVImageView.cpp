/*
 * Holds the image and repaints on each change. Painting centres the image, and shrinks it to fit
 * with its aspect kept only when it is larger than the view.
 */
#include "window/NPVImageView.h"

#include <QPainter>

namespace {
constexpr int kHintSide = 160;
} // namespace

NPVImageView::NPVImageView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(64, 64);
}

void NPVImageView::SetImage(const QImage& image) {
    iImage = image;
    update();
}

QSize NPVImageView::sizeHint() const {
    return {kHintSide, kHintSide};
}

void NPVImageView::paintEvent(QPaintEvent*) {
    if (iImage.isNull())
        return;
    QSize shown = iImage.size();
    // E.g. 400x200 in a 100x100 view becomes 100x50, drawn at y 25.
    if (shown.width() > width() || shown.height() > height())
        shown.scale(size(), Qt::KeepAspectRatio);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    painter.drawImage(target, iImage);
}
