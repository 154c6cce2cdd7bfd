// The privileged operations against a real polkitd that knows the program's policy (app/tests/WithPolkit.sh
// runs these tests as root; elsewhere they are skipped): root is always authorized, and the tool runs through
// pkexec under its own action.
#include "app/NSApplication+KestAuth.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every test here is skipped unless KESTROW_TEST_POLKIT is set and the effective user is root.
class KestAuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("KESTROW_TEST_POLKIT") == nullptr || geteuid() != 0)
            GTEST_SKIP() << "needs root and a polkitd with the program's policy (WithPolkit.sh)";
    }
};

TEST_F(KestAuthTest, RootIsAuthorizedToSeeAPassword) {
    EXPECT_TRUE(KestAuth::IsUserAuthorized());
}

// PerformSuperCommand takes a mode ("1" owner, "2" group), a path and an id; it returns 0 on
// success and -1 on failure. The cases run in order on the same file, so each expected ownership
// includes the changes made by earlier rows. For example, after "group" the file is (uid, gid).
// Later rows that target the link leave the file untouched.
TEST_F(KestAuthTest, PkexecRunsTheToolThatGivesAnItemAwayAndReportsItsResult) {
    const passwd* user = getpwnam("kestrowtest");
    const group* users = getgrnam("kestrowtest");
    // Without the kestrowtest account and group the test is skipped.
    if (user == nullptr || users == nullptr)
        GTEST_SKIP() << "no test account";
    const uid_t uid = user->pw_uid;
    const gid_t gid = users->gr_gid;
    QString tool;
    ASSERT_TRUE(KestAuth::PathForTool(QStringLiteral("authtool"), &tool));
    QTemporaryDir folder(QDir::tempPath() + "/kestrow-authtool-XXXXXX");
    ASSERT_TRUE(folder.isValid());
    const QByteArray file = QFile::encodeName(folder.filePath("file"));
    const QByteArray link = QFile::encodeName(folder.filePath("link"));
    QFile(folder.filePath("file")).open(QIODevice::WriteOnly);
    // The link points at the file, so a change that followed the link would show up on the file.
    ASSERT_EQ(symlink(file.constData(), link.constData()), 0);
    // lstat reports the link itself, not the file it points to.
    auto owner = [](const QByteArray& path) {
        struct stat st {};
        EXPECT_EQ(lstat(path.constData(), &st), 0) << path.constData();
        return std::pair(st.st_uid, st.st_gid);
    };

    struct Case {
        const char* what;
        QList<QByteArray> arguments;
        int result;
        std::pair<uid_t, gid_t> file;
        std::pair<uid_t, gid_t> link;
    };
    const Case cases[] = {
        {"owner", {"1", file, QByteArray::number(uid)}, 0, {uid, 0}, {0, 0}},
        {"group", {"2", file, QByteArray::number(gid)}, 0, {uid, gid}, {0, 0}},
        {"a missing file", {"1", file + "-gone", "0"}, -1, {uid, gid}, {0, 0}},
        {"a link itself, never its file", {"1", link, "0"}, 0, {uid, gid}, {0, 0}},
        {"a link's owner", {"1", link, QByteArray::number(uid)}, 0, {uid, gid}, {uid, 0}},
        {"bad arguments", {"3", file, "0"}, -1, {uid, gid}, {uid, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KestAuth::PerformSuperCommand(c.arguments), c.result);
        EXPECT_EQ(owner(file), c.file);
        EXPECT_EQ(owner(link), c.link);
    }
}

} // namespace
