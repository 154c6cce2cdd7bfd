// Members the window's buttons already call; their own work fills them in.
#include "document/NDocument.h"

#include <QMenu>

void NDocument::SetFilter(int, const QString&) {}
void NDocument::CloseTab() {}
QMenu* NDocument::GetMenuFor(int) {
    return nullptr;
}
