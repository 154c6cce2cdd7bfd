// One writer of the address book's store: a second process on it is refused, with a message, instead of
// waiting on the first one's unsaved changes and losing its own.
#include "addressbook/tests/NNewAddrBookTestSupport.h"

#include "testenv/support/ChildProcess.h"

#include <unistd.h>

namespace {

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
    testenv::ChildTest first;
    std::string error;
    ASSERT_TRUE(first.Start("NNewAddrBookTest.DISABLED_ChildKeepsTheStoreOpen",
                            {{"KESTROW_BOOK_HOME", dataHome.toStdString()}}, &error))
        << error;
    ASSERT_TRUE(first.WaitForLine("open")) << first.Said();

    Open();
    ASSERT_EQ(presented.size(), 1) << presented.join('\n').toStdString();
    EXPECT_TRUE(presented.first().contains(QString::number(first.Pid()))) << presented.first().toStdString();
    EXPECT_EQ(context(), nullptr);
    NServerNode added = NServerNode::Insert(Group(ab::kGroupMyServers));
    EXPECT_TRUE(added.isNull());
    EXPECT_TRUE(book->QuickSave().has_value()) << "a save with nothing written reported as done";

    ASSERT_TRUE(first.Tell());
    int status = 0;
    ASSERT_TRUE(first.Wait(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testenv::DescribeStatus(status);
    // Once the other has ended, the store is this one's.
    presented.clear();
    Open();
    EXPECT_TRUE(presented.isEmpty()) << presented.join('\n').toStdString();
    EXPECT_NE(context(), nullptr);
}

} // namespace
