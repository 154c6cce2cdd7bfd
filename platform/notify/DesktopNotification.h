#pragma once
// Desktop notifications through the session's notification service (org.freedesktop.Notifications on the
// session bus). Without a session bus or a service nothing is shown and nothing fails; a call never waits
// for the service.

#include <QString>

namespace notify {

// Shows the title and body under the application name "Kestrow", both as plain text; false when the bus could
// not be reached.
bool Post(const QString& title, const QString& body);
// Forgets the bus connection, so the next post connects to the session bus named by the environment then.
void ResetConnection();

} // namespace notify
