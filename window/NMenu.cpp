#include "window/NMenu.h"

#include "document/NDocument.h"
#include "window/WndController.h"

#include <QApplication>

NMenu::NMenu(const QString& title, QWidget* parent) : QMenu(title, parent) {
    // Before the application's and the document's validation of the same menu, as the menu's own update.
    connect(this, &QMenu::aboutToShow, this, &NMenu::UpdateItems);
}

void NMenu::UpdateItems() {
    // A menu of a window's own bar speaks of that window, which need not be the active one yet: the click
    // that opens the menu of a window behind may arrive before the window system activates it.
    const QWidget* bar = parentWidget();
    const WndController* controller = bar != nullptr ? WndController::ForWindow(bar->window()) : nullptr;
    if (controller == nullptr)
        controller = WndController::ForWindow(QApplication::activeWindow());
    NDocument* document = controller != nullptr ? controller->Document() : nullptr;
    if (document == nullptr)
        return;
    if (iTag == kTagTraceState)
        document->UpdateTraceState(this);
    else if (iTag == kTagTransferType)
        NDocument::UpdateTT(this);
}
