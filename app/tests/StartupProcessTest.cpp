// The built program as a process of its own: what happens between it and a signal or another start.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

// A user of its own (home, settings, data, runtime folder) for one run of the program, offscreen.
class ProgramHome {
public:
    ProgramHome() {
        root = dir.path();
        for (const char* sub : {".config", ".local/share/Kestrow", ".cache", "run", "tmp"})
            QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
        ::chmod(QFile::encodeName(root + QStringLiteral("/run")).constData(), 0700);
    }
    QString Path(const QString& sub) const { return root + QLatin1Char('/') + sub; }
    QProcessEnvironment Environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), Path(QStringLiteral(".config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), Path(QStringLiteral(".local/share")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), Path(QStringLiteral(".cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path(QStringLiteral("run")));
        env.insert(QStringLiteral("TMPDIR"), Path(QStringLiteral("tmp")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    QTemporaryDir dir;
    QString root;
};

// Reads the process's standard error until it holds the text; false when the process ends or the time is up.
bool WaitForError(QProcess& process, const QByteArray& text, QByteArray* seen, int limitMs = 60000) {
    const QDeadlineTimer deadline(limitMs);
    while (!seen->contains(text)) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(100);
        seen->append(process.readAllStandardError());
    }
    return true;
}

TEST(StartupProcess, ASignalWhileTheDamagedStoreWarningIsUpQuitsTheProgram) {
    ProgramHome home;
    QFile damaged(home.Path(QStringLiteral(".local/share/Kestrow/Bookmarks")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(8192, 'x'));
    damaged.close();

    QProcess program;
    program.setProcessEnvironment(home.Environment());
    program.start(QStringLiteral(KESTROW_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    QByteArray seen;
    // The store is set aside and the warning about it follows at once, before the first window.
    ASSERT_TRUE(WaitForError(program, "is damaged", &seen)) << seen.constData();
    // Time for the warning to be up: a signal before it must quit as well.
    QThread::msleep(300);
    ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
    const bool ended = program.waitForFinished(10000);
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    seen.append(program.readAllStandardError());
    ASSERT_TRUE(ended) << "still running 10 s after SIGTERM: " << seen.constData();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << seen.constData();
    EXPECT_EQ(program.exitCode(), 0) << seen.constData();
    // A quit of the program's own: the settings were written.
    EXPECT_TRUE(QFile::exists(home.Path(QStringLiteral(".config/Kestrow/Kestrow.plist"))));
}

} // namespace
