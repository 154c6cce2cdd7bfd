#include "foundation/prefs/NAppHelp.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/util/PasswordScramble.h"
#include "platform/files/FileRefs.h"

#include "testenv/support/TestHome.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

TEST(NAppHelp, BytesToString) {
    struct Case {
        double bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1000, "1000 B"},
        {1001, "1 kB"},
        {1572864, "1.5 MB"},
        {1048576, "1 MB"},
        {1073741824, "1 GB"},
        {1610612736, "1.50 GB"},
        {1.5 * 1099511627776.0, "1.50 TB"},
        {5000.0 * 1099511627776.0, "5000 TB"},
        // Halves go up, whatever the digit before them.
        {2560, "3 kB"},
        {3584, "4 kB"},
        {1310720, "1.3 MB"},
        {1.125 * 1073741824, "1.13 GB"},
        {1.05 * 1073741824, "1 GB"},
        {-1, "-1 B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NAppHelp::BytesToString(c.bytes), QString(c.text)) << c.bytes;
}

TEST(NAppHelp, PermissionCodesAndTexts) {
    struct Case {
        const char* text;
        uint16_t code;
    } cases[] = {
        {"drwxr-xr-x", 0755},
        {"-rwsr-xr-x", 0755},
        {"-rwSr-xr-x", 0655},
        {"-rwxr-x--T", 0750},
        {"drwxrwxrwt", 0777},
        {"-rw-", 0600},
        {"", 0},
        {"-RWEr--r--", 0744},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NAppHelp::GetPermCode(c.text), c.code) << c.text;
    EXPECT_EQ(NAppHelp::GetPermCode(nullptr), 0);

    EXPECT_STREQ(NAppHelp::GetPermString(0xA000 | 0755).data(), "lrwxr-xr-x");
    EXPECT_STREQ(NAppHelp::GetPermString(0x8000 | 0644).data(), "-rw-r--r--");
    EXPECT_STREQ(NAppHelp::GetPermString(0x4000 | 07777).data(), "drwxrwxrwx");
}

TEST(NAppHelp, DatesAndUniqueNames) {
    // One hour past 23:30 UTC is 00:30 of the next day, across a year's end too.
    const QDateTime late(QDate(2026, 12, 31), QTime(23, 30, 15), Qt::UTC);
    EXPECT_EQ(NAppHelp::StandarizedDateTime(late), "00:30 01.01.2027");
    const QDateTime noon(QDate(2026, 3, 5), QTime(12, 4), Qt::UTC);
    EXPECT_EQ(NAppHelp::StandarizedDateTime(noon), "13:04 05.03.2026");
    EXPECT_EQ(NAppHelp::CurrentDateWithZeroSec().time().second(), 0);
    EXPECT_EQ(NAppHelp::CurrentDateWithZeroSec().time().msec(), 0);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]+-[0-9a-f]+$")
                    .match(NAppHelp::CreateUniqueString(QString()))
                    .hasMatch());
    EXPECT_TRUE(NAppHelp::CreateUniqueString("port.").startsWith("port."));
}

