// Members the pane's listing content builds; the window calls them already.
#include "window/NFileBrowser.h"

void NFileBrowser::SetNewColumnsViewAndFit(bool) {}
