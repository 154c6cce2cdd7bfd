#include "window/NImageView.h"

#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>

namespace {
// The dragged image sits this far up and left of the pointer.
constexpr int kDragOffset = 64;
} // namespace

NImageView::NImageView(int side, QWidget* parent) : QLabel(parent), iSide(side) {
    setFixedSize(side, side);
    setAlignment(Qt::AlignCenter);
}

void NImageView::SetImage(const QIcon& icon) {
    iIcon = icon;
    QPixmap image = icon.isNull() ? QPixmap() : icon.pixmap(iSide, iSide);
    // A theme that has the icon only small still fills the view.
    if (!image.isNull() && image.width() < iSide)
        image = image.scaled(iSide, iSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    setPixmap(image);
}

QMimeData* NImageView::DragData() const {
    auto* data = new QMimeData;
    data->setImageData(iIcon.pixmap(128, 128).toImage());
    return data;
}

void NImageView::mousePressEvent(QMouseEvent* event) {
    if (iIcon.isNull() || event->button() != Qt::LeftButton) {
        QLabel::mousePressEvent(event);
        return;
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(DragData());
    drag->setPixmap(iIcon.pixmap(128, 128));
    drag->setHotSpot(QPoint(kDragOffset, kDragOffset));
    drag->exec(Qt::CopyAction);
}
