#include "window/NMain.h"

#include <QGuiApplication>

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

bool NMain::AmIAtFront() {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}
