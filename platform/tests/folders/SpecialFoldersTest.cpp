/*
 * Tests for finding the user's special folders and mounted volumes. They cover the XDG base
 * folders and their defaults, the download and desktop folders read from user-dirs.dirs, a private
 * per-user temporary folder, and the parsing and filtering of a mountinfo listing. ScopedEnv
 * changes one environment variable for a scope and then restores or removes it, so tests that set
 * XDG_* or TMPDIR do not leak into later tests. The lookups are expected to read the environment
 * and files again at each call, and the tests change them between calls.
 */
#include "platform/folders/SpecialFolders.h"
#include "platform/folders/MountPoints.h"
#include "testenv/support/TestHome.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into old_ because the string getenv returned may not survive a
        // later setenv or unsetenv.
        if (const char* old = std::getenv(name))
            old_ = old, hadOld_ = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (hadOld_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the caller's pointer is kept, so the name must outlive the object, as string literals
    // do.
    const char* name_;
    std::string old_;
    bool hadOld_ = false;
};

TEST(SpecialFolders, XdgBaseFoldersAndTheirDefaults) {
    const std::string home = testenv::TemporaryHome();
    EXPECT_EQ(UserCachesFolder(), home + "/.cache");
    EXPECT_EQ(UserApplicationSupportFolder(), home + "/.local/share");
    {
        // A trailing slash is dropped from an absolute XDG_CACHE_HOME, while a relative
        // XDG_DATA_HOME is ignored in favour of the default under home.
        ScopedEnv cache("XDG_CACHE_HOME", "/somewhere/cache/");
        ScopedEnv data("XDG_DATA_HOME", "relative/is/ignored");
        EXPECT_EQ(UserCachesFolder(), "/somewhere/cache");
        EXPECT_EQ(UserApplicationSupportFolder(), home + "/.local/share");
    }
    // The inner scope has already restored the earlier settings, and removing the variable brings
    // back the default under home.
    ScopedEnv cache("XDG_CACHE_HOME", nullptr);
    EXPECT_EQ(UserCachesFolder(), home + "/.cache");
}

TEST(SpecialFolders, UserDirsFileLines) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n", "/h/Dl"},
        {"# comment\n  XDG_DOWNLOAD_DIR=\"/data/in coming/\"\r\n", "/data/in coming"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/h/b"}, // last one holds
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", ""},                                    // disabled
        {"XDG_DOWNLOAD_DIR=\"$HOMEx/y\"\n", ""},
        {"XDG_DOWNLOAD_DIR=relative\n", ""},
        {"XDG_DOWNLOAD_DIRX=\"/x\"\n", ""},
        {"XDG_DOWNLOAD_DIR=\"/q\\\"x\"\n", "/q\"x"},
        {"", ""},
    };
    // With home /h, "$HOME/Dl" gives /h/Dl, comments, leading spaces, CRLF and a trailing slash
    // are dropped, and the last line for a key wins. "$HOME/" alone gives an empty result,
    // "$HOMEx" is not expanded, unquoted or relative values and longer keys give nothing, and a
    // backslash escapes a quote.
    for (const Case& c : cases)
        EXPECT_EQ(UserDirFromText(c.text, "XDG_DOWNLOAD_DIR", "/h"), c.expected) << c.text;
}

TEST(SpecialFolders, DownloadsAndDesktopFromUserDirsWithFallback) {
    const std::string home = testenv::TemporaryHome();
    const std::string file = home + "/.config/user-dirs.dirs";
    // Removing user-dirs.dirs first makes both lookups fall back to Downloads and Desktop under
    // home.
    unlink(file.c_str());
    EXPECT_EQ(UserDownloadsFolder(), home + "/Downloads");
    EXPECT_EQ(UserDesktopFolder(), home + "/Desktop");
    // Each key is read on its own, with $HOME expanded for the desktop folder and an absolute path
    // taken as given for downloads.
    std::ofstream(file) << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOWNLOAD_DIR=\"/srv/dl\"\n";
    EXPECT_EQ(UserDownloadsFolder(), "/srv/dl");
    EXPECT_EQ(UserDesktopFolder(), home + "/Schreibtisch");
    unlink(file.c_str());
}

