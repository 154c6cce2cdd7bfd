#include "window/NMain.h"

void NMain::SetTransfer(bool running) {
    if (running)
        ++iTransfers;
    else if (iTransfers > 0)
        --iTransfers;
}

NMain* NMain::Shared() {
    static NMain shared;
    return &shared;
}
