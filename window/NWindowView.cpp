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

void NWindowView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange)
        update();
    QWidget::changeEvent(event);
}
