#pragma once
// Runs a call on the main thread and waits until it has returned, for worker code whose next step needs the
// main loop (a transfer that lives there). Everything handed over passes through one std::mutex, so the
// thread checker sees the hand-over too. Called on the main thread, or without an application, it runs the
// call at once. The main thread must never be waiting for the caller.

#include <functional>

void RunOnMainThreadAndWait(const std::function<void()>& call);

// The same, for a worker that must keep watching its own stop requests while the main thread is busy: the
// call is posted and `giveUp` is asked every few milliseconds until it has run. When `giveUp` says so before
// the main thread took the call up, the call is withdrawn and never runs (false). A call already running is
// waited for: it is short and the main thread does not wait for the caller.
bool RunOnMainThreadUnless(const std::function<void()>& call, const std::function<bool()>& giveUp);

// On the main thread: runs the calls workers are waiting for now. Code of the main thread that waits for a
// worker calls it in its wait, since that worker may itself be waiting for the main thread. Elsewhere it
// does nothing.
void ServeMainThreadCalls();
