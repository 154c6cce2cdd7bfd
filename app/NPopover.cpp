#include "app/NPopover.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

NPopover::NPopover(QWidget* content)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), iContent(content) {
    setAttribute(Qt::WA_TranslucentBackground);
    setProperty("kestrowWindowMenus", true);
    auto* layout = new QHBoxLayout(this);
    // Room for the arrow on the left, and for the border.
    layout->setContentsMargins(kArrow + 8, 8, 8, 8);
    if (content != nullptr) {
        layout->addWidget(content);
        content->show();
    }
}

NPopover::~NPopover() {
    TakeContent();
}

QWidget* NPopover::TakeContent() {
    QWidget* content = iContent;
    if (content != nullptr && content->parent() == this) {
        layout()->removeWidget(content);
        content->hide();
        content->setParent(nullptr);
    }
    iContent = nullptr;
    return content;
}

void NPopover::ShowRelativeTo(QWidget* anchor) {
    adjustSize();
    if (anchor != nullptr) {
        const QPoint edge = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height() / 2));
        move(edge.x(), edge.y() - height() / 2);
    }
    show();
    raise();
    activateWindow();
}

QPainterPath NPopover::Outline(const QRectF& bounds) const {
    const QRectF body = bounds.adjusted(kArrow, 0, 0, 0);
    const qreal mid = bounds.center().y();
    QPainterPath path;
    path.addRoundedRect(body, 6, 6);
    QPainterPath arrow;
    arrow.moveTo(body.left() + 1, mid - kArrow);
    arrow.lineTo(bounds.left(), mid);
    arrow.lineTo(body.left() + 1, mid + kArrow);
    arrow.closeSubpath();
    return path.united(arrow);
}

void NPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(palette().color(QPalette::Window));
    painter.drawPath(Outline(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5)));
}

void NPopover::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Without a compositing window manager a translucent window shows black where nothing is painted: the
    // window itself has the outline's shape.
    setMask(QRegion(Outline(QRectF(rect())).toFillPolygon().toPolygon()));
}

void NPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (iClosed)
        return;
    iClosed = true;
    // After the click that closed it has been handled: the owner may delete the popover from here.
    if (iDidClose)
        QTimer::singleShot(0, this, [this] {
            if (iDidClose)
                iDidClose();
        });
}
