/*
 * Tests the message-port layer. A local port is served on the current thread's run loop, remote
 * ports send to it by name from the main or worker threads, and the tests also cover the bounded
 * queue, invalidation and a second local port of the same name. Serve installs Record as the
 * callout with a Received as its info. PumpUntil runs the Qt event loop, so the tests can check
 * that callouts arrive on the main thread and in order.
 */
#include "platform/cf/CFMessagePort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

struct Received {
    std::vector<SInt32> ids;
    std::vector<std::vector<UInt8>> payloads;
    bool allOnMainThread = true;
    // Counts calls of the context's release callback; each test that installs CountRelease expects
    // exactly one.
    int released = 0;
};

CFDataRef Record(CFMessagePortRef, SInt32 msgid, CFDataRef data, void* info) {
    auto* r = static_cast<Received*>(info);
    r->ids.push_back(msgid);
    r->payloads.emplace_back(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));
    // The main thread is taken to be the thread of the QCoreApplication instance.
    r->allOnMainThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
    return nullptr;
}

void CountRelease(const void* info) {
    ++static_cast<Received*>(const_cast<void*>(info))->released;
}

// A served local port named name, recording into received.
CFMessagePortRef Serve(CFStringRef name, Received& received) {
    // The fields are version, info, retain, release and copyDescription. Only release is set, so
    // info is used as given and its release can be counted.
    CFMessagePortContext context{0, &received, nullptr, CountRelease, nullptr};
    Boolean shouldFree = false;
    CFMessagePortRef port = CFMessagePortCreateLocal(nullptr, name, Record, &context, &shouldFree);
    CFRunLoopSourceRef source = CFMessagePortCreateRunLoopSource(nullptr, port, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    // The run loop holds its own reference to the source, so this one can be dropped at once.
    CFRelease(source);
    return port;
}

SInt32 SendByte(CFMessagePortRef remote, SInt32 id, UInt8 byte, double timeout) {
    CFDataRef data = CFDataCreate(nullptr, &byte, 1);
    // A zero receive timeout and a null reply mode mean the call does not wait for an answer.
    SInt32 r = CFMessagePortSendRequest(remote, id, data, timeout, 0, nullptr, nullptr);
    CFRelease(data);
    return r;
}

void PumpUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    // Gives up after 5 s so that a failing test reports rather than hangs; each round waits at
    // most 20 ms for events.
    while (!done() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

TEST(CFMessagePort, WorkerMessagesReachTheCalloutOnTheMainThreadInOrder) {
    Received received;
    CFMessagePortRef port = Serve(CFSTR("zorv-test-order"), received);
    std::thread worker([] {
        CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, CFSTR("zorv-test-order"));
        for (int i = 0; i < 200; ++i)
            while (SendByte(remote, 10, static_cast<UInt8>(i), 0.1) == kCFMessagePortSendTimeout) {
            }
        CFRelease(remote);
    });
    PumpUntil([&] { return received.ids.size() == 200; });
    worker.join();
    ASSERT_EQ(received.ids.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(received.payloads[i][0], static_cast<UInt8>(i));
    EXPECT_TRUE(received.allOnMainThread);
    CFMessagePortInvalidate(port);
    CFRelease(port);
    // Invalidating and releasing the port must call the context release exactly once.
    EXPECT_EQ(received.released, 1);
}

TEST(CFMessagePort, AFullQueueTimesOutAndFreesUpWhenTheMainThreadReads) {
    Received received;
    CFMessagePortRef port = Serve(CFSTR("zorv-test-full"), received);
    CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, CFSTR("zorv-test-full"));
    // Nothing pumps events here, so zero-timeout sends fill the queue up to its limit.
    for (CFIndex i = 0; i < kCFMessagePortQueueLimit; ++i)
        ASSERT_EQ(SendByte(remote, 5, 0, 0), kCFMessagePortSuccess);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(SendByte(remote, 5, 0, 0.1), kCFMessagePortSendTimeout);
    // The send must actually wait out its 100 ms timeout; 90 ms allows for timer granularity.
    EXPECT_GE(timer.elapsed(), 90);

    // late starts at 1, a value the test reads as "no answer yet".
    std::atomic<SInt32> late{1};
    // The 10 s timeout lets this send block until the main thread's pumping frees room in the
    // queue.
    std::thread worker([&] { late = SendByte(remote, 6, 7, 10.0); });
    PumpUntil(
        [&] { return late.load() != 1 && received.ids.size() == size_t(kCFMessagePortQueueLimit) + 1; });
    worker.join();
    EXPECT_EQ(late.load(), kCFMessagePortSuccess);
    EXPECT_EQ(received.ids.back(), 6);
    CFRelease(remote);
    CFMessagePortInvalidate(port);
    CFRelease(port);
}

TEST(CFMessagePort, InvalidationDropsQueuedMessagesAndRefusesLaterSends) {
    Received received;
    CFMessagePortRef port = Serve(CFSTR("zorv-test-gone"), received);
    CFMessagePortRef remote = CFMessagePortCreateRemote(nullptr, CFSTR("zorv-test-gone"));
    ASSERT_EQ(SendByte(remote, 9, 1, 0.1), kCFMessagePortSuccess);
    ASSERT_EQ(SendByte(remote, 9, 2, 0.1), kCFMessagePortSuccess);
    CFMessagePortInvalidate(port);
    QCoreApplication::processEvents();
    // Messages queued before invalidation are dropped, not delivered.
    EXPECT_TRUE(received.ids.empty());
    EXPECT_EQ(SendByte(remote, 9, 3, 0.1), kCFMessagePortIsInvalid);
    // Invalidation also frees the name, so no remote can find it.
    EXPECT_EQ(CFMessagePortCreateRemote(nullptr, CFSTR("zorv-test-gone")), nullptr);
    CFRelease(remote);
    CFRelease(port);
    EXPECT_EQ(received.released, 1);
}

TEST(CFMessagePort, ASecondLocalPortOfTheSameNameIsTheFirst) {
    Received first, second;
    CFMessagePortRef a = Serve(CFSTR("zorv-test-twice"), first);
    CFMessagePortContext context{0, &second, nullptr, nullptr, nullptr};
    Boolean shouldFree = false;
    CFMessagePortRef b =
        CFMessagePortCreateLocal(nullptr, CFSTR("zorv-test-twice"), Record, &context, &shouldFree);
    // The second create answers the existing port, and shouldFree tells the caller its own context
    // was not used.
    EXPECT_EQ(a, b);
    EXPECT_TRUE(shouldFree);
    CFRelease(b);
    CFMessagePortInvalidate(a);
    CFRelease(a);
    // A single invalidation frees the name even though it was created twice.
    EXPECT_EQ(CFMessagePortCreateRemote(nullptr, CFSTR("zorv-test-twice")), nullptr);
}

} // namespace
