// The installation of a new version: signatures, unpacking with its refusals, the swap of the install
// folder and its roll-back, the news reader, and kestrow-relaunch waiting for the old process.

#include "app/tests/UpgradeFixtures.h"
#include "app/upgrade/RtfText.h"
#include "app/upgrade/UpgradeInstall.h"
#include "testenv/support/PrivateMounts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using upgradetest::InstallTree;
using upgradetest::KeyPair;
using upgradetest::MakeKeyPair;
using upgradetest::MakeTar;
using upgradetest::MakeTree;
using upgradetest::Sign;
using upgradetest::TreeListing;
using UpgradeEntry = upgradetest::Entry;

namespace {

// Root passes every folder's permission check; without CAP_DAC_OVERRIDE this thread meets them as a user.
class AsAUser {
public:
    // Reads the calling thread's capabilities into saved (pid 0 in the header names this thread).
    // If the read fails, nothing is lowered and the destructor restores nothing.
    AsAUser() {
        if (::syscall(SYS_capget, &header, saved) != 0)
            return;
        // Version 3 keeps 64 capability bits in two 32-bit words. CAP_DAC_OVERRIDE and
        // CAP_DAC_READ_SEARCH both fall in word 0, so only lowered[0] changes.
        __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
        // Only the effective set is lowered. The permitted set keeps both bits, so the
        // destructor's capset may raise them again.
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        // active is true only when the lowering took effect, so the destructor never writes back a
        // set it did not change.
        active = ::syscall(SYS_capset, &header, lowered) == 0;
    }
    // Restores the whole saved set, word 1 included, as it was before construction.
    ~AsAUser() {
        if (active)
            ::syscall(SYS_capset, &header, saved);
    }
    // A copy would restore the saved set a second time, after the first one's destructor had
    // already done so.
    AsAUser(const AsAUser&) = delete;
    AsAUser& operator=(const AsAUser&) = delete;

private:
    // The version field tells capget and capset to use the two-word layout that saved and lowered
    // have.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    bool active = false;
};

class UpgradeInstall : public ::testing::Test {
protected:
    // Every test starts from a 0.1.0 tree in a fresh temporary folder. before is that tree's
    // listing, and archive is only a path: each test writes it itself.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        keys = MakeKeyPair();
        ASSERT_FALSE(keys.publicPem.isEmpty());
        root = dir.filePath(QStringLiteral("opt/kestrow"));
        // Because ASSERT fails inside SetUp, the test body never runs on a missing tree.
        ASSERT_TRUE(MakeTree(root, InstallTree(QStringLiteral("0.1.0"))));
        before = TreeListing(root);
        archive = dir.filePath(QStringLiteral("Kestrow-0.2.0.tar.gz"));
    }
    // The install folder's parent holds nothing but it: no staging or old tree left behind.
    QStringList Beside() const {
        // QDir::Hidden is needed because the staging and set-aside trees have names beginning with
        // a dot. Without it they would never show up.
        return QDir(QFileInfo(root).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // What the install folder's program says of its version ("" when there is none to run).
    static QByteArray VersionOf(const QString& root) {
        // Empty output also comes back when the program cannot start, because waitForFinished then
        // returns false.
        QProcess run;
        run.start(root + QStringLiteral("/bin/kestrow"), {QStringLiteral("--version")});
        return run.waitForFinished(10000) ? run.readAllStandardOutput() : QByteArray();
    }

    QTemporaryDir dir;
    KeyPair keys;
    QString root, before, archive;
};

// The callback runs at the moment of the swap. Returning true lets the installation go on.
TEST_F(UpgradeInstall, ASignedArchiveReplacesTheTreeAndTheOldOneGoes) {
    ASSERT_TRUE(MakeTar(archive, InstallTree(QStringLiteral("0.2.0"))));
    ASSERT_TRUE(Sign(archive, keys.privatePem));
    QString seenDuringSwap;
    QByteArray versionDuringSwap;
    // "020" is the level of the offered version, as LevelDigits makes it from "0.2.0".
    const upgrade::InstallResult result = upgrade::InstallArchive(archive, root, QStringLiteral("020"), keys.publicPem,
                                                                  [&] {
                                                                      // entryList sorts by name, and '.' comes before 'k'.
                                                                      // The two entries therefore join as
                                                                      // ".kestrow-new-…,kestrow".
                                                                      seenDuringSwap = Beside().join(',');
                                                                      versionDuringSwap = VersionOf(root);
                                                                      return true;
                                                                  });
    ASSERT_TRUE(result.ok) << result.why.toStdString();
    EXPECT_EQ(result.newProgram, root + QStringLiteral("/bin/kestrow"));
    // During the swap the new tree already held the install folder's name and the old one waited aside.
    EXPECT_TRUE(seenDuringSwap.startsWith(QStringLiteral(".kestrow-new-"))) << seenDuringSwap.toStdString();
    EXPECT_TRUE(seenDuringSwap.endsWith(QStringLiteral(",kestrow"))) << seenDuringSwap.toStdString();
    EXPECT_EQ(versionDuringSwap, "Kestrow 0.2.0\n");
    EXPECT_EQ(Beside(), QStringList{QStringLiteral("kestrow")});
    QProcess run;
    run.start(result.newProgram, {QStringLiteral("--version")});
    ASSERT_TRUE(run.waitForFinished(10000));
    EXPECT_EQ(run.readAllStandardOutput(), "Kestrow 0.2.0\n");
    // The program link resolves to the final install folder, not to the staging name the tree had
    // while it was unpacked.
    EXPECT_EQ(QFileInfo(root + QStringLiteral("/share/kestrow-program")).symLinkTarget(),
              root + QStringLiteral("/bin/kestrow"));
    // The installed tree is as open as the one it replaced, not the staging folder's 0700.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &info), 0);
    // The test tree is made with 0755, and the staging folder is 0700, so this shows the mode was
    // carried over.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

// Each case fails at a different point. Only the last one passes every check and reaches the swap,
// where the callback makes it fail.
TEST_F(UpgradeInstall, AFailureAtAnyStepLeavesTheWorkingTree) {
    const KeyPair other = MakeKeyPair();
    struct Case {
        const char* what;
        std::vector<UpgradeEntry> entries;
        // This field sets the signing key per case. The install always trusts keys.publicPem.
        QByteArray signingKey;  // empty: no signature file
        bool tamper;
        QString level;
        bool failSwap;
    };
    // A correct 0.2.0 tree that lacks only its program.
    std::vector<UpgradeEntry> noProgram = InstallTree(QStringLiteral("0.2.0"));
    std::erase_if(noProgram, [](const UpgradeEntry& e) { return e.name == QLatin1String("bin/kestrow"); });
    const std::vector<Case> cases = {
        {"unsigned", InstallTree(QStringLiteral("0.2.0")), {}, false, QStringLiteral("020"), false},
        {"tampered", InstallTree(QStringLiteral("0.2.0")), keys.privatePem, true, QStringLiteral("020"),
         false},
        {"other key", InstallTree(QStringLiteral("0.2.0")), other.privatePem, false, QStringLiteral("020"),
         false},
        {"not the offered version", InstallTree(QStringLiteral("0.3.0")), keys.privatePem, false,
         QStringLiteral("020"), false},
        {"no bin/kestrow", noProgram, keys.privatePem, false, QStringLiteral("020"), false},
        {"swap fails once the new tree holds the name", InstallTree(QStringLiteral("0.2.0")), keys.privatePem,
         false, QStringLiteral("020"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's signature, so the unsigned case really has none.
        QFile::remove(archive + QStringLiteral(".sig"));
        ASSERT_TRUE(MakeTar(archive, c.entries));
        if (!c.signingKey.isEmpty()) {
            ASSERT_TRUE(Sign(archive, c.signingKey));
        }
        // One byte appended after signing: the archive no longer matches its signature.
        if (c.tamper) {
            QFile file(archive);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("x");
        }
        bool swapRan = false;
        const upgrade::InstallResult result =
            upgrade::InstallArchive(archive, root, c.level, keys.publicPem, [&] {
                swapRan = true;
                // Even at the worst moment the install folder holds a program that runs.
                EXPECT_EQ(VersionOf(root), "Kestrow 0.2.0\n");
                return !c.failSwap;
            });
        EXPECT_FALSE(result.ok);
        // swapRan matches failSwap: every refusal other than the swap case happens before the swap
        // is reached.
        EXPECT_EQ(swapRan, c.failSwap);
        // The listing covers content, so a rolled-back tree must match byte for byte.
        EXPECT_EQ(TreeListing(root), before);
        EXPECT_EQ(Beside(), QStringList{QStringLiteral("kestrow")});
    }
}

// A user, not root, is needed here. Root would pass the read-only parent, and the roll-back rename
// would succeed.
TEST_F(UpgradeInstall, AnOldTreeThatCannotComeBackIsKept) {
    ASSERT_TRUE(MakeTar(archive, InstallTree(QStringLiteral("0.2.0"))));
    ASSERT_TRUE(Sign(archive, keys.privatePem));
    const QByteArray parent = QFile::encodeName(QFileInfo(root).path());
    upgrade::InstallResult result;
    {
        // The user's rights last only for the installation. The chmod below runs with full rights
        // again.
        AsAUser user;
        // The swap fails and the parent refuses the rename that would undo it.
        result = upgrade::InstallArchive(archive, root, QStringLiteral("020"), keys.publicPem,
                                         [&] { return ::chmod(parent.constData(), 0555) != 0; });
    }
    // The parent gets its mode back before any check can end the test, so later steps and the
    // temporary folder's removal are not stopped by a read-only folder.
    ASSERT_EQ(::chmod(parent.constData(), 0755), 0);
    EXPECT_FALSE(result.ok);
    // The install folder still runs, and the old tree is whole where the failure says.
    EXPECT_EQ(VersionOf(root), "Kestrow 0.2.0\n");
    // The reason ends with "kept at <path>". 8 is the length of "kept at ", so mid() gives the
    // path to the end of the text.
    const qsizetype at = result.why.indexOf(QStringLiteral("kept at "));
    ASSERT_GE(at, 0) << result.why.toStdString();
    const QString kept = result.why.mid(at + 8);
    EXPECT_TRUE(kept.startsWith(QFileInfo(root).path() + QStringLiteral("/.kestrow-"))) << kept.toStdString();
    EXPECT_EQ(VersionOf(kept), "Kestrow 0.1.0\n");
    // A file deep in the tree shows the old tree was kept whole, not only its program.
    EXPECT_TRUE(QFileInfo::exists(kept + QStringLiteral("/libexec/kestrow/quillet")));
}

// Files that an install tree of this program would not hold stop the replacement. A helper that
// only the old version had counts as part of the program and goes with it.
TEST_F(UpgradeInstall, AFolderHoldingMoreThanKestrowIsNotReplaced) {
    ASSERT_TRUE(MakeTar(archive, InstallTree(QStringLiteral("0.2.0"))));
    ASSERT_TRUE(Sign(archive, keys.privatePem));
    struct Case {
        const char* what;
        QString extra;
        bool folder;
        bool installs;
    };
    // Each case adds one file or folder to a fresh 0.1.0 tree. installs says whether the
    // installation still goes ahead.
    const Case cases[] = {
        {"a build folder", QStringLiteral("CMakeCache.txt"), false, false},
        {"another program in bin", QStringLiteral("bin/other-tool"), false, false},
        {"the user's files in a shared prefix", QStringLiteral("share/Trash/files/letter.txt"), false, false},
        {"an empty folder of the prefix", QStringLiteral("include"), true, false},
        {"a helper the new version leaves out", QStringLiteral("libexec/kestrow/old-helper"), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The tree is rebuilt for each case, because a case that installs leaves 0.2.0 behind and
        // every case leaves its extra behind.
        ASSERT_TRUE(QDir(root).removeRecursively());
        ASSERT_TRUE(MakeTree(root, InstallTree(QStringLiteral("0.1.0"))));
        const QString extra = root + QLatin1Char('/') + c.extra;
        if (c.folder) {
            ASSERT_TRUE(QDir().mkpath(extra));
        } else {
            // For a file, its parent folders are made first. Opening it for writing then creates
            // it empty.
            ASSERT_TRUE(QDir().mkpath(QFileInfo(extra).path()));
            QFile file(extra);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        const QString listing = TreeListing(root);
        const upgrade::InstallResult result =
            upgrade::InstallArchive(archive, root, QStringLiteral("020"), keys.publicPem);
        EXPECT_EQ(result.ok, c.installs) << result.why.toStdString();
        if (c.installs) {
            // The old helper is not in the 0.2.0 tree, so after the swap it is gone.
            EXPECT_FALSE(QFileInfo::exists(extra));
        } else {
            EXPECT_EQ(TreeListing(root), listing);
            // section(0, 1) keeps the first two parts of the path. For example,
            // "share/Trash/files/letter.txt" becomes "share/Trash", and "CMakeCache.txt" stays
            // whole. The reason must name that much.
            EXPECT_TRUE(result.why.contains(c.extra.section(QLatin1Char('/'), 0, 1))) << result.why.toStdString();
        }
        EXPECT_EQ(Beside(), QStringList{QStringLiteral("kestrow")});
    }
}

// Each case adds entries to a correct 0.2.0 tree. Unpacking must refuse the archive, and nothing
// may appear at outside.
TEST_F(UpgradeInstall, ArchivesReachingOutOfTheTreeAreRefusedWhole) {
    const QString outside = dir.filePath(QStringLiteral("outside"));
    struct Case {
        const char* what;
        std::vector<UpgradeEntry> added;
    };
    // Each link of a chain stays inside by its own text; followed one after the other they lead out.
    const UpgradeEntry up{UpgradeEntry::Symlink, QStringLiteral("share/up"), ".."};
    // By its text, share/up/.. is share itself. Followed through share/up, which points at the
    // unpack folder, it becomes the unpack folder's parent, so share/out/outside would be
    // dir/outside.
    const UpgradeEntry out{UpgradeEntry::Symlink, QStringLiteral("share/out"), "up/.."};
    const std::vector<Case> cases = {
        {"..", {{UpgradeEntry::File, QStringLiteral("bin/../../../outside"), "evil"}}},
        {"absolute", {{UpgradeEntry::File, outside, "evil"}}},
        {"symlink out", {{UpgradeEntry::Symlink, QStringLiteral("share/out"), "../../outside"}}},
        {"absolute symlink",
         {{UpgradeEntry::Symlink, QStringLiteral("share/out"), QFile::encodeName(outside)}}},
        {"hard link out", {{UpgradeEntry::Hardlink, QStringLiteral("share/out"), "../outside"}}},
        {"chain of links out", {up, out}},
        {"chain of links made in the other order", {out, up}},
        {"file through a chain of links",
         {up, out, {UpgradeEntry::File, QStringLiteral("share/out/outside"), "evil"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UpgradeEntry> entries = InstallTree(QStringLiteral("0.2.0"));
        entries.insert(entries.end(), c.added.begin(), c.added.end());
        ASSERT_TRUE(MakeTar(archive, entries));
        // A fresh unpack folder each time, so what one case left cannot affect the next.
        const QString target = dir.filePath(QStringLiteral("unpack"));
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        QString why;
        // UnpackArchive checks no signature. What is refused here is the content alone.
        EXPECT_FALSE(upgrade::UnpackArchive(archive, target, &why));
        EXPECT_FALSE(why.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(outside));
        // Signed with the trusted key, it still does not touch the install folder.
        ASSERT_TRUE(Sign(archive, keys.privatePem));
        EXPECT_FALSE(upgrade::InstallArchive(archive, root, QStringLiteral("020"), keys.publicPem).ok);
        EXPECT_EQ(TreeListing(root), before);
        EXPECT_EQ(Beside(), QStringList{QStringLiteral("kestrow")});
    }
}

// The signature file belongs to the signed archive. The archive path itself is a pipe, so a second
// read of it gets different bytes. The installation succeeds without bin/unsigned only if the
// bytes it unpacked are the ones it checked.
TEST_F(UpgradeInstall, TheBytesUnpackedAreTheBytesChecked) {
    // A download that changes between the check of its signature and the unpacking: here a pipe that gives
    // the signed archive to its first reader and another archive to the next.
    const QString signedArchive = dir.filePath(QStringLiteral("signed.tar.gz"));
    const QString other = dir.filePath(QStringLiteral("other.tar.gz"));
    ASSERT_TRUE(MakeTar(signedArchive, InstallTree(QStringLiteral("0.2.0"))));
    std::vector<UpgradeEntry> unsignedEntries = InstallTree(QStringLiteral("0.2.0"));
    unsignedEntries.push_back({UpgradeEntry::File, QStringLiteral("bin/unsigned"), "not signed", 0755});
    ASSERT_TRUE(MakeTar(other, unsignedEntries));
    ASSERT_TRUE(Sign(signedArchive, keys.privatePem));
    ASSERT_TRUE(QFile::rename(signedArchive + QStringLiteral(".sig"), archive + QStringLiteral(".sig")));
    // SetUp only named archive, so the pipe can be made at that path.
    ASSERT_EQ(::mkfifo(QFile::encodeName(archive).constData(), 0600), 0);
    // Whether a reader has the pipe open: a writer could then open it without waiting.
    const auto pipeRead = [&] {
        // A non-blocking open for writing fails when no reader has the pipe open, and succeeds at
        // once when one has.
        const int probe = ::open(QFile::encodeName(archive).constData(), O_WRONLY | O_NONBLOCK);
        if (probe >= 0)
            ::close(probe);
        return probe >= 0;
    };
    std::thread feeder([&] {
        for (const QString& source : {signedArchive, other}) {
            QFile in(source);
            if (!in.open(QIODevice::ReadOnly))
                return;
            const QByteArray bytes = in.readAll();
            // The second archive is for the next reader, not for the end of the first one.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Holds back the second archive while the first reader still has the pipe open, for at
            // most 10 s. Otherwise its bytes would follow the first ones to the same reader.
            while (source == other && pipeRead() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Waits for the next reader.
            const int fd = ::open(QFile::encodeName(archive).constData(), O_WRONLY);
            if (fd < 0)
                return;
            // A partial write counts as failure and ends the feeder.
            const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
            ::close(fd);
            if (!written)
                return;
        }
    });
    const upgrade::InstallResult result =
        upgrade::InstallArchive(archive, root, QStringLiteral("020"), keys.publicPem);
    // A reader that takes nothing lets the feeder end when the archive was read only once.
    const int idle = ::open(QFile::encodeName(archive).constData(), O_RDONLY | O_NONBLOCK);
    // The join comes before the close, so the feeder's second open has found its reader by then.
    feeder.join();
    ::close(idle);
    EXPECT_TRUE(result.ok) << result.why.toStdString();
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/bin/kestrow")));
    // bin/unsigned exists only in the second archive.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/bin/unsigned")));
}

// The installation locks the install folder's parent. While another process holds that lock, it
// must neither install nor clear leftovers. Once the lock is free, it clears both and installs.
TEST_F(UpgradeInstall, OneInstallationAtATimeRemovesWhatAnUnfinishedOneLeft) {
    ASSERT_TRUE(MakeTar(archive, InstallTree(QStringLiteral("0.2.0"))));
    ASSERT_TRUE(Sign(archive, keys.privatePem));
    const QString parent = QFileInfo(root).path();
    // A crash after the exchange left the old tree aside; one during the unpacking a partial new tree.
    ASSERT_TRUE(
        MakeTree(parent + QStringLiteral("/.kestrow-new-Ab12Cd"), InstallTree(QStringLiteral("0.1.0"))));
    // The set-aside tree needs no content. The installation only has to remove it.
    ASSERT_TRUE(MakeTree(parent + QStringLiteral("/.kestrow-old-Ef34Gh"), {}));
    {
        // Another installation is running there: this one touches nothing.
        const int other = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(other, 0);
        // flock on the parent folder's descriptor. Closing the descriptor below releases the lock.
        ASSERT_EQ(::flock(other, LOCK_EX), 0);
        EXPECT_FALSE(upgrade::InstallArchive(archive, root, QStringLiteral("020"), keys.publicPem).ok);
        EXPECT_EQ(TreeListing(root), before);
        // Three entries: the install folder and the two leftovers, all untouched.
        EXPECT_EQ(Beside().size(), 3);
        ::close(other);
    }
    ASSERT_TRUE(upgrade::InstallArchive(archive, root, QStringLiteral("020"), keys.publicPem).ok);
    EXPECT_EQ(Beside(), QStringList{QStringLiteral("kestrow")});
}

// The archive and the old tree both hold a 0555 folder with a 0444 file. Without DAC override,
// removing that file needs the folder to be made writable first.
TEST_F(UpgradeInstall, ReadOnlyFoldersInATreeDoNotStayBehind) {
    std::vector<UpgradeEntry> entries = InstallTree(QStringLiteral("0.2.0"));
    entries.push_back({UpgradeEntry::Folder, QStringLiteral("share/doc"), {}, 0555});
    entries.push_back({UpgradeEntry::File, QStringLiteral("share/doc/README"), "read me", 0444});
    ASSERT_TRUE(MakeTar(archive, entries));
    ASSERT_TRUE(Sign(archive, keys.privatePem));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/share/doc")));
    ASSERT_TRUE(QFile(root + QStringLiteral("/share/doc/README")).open(QIODevice::WriteOnly));
    ASSERT_EQ(::chmod(QFile::encodeName(root + QStringLiteral("/share/doc")).constData(), 0555), 0);
    // The listing is taken again because the tree now holds share/doc.
    before = TreeListing(root);
    // The user's rights last to the end of the test, for both installations.
    AsAUser user;
    // Refused after the unpacking: the staging folder goes whole.
    EXPECT_FALSE(upgrade::InstallArchive(archive, root, QStringLiteral("030"), keys.publicPem).ok);
    EXPECT_EQ(TreeListing(root), before);
    EXPECT_EQ(Beside(), QStringList{QStringLiteral("kestrow")});
    // Installed: the old tree goes whole.
    EXPECT_TRUE(upgrade::InstallArchive(archive, root, QStringLiteral("020"), keys.publicPem).ok);
    // The new tree's share/doc/README is the archive's file, not the old one.
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/share/doc/README")));
    EXPECT_EQ(Beside(), QStringList{QStringLiteral("kestrow")});
}

// Outside a private mount namespace the test returns at once and passes without checking anything.
TEST_F(UpgradeInstall, AnInstallFolderTheUserCannotWriteIsNotTouched) {
    if (!testenv::InPrivateMountNamespace())
        return;
    ASSERT_TRUE(MakeTar(archive, InstallTree(QStringLiteral("0.2.0"))));
    ASSERT_TRUE(Sign(archive, keys.privatePem));
    const QString system = dir.filePath(QStringLiteral("usr"));
    ASSERT_TRUE(testenv::MountReadOnlyTmpfs(system.toStdString(), [&] {
        // The 0.1.0 tree is made from the callback given to the mount call, below a folder that
        // then takes no writes.
        ASSERT_TRUE(MakeTree(system + QStringLiteral("/kestrow"), InstallTree(QStringLiteral("0.1.0"))));
    }));
    const QString listing = TreeListing(system);
    const upgrade::InstallResult result =
        upgrade::InstallArchive(archive, system + QStringLiteral("/kestrow"), QStringLiteral("020"), keys.publicPem);
    EXPECT_FALSE(result.ok);
    // notWritable sets a read-only install folder apart from the other failures, which only clear
    // ok.
    EXPECT_TRUE(result.notWritable);
    // The whole system folder is compared, so no staging folder was left beside the install folder
    // either.
    EXPECT_EQ(TreeListing(system), listing);
}

// Three dotted single digits give three digits, and "2.0" is padded to "200". Whitespace around
// the text is ignored. "2.10.0" gives "" because 10 is not one digit, and a single part, letters
// or an empty text give "" too.
TEST(UpgradeVersion, LevelDigitsOfVersionTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"0.1.0", "010"}, {"2.0.1", "201"}, {"2.0", "200"}, {" 1.2.3\n", "123"},
        {"2.10.0", ""},   {"2", ""},        {"a.b.c", ""},  {"", ""}};
    for (const auto& [text, digits] : cases)
        EXPECT_EQ(upgrade::LevelDigits(QString::fromLatin1(text)), QString::fromLatin1(digits)) << text;
}

TEST(UpgradeNews, RtfBecomesParagraphsWithBoldItalicAndEscapes) {
    const QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl\\f0\\fswiss Helvetica;}{\\colortbl;\\red255\\green0\\blue0;}"
        "{\\*\\expandedcolortbl;;}\\f0\\fs24 \\cf0 \\b What's new\\b0\\par\n"
        "Faster \\i uploads\\i0  \\'e0 la carte, \\u8364? and 1 < 2 & \\{ok\\}\\par\n"
        "\\'93Windows\\'94 \\'96 \x80\\par\n"
        "{\\info{\\author someone}}Last\\line line\\par\n"
        "\\bullet  Kestrow\\rquote s \\ldblquote news\\rdblquote  \\endash  here\\par}";
    EXPECT_EQ(upgrade::RtfToHtml(rtf).toStdString(),
              "<p><b>What's new</b></p>"
              "<p>Faster <i>uploads</i> \u00e0 la carte, \u20ac and 1 &lt; 2 &amp; {ok}</p>"
              "<p>\u201cWindows\u201d \u2013 \u20ac</p>"
              "<p>Last<br>line</p>"
              "<p>\u2022 Kestrow\u2019s \u201cnews\u201d \u2013 here</p>");
}

TEST(UpgradeNews, MalformedRtfStillGivesItsText) {
    const std::pair<QByteArray, const char*> cases[] = {
        {"{\\rtf1 a}}}b{{c", "<p>abc</p>"},
        {"{\\rtf1 a\\", "<p>a</p>"},
        {"{\\rtf1 a\\'", "<p>a</p>"},
        {"{\\rtf1 a\\'4", "<p>a</p>"},
        {"{\\rtf1 a\\'zzb}", "<p>ab</p>"},
        {"{\\rtf1 a\\'-1b}", "<p>ab</p>"},
        {"{\\rtf1 \\u \\u- \\u99999999999 a}", "<p>a</p>"},
        {"{\\rtf1 \\uc2147483647 \\u65 bc}", "<p>A</p>"},
        {"{\\rtf1 \\u-10179?\\u-8704?}", "<p>\U0001F600</p>"},
        {"{\\rtf1 a\\bin2 }{{\\rsidtbl \\rsid1;}\\u233{b}}", "<p>a\u00e9b</p>"},
        {QByteArray(100000, '{') + "deep" + QByteArray(100000, '}'), "<p>deep</p>"},
    };
    for (const auto& [rtf, html] : cases)
        EXPECT_EQ(upgrade::RtfToHtml(rtf).toStdString(), html) << rtf.left(60).toStdString();
}

// The new program writes "after" only if the old process's end mark exists when it starts. "after"
// thus shows that kestrow-relaunch waited for that process ID to end.
TEST(UpgradeRelaunch, StartsTheProgramOnlyAfterTheOldProcessHasEnded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ended = dir.filePath(QStringLiteral("old-ended"));
    const QString marker = dir.filePath(QStringLiteral("marker"));
    const QString program = dir.filePath(QStringLiteral("new-kestrow"));
    {
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nif [ -e '" + QFile::encodeName(ended) + "' ]; then echo after > '" +
                   QFile::encodeName(marker) + "'; else echo before > '" + QFile::encodeName(marker) + "'; fi\n");
        // 0x7700 is read, write and execute for owner and user in Qt's permission flags, so the
        // script can run.
        file.setPermissions(QFileDevice::Permissions(0x7700));
    }
    // The old program: it notes its end just before it ends, a moment after the relaunch has started.
    QProcess old;
    old.start(QStringLiteral("/bin/sh"),
              {QStringLiteral("-c"), QStringLiteral("sleep 1; touch \"$0\""), ended});
    ASSERT_TRUE(old.waitForStarted());
    QProcess relaunch;
    relaunch.start(QStringLiteral(KESTROW_RELAUNCH), {program, QString::number(old.processId())});
    ASSERT_TRUE(relaunch.waitForFinished(30000));
    EXPECT_EQ(relaunch.exitCode(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The new program may still be writing when kestrow-relaunch has ended, so the marker is
    // polled for up to 10 s.
    while (!QFileInfo::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "after\n");
    // Reaps the old process, which has ended by now.
    old.waitForFinished();
}

TEST(UpgradeRelaunch, RefusesArgumentsThatAreNoProcess) {
    // No arguments, a process ID that is not a number, and a negative one must each end with exit
    // code 2.
    for (const QStringList& args : {QStringList{}, QStringList{QStringLiteral("/bin/true"), QStringLiteral("x")},
                                    QStringList{QStringLiteral("/bin/true"), QStringLiteral("-3")}}) {
        QProcess relaunch;
        relaunch.start(QStringLiteral(KESTROW_RELAUNCH), args);
        ASSERT_TRUE(relaunch.waitForFinished(10000));
        EXPECT_EQ(relaunch.exitCode(), 2) << args.join(' ').toStdString();
    }
}

} // namespace
