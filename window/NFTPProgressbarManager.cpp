#include "window/NFTPProgressbarManager.h"

#include <QWidget>

#include <cstdint>

void NFTPProgressbarManager::SetupProgressbarManagerForMTM(CFtpClient* client, QProgressBar* indicator) {
    ftp = client;
    progress = indicator;
    view = indicator != nullptr ? indicator->parentWidget() : nullptr;
    for (DividableProgressbar* bar = segments.progress; bar != nullptr;) {
        DividableProgressbar* next = bar->next;
        delete bar;
        bar = next;
    }
    segments.progress = nullptr;
    if (indicator != nullptr) {
        const QRect frame = indicator->geometry();
        auto* head = new DividableProgressbar(indicator, static_cast<int16_t>(frame.width()));
        head->originX = static_cast<float>(static_cast<int16_t>(frame.x()));
        head->originY = static_cast<float>(frame.y());
        head->height = static_cast<float>(frame.height());
        head->frameWidth = static_cast<float>(frame.width());
        segments.progress = head;
    }
    segments.owner = client;
}
