#pragma once
// Watches folders for changes made by anyone and reports them, batched, on the thread that started the
// watch (the panes' main thread). One event per folder and batch: the flags of every change in that folder
// during the latency are joined, as the panes only refresh the folder. inotify watches single folders, so a
// caller adds the sub-folders it cares about (a pane: the expanded ones) with WatchSubFolder.

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QSocketNotifier;
class QTimer;

// Flags of an event, as the panes read them.
enum ESCEventFlags : uint32_t {
    kSCEventMustScanSubDirs = 0x1, // events were lost (the kernel's queue overflowed): rescan, and watch the
                                   // sub-folders again
    kSCEventRootChanged = 0x20,    // the watched folder itself was deleted or moved
    kSCEventItemCreated = 0x100,
    kSCEventItemRemoved = 0x200,
    kSCEventItemRenamed = 0x800,
    kSCEventItemModified = 0x1000,
};

class SCEvent {
public:
    SCEvent(uint32_t eventId, QDateTime eventDate, QString eventPath, uint32_t eventFlags)
        : eventId(eventId), eventDate(std::move(eventDate)), eventPath(std::move(eventPath)),
          eventFlags(eventFlags) {}
    QString Description() const;

    uint32_t eventId = 0;
    QDateTime eventDate;
    QString eventPath; // the folder the change happened in, without a trailing "/"
    uint32_t eventFlags = 0;
};

class SCEvents;
class SCEventListener {
public:
    virtual ~SCEventListener() = default;
    virtual void PathWatcherEventOccurred(SCEvents* watcher, const SCEvent& event) = 0;
};

class SCEvents : public QObject {
public:
    static constexpr double kDefaultLatencySeconds = 2.0;

    SCEvents();
    ~SCEvents() override;

    // False (nothing changes) with no paths or while watching already. A folder that cannot be watched
    // (gone, or the user's watch limit reached) is logged once and left out; the rest is watched.
    bool StartWatchingPaths(const QStringList& paths);
    // False when nothing was being watched.
    bool StopWatchingPaths();
    // Also watches a folder below a watched one; its events carry its own path. False while not watching
    // or when the watch cannot be added.
    bool WatchSubFolder(const QString& path);
    void UnwatchSubFolder(const QString& path);
    // The changes collected so far are delivered now (Sync) or at the next turn of the event loop (Async).
    // False while not watching.
    bool FlushEventStreamSync();
    bool FlushEventStreamAsync();
    QString StreamDescription() const; // empty while not watching
    QString Description() const;

    void SetDelegate(SCEventListener* delegate) { iDelegate = delegate; }
    SCEventListener* Delegate() const { return iDelegate; }
    bool IsWatchingPaths() const { return iWatching; }
    bool IgnoreEventsFromSubDirs() const { return iIgnoreEventsFromSubDirs; }
    void SetIgnoreEventsFromSubDirs(bool ignore) { iIgnoreEventsFromSubDirs = ignore; }
    double NotificationLatency() const { return iLatency; }
    void SetNotificationLatency(double seconds) { iLatency = seconds; } // taken at the next start
    QStringList WatchedPaths() const { return iWatchedPaths; }
    const SCEvent* LastEvent() const { return iLastEvent ? &*iLastEvent : nullptr; }
    // The folders inotify watches now (the watched paths and the sub-folders added).
    QStringList WatchedFolders() const;

private:
    void ReadEvents();
    void Collect(const QString& path, uint32_t flags);
    void Deliver();
    int AddWatch(const QString& path);
    // Stops watching the folders the test picks (by descriptor and path).
    template <typename Pick>
    void DropWatches(Pick pick);
    // Stops watching the folder and every watched folder below it.
    void DropWatchesAt(const QString& folder);

    SCEventListener* iDelegate = nullptr;
    bool iWatching = false;
    bool iIgnoreEventsFromSubDirs = true;
    double iLatency = kDefaultLatencySeconds;
    QStringList iWatchedPaths;
    std::optional<SCEvent> iLastEvent;
    mutable std::mutex iEventsLock;

    int iFd = -1;
    QSocketNotifier* iNotifier = nullptr; // children of this object
    QTimer* iLatencyTimer = nullptr;
    QHash<int, QString> iWatchPaths; // watch descriptor -> folder path (without a trailing "/")
    QSet<int> iRoots; // the watch descriptors of the watched paths
    std::vector<std::pair<QString, uint32_t>> iPending; // one per folder, in the order of first change
    uint32_t iNextEventId = 1;
};
