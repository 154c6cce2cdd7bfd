// The freedesktop Trash: the item and its restore record, free names on a clash, and failures that leave the
// item where it was.
#include "platform/folders/Trash.h"
#include "testenv/support/PrivateMounts.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// True only if the file opened and every byte was written, and opening WriteOnly truncates an
// existing file.
bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray Read(const QString& path) {
    QFile file(path);
    // A missing file reads as "<missing>", which no test content equals, so a failed comparison
    // shows a readable value.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class Trash : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        // Each test starts from an empty Trash, because the names given there depend on what is
        // already present.
        QDir(trash).removeRecursively();
    }
    QString Info(const std::string& name) const {
        return trash + "/info/" + QString::fromStdString(name) + ".trashinfo";
    }

    QTemporaryDir temp;
    // The Trash path is read once per fixture, so a later change to XDG_DATA_HOME inside a test
    // does not alter it.
    const QString trash = QString::fromStdString(UserTrashFolder());
};

TEST_F(Trash, AnItemGoesToFilesWithARecordOfWhereItCameFrom) {
    // A space and a percent sign in the folder name check that Path= is percent-encoded while
    // slashes are kept.
    const QString folder = temp.path() + "/with space%";
    ASSERT_TRUE(QDir().mkpath(folder + "/box/inner"));
    ASSERT_TRUE(Write(folder + "/box/inner/f.txt", "inside"));
    ASSERT_TRUE(Write(folder + "/é.txt", "accent"));
    for (const char* name : {"box", "é.txt"}) {
        SCOPED_TRACE(name);
        const QString path = folder + "/" + QString::fromUtf8(name);
        std::string trashed;
        // The one-second margins allow for the record holding only whole seconds.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        ASSERT_EQ(MoveToTrash(path.toStdString(), &trashed), 0);
        EXPECT_EQ(trashed, name);
        EXPECT_FALSE(QFileInfo::exists(path));
        const QString record = QString::fromUtf8(Read(Info(trashed)));
        // The record must be the Trash Info header, then Path= with the UTF-8 path percent-encoded
        // except for slashes, then DeletionDate.
        const QString encoded = QString::fromLatin1(path.toUtf8().toPercentEncoding("/"));
        EXPECT_TRUE(record.startsWith("[Trash Info]\nPath=" + encoded + "\nDeletionDate=")) << record.toStdString();
        const QRegularExpression date("DeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\n$");
        const auto match = date.match(record);
        ASSERT_TRUE(match.hasMatch()) << record.toStdString();
        const QDateTime when = QDateTime::fromString(match.captured(1), Qt::ISODate);
        EXPECT_GE(when, before);
        EXPECT_LE(when, QDateTime::currentDateTime().addSecs(1));
    }
    // A folder moves with its whole tree, so the nested file is found under files/box.
    EXPECT_EQ(Read(trash + "/files/box/inner/f.txt"), "inside");
    EXPECT_EQ(Read(trash + "/files/é.txt"), "accent");
}

TEST_F(Trash, ATakenNameGetsAFreeOneAndEveryRecordKeepsItsOwnPath) {
    struct Case {
        const char* name;
        std::vector<std::string> trashed; // the names given to four items of that name in turn
    };
    // On a clash " N" goes before the last extension, starting at 2, and a leading dot does not
    // start an extension. For a.tar.gz only .gz counts, and "a.tar 3.gz" is skipped because its
    // record already exists.
    const Case cases[] = {
        {"report.txt", {"report.txt", "report 2.txt", "report 3.txt", "report 4.txt"}},
        {"notes", {"notes", "notes 2", "notes 3", "notes 4"}},
        {".hidden", {".hidden", ".hidden 2", ".hidden 3", ".hidden 4"}},
        {"a.tar.gz", {"a.tar.gz", "a.tar 2.gz", "a.tar 4.gz", "a.tar 5.gz"}}, // "a.tar 3.gz" is held
    };
    // A record left without its item (another program's half-done move) still holds its name.
    ASSERT_TRUE(QDir().mkpath(trash + "/info"));
    // The record alone, with no file of that name in files, is enough to make the name taken.
    ASSERT_TRUE(Write(Info("a.tar 3.gz"), "[Trash Info]\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.trashed.size(); ++i) {
            // Each item has its own folder so that all four can share one name.
            const QString folder = temp.path() + QString("/%1-%2").arg(QString::fromUtf8(c.name)).arg(i);
            ASSERT_TRUE(QDir().mkpath(folder));
            const QString path = folder + "/" + QString::fromUtf8(c.name);
            ASSERT_TRUE(Write(path, QByteArray::number(static_cast<int>(i))));
            std::string trashed;
            ASSERT_EQ(MoveToTrash(path.toStdString(), &trashed), 0);
            EXPECT_EQ(trashed, c.trashed[i]);
            EXPECT_EQ(Read(trash + "/files/" + QString::fromStdString(trashed)), QByteArray::number(static_cast<int>(i)));
            // Each record keeps the item's own original path, not the name it was given in the
            // Trash.
            EXPECT_TRUE(Read(Info(trashed)).contains("Path=" + path.toUtf8().toPercentEncoding("/") + "\n"));
        }
    }
}

