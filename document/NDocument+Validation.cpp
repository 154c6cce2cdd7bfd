// Which menu and toolbar items the selected pane allows.
#include "document/NDocument.h"

#include <QAction>

bool NDocument::validateMenuItem(QAction* item) {
    return item != nullptr;
}
