#pragma once
// The command-line side of the running Kestrow's event socket: connect as a client (never as the instance),
// send an event and wait for its answer, and wait for an event Kestrow sends back on the same connection.

#include "platform/events/AEDataModel.h"

#include <string>

// Connects to the running Kestrow of this user; false with a message when none runs or it does not answer.
bool ConnectToKestrow(std::string* error);
// An event addressed to the running Kestrow.
AppleEvent MakeKestrowEvent(AEEventClass eventClass, AEEventID eventID);
// Sends it and waits up to `seconds` for the answer.
OSErr SendToKestrow(const AppleEvent& event, AppleEvent* reply, int seconds);
// Waits up to `seconds` for an event of that class and id from Kestrow; others are passed over.
OSErr WaitForKestrowEvent(AEEventClass eventClass, AEEventID eventID, AppleEvent* event, int seconds);
// Lets go of the connection.
void DisconnectFromKestrow();
