// The path watchers on real files with the real inotify: refusals, one call per burst, attribute changes,
// saves that replace the file, and the kernel's watches left behind.
#include "localtools/NFWManager.h"
#include "testenv/support/WaitUntil.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

struct Calls : QObject {
    std::vector<qint64> at; // when each call came, by the clock below
    QElapsedTimer clock;
    Calls() { clock.start(); }
    NWFolder2::Action Action() {
        return [this](const std::shared_ptr<void>& data) {
            ASSERT_TRUE(data);
            at.push_back(clock.elapsed());
        };
    }
};

void Write(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// The way many editors save: a new file next to the old one, renamed over it.
void SaveByRename(const QString& path, const QByteArray& text) {
    Write(path + ".new", text);
    ASSERT_EQ(std::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()),
              0);
}

int KernelWatches() {
    const int fd = GTMFileSystemKQueue::SharedDescriptor();
    if (fd < 0)
        return 0;
    QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
    if (!info.open(QIODevice::ReadOnly))
        return -1;
    return static_cast<int>(QString::fromLatin1(info.readAll()).count(QLatin1String("inotify wd:")));
}

void Idle(std::chrono::milliseconds span) {
    testenv::WaitUntil([] { return false; }, span);
}

TEST(NFWManager, APathIsWatchedOnceAndOnlyAWatchedPathCanBeRemoved) {
    QTemporaryDir tmp;
    const QString file = tmp.filePath("notes.txt");
    Write(file, "a");
    Calls calls;
    NFWManager manager;
    EXPECT_TRUE(manager.AddFolder(file, &calls, calls.Action(), nullptr));
    EXPECT_FALSE(manager.AddFolder(file, &calls, calls.Action(), nullptr));
    EXPECT_FALSE(manager.RemoveFolder(tmp.filePath("other.txt")));
    EXPECT_TRUE(manager.RemoveFolder(file));
    EXPECT_FALSE(manager.RemoveFolder(file));
    // A path that cannot be watched is refused only when a working watch is asked for.
    EXPECT_FALSE(manager.AddFolder(tmp.filePath("missing/x"), &calls, calls.Action(), nullptr, true));
    EXPECT_TRUE(manager.AddFolder(tmp.filePath("missing/x"), &calls, calls.Action(), nullptr));
}

TEST(NFWManager, ABurstOfWritesGivesOneCallADelayAfterItsLastWrite) {
    QTemporaryDir tmp;
    const QString file = tmp.filePath("notes.txt");
    Write(file, "start");
    Calls calls;
    NFWManager manager; // the delay the program uses
    ASSERT_TRUE(manager.AddFolder(file, &calls, calls.Action(), nullptr));
    qint64 last = 0;
    for (int i = 0; i < 3; ++i) {
        Write(file, QByteArray("text ") + QByteArray::number(i));
        last = calls.clock.elapsed();
        Idle(250ms);
    }
    ASSERT_TRUE(testenv::WaitUntil([&] { return !calls.at.empty(); }, 3s));
    Idle(1200ms); // a second call would show by now
    ASSERT_EQ(calls.at.size(), 1u);
    EXPECT_GE(calls.at[0] - last, 950);
    EXPECT_LT(calls.at[0] - last, 1600);
}

TEST(NFWManager, AChangeOfAttributesAloneGivesNoCall) {
    QTemporaryDir tmp;
    const QString file = tmp.filePath("notes.txt");
    Write(file, "a");
    Calls calls;
    NFWManager manager(100ms);
    ASSERT_TRUE(manager.AddFolder(file, &calls, calls.Action(), nullptr));
    ASSERT_EQ(chmod(QFile::encodeName(file).constData(), 0600), 0);
    Idle(600ms);
    EXPECT_TRUE(calls.at.empty());
    // The same watch still hears a write.
    Write(file, "b");
    EXPECT_TRUE(testenv::WaitUntil([&] { return calls.at.size() == 1; }, 2s));
}

TEST(NFWManager, EachSaveThatReplacesTheFileIsHeardAndTheWatchFollowsTheNewFile) {
    QTemporaryDir tmp;
    const QString file = tmp.filePath("page.html");
    Write(file, "v0");
    Calls calls;
    NFWManager manager(200ms);
    ASSERT_TRUE(manager.AddFolder(file, &calls, calls.Action(), nullptr));
    // The replaced file stays open (the editor still reads it): its inode lives on, and only the folder
    // tells that another file bears the name now.
    QFile held(file);
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    for (size_t save = 1; save <= 2; ++save) {
        SaveByRename(file, "v" + QByteArray::number(int(save)));
        ASSERT_TRUE(testenv::WaitUntil([&] { return calls.at.size() == save; }, 3s)) << save;
    }
    // Still the new file that is watched: a plain write is heard.
    Write(file, "v3");
    EXPECT_TRUE(testenv::WaitUntil([&] { return calls.at.size() == 3; }, 3s));
    // A save that deletes the file and writes it anew a moment later.
    ASSERT_TRUE(QFile::remove(file));
    Idle(50ms);
    Write(file, "v4");
    EXPECT_TRUE(testenv::WaitUntil([&] { return calls.at.size() == 4; }, 3s));
    Idle(400ms);
    EXPECT_EQ(calls.at.size(), 4u);
}

TEST(NFWManager, RemovingEveryWatchLeavesNoKernelWatchBehind) {
    QTemporaryDir tmp;
    const int before = KernelWatches();
    ASSERT_GE(before, 0);
    {
        Calls calls;
        NFWManager manager(100ms);
        // Two files of one folder share the folder's watch; a replaced file's old watch goes too.
        for (const char* name : {"a.txt", "b.txt"}) {
            Write(tmp.filePath(name), "x");
            ASSERT_TRUE(manager.AddFolder(tmp.filePath(name), &calls, calls.Action(), nullptr));
        }
        EXPECT_EQ(KernelWatches(), before + 3);
        SaveByRename(tmp.filePath("a.txt"), "y");
        ASSERT_TRUE(testenv::WaitUntil([&] { return calls.at.size() == 1; }, 3s));
        EXPECT_EQ(KernelWatches(), before + 3);
        EXPECT_TRUE(manager.RemoveFolder(tmp.filePath("a.txt")));
        EXPECT_EQ(KernelWatches(), before + 2);
        // The rest go with the manager.
    }
    EXPECT_EQ(KernelWatches(), before);
}

} // namespace
