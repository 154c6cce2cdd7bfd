/*
 * Tests the preference store against real property-list files, each in a folder of its own. An
 * NPrefs reads a UserDefaults when it is made, gives typed getters and setters, and writes changes
 * back after one turn of the main loop, on Save(), or when it ends. The latest live instance is
 * NPrefs::Shared(), and the Prefs* bridge functions give the same values as its getters. The tests
 * seed a file, run one or more NPrefs over it, then read the file directly to see what was
 * written. Some tests spawn this same binary to run a disabled child test, so that a second
 * process or a killed process uses the same file.
 */
#include "foundation/prefs/NPrefs.h"
#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/PrefsBridges.h"
#include "foundation/util/PasswordScramble.h"
#include "platform/defaults/PropertyList.h"

#include "testenv/support/ChildProcess.h"
#include "testenv/support/TestHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The process environment, copied into the spawned child's environment so that it also gets
// KESTROW_PREFS_FILE.
extern char** environ;

namespace {

// Counts the paths made in this process. Together with the pid it keeps paths apart across the
// parent and the children it spawns.
int gFileCounter = 0;

// The folder is not created here. The tests rely on the store making it, and one test checks its
// mode.
QString FreshDefaultsPath() {
    const QString dir = QString::fromStdString(testenv::TemporaryHome()) +
                        QStringLiteral("/prefs-%1-%2").arg(getpid()).arg(++gFileCounter);
    return dir + QStringLiteral("/Kestrow/Kestrow.plist");
}

// The name a table entry is stored under in the "Prefs" map, for example Key(kPrefLineEnd) is
// "LineEnd".
QString Key(EPrefKey k) {
    return QString::fromLatin1(kPrefsTable[k].key);
}

// A value other than the default for every key of the table, as the user defaults would hold it.
QVariantMap NonDefaultPrefs() {
    // Each case below picks, by the entry's kind, a value that differs from the default. Some keys
    // are then overridden at the end because the derived value would not be a valid one.
    QVariantMap prefs;
    for (int k = 0; k < kPrefKeyCount; ++k) {
        const PrefKeyInfo& info = kPrefsTable[k];
        const QString key = QString::fromLatin1(info.key);
        switch (info.kind) {
        case EPrefKind::Flag:
            // A flag is stored as 0 or 1, the opposite of its default.
            prefs.insert(key, info.defaultNumber ? 0 : 1);
            break;
        case EPrefKind::Int:
            // Seven above the default, so run1 reads back the stored number, such as 19.0 for the
            // left font size.
            prefs.insert(key, static_cast<int>(info.defaultNumber) + 7);
            break;
        case EPrefKind::UInt:
            prefs.insert(key, qint64(0x41424344));
            break;
        case EPrefKind::String:
        case EPrefKind::Url:
            // For example "v-CssExt"; each string differs from every other key's string.
            prefs.insert(key, QStringLiteral("v-") + key);
            break;
        case EPrefKind::Password: {
            // Scrambled the way the store keeps passwords, so reading gives back the plain text:
            // run1 expects "pw-m-AnonPass".
            std::string s = "pw-m-" + key.toStdString();
            ScramblePasswordBytes(&s);
            prefs.insert(key, QString::fromStdString(s));
            break;
        }
        case EPrefKind::Color:
            // Written through the same helper the store uses. After a write, the file holds the
            // colour under key + "R" and sibling keys.
            NAppHelp::SetColorToPrefs(&prefs, PrefsColor{0.25f, 0.5f, 0.75f}, key);
            break;
        }
    }
    // Default + 7 is not a valid line end; 1 is valid and differs from the default of 2.
    prefs.insert(Key(kPrefLineEnd), 1);
    // 5000 << 19 = 2 621 440 000 bytes, which is above 2^31 - 1.
    prefs.insert(Key(kPrefMinSegmentSize), 5000); // beyond what 32 bits of bytes could hold
    return prefs;
}

// Reads the file without UserDefaults, giving only the "Prefs" sub-map. EXPECT rather than ASSERT
// means a failed read yields an empty map, and later checks then fail.
QVariantMap ReadPrefsFile(const QString& path) {
    QVariant root;
    EXPECT_TRUE(ReadPropertyListFile(path, &root)) << path.toStdString();
    return root.toMap().value(QStringLiteral("Prefs")).toMap();
}

} // namespace

