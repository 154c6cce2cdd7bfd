#include "platform/defaults/UserDefaults.h"
#include "platform/defaults/PropertyList.h"

#include "testenv/support/ChildProcess.h"
#include "testenv/support/TestHome.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <barrier>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {
QString FreshPath(const char* name) {
    const QString dir = QString::fromStdString(testenv::TemporaryHome()) + "/defaults-" + name;
    QDir(dir).removeRecursively();
    return dir + "/sub/Kestrow.plist";
}
QByteArray Contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}
void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
QStringList FilesBeside(const QString& path, const QString& pattern) {
    return QDir(QFileInfo(path).path()).entryList({pattern}, QDir::Files | QDir::System | QDir::Hidden);
}
// Sets "<prefix>0" ... "<prefix><count - 1>", writing the file after each.
void SetAndSynchronize(UserDefaults& d, const QString& prefix, int count) {
    for (int i = 0; i < count; ++i) {
        d.SetObject(prefix + QString::number(i), i);
        EXPECT_TRUE(d.Synchronize());
    }
}
void ExpectKeys(const QString& path, const QStringList& prefixes, int count) {
    QVariant root;
    ASSERT_TRUE(ReadPropertyListFile(path, &root)) << path.toStdString();
    const QVariantMap map = root.toMap();
    int missing = 0;
    for (const QString& prefix : prefixes)
        for (int i = 0; i < count; ++i)
            missing += map.contains(prefix + QString::number(i)) ? 0 : 1;
    EXPECT_EQ(missing, 0) << "keys in the file: " << map.size();
}
mode_t ModeOf(const QString& path) {
    struct stat st {};
    stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}
} // namespace

TEST(UserDefaults, StoredValuesOutliveTheObjectAndFileIsPrivate) {
    const QString path = FreshPath("roundtrip");
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    {
        UserDefaults d(path);
        QVariantMap prefs{{"flag", true},
                          {"neg", -2},
                          {"big", qint64(1) << 40},
                          {"real", 0.47},
                          {"text", QString("grüße")},
                          {"data", QByteArray("a\0b", 3)},
                          {"when", when},
                          {"list", QVariantList{1, "two"}}};
        d.SetObject("Prefs", prefs);
        d.SetObject("gone", 1);
        d.RemoveObject("gone");
        ASSERT_TRUE(d.Synchronize());
    }
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(QFileInfo(path).path()), 0700u);

    UserDefaults again(path);
    const QVariantMap prefs = again.DictionaryForKey("Prefs");
    EXPECT_EQ(prefs.value("flag").typeId(), QMetaType::Bool);
    EXPECT_EQ(prefs.value("neg").toInt(), -2);
    EXPECT_EQ(prefs.value("big").toLongLong(), qint64(1) << 40);
    EXPECT_DOUBLE_EQ(prefs.value("real").toDouble(), 0.47);
    EXPECT_EQ(prefs.value("text").toString(), QString("grüße"));
    EXPECT_EQ(prefs.value("data").toByteArray(), QByteArray("a\0b", 3));
    EXPECT_EQ(prefs.value("when").toDateTime(), when);
    EXPECT_EQ(prefs.value("list").toList().size(), 2);
    EXPECT_FALSE(again.ObjectForKey("gone").isValid());
}

TEST(UserDefaults, RegisteredValuesAndTypedReads) {
    UserDefaults d(FreshPath("typed"));
    d.RegisterDefaults({{"OnStartup", 2}, {"showSI", true}, {"name", QString("x")}});
    EXPECT_EQ(d.IntegerForKey("OnStartup"), 2);
    EXPECT_TRUE(d.BoolForKey("showSI"));
    d.SetObject("OnStartup", QString("5"));
    EXPECT_EQ(d.IntegerForKey("OnStartup"), 5);
    d.SetObject("showSI", QString("NO"));
    EXPECT_FALSE(d.BoolForKey("showSI"));
    d.SetObject("name", 7);
    EXPECT_EQ(d.StringForKey("name"), "7");
    d.SetObject("name", QVariantMap{});
    EXPECT_EQ(d.StringForKey("name"), "");
    EXPECT_TRUE(d.DictionaryForKey("OnStartup").isEmpty());
    // Registered values never reach the file.
    ASSERT_TRUE(d.Synchronize());
    UserDefaults again(d.FilePath());
    EXPECT_FALSE(again.ObjectForKey("showSI").typeId() == QMetaType::Bool);
}

