/*
 * A drop target widget. Each entering drag asks the delegate for an operation; any answer but
 * Qt::IgnoreAction accepts the drag and turns on a highlight-coloured ring. Leaving or dropping
 * turns the ring off, and a drop is accepted only when the delegate reports it performed.
 */
#include "window/NDnDView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QPainter>
#include <QPalette>

NDnDView::NDnDView(QWidget* parent) : QWidget(parent) {
    setAcceptDrops(true);
}

void NDnDView::dragEnterEvent(QDragEnterEvent* event) {
    // Without a delegate every drag is refused.
    const Qt::DropAction action = iDelegate != nullptr ? iDelegate->DraggingEntered(event) : Qt::IgnoreAction;
    iShouldDrawFocusRing = action != Qt::IgnoreAction;
    if (iShouldDrawFocusRing) {
        event->setDropAction(action);
        event->accept();
    } else {
        event->ignore();
    }
    // Repaints so the ring appears or goes at once.
    update();
}

void NDnDView::dragLeaveEvent(QDragLeaveEvent* event) {
    iShouldDrawFocusRing = false;
    QWidget::dragLeaveEvent(event);
    update();
}

void NDnDView::dropEvent(QDropEvent* event) {
    const bool done = iDelegate != nullptr && iDelegate->PerformDragOperation(event);
    iShouldDrawFocusRing = false;
    if (done)
        event->acceptProposedAction();
    else
        event->ignore();
    update();
}

void NDnDView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!iShouldDrawFocusRing)
        return;
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    // The inset keeps the 2-pixel pen, which straddles the rectangle's line, inside the widget's
    // edges.
    painter.drawRect(QRectF(rect()).adjusted(kRingInset, kRingInset, -kRingInset, -kRingInset));
}
