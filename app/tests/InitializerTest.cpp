// Start-up: the column check, the launch modes, the product folders, the periodic clean-up, the askpass
// program and the open-file limit, with HOME and the XDG folders in the test's temporary home.
#include "app/NInitializer.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/folders/SpecialFolders.h"
#include "window/NMain.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

namespace {

// Builds a layout whose keys are "XCol<n>Id", pairing columns[i] with ids[i]; for example
// Columns({0, 3}, {"a", "b"}) gives XCol0Id=a and XCol3Id=b. ids needs at least as many entries as
// columns, because ids.at(i) is read for each one.
QVariantMap Columns(const QList<int>& columns, const QList<QString>& ids) {
    QVariantMap layout;
    for (int i = 0; i < columns.size(); ++i)
        layout.insert(QStringLiteral("XCol%1Id").arg(columns.at(i)), ids.at(i));
    return layout;
}

// A layout the check rejects is removed from the defaults, not repaired; the last step shows that
// an absent key stays absent and is not created.
TEST(InitializerTest, TransferColumnsAreKeptOnlyWithNineDifferentIds) {
    const QList<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        QVariantMap layout;
        bool kept;
    } cases[] = {
        {"nine different", Columns(all, {"a", "b", "c", "d", "e", "f", "g", "h", "i"}), true},
        {"two equal", Columns(all, {"a", "b", "c", "d", "e", "f", "g", "b", "i"}), false},
        {"no XCol8Id", Columns({0, 1, 2, 3, 4, 5, 6, 7}, {"a", "b", "c", "d", "e", "f", "g", "h"}), false},
        // The walk stops at the first missing number: ids after the gap are not compared.
        {"gap before an equal id", Columns({0, 1, 3, 8}, {"a", "b", "a", "a"}), true},
    };
    // The defaults live in a plist inside a temporary folder, so these cases never touch the
    // standard defaults file.
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("d.plist")));
    // All cases share one defaults object; each SetObject overwrites TMBrowser, so a layout
    // removed in one case cannot affect the next.
    for (const Case& c : cases) {
        defaults.SetObject(QStringLiteral("TMBrowser"), c.layout);
        NInitializer::CheckTransferColumns(defaults);
        EXPECT_EQ(defaults.ObjectForKey(QStringLiteral("TMBrowser")).isValid(), c.kept) << c.name;
    }
    defaults.RemoveObject(QStringLiteral("TMBrowser"));
    NInitializer::CheckTransferColumns(defaults);
    EXPECT_FALSE(defaults.ObjectForKey(QStringLiteral("TMBrowser")).isValid());
}

// The table shows KEST_WDGT, even set to an empty value, giving the widget mode whatever KEST_CRON
// holds; without it only "1" means scheduled. The call also has side effects: an unset KEST_CRON
// becomes "0", a set one is left as it was, and KEST_WDGT is always removed.
TEST(InitializerTest, LaunchModeComesFromTheEnvironment) {
    struct Case {
        const char* cron; // null: not set
        bool widget;
        int mode;
        const char* cronAfter;
    } cases[] = {
        {nullptr, false, NInitializer::kLaunchNormal, "0"},
        {"1", false, NInitializer::kLaunchScheduled, "1"},
        {"2", false, NInitializer::kLaunchNormal, "2"},
        {"", false, NInitializer::kLaunchNormal, ""},
        {"1", true, NInitializer::kLaunchWidget, "1"},
        {nullptr, true, NInitializer::kLaunchWidget, "0"},
    };
    for (const Case& c : cases) {
        if (c.cron != nullptr)
            setenv("KEST_CRON", c.cron, 1);
        else
            unsetenv("KEST_CRON");
        if (c.widget)
            setenv("KEST_WDGT", "", 1);
        else
            unsetenv("KEST_WDGT");
        // The message prints the cron value, or "unset", followed by the widget flag, so a failing
        // row can be told apart.
        EXPECT_EQ(NInitializer::LaunchModeFromEnvironment(), c.mode) << (c.cron ? c.cron : "unset") << c.widget;
        // KEST_CRON must exist after every call, even when the case began with it unset.
        ASSERT_NE(std::getenv("KEST_CRON"), nullptr);
        EXPECT_STREQ(std::getenv("KEST_CRON"), c.cronAfter);
        // KEST_WDGT never survives the call, whether it was set or not.
        EXPECT_EQ(std::getenv("KEST_WDGT"), nullptr);
    }
    // The call always leaves KEST_CRON set, so it is cleared here for the tests that follow.
    unsetenv("KEST_CRON");
}

