// Local folder sizes counted one folder after another by the pane's counter, and the stop of a count when
// the pane lists another folder.
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "localtools/CLocalCounter.h"
#include "window/LocalWorkers.h"
#include "window/NFileBrowser.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace {
constexpr int kCounterTickMs = 200;
constexpr int kSizeColumnId = 2;
constexpr uint64_t kNoSize = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Counters that did not stop within the bound: their runs end on their own, and a new count must not wait for
// them, so they are kept here (never freed at exit, where a stuck run would hold it) and let go once over.
std::vector<CLocalCounter*>& LeftCounters() {
    static auto* left = new std::vector<CLocalCounter*>();
    return *left;
}

void ReleaseEndedCounters() {
    std::erase_if(LeftCounters(), [](CLocalCounter* counter) {
        if (counter->IsRunning())
            return false;
        LocalWorkerDeleter{}(counter);
        return true;
    });
}
} // namespace

bool NDocument::StartCounting(NFileBrowser* brws) {
    if (brws == nullptr || brws->CounterListSize() == 0 || brws->iCounterTimer != nullptr)
        return false;
    if (!brws->iLocalCounter)
        brws->iLocalCounter.reset(NewLocalCounter());
    if (!brws->iLocalCounter->StartForSpec(&brws->CounterListItem(0)->iSpec, 0)) {
        brws->DisposeCounterList();
        return false;
    }
    brws->iCounterTimer = new QTimer(brws);
    QObject::connect(brws->iCounterTimer, &QTimer::timeout, this, [this, brws] { TimerCounter(brws); });
    brws->iCounterTimer->start(kCounterTickMs);
    return true;
}

void NDocument::TimerCounter(NFileBrowser* brws) {
    if (iWindowIsClosing || brws == nullptr || !brws->iLocalCounter)
        return;
    CLocalCounter& counter = *brws->iLocalCounter;
    if (!counter.IsDone())
        return;
    if (brws->CounterListSize() == 0) {
        brws->StopCounterTimer();
        return;
    }
    const QString finished = brws->CounterListItem(0)->iDisplayedName;
    brws->RemoveCounterListItem();
    const bool stopped = counter.IsStopRequested();
    if (stopped || counter.logicalTotal >= kNoSize)
        brws->ChangeSizeItem(finished, QStringLiteral("-"), false);
    else
        brws->ChangeSizeItem(finished, counter.logicalTotal);
    if (brws->CounterListSize() > 0) {
        if (!stopped && counter.StartForSpec(&brws->CounterListItem(0)->iSpec, 0))
            return;
        for (int i = 0; i < brws->CounterListSize(); ++i)
            brws->ChangeSizeItem(brws->CounterListItem(i)->iDisplayedName, QStringLiteral("-"), false);
    }
    brws->ReSortIfSortedBy(kSizeColumnId);
    brws->StopCounterTimer();
}

void NDocument::StopLocalCount(NFileBrowser* brws) {
    if (brws == nullptr || brws->iCounterTimer == nullptr)
        return;
    // A count stuck on a hung mount must not hold the window: past the bound its result is dropped and the
    // worker ends by itself.
    ReleaseEndedCounters();
    if (brws->iLocalCounter) {
        brws->iLocalCounter->RequestStop();
        QElapsedTimer waited;
        waited.start();
        while (!brws->iLocalCounter->IsDone() && waited.elapsed() < kCounterStopWaitMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(kCounterStopPollMs));
        if (!brws->iLocalCounter->IsDone()) {
            LeftCounters().push_back(brws->iLocalCounter.release());
            brws->iLocalCounter.reset(NewLocalCounter());
        }
    }
    brws->StopCounterTimer();
}
