#include "localtools/SCEvents.h"

#include <QDebug>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace {
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

QString WithoutTrailingSlash(QString path) {
    if (path.size() >= 2 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// The user's watch limit is per user and lasts: one line in the log for the whole process is enough. It is
// one line per kind of failure, so that a path too long or unreadable, met first, hides no limit reached.
void LogWatchFailureOnce(const QString& path, int error) {
    if (error == ENOENT || error == ENOTDIR)
        return; // a folder gone meanwhile is no failure worth a line
    static std::atomic<uint64_t> logged{0};
    const uint64_t kind = uint64_t{1} << std::clamp(error, 0, 63);
    if ((logged.fetch_or(kind) & kind) == 0)
        qWarning("Folder changes are not followed for %s: %s", qPrintable(path), strerror(error));
}
} // namespace

QString SCEvent::Description() const {
    return QStringLiteral("<SCEvent { eventId = %1, eventPath = %2, eventFlags = %3 } >")
        .arg(eventId)
        .arg(eventPath)
        .arg(eventFlags);
}

SCEvents::SCEvents() = default;

SCEvents::~SCEvents() {
    iDelegate = nullptr;
    StopWatchingPaths();
}

int SCEvents::AddWatch(const QString& path) {
    const int wd = inotify_add_watch(iFd, path.toLocal8Bit().constData(), kWatchMask);
    if (wd < 0)
        LogWatchFailureOnce(path, errno);
    return wd;
}

bool SCEvents::StartWatchingPaths(const QStringList& paths) {
    std::lock_guard<std::mutex> lock(iEventsLock);
    if (paths.isEmpty() || iWatching)
        return false;
    iFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (iFd < 0) {
        LogWatchFailureOnce(paths.first(), errno);
        return false;
    }
    iWatchedPaths = paths;
    for (const QString& path : paths) {
        const int wd = AddWatch(path);
        if (wd >= 0) {
            // The event paths never end with "/": a watched path given with one does not match them.
            iWatchPaths.insert(wd, WithoutTrailingSlash(path));
            iRoots.insert(wd);
        }
    }
    iNotifier = new QSocketNotifier(iFd, QSocketNotifier::Read, this);
    connect(iNotifier, &QSocketNotifier::activated, this, [this] { ReadEvents(); });
    iLatencyTimer = new QTimer(this);
    iLatencyTimer->setSingleShot(true);
    iLatencyTimer->setInterval(static_cast<int>(iLatency * 1000));
    connect(iLatencyTimer, &QTimer::timeout, this, [this] { Deliver(); });
    iWatching = true;
    return true;
}

bool SCEvents::StopWatchingPaths() {
    std::lock_guard<std::mutex> lock(iEventsLock);
    if (!iWatching)
        return false;
    // Stopping may come from the delegate inside a delivery: the timer and the notifier go later.
    iNotifier->setEnabled(false);
    iNotifier->disconnect(this);
    iNotifier->deleteLater();
    iNotifier = nullptr;
    iLatencyTimer->stop();
    iLatencyTimer->disconnect(this);
    iLatencyTimer->deleteLater();
    iLatencyTimer = nullptr;
    close(iFd); // removes every watch
    iFd = -1;
    iWatchPaths.clear();
    iRoots.clear();
    iPending.clear();
    iWatching = false;
    return true;
}

bool SCEvents::WatchSubFolder(const QString& path) {
    std::lock_guard<std::mutex> lock(iEventsLock);
    if (!iWatching)
        return false;
    const int wd = AddWatch(path);
    if (wd < 0)
        return false;
    // Watching a folder twice gives its descriptor again: a watched path stays a root.
    const QString clean = WithoutTrailingSlash(path);
    if (!iWatchPaths.contains(wd))
        iWatchPaths.insert(wd, clean);
    return true;
}

void SCEvents::UnwatchSubFolder(const QString& path) {
    std::lock_guard<std::mutex> lock(iEventsLock);
    const QString clean = WithoutTrailingSlash(path);
    bool found = false;
    DropWatches([&](int wd, const QString& folder) {
        return !found && (found = folder == clean && !iRoots.contains(wd));
    });
}

template <typename Pick>
void SCEvents::DropWatches(Pick pick) {
    for (auto it = iWatchPaths.begin(); it != iWatchPaths.end();)
        if (pick(it.key(), it.value())) {
            inotify_rm_watch(iFd, it.key());
            iRoots.remove(it.key());
            it = iWatchPaths.erase(it);
        } else {
            ++it;
        }
}

void SCEvents::DropWatchesAt(const QString& folder) {
    const QString below = folder.endsWith('/') ? folder : folder + '/';
    DropWatches([&](int, const QString& path) { return path == folder || path.startsWith(below); });
}

QStringList SCEvents::WatchedFolders() const {
    std::lock_guard<std::mutex> lock(iEventsLock);
    QStringList folders = iWatchPaths.values();
    folders.sort();
    return folders;
}

void SCEvents::ReadEvents() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = read(iFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                for (const QString& root : iWatchedPaths)
                    Collect(WithoutTrailingSlash(root), kSCEventMustScanSubDirs);
                // A sub-folder may have moved among the changes lost, its watch following it under a path
                // that now names another folder or none: they all go, and are added again where wanted.
                DropWatches([this](int wd, const QString&) { return !iRoots.contains(wd); });
                continue;
            }
            const auto found = iWatchPaths.constFind(ev->wd);
            if (found == iWatchPaths.constEnd())
                continue;
            const QString folder = found.value();
            uint32_t flags = 0;
            if (ev->mask & IN_CREATE)
                flags |= kSCEventItemCreated;
            if (ev->mask & IN_DELETE)
                flags |= kSCEventItemRemoved;
            if (ev->mask & (IN_MOVED_FROM | IN_MOVED_TO))
                flags |= kSCEventItemRenamed;
            if (ev->mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB))
                flags |= kSCEventItemModified;
            // A sub-folder's own removal is reported by its parent's watch.
            if ((ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && iRoots.contains(ev->wd))
                flags |= kSCEventRootChanged;
            if (ev->mask & IN_IGNORED) {
                iWatchPaths.remove(ev->wd);
                iRoots.remove(ev->wd);
            }
            if (flags != 0)
                Collect(folder, flags);
            // A watch keeps following a folder that moved, but its path and the paths of the watches below
            // it no longer name anything: their later events would be reported for the wrong folder.
            if (ev->mask & IN_MOVE_SELF)
                DropWatchesAt(folder);
        }
    }
}

