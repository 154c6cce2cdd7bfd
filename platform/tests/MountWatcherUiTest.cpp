// Mounting and unmounting a disk is noticed once each, without polling.
#include "platform/folders/MountWatcher.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

// The mount table is the machine's: other programs (and tests running beside this one) may change it too, so
// only the calls that saw this test's own disk come or go are counted.
struct Seen {
    int changes = 0; // calls at which its presence differed from the call before
    bool last = false;
};

bool HasMountPoint(const QByteArray& path) {
    for (const MountPoint& point : ListMountPoints())
        if (point.path == path.toStdString())
            return true;
    return false;
}

void WaitForChanges(const Seen& seen, int want) {
    for (int i = 0; i < 50 && seen.changes < want; ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    // Anything more would have arrived together with the change.
    QCoreApplication::processEvents();
}

TEST(MountWatcher, AMountedAndUnmountedTmpfsIsNoticedOnceEach) {
    QTemporaryDir folder;
    const QByteArray target = folder.filePath("disk").toLocal8Bit();
    Seen seen;
    MountWatcher watcher([&] {
        const bool present = HasMountPoint(target);
        seen.changes += present != seen.last ? 1 : 0;
        seen.last = present;
    });
    ASSERT_TRUE(watcher.IsWatching());
    ASSERT_EQ(::mkdir(target.constData(), 0700), 0);
    if (::mount("kestrow-test", target.constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting is not allowed here: " << std::strerror(errno);
    // Unmounted however the test ends.
    struct Unmount {
        const QByteArray& target;
        bool done = false;
        ~Unmount() {
            if (!done)
                ::umount(target.constData());
        }
    } unmount{target};

    WaitForChanges(seen, 1);
    EXPECT_EQ(seen.changes, 1);
    ASSERT_EQ(::umount(target.constData()), 0);
    unmount.done = true;
    WaitForChanges(seen, 2);
    EXPECT_EQ(seen.changes, 2);
}

} // namespace
