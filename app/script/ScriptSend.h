#pragma once
// Sending one script event to the running Kestrow and waiting for its answer. For the droplet the event is
// preceded by "ascr"/"noop" (the next window is the droplet's), and a Kestrow that does not run is started
// as this process's child, so that it knows who started it.

#include "platform/events/AEDataModel.h"

#include <QString>

bool SendScriptEvent(const AppleEvent& event, bool droplet, AppleEvent* reply, QString* failure);
