#pragma once
// Desktop notifications through the session's notification service (org.freedesktop.Notifications on the
// session bus). Without a session bus or a service nothing is shown and nothing fails; a call never waits
// for the service.

#include <QString>
#include <QStringList>

namespace notify {

// The application name shown with every notification.
QString ApplicationName();
// The names of the notifications the application posts, in the order the service is told of them.
QStringList RegisteredNames();
// Posts under one of the registered names (carried in the hint "x-kestrow-name"); a post under any other
// name is dropped and answers false.
bool PostNamed(const QString& name, const QString& title, const QString& body);

// Shows the title and body under the application name "Kestrow", both as plain text; false when the bus could
// not be reached.
bool Post(const QString& title, const QString& body);
// Shows `count` on the application's icon in the docks that take the launcher-entry signal; 0 hides it. False
// when the bus could not be reached.
bool SetLauncherCount(int count);
// Forgets the bus connection, so the next post connects to the session bus named by the environment then.
void ResetConnection();

} // namespace notify
