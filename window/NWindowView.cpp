#include "window/NWindowView.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>

NWindowView::NWindowView(QWidget* parent) : QWidget(parent) {}

QColor NWindowView::TopColor(bool key) {
    return QColor::fromRgbF(key ? 0.8402F : 0.9447F, key ? 0.8402F : 0.9447F, key ? 0.8402F : 0.9447F);
}

QColor NWindowView::BottomColor() {
    return QColor::fromRgbF(0.7471F, 0.7471F, 0.7471F);
}

void NWindowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomLeft());
    gradient.setColorAt(0, TopColor(isActiveWindow()));
    gradient.setColorAt(1, BottomColor());
    painter.fillRect(rect(), gradient);
}

bool NWindowView::event(QEvent* event) {
    // As the main window's content the view hears of its window's activation only by these two events
    // (ActivationChange reaches windows), and the palette stays the same, so nothing else repaints it.
    const QEvent::Type type = event->type();
    if (type == QEvent::WindowActivate || type == QEvent::WindowDeactivate || type == QEvent::ActivationChange)
        update();
    return QWidget::event(event);
}