TEST(NAppHelp, PathTextsAndProcesses) {
    struct Case {
        const char* path;
        const char* dir;
        const char* file;
    } cases[] = {
        {"/a/b", "/a", "b"}, {"/a/b/", "/a", "b"}, {"/a", "/", "a"}, {"a", "", "a"}, {"/", "/", "/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NAppHelp::CFStringDirName(c.path), c.dir) << c.path;
        EXPECT_EQ(NAppHelp::CFStringFileName(c.path), c.file) << c.path;
    }
    char buf[5];
    EXPECT_TRUE(NAppHelp::NSPathToUnix("/abc", buf, sizeof buf));
    EXPECT_STREQ(buf, "/abc");
    EXPECT_FALSE(NAppHelp::NSPathToUnix("/abcd", buf, sizeof buf));

    // A program under a name no other process on the machine has: a copy of cat, waiting on a pipe.
    const QString name = QStringLiteral("kprobe%1").arg(getpid());
    const QString program = QString::fromStdString(testenv::TemporaryHome()) + "/" + name;
    QFile::remove(program);
    ASSERT_TRUE(QFile::copy("/bin/cat", program));
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    const QByteArray path = QFile::encodeName(program);
    char* argv[] = {const_cast<char*>(path.constData()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, path.constData(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    // glibc's posix_spawn returns once the child runs the new program, so it can be looked up at once.
    EXPECT_EQ(NAppHelp::GetPID(name), child);
    EXPECT_EQ(NAppHelp::GetProcessPath(name), program);
    close(input[1]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(NAppHelp::GetPID("no-such-process-here"), 0);
    EXPECT_EQ(NAppHelp::GetProcessPath("no-such-process-here"), "");
}

TEST(NAppHelp, MachineAndUser) {
    uint32_t address = 0;
    if (NAppHelp::GetMyIPAddress(&address)) {
        EXPECT_NE(ntohl(address) >> 24, 127u);
    }
    setenv("EMAIL", " me@example.org ", 1);
    EXPECT_EQ(NAppHelp::GetUserEmail(), "me@example.org");
    unsetenv("EMAIL");
    EXPECT_EQ(NAppHelp::GetUserEmail(), "");
}

TEST(NAppHelp, TypedReadersRejectOtherTypes) {
    const QVariantMap prefs{{"flag", true},
                            {"num", 7.9},
                            {"text", QString("t")},
                            {"neg", -1},
                            {"cR", 0.5},
                            {"cG", 0.25},
                            {"cB", 1},
                            {"dR", 0.5},
                            {"dG", QString("x")},
                            {"dB", 1},
                            {"plain", QString("pw")},
                            {"old", QString("*") + char('a' ^ 0x3E)}};
    EXPECT_TRUE(NAppHelp::GetBoolFromPrefsOrSetDef(prefs, "flag", false));
    EXPECT_TRUE(NAppHelp::GetBoolFromPrefsOrSetDef(prefs, "text", true));
    EXPECT_FALSE(NAppHelp::GetBoolFromPrefsOrSetDef(prefs, "text", false));
    EXPECT_EQ(NAppHelp::GetIntFromPrefsOrSetDef(prefs, "num", 3), 7);
    EXPECT_EQ(NAppHelp::GetIntFromPrefsOrSetDef(prefs, "text", 3), 3);
    EXPECT_EQ(NAppHelp::GetIntFromPrefsOrSetDef(prefs, "flag", 3), 1);
    EXPECT_EQ(NAppHelp::GetUIntFromPrefsOrSetDef(prefs, "neg", 3), 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(NAppHelp::GetFloatFromPrefsOrSetDef(prefs, "num", 0), 7.9f);
    EXPECT_EQ(NAppHelp::GetStringFromPrefsOrSetDef(prefs, "num", "d"), "d");
    EXPECT_EQ(NAppHelp::GetStringFromPrefsOrSetDef(prefs, "text", "d"), "t");
    EXPECT_TRUE(NAppHelp::GetStringFromPrefsOrSetDef(prefs, "missing", QString()).isNull());
    EXPECT_EQ(NAppHelp::GetColorFromPrefsOrSetDef(prefs, "c", kPrefsBlack), (PrefsColor{0.5f, 0.25f, 1}));
    EXPECT_EQ(NAppHelp::GetColorFromPrefsOrSetDef(prefs, "d", kPrefsWhite), kPrefsWhite);

    std::string scrambled = "secret-m";
    ScramblePasswordBytes(&scrambled);
    QVariantMap withPass = prefs;
    withPass.insert("pass", QString::fromStdString(scrambled));
    EXPECT_EQ(NAppHelp::GetPasswordFromPrefsOrSetDef(withPass, "pass", "d"), "secret-m");
    EXPECT_EQ(NAppHelp::GetPasswordFromPrefsOrSetDef(withPass, "plain", "d"), "pw");
    EXPECT_EQ(NAppHelp::GetPasswordFromPrefsOrSetDef(withPass, "old", "d"), "a");
    EXPECT_EQ(NAppHelp::GetPasswordFromPrefsOrSetDef(withPass, "num", "d"), "d");
}

TEST(NAppHelp, FoldersInPreferences) {
    const QString folder = QString::fromStdString(testenv::TemporaryHome()) + "/spec-folder";
    QDir().mkpath(folder);
    QVariantMap prefs{{"gone", folder + "-missing"}, {"oldN", QString("name")}, {"oldV", -1}, {"oldP", 42}};
    FSSpec spec;
    QString full;
    EXPECT_FALSE(NAppHelp::GetSpecFromPrefs(prefs, &spec, "missing", &full));
    EXPECT_FALSE(NAppHelp::GetSpecFromPrefs(prefs, &spec, "gone", &full));

    FSSpec disks;
    disks.vRefNum = kDisksViewRefNum;
    ASSERT_TRUE(NAppHelp::SetSpecIntoPrefs(&prefs, disks, "disks"));
    spec.vRefNum = 5;
    EXPECT_TRUE(NAppHelp::GetSpecFromPrefs(prefs, &spec, "disks", &full));
    EXPECT_EQ(spec.vRefNum, kDisksViewRefNum);
    EXPECT_EQ(full, NAppHelp::LocalizedText("MsgDisksView"));

    FSSpec real;
    ASSERT_EQ(FSMakeFSSpec(QFile::encodeName(QFileInfo(folder).path()).constData(), "spec-folder", &real),
              noErr);
    ASSERT_TRUE(NAppHelp::SetSpecIntoPrefs(&prefs, real, "here"));
    EXPECT_EQ(prefs.value("here").toString(), folder);
    ASSERT_TRUE(NAppHelp::GetSpecFromPrefs(prefs, &spec, "here", &full));
    EXPECT_EQ(spec.name, "spec-folder");
    EXPECT_EQ(full, folder);

    // The older form still reads, but names no folder path here.
    EXPECT_TRUE(NAppHelp::GetSpecFromPrefs(prefs, &spec, "old", nullptr));
    EXPECT_EQ(spec.name, "name");
    EXPECT_FALSE(NAppHelp::GetSpecFromPrefs(prefs, &spec, "old", &full));
    NAppHelp::RemoveOldSpecFormat(&prefs, "old");
    EXPECT_FALSE(prefs.contains("oldN") || prefs.contains("oldV") || prefs.contains("oldP"));
}

TEST(NAppHelp, ApplicationFoldersAndDropletIndex) {
    const QString home = QString::fromStdString(testenv::TemporaryHome());
    EXPECT_EQ(NAppHelp::MainAppSuppFolder(), home + "/.local/share/Kestrow");
    EXPECT_EQ(NAppHelp::GetKESTWorkFolder(), NAppHelp::MainAppSuppFolder());
    EXPECT_EQ(NAppHelp::ApplicationSupportFolder(), NAppHelp::MainAppSuppFolder());
    EXPECT_EQ(NAppHelp::MainCacheFolder(), home + "/.cache/Kestrow");
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(NAppHelp::MainAppSuppFolder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_TRUE(NAppHelp::SaveDroplet("abc#", "x-kestrow://server/7", "/pub"));
    ASSERT_TRUE(NAppHelp::SaveDroplet("def#", "x-kestrow://server/8", "/in"));
    QString id, folder;
    ASSERT_TRUE(NAppHelp::LoadDropletEntry("abc#", &id, &folder));
    EXPECT_EQ(id, "x-kestrow://server/7");
    EXPECT_EQ(folder, "/pub");
    EXPECT_FALSE(NAppHelp::LoadDropletEntry("zzz#", &id, &folder));
    ASSERT_TRUE(NAppHelp::SaveDroplet("empty#", "", "/"));
    EXPECT_FALSE(NAppHelp::LoadDropletEntry("empty#", &id, &folder));
    EXPECT_TRUE(QFileInfo(NAppHelp::MainAppSuppFolder() + "/Kestrow ScriptIdx.plist").isFile());
    ASSERT_EQ(stat(QFile::encodeName(NAppHelp::DropletIndexPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(NAppHelp, DamagedDropletIndexIsSetAside) {
    ASSERT_TRUE(NAppHelp::SaveDroplet("old#", "x-kestrow://server/1", "/old"));
    const QString path = NAppHelp::DropletIndexPath();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray cut = file.readAll().chopped(file.size() / 3);
    ASSERT_TRUE(file.resize(cut.size()));
    file.close();

    ASSERT_TRUE(NAppHelp::SaveDroplet("new#", "x-kestrow://server/2", "/new"));
    QString id, folder;
    EXPECT_TRUE(NAppHelp::LoadDropletEntry("new#", &id, &folder));
    const QStringList aside =
        QDir(QFileInfo(path).path())
            .entryList({QStringLiteral("Kestrow ScriptIdx.plist.corrupt-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(path).path() + QLatin1Char('/') + aside[0]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), cut);
    QFile::remove(path);
    QFile::remove(kept.fileName());
}

// A missing download folder is made, as a desktop makes it; one that cannot be made gives way to the desktop.
TEST(NAppHelp, DownloadFolderIsMadeOrFallsBackToExistingFolders) {
    const QString home = QString::fromStdString(testenv::TemporaryHome());
    const QString path = home + "/dl-prefs/Kestrow.plist";
    const QString userDirs = home + "/.config/user-dirs.dirs";
    UserDefaults defaults(path);
    defaults.SetObject("Prefs", QVariantMap{{"DefDownPath", home + "/no-such-folder"}});
    QFile::remove(userDirs);
    QDir(home + "/Downloads").removeRecursively();
    QDir(home + "/Desktop").removeRecursively();
    NPrefs p(defaults);
    EXPECT_EQ(p.DefDownPath(), home + "/Downloads");
    EXPECT_TRUE(QFileInfo(home + "/Downloads").isDir());
    QDir().mkpath(home + "/Desktop");
    EXPECT_EQ(p.DefDownPath(), home + "/Downloads"); // an existing stored folder stays

    // The user's download folder lies below a file.
    QFile blocker(home + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    QFile dirs(userDirs);
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/blocker/Downloads\"\n");
    dirs.close();
    p.SetDefDownPath(home + "/gone");
    EXPECT_EQ(p.DefDownPath(), home + "/Desktop");
    QDir(home + "/Desktop").removeRecursively();
    p.SetDefDownPath(home + "/gone");
    EXPECT_EQ(p.DefDownPath(), "");
    QFile::remove(userDirs);
    blocker.remove();
}

// The desktop's handlers come from xdg-mime reading the user's mimeapps.list.
TEST(NAppHelp, DesktopHandlersFromTheUsersMimeApps) {
    if (QStandardPaths::findExecutable("xdg-mime").isEmpty())
        GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
    for (const char* var :
         {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        unsetenv(var);
    const QString home = QString::fromStdString(testenv::TemporaryHome());
    QDir().mkpath(home + "/.local/share/applications");
    const auto write = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write(home + "/.config/mimeapps.list",
          "[Default "
          "Applications]\ntext/plain=org.example.Editor.desktop\nx-scheme-handler/ftp=kestrow.desktop\n");
    for (const char* id : {"org.example.Editor", "kestrow"})
        write(home + "/.local/share/applications/" + id + ".desktop",
              QByteArray("[Desktop Entry]\nType=Application\nName=") + id + "\nExec=true\n");

    EXPECT_TRUE(NAppHelp::IsCurrentAppFTPHelper());
    UserDefaults defaults(home + "/editor-prefs/Kestrow.plist");
    NPrefs prefs(defaults);
    EXPECT_EQ(prefs.Editor(), "org.example.Editor.desktop");
    EXPECT_EQ(prefs.Editor2(), "org.example.Editor.desktop");
    prefs.SetEditor("/usr/bin/vi");
    EXPECT_EQ(prefs.Editor(), "/usr/bin/vi");

    write(home + "/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/ftp=other.desktop\n");
    EXPECT_FALSE(NAppHelp::IsCurrentAppFTPHelper());
}
