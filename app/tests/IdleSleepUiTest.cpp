// Transfers hold one idle-sleep lock of the login manager exactly while any runs; without a login manager
// nothing is locked and nothing fails.
#include "platform/power/IdleSleep.h"
#include "testenv/support/LoginManagerService.h"
#include "testenv/support/WaitUntil.h"
#include "window/NMain.h"

#include <QElapsedTimer>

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
    EXPECT_TRUE(testenv::WaitUntil([&] { return power::IdleSleepRefused(); }));
    ASSERT_EQ(login.Calls().size(), 1u);
    EXPECT_EQ(login.Calls().front(), (QStringList{"idle", "Kestrow", "Transfer in progress", "block"}));
    EXPECT_EQ(login.HeldLocks(), 1);

    main.SetTransfer(false);
    EXPECT_TRUE(testenv::WaitUntil([&] { return login.HeldLocks() == 0; }));
    EXPECT_FALSE(power::IdleSleepRefused());

    // A stray end keeps the counter at 0: the next start locks again and its end releases.
    main.SetTransfer(false);
    EXPECT_EQ(main.RunningTransfers(), 0);
    main.SetTransfer(true);
    EXPECT_TRUE(testenv::WaitUntil([&] { return power::IdleSleepRefused(); }));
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
        EXPECT_TRUE(testenv::WaitUntil([&] { return first.HeldLocks() == 1; }));
        main.SetTransfer(false);
        first.Stop();
    }
    // The system bus came back (at a new address) while the program ran on.
    testenv::LoginManagerService second;
    std::string error;
    ASSERT_TRUE(second.Start(&error)) << error;
    main.SetTransfer(true);
    EXPECT_TRUE(testenv::WaitUntil([&] { return power::IdleSleepRefused(); }));
    EXPECT_EQ(second.Calls().size(), 1u);
    EXPECT_EQ(second.HeldLocks(), 1);
    main.SetTransfer(false);
    EXPECT_TRUE(testenv::WaitUntil([&] { return second.HeldLocks() == 0; }));
    second.Stop();
    power::ResetConnection();
}

TEST(IdleSleep, ALoginManagerThatDoesNotAnswerNeitherStallsTheProgramNorLeavesALockBehind) {
    testenv::LoginManagerService login;
    std::string error;
    ASSERT_TRUE(login.Start(&error)) << error;
    power::ResetConnection();
    NMain main;
    login.SetAnswering(false);

    // Transfers start and end while the answer is on its way: the late lock is let go at once.
    QElapsedTimer clock;
    clock.start();
    main.SetTransfer(true);
    EXPECT_LT(clock.elapsed(), 500);
    main.SetTransfer(false);
    main.SetTransfer(true);
    main.SetTransfer(false);
    EXPECT_TRUE(testenv::WaitUntil([&] { return login.Calls().size() == 1u; }));
    login.SetAnswering(true);
    EXPECT_TRUE(testenv::WaitUntil([&] { return !power::IdleSleepPending(); }));
    EXPECT_FALSE(power::IdleSleepRefused());
    EXPECT_TRUE(testenv::WaitUntil([&] { return login.HeldLocks() == 0; }));

    // Still running when the answer comes: the lock is kept until the last transfer ends.
    login.SetAnswering(false);
    main.SetTransfer(true);
    EXPECT_TRUE(testenv::WaitUntil([&] { return login.Calls().size() == 2u; }));
    login.SetAnswering(true);
    EXPECT_TRUE(testenv::WaitUntil([&] { return power::IdleSleepRefused(); }));
    EXPECT_EQ(login.HeldLocks(), 1);
    main.SetTransfer(false);
    EXPECT_TRUE(testenv::WaitUntil([&] { return login.HeldLocks() == 0; }));
    EXPECT_EQ(login.Calls().size(), 2u);

    // No answer at all: given up after its limit, and the next transfer asks again.
    login.SetAnswering(false);
    main.SetTransfer(true);
    EXPECT_TRUE(testenv::WaitUntil([&] { return !power::IdleSleepPending(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(power::IdleSleepRefused());
    main.SetTransfer(false);
    login.SetAnswering(true);
    main.SetTransfer(true);
    EXPECT_TRUE(testenv::WaitUntil([&] { return power::IdleSleepRefused(); }));
    main.SetTransfer(false);
    login.Stop();
    power::ResetConnection();
}

TEST(IdleSleep, ALateAnswerAfterTransfersEndedAndStartedAgainIsTheOneLock) {
    testenv::LoginManagerService login;
    std::string error;
    ASSERT_TRUE(login.Start(&error)) << error;
    power::ResetConnection();
    NMain main;
    login.SetAnswering(false);
    // 1, 0, 1 while the first answer is on its way: no second call, and that answer is kept.
    main.SetTransfer(true);
    main.SetTransfer(false);
    main.SetTransfer(true);
    EXPECT_TRUE(testenv::WaitUntil([&] { return login.Calls().size() == 1u; }));
    login.SetAnswering(true);
    EXPECT_TRUE(testenv::WaitUntil([&] { return power::IdleSleepRefused(); }));
    EXPECT_EQ(login.Calls().size(), 1u);
    EXPECT_EQ(login.HeldLocks(), 1);
    main.SetTransfer(false);
    EXPECT_TRUE(testenv::WaitUntil([&] { return login.HeldLocks() == 0; }));

    // The bus goes away with a call awaiting its answer: nothing is held and nothing waits for ever.
    login.SetAnswering(false);
    main.SetTransfer(true);
    EXPECT_TRUE(testenv::WaitUntil([&] { return login.Calls().size() == 2u; }));
    login.Stop();
    EXPECT_TRUE(testenv::WaitUntil([&] { return !power::IdleSleepPending(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(power::IdleSleepRefused());
    main.SetTransfer(false);
    EXPECT_EQ(main.RunningTransfers(), 0);
    power::ResetConnection();
}

} // namespace
