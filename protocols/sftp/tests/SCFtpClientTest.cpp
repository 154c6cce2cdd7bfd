#include "protocols/sftp/SCFtpClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(SCFtpClient, StartsWithoutASessionAndClosesItsStreamWhenDestroyed) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto client = std::make_unique<SCFtpClient>();
    EXPECT_EQ(client->sftp, nullptr);
    EXPECT_EQ(client->currentPath, ".");
    EXPECT_EQ(client->streamIn, -1);
    EXPECT_EQ(client->childPid, -1);
    EXPECT_STREQ(client->lastTrace, "");
    EXPECT_FALSE(client->currentPathKnown);
    client->streamIn = client->streamOut = pair[0]; // one socket both ways: closed once
    client.reset();
    EXPECT_EQ(fcntl(pair[0], F_GETFD), -1) << "the stream is closed";
    char byte;
    EXPECT_EQ(read(pair[1], &byte, 1), 0) << "the far end sees the end of the stream";
    close(pair[1]);
}

} // namespace
