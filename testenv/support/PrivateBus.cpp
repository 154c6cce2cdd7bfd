/*
 * Starts a dbus-daemon of its own, configured by a file written into the object's folder. It
 * publishes the daemon's address through the environment variable for the chosen bus kind, so code
 * under test connects to this bus. Connect remembers each named connection, so that Stop can drop
 * them all before it kills the daemon.
 */
#include "testenv/support/PrivateBus.h"

#include <QFile>

namespace testenv {

namespace {
const char* Variable(PrivateBus::Kind kind) {
    return kind == PrivateBus::Kind::Session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS";
}
} // namespace

PrivateBus::PrivateBus(Kind kind) : kind(kind) {}

PrivateBus::~PrivateBus() {
    Stop();
}

bool PrivateBus::Start(std::string* error) {
    const QString config = folder.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = "cannot write " + config.toStdString();
        return false;
    }
    // The policy lets anyone own any name and send to any destination, so test services can
    // register well-known names; the socket is the file "bus" in the folder.
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>%1</type><listen>unix:path=%2</listen>\n"
                              "<auth>EXTERNAL</auth>\n"
                              "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                              "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow receive_sender=\"*\"/>"
                              "</policy></busconfig>\n")
                   .arg(kind == Kind::Session ? QStringLiteral("session") : QStringLiteral("system"),
                        folder.filePath(QStringLiteral("bus")))
                   .toUtf8());
    file.close();
    // --print-address=1 makes the daemon write its address as one line on standard output, which
    // is read below.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    // Start fails if the daemon prints nothing within five seconds.
    if (!daemon.waitForReadyRead(5000)) {
        *error = "dbus-daemon: " + daemon.errorString().toStdString() + " " +
                 daemon.readAllStandardError().toStdString();
        return false;
    }
    address = QString::fromUtf8(daemon.readLine().trimmed());
    qputenv(Variable(kind), address.toUtf8());
    return true;
}

QDBusConnection PrivateBus::Connect(const QString& name) {
    connections << name;
    return QDBusConnection::connectToBus(address, name);
}

void PrivateBus::Stop() {
    for (const QString& name : connections)
        QDBusConnection::disconnectFromBus(name);
    connections.clear();
    // The variable is unset only while a daemon is running, so a second Stop, as from the
    // destructor after an explicit one, does nothing.
    if (daemon.state() != QProcess::NotRunning) {
        daemon.kill();
        daemon.waitForFinished(5000);
        qunsetenv(Variable(kind));
    }
}

} // namespace testenv
