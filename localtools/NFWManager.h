#pragma once
// A registry of watched paths (files or folders): a client registers a path with a target, an action and a
// data object, and is called on the main thread with that data object when the item at the path changed.
// A burst of changes gives one call, a while after its last event; a change of attributes alone, or one
// that leaves the item's modification date as it was, gives none.

#include "localtools/GTMFileSystemKQueue.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

class NWFolder2 : public QObject {
public:
    using Action = std::function<void(const std::shared_ptr<void>& data)>;
    // The data of a client that gives none.
    static constexpr const char* kEmptyData = "^kest_empty_data2";

    NWFolder2(const QString& folder, QObject* target, Action action, std::shared_ptr<void> data,
              std::chrono::milliseconds delay);
    ~NWFolder2() override;

    bool IsEqual(const QString& folder) const { return !pFolder.isEmpty() && pFolder == folder; }
    QString Folder() const { return pFolder; }
    const std::shared_ptr<void>& Data() const { return pData; }
    void ClearFolder() { pFolder.clear(); }
    // Whether the path's item is watched now.
    bool IsWatching() const { return iWatcher && iWatcher->IsWatchingItem(); }

private:
    void CallbackForQueue(uint32_t events);
    void ItemChanged();

    QString pFolder;
    QPointer<QObject> iTarget; // not owned: a target gone takes no call
    Action iAction;
    std::shared_ptr<void> pData;
    std::unique_ptr<GTMFileSystemKQueue> iWatcher;
    std::optional<timespec> pLastModTime;
    QTimer* iDelay = nullptr; // the pending ItemChanged
};

class NFWManager {
public:
    // The pause after a burst's last event before the client hears of it.
    static constexpr std::chrono::milliseconds kDefaultDelay{1000};

    NFWManager() = default;
    explicit NFWManager(std::chrono::milliseconds delay) : iDelay(delay) {}
    // False when the path is watched already. A path that cannot be watched is still registered (nothing
    // will ever come for it) unless `requireWatch` asks for a working watch; then false.
    bool AddFolder(const QString& folder, QObject* target, NWFolder2::Action action,
                   std::shared_ptr<void> data, bool requireWatch = false);
    // False when the path is not watched.
    bool RemoveFolder(const QString& folder);
    bool IsWatched(const QString& folder) const;
    int Count() const { return static_cast<int>(iWatchers.size()); }

private:
    std::chrono::milliseconds iDelay = kDefaultDelay;
    std::vector<std::unique_ptr<NWFolder2>> iWatchers;
};
