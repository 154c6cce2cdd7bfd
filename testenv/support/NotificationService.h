#pragma once

#include "testenv/support/PrivateBus.h"

#include <QDBusVirtualObject>
#include <QVariantList>
#include <QVariantMap>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testenv {

// The launcher-entry Update signals seen on the bus, oldest first: the application's entry and its properties.
class LauncherEntrySignals : public QObject {
    Q_OBJECT
public:
    std::vector<std::pair<QString, QVariantMap>> updates;
public Q_SLOTS:
    void Update(const QString& entry, const QVariantMap& properties) { updates.emplace_back(entry, properties); }
};

// A private session bus (PrivateBus.h) with a stand-in for the desktop's notification service on it: each Notify call's arguments are recorded and the call is answered. Start points the
// process's DBUS_SESSION_BUS_ADDRESS at the bus; Stop (or the destructor) ends the bus and unsets it.
class NotificationService : public QDBusVirtualObject {
public:
    ~NotificationService() override;

    bool Start(std::string* error);
    void Stop();
    // The arguments of every Notify call so far, oldest first. Calls arrive on the bus's own thread.
    std::vector<QVariantList> Calls();
    // The launcher-entry signals so far; they reach the test's main thread through its event loop.
    const std::vector<std::pair<QString, QVariantMap>>& LauncherUpdates() const { return launcher.updates; }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    PrivateBus bus{PrivateBus::Kind::Session};
    std::mutex mutex;
    std::vector<QVariantList> calls;
    LauncherEntrySignals launcher;
};

} // namespace testenv
