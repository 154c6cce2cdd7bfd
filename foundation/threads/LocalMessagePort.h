#pragma once
// The main thread's end of the channel: a named local port whose callout runs on the main thread and finds
// the object that owns the port (a browser pane, a queued transfer task, the archive worker). Port names are
// a prefix and a unique string.

#include "platform/cf/CFMessagePort.h"

inline constexpr const char* kPortPrefixBrowser = "zorv-fb-";
inline constexpr const char* kPortPrefixTransferTask = "zorv-ft-";
inline constexpr const char* kPortPrefixArchive = "zorv-zip-";

// Creates the port and serves it on the calling thread's run loop. When a port of that name exists
// already, that port is returned as it is (with the other owner). NULL when no port could be made.
CFMessagePortRef CreateLocalMessagePort(void* owner, CFStringRef name, CFMessagePortCallBack callout);

// The owner from the info a callout receives; NULL once the port was invalidated.
void* GetPortOwner(void* info);

// Clears the owner (so messages still queued find none), invalidates and releases the port, and sets
// *port to NULL. Nothing happens when *port is already NULL.
void InvalidateLocalMessagePort(CFMessagePortRef* port);
