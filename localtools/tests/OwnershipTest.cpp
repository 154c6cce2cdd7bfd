// Owner and group names from the system's databases, the privileged tool that changes them (run directly, as
// root, for its answers to each argument list), and how the program starts it: only through pkexec.
#include "localtools/Ownership.h"
#include "localtools/tests/LocalTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The tests build and inspect items through LocalTree's File, Dir, Link, P and Stat helpers,
// naming items by relative path; the fixture adds nothing else.
class OwnershipTest : public LocalTree {};

TEST_F(OwnershipTest, NamesAndIdsFromTheDatabasesRefusingUnknownNames) {
    const QStringList users = GetAllUserNames();
    const QStringList groups = GetAllGroupNames();
    EXPECT_TRUE(users.contains("root"));
    EXPECT_TRUE(groups.contains("root"));
    // A name listed twice would shrink the set below the list, so equal sizes mean each user name
    // appears once.
    EXPECT_EQ(users.size(), QSet<QString>(users.begin(), users.end()).size()) << "each name once";
    // GetAllUserNames must keep the database's order rather than sort: the first name has to be
    // the one getpwuid gives for id 0.
    EXPECT_EQ(users.first(), QString::fromUtf8(getpwuid(0)->pw_name)) << "database order";

    EXPECT_EQ(GetUserIdForUserName("root"), std::optional<uid_t>(0));
    EXPECT_EQ(GetGroupIdForGroupName("root"), std::optional<gid_t>(0));
    // Lookups must match a whole name exactly: an empty name, a name made only of digits or one
    // with a trailing space all give no id rather than a near match or a parsed number.
    for (const char* unknown : {"", "no-such-user-kestrow", "0", "root "}) {
        EXPECT_FALSE(GetUserIdForUserName(unknown)) << unknown;
        EXPECT_FALSE(GetGroupIdForGroupName(unknown)) << unknown;
    }

    // The test process makes this file, so its owner and group are the effective user and group,
    // which ReadOwnerGroup has to turn back into names.
    File("mine", 1);
    QString owner, group;
    ASSERT_TRUE(ReadOwnerGroup(QByteArray::fromStdString(P("mine")), &owner, &group));
    EXPECT_EQ(owner, QString::fromUtf8(getpwuid(geteuid())->pw_name));
    EXPECT_EQ(group, QString::fromUtf8(getgrgid(getegid())->gr_name));
    // ReadOwnerGroup returns false when the path does not exist.
    EXPECT_FALSE(ReadOwnerGroup(QByteArray::fromStdString(P("missing")), &owner, &group));
}

