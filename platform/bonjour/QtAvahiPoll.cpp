/*
 * Implements Avahi's polling table with Qt objects. Each watch owns a read and a write socket
 * notifier, enabled according to the events Avahi wants. Each time-out owns a single-shot timer,
 * started from Avahi's absolute time of day. A firing notifier or timer runs the Avahi callback
 * inside a dispatching flag, so a free called from that callback only marks the object, and the
 * dispatcher deletes it once the callback has returned. Beside the table sit a short blocking
 * D-Bus probe of the daemon and a helper that strips the final dots from type and domain names.
 */
#include "platform/bonjour/QtAvahiPoll.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/time.h>

#include <chrono>

// The objects Avahi frees may be the ones whose callback is running (it is allowed to free a watch or a
// time-out from inside its own callback): those are handed to the event loop to delete after the callback
// has returned, the others are deleted at once.
struct AvahiWatch {
    int fd = -1;
    AvahiWatchEvent wanted = static_cast<AvahiWatchEvent>(0);
    // The events of the callback running now, read back by Avahi through watch_get_events; 0
    // between callbacks.
    AvahiWatchEvent happened = static_cast<AvahiWatchEvent>(0);
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
    // True only while the callback runs; together with freed it decides whether WatchFree or
    // Dispatch deletes the watch.
    bool dispatching = false;
    bool freed = false;
};

struct AvahiTimeout {
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    QTimer* timer = nullptr;
    bool dispatching = false;
    bool freed = false;
};

namespace {

void Dispatch(AvahiWatch* w, AvahiWatchEvent event) {
    w->happened = event;
    w->dispatching = true;
    // The callback may call WatchUpdate or WatchFree on w, so nothing else of w is touched until
    // freed has been checked.
    w->callback(w, w->fd, event, w->userdata);
    w->dispatching = false;
    if (w->freed) {
        delete w;
        return;
    }
    w->happened = static_cast<AvahiWatchEvent>(0);
}

void WatchUpdate(AvahiWatch* w, AvahiWatchEvent event) {
    w->wanted = event;
    w->read->setEnabled((event & AVAHI_WATCH_IN) != 0);
    w->write->setEnabled((event & AVAHI_WATCH_OUT) != 0);
}

AvahiWatch* WatchNew(const AvahiPoll*, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                     void* userdata) {
    auto* w = new AvahiWatch;
    w->fd = fd;
    w->callback = callback;
    w->userdata = userdata;
    // Notifiers without a parent, deleted only through WatchFree.
    w->read = new QSocketNotifier(fd, QSocketNotifier::Read);
    w->write = new QSocketNotifier(fd, QSocketNotifier::Write);
    // The notifier is the connection's context, so a notifier handed to deleteLater takes its
    // lambda with it.
    QObject::connect(w->read, &QSocketNotifier::activated, w->read, [w] { Dispatch(w, AVAHI_WATCH_IN); });
    QObject::connect(w->write, &QSocketNotifier::activated, w->write, [w] { Dispatch(w, AVAHI_WATCH_OUT); });
    WatchUpdate(w, event);
    return w;
}

AvahiWatchEvent WatchGetEvents(AvahiWatch* w) {
    return w->happened;
}

void WatchFree(AvahiWatch* w) {
    w->read->setEnabled(false);
    w->write->setEnabled(false);
    if (w->dispatching) {
        w->read->deleteLater();
        w->write->deleteLater();
        w->freed = true;
        return;
    }
    delete w->read;
    delete w->write;
    delete w;
}

// tv is an absolute time of day. For tv 10 s 500000 µs and now 10 s 200000 µs, the time-out is 0 *
// 1000 + 300000 / 1000 = 300 ms. A time already past starts at 0 and fires on the next pass of the
// loop, and nullptr leaves the timer stopped.
void TimeoutUpdate(AvahiTimeout* t, const struct timeval* tv) {
    t->timer->stop();
    if (tv == nullptr)
        return;
    struct timeval now {};
    gettimeofday(&now, nullptr);
    const long long ms =
        (static_cast<long long>(tv->tv_sec) - now.tv_sec) * 1000 + (tv->tv_usec - now.tv_usec) / 1000;
    t->timer->start(std::chrono::milliseconds(ms > 0 ? ms : 0));
}

AvahiTimeout* TimeoutNew(const AvahiPoll*, const struct timeval* tv, AvahiTimeoutCallback callback,
                         void* userdata) {
    auto* t = new AvahiTimeout;
    t->callback = callback;
    t->userdata = userdata;
    t->timer = new QTimer;
    t->timer->setSingleShot(true);
    QObject::connect(t->timer, &QTimer::timeout, t->timer, [t] {
        t->dispatching = true;
        t->callback(t, t->userdata);
        t->dispatching = false;
        // The timer was given to deleteLater by TimeoutFree; only the struct is deleted here.
        if (t->freed)
            delete t;
    });
    TimeoutUpdate(t, tv);
    return t;
}

void TimeoutFree(AvahiTimeout* t) {
    t->timer->stop();
    if (t->dispatching) {
        t->timer->deleteLater();
        t->freed = true;
        return;
    }
    delete t->timer;
    delete t;
}

} // namespace

QtAvahiPoll::QtAvahiPoll() {
    // Avahi passes this table back to every function; none of them reads it, because each keeps
    // its state in its own watch or time-out.
    iApi.userdata = this;
    iApi.watch_new = WatchNew;
    iApi.watch_update = WatchUpdate;
    iApi.watch_get_events = WatchGetEvents;
    iApi.watch_free = WatchFree;
    iApi.timeout_new = TimeoutNew;
    iApi.timeout_update = TimeoutUpdate;
    iApi.timeout_free = TimeoutFree;
}

QtAvahiPoll::~QtAvahiPoll() = default;

// Any answer other than a reply, whether an error or nothing within 2000 ms, gives false.
bool AvahiDaemonAnswers() {
    constexpr int kDaemonAnswerMs = 2000;
    const QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Avahi"), QStringLiteral("/"),
        QStringLiteral("org.freedesktop.Avahi.Server"), QStringLiteral("GetAPIVersion"));
    return QDBusConnection::systemBus().call(ask, QDBus::Block, kDaemonAnswerMs).type() ==
           QDBusMessage::ReplyMessage;
}

QByteArray AvahiTypeName(const QString& name) {
    // Every final dot is removed: "_kestrow._tcp." gives "_kestrow._tcp" and "a.." gives "a".
    QString plain = name;
    while (plain.endsWith(QLatin1Char('.')))
        plain.chop(1);
    return plain.toUtf8();
}