TEST(SpecialFolders, TemporaryFolderIsPrivateAndRefusesAPlantedOne) {
    const std::string base = testenv::TemporaryHome() + "/tmpbase";
    mkdir(base.c_str(), 0777);
    ScopedEnv tmp("TMPDIR", base.c_str());
    const std::string folder = UserTemporaryFolder();
    // The folder is TMPDIR plus a fixed prefix and the user id, created as a real folder with mode
    // 0700.
    ASSERT_EQ(folder, base + "/kestrow-" + std::to_string(getuid()));
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Loosened permissions of our own folder are tightened again.
    chmod(folder.c_str(), 0777);
    EXPECT_EQ(UserTemporaryFolder(), folder);
    lstat(folder.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A symbolic link planted in its place is refused.
    rmdir(folder.c_str());
    // A link in the folder's place makes the call return an empty string rather than where the
    // link points.
    ASSERT_EQ(symlink("/", folder.c_str()), 0);
    EXPECT_EQ(UserTemporaryFolder(), "");
    unlink(folder.c_str());

    // So is a folder of another user (only root can make one for the test).
    if (getuid() == 0) {
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        // A folder owned by another user id is refused even though its mode is 0700.
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_EQ(UserTemporaryFolder(), "");
        rmdir(folder.c_str());
    }
}

TEST(MountPoints, ParseSkipsPseudoAndSystemMountsAndDecodesEscapes) {
    const std::string text = "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
                             "23 1 0:22 / /sys rw - sysfs sysfs rw\n"
                             "25 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                             "26 25 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
                             "27 25 8:17 / /media/My\\040Disk ro,nosuid master:2 - vfat /dev/sdb1 ro\n"
                             "28 25 0:50 / /mnt/share rw - nfs4 srv:/export rw\n"
                             "29 25 0:51 / /run/user/1000 rw - tmpfs tmpfs rw\n"
                             "30 25 8:33 / /run/media/me/STICK rw - exfat /dev/sdc1 rw\n"
                             "31 25 8:2 / /mnt/share rw - ext4 /dev/sda2 rw\n" // mounted over the NFS share
                             "32 25 0:52 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
                             "garbage line\n";
    // The proc, sysfs, cgroup2 and both tmpfs lines are dropped along with the garbage line. \040
    // decodes to a space, ro sets readOnly, and the ext4 mount over /mnt/share replaces the NFS
    // entry, leaving 4 entries in listing order.
    const std::vector<MountPoint> mounts = ParseMountInfo(text);
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[0].path, "/");
    EXPECT_EQ(mounts[0].fsType, "ext4");
    EXPECT_EQ(mounts[0].source, "/dev/sda1");
    EXPECT_FALSE(mounts[0].readOnly);
    EXPECT_EQ(mounts[1].path, "/media/My Disk");
    EXPECT_TRUE(mounts[1].readOnly);
    EXPECT_EQ(mounts[2].path, "/run/media/me/STICK");
    EXPECT_EQ(mounts[3].path, "/mnt/share");
    EXPECT_EQ(mounts[3].fsType, "ext4");
    EXPECT_FALSE(mounts[3].remote);
    EXPECT_TRUE(IsRemoteFileSystem("nfs4"));
    EXPECT_TRUE(IsRemoteFileSystem("fuse.sshfs"));
    EXPECT_FALSE(IsRemoteFileSystem("ext4"));
}

TEST(MountPoints, RealListHoldsTheRootFolderAndOnlyFolders) {
    const std::vector<MountPoint> mounts = ListMountPoints();
    bool root = false;
    for (const MountPoint& m : mounts) {
        root = root || m.path == "/";
        struct stat st {};
        // Remote mounts skip the stat check, so an unreachable server cannot fail the test.
        if (!m.remote) {
            ASSERT_EQ(stat(m.path.c_str(), &st), 0) << m.path;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << m.path;
        }
        EXPECT_FALSE(IsPseudoFileSystem(m.fsType)) << m.path;
    }
    EXPECT_TRUE(root);
}

} // namespace
