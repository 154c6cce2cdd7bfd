#pragma once
// A monitor of one file-system path. Every monitor of the process shares one inotify descriptor, read on the
// event loop of the thread that made the first monitor (the main thread). inotify follows inodes, while
// editors save by writing a new file and renaming it over the old: a monitor that follows its path "across
// replace" also watches the parent folder for the re-creation of its name, and then watches the new item.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// The event bits handed to the action.
enum EGTMFileSystemKQueueEvents : uint32_t {
    kGTMFileSystemKQueueDeleteEvent = 1,
    kGTMFileSystemKQueueWriteEvent = 2,
    kGTMFileSystemKQueueExtendEvent = 4,
    kGTMFileSystemKQueueAttributeChangeEvent = 8,
    kGTMFileSystemKQueueLinkChangeEvent = 16,
    kGTMFileSystemKQueueRenameEvent = 32,
    kGTMFileSystemKQueueRevokeEvent = 64,
    kGTMFileSystemKQueueAllEvents = 127,
};

class GTMFileSystemKQueue {
public:
    using Action = std::function<void(GTMFileSystemKQueue* queue, uint32_t events)>;

    // Null when the path is empty, the mask is 0, no action is given or the path cannot be watched.
    static std::unique_ptr<GTMFileSystemKQueue> Create(const QString& path, uint32_t events,
                                                       bool acrossReplace, Action action);
    ~GTMFileSystemKQueue();
    GTMFileSystemKQueue(const GTMFileSystemKQueue&) = delete;
    GTMFileSystemKQueue& operator=(const GTMFileSystemKQueue&) = delete;

    QString Path() const { return path_; }
    // Whether the item at the path is watched now (it may be gone, waiting for its name to come back).
    bool IsWatchingItem() const { return fd_ >= 0; }

    // The shared inotify descriptor; -1 before the first monitor.
    static int SharedDescriptor();

private:
    GTMFileSystemKQueue(QString path, uint32_t events, bool acrossReplace, Action action);
    friend class GTMSharedQueue;
    // The watch on the item; -1 when it cannot be made.
    int RegisterWithKQueue();
    void UnregisterWithKQueue();
    // A new item stands at the path: it is watched instead of the old one.
    void FollowReplacement();
    void Notify(uint32_t flags);

    QString path_;
    QString name_;   // the last component, looked for in the folder's events
    int fd_ = -1;    // the item's inotify watch
    int dirWd_ = -1; // the parent folder's watch, across replace only
    uint32_t events_ = 0;
    bool acrossReplace_ = false;
    Action action_;
};
