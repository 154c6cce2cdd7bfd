/*
 * Makes the scroll bar an area's vertical bar, always shown, with a fixed-height button above it,
 * placed through the area's scroll-bar widgets once both the area and the button are set, in
 * either order. Clicks on its line arrows are taken over and step the document area's own vertical
 * bar, which is the installed area unless SetDocument named another one.
 */
#include "window/NScrollerV.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QStyleOptionSlider>

NScrollerV::NScrollerV(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

void NScrollerV::Install(QAbstractScrollArea* area) {
    if (area == nullptr)
        return;
    iArea = area;
    // The document is set only when none was set, so a SetDocument call made before Install is
    // kept.
    if (iDocument == nullptr)
        iDocument = area;
    area->setVerticalScrollBar(this);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    PlaceButton();
}

void NScrollerV::SetButton(QAbstractButton* button) {
    if (button == iButton)
        return;
    iButton = button;
    PlaceButton();
}

void NScrollerV::TrackScrollButtons(QStyle::SubControl part) {
    QScrollBar* bar = iDocument != nullptr ? iDocument->verticalScrollBar() : nullptr;
    if (bar == nullptr)
        return;
    if (part == QStyle::SC_ScrollBarAddLine)
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    else if (part == QStyle::SC_ScrollBarSubLine)
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
}

void NScrollerV::mousePressEvent(QMouseEvent* event) {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QStyle::SubControl part =
        style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option, event->position().toPoint(), this);
    // A left press on an arrow steps once and goes no further, since the base handler and its own
    // stepping are not called; every other press goes to the base.
    if (event->button() == Qt::LeftButton &&
        (part == QStyle::SC_ScrollBarAddLine || part == QStyle::SC_ScrollBarSubLine)) {
        TrackScrollButtons(part);
        event->accept();
        return;
    }
    QScrollBar::mousePressEvent(event);
}

void NScrollerV::PlaceButton() {
    if (iArea == nullptr || iButton == nullptr)
        return;
    iButton->setFixedHeight(kButtonHeight);
    iButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    iArea->addScrollBarWidget(iButton, Qt::AlignTop);
}
