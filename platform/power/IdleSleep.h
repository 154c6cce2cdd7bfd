#pragma once
// Idle sleep while transfers run: the login manager (org.freedesktop.login1 on the system bus) is asked for
// an "idle" lock, held by keeping the descriptor it answers with open. Sleep the user asks for is never
// refused (no "sleep" lock is taken). Without a system bus or a login manager there is no lock and nothing
// is refused. Main thread only.

namespace power {

// true asks for the lock (when not held) without waiting for the answer: the lock is held from the answer on,
// unless false came meanwhile. false closes it. Logs which of the two holds now.
void RefuseIdleSleep(bool refuse);
// Whether a lock is held.
bool IdleSleepRefused();
// Whether an answer of the login manager is still awaited.
bool IdleSleepPending();
// Forgets the bus connection, so the next lock connects to the system bus named by the environment then.
void ResetConnection();

} // namespace power