TEST_F(OwnershipTest, TheToolChangesOwnerOrGroupOfTheItemItselfAndRefusesAnythingElse) {
    // Giving a file to another user needs root, so without it the whole table is skipped.
    if (geteuid() != 0)
        GTEST_SKIP() << "only root may give files away";
    QString tool;
    // The tool is run directly here, without PerformSuperCommand, so only its own checks of the
    // arguments are tested.
    ASSERT_TRUE(PathForTool(kSuperTool, &tool));
    const std::optional<uid_t> nobody = GetUserIdForUserName("nobody");
    const std::optional<gid_t> nogroup = GetGroupIdForGroupName("nogroup");
    ASSERT_TRUE(nobody && nogroup);
    File("file", 1);
    // "link" points at the file, and "linked" is a link to the tree's root folder, used below as a
    // folder the tool must not pass through.
    Link(P("file"), "link");
    Link(P(""), "linked");
    const QString file = QString::fromStdString(P("file"));
    const QString link = QString::fromStdString(P("link"));
    const QString uid = QString::number(*nobody);
    const QString gid = QString::number(*nogroup);
    // The tool's exit codes: 0 when it made the change, 1 when a well-formed request failed, 2
    // when it refused the arguments.
    constexpr int done = 0, failed = 1, refused = 2;

    // Each case gives the state expected after it runs, and the cases build on each other in table
    // order: after the "owner" case the file stays with the user nobody until "back to root", and
    // its group stays nogroup from the "group" case on.
    struct Case {
        const char* what;
        QStringList arguments;
        int exitCode;
        uid_t fileOwner;
        gid_t fileGroup;
        uid_t linkOwner;
    };
    // The first case changes only the link's own owner, so the file still reads 0 and 0; every
    // refused or failed case must leave all three values exactly as the case before left them.
    const Case cases[] = {
        {"a link itself, not its file", {kSuperChangeOwner, link, uid}, done, 0, 0, *nobody},
        {"owner", {kSuperChangeOwner, file, uid}, done, *nobody, 0, *nobody},
        {"group", {kSuperChangeGroup, file, gid}, done, *nobody, *nogroup, *nobody},
        {"no arguments", {}, refused, *nobody, *nogroup, *nobody},
        {"two arguments", {kSuperChangeOwner, file}, refused, *nobody, *nogroup, *nobody},
        {"a fourth argument", {kSuperChangeOwner, file, "0", "x"}, refused, *nobody, *nogroup, *nobody},
        {"an unknown kind", {"3", file, "0"}, refused, *nobody, *nogroup, *nobody},
        {"a relative path", {kSuperChangeOwner, "file", "0"}, refused, *nobody, *nogroup, *nobody},
        {"an id that is no number", {kSuperChangeOwner, file, "root"}, refused, *nobody, *nogroup, *nobody},
        {"an empty id", {kSuperChangeOwner, file, ""}, refused, *nobody, *nogroup, *nobody},
        {"id for unchanged", {kSuperChangeOwner, file, "4294967295"}, refused, *nobody, *nogroup, *nobody},
        {"a negative id", {kSuperChangeOwner, file, "-1"}, refused, *nobody, *nogroup, *nobody},
        {"a hexadecimal id", {kSuperChangeOwner, file, "0x10"}, refused, *nobody, *nogroup, *nobody},
        {"a signed id", {kSuperChangeOwner, file, "+0"}, refused, *nobody, *nogroup, *nobody},
        {"a space before the id", {kSuperChangeOwner, file, " 0"}, refused, *nobody, *nogroup, *nobody},
        {"eleven digits", {kSuperChangeOwner, file, "00000000000"}, refused, *nobody, *nogroup, *nobody},
        {"a folder that is a link", {kSuperChangeOwner, QString::fromStdString(P("linked")) + "/file", "0"},
         failed, *nobody, *nogroup, *nobody},
        {"a missing file", {kSuperChangeOwner, file + "-gone", "0"}, failed, *nobody, *nogroup, *nobody},
        {"back to root", {kSuperChangeOwner, file, "0"}, done, 0, *nogroup, *nobody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess run;
        // QProcess starts the tool with no shell between, so arguments such as " 0" or an empty
        // string reach it exactly as listed.
        run.start(tool, c.arguments);
        ASSERT_TRUE(run.waitForFinished(10000));
        EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
        // On a wrong exit code the tool's error output is printed beside the failure.
        EXPECT_EQ(run.exitCode(), c.exitCode) << run.readAllStandardError().toStdString();
        EXPECT_EQ(Stat("file").st_uid, c.fileOwner);
        EXPECT_EQ(Stat("file").st_gid, c.fileGroup);
        struct stat st {};
        // lstat reads the link itself, not the file it points at, which checks that an owner
        // change on a link is not followed to its target.
        ASSERT_EQ(lstat(P("link").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.linkOwner);
    }
    // After the table, the link belongs to nobody with its group untouched, and the file is back
    // with root but still in group nogroup.
    QString owner, group;
    ASSERT_TRUE(ReadOwnerGroup(link.toUtf8(), &owner, &group));
    EXPECT_EQ(owner, "nobody");
    EXPECT_EQ(group, "root");
    ASSERT_TRUE(ReadOwnerGroup(file.toUtf8(), &owner, &group));
    EXPECT_EQ(owner, "root");
    EXPECT_EQ(group, "nogroup");
}

// The tool passes through no linked folder: the program gives it the folders' real path, the item as named.
TEST_F(OwnershipTest, TheToolIsGivenTheRealFoldersAndTheItemItself) {
    Dir("real");
    File("real/file", 1);
    Link(P("real/file"), "real/link");
    Link(P("real"), "linked");
    // canonicalFilePath resolves every link on the way, so the expected paths hold even if the
    // tree's own path passes through a link.
    const QByteArray real = QFile::encodeName(QFileInfo(QString::fromStdString(P("real"))).canonicalFilePath());
    // Each path under the linked folder maps to the same item under the real folder; a trailing
    // slash makes the folder itself the item, while "linked" with no slash keeps the link as the
    // item and resolves only its parent.
    const struct {
        std::string path;
        QByteArray given;
    } cases[] = {
        {P("linked/file"), real + "/file"},
        {P("linked/link"), real + "/link"},
        {P("linked/../real/link"), real + "/link"},
        {P("linked/"), real},
        {P("linked"), QFile::encodeName(QFileInfo(QString::fromStdString(P(""))).canonicalFilePath()) + "/linked"},
        {"/", "/"},
        {P("missing/file"), QByteArray::fromStdString(P("missing/file"))},
    };
    // The last two cases show that "/" stays as it is and that a path whose folders do not exist
    // comes back unchanged.
    for (const auto& c : cases)
        EXPECT_EQ(WithRealFolders(QByteArray::fromStdString(c.path)), c.given) << c.path;
}

TEST_F(OwnershipTest, ToolsAreFoundOnlyWhenThereAndExecutable) {
    QString path;
    EXPECT_TRUE(PathForTool(kSuperTool, &path));
    // The found path must lie in the install's libexec folder for the tool.
    EXPECT_TRUE(path.endsWith("/libexec/kestrow/authtool")) << path.toStdString();
    // A program of that name beside the executable is not the install's tool.
    QFile beside(QFileInfo("/proc/self/exe").symLinkTarget().section('/', 0, -2) + "/kestrow-beside-tool");
    // An empty file beside the running executable, made executable below, so that only its place
    // decides whether it is refused.
    ASSERT_TRUE(beside.open(QIODevice::WriteOnly));
    beside.close();
    ASSERT_TRUE(beside.setPermissions(beside.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser));
    // An unknown name, an empty name, a name climbing out with "..", and a program beside the
    // executable must all be refused.
    for (const char* name : {"no-such-tool", "", "../kestrow/authtool", "kestrow-beside-tool"}) {
        // On refusal PathForTool must leave its output argument untouched.
        QString none = "unchanged";
        EXPECT_FALSE(PathForTool(name, &none)) << name;
        EXPECT_EQ(none, "unchanged");
    }
    beside.remove();
}

// The program asks pkexec to run the tool, as root too. Here pkexec is a stand-in that notes its arguments,
// and the program is a child of the test that has become the user nobody. A missing tool starts no pkexec.
TEST_F(OwnershipTest, WithoutRootTheToolRunsThroughPkexecWithTheSameArguments) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can become another user";
    const std::optional<uid_t> nobody = GetUserIdForUserName("nobody");
    const std::optional<gid_t> nogroup = GetGroupIdForGroupName("nogroup");
    ASSERT_TRUE(nobody && nogroup);
    QTemporaryDir bin(QDir::tempPath() + "/kestrow-pkexec-XXXXXX");
    ASSERT_TRUE(bin.isValid());
    // The folder is opened to everyone so the child, once it is nobody, can enter it and run the
    // script there.
    ASSERT_EQ(chmod(QFile::encodeName(bin.path()).constData(), 0755), 0);
    const QString noted = bin.filePath("arguments");
    QFile stub(bin.filePath("pkexec"));
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    // The script writes each argument it receives on its own line into the file named by noted.
    stub.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(noted) + "'\n");
    stub.close();
    ASSERT_EQ(chmod(QFile::encodeName(stub.fileName()).constData(), 0755), 0);
    // The file is made by root and left writable for everyone, since the child as nobody could not
    // create a file in a folder only root may write.
    QFile(noted).open(QIODevice::WriteOnly);
    ASSERT_EQ(chmod(QFile::encodeName(noted).constData(), 0666), 0);

    // The path with a space checks that arguments reach pkexec as separate items, not split by a
    // shell.
    const QList<QByteArray> arguments = {kSuperChangeOwner, "/srv/a file", "1000"};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With PATH holding only this folder, the pkexec found is the script written above.
        setenv("PATH", QFile::encodeName(bin.path()).constData(), 1);
        // The group is changed first because once the user id is no longer root the process may
        // not change its group.
        const bool unprivileged = setgid(*nogroup) == 0 && setuid(*nobody) == 0;
        // A missing tool must give -1 and must not run pkexec, so the noted file must still be
        // empty; either failure ends the child with 2.
        if (!unprivileged || PerformSuperCommand(arguments, "no-such-tool") != -1 ||
            QFileInfo(noted).size() != 0)
            _exit(2);
        _exit(PerformSuperCommand(arguments) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "2: a missing tool was not refused, or pkexec ran";
    QFile result(noted);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    // The script ends each argument with a newline, so split leaves one empty item at the end,
    // which is dropped.
    QList<QByteArray> lines = result.readAll().split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    QString tool;
    ASSERT_TRUE(PathForTool(kSuperTool, &tool));
    // pkexec must receive the tool's full path first and then the same arguments in the same
    // order.
    EXPECT_EQ(lines, QList<QByteArray>{QFile::encodeName(tool)} + arguments);
}

// Root too goes through pkexec, so that polkit's rules hold for every change: without it nothing is run.
TEST_F(OwnershipTest, WithoutPkexecNothingIsChanged) {
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    const QByteArray path = qgetenv("PATH");
    // PATH names only an empty folder, so no pkexec can be found, even when the test runs as root.
    qputenv("PATH", QFile::encodeName(empty.path()));
    File("kept", 1);
    const uid_t before = Stat("kept").st_uid;
    EXPECT_EQ(PerformSuperCommand({kSuperChangeOwner, QByteArray::fromStdString(P("kept")), "65534"}), -1);
    // PATH is restored before the check so a failed expectation leaves the process environment as
    // it was.
    qputenv("PATH", path);
    EXPECT_EQ(Stat("kept").st_uid, before);
}

// Only a change the tool made is reported as done: pkexec refusing (126), finding no agent to ask (127), the
// tool failing or anything ending by a signal is a failure.
TEST_F(OwnershipTest, EveryEndButTheToolsSuccessIsAFailure) {
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QByteArray path = qgetenv("PATH");
    // The folder goes first in PATH, so its script is the pkexec found ahead of any installed one.
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + path);
    const struct {
        const char* end;
        int result;
    } cases[] = {{"exit 0", 0}, {"exit 126", -1}, {"exit 127", -1}, {"exit 1", -1}, {"kill -KILL $$", -1}};
    for (const auto& c : cases) {
        QFile stub(bin.filePath("pkexec"));
        // Truncate rewrites the script for each case; the arguments are ignored by every script,
        // so "/nowhere" is never touched.
        ASSERT_TRUE(stub.open(QIODevice::WriteOnly | QIODevice::Truncate));
        stub.write(QByteArray("#!/bin/sh\n") + c.end + "\n");
        stub.close();
        ASSERT_TRUE(stub.setPermissions(stub.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser));
        EXPECT_EQ(PerformSuperCommand({kSuperChangeOwner, "/nowhere", "0"}), c.result) << c.end;
    }
    qputenv("PATH", path);
}

// While pkexec waits for the user, the program's event loop runs: here the stand-in pkexec ends only once a
// timer of the program has made the file it waits for (or gives up after 10 s).
TEST_F(OwnershipTest, TheEventLoopRunsWhilePkexecWaits) {
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString go = bin.filePath("go");
    QFile stub(bin.filePath("pkexec"));
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
    // The script checks for the go file every 0.05 s up to 200 times, giving up with 1 after about
    // 10 s.
    stub.write("#!/bin/sh\nfor i in $(seq 200); do [ -e '" + QFile::encodeName(go) +
               "' ] && exit 0; sleep 0.05; done\nexit 1\n");
    stub.close();
    ASSERT_EQ(chmod(QFile::encodeName(stub.fileName()).constData(), 0755), 0);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + path);
    // A zero-delay single shot runs only when the event loop handles its events, so a result of 0
    // proves PerformSuperCommand keeps the loop running while it waits.
    QTimer::singleShot(0, [go] { QFile(go).open(QIODevice::WriteOnly); });
    EXPECT_EQ(PerformSuperCommand({kSuperChangeOwner, "/nowhere", "0"}), 0);
    qputenv("PATH", path);
}

} // namespace
