/*
 * Shows a plain-text label as a link: the hover colour while the pointer is over it in the active
 * window, the resting colour otherwise, and a left-button release inside it runs the set action,
 * or else opens a valid, non-empty address.
 */
#include "window/NURLTextField.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QPalette>

NURLTextField::NURLTextField(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    // The resting colour starts as the palette's own text colour.
    iColor = palette().color(foregroundRole());
}

void NURLTextField::SetColor(const QColor& color) {
    iColor = color;
    ShowColor(iColor);
}

void NURLTextField::enterEvent(QEnterEvent* event) {
    if (window() != nullptr && window()->isActiveWindow())
        ShowColor(HoverColor());
    QLabel::enterEvent(event);
}

void NURLTextField::leaveEvent(QEvent* event) {
    ShowColor(iColor);
    QLabel::leaveEvent(event);
}

void NURLTextField::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // A press dragged off the label before release does nothing.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    if (iAction)
        iAction(this);
    else if (iURL.isValid() && !iURL.isEmpty())
        QDesktopServices::openUrl(iURL);
}

void NURLTextField::ShowColor(const QColor& color) {
    QPalette shown = palette();
    shown.setColor(foregroundRole(), color);
    setPalette(shown);
}
