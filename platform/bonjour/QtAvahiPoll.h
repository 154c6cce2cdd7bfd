#pragma once
// Avahi's polling interface over the Qt event loop of the thread that makes it: descriptor watches become
// socket notifiers and time-outs become single-shot timers, so every callback of the Avahi client (and of
// the D-Bus connection under it) runs on that thread between other events.

#include <avahi-common/watch.h>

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
