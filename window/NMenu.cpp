#include "window/NMenu.h"

#include "document/NDocument.h"
#include "window/WndController.h"

#include <QApplication>

NMenu::NMenu(const QString& title, QWidget* parent) : QMenu(title, parent) {
    // Before the application's and the document's validation of the same menu, as the menu's own update.
    connect(this, &QMenu::aboutToShow, this, &NMenu::UpdateItems);
}

void NMenu::UpdateItems() {
    const WndController* controller = WndController::ForWindow(QApplication::activeWindow());
    NDocument* document = controller != nullptr ? controller->Document() : nullptr;
    if (document == nullptr)
        return;
    if (iTag == kTagTraceState)
        document->UpdateTraceState(this);
    else if (iTag == kTagTransferType)
        NDocument::UpdateTT(this);
}
