#pragma once
// A stand-in for the login manager (org.freedesktop.login1) on a private system bus (PrivateBus.h), for
// tests of sleep locks where logind cannot run (no systemd). Inhibit is recorded and answered with the write
// end of a pipe, as logind answers with a descriptor whose closing ends the lock; the stand-in keeps the
// read end and so sees when the lock's holder has closed every copy. The stand-in answers on a thread of its
// own, so code under test may wait for the answer on the main thread, as it does for the real one.

#include "testenv/support/PrivateBus.h"

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QThread>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testenv {

class LoginManagerService : public QDBusVirtualObject {
public:
    ~LoginManagerService() override;

    bool Start(std::string* error);
    void Stop();
    // The arguments (what, who, why, mode) of every Inhibit call so far.
    std::vector<QStringList> Calls();
    // Locks whose holder still keeps the descriptor open.
    int HeldLocks();
    // While off, Inhibit calls are recorded but not answered (a login manager that hangs); turning it back on
    // answers the calls held so far.
    void SetAnswering(bool answering);

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    PrivateBus bus{PrivateBus::Kind::System};
    QThread thread;
    std::mutex mutex;
    std::vector<QStringList> calls;
    std::vector<int> readEnds;
    bool answering = true;
    std::vector<std::pair<QDBusMessage, QDBusConnection>> held;
    void Answer(const QDBusMessage& message, const QDBusConnection& connection);
};

} // namespace testenv