// Run 1 reads a file holding a non-default value for every key, changes some through setters and writes it
// back; run 2 (a fresh read of the file) sees every value, and writing again changes nothing.
TEST(NPrefs, EveryKeySurvivesOneRunIntoTheNext) {
    const QString path = FreshDefaultsPath();
    const QVariantMap fixture = NonDefaultPrefs();
    const QString folderL = QString::fromStdString(testenv::TemporaryHome()) + QStringLiteral("/left");
    const QString folderR = QString::fromStdString(testenv::TemporaryHome()) + QStringLiteral("/right");
    QDir().mkpath(folderL);
    QDir().mkpath(folderR);
    {
        UserDefaults seed(path);
        seed.SetObject("Prefs", fixture);
        // The left folder goes under "CurrDirR" and the right one under "CurrDir"; the
        // CurrDirSpecL/R checks below depend on this crossing.
        seed.SetObject("MainWnd", QVariantMap{{"CurrDirR", folderL}, {"CurrDir", folderR}});
        // Both are stored false; IgnoreDate defaults to true, so reading false shows the stored
        // value was taken.
        seed.SetObject("Synchro", QVariantMap{{"IgnoreDate", false}, {"SubDirs", false}});
        // The file must be on disk before an NPrefs reads it.
        ASSERT_TRUE(seed.Synchronize());
    }
    {
        UserDefaults defaults(path);
        NPrefs run1(defaults);
        // Making an NPrefs makes it the shared instance.
        EXPECT_EQ(NPrefs::Shared(), &run1);
        EXPECT_TRUE(run1.ShowHidden());
        EXPECT_EQ(run1.AnonPass(), "pw-m-AnonPass");
        EXPECT_EQ(run1.TxtCre(), 0x41424344u);
        EXPECT_EQ(run1.LinkColor(), (PrefsColor{0.25f, 0.5f, 0.75f}));
        // The stored count is shifted left by 19, so 5000 becomes 2 621 440 000 without any 32-bit
        // overflow.
        EXPECT_EQ(run1.MinSegmentSize(), int64_t(5000) << 19);
        EXPECT_EQ(run1.LBrwsFontSize(), 19.0f);
        EXPECT_EQ(run1.CurrDirSpecL().name, "left");
        EXPECT_EQ(run1.CurrDirSpecR().name, "right");
        EXPECT_FALSE(run1.IgnoreDate());
        run1.SetShowPer(false);
        run1.SetAnonPass(QStringLiteral("mm@x"));
        // The third value, 9, is written as given, but the next read turns it into 1.
        run1.SetSynchroCombosM(2, 0, 9, 1);
        run1.SetProxy("proxy", "pu", "pp", 3);
        // 14.7 reaches the file as 14 and reads back as 14.0; kPrefsBlue becomes LocalTColor.
        run1.SetLBrwsFont("Mono", 14.7f, kPrefsBlue);
    }
    // The block's end destroyed run1. That cleared the shared instance and saved run1's changes,
    // with no turn of the main loop in between.
    EXPECT_EQ(NPrefs::Shared(), nullptr);
    const QVariantMap afterRun1 = ReadPrefsFile(path);
    // Saving keeps every key, including those the setters never touched.
    for (int k = 0; k < kPrefKeyCount; ++k) {
        const PrefKeyInfo& info = kPrefsTable[k];
        const QString key = QString::fromLatin1(info.key);
        if (info.kind == EPrefKind::Color)
            EXPECT_TRUE(afterRun1.contains(key + "R")) << info.key;
        else
            EXPECT_TRUE(afterRun1.contains(key)) << info.key; // not-saved keys keep the file's value
    }
    EXPECT_EQ(afterRun1.value("SegSize6").toInt(), 5000);
    EXPECT_EQ(afterRun1.value("FontSize").toInt(), 14);
    EXPECT_EQ(afterRun1.value("SynchroCombo3M").toInt(), 9);
    // The password is stored scrambled behind a '$' prefix, never as "mm@x".
    EXPECT_TRUE(afterRun1.value("AnonPass").toString().startsWith('$'));

    // This instance lives past run2, so the file can be compared once run2 has ended.
    UserDefaults defaults(path);
    {
        NPrefs run2(defaults);
        EXPECT_FALSE(run2.ShowPer());
        EXPECT_TRUE(run2.ShowHidden());
        EXPECT_EQ(run2.AnonPass(), "mm@x");
        int32_t c[4];
        run2.SynchroCombosM(&c[0], &c[1], &c[2], &c[3]);
        // The 9 written by run1 comes back as 1.
        EXPECT_EQ(std::vector<int32_t>(c, c + 4), (std::vector<int32_t>{2, 0, 1, 1}));
        QString host, user, pass;
        int32_t method = 0;
        run2.GetProxy(&host, &user, &pass, &method);
        EXPECT_EQ(host + user + pass, "proxypupp");
        EXPECT_EQ(method, 3);
        EXPECT_EQ(run2.LBrwsFontName(), "Mono");
        EXPECT_EQ(run2.LBrwsFontSize(), 14.0f);
        EXPECT_EQ(run2.LocalTColor(), kPrefsBlue);
        EXPECT_EQ(run2.CurrDirSpecL().name, "left");
        EXPECT_EQ(run2.CurrDirSpecR().name, "right");
        EXPECT_FALSE(run2.SubDirs());
        for (int k = 0; k < kPrefKeyCount; ++k) {
            // Every flag the setters did not touch still holds the fixture's value.
            if (kPrefsTable[k].kind == EPrefKind::Flag &&
                !(kPrefsTable[k].keep & (kPrefSavedAsOne | kPrefNotSaved)) && k != kPrefShowPer &&
                k != kPrefCtCSsl) {
                // ShowPer was changed by a setter, and CtCSSL and flags saved as one or not saved
                // are excluded. Every other flag must equal the fixture's value.
                EXPECT_EQ(afterRun1.value(Key(EPrefKey(k))).toInt(), fixture.value(Key(EPrefKey(k))).toInt())
                    << kPrefsTable[k].key;
            }
        }
    }
    // Run2 changed nothing, so its write leaves the file as run1 wrote it.
    EXPECT_EQ(ReadPrefsFile(path), afterRun1);
    QVariant root;
    ASSERT_TRUE(ReadPropertyListFile(path, &root));
    // The folder entries outside "Prefs" are kept unchanged.
    EXPECT_EQ(root.toMap().value("MainWnd").toMap().value("CurrDirR").toString(), folderL);
    EXPECT_EQ(root.toMap().value("MainWnd").toMap().value("CurrDir").toString(), folderR);
}

