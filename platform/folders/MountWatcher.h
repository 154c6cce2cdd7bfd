#pragma once
// Tells when a disk is mounted or unmounted: the kernel marks /proc/self/mountinfo with an exceptional
// condition (POLLPRI) at every change of the mount table; the mount points a user would call disks
// (ListMountPoints) are compared before and after, so a change of pseudo file systems calls nothing. Runs on
// the thread that made it, which needs an event loop.

#include "platform/folders/MountPoints.h"

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

class MountWatcher : public QObject {
public:
    explicit MountWatcher(std::function<void()> changed, QObject* parent = nullptr);
    ~MountWatcher() override;
    // Whether the mount table could be watched.
    bool IsWatching() const { return iNotifier != nullptr; }

private:
    void Check();

    std::function<void()> iChanged;
    int iFd = -1;
    QSocketNotifier* iNotifier = nullptr;
    std::vector<MountPoint> iMounts;
};
