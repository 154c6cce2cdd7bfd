// Transfers hold one idle-sleep lock of the login manager exactly while any runs; without a login manager
// nothing is locked and nothing fails.
#include "platform/power/IdleSleep.h"
#include "testenv/support/LoginManagerService.h"
#include "testenv/support/WaitUntil.h"
#include "window/NMain.h"

#include <gtest/gtest.h>

namespace {

TEST(IdleSleep, OneLockIsHeldWhileTransfersRun) {
    testenv::LoginManagerService login;
    std::string error;
    ASSERT_TRUE(login.Start(&error)) << error;
    power::ResetConnection();
    NMain main;

    main.SetTransfer(true);
    main.SetTransfer(true);
    main.SetTransfer(false);
    ASSERT_EQ(login.Calls().size(), 1u);
    EXPECT_EQ(login.Calls().front(), (QStringList{"idle", "Kestrow", "Transfer in progress", "block"}));
    EXPECT_EQ(login.HeldLocks(), 1);
    EXPECT_TRUE(power::IdleSleepRefused());

    main.SetTransfer(false);
    EXPECT_TRUE(testenv::WaitUntil([&] { return login.HeldLocks() == 0; }));
    EXPECT_FALSE(power::IdleSleepRefused());

    // A stray end keeps the counter at 0: the next start locks again and its end releases.
    main.SetTransfer(false);
    EXPECT_EQ(main.RunningTransfers(), 0);
    main.SetTransfer(true);
    EXPECT_EQ(login.Calls().size(), 2u);
    EXPECT_EQ(login.HeldLocks(), 1);
    main.SetTransfer(false);
    EXPECT_TRUE(testenv::WaitUntil([&] { return login.HeldLocks() == 0; }));

    login.Stop();
    power::ResetConnection();
    // No system bus at all: nothing is locked, nothing fails.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    main.SetTransfer(true);
    EXPECT_FALSE(power::IdleSleepRefused());
    main.SetTransfer(false);
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    power::ResetConnection();
}

TEST(IdleSleep, ALockIsTakenOnTheBusThatReplacedOneThatWentAway) {
    NMain main;
    power::ResetConnection();
    {
        testenv::LoginManagerService first;
        std::string error;
        ASSERT_TRUE(first.Start(&error)) << error;
        main.SetTransfer(true);
        EXPECT_EQ(first.HeldLocks(), 1);
        main.SetTransfer(false);
        first.Stop();
    }
    // The system bus came back (at a new address) while the program ran on.
    testenv::LoginManagerService second;
    std::string error;
    ASSERT_TRUE(second.Start(&error)) << error;
    main.SetTransfer(true);
    EXPECT_EQ(second.Calls().size(), 1u);
    EXPECT_EQ(second.HeldLocks(), 1);
    EXPECT_TRUE(power::IdleSleepRefused());
    main.SetTransfer(false);
    EXPECT_TRUE(testenv::WaitUntil([&] { return second.HeldLocks() == 0; }));
    second.Stop();
    power::ResetConnection();
}

} // namespace