TEST(PropertyList, ReadsBinaryAndRejectsGarbage) {
    const QVariantMap value{{"a", 1}, {"b", QString("two")}};
    QVariant back;
    ASSERT_TRUE(ParsePropertyList(SerializePropertyList(value, PropertyListFormat::Binary), &back));
    EXPECT_EQ(back.toMap().value("b").toString(), "two");
    EXPECT_EQ(back.toMap().value("a").toInt(), 1);
    EXPECT_FALSE(ParsePropertyList("not a plist", &back));

    const QString path = FreshPath("garbage");
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("garbage");
    f.close();
    UserDefaults d(path);
    EXPECT_FALSE(d.ObjectForKey("a").isValid());
}

// A list handed in from outside (a settings file on the command line) nested far deeper than any real one is
// refused instead of overflowing the stack; nesting a real list has, and empty containers, still read.
TEST(PropertyList, DeepXmlNestingIsRefused) {
    const auto nested = [](int depth, const char* open, const char* close) {
        return "<plist version=\"1.0\">" + QByteArray(open).repeated(depth) + "<string>x</string>" +
               QByteArray(close).repeated(depth) + "</plist>";
    };
    QVariant back;
    EXPECT_FALSE(ParsePropertyList(nested(200000, "<array>", "</array>"), &back));
    EXPECT_FALSE(ParsePropertyList(nested(100000, "<dict><key>k</key>", "</dict>"), &back));
    ASSERT_TRUE(ParsePropertyList(nested(20, "<array >", "</array>"), &back));
    EXPECT_EQ(back.toList().value(0).toList().size(), 1);
    const QByteArray empties =
        "<plist><array>" + QByteArray("<array/><dict/>").repeated(1000) + "</array></plist>";
    ASSERT_TRUE(ParsePropertyList(empties, &back));
    EXPECT_EQ(back.toList().size(), 2000);
}

// Whatever made the file unreadable, the file is kept under a new name and the next write leaves it alone.
TEST(UserDefaults, DamagedFileIsSetAsideAndNeverOverwritten) {
    UserDefaults source(FreshPath("damage-source"));
    QVariantMap prefs;
    for (int i = 0; i < 40; ++i)
        prefs.insert(QStringLiteral("Key%1").arg(i), QStringLiteral("value %1").arg(i));
    source.SetObject("Prefs", prefs);
    ASSERT_TRUE(source.Synchronize());
    const QByteArray whole = Contents(source.FilePath());

    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {{"cut", whole.left(whole.size() * 2 / 3)},
                 {"garbage", QByteArray("\x01\x02 not a property list")},
                 {"array", SerializePropertyList(QVariantList{1, 2}, PropertyListFormat::Xml)}};
    for (const auto& c : cases) {
        const QString path = FreshPath(c.what);
        WriteFile(path, c.bytes);
        {
            UserDefaults d(path);
            EXPECT_FALSE(d.ObjectForKey("Prefs").isValid()) << c.what;
            d.SetObject("after", 1);
            ASSERT_TRUE(d.Synchronize()) << c.what;
        }
        const QStringList aside = FilesBeside(path, "Kestrow.plist.corrupt-*");
        ASSERT_EQ(aside.size(), 1) << c.what;
        EXPECT_EQ(Contents(QFileInfo(path).path() + "/" + aside[0]), c.bytes) << c.what;
        UserDefaults again(path);
        EXPECT_EQ(again.IntegerForKey("after"), 1) << c.what;
    }
}

// Each round both threads set a key and write at the same moment; once both writes returned, both keys of
// every round so far must be in the file.
TEST(UserDefaults, TwoThreadsWritingDifferentKeysKeepBoth) {
    UserDefaults d(FreshPath("threads"));
    constexpr int kRounds = 40;
    int round = 0;
    int missing = 0;
    std::barrier written(2, [&]() noexcept {
        QVariant root;
        ReadPropertyListFile(d.FilePath(), &root);
        const QVariantMap map = root.toMap();
        for (const char* prefix : {"a", "b"})
            missing += map.contains(prefix + QString::number(round)) ? 0 : 1;
        ++round;
    });
    auto writer = [&](const QString& prefix) {
        for (int i = 0; i < kRounds; ++i) {
            d.SetObject(prefix + QString::number(i), i);
            EXPECT_TRUE(d.Synchronize());
            written.arrive_and_wait();
        }
    };
    std::thread a(writer, QStringLiteral("a"));
    std::thread b(writer, QStringLiteral("b"));
    a.join();
    b.join();
    EXPECT_EQ(missing, 0);
    ExpectKeys(d.FilePath(), {"a", "b"}, kRounds);
}