// CreareBDFolder must turn a plain file at the support folder's path into a folder, while a cache
// folder that already exists keeps what it holds.
TEST(InitializerTest, ProductFoldersReplaceAFileOfTheirName) {
    const QString support = QString::fromStdString(UserApplicationSupportFolder()) + QStringLiteral("/Kestrow");
    const QString cache = QString::fromStdString(UserCachesFolder()) + QStringLiteral("/Kestrow");
    // Clears any folder that earlier tests left there. Only the parent is then created, so the
    // file can be written at the folder's own path.
    QDir(support).removeRecursively();
    QDir().mkpath(QFileInfo(support).path());
    QFile file(support);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a folder");
    file.close();
    // A folder that is there already keeps what it holds.
    QDir().mkpath(cache + QStringLiteral("/KESTROWDB"));
    QFile kept(cache + QStringLiteral("/KESTROWDB/store"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();

    NInitializer::CreareBDFolder();

    EXPECT_TRUE(QFileInfo(support).isDir());
    EXPECT_TRUE(QFileInfo(cache + QStringLiteral("/KESTROWDB")).isDir());
    // The surviving store file shows that KESTROWDB was left in place, not removed and made again.
    EXPECT_TRUE(QFileInfo::exists(cache + QStringLiteral("/KESTROWDB/store")));
}

// RemoveOldBDFiles takes "now" as an argument, and ClearDate2 records the last clean-up. With no
// date stored, the first call only records it; 19 days later nothing happens; 21 days later the
// date moves and the "trace." files go.
TEST(InitializerTest, TraceFilesGoAtMostEveryTwentyDays) {
    UserDefaults& defaults = UserDefaults::Standard();
    // With ClearDate2 removed, the first call below runs as though no clean-up ever happened.
    defaults.RemoveObject(QStringLiteral("ClearDate2"));
    // The cache folder must exist before the trace files can be written into it.
    NMain::CreateCacheFolders();
    const QString cache = QString::fromStdString(UserCachesFolder()) + QStringLiteral("/Kestrow");
    const auto makeTraces = [&] {
        // Only "trace.1" and "trace.x.txt" are expected to go; "Trace.2" stays, so the name match
        // is case-sensitive, and "keep" shows that other files are left alone.
        for (const char* name : {"trace.1", "trace.x.txt", "Trace.2", "keep"}) {
            QFile file(cache + QLatin1Char('/') + QLatin1String(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    };
    const auto present = [&] {
        return QDir(cache).entryList(QDir::Files, QDir::Name);
    };
    makeTraces();
    // A fixed UTC instant keeps the day arithmetic independent of the clock and the time zone.
    const QDateTime first = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    NMain main;

    main.RemoveOldBDFiles(first);
    EXPECT_EQ(defaults.ObjectForKey(QStringLiteral("ClearDate2")).toDateTime(), first);
    EXPECT_EQ(present().size(), 4);

    main.RemoveOldBDFiles(first.addDays(19));
    EXPECT_EQ(defaults.ObjectForKey(QStringLiteral("ClearDate2")).toDateTime(), first);
    EXPECT_EQ(present().size(), 4);

    main.RemoveOldBDFiles(first.addDays(21));
    EXPECT_EQ(defaults.ObjectForKey(QStringLiteral("ClearDate2")).toDateTime(), first.addDays(21));
    EXPECT_EQ(present(), (QStringList{QStringLiteral("Trace.2"), QStringLiteral("keep")}));
}

// AskpassProgram gets the executable's path and argv[0], and returns libexec/kestrow/quillet of
// the same install prefix only if that file is executable; otherwise it returns an empty string.
// KESTROW_PROGRAM and QUILLET_PATH are defined by the build.
TEST(InitializerTest, AskpassIsQuilletOfTheInstallOrNothing) {
    // The build tree has the installed layout.
    EXPECT_EQ(NInitializer::AskpassProgram(QStringLiteral(KESTROW_PROGRAM), QString()),
              QFileInfo(QStringLiteral(QUILLET_PATH)).absoluteFilePath());

    // A temporary prefix copies the install layout, with bin/kestrow beside
    // libexec/kestrow/quillet. Only bin's folder is made: the program file itself never exists.
    QTemporaryDir prefix;
    const QString program = prefix.filePath(QStringLiteral("bin/kestrow"));
    const QString quillet = prefix.filePath(QStringLiteral("libexec/kestrow/quillet"));
    QDir().mkpath(QFileInfo(program).path());
    QDir().mkpath(QFileInfo(quillet).path());
    // The build's Quillet is copied in and made executable by its owner, so it qualifies.
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUILLET_PATH), quillet));
    QFile::setPermissions(quillet, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(NInitializer::AskpassProgram(program, QStringLiteral("kestrow")), quillet);
    // The executable's own path unknown: argv[0] of the same install.
    EXPECT_EQ(NInitializer::AskpassProgram(QString(), program), quillet);
    // Not executable: nothing, never the program itself.
    QFile::setPermissions(quillet, QFile::ReadOwner | QFile::WriteOwner);
    // With the execute bit gone the result is empty, even though both arguments name the program.
    EXPECT_EQ(NInitializer::AskpassProgram(program, program), QString());
    // An argv[0] outside any install that holds a Quillet gives nothing.
    EXPECT_EQ(NInitializer::AskpassProgram(QString(), QStringLiteral("/usr/bin/other")), QString());
}

TEST(InitializerTest, StartWritesItsKeysAndTheEnvironment) {
    UserDefaults& defaults = UserDefaults::Standard();
    // Version is preset to 3, so reading 200 afterwards shows that start-up overwrote it.
    defaults.SetObject(QStringLiteral("Version"), 3);
    // SSH_ASKPASS is preset to /bin/false, so the check below shows that start-up replaced an
    // existing value.
    setenv("SSH_ASKPASS", "/bin/false", 1);
    unsetenv("KEST_CRON");
    // Taken one second early, to leave slack for a stored start date that is not exact to the
    // moment.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    // argv[0] ends in the UTF-8 bytes of "é", so the stored LastStartPath shows how argv[0] is
    // decoded.
    char argv0[] = "/nowhere/bin/kestrow-\xc3\xa9";
    char* argv[] = {argv0, nullptr};

    EXPECT_TRUE(NInitializer::InitializeMain(1, argv));

    EXPECT_EQ(defaults.IntegerForKey(QStringLiteral("Version")), 200);
    EXPECT_EQ(defaults.StringForKey(QStringLiteral("LastStartPath")), QStringLiteral("/nowhere/bin/kestrow-\u00e9"));
    EXPECT_GE(defaults.ObjectForKey(QStringLiteral("LastStartDate")).toDateTime(), before);
    // This test program sits in the build tree's layout too, so the build's Quillet is found.
    ASSERT_NE(std::getenv("SSH_ASKPASS"), nullptr);
    // Canonical paths are compared, so a relative or linked path to the same Quillet still
    // matches.
    EXPECT_EQ(QFileInfo(QString::fromLocal8Bit(std::getenv("SSH_ASKPASS"))).canonicalFilePath(),
              QFileInfo(QStringLiteral(QUILLET_PATH)).canonicalFilePath());
    EXPECT_STREQ(std::getenv("KEST_CRON"), "0");
    EXPECT_TRUE(NMain::Shared()->iDidFinishLaunchingObserved);
    // Written to the file, not only kept in memory.
    UserDefaults reread(defaults.FilePath());
    EXPECT_EQ(reread.IntegerForKey(QStringLiteral("Version")), 200);
    // Frees the shared NMain left by InitializeMain, and returns SIGTERM and SIGINT to their
    // default handling for the rest of the test program.
    NMain::Shared()->Dealloc();
    unsetenv("KEST_CRON");
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
}

// The test is skipped when the hard limit is below 2048, because the 2048 case could not be set.
TEST(InitializerTest, OpenFileLimitIsRaisedButNeverLowered) {
    struct rlimit original {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max != RLIM_INFINITY && original.rlim_max < 2048)
        GTEST_SKIP() << "hard limit of open files below 2048";
    struct Case {
        rlim_t soft;
        rlim_t expected;
    } cases[] = {{256, 1024}, {1024, 1024}, {2048, 2048}};
    for (const Case& c : cases) {
        // Each case starts from the original limits and changes only the soft one.
        struct rlimit limit = original;
        limit.rlim_cur = c.soft;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
        NMain::RaiseOpenFileLimit();
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
        EXPECT_EQ(limit.rlim_cur, c.expected) << c.soft;
        EXPECT_EQ(limit.rlim_max, original.rlim_max);
    }
    // Puts back the limits the test program started with.
    setrlimit(RLIMIT_NOFILE, &original);
}

// Each row gives a version id, a kernel release and the number expected. The "10.x" rows have an
// empty kernel release; the other two rows give a kernel release, one of them with no version id.
TEST(InitializerTest, SystemVersionNumber) {
    struct Case {
        const char* versionId;
        const char* kernel;
        long value;
    } cases[] = {
        {"10.6", "", 0x1060}, {"10.9", "", 0x1090}, {"10.10", "", 0x1110},
        {"12", "6.1.0-18-amd64", 0x610}, {"", "5.15.2", 0x615},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NMain::OSVersionFrom(QString::fromUtf8(c.versionId), QString::fromUtf8(c.kernel)), c.value)
            << c.versionId << " " << c.kernel;
}

} // namespace

namespace {

// Links named like the product's folders or like trace files lead out of the data and cache folders: what
// they lead to is never removed, and a link that does not lead to a folder gives way to one.
TEST(InitializerTest, LinksNamedLikeProductFoldersOrTraceFilesLeaveTheirTargetsAlone) {
    // A folder outside the product folders holds a file, plus a subfolder containing a trace-named
    // file. If any removal followed a link, one of these would disappear.
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString outsideFolder = outside.filePath("folder");
    const QString outsideFile = outside.filePath("file");
    QDir().mkpath(outsideFolder);
    for (const QString& path : {outsideFile, outsideFolder + QStringLiteral("/trace.inner")}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString support = QString::fromStdString(UserApplicationSupportFolder()) + QStringLiteral("/Kestrow");
    const QString cache = QString::fromStdString(UserCachesFolder()) + QStringLiteral("/Kestrow");
    // A link to a folder stays a link and counts as the folder. A link to a file, or to a missing
    // target, is replaced by a real folder. No target is ever removed.
    const struct {
        QString target; // a missing target leaves the link dangling
        bool staysLink;
    } cases[] = {{outsideFolder, true}, {outsideFile, false}, {outside.filePath("gone"), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        // The previous case may have left either a link or a real folder at this path, so both
        // kinds of removal are tried.
        QFile::remove(support);
        QDir(support).removeRecursively();
        QDir().mkpath(QFileInfo(support).path());
        // The link is put where the support folder belongs.
        ASSERT_TRUE(QFile::link(c.target, support));
        NInitializer::CreareBDFolder();
        EXPECT_TRUE(QFileInfo(support).isDir());
        EXPECT_EQ(QFileInfo(support).isSymLink(), c.staysLink);
        // The targets must outlive every case.
        EXPECT_TRUE(QFileInfo::exists(outsideFile));
        EXPECT_TRUE(QFileInfo::exists(outsideFolder + QStringLiteral("/trace.inner")));
    }
    QFile::remove(support);

    // The cache's trace clean-up: links and a folder named like trace files.
    UserDefaults& defaults = UserDefaults::Standard();
    // The cache folder is created first, so the trace-named links and the folder can be made
    // inside it.
    NMain::CreateCacheFolders();
    // Two links and a real folder, all named like trace files.
    ASSERT_TRUE(QFile::link(outsideFile, cache + QStringLiteral("/trace.file-link")));
    ASSERT_TRUE(QFile::link(outsideFolder, cache + QStringLiteral("/trace.folder-link")));
    QDir().mkpath(cache + QStringLiteral("/trace.folder"));
    QFile inner(cache + QStringLiteral("/trace.folder/kept"));
    ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
    inner.close();
    const QDateTime first = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    // ClearDate2 is set to a known instant, so the call 21 days later runs the clean-up.
    defaults.SetObject(QStringLiteral("ClearDate2"), first);
    NMain main;
    main.RemoveOldBDFiles(first.addDays(21));
    // The link to a file no longer stands as a link, yet the file it led to still exists.
    EXPECT_FALSE(QFileInfo(cache + QStringLiteral("/trace.file-link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outsideFile));
    EXPECT_TRUE(QFileInfo::exists(outsideFolder + QStringLiteral("/trace.inner")));
    // A real folder named like a trace file is not emptied.
    EXPECT_TRUE(QFileInfo::exists(cache + QStringLiteral("/trace.folder/kept")));
    // Removes what the clean-up left, so later tests start without it.
    QFile::remove(cache + QStringLiteral("/trace.folder-link"));
    QDir(cache + QStringLiteral("/trace.folder")).removeRecursively();
}

} // namespace
