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

void WaitForChanges(const int& changes, int want) {
    for (int i = 0; i < 50 && changes < want; ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    // Anything more would have arrived together with the change.
    QCoreApplication::processEvents();
}

TEST(MountWatcher, AMountedAndUnmountedTmpfsIsNoticedOnceEach) {
    int changes = 0;
    MountWatcher watcher([&] { ++changes; });
    ASSERT_TRUE(watcher.IsWatching());
    QTemporaryDir folder;
    const QByteArray target = folder.filePath("disk").toLocal8Bit();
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

    WaitForChanges(changes, 1);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(::umount(target.constData()), 0);
    unmount.done = true;
    WaitForChanges(changes, 2);
    EXPECT_EQ(changes, 2);
}

} // namespace
