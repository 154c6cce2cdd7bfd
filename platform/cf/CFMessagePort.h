#pragma once
// Named message ports inside this process. A local port is created and served on the thread that runs the
// Qt event loop (the main thread): once its run-loop source is added to that thread's run loop, its callout
// runs there for each message, in order. Other threads open a remote port by the same name and send to it.
//
// A port holds at most kCFMessagePortQueueLimit undelivered messages. A send waits up to its send time-out
// for room and then fails with kCFMessagePortSendTimeout, so a worker never waits for long on a busy main
// thread. Invalidating the local port drops every message still queued; later sends fail.
//
// Local ports are created, released and invalidated on the thread that serves them; any thread may create,
// send through and release remote ports.

#include "platform/cf/CFData.h"
#include "platform/cf/CFString.h"

struct CFMessagePortObject;
using CFMessagePortRef = CFMessagePortObject*;
struct CFRunLoopSourceObject;
using CFRunLoopSourceRef = CFRunLoopSourceObject*;
struct CFRunLoopObject;
using CFRunLoopRef = CFRunLoopObject*;

constexpr CFIndex kCFMessagePortQueueLimit = 64;

enum : SInt32 {
    kCFMessagePortSuccess = 0,
    kCFMessagePortSendTimeout = -1,
    kCFMessagePortReceiveTimeout = -2,
    kCFMessagePortIsInvalid = -3,
    kCFMessagePortTransportError = -4,
    kCFMessagePortBecameInvalidError = -5,
};

struct CFMessagePortContext {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info); // called once when the local port is freed
    CFStringRef (*copyDescription)(const void* info);
};

// Runs on the serving thread. Data is borrowed for the call; a returned value is released unread (these
// ports carry no replies).
using CFMessagePortCallBack = CFDataRef (*)(CFMessagePortRef local, SInt32 msgid, CFDataRef data, void* info);

// A new local port, or, when a valid port of that name exists already, that port (retained) with
// *shouldFreeInfo set: the given context is then not kept.
CFMessagePortRef CFMessagePortCreateLocal(CFAllocatorRef alloc, CFStringRef name,
                                          CFMessagePortCallBack callout, CFMessagePortContext* context,
                                          Boolean* shouldFreeInfo);
// NULL when no valid local port has that name.
CFMessagePortRef CFMessagePortCreateRemote(CFAllocatorRef alloc, CFStringRef name);
Boolean CFMessagePortIsValid(CFMessagePortRef port);
Boolean CFMessagePortIsRemote(CFMessagePortRef port);
void CFMessagePortInvalidate(CFMessagePortRef port);
void CFMessagePortGetContext(CFMessagePortRef port, CFMessagePortContext* context);

// Queues a copy of data (which may be NULL) for the callout. Only one-way sends are offered: replyMode must
// be NULL and *returnData, when given, is set to NULL.
SInt32 CFMessagePortSendRequest(CFMessagePortRef remote, SInt32 msgid, CFDataRef data,
                                CFTimeInterval sendTimeout, CFTimeInterval rcvTimeout, CFStringRef replyMode,
                                CFDataRef* returnData);

CFRunLoopSourceRef CFMessagePortCreateRunLoopSource(CFAllocatorRef alloc, CFMessagePortRef local,
                                                    CFIndex order);

// The run loop of the calling thread (its Qt event loop). Values live as long as their thread.
CFRunLoopRef CFRunLoopGetCurrent();
extern const CFStringRef kCFRunLoopDefaultMode;
// Must be called on the thread whose run loop is given; the mode is accepted and not used.
void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFStringRef mode);
