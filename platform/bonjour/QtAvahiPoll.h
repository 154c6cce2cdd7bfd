#pragma once
// Avahi's polling interface over the Qt event loop of the thread that makes it: descriptor watches become
// socket notifiers and time-outs become single-shot timers, so every callback of the Avahi client (and of
// the D-Bus connection under it) runs on that thread between other events.

#include <avahi-common/watch.h>

#include <QByteArray>
#include <QString>

#include <memory>

class QtAvahiPoll {
public:
    QtAvahiPoll();
    ~QtAvahiPoll();
    QtAvahiPoll(const QtAvahiPoll&) = delete;
    QtAvahiPoll& operator=(const QtAvahiPoll&) = delete;

    const AvahiPoll* Api() const { return &iApi; }

private:
    AvahiPoll iApi{};
};

// Whether the Avahi daemon answers on the system bus within a short limit. avahi_client_new asks the daemon
// several things and waits for each answer up to D-Bus's own limit of 25 s, on the thread that runs the
// window: a daemon that holds its name but does not answer (stopped, hung, or being started by a bus that
// cannot start it) is asked once first.
bool AvahiDaemonAnswers();

// Avahi names types and domains without the final dot the rest of the program writes.
QByteArray AvahiTypeName(const QString& name);
