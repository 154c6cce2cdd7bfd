// One writer of the address book's store: a second process on it is refused, with a message, instead of
// waiting on the first one's unsaved changes and losing its own.
#include "addressbook/tests/NNewAddrBookTestSupport.h"

#include "testenv/support/ChildProcess.h"

#include <chrono>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The child half of the next test: keeps the address book of the given data folder open until told.
TEST_F(NNewAddrBookTest, DISABLED_ChildKeepsTheStoreOpen) {
    UseDataHome(QFile::decodeName(qgetenv("KESTROW_BOOK_HOME")));
    Open();
    ASSERT_NE(context(), nullptr) << presented.join('\n').toStdString();
    ASSERT_TRUE(testenv::WriteAll(STDOUT_FILENO, "open\n"));
    char go = 0;
    ASSERT_EQ(read(STDIN_FILENO, &go, 1), 1);
}

TEST_F(NNewAddrBookTest, ASecondProcessOnTheStoreIsRefusedWithAMessageAndReportsItsSaveFailed) {
    testenv::Pipe toChild, fromChild;
    testenv::ChildProcess first;
    std::string error;
    ASSERT_TRUE(first.Start(
        {.argv = {"/proc/self/exe", "--gtest_filter=NNewAddrBookTest.DISABLED_ChildKeepsTheStoreOpen",
                  "--gtest_also_run_disabled_tests"},
         .setEnv = {{"KESTROW_BOOK_HOME", dataHome.toStdString()}},
         .descriptors = {{toChild.ReadEnd(), STDIN_FILENO},
                         {fromChild.WriteEnd(), STDOUT_FILENO},
                         {STDERR_FILENO, STDERR_FILENO}}},
        &error))
        << error;
    toChild.CloseRead();
    fromChild.CloseWrite();
    std::string said;
    ASSERT_TRUE(
        testenv::ReadUntil(fromChild.ReadEnd(), said, testenv::Clock::now() + 60s,
                           [](const std::string& s) { return s.find("open\n") != std::string::npos; }))
        << said;

    Open();
    ASSERT_EQ(presented.size(), 1) << presented.join('\n').toStdString();
    EXPECT_TRUE(presented.first().contains(QString::number(first.Pid()))) << presented.first().toStdString();
    EXPECT_EQ(context(), nullptr);
    NServerNode added = NServerNode::Insert(Group(ab::kGroupMyServers));
    EXPECT_TRUE(added.isNull());
    EXPECT_TRUE(book->QuickSave().has_value()) << "a save with nothing written reported as done";

    ASSERT_TRUE(testenv::WriteAll(toChild.WriteEnd(), "g"));
    int status = 0;
    ASSERT_TRUE(first.WaitUntil(testenv::Clock::now() + 60s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testenv::DescribeStatus(status);
    // Once the other has ended, the store is this one's.
    presented.clear();
    Open();
    EXPECT_TRUE(presented.isEmpty()) << presented.join('\n').toStdString();
    EXPECT_NE(context(), nullptr);
}

} // namespace
