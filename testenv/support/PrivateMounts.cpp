/*
 * Runs one test a second time in a child process inside a private mount namespace, and makes
 * read-only tmpfs mounts there. The parent tells itself apart by the absence of an environment
 * marker. It relaunches its own executable under unshare, with a gtest filter naming only the
 * current test, and waits for it. It then turns the child's result into expectations on its own
 * test. The child sees the marker and answers true, so it does the work, and its mounts vanish
 * with its namespace.
 */
#include "testenv/support/PrivateMounts.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testenv {

namespace {
// Set to "1" only in the child's environment; its presence is how the two processes tell
// themselves apart.
constexpr const char* kMarker = "KESTROW_PRIVATE_MOUNTS";
// Two minutes for the child's whole test run; a longer run counts as not ended.
constexpr int kChildLimitMs = 120000;
} // namespace

bool InPrivateMountNamespace() {
    if (qEnvironmentVariable(kMarker) == QLatin1String("1"))
        return true;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) {
        ADD_FAILURE() << "no running test";
        return false;
    }
    // Runs only the current test in the child: suite Mounts and test Works give
    // --gtest_filter=Mounts.Works.
    const QString filter =
        QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(info->test_suite_name()), info->name());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kMarker), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // Merged so the child's gtest summary and unshare's own complaint land in one buffer for the
    // checks below.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The program's own file, named now: "/proc/self/exe" read by unshare would be unshare itself.
    char self[4096] = {};
    // One byte is held back, and the length is passed on explicitly, because readlink adds no
    // terminator.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        ADD_FAILURE() << "this program's file is unknown";
        return false;
    }
    child.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("--propagation"),
                                            QStringLiteral("private"), QString::fromLocal8Bit(self, length),
                                            filter});
    if (!child.waitForStarted()) {
        ADD_FAILURE() << "unshare could not be started";
        return false;
    }
    const bool ended = child.waitForFinished(kChildLimitMs);
    const QByteArray output = child.readAll();
    // unshare speaks only when it could not make the namespace (a container without the right to mount,
    // say): the test cannot run on this machine.
    if (ended && child.exitCode() != 0 && output.startsWith("unshare: ")) {
        // GTEST_SKIP returns from the function it is in, so it sits in a lambda; the skip still
        // marks the current test.
        [&] {
            GTEST_SKIP() << "this machine refuses private mount namespaces: "
                         << output.trimmed().toStdString();
        }();
        return false;
    }
    EXPECT_TRUE(ended) << "the test in its own mount namespace did not end";
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A zero exit alone is not enough, since a filter matching nothing also exits 0; the summary
    // must show that exactly one test passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    // The parent answers false whatever the child did, so the caller returns before doing any work
    // of its own.
    return false;
}

bool MountReadOnlyTmpfs(const std::string& folder, const std::function<void()>& fill) {
    // The result is ignored, so an existing folder is fine.
    mkdir(folder.c_str(), 0755);
    if (mount("kestrow-test", folder.c_str(), "tmpfs", 0, "size=4m") != 0)
        return false;
    if (fill)
        fill();
    // Read-only comes only after fill, which needs to write to the tmpfs; a failed remount answers
    // false while the tmpfs stays mounted.
    return mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

} // namespace testenv