TEST_F(Trash, ANameTooLongForItsRecordIsShortenedAndTheRecordKeepsTheWholePath) {
    // The record's name adds ".trashinfo" to the item's: a name of 246 bytes or more needs a shorter one in
    // the Trash, while the record still restores the item under its own name.
    const QString e = QString::fromUtf8("\xC3\xA9"); // two bytes: a cut must not split it
    struct Case {
        const char* what;
        QString name;
        QString extension; // what the names given in the Trash still end with
    };
    // 246 bytes plus the 10 of ".trashinfo" makes 256, over the limit, and 123 two-byte letters
    // plus ".md" make 249 bytes. The last two cases expect no particular ending.
    const Case cases[] = {
        {"246 bytes", QString(242, 'a') + ".txt", ".txt"},
        {"255 bytes", QString(251, 'b') + ".txt", ".txt"},
        {"two-byte letters", QString(e).repeated(123) + ".md", ".md"},
        {"no extension", QString(255, 'c'), ""},
        {"only an extension", "x." + QString(250, 'd'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> given;
        for (int i = 0; i < 2; ++i) {
            const QString folder = temp.path() + QString("/%1-%2").arg(c.what).arg(i);
            ASSERT_TRUE(QDir().mkpath(folder));
            const QString path = folder + "/" + c.name;
            ASSERT_TRUE(Write(path, QByteArray::number(i)));
            std::string trashed;
            ASSERT_EQ(MoveToTrash(path.toStdString(), &trashed), 0);
            EXPECT_FALSE(QFileInfo::exists(path));
            // The record's file name must fit in 255 bytes.
            EXPECT_LE(trashed.size() + std::strlen(".trashinfo"), 255u);
            const QString shown = QString::fromStdString(trashed);
            // Converting back through QString changes the bytes if the cut left half of a two-byte
            // letter.
            EXPECT_EQ(shown.toUtf8().toStdString(), trashed) << "cut inside a letter";
            EXPECT_TRUE(shown.endsWith(c.extension)) << trashed;
            EXPECT_EQ(Read(trash + "/files/" + shown), QByteArray::number(i));
            EXPECT_TRUE(Read(Info(trashed)).contains("Path=" + path.toUtf8().toPercentEncoding("/") + "\n"));
            given.push_back(trashed);
        }
        // Two items with the same long name must still get different names in the Trash.
        EXPECT_NE(given[0], given[1]);
    }
}

TEST_F(Trash, AHomeTrashReachedThroughSymbolicLinksIsStillTheHomeTrash) {
    // Data folders kept elsewhere and linked in (dotfile managers, a bigger disk) are common.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    struct Case {
        const char* what;
        bool linkedDataHome;
        bool linkedTrash;
    };
    const Case cases[] = {{"linked data folder", true, false}, {"linked Trash folder", false, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString base = temp.path() + QString("/case%1").arg(n++);
        const QString real = base + "/real";
        const QString data = base + "/data";
        ASSERT_TRUE(QDir().mkpath(real));
        if (c.linkedDataHome) {
            // Either the data folder itself or the Trash folder inside it is a link to real.
            ASSERT_TRUE(QFile::link(real, data));
        } else {
            ASSERT_TRUE(QDir().mkpath(data));
            ASSERT_TRUE(QFile::link(real, data + "/Trash"));
        }
        qputenv("XDG_DATA_HOME", data.toUtf8());
        const QString path = base + "/item.txt";
        ASSERT_TRUE(Write(path, "item"));
        EXPECT_EQ(MoveToTrash(path.toStdString()), 0);
        // With a linked data folder the Trash is made inside real, and with a linked Trash folder
        // real is the Trash itself.
        const QString files = c.linkedDataHome ? real + "/Trash/files" : real + "/files";
        EXPECT_EQ(Read(files + "/item.txt"), "item");
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    if (wasSet)
        qputenv("XDG_DATA_HOME", saved);
    else
        qunsetenv("XDG_DATA_HOME");
}

TEST_F(Trash, WhatCannotBeMovedStaysWhereItIs) {
    // A missing item gives ENOENT, and a relative path or the root folder gives EINVAL.
    EXPECT_EQ(MoveToTrash((temp.path() + "/missing").toStdString()), ENOENT);
    EXPECT_EQ(MoveToTrash("relative/name"), EINVAL);
    EXPECT_EQ(MoveToTrash("/"), EINVAL);
    // A Trash that cannot be made (a file where its folder goes) moves nothing.
    ASSERT_TRUE(Write(trash, "in the way"));
    const QString path = temp.path() + "/kept.txt";
    ASSERT_TRUE(Write(path, "kept"));
    EXPECT_NE(MoveToTrash(path.toStdString()), 0);
    EXPECT_EQ(Read(path), "kept");
    // The blocking file is removed so that later tests can make the Trash.
    QFile::remove(trash);
}

TEST_F(Trash, AnItemOnAReadOnlyMountStaysAndNothingIsLeftBehind) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    // Outside a private mount namespace the test ends without mounting anything.
    if (!testenv::InPrivateMountNamespace())
        return;
    const std::string mount = temp.path().toStdString() + "/ro";
    ASSERT_TRUE(testenv::MountReadOnlyTmpfs(mount, [&] {
        ASSERT_TRUE(Write(QString::fromStdString(mount) + "/locked.txt", "locked"));
    }));
    // A read-only mount gives EROFS, and neither an item nor a record is left in the home Trash.
    EXPECT_EQ(MoveToTrash(mount + "/locked.txt"), EROFS);
    EXPECT_EQ(Read(QString::fromStdString(mount) + "/locked.txt"), "locked");
    EXPECT_FALSE(QFileInfo::exists(trash + "/files/locked.txt"));
    EXPECT_FALSE(QFileInfo::exists(Info("locked.txt")));
}

TEST_F(Trash, AnItemOnAnotherWritableMountGoesToThatMountsOwnTrash) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    if (!testenv::InPrivateMountNamespace())
        return;
    const std::string mount = temp.path().toStdString() + "/other";
    mkdir(mount.c_str(), 0755);
    // The tmpfs is a separate volume, so its Trash is .Trash-<uid> at its top folder.
    ASSERT_EQ(::mount("kestrow-test", mount.c_str(), "tmpfs", 0, "size=4m"), 0);
    const QString top = QString::fromStdString(mount);
    ASSERT_TRUE(QDir().mkpath(top + "/sub"));
    ASSERT_TRUE(Write(top + "/sub/x y.txt", "x"));
    std::string trashed;
    ASSERT_EQ(MoveToTrash(mount + "/sub/x y.txt", &trashed), 0);
    const QString own = top + QString("/.Trash-%1").arg(getuid());
    EXPECT_EQ(Read(own + "/files/x y.txt"), "x");
    // Relative to the mount, so the record stays right wherever the volume is mounted next.
    EXPECT_TRUE(Read(own + "/info/x y.txt.trashinfo").contains("\nPath=sub/x%20y.txt\n"));
    // The home Trash gets nothing from an item on another volume.
    EXPECT_FALSE(QFileInfo::exists(trash + "/files/x y.txt"));
}

} // namespace
