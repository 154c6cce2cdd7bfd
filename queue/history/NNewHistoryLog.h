#pragma once
// The transfer history: one store of events grouped by server account, written by the protocol clients'
// worker threads through AddHistoryEvent, and its window, which lists one account's events and clears them.
// The application makes one at launch and keeps it to the end; the window is made on first use.

#include "foundation/history/HistoryEvents.h"
#include "foundation/sheets/MainLinks.h"
#include "platform/coredata/CDContext.h"
#include "platform/coredata/CDModel.h"
#include "platform/coredata/CDStore.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class NHistoryLogs;
class QComboBox;
class QLineEdit;
class QTableView;
class QWidget;

class NNewHistoryLog final : public IHistorySink, public NCommandLink {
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

    // ---- The window (NNewHistoryLog+Window.cpp); main thread only ----
    // The menu command: the window in front.
    void Perform(int argument) override { Show(true); }
    // True: the window in front and active; false: closed as the user closes it (which saves).
    void Show(bool show);
    // Made on first use and kept.
    QWidget* Window();
    void WindowWillClose();
    // Remove the chosen account's events that began within the last day, 7 days or 28 days. An account left
    // without events goes too. Saved when the window closes.
    void clearDay();
    void clearWeek();
    void clear4Weeks();
    // seconds: negative, relative to now.
    void clearDate(double seconds);
    // The chosen account and all its events.
    void clearOneServer();
    // Every account and event, after the user agreed.
    void clearAllServers();
    // The search: by everything (0), by command (1) or by status (2); an empty text shows every event.
    void Search(int scope, const QString& text);
    // Now, for the clearing by age; tests set a fixed clock.
    std::function<QDateTime()> iNow = [] { return QDateTime::currentDateTimeUtc(); };

    QWidget* iWindow = nullptr;
    QTableView* tableView = nullptr;
    QComboBox* serversPopUpButton = nullptr;
    NHistoryLogs* logsArray = nullptr;
    QWidget* view = nullptr;
    QComboBox* iSearchScope = nullptr;
    QLineEdit* iSearchField = nullptr;

private:
    void LoadWindow();
    void AccountsChanged();
    // The chosen account's objects (one, unless the store holds the key twice), with the context locked by
    // the caller; empty when there is none or the fetch fails.
    std::vector<CDObjectID> ChosenAccounts(CDContext* context) const;
    void DeleteAccountWithEvents(CDContext* context, const CDObjectID& account);

    std::unique_ptr<CDStore> iStoreCoord;
    std::shared_ptr<const CDModel> iManagedObjectModel;
    std::unique_ptr<CDContext> iManagedObjectContext;
    std::atomic<bool> iActive{false};

    // Guards making the store's parts, which the first events of several threads may ask for at once.
    std::recursive_mutex iStackMutex;
    bool iStoreTried = false;
};
