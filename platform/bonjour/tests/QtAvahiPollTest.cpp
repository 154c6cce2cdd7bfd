// Avahi's polling interface over the Qt loop, driven the way the client library and libdbus drive it:
// watches and time-outs freed, re-armed and made from inside callbacks, their own and each other's.
#include "platform/bonjour/QtAvahiPoll.h"

#include "testenv/support/WaitUntil.h"

#include <avahi-common/timeval.h>
#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testenv::WaitUntil;

// A pipe with a byte waiting: its read end is readable until drained.
struct ReadablePipe {
    ReadablePipe() {
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], "x", 1), 1);
    }
    ~ReadablePipe() {
        close(fds[0]);
        close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

struct Calls {
    int count = 0;
    std::function<void()> then;
};

void OnWatch(AvahiWatch*, int, AvahiWatchEvent, void* userdata) {
    auto* calls = static_cast<Calls*>(userdata);
    ++calls->count;
    if (calls->then)
        calls->then();
}

void OnTimeout(AvahiTimeout*, void* userdata) {
    OnWatch(nullptr, -1, static_cast<AvahiWatchEvent>(0), userdata);
}

timeval In(unsigned ms) {
    timeval tv{};
    avahi_elapse_time(&tv, ms, 0);
    return tv;
}

TEST(QtAvahiPoll, WatchesFreedWhileDispatching) {
    // A watch's callback frees itself and another watch whose descriptor is ready too: the other one is
    // never called, and neither is touched again.
    QtAvahiPoll poll;
    const AvahiPoll* api = poll.Api();
    ReadablePipe a;
    ReadablePipe b;
    Calls first;
    Calls second;
    AvahiWatch* wa = api->watch_new(api, a.fds[0], AVAHI_WATCH_IN, OnWatch, &first);
    AvahiWatch* wb = api->watch_new(api, b.fds[0], AVAHI_WATCH_IN, OnWatch, &second);
    const auto freeBoth = [&](AvahiWatch*& self, AvahiWatch*& other) {
        return [&] {
            EXPECT_EQ(api->watch_get_events(self), AVAHI_WATCH_IN);
            api->watch_free(self);
            api->watch_free(other);
            self = other = nullptr;
        };
    };
    first.then = freeBoth(wa, wb);
    second.then = freeBoth(wb, wa);
    ASSERT_TRUE(WaitUntil([&] { return first.count + second.count > 0; }, 2s));
    WaitUntil([] { return false; }, 100ms);
    EXPECT_EQ(first.count + second.count, 1);
}

TEST(QtAvahiPoll, WatchTurnedOffFromItsCallbackIsNotCalledAgain) {
    QtAvahiPoll poll;
    const AvahiPoll* api = poll.Api();
    ReadablePipe p;
    Calls calls;
    AvahiWatch* w = api->watch_new(api, p.fds[0], AVAHI_WATCH_IN, OnWatch, &calls);
    calls.then = [&] { api->watch_update(w, static_cast<AvahiWatchEvent>(0)); };
    ASSERT_TRUE(WaitUntil([&] { return calls.count > 0; }, 2s));
    WaitUntil([] { return false; }, 100ms);
    EXPECT_EQ(calls.count, 1);
    // Asked for again, the still-readable descriptor is reported again.
    calls.then = nullptr;
    api->watch_update(w, AVAHI_WATCH_IN);
    EXPECT_TRUE(WaitUntil([&] { return calls.count > 1; }, 2s));
    api->watch_free(w);
}

TEST(QtAvahiPoll, TimeoutsRearmedDisarmedAndFreedFromCallbacks) {
    QtAvahiPoll poll;
    const AvahiPoll* api = poll.Api();
    Calls repeating;
    Calls victim;
    Calls spare;
    const timeval soon = In(1);
    AvahiTimeout* other = api->timeout_new(api, nullptr, OnTimeout, &victim);
    AvahiTimeout* disarmed = api->timeout_new(api, &soon, OnTimeout, &spare);
    api->timeout_update(disarmed, nullptr);
    AvahiTimeout* self = api->timeout_new(api, &soon, OnTimeout, &repeating);
    repeating.then = [&] {
        if (repeating.count == 1) {
            // Arms the other one later than itself, then re-arms itself in the past.
            const timeval later = In(50);
            api->timeout_update(other, &later);
            timeval past{};
            api->timeout_update(self, &past);
        } else if (repeating.count == 2) {
            // Frees the other before it fires, and itself.
            api->timeout_free(other);
            api->timeout_free(self);
        }
    };
    WaitUntil([] { return false; }, 300ms);
    EXPECT_EQ(repeating.count, 2);
    EXPECT_EQ(victim.count, 0);
    EXPECT_EQ(spare.count, 0);
    api->timeout_free(disarmed);
}

} // namespace