void SCEvents::Collect(const QString& path, uint32_t flags) {
    for (auto& [pending, pendingFlags] : iPending)
        if (pending == path) {
            pendingFlags |= flags;
            return;
        }
    iPending.emplace_back(path, flags);
    if (iLatencyTimer != nullptr && !iLatencyTimer->isActive())
        iLatencyTimer->start();
}

void SCEvents::Deliver() {
    std::vector<std::pair<QString, uint32_t>> batch;
    batch.swap(iPending);
    std::optional<SCEvent> last;
    for (const auto& [path, flags] : batch) {
        // With several folders watched, an event of any one of them is no sub-folder's.
        if (iIgnoreEventsFromSubDirs && std::none_of(iWatchedPaths.begin(), iWatchedPaths.end(),
                                                     [&](const QString& watched) { return watched == path; }))
            continue;
        SCEvent event(iNextEventId++, QDateTime::currentDateTimeUtc(), path, flags);
        if (iDelegate != nullptr)
            iDelegate->PathWatcherEventOccurred(this, event);
        last = event;
        if (!iWatching)
            break; // the delegate stopped the watch: the rest is of a folder no longer shown
    }
    if (last)
        iLastEvent = last;
}

bool SCEvents::FlushEventStreamSync() {
    if (!iWatching)
        return false;
    ReadEvents();
    iLatencyTimer->stop();
    Deliver();
    return true;
}

bool SCEvents::FlushEventStreamAsync() {
    if (!iWatching)
        return false;
    QTimer::singleShot(0, this, [this] {
        if (iWatching)
            FlushEventStreamSync();
    });
    return true;
}

QString SCEvents::StreamDescription() const {
    if (!iWatching)
        return {};
    return QStringLiteral("inotify stream (fd %1, %2 folders, latency %3 s)")
        .arg(iFd)
        .arg(iWatchPaths.size())
        .arg(iLatency);
}

QString SCEvents::Description() const {
    return QStringLiteral("<SCEvents { watchedPaths = (%1) } >").arg(iWatchedPaths.join(", "));
}
