/*
 * Starts and stops the process-wide sharing server by running a launcher, directly when running as
 * root or else through pkexec, and writing the server's argument vector to the launcher's standard
 * input as NUL-ended strings. Start stops any running server, picks a free port, reads the
 * preferences and makes a TLS certificate when one is asked for. It then waits until the launcher
 * prints a line or ends. The launcher's process, pid and port are held together, and Ended clears
 * all three both when a stop was asked for and when the launcher ends by itself, then calls
 * iAnnounce with 0.
 */
#include "document/CtCServer.h"

#include "foundation/prefs/NPrefs.h"
#include "platform/folders/SpecialFolders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kLauncherName[] = "kestrow-share";
// Appended to the program folder and cleaned: "/opt/k/bin" gives
// "/opt/k/libexec/kestrow/kestrow-share".
constexpr char kInstalledLauncher[] = "/../libexec/kestrow/kestrow-share";
constexpr char kCertificateName[] = "/Kestrow/share-certificate.pem";
// How long a stop waits for the launcher to end the server and its sessions.
constexpr int kStopWaitMs = 5000;

QString ProgramFolder() {
    // The running executable's path without its last component: "/opt/k/bin/kestrow" gives
    // "/opt/k/bin".
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(QLatin1Char('/'), 0, -2);
}

} // namespace

// Option letter and value form one argument with no space between them, e.g. port 2121 gives
// "-S2121"; Start writes each argument followed by a NUL and ends the list with one more NUL.
QList<QByteArray> CtCServerArguments(const CtCServerSettings& settings) {
    QList<QByteArray> arguments;
    const QByteArray bundle = settings.bundlePath.toUtf8();
    arguments << bundle + "/Contents/Resources/pure-ftpd";
    arguments << "-S" + QByteArray::number(settings.port);
    arguments << "-E";
    arguments << "-v" + settings.hostName.toUtf8();
    arguments << "-lpuredb:" + bundle + "/Contents/Frameworks/pureftpd.pdb";
    arguments << "-2" + settings.home.toUtf8();
    if (settings.ssl)
        arguments << "-Y2";
    if (settings.chroot)
        arguments << "-A";
    // "*" leaves the address option out, the same as an empty address.
    if (!settings.ip.isEmpty() && settings.ip != QLatin1String("*"))
        arguments << "-3" + settings.ip.toUtf8();
    if (!settings.user.isEmpty()) {
        arguments << "-7" + settings.user.toUtf8();
        arguments << "-8" + settings.password.toUtf8();
    }
    return arguments;
}

// Only the last dot counts: "a.b.c" gives "a.b", "box" stays "box".
QString CtCHostName(const QString& hostName) {
    if (hostName.isEmpty())
        return QStringLiteral("Kestrow");
    const qsizetype dot = hostName.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? hostName.left(dot) : hostName;
}

// Binding to port 0 lets the kernel pick a port; a failed socket, bind or getsockname gives 0,
// which Start reports as no free port.
int FreeTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

CtCServer& CtCServer::Shared() {
    static CtCServer server;
    return server;
}

QString CtCServer::LauncherPath() const {
    if (!iLauncherPath.isEmpty())
        return iLauncherPath;
    const QString folder = ProgramFolder();
    const QString beside = folder + QLatin1Char('/') + QLatin1String(kLauncherName);
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QDir::cleanPath(folder + QLatin1String(kInstalledLauncher));
}

// An existing file is returned as it is; otherwise openssl writes the key to the path and the
// certificate to path + ".crt", the certificate is appended to the key file, and ".crt" is
// removed.
QString CtCServer::Certificate() {
    const QString path = QString::fromStdString(UserApplicationSupportFolder()) + QLatin1String(kCertificateName);
    if (QFileInfo(path).isFile())
        return path;
    if (!MakeUserFolder(QFileInfo(path).absolutePath().toStdString(), 0700))
        return {};
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        return {};
    // Key and certificate in one file, readable by the user alone from its first byte on. The mask is openssl's
    // alone: this process's mask is every thread's, and a transfer would make its files private meanwhile.
    QProcess process;
    process.setChildProcessModifier([] { umask(077); });
    process.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                            QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                            QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-subj"),
                            QStringLiteral("/CN=") + CtCHostName(QHostInfo::localHostName()),
                            QStringLiteral("-keyout"), path, QStringLiteral("-out"), path + QStringLiteral(".crt")});
    // A run longer than 30 s, a crash or a nonzero exit all count as failure and remove both
    // files.
    const bool made = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
                      process.exitCode() == 0;
    if (!made) {
        QFile::remove(path);
        QFile::remove(path + QStringLiteral(".crt"));
        return {};
    }
    QFile key(path);
    QFile certificate(path + QStringLiteral(".crt"));
    if (!key.open(QIODevice::Append) || !certificate.open(QIODevice::ReadOnly) ||
        key.write(certificate.readAll()) < 0) {
        key.remove();
        certificate.remove();
        return {};
    }
    certificate.remove();
    // The owner-only permissions are set once the file holds both parts.
    key.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

