/*
 * Watches the process's mount table and calls the given function only when the user-visible mount
 * points change. The constructor opens /proc/self/mountinfo, records the current list and wires a
 * QSocketNotifier for exceptional conditions to Check, which drains the file and compares the
 * lists.
 */
#include "platform/folders/MountWatcher.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace {
bool SameMounts(const std::vector<MountPoint>& a, const std::vector<MountPoint>& b) {
    if (a.size() != b.size())
        return false;
    // Order counts, so the same mounts listed in another order are a change; readOnly is not
    // compared, so a remount that only flips it calls nothing.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].path != b[i].path || a[i].device != b[i].device || a[i].fsType != b[i].fsType)
            return false;
    return true;
}
} // namespace

MountWatcher::MountWatcher(std::function<void()> changed, QObject* parent)
    : QObject(parent), iChanged(std::move(changed)) {
    iFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    // Without the file no notifier is made, so IsWatching is false.
    if (iFd < 0)
        return;
    iMounts = ListMountPoints();
    iNotifier = new QSocketNotifier(iFd, QSocketNotifier::Exception, this);
    connect(iNotifier, &QSocketNotifier::activated, this, [this] { Check(); });
}

MountWatcher::~MountWatcher() {
    delete iNotifier;
    if (iFd >= 0)
        ::close(iFd);
}

void MountWatcher::Check() {
    // The condition stays raised until the file is read again from its start.
    char buffer[4096];
    ::lseek(iFd, 0, SEEK_SET);
    while (::read(iFd, buffer, sizeof buffer) > 0) {
    }
    std::vector<MountPoint> now = ListMountPoints();
    if (SameMounts(now, iMounts))
        return;
    iMounts = std::move(now);
    if (iChanged)
        iChanged();
}
