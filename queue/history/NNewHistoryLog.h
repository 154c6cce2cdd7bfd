#pragma once
// The transfer history: one store of events grouped by server account, written by the protocol clients'
// worker threads through AddHistoryEvent. The application makes one at launch and keeps it to the end.

#include "foundation/history/HistoryEvents.h"
#include "platform/coredata/CDContext.h"
#include "platform/coredata/CDModel.h"
#include "platform/coredata/CDStore.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class NNewHistoryLog final : public IHistorySink {
public:
    // Reads the settings and becomes the sink of AddHistoryEvent. The store opens on first use.
    NNewHistoryLog();
    // Saves, and stops taking events first, so no worker thread is still inside when the store closes.
    ~NNewHistoryLog();
    NNewHistoryLog(const NNewHistoryLog&) = delete;
    NNewHistoryLog& operator=(const NNewHistoryLog&) = delete;

    // Re-reads "historyLog"; an event is recorded only while it is on.
    void PreferencesSaved();

    // The store's parts, made on first use and kept. The coordinator and the context are null when the
    // store cannot be opened; that is tried once and logged.
    std::shared_ptr<const CDModel> ManagedObjectModel();
    CDStore* PersistentStoreCoordinator();
    CDContext* ManagedObjectContext();

    // Records one event under the account userName@host; false when history is off or nothing could be
    // recorded. Safe from any thread. The event reaches the file at the next Save.
    bool addHistoryEvent(const QString& host, const QString& userName, const QString& fileName, int command,
                         int finishStatus, const QString& finishDescription, const QDateTime& dateStart,
                         const QDateTime& dateStop) override;

    // Writes recorded events to the file when there are any.
    void Save();

    // The store file: "HistoryLog" in the application's data folder.
    static QString StorePath();

private:
    std::unique_ptr<CDStore> iStoreCoord;
    std::shared_ptr<const CDModel> iManagedObjectModel;
    std::unique_ptr<CDContext> iManagedObjectContext;
    std::atomic<bool> iActive{false};

    // Guards making the store's parts, which the first events of several threads may ask for at once.
    std::recursive_mutex iStackMutex;
    bool iStoreTried = false;
};
