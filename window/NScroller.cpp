/*
 * Makes the scroll bar an area's horizontal bar, always shown, with a fixed-width placard at its
 * left placed through the area's scroll-bar widgets. Install and SetPlacard may come in either
 * order, because each calls PlacePlacard, which acts only once both are set.
 */
#include "window/NScroller.h"

#include <QAbstractScrollArea>

NScroller::NScroller(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {}

void NScroller::Install(QAbstractScrollArea* area) {
    if (area == nullptr)
        return;
    iArea = area;
    area->setHorizontalScrollBar(this);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    PlacePlacard();
}

void NScroller::SetPlacard(QWidget* placard) {
    if (placard == iPlacard)
        return;
    iPlacard = placard;
    PlacePlacard();
}

void NScroller::SetPlacardSize(int width) {
    // A negative width is ignored.
    if (width == iCurrentWidth || width < 0)
        return;
    iCurrentWidth = width;
    if (iPlacard != nullptr)
        iPlacard->setFixedWidth(iCurrentWidth);
}

NScroller* NScroller::Holding(const QWidget* placard) {
    // Searches the placard's parent for a scroller among its direct children.
    const QWidget* row = placard != nullptr ? placard->parentWidget() : nullptr;
    return row != nullptr ? row->findChild<NScroller*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void NScroller::PlacePlacard() {
    if (iArea == nullptr || iPlacard == nullptr)
        return;
    iPlacard->setFixedWidth(iCurrentWidth);
    iPlacard->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
    // The scroll area's own row beside its bar: the area lays the placard out with the bar.
    iArea->addScrollBarWidget(iPlacard, Qt::AlignLeft);
}
