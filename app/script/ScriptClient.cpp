/*
 * Works as a client of a running Kestrow over the event channel. It claims the channel, addresses
 * events to the running instance's process id, sends them and waits for the reply, can wait for
 * one particular event to arrive, and closes the channel when done.
 */
#include "app/script/ScriptClient.h"

#include "platform/events/AEChannel.h"

#include <QDeadlineTimer>

bool ConnectToKestrow(std::string* error) {
    switch (AEClaimChannel()) {
    case AEChannelRole::Client:
        return true;
    case AEChannelRole::Instance:
        // Nobody else held the place: this command must not keep it.
        AECloseChannel();
        *error = "Kestrow is not running";
        return false;
    case AEChannelRole::Unreachable:
        *error = "the running Kestrow does not answer";
        return false;
    case AEChannelRole::Unavailable:
        break;
    }
    *error = "no event socket can be made for this user";
    return false;
}

AppleEvent MakeKestrowEvent(AEEventClass eventClass, AEEventID eventID) {
    const SInt32 instance = AERunningInstancePid();
    AEAddressDesc target;
    AECreateDesc(typeKernelProcessID, &instance, sizeof instance, &target);
    AppleEvent event;
    AECreateAppleEvent(eventClass, eventID, &target, kAutoGenerateReturnID, kAnyTransactionID, &event);
    return event;
}

OSErr SendToKestrow(const AppleEvent& event, AppleEvent* reply, int seconds) {
    // The timeout is converted from seconds to ticks, and the call blocks until the reply arrives.
    return AESend(&event, reply, kAEWaitReply, kAENormalPriority, seconds * kTicksPerSecond);
}

OSErr WaitForKestrowEvent(AEEventClass eventClass, AEEventID eventID, AppleEvent* event, int seconds) {
    const QDeadlineTimer deadline(qint64(seconds) * 1000);
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return errAETimeout;
        // The remaining milliseconds are rounded up to whole ticks, so a remainder shorter than
        // one tick still waits one tick rather than zero.
        const OSErr err = AEReceiveEvent(event, SInt32((left * kTicksPerSecond + 999) / 1000));
        if (err != noErr)
            return err;
        // Events of any other class or ID are read and dropped, and the wait goes on with whatever
        // time is left.
        if (event->eventClass == eventClass && event->eventID == eventID)
            return noErr;
    }
}

void DisconnectFromKestrow() {
    AECloseChannel();
}
