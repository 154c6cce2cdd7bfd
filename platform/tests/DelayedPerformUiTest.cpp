/*
 * Tests DelayedPerform, which queues actions per target and name. Each action runs once after its
 * delay unless cancelled by name or entirely, and actions are dropped when their target is
 * destroyed. WaitUntil with an always-false condition serves as a wait that keeps events running.
 */
#include "platform/appkit/DelayedPerform.h"
#include "testenv/support/WaitUntil.h"

#include <QObject>

#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace std::chrono_literals;

TEST(DelayedPerform, RunsOnceUnlessCancelledByNameOrAll) {
    QObject target;
    int a = 0, b = 0;
    DelayedPerform::Perform(
        &target, "a", [&] { ++a; }, 20ms);
    DelayedPerform::Perform(
        &target, "b", [&] { ++b; }, 20ms);
    DelayedPerform::Perform(
        &target, "b", [&] { ++b; }, 20ms);
    EXPECT_EQ(DelayedPerform::Pending(&target), 3);
    // Both "b" actions stay queued, so the count is per target and name, not a single slot.
    EXPECT_EQ(DelayedPerform::Pending(&target, "b"), 2);
    DelayedPerform::CancelPrevious(&target, "b");
    EXPECT_EQ(DelayedPerform::Pending(&target, "b"), 0);
    ASSERT_TRUE(testenv::WaitUntil([&] { return a == 1; }, 2s));
    // Waits a further 60 ms after "a" ran, so any "b" that escaped cancellation would have run by
    // now.
    testenv::WaitUntil([] { return false; }, 60ms);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(DelayedPerform::Pending(&target), 0);

    DelayedPerform::Perform(
        &target, "a", [&] { ++a; }, 20ms);
    DelayedPerform::Perform(
        &target, "b", [&] { ++b; }, 20ms);
    // Without a name, every pending action of the target is cancelled.
    DelayedPerform::CancelPrevious(&target);
    testenv::WaitUntil([] { return false; }, 80ms);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
}

TEST(DelayedPerform, AnActionGoesWithItsTarget) {
    int runs = 0;
    auto target = std::make_unique<QObject>();
    DelayedPerform::Perform(
        target.get(), "x", [&] { ++runs; }, 20ms);
    // The target is destroyed before its 20 ms delay ends, so its action must never run.
    target.reset();
    testenv::WaitUntil([] { return false; }, 80ms);
    EXPECT_EQ(runs, 0);
}

} // namespace
