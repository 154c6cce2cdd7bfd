// The document's window as the application's delegate reaches it: brought forward, and its toolbar's server
// items kept in step with the address book.
#include "document/NDocument.h"

#include "platform/appkit/NSApplication.h"
#include "window/WndController.h"

#include <QMainWindow>

void NDocument::MakeCurrent() {
    if (iWC != nullptr && iWC->Window() != nullptr) {
        iWC->Window()->show();
        NSApplication::BringToFront(iWC->Window());
    }
}

void NDocument::CorrectToolbarAfterServerRemoving(const QString& server) {
    if (iWC != nullptr)
        iWC->CorrectToolbarAfterServerRemoving(server);
}

void NDocument::CorrectToolbarAfterServerRenaming(const QString& server, const QString& newName) {
    if (iWC != nullptr)
        iWC->CorrectToolbarAfterServerRenaming(server, newName);
}