// A defaults file cut short (a full disk, a crash of another program) holds every setting the user has:
// a start and a quit keep it beside the new file instead of replacing it with defaults.
// An instance made for a moment while another is in use (to read one value) leaves that one shared when it
// ends, in whatever order the instances end.
TEST(NPrefs, TheInstanceMadeLastAndStillAliveIsShared) {
    UserDefaults defaults(FreshDefaultsPath());
    {
        NPrefs first(defaults);
        {
            // The newest live instance is shared while it exists.
            NPrefs moment(defaults);
            EXPECT_EQ(NPrefs::Shared(), &moment);
        }
        // When it ends, sharing returns to the instance still alive.
        EXPECT_EQ(NPrefs::Shared(), &first);
        auto second = std::make_unique<NPrefs>(defaults);
        auto third = std::make_unique<NPrefs>(defaults);
        // Ending an instance that is not the newest leaves the newest one shared.
        second.reset();
        EXPECT_EQ(NPrefs::Shared(), third.get());
        third.reset();
        EXPECT_EQ(NPrefs::Shared(), &first);
    }
    EXPECT_EQ(NPrefs::Shared(), nullptr);
}

TEST(NPrefs, CutDefaultsFileIsKeptBesideTheNewOne) {
    const QString path = FreshDefaultsPath();
    {
        UserDefaults seed(path);
        seed.SetObject("Prefs", NonDefaultPrefs());
        ASSERT_TRUE(seed.Synchronize());
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The final third of the bytes is dropped: for example a 900-byte file keeps its first 600.
    const QByteArray cut = file.readAll().chopped(file.size() / 3);
    ASSERT_TRUE(file.resize(cut.size()));
    file.close();
    {
        UserDefaults defaults(path);
        NPrefs run(defaults);
        // The fixture stores ShowHidden as 1. Reading false shows that the cut file gave no values
        // and defaults were used.
        EXPECT_FALSE(run.ShowHidden());
        run.SetShowHidden(true);
    }
    // Exactly one file kept aside, named after the defaults file, holding the cut bytes unchanged.
    const QStringList aside =
        QDir(QFileInfo(path).path()).entryList({QStringLiteral("Kestrow.plist.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(path).path() + QLatin1Char('/') + aside[0]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), cut);
    EXPECT_EQ(ReadPrefsFile(path).value("ShowHidden").toInt(), 1);
}

TEST(NPrefs, ConversionsWhileReadingAndWriting) {
    struct Case {
        const char* key;
        QVariant stored;
        const char* what;
    };
    const QString path = FreshDefaultsPath();
    {
        UserDefaults seed(path);
        // Mostly values the store converts on reading or on writing; DefActionFor and CtCPort are
        // plain stored values.
        seed.SetObject("Prefs", QVariantMap{{"LineEnd", 3},
                                            {"SynchroCombo3SL", 7},
                                            {"OnStartup", 0},
                                            {"SegSize6", 100},
                                            {"ShowHidden", QString("YES")},
                                            {"CssExt", QString("*.less")},
                                            {"MacNewsAdded", 0},
                                            {"v3Started", 0},
                                            {"CtCSSL", false},
                                            {"CtCPass", QString("$") + QString::fromStdString([] {
                                                            // The stored form is '$' followed by the scrambled
                                                            // bytes after the first; it reads back as "ctc".
                                                            std::string s = "ctc";
                                                            ScramblePasswordBytes(&s);
                                                            return s.substr(1);
                                                        }())},
                                            {"DefActionFor", QString("*.zip")},
                                            {"CtCPort", 4000}});
        seed.Synchronize();
    }
    UserDefaults defaults(path);
    {
        NPrefs p(defaults);
        // An out-of-range 3 reads as CR and is written back as 1.
        EXPECT_EQ(p.LineEnd(), kLineEndCR);
        int32_t c[4];
        p.SynchroCombosSL(&c[0], &c[1], &c[2], &c[3]);
        // 7 reads as 1, but the file keeps 7.
        EXPECT_EQ(c[2], 1);
        // 0 reads as 1 and is written as 2.
        EXPECT_EQ(p.OnStartup(), 1);
        // 100 << 19 = 52 428 800; the file keeps the unshifted 100.
        EXPECT_EQ(p.MinSegmentSize(), 52428800);
        EXPECT_FALSE(p.ShowHidden()); // a string under a flag key counts as absent
        // The "*." is dropped, leaving "less".
        EXPECT_EQ(p.CssExt(), "less");
        // Stored false but read as true; the file keeps false.
        EXPECT_TRUE(p.CtCSsl());
        EXPECT_EQ(p.CtCPass(), "ctc");
        EXPECT_EQ(p.CtCPort(), 4000);
        EXPECT_EQ(p.DefActionFor(), "*.zip");
        // Not-saved settings last until the application quits.
        p.SetDefActionFor("*.tar");
        // This is not written: the file still holds 4000 afterwards.
        p.SetCtCPort(5000);
        EXPECT_EQ(p.DefActionFor(), "*.tar");
    }
    const QVariantMap after = ReadPrefsFile(path);
    EXPECT_EQ(after.value("LineEnd").toInt(), 1);
    EXPECT_EQ(after.value("SynchroCombo3SL").toInt(), 7);
    EXPECT_EQ(after.value("OnStartup").toInt(), 2);
    EXPECT_EQ(after.value("SegSize6").toInt(), 100);
    // Both are stored 0 and come out 1 after the write.
    EXPECT_EQ(after.value("MacNewsAdded").toInt(), 1);
    EXPECT_EQ(after.value("v3Started").toInt(), 1);
    EXPECT_EQ(after.value("DefActionFor").toString(), "*.zip");
    EXPECT_EQ(after.value("CtCPort").toInt(), 4000);
    EXPECT_EQ(after.value("CtCSSL").toBool(), false);
    // A missing key also gives "" here, so this holds whether the key is absent or empty.
    EXPECT_EQ(after.value("TMUploadServer7").toString(), "");
}

TEST(NPrefs, DefaultsOfAnEmptyStore) {
    UserDefaults defaults(FreshDefaultsPath());
    // Fills the store with registered defaults before any NPrefs exists, readable through the
    // plain key getters.
    NPrefs::Initialize(defaults);
    EXPECT_EQ(defaults.IntegerForKey("OnStartup"), 2);
    EXPECT_TRUE(defaults.BoolForKey("showDemo"));
    EXPECT_FALSE(defaults.BoolForKey("kestrowLaunchedAlready"));
    NPrefs p(defaults);
    EXPECT_EQ(p.LineEnd(), kLineEndLF);
    // The bridge functions report the same values as p.
    EXPECT_TRUE(PrefsUnixLineEnds());
    // 100 << 19 = 52 428 800, the same number the bridge returns below.
    EXPECT_EQ(p.MinSegmentSize(), 100 << 19);
    EXPECT_TRUE(p.QuitOnLast());
    EXPECT_EQ(p.AsText(), kDefaultAsText);
    EXPECT_EQ(p.LastSel(), "*");
    EXPECT_EQ(p.RemoteBColor(), kPrefsLightGrey);
    EXPECT_EQ(p.HiddenColor(), kPrefsSystemGrey);
    EXPECT_EQ(p.AnonPass(), kDefaultAnonPass);
    EXPECT_EQ(p.TxtTyp(), 0x54455854u);
    EXPECT_EQ(p.ThSep(), ' ');
    EXPECT_EQ(p.DecSep(), '.');
    EXPECT_EQ(p.ByteUnitChar(), 'B');
    EXPECT_EQ(p.CurrDirSpecL().vRefNum, kDisksViewRefNum);
    EXPECT_TRUE(p.IgnoreDate());
    EXPECT_EQ(p.MaxNumOfAutoTransfer(), 5);
    EXPECT_EQ(p.SplitLeftView(), -2);
    XString text;
    PrefsAnonPass(&text);
    EXPECT_TRUE(text == kDefaultAnonPass);
    PrefsDefActionFor(&text);
    EXPECT_TRUE(text == "*.sit *.dmg");
    PrefsAsText(&text);
    EXPECT_TRUE(text == kDefaultAsText);
    EXPECT_EQ(PrefsMinSegmentSize(), 52428800);
    EXPECT_FALSE(PrefsKeepLinkTargetInName());
}

TEST(NPrefs, SeparatorsFromTheUserDefaults) {
    UserDefaults defaults(FreshDefaultsPath());
    // These keys sit at the top level of the store, outside "Prefs".
    defaults.SetObject("NSDecimalSeparator", QString(","));
    // A no-break space followed by "x". The checks below expect a plain space, with the "x" not
    // used.
    defaults.SetObject("NSThousandsSeparator", QString(QChar(0xA0)) + "x");
    NPrefs p(defaults);
    EXPECT_EQ(p.DecSep(), ',');
    EXPECT_EQ(p.ThSep(), ' ');
    EXPECT_EQ(PrefsThSep(), ' ');
}

TEST(NPrefs, ChangeBitsOnlyForRealChanges) {
    UserDefaults defaults(FreshDefaultsPath());
    NPrefs p(defaults);
    // Setting a value equal to the current one raises no refresh bit.
    p.SetShowHidden(false); // the default: no change
    EXPECT_EQ(p.Refresh(), 0);
    // The same colour as the default also raises none.
    p.SetHiddenColor(kPrefsSystemGrey);
    EXPECT_EQ(p.Refresh(), 0);
    p.SetShowHidden(true);
    EXPECT_EQ(p.Refresh(), kRefreshLocal);
    p.SetEditor("other");
    // An editor change needs both the local pane and the path display refreshed.
    EXPECT_EQ(p.Refresh(), kRefreshLocal | kRefreshPathDisplay);
    // Setting the same name, size and colour raises no font bit.
    p.SetRBrwsFont(p.RBrwsFontName(), p.RBrwsFontSize(), p.RemoteTColor());
    EXPECT_EQ(p.Refresh() & kRefreshRemoteFont, 0);
    p.SetRBrwsFont(p.RBrwsFontName(), 30, p.RemoteTColor());
    // A size change raises the remote font bit and the remote pane bit.
    EXPECT_EQ(p.Refresh() & (kRefreshRemoteFont | kRefreshRemote), kRefreshRemoteFont | kRefreshRemote);
    p.SetCtCAllow(true);
    EXPECT_NE(p.Refresh() & kRefreshCtCPermission, 0);
    // The bit is raised while the value itself stays false.
    EXPECT_FALSE(p.CtCAllow());
}

TEST(NPrefs, SetterWritesTheFileWithinOneTurnOfTheMainLoop) {
    const QString path = FreshDefaultsPath();
    UserDefaults defaults(path);
    NPrefs p(defaults);
    p.SetShowHidden(true);
    p.SetCol4(true);
    // Setters only schedule the write; nothing is on disk yet.
    EXPECT_FALSE(QFile::exists(path));
    // One turn of the main loop writes both changes.
    QCoreApplication::processEvents();
    ASSERT_TRUE(QFile::exists(path));
    const QVariantMap prefs = ReadPrefsFile(path);
    EXPECT_EQ(prefs.value("ShowHidden").toInt(), 1);
    // SetCol4 is stored under "ColKind".
    EXPECT_EQ(prefs.value("ColKind").toInt(), 1);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(QFile::encodeName(QFileInfo(path).path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The child half of the next test: sets, lets the main loop turn once, says so, and waits to be killed.
TEST(NPrefs, ATextSetToNoneLeavesTheFileAndStaysNoneInTheNextRun) {
    const QString path = FreshDefaultsPath();
    {
        UserDefaults defaults(path);
        NPrefs p(defaults);
        p.SetTMUploadPath("/uploads");
        // Save writes at once, without the main loop.
        ASSERT_TRUE(p.Save());
        EXPECT_EQ(ReadPrefsFile(path).value("TMUploadPath").toString(), "/uploads");
        // A null text removes the key instead of storing an empty string.
        p.SetTMUploadPath(QString());
        ASSERT_TRUE(p.Save());
        EXPECT_FALSE(ReadPrefsFile(path).contains("TMUploadPath"));
    }
    UserDefaults defaults(path);
    NPrefs next(defaults);
    EXPECT_TRUE(next.TMUploadPath().isEmpty());
}

TEST(NPrefs, DISABLED_ChildSetsAndWaitsForKill) {
    // Set by the parent test when it spawns this one.
    const QString path = QFile::decodeName(qgetenv("KESTROW_PREFS_FILE"));
    ASSERT_FALSE(path.isEmpty());
    UserDefaults defaults(path);
    auto* prefs = new NPrefs(defaults); // never destroyed: the process dies first
    prefs->SetShowHidden(true);
    prefs->SetAnonPass("killed-m");
    // Clearing the right folder; the parent then expects the disks view.
    prefs->SetCurrDirSpecR(nullptr);
    // This turn of the main loop writes the file before the parent is told "ready".
    QCoreApplication::processEvents();
    std::printf("ready\n");
    // Standard output is a pipe here, so without the flush "ready" could stay buffered and the
    // parent would wait forever.
    std::fflush(stdout);
    char c;
    // Keeps the child alive until it is killed; the read returns 0 only if the parent closes the
    // pipe.
    while (read(STDIN_FILENO, &c, 1) != 0) {
    }
}

TEST(NPrefs, SetterChangeSurvivesKill9) {
    const QString path = FreshDefaultsPath();
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard input reads from toChild and standard output writes to fromChild; the
    // parent's ends are closed there.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    // Appended to a copy of the parent's environment, so the child gets everything else unchanged.
    env.push_back("KESTROW_PREFS_FILE=" + path.toStdString());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    // Runs only the child test, which gtest would skip as disabled without the second flag.
    std::string filter = "--gtest_filter=NPrefs.DISABLED_ChildSetsAndWaitsForKill";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), disabled.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the child's ends here lets the read below see end-of-file if the child dies early.
    close(toChild[0]);
    close(fromChild[1]);

    std::string out;
    char buf[256];
    ssize_t n;
    // Reads until "ready" arrives or the pipe closes.
    while (out.find("ready\n") == std::string::npos && (n = read(fromChild[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ASSERT_NE(out.find("ready\n"), std::string::npos) << out;
    // SIGKILL runs no destructor, so only the write made after the main loop turn can hold the
    // child's changes.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    close(toChild[1]);
    close(fromChild[0]);

    // A fresh read of the file the killed child wrote.
    UserDefaults after(path);
    NPrefs p(after);
    EXPECT_TRUE(p.ShowHidden());
    EXPECT_EQ(p.AnonPass(), "killed-m");
    EXPECT_EQ(p.CurrDirSpecR().vRefNum, kDisksViewRefNum);
}

// The child half of the next test: reads the preferences, says so, and once told changes one key of its own
// and ends, saving them as the program does at its quit.
TEST(NPrefs, DISABLED_ChildReadsThenChangesItsOwnKey) {
    const QString path = QFile::decodeName(qgetenv("KESTROW_PREFS_FILE"));
    ASSERT_FALSE(path.isEmpty());
    UserDefaults defaults(path);
    {
        // The child's snapshot is taken here, before the parent saves.
        NPrefs prefs(defaults);
        // Tells the parent that the child has read the file.
        ASSERT_TRUE(testenv::WriteAll(STDOUT_FILENO, "read\n"));
        char go = 0;
        // Blocks until the parent has saved and sends one byte.
        ASSERT_EQ(read(STDIN_FILENO, &go, 1), 1);
        // The only change this child makes; the block's end saves it over a file it read before
        // the parent's save.
        prefs.SetQuitOnLast(false);
    }
}

TEST(NPrefs, TwoWritersStartedBeforeEachOthersSaveKeepBothChanges) {
    // Covers both a missing file and an existing one at the start.
    for (const bool fileAtStart : {false, true}) {
        SCOPED_TRACE(fileAtStart ? "a file at the start" : "no file at the start");
        const QString path = FreshDefaultsPath();
        if (fileAtStart) {
            UserDefaults seed(path);
            // Both are the opposite of what the two processes will set.
            seed.SetObject("Prefs", QVariantMap{{Key(kPrefShowHidden), 0}, {Key(kPrefQuitOnLast), 1}});
            ASSERT_TRUE(seed.Synchronize());
        }
        testenv::ChildTest other;
        std::string error;
        ASSERT_TRUE(other.Start("NPrefs.DISABLED_ChildReadsThenChangesItsOwnKey",
                                {{"KESTROW_PREFS_FILE", path.toStdString()}}, &error))
            << error;
        // The child's read must happen before this process writes.
        ASSERT_TRUE(other.WaitForLine("read")) << other.Said();
        {
            UserDefaults defaults(path);
            NPrefs prefs(defaults);
            prefs.SetShowHidden(true);
            prefs.SetAnonPass("kept-a");
            // Saved before the child is let go, so the child's snapshot is out of date.
            ASSERT_TRUE(prefs.Save());
        }
        // Lets the child set its key and end.
        ASSERT_TRUE(other.Tell());
        int status = 0;
        ASSERT_TRUE(other.Wait(&status));
        // Zero means every assertion in the child passed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testenv::DescribeStatus(status);

        UserDefaults after(path);
        NPrefs p(after);
        // Both the parent's changes and the child's survive, so neither save dropped the other's
        // keys.
        EXPECT_TRUE(p.ShowHidden());
        EXPECT_EQ(p.AnonPass().toStdString(), "kept-a");
        EXPECT_FALSE(p.QuitOnLast());
    }
}

// Engine threads read through the bridges while the main thread sets; the thread sanitizer build checks that
// no read races a write.
TEST(NPrefs, BridgesReadWhileMainThreadSets) {
    UserDefaults defaults(FreshDefaultsPath());
    // On the heap, as in the application: a fresh lock at a fresh address.
    auto prefs = std::make_unique<NPrefs>(defaults);
    NPrefs& p = *prefs;
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            XString pass;
            while (!stop.load()) {
                PrefsAnonPass(&pass);
                // A reader must see one whole value at a time, never a mix of two.
                EXPECT_TRUE(pass == "a-long-password-value-one" || pass == "b" || pass == kDefaultAnonPass);
                (void)PrefsShowHidden();
                (void)PrefsMinSegmentSize();
                reads.fetch_add(1);
            }
        });
    // Sets until the readers have had their share of the time, however the threads are scheduled.
    for (int i = 0; i < 2000 || reads.load() < 2000; ++i) {
        p.SetAnonPass(i % 2 ? "a-long-password-value-one" : "b");
        p.SetShowHidden(i % 2);
        p.SetMinSegmentSize(int64_t(i) << 19);
    }
    stop = true;
    for (auto& w : workers)
        w.join();
    EXPECT_GT(reads.load(), 0);
    // Lets the writes scheduled by the setters run while prefs still exists.
    QCoreApplication::processEvents();
}

// The computer-to-computer home folder defaults to the user's public-share folder of the desktop.
TEST(NPrefs, SharedFolderIsThePublicShareFolder) {
    const QString home = QString::fromStdString(testenv::TemporaryHome());
    // The folder named in the user's desktop folder settings, written into the temporary home's
    // config below.
    QDir().mkpath(home + "/Shared Stuff");
    QFile dirs(home + "/.config/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_PUBLICSHARE_DIR=\"$HOME/Shared Stuff\"\n");
    dirs.close();
    UserDefaults defaults(FreshDefaultsPath());
    NPrefs p(defaults);
    EXPECT_EQ(p.CtCHomeDir(), home + "/Shared Stuff");
    // Removed so later tests in the same home do not see it.
    QFile::remove(home + "/.config/user-dirs.dirs");
}

TEST(NPrefs, LineEndKeepsOnlyCrOrLf) {
    const std::pair<QVariant, int> cases[] = {
        {0, 1}, {1, 1}, {2, 2}, {3, 1}, {-1, 1}, {QString("2"), 2}, {QVariant(), 2}};
    for (const auto& [stored, want] : cases) {
        UserDefaults defaults(FreshDefaultsPath());
        // An invalid QVariant stands for a key that is not stored at all.
        if (stored.isValid())
            defaults.SetObject("Prefs", QVariantMap{{"LineEnd", stored}});
        NPrefs p(defaults);
        EXPECT_EQ(p.LineEnd(), want) << stored.toString().toStdString();
        // The bridge reports Unix line ends only when the value is 2.
        EXPECT_EQ(PrefsUnixLineEnds(), want == kLineEndLF);
    }
}
