#pragma once
// Idle sleep while transfers run: the login manager (org.freedesktop.login1 on the system bus) is asked for
// an "idle" lock, held by keeping the descriptor it answers with open. Sleep the user asks for is never
// refused (no "sleep" lock is taken). Without a system bus or a login manager there is no lock and nothing
// is refused. Main thread only.

namespace power {

// true takes the lock (when not held), false closes it. Logs which of the two holds now.
void RefuseIdleSleep(bool refuse);
// Whether a lock is held.
bool IdleSleepRefused();
// Forgets the bus connection, so the next lock connects to the system bus named by the environment then.
void ResetConnection();

} // namespace power
