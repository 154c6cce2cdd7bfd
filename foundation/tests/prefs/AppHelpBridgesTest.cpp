#include "foundation/prefs/AppHelpBridges.h"
#include "foundation/prefs/NAppHelp.h"

#include "testenv/support/TestHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
CFStringRef Str(const QString& s) {
    return CFStringCreateWithQString(s);
}
QString Take(CFStringRef s) {
    const QString text = CFStringGetQString(s);
    if (s)
        CFRelease(s);
    return text;
}
} // namespace

TEST(AppHelpBridges, PathStrings) {
    struct Case {
        const char* path;
        const char* last;
        const char* parent;
    } cases[] = {{"/a/b.txt", "b.txt", "/a"}, {"/a/", "a", "/"}, {"rel", "rel", ""}};
    for (const Case& c : cases) {
        CFStringRef p = Str(c.path);
        EXPECT_EQ(Take(NSStringLastPathComponent(p)), c.last) << c.path;
        EXPECT_EQ(Take(NSStringByDeletingLastPathComponent(p)), c.parent) << c.path;
        CFRelease(p);
    }
    CFStringRef base = Str("/a/"), name = Str("b");
    EXPECT_EQ(Take(NSStringByAppendingPathComponent(base, name)), "/a/b");
    CFRelease(base);
    CFRelease(name);
    CFStringRef remote = Str("/pub/dir/");
    EXPECT_EQ(Take(NSStringLastRemotePathComponent(remote, 1)), "dir");
    CFRelease(remote);
    EXPECT_EQ(NSStringLastPathComponent(nullptr), nullptr);
}

TEST(AppHelpBridges, FoldersMadeAndRemoved) {
    const QString root = QString::fromStdString(testenv::TemporaryHome()) + "/bridge-tree";
    CFStringRef deep = Str(root + "/a/b/c");
    ASSERT_TRUE(CreateDirectoryAtPath(deep));
    EXPECT_TRUE(CreateDirectoryAtPath(deep)); // already there
    QFile f(root + "/a/b/c/file");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    CFStringRef top = Str(root);
    EXPECT_TRUE(RemoveItemAtPath(top));
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_FALSE(RemoveItemAtPath(top));
    CFRelease(top);
    CFRelease(deep);

    EXPECT_EQ(Take(AppHelpMainCacheFolder()),
              QString::fromStdString(testenv::TemporaryHome()) + "/.cache/Kestrow");
    char buf[64];
    CFStringRef p = Str("/x/y");
    EXPECT_TRUE(AppHelpNSPathToUnix(p, buf, sizeof buf));
    EXPECT_STREQ(buf, "/x/y");
    EXPECT_EQ(Take(AppHelpCFStringDirName(p)), "/x");
    EXPECT_EQ(Take(AppHelpCFStringFileName(p)), "y");
    CFRelease(p);
}

TEST(AppHelpBridges, SpecsInPreferences) {
    QVariantMap prefs;
    FSSpec disks;
    disks.vRefNum = kDisksViewRefNum;
    CFStringRef name = Str("CurrDir");
    ASSERT_TRUE(AppHelpSetSpecIntoPrefs(&prefs, &disks, name));
    FSSpec back;
    back.vRefNum = 3;
    CFStringRef full = nullptr;
    ASSERT_TRUE(AppHelpGetSpecFromPrefs(prefs, &back, name, &full));
    EXPECT_EQ(back.vRefNum, kDisksViewRefNum);
    EXPECT_EQ(Take(full), "Disks");
    CFRelease(name);
}

TEST(AppHelpBridges, PermissionsSizesAndSounds) {
    EXPECT_EQ(AppHelpGetPermCode("-rwxr-x---"), 0750);
    EXPECT_STREQ(AppHelpGetPermString(0x4000 | 0750).data(), "drwxr-x---");
    XString size;
    BrowserConvertSizeToXString(1073741824, &size);
    EXPECT_TRUE(size == "1 GB");

    const QString folder = QString::fromStdString(testenv::TemporaryHome()) + "/sounds";
    QDir().mkpath(folder + "/theme/stereo");
    QDir().mkpath(folder + "/.hidden");
    for (const QString& file : {folder + "/theme/stereo/bell.oga", folder + "/theme/stereo/.secret.oga",
                                folder + "/.hidden/x.oga", folder + "/theme/readme.txt"}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const auto sounds = NAppHelp::SystemSounds(folder);
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].name, "bell");
    EXPECT_EQ(sounds[0].path, folder + "/theme/stereo/bell.oga");
}
