// A second start handing its arguments to an instance that has stopped answering.
#include "app/ArgumentEvents.h"
#include "testenv/support/SilentInstance.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(ArgumentEvents, AHungInstanceHasOneLimitForAllTheArguments) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    // The instance holds the lock and its socket queues connections, but it reads nothing.
    testenv::SilentInstance hung;
    std::string error;
    ASSERT_TRUE(hung.Start(dir.filePath("kestrow").toStdString(), 4, &error)) << error;

    std::string path = dir.path().toStdString();
    char* argv[] = {const_cast<char*>("kestrow"),
                    path.data(),
                    path.data(),
                    path.data(),
                    path.data(),
                    const_cast<char*>("ftp://example.invalid/")};
    int status = -1;
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(SendArgumentsToRunningInstance(6, argv, &status, 400ms));
    EXPECT_EQ(status, 1);
    // Five events waited on one after the other would take five times the limit.
    EXPECT_LT(clock.elapsed(), 1000);
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

} // namespace
