#pragma once
// Runs a call on the main thread and waits until it has returned, for worker code whose next step needs the
// main loop (a transfer that lives there). Everything handed over passes through one std::mutex, so the
// thread checker sees the hand-over too. Called on the main thread, or without an application, it runs the
// call at once. The main thread must never be waiting for the caller.

#include <functional>

void RunOnMainThreadAndWait(const std::function<void()>& call);
