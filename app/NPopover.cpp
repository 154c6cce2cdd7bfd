#include "app/NPopover.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>

NPopover::NPopover(QWidget* content, Edge edge, bool transient)
    : QWidget(nullptr, (transient ? Qt::Popup : Qt::Tool) | Qt::FramelessWindowHint), iContent(content),
      iEdge(edge), iTransient(transient) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating, !transient);
    setProperty("kestrowWindowMenus", true);
    auto* layout = new QHBoxLayout(this);
    // Room for the arrow on the side it points from (the left, or the bottom), and for the border.
    if (edge == Edge::Right)
        layout->setContentsMargins(kArrow + 8, 8, 8, 8);
    else
        layout->setContentsMargins(8, 8, 8, kArrow + 8);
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
    // A popover that stays open belongs to the anchor's window: it stays above it and goes with it.
    if (!iTransient && anchor != nullptr && parentWidget() != anchor->window()) {
        setParent(anchor->window(), windowFlags());
        // The window system leaves it where it was when its window moves.
        anchor->window()->installEventFilter(this);
    }
    iAnchor = anchor;
    adjustSize();
    Place(anchor);
    show();
    raise();
    // One that stays open points at a control of the window the user works in: that window keeps the keys.
    if (iTransient)
        activateWindow();
}

bool NPopover::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && iAnchor != nullptr && isVisible() &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        Place(iAnchor);
    return QWidget::eventFilter(watched, event);
}

void NPopover::Place(QWidget* anchor) {
    if (anchor != nullptr && iEdge == Edge::Right) {
        const QPoint edge = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height() / 2));
        move(edge.x(), edge.y() - height() / 2);
    } else if (anchor != nullptr) {
        const QPoint edge = anchor->mapToGlobal(QPoint(anchor->width() / 2, 0));
        // Kept over the anchor's window where it fits, the arrow still at the anchor: a part hanging over
        // another window would go behind it whenever that one comes forward.
        int left = edge.x() - width() / 2;
        const QRect frame = anchor->window()->geometry();
        if (frame.width() >= width())
            left = std::clamp(left, frame.left(), frame.right() + 1 - width());
        // The arrow stays clear of the body's rounded corners, the body going past the window if need be.
        left = std::clamp(left, edge.x() - width() + kArrow + 8, edge.x() - kArrow - 8);
        // The shape changes with the arrow's place only (its size has its own event): a window dragged
        // along does not make it again at each step.
        const int arrowX = edge.x() - left;
        move(left, edge.y() - height());
        if (arrowX != iArrowX) {
            iArrowX = arrowX;
            UpdateMask();
        }
    }
}

QPainterPath NPopover::Shape() const {
    QPainterPath path;
    QPainterPath arrow;
    if (iEdge == Edge::Right) {
        const QRectF body = QRectF(rect()).adjusted(kArrow + 0.5, 0.5, -0.5, -0.5);
        const qreal mid = height() / 2.0;
        path.addRoundedRect(body, 6, 6);
        arrow.moveTo(body.left() + 1, mid - kArrow);
        arrow.lineTo(0.5, mid);
        arrow.lineTo(body.left() + 1, mid + kArrow);
    } else {
        const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -kArrow - 0.5);
        const qreal mid = iArrowX >= 0 ? iArrowX : width() / 2.0;
        path.addRoundedRect(body, 6, 6);
        arrow.moveTo(mid - kArrow, body.bottom() - 1);
        arrow.lineTo(mid, height() - 0.5);
        arrow.lineTo(mid + kArrow, body.bottom() - 1);
    }
    arrow.closeSubpath();
    return path.united(arrow);
}

void NPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(palette().color(QPalette::Window));
    painter.drawPath(Shape());
}

void NPopover::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    UpdateMask();
}

void NPopover::UpdateMask() {
    // A desktop without a compositor shows a translucent window's clear parts black: the window itself
    // takes the shape, with the outline's edge pixels inside it.
    const QPainterPath outline = Shape();
    QPainterPathStroker stroker;
    stroker.setWidth(2);
    setMask(
        QRegion(outline.united(stroker.createStroke(outline)).toFillPolygon().toPolygon(), Qt::WindingFill));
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
