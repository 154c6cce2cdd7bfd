// Members the window's buttons already call; their own work fills them in.
#include "document/NDocument.h"

#include <QMenu>

void NDocument::SetFilter(int, const QString&) {}
QMenu* NDocument::GetMenuFor(int) {
    return nullptr;
}
