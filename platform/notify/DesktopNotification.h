#pragma once
// Desktop notifications through the session's notification service (org.freedesktop.Notifications on the
// session bus). Without a session bus or a service nothing is shown and nothing fails; a call never waits
// longer than a second.

#include <QString>

namespace notify {

// Shows the title and body under the application name "Kestrow"; false when nothing could be shown.
bool Post(const QString& title, const QString& body);
// Forgets the bus connection, so the next post connects to the session bus named by the environment then.
void ResetConnection();

} // namespace notify
