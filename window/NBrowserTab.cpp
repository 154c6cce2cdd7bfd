/*
 * Keeps one side's active flag in step with its tab strip's dimming and with its highlight bar.
 * Selecting a side tells the window controller, then clears the other side's flag and dims that
 * side's strip.
 */
#include "window/NBrowserTab.h"

#include "window/NTabs.h"
#include "window/WndController.h"

#include <QPainter>

void NBrowserTab::SetTab(NTabs* tabs) {
    iTab = tabs;
    // A strip attached later takes the dimming that the current flag calls for.
    if (iTab != nullptr)
        iTab->DimmTabs(!iSelected);
}

void NBrowserTab::Select(bool selected) {
    iSelected = selected;
    if (iTab != nullptr)
        iTab->DimmTabs(!selected);
    update();
    if (!selected || iController == nullptr)
        return;
    iController->SideBecameActive(this);
    NBrowserTab* other =
        iController->iLeftView == this ? iController->iRightView.data() : iController->iLeftView.data();
    if (other != nullptr && other != this && other->iSelected) {
        // The other side is changed directly rather than through Select(false), so the controller
        // is not told a second time.
        other->iSelected = false;
        if (other->iTab != nullptr)
            other->iTab->DimmTabs(true);
        other->update();
    }
}

void NBrowserTab::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!iSelected)
        return;
    constexpr int kBarHeight = 3;
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), kBarHeight), palette().color(QPalette::Active, QPalette::Highlight));
}