// Two instances of the program, each with the file read before the other wrote.
TEST(UserDefaults, WritersOfOneFileMergeTheirKeys) {
    const QString path = FreshPath("instances");
    {
        UserDefaults seed(path);
        seed.SetObject("shared", 1);
        seed.SetObject("dropped", 1);
        ASSERT_TRUE(seed.Synchronize());
    }
    UserDefaults first(path);
    UserDefaults second(path);
    first.SetObject("first", 1);
    first.RemoveObject("dropped");
    ASSERT_TRUE(first.Synchronize());
    second.SetObject("second", 2);
    ASSERT_TRUE(second.Synchronize());
    UserDefaults after(path);
    EXPECT_EQ(after.IntegerForKey("first"), 1);
    EXPECT_EQ(after.IntegerForKey("second"), 2);
    EXPECT_EQ(after.IntegerForKey("shared"), 1);
    EXPECT_FALSE(after.ObjectForKey("dropped").isValid());
    // The second writer now also knows what the first one wrote.
    EXPECT_EQ(second.IntegerForKey("first"), 1);
}

// The child half of the next test: reads the file, says so, and writes its keys once told to go.
TEST(UserDefaults, DISABLED_ChildWritesKeys) {
    const QString path = QFile::decodeName(qgetenv("KESTROW_DEFAULTS_FILE"));
    ASSERT_FALSE(path.isEmpty());
    UserDefaults d(path);
    ASSERT_TRUE(testenv::WriteAll(STDOUT_FILENO, "ready\n"));
    char go = 0;
    ASSERT_EQ(read(STDIN_FILENO, &go, 1), 1);
    SetAndSynchronize(d, "child", 30);
}

