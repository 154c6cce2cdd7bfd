#pragma once
// Events between programs of this user on this machine. The first Kestrow of a user becomes the instance:
// it holds the instance lock beside the stores in the user's data folder, which every start of the user
// finds whatever its environment, and writes into it where it listens: on the local socket "events", with
// its lock file "events.lock", in $XDG_RUNTIME_DIR/kestrow (mode 0700), or without XDG_RUNTIME_DIR in the
// user's private temporary folder. A later start finds the instance lock taken and connects to the socket
// named there instead. Both ends accept only a peer of their own user.
//
// Handlers run on the main thread, one at a time, in the order the events arrived, also when a handler
// runs a nested event loop; an answer goes back on the connection the event came on. An event without a
// handler is logged and answered errAEEventNotHandled in the answer's keyErrorNumber.

#include "platform/events/AEDataModel.h"

#include <QLoggingCategory>

#include <functional>
#include <string>

// Every event dispatched and what the program's own handlers did with it; off unless
// QT_LOGGING_RULES="kestrow.events.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcEvents)

using AEEventHandlerUPP = OSErr (*)(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);

enum class AEChannelRole {
    Instance,    // this process serves the socket
    Client,      // another instance runs and answered the connection
    Unreachable, // another instance runs (or holds the place) but cannot be reached
    Unavailable, // no channel can be made here: this process runs on its own
};

// $XDG_RUNTIME_DIR/kestrow, else the user's private temporary folder; empty when neither can be had.
std::string AEChannelFolder();
// <data folder>/Kestrow/instance.lock; empty when the user has no data folder.
std::string AEInstanceLockPath();
// Decides this process's role once; an empty folder means AEChannelFolder(), or the private temporary folder
// when that one cannot hold the socket. A start that finds a lock taken waits up to 3 s for the instance to
// listen. Unreachable also when the instance lock's holder names no socket that answers: that start must not
// run beside it.
AEChannelRole AEClaimChannel(const std::string& folder = {});
// The running instance's process id after a Client claim, else 0.
pid_t AERunningInstancePid();
// Starts reading the socket on the current thread's event loop (the instance, once the application object
// exists); events that arrived before wait until then.
void AEStartServing();
// The monotonic clock (milliseconds) by which a connection that sends nothing loses its place; an empty
// function restores the real one.
void AEUseClock(std::function<qint64()> clock);
// Closes every connection and, for the instance, removes the socket and releases the lock.
void AECloseChannel();

// Replaces the handler of one event class and id; system handlers are not kept apart.
OSErr AEInstallEventHandler(AEEventClass eventClass, AEEventID eventID, AEEventHandlerUPP handler,
                            SRefCon refcon, Boolean isSysHandler);
// Runs an event of this process's own through the handlers, behind those already waiting.
void AEDispatchLocal(const AppleEvent& event);

// Sends to the event's target process: from a client to the running instance (with kAEWaitReply, waits up
// to the time-out for the answer); from the instance to a process that sent it an event on a connection
// still open (never waits). procNotFound when the process has no open connection.
OSErr AESend(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode, AESendPriority priority,
             SInt32 timeOutInTicks, void* idleProc = nullptr, void* filterProc = nullptr);

// A client's wait for an event that the instance sends it on its connection (answers are not events):
// errAETimeout when none comes in time, procNotFound when the connection is gone.
OSErr AEReceiveEvent(AppleEvent* event, SInt32 timeOutInTicks);
