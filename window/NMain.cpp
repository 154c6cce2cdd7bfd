#include "window/NMain.h"

#include "document/NDocument.h"
#include "platform/power/IdleSleep.h"
#include "window/WndController.h"

#include <QGuiApplication>
#include <QMainWindow>

#include <cstdio>

bool NMain::DropletWindowFlag = false;
QString NMain::PendingLocationFile;
QString NMain::PendingServerFile;

void NMain::SetTransfer(bool running) {
    if (running) {
        if (++iTransfers == 1)
            power::RefuseIdleSleep(true);
        return;
    }
    if (iTransfers == 0) {
        // One stray end must not leave idle sleep refused for the rest of the run.
        std::fprintf(stderr, "Kestrow: a transfer ended that was not running; ignored\n");
        return;
    }
    if (--iTransfers == 0)
        power::RefuseIdleSleep(false);
}

NMain* NMain::Shared() {
    static NMain shared;
    return &shared;
}

bool NMain::AmIAtFront() {
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void NMain::AddDocument(NDocument* document) {
    if (document != nullptr && !iDocuments.contains(document)) {
        iDocuments.append(document);
        iFrontToBack.prepend(document);
    }
}

void NMain::RemoveDocument(NDocument* document) {
    iDocuments.removeAll(document);
    iFrontToBack.removeAll(document);
}

int NMain::WhatsMyNumber() {
    if (iCurrentDocNumber < iLastOpenedDocNumber)
        return ++iCurrentDocNumber;
    return 0;
}

WndController* NMain::BrowserToTheRight(bool, WndController* controller) const {
    const int x0 = controller && controller->Window() ? controller->Window()->x() : 0;
    WndController* right = nullptr;
    WndController* wrap = nullptr;
    double bestRight = 10000.0;
    double bestWrap = x0;
    for (NDocument* document : iDocuments) {
        WndController* other = document->WC();
        if (other == nullptr || other == controller || other->Window() == nullptr ||
            !other->Window()->isVisible())
            continue;
        const int x = other->Window()->x();
        if (x > x0 && x < bestRight) {
            right = other;
            bestRight = x;
        }
        if (x < x0 && x < bestWrap) {
            wrap = other;
            bestWrap = x;
        }
    }
    return right ? right : wrap;
}
