// A second start meeting the running instance in the middle of its quit, or an instance that has stopped
// answering.
#include "app/ArgumentEvents.h"
#include "platform/events/AEChannel.h"
#include "testenv/support/SilentInstance.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(ArgumentEvents, AStartWhoseEventTheQuittingInstanceDropsBecomesTheInstance) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const std::string folder = runtime.path().toStdString() + "/kestrow";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string socketPath = folder + "/events";
    // The instance: it holds the lock and listens.
    const int lock = open((folder + "/events.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listening, 4), 0);
    // It quits while the start's event arrives: stops listening, drops the connection unanswered, lets go.
    std::thread quitting([&] {
        pollfd p{listening, POLLIN, 0};
        const int connection = poll(&p, 1, 10000) == 1 ? accept(listening, nullptr, nullptr) : -1;
        pollfd q{connection, POLLIN, 0};
        poll(&q, 1, 10000);
        close(listening);
        unlink(socketPath.c_str());
        close(connection);
        close(lock);
    });
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    char program[] = "kestrow";
    char* argv[] = {program, nullptr};
    int status = -1;
    const bool handedOver = SendArgumentsToRunningInstance(1, argv, &status);
    quitting.join();
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    EXPECT_FALSE(handedOver) << "exit status " << status;
    EXPECT_EQ(status, -1);
    AECloseChannel();
    TakeQueuedArgumentEvents();
}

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
