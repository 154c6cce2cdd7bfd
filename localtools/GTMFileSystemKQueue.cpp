#include "localtools/GTMFileSystemKQueue.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace {
// Children's changes count for a watched folder as a write, as a folder's write is the change of its entries.
constexpr uint32_t kItemMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                               IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kChildEntryMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// The re-creation of a watched name in its folder.
constexpr uint32_t kFolderMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

uint32_t EventsOfItem(uint32_t mask, bool child) {
    if (child)
        return (mask & kChildEntryMask) ? kGTMFileSystemKQueueWriteEvent : 0;
    uint32_t events = 0;
    if (mask & IN_DELETE_SELF)
        events |= kGTMFileSystemKQueueDeleteEvent;
    if (mask & (IN_MODIFY | IN_CLOSE_WRITE))
        events |= kGTMFileSystemKQueueWriteEvent;
    if (mask & IN_ATTRIB)
        events |= kGTMFileSystemKQueueAttributeChangeEvent;
    if (mask & IN_MOVE_SELF)
        events |= kGTMFileSystemKQueueRenameEvent;
    if (mask & IN_UNMOUNT)
        events |= kGTMFileSystemKQueueRevokeEvent;
    return events;
}
} // namespace

// The one inotify descriptor of the process and its monitors. Watches are shared: inotify gives one watch
// per inode, so a file watched twice, or a folder holding several watched names, has one watch descriptor
// that goes only when no monitor uses it any more. Lives for the rest of the process once made.
class GTMSharedQueue {
public:
    static GTMSharedQueue& Get() {
        static GTMSharedQueue* shared = new GTMSharedQueue;
        return *shared;
    }

    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    std::vector<GTMFileSystemKQueue*> monitors;

    bool Ensure() {
        if (fd >= 0)
            return true;
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0)
            return false;
        // On the event loop of the thread making the first monitor, for good.
        notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] { Read(); });
        return true;
    }

    int AddWatch(const QString& path, uint32_t mask) {
        // Adding to the mask keeps what another monitor of the same inode asked for.
        return inotify_add_watch(fd, QFile::encodeName(path).constData(), mask | IN_MASK_ADD);
    }

    void Release(int wd, const GTMFileSystemKQueue* leaving) {
        if (wd < 0)
            return;
        const bool used = std::any_of(monitors.begin(), monitors.end(), [&](const GTMFileSystemKQueue* m) {
            return m != leaving && (m->fd_ == wd || m->dirWd_ == wd);
        });
        if (!used)
            inotify_rm_watch(fd, wd);
    }

    bool Holds(const GTMFileSystemKQueue* monitor) const {
        return std::find(monitors.begin(), monitors.end(), monitor) != monitors.end();
    }

    void Read() {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                Dispatch(*ev, ev->len > 0 ? QFile::decodeName(ev->name) : QString());
            }
        }
    }

private:
    void Dispatch(const inotify_event& ev, const QString& name) {
        // An action may end monitors: each one is looked up again before it hears anything.
        const std::vector<GTMFileSystemKQueue*> snapshot = monitors;
        for (GTMFileSystemKQueue* m : snapshot) {
            if (!Holds(m))
                continue;
            if (ev.mask & IN_Q_OVERFLOW) {
                m->Notify(kGTMFileSystemKQueueWriteEvent); // changes were lost: take it as changed
                continue;
            }
            if (m->fd_ == ev.wd) {
                if (ev.mask & IN_IGNORED) {
                    m->fd_ = -1; // the item went with its watch
                    continue;
                }
                if (const uint32_t events = EventsOfItem(ev.mask, !name.isEmpty()) & m->events_)
                    m->Notify(events);
            } else if (m->dirWd_ == ev.wd) {
                if (ev.mask & IN_IGNORED)
                    m->dirWd_ = -1;
                else if ((ev.mask & (IN_CREATE | IN_MOVED_TO)) && name == m->name_)
                    m->FollowReplacement();
            }
        }
    }
};

GTMFileSystemKQueue::GTMFileSystemKQueue(QString path, uint32_t events, bool acrossReplace, Action action)
    : path_(std::move(path)), name_(QFileInfo(path_).fileName()), events_(events),
      acrossReplace_(acrossReplace), action_(std::move(action)) {}

std::unique_ptr<GTMFileSystemKQueue> GTMFileSystemKQueue::Create(const QString& path, uint32_t events,
                                                                 bool acrossReplace, Action action) {
    if (path.isEmpty() || events == 0 || !action)
        return nullptr;
    std::unique_ptr<GTMFileSystemKQueue> monitor(
        new GTMFileSystemKQueue(path, events, acrossReplace, std::move(action)));
    GTMSharedQueue& queue = GTMSharedQueue::Get();
    if (!queue.Ensure())
        return nullptr;
    queue.monitors.push_back(monitor.get());
    monitor->fd_ = monitor->RegisterWithKQueue();
    if (monitor->fd_ < 0)
        return nullptr; // the destructor leaves the shared list
    if (acrossReplace) {
        const QString folder = QFileInfo(path).absolutePath();
        monitor->dirWd_ = folder == path ? -1 : queue.AddWatch(folder, kFolderMask);
    }
    return monitor;
}

GTMFileSystemKQueue::~GTMFileSystemKQueue() {
    GTMSharedQueue& queue = GTMSharedQueue::Get();
    UnregisterWithKQueue();
    queue.Release(dirWd_, this);
    dirWd_ = -1;
    queue.monitors.erase(std::remove(queue.monitors.begin(), queue.monitors.end(), this),
                         queue.monitors.end());
}

int GTMFileSystemKQueue::SharedDescriptor() {
    return GTMSharedQueue::Get().fd;
}

int GTMFileSystemKQueue::RegisterWithKQueue() {
    GTMSharedQueue& queue = GTMSharedQueue::Get();
    if (!queue.Ensure())
        return -1;
    return queue.AddWatch(path_, kItemMask);
}

void GTMFileSystemKQueue::UnregisterWithKQueue() {
    if (fd_ < 0)
        return;
    GTMSharedQueue::Get().Release(fd_, this);
    fd_ = -1;
}

void GTMFileSystemKQueue::FollowReplacement() {
    // The item that now bears the name is another one: the old one, gone or moved away, no longer counts.
    Notify(kGTMFileSystemKQueueDeleteEvent & events_ ? kGTMFileSystemKQueueDeleteEvent
                                                     : kGTMFileSystemKQueueWriteEvent);
}

void GTMFileSystemKQueue::Notify(uint32_t flags) {
    if (flags & kGTMFileSystemKQueueRevokeEvent)
        UnregisterWithKQueue();
    if (flags & kGTMFileSystemKQueueDeleteEvent) {
        UnregisterWithKQueue();
        if (acrossReplace_)
            fd_ = RegisterWithKQueue();
    }
    if ((flags & kGTMFileSystemKQueueRenameEvent) && acrossReplace_) {
        const int renewed = RegisterWithKQueue();
        if (renewed >= 0 && renewed != fd_) {
            UnregisterWithKQueue();
            fd_ = renewed;
        }
    }
    action_(this, flags);
}
