#include "window/NTypeHeadOutline.h"

#include <QKeyEvent>
#include <QMouseEvent>

NTypeHeadOutline::NTypeHeadOutline(QWidget* parent) : QTreeView(parent) {
    connect(this, &QTreeView::doubleClicked, this, [this](const QModelIndex&) { emit DoubleClick(); });
}

void NTypeHeadOutline::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier)
        emit OutlineClicked(event->position().toPoint());
    QTreeView::mousePressEvent(event);
}

void NTypeHeadOutline::keyPressEvent(QKeyEvent* event) {
    const bool plainReturn = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                             (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plainReturn && state() != EditingState) {
        emit ReturnPressed();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}
