// Without a sound device, sounds go unheard and unreported: standard error stays the program's own.
#include "platform/sound/Sounds.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A playable sound: 0.1 s of silence, 8-bit mono at 8000 Hz.
QByteArray SilentWave() {
    constexpr quint32 kSamples = 800;
    QByteArray wave;
    const auto le = [&wave](quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wave.append(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    wave.append("RIFF");
    le(36 + kSamples, 4);
    wave.append("WAVEfmt ");
    le(16, 4);
    le(1, 2);
    le(1, 2);
    le(8000, 4);
    le(8000, 4);
    le(1, 2);
    le(8, 2);
    wave.append("data");
    le(kSamples, 4);
    wave.append(QByteArray(kSamples, static_cast<char>(0x80)));
    return wave;
}

} // namespace

// The tests' own environment chooses no sound backend; the program uses the desktop's, which is tried here in
// a child process (the backend that fails to find a device is unloaded again, leaving what the leak checker
// would take for leaks).
TEST(Sounds, EventsAndFilesPlayedWithNoSoundDevicePrintNothing) {
    if (QDir(QStringLiteral("/dev/snd")).exists())
        GTEST_SKIP() << "this machine has a sound device";
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("quiet.wav"));
    QFile sound(path);
    ASSERT_TRUE(sound.open(QIODevice::WriteOnly));
    sound.write(SilentWave());
    sound.close();
    const QByteArray capture = QFile::encodeName(folder.filePath(QStringLiteral("stderr")));
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("CANBERRA_DRIVER");
        const int file = ::open(capture.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, STDERR_FILENO);
        sound::NSBeep();
        sound::PlayEvent("trash-empty");
        bool playable = false;
        sound::PlayFile(path, 0, &playable);
        std::fflush(nullptr);
        // No device is no fault of the file.
        ::_exit(playable && sound::LastRequest() == path ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    QFile written(QString::fromLocal8Bit(capture));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().toStdString(), "");
}