bool CtCServer::Start() {
    const QString host = CtCHostName(QHostInfo::localHostName());
    // The host name is read before the old server is stopped; the new port is chosen only after
    // that stop.
    Stop();
    const int port = FreeTcpPort();
    if (port == 0) {
        iLastError = QStringLiteral("no free TCP port");
        return false;
    }
    NPrefs* prefs = NPrefs::Shared();
    CtCServerSettings settings;
    settings.bundlePath = QDir::cleanPath(ProgramFolder() + QStringLiteral("/.."));
    settings.port = port;
    settings.hostName = host;
    if (prefs != nullptr) {
        settings.home = prefs->CtCHomeDir();
        settings.ssl = prefs->CtCSsl();
        settings.chroot = prefs->CtCChroot();
        settings.ip = prefs->CtCIP();
        settings.user = prefs->CtCUser();
        settings.password = prefs->CtCPass();
    }
    QStringList arguments;
    if (settings.ssl) {
        const QString certificate = Certificate();
        if (certificate.isEmpty()) {
            iLastError = QStringLiteral("no TLS certificate could be made");
            return false;
        }
        arguments << certificate;
    }
    // The process has no parent object: the failure paths below delete it, and after a start Ended
    // releases it.
    auto* process = new QProcess;
    QString program = LauncherPath();
    // Without root, pkexec runs the launcher, so the launcher's path becomes the first argument,
    // ahead of any certificate path.
    if (geteuid() != 0) {
        // Only root can run the server; an administrator says yes once (polkit keeps the answer a while).
        arguments.prepend(program);
        program = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    }
    process->setProgram(program);
    process->setArguments(arguments);
    // A group of its own from the first instruction on, so that a stop signals the server and nothing else.
    process->setChildProcessModifier([] { setpgid(0, 0); });
    QObject::connect(process, &QProcess::finished, process, [this, process] {
        if (process == iProcess)
            Ended();
    });
    process->start(QIODevice::ReadWrite);
    // program is empty when no pkexec executable is found.
    if (program.isEmpty() || !process->waitForStarted()) {
        delete process;
        iLastError = QStringLiteral("the sharing launcher cannot be started");
        return false;
    }
    QByteArray input;
    for (const QByteArray& argument : CtCServerArguments(settings))
        input += argument + '\0';
    input += '\0';
    process->write(input);
    process->waitForBytesWritten();
    // The launcher says when the server accepts; a start then leaves a server others can reach at once.
    QElapsedTimer waited;
    waited.start();
    // Waits up to kStopWaitMs, 5000 ms, in 100 ms steps for the launcher's first line; the line is
    // left unread.
    while (!process->canReadLine() && process->state() == QProcess::Running && waited.elapsed() < kStopWaitMs)
        process->waitForReadyRead(100);
    // The launcher ended before the server accepted, so its standard error becomes the reason for
    // the failure.
    if (process->state() != QProcess::Running) {
        process->waitForFinished();
        // The launcher's complaint, without its name: the sheet says whose it is.
        iLastError = QString::fromUtf8(process->readAllStandardError().trimmed());
        iLastError.remove(QStringLiteral("kestrow-share: "));
        delete process;
        return false;
    }
    iProcess = process;
    // Because of setpgid, this pid is also the group id that Stop signals with killpg.
    iPid = static_cast<pid_t>(process->processId());
    iPort = port;
    iLastError.clear();
    if (iAnnounce)
        iAnnounce(port);
    return true;
}

void CtCServer::Stop() {
    // Nothing runs, so there is nothing to wait for and no announcement.
    if (iPid == -1 || iProcess == nullptr)
        return;
    QProcess* process = iProcess;
    if (geteuid() == 0) {
        killpg(iPid, SIGQUIT);
    } else {
        // A user's process cannot signal root's group: the launcher stops when its input closes.
        process->closeWriteChannel();
    }
    // Waits at most kStopWaitMs, then kills the launcher.
    if (!process->waitForFinished(kStopWaitMs))
        process->kill();
    // waitForFinished may already have run the finished handler, which calls Ended and clears
    // iProcess, so Ended is called here only if that has not happened.
    if (iProcess == process)
        Ended();
}

void CtCServer::Ended() {
    QProcess* process = iProcess;
    iProcess = nullptr;
    iPid = -1;
    iPort = -1;
    if (process != nullptr) {
        const QByteArray complaint = process->readAllStandardError().trimmed();
        if (!complaint.isEmpty())
            iLastError = QString::fromUtf8(complaint);
        // Disconnecting keeps the finished handler from acting on this process again, and
        // deleteLater lets Ended run inside the process's own finished signal.
        process->disconnect();
        process->deleteLater();
    }
    if (iAnnounce)
        iAnnounce(0);
}
