// Minimal bodies of pane members that the listing work provides.
#include "window/NFileBrowser.h"

int NFileBrowser::ContainsZipListing() const {
    return 0;
}

