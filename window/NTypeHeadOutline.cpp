#include "window/NTypeHeadOutline.h"

#include <QMouseEvent>

NTypeHeadOutline::NTypeHeadOutline(QWidget* parent) : QTreeView(parent) {
    connect(this, &QTreeView::doubleClicked, this, [this](const QModelIndex&) { emit DoubleClick(); });
}

void NTypeHeadOutline::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier)
        emit OutlineClicked(event->position().toPoint());
    QTreeView::mousePressEvent(event);
}
