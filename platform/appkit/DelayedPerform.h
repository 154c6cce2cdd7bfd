#pragma once
// Work that runs once after a delay on the main loop, aimed at a target object: "do this to that pane in
// half a second, unless it is cancelled first". Each pending action carries a name so one kind of pending
// action can be cancelled without the others. Pending actions go away with their target.

#include <QString>

#include <chrono>
#include <functional>

class QObject;

class DelayedPerform {
public:
    // Runs action on the target's thread after the delay, unless cancelled or the target is gone by then.
    static void Perform(QObject* target, const QString& name, std::function<void()> action,
                        std::chrono::milliseconds delay);
    // Cancels every pending action aimed at the target.
    static void CancelPrevious(QObject* target);
    // Cancels the target's pending actions of that name.
    static void CancelPrevious(QObject* target, const QString& name);
    // Pending actions of the target; with a name, only those of that name.
    static int Pending(const QObject* target, const QString& name = {});
};
