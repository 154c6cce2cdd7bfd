#include "queue/history/HistoryDefaults.h"

#include <atomic>

namespace {
std::atomic<bool> gHistoryLog{true};
}

bool HistoryLogDefault() {
    return gHistoryLog.load();
}

void SetHistoryLogDefault(bool on) {
    gHistoryLog.store(on);
}
