// File combining against real part files: joins at start, a stop in the middle of a large join, parts that
// are gone, targets that cannot be made, a full disk, and the question whether a file still waits.
#include "app/NCombining.h"

#include "foundation/files/FileInfoClass.h"
#include "platform/defaults/UserDefaults.h"
#include "testenv/support/SmallTmpfs.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kKey = QStringLiteral("Combine Info");

// A part file of one record: the offset and the length, little-endian, then the data.
void WritePart(const QString& path, uint64_t offset, const QByteArray& data) {
    QByteArray head(16, '\0');
    for (int i = 0; i < 8; ++i) {
        head[i] = static_cast<char>((offset >> (8 * i)) & 0xff);
        head[8 + i] = static_cast<char>((static_cast<uint64_t>(data.size()) >> (8 * i)) & 0xff);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(head + data);
}

// A part of one record of `length` zero bytes that takes no room on the disk.
void WriteSparsePart(const QString& path, uint64_t length) {
    QByteArray head(16, '\0');
    for (int i = 0; i < 8; ++i)
        head[8 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
    const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, head.constData(), 16), 16);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(16 + length)), 0);
    close(fd);
}

QByteArray Random(int size, unsigned seed) {
    std::mt19937 generator(seed);
    QByteArray bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

QByteArray FileHash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

// Whether the file holds nothing but zero bytes.
bool AllZero(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray zeros(1 << 20, '\0');
    while (!file.atEnd()) {
        const QByteArray block = file.read(zeros.size());
        if (block.isEmpty() || memcmp(block.constData(), zeros.constData(), block.size()) != 0)
            return false;
    }
    return true;
}

QVariantList Entry(const QStringList& parts, int started = 0) {
    QVariantList entry;
    for (const QString& part : parts)
        entry.append(part);
    entry.append(started);
    return entry;
}

void Store(const QVariantMap& list) {
    UserDefaults& defaults = NCombining::TMDefaults();
    defaults.SetObject(kKey, list);
    ASSERT_TRUE(defaults.Synchronize());
}

// What the file holds now, read as the next launch reads it.
QVariant Stored() {
    UserDefaults fresh(NCombining::TMFilePath());
    return fresh.ObjectForKey(kKey);
}

bool WaitForWorkerEnd(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (NCombining::RunningWorkers() != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class Combining : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        combining->StopCombining();
        NCombining::TMDefaults().RemoveObject(kKey);
        NCombining::TMDefaults().Synchronize();
    }
    void TearDown() override { combining->StopCombining(); }
    QString Path(const QString& name) const { return folder.filePath(name); }

    QTemporaryDir folder;
    NCombining* combining = NCombining::Link();
};

TEST_F(Combining, StoredTargetsAreJoinedAtStartAndLeaveAnEmptyList) {
    // One target in four segments, one in two with the other parts absent; the first target exists already.
    const QByteArray first = Random(300000, 1);
    const QByteArray second = Random(90000, 2);
    QStringList firstParts;
    for (int i = 0; i < 4; ++i) {
        firstParts << Path(QStringLiteral("a.part%1").arg(i));
        WritePart(firstParts.last(), i * 75000, first.mid(i * 75000, 75000));
    }
    WritePart(Path("b.part0"), 0, second.left(40000));
    WritePart(Path("b.part2"), 40000, second.mid(40000));
    QFile existing(Path("first.bin"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    Store({{Path("first.bin"), Entry(firstParts)},
           {Path("second.bin"), Entry({Path("b.part0"), "", Path("b.part2"), ""})}});

    combining->StartCombining();
    ASSERT_TRUE(WaitForWorkerEnd());

    EXPECT_EQ(FileHash(Path("first.bin")), QCryptographicHash::hash(first, QCryptographicHash::Sha256));
    EXPECT_EQ(FileHash(Path("second.bin")), QCryptographicHash::hash(second, QCryptographicHash::Sha256));
    for (const QString& part : firstParts + QStringList{Path("b.part0"), Path("b.part2")})
        EXPECT_FALSE(QFileInfo::exists(part)) << part.toStdString();
    const QVariant stored = Stored();
    ASSERT_TRUE(stored.isValid());
    EXPECT_TRUE(stored.toMap().isEmpty());
}

TEST_F(Combining, AStopInALargeJoinKeepsItStartedAndTheNextStartFinishesIt) {
    constexpr uint64_t kLength = 768ull << 20;
    WriteSparsePart(Path("big.part0"), kLength);
    const QString target = Path("big.bin");
    Store({{target, Entry({Path("big.part0"), "", "", ""})}});

    combining->StartCombining();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (QFileInfo(target).size() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(QFileInfo(target).size(), 0);
    // A start while the worker joins starts no second one.
    combining->StartCombining();
    EXPECT_EQ(NCombining::RunningWorkers(), 1);
    combining->StopCombining();
    EXPECT_EQ(NCombining::RunningWorkers(), 0);
    ASSERT_LT(static_cast<uint64_t>(QFileInfo(target).size()), kLength) << "the join ended before the stop";

    const QVariantList kept = Stored().toMap().value(target).toList();
    ASSERT_EQ(kept.size(), 5);
    EXPECT_EQ(kept.at(4).toInt(), 1);
    EXPECT_TRUE(QFileInfo::exists(Path("big.part0")));

    // The next launch.
    combining->StartCombining();
    ASSERT_TRUE(WaitForWorkerEnd());
    EXPECT_EQ(static_cast<uint64_t>(QFileInfo(target).size()), kLength);
    EXPECT_TRUE(AllZero(target));
    EXPECT_TRUE(Stored().toMap().isEmpty());
}

TEST_F(Combining, MissingPartsAreDroppedAndATargetThatCannotBeMadeWaitsWithoutSpinning) {
    const QString lost = Path("lost.bin");
    const QString unreachable = Path("no/such/folder/file.bin");
    WritePart(Path("u.part0"), 0, "data");
    Store({{lost, Entry({Path("gone.part0"), Path("gone.part1"), "", ""})},
           {unreachable, Entry({Path("u.part0"), "", "", ""})}});

    combining->StartCombining();
    // Ends on its own: the entry that stays is not tried again and again until a stop.
    ASSERT_TRUE(WaitForWorkerEnd(std::chrono::seconds(10)));

    const QVariantMap stored = Stored().toMap();
    EXPECT_FALSE(stored.contains(lost));
    ASSERT_TRUE(stored.contains(unreachable));
    EXPECT_EQ(stored.value(unreachable).toList().at(4).toInt(), 0);
    EXPECT_TRUE(QFileInfo::exists(Path("u.part0")));
}

TEST_F(Combining, AFullDiskKeepsTheEntryAndItsPartsAndTheNextLaunchFinishesIt) {
    const QString mountPoint = Path("small");
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    testenv::SmallTmpfs tmpfs;
    std::string why;
    if (!tmpfs.Mount(mountPoint.toStdString(), 2048, &why))
        GTEST_SKIP() << "no small disk to fill: " << why;
    const QString target = mountPoint + "/target.bin";
    const QByteArray data = Random(1 << 20, 3);
    WritePart(Path("f.part0"), 0, data.left(600000));
    WritePart(Path("f.part1"), 600000, data.mid(600000));
    Store({{target, Entry({Path("f.part0"), Path("f.part1"), "", ""})}});
    ASSERT_TRUE(tmpfs.Fill());

    // The worker runs on a thread of this one: it sees the small disk.
    combining->StartCombining();
    ASSERT_TRUE(WaitForWorkerEnd(std::chrono::seconds(10)));
    const QVariantList kept = Stored().toMap().value(target).toList();
    ASSERT_EQ(kept.size(), 5);
    EXPECT_EQ(kept.at(4).toInt(), 1);
    EXPECT_TRUE(QFileInfo::exists(Path("f.part0")));

    // With room again, the next launch joins it whole.
    combining->StopCombining();
    ASSERT_TRUE(tmpfs.Free());
    combining->StartCombining();
    ASSERT_TRUE(WaitForWorkerEnd(std::chrono::seconds(10)));
    EXPECT_EQ(FileHash(target), QCryptographicHash::hash(data, QCryptographicHash::Sha256));
    EXPECT_TRUE(Stored().toMap().isEmpty());
}

TEST_F(Combining, EntriesThatCannotBeJoinedSafelyAreLeftUntouchedAndJunkIsDropped) {
    // Every file that is there before the run: afterwards it is there with the same bytes.
    QMap<QString, QByteArray> before;
    auto file = [&](const QString& name, const QByteArray& bytes) {
        QFile made(Path(name));
        EXPECT_TRUE(made.open(QIODevice::WriteOnly));
        made.write(bytes);
        before.insert(Path(name), bytes);
    };
    auto part = [&](const QString& name, uint64_t offset, const QByteArray& data) {
        WritePart(Path(name), offset, data);
        QFile made(Path(name));
        EXPECT_TRUE(made.open(QIODevice::ReadOnly));
        before.insert(Path(name), made.readAll());
    };
    file("done.bin", "a download that ended long ago");
    file("linked.bin", "another one");
    ASSERT_EQ(symlink(QFile::encodeName(Path("linked.bin")).constData(),
                      QFile::encodeName(Path("link.part0")).constData()),
              0);
    part("shared.part0", 0, "claimed twice");
    part("p.part0", 0, "good data");
    part("q.part0", 0, "good data");
    part("r.part0", 0, "good data");
    file("plain.txt", "a file where a folder should be");
    ASSERT_TRUE(QDir().mkdir(Path("dir.part0")));
    ASSERT_EQ(mkfifo(QFile::encodeName(Path("fifo.part0")).constData(), 0600), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(Path("fifo.bin")).constData(), 0600), 0);
    const QString relative = QStringLiteral("kestrow-combine-%1.bin").arg(getpid());

    struct Case {
        QString target;
        QVariant value;
        bool kept;
    } cases[] = {
        // Left as they are for another launch, nothing read or deleted.
        {Path("done.bin"), Entry({Path("done.bin"), "", "", ""}), true},
        {Path("linked.bin"), Entry({Path("link.part0"), "", "", ""}), true},
        {Path("first.bin"), Entry({Path("shared.part0"), "", "", ""}), true},
        {Path("second.bin"), Entry({"", Path("shared.part0"), "", ""}), true},
        {Path("dir.bin"), Entry({Path("dir.part0"), "", "", ""}), true},
        {Path("piped.bin"), Entry({Path("fifo.part0"), "", "", ""}), true},
        {Path("fifo.bin"), Entry({Path("p.part0"), "", "", ""}), true},
        {Path("plain.txt/target.bin"), Entry({Path("q.part0"), "", "", ""}), true},
        // Not written by this program: dropped without making a target.
        {relative, Entry({Path("r.part0"), "", "", ""}), false},
        {Path("text.bin"), QStringLiteral("not an entry"), false},
        {Path("numbers.bin"), QVariantList{1, 2, 3, 4, 0}, false},
        {Path("short.bin"), QVariantList{Path("p.part0"), QString()}, false},
        {Path("nothing.bin"), Entry({"", "", "", ""}), false},
    };
    QVariantMap list;
    for (const Case& c : cases)
        list.insert(c.target, c.value);
    Store(list);

    combining->StartCombining();
    // A pipe or a device never holds the worker: it ends by itself.
    ASSERT_TRUE(WaitForWorkerEnd(std::chrono::seconds(20)));

    const QVariantMap stored = Stored().toMap();
    for (const Case& c : cases) {
        EXPECT_EQ(stored.contains(c.target), c.kept) << c.target.toStdString();
        if (c.kept)
            EXPECT_EQ(stored.value(c.target), c.value) << c.target.toStdString();
        if (!before.contains(c.target) && c.target != Path("fifo.bin"))
            EXPECT_FALSE(QFileInfo::exists(c.target)) << c.target.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(relative)));
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        QFile kept(it.key());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << it.key().toStdString();
        EXPECT_EQ(kept.readAll(), it.value()) << it.key().toStdString();
    }
    for (const char* name : {"dir.part0", "fifo.part0", "fifo.bin", "link.part0"})
        EXPECT_TRUE(QFileInfo(Path(name)).exists() || QFileInfo(Path(name)).isSymLink()) << name;
}

TEST_F(Combining, AFailedJoinWaitsWhileAPartIsLeftAndAGoneTargetIsRebuiltOnlyWhenNothingWentIntoIt) {
    // A part that is not made of records fails the join and is kept; its entry waits with it.
    const QByteArray good = Random(50000, 4);
    WritePart(Path("g.part0"), 0, good);
    WritePart(Path("g.part1"), UINT64_MAX - 4, "tail!");
    // Two entries whose joins a quit stopped and whose targets were deleted since: one had begun on its first
    // part (consumed and gone), the other was stopped before anything of it was deleted.
    const QByteArray whole = Random(80000, 5);
    WritePart(Path("w.part0"), 0, whole.left(30000));
    WritePart(Path("w.part1"), 30000, whole.mid(30000));
    WritePart(Path("h.part1"), 30000, whole.mid(30000));
    Store({{Path("g.bin"), Entry({Path("g.part0"), Path("g.part1"), "", ""})},
           {Path("whole.bin"), Entry({Path("w.part0"), Path("w.part1"), "", ""}, 1)},
           {Path("holed.bin"), Entry({Path("h.part0"), Path("h.part1"), "", ""}, 1)}});

    combining->StartCombining();
    ASSERT_TRUE(WaitForWorkerEnd(std::chrono::seconds(10)));

    const QVariantMap stored = Stored().toMap();
    EXPECT_TRUE(stored.contains(Path("g.bin")));
    EXPECT_TRUE(QFileInfo::exists(Path("g.part1")));
    EXPECT_EQ(FileHash(Path("whole.bin")), QCryptographicHash::hash(whole, QCryptographicHash::Sha256));
    EXPECT_FALSE(stored.contains(Path("whole.bin")));
    // Rebuilt from the part that is left it would have the right size and a hole where the first part was.
    EXPECT_FALSE(QFileInfo::exists(Path("holed.bin")));
    EXPECT_TRUE(stored.contains(Path("holed.bin")));
    EXPECT_TRUE(QFileInfo::exists(Path("h.part1")));
}

TEST_F(Combining, CheckCombineListAnswersNoOnlyForAWaitingFile) {
    auto entry = [](const std::string& folder, const char* name, bool withRef) {
        auto file = std::make_unique<FileInfoClass>();
        file->name = name;
        if (withRef) {
            FSRef ref;
            ref.path = folder + "/" + name;
            file->SetFSRef(&ref);
        }
        return file;
    };
    const std::string base = Path("dl").toStdString();
    // An empty list: every file is free.
    EXPECT_TRUE(combining->CheckCombineList(*entry(base, "movie.mkv", true)));

    const QByteArray parts[4] = {"/tmp/p0", "/tmp/p1", "", ""};
    combining->AddToCombineList(parts, QString::fromStdString(base + "/movie.mkv"));
    combining->AddToCombineList(parts, QString()); // no target: nothing added
    struct Case {
        const char* name;
        bool withRef;
        bool free;
    } cases[] = {{"movie.mkv", true, false}, {"other.mkv", true, true}, {"movie.mkv", false, true}};
    for (const Case& c : cases)
        EXPECT_EQ(combining->CheckCombineList(*entry(base, c.name, c.withRef)), c.free)
            << c.name << c.withRef;

    // The list reaches the file with the stop, as the quit leaves it.
    combining->StopCombining();
    const QVariantMap stored = Stored().toMap();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.value(QString::fromStdString(base + "/movie.mkv")).toList(),
              Entry({"/tmp/p0", "/tmp/p1", "", ""}));
}

} // namespace