// Both processes read the file before either writes, as two instances of the program started together.
TEST(UserDefaults, TwoProcessesWritingDifferentKeysKeepBoth) {
    const QString path = FreshPath("processes");
    UserDefaults d(path);
    testenv::ChildTest child;
    std::string error;
    ASSERT_TRUE(child.Start("UserDefaults.DISABLED_ChildWritesKeys",
                            {{"KESTROW_DEFAULTS_FILE", path.toStdString()}}, &error))
        << error;
    ASSERT_TRUE(child.WaitForLine("ready")) << child.Said();
    ASSERT_TRUE(child.Tell());
    SetAndSynchronize(d, "parent", 30);
    int status = 0;
    ASSERT_TRUE(child.Wait(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testenv::DescribeStatus(status);
    ExpectKeys(path, {"parent", "child"}, 30);
}

TEST(UserDefaults, ALinkedSettingsFileStaysALink) {
    const QString dir = QFileInfo(FreshPath("link")).path();
    const QString dotfiles = QFileInfo(dir).path() + "/dotfiles";
    const QString target = dotfiles + "/Kestrow.plist";
    QDir().mkpath(dir);
    QDir().mkpath(dotfiles);
    WriteFile(target, SerializePropertyList(QVariantMap{{"kept", 1}}, PropertyListFormat::Xml));
    const QString path = dir + "/Kestrow.plist";
    ASSERT_EQ(symlink("../dotfiles/Kestrow.plist", QFile::encodeName(path).constData()), 0);

    UserDefaults d(path);
    EXPECT_EQ(d.IntegerForKey("kept"), 1);
    for (int round = 1; round <= 2; ++round) {
        d.SetObject("round", round);
        ASSERT_TRUE(d.Synchronize());
        EXPECT_TRUE(QFileInfo(path).isSymLink()) << round;
        UserDefaults viaTarget(target);
        EXPECT_EQ(viaTarget.IntegerForKey("round"), round);
        EXPECT_EQ(viaTarget.IntegerForKey("kept"), 1);
    }
    EXPECT_EQ(ModeOf(target), 0600u);
    // No temporary file is left in either folder.
    EXPECT_EQ(FilesBeside(path, "Kestrow.plist.*").size(), 0);
    EXPECT_EQ(FilesBeside(target, "Kestrow.plist.*"), QStringList{"Kestrow.plist.lock"});
}

// Something other than a file where the settings file belongs (a folder, a FIFO a neighbour left there, a
// device) is neither waited on nor replaced: the start goes on with defaults and no write goes through it.
TEST(UserDefaults, ASettingsPathThatIsNoFileIsLeftAlone) {
    const struct {
        const char* what;
        int (*make)(const char* path);
        bool (*isIt)(mode_t mode);
    } cases[] = {
        {"folder", [](const char* p) { return mkdir(p, 0700); }, [](mode_t m) { return S_ISDIR(m); }},
        {"fifo", [](const char* p) { return mkfifo(p, 0600); }, [](mode_t m) { return S_ISFIFO(m); }},
        // A null device reads as an empty file; a write would put a regular file in its place.
        {"device", [](const char* p) { return mknod(p, S_IFCHR | 0600, makedev(1, 3)); },
         [](mode_t m) { return S_ISCHR(m); }}};
    for (const auto& c : cases) {
        const QString path = FreshPath(c.what);
        QDir().mkpath(QFileInfo(path).path());
        const QByteArray native = QFile::encodeName(path);
        if (c.make(native.constData()) != 0 && errno == EPERM)
            continue; // a device node needs root
        struct stat made {};
        ASSERT_EQ(lstat(native.constData(), &made), 0) << c.what;
        auto start = std::async(std::launch::async, [&] {
            UserDefaults d(path);
            d.SetObject("after", 1);
            return d.Synchronize();
        });
        if (start.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << c.what << ": the start waited on the item";
            // Ends each read blocked on the FIFO, so the test reports instead of hanging.
            for (int i = 0;
                 i < 20 && start.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready; ++i) {
                const int fd = open(native.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    close(fd);
            }
        }
        EXPECT_FALSE(start.get()) << c.what;
        struct stat st {};
        ASSERT_EQ(lstat(native.constData(), &st), 0) << c.what;
        EXPECT_TRUE(c.isIt(st.st_mode)) << c.what;
        EXPECT_EQ(FilesBeside(path, "Kestrow.plist.corrupt-*").size(), 0) << c.what;
    }
}

namespace {
// Whether some process waits for the flock on the file behind fd (a "->" line of /proc/locks).
bool SomeoneWaitsForLock(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return false;
    QFile locks("/proc/locks");
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    const QByteArray inode = ":" + QByteArray::number(static_cast<qulonglong>(st.st_ino)) + " ";
    for (const QByteArray& line : locks.readAll().split('\n'))
        if (line.contains("->") && line.contains(inode))
            return true;
    return false;
}
} // namespace

// Two instances start on a damaged file: the second has read the damage when the first, holding the lock,
// sets it aside and writes its own settings. The second must read those, not set the good file aside.
TEST(UserDefaults, ADamagedFileIsSetAsideOnlyOnceWhenTwoInstancesStart) {
    const QString path = FreshPath("damaged-two");
    const QByteArray damaged("\x01\x02 not a property list");
    WriteFile(path, damaged);
    const int lockFd =
        open(QFile::encodeName(path + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(flock(lockFd, LOCK_EX), 0);
    auto second = std::async(std::launch::async, [&] { return UserDefaults(path).IntegerForKey("first"); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (second.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           !SomeoneWaitsForLock(lockFd) && std::chrono::steady_clock::now() < until) {
    }
    // What the first instance does under the lock.
    rename(QFile::encodeName(path).constData(), QFile::encodeName(path + ".corrupt-first").constData());
    ASSERT_TRUE(WritePropertyListFile(path, QVariantMap{{"first", 1}}));
    flock(lockFd, LOCK_UN);
    close(lockFd);
    EXPECT_EQ(second.get(), 1);
    EXPECT_EQ(UserDefaults(path).IntegerForKey("first"), 1);
    EXPECT_EQ(FilesBeside(path, "Kestrow.plist.corrupt-*").size(), 1);
}

// A link made before the file it names exists (a dotfiles folder set up on a new machine) gets that file.
TEST(UserDefaults, ALinkToAMissingFileGetsThatFileWritten) {
    const QString dir = QFileInfo(FreshPath("dangling")).path();
    const QString target = QFileInfo(dir).path() + "/dotfiles/new/Kestrow.plist";
    QDir().mkpath(dir);
    const QString path = dir + "/Kestrow.plist";
    ASSERT_EQ(symlink("../dotfiles/new/Kestrow.plist", QFile::encodeName(path).constData()), 0);
    UserDefaults d(path);
    d.SetObject("written", 1);
    ASSERT_TRUE(d.Synchronize());
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(UserDefaults(target).IntegerForKey("written"), 1);
}
