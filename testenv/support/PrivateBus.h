#pragma once
// A D-Bus bus of the test's own: a dbus-daemon started on a socket in a temporary folder with a
// configuration that lets every local client own names and call everything. Start points the process's
// session or system bus address at it (so the code under test reaches it as the desktop's bus); Stop (or the
// destructor) ends the daemon and unsets the variable. Services on it answer on a connection of their own,
// run by the bus's thread.

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <string>

namespace testenv {

class PrivateBus {
public:
    enum class Kind { Session, System };
    explicit PrivateBus(Kind kind = Kind::Session);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool Start(std::string* error);
    void Stop();
    // A connection of the test's own to the bus, for the services it puts there; named after `name`.
    QDBusConnection Connect(const QString& name);
    const QString& Address() const { return address; }

private:
    Kind kind;
    QTemporaryDir folder;
    QProcess daemon;
    QString address;
    QStringList connections;
};

} // namespace testenv
