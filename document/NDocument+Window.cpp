// The document's window as the application's delegate reaches it: brought forward, and its toolbar's server
// items kept in step with the address book.
#include "document/NDocument.h"

#include "platform/appkit/NSApplication.h"
#include "window/WndController.h"

#include <QAction>
#include <QMainWindow>
#include <QToolBar>

namespace {
// The first toolbar item standing for the server, with its toolbar.
QAction* ServerItem(QWidget* window, const QString& server, QToolBar** bar) {
    if (window == nullptr || server.isEmpty())
        return nullptr;
    for (QToolBar* toolbar : window->findChildren<QToolBar*>())
        for (QAction* item : toolbar->actions())
            if (item->toolTip() == server) {
                *bar = toolbar;
                return item;
            }
    return nullptr;
}
} // namespace

void NDocument::MakeCurrent() {
    if (iWC != nullptr && iWC->Window() != nullptr) {
        iWC->Window()->show();
        NSApplication::BringToFront(iWC->Window());
    }
}

void NDocument::CorrectToolbarAfterServerRemoving(const QString& server) {
    QToolBar* bar = nullptr;
    if (QAction* item = ServerItem(iWC ? iWC->Window() : nullptr, server, &bar)) {
        bar->removeAction(item);
        item->deleteLater();
    }
}

void NDocument::CorrectToolbarAfterServerRenaming(const QString& server, const QString& newName) {
    QToolBar* bar = nullptr;
    if (QAction* item = ServerItem(iWC ? iWC->Window() : nullptr, server, &bar)) {
        // Same place in the bar, what it runs unchanged.
        item->setText(newName);
        item->setToolTip(newName);
    }
}
