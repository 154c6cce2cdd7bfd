// Checks the scripted FTP server itself with a raw client, so later FTP tests can rely on its transcripts.
#include "testenv/support/ScriptedFtpServer.h"
#include "engine/tests/RawFtpClient.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>

namespace {

using testenv::ScriptedFtpServer;
using Lines = std::vector<std::string>;

// True when nothing arrives on the socket within `ms`.
bool StaysQuiet(int fd, int ms) {
    // poll returns 0 only when the timeout passes with nothing readable; data, a closed peer
    // (which also reads as readable) or an error all give false.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
}

TEST(ScriptedFtpServer, PlaysAPassiveSessionAndRecordsTheCommands) {
    ScriptedFtpServer s;
    // Reply sends without waiting, and Expect waits for a command and then answers it. "LIST*"
    // accepts "LIST -la", and {p1},{p2} become the passive port's two bytes. sscanf's %d reads
    // "000" as 0, so PassivePort still parses the zero-padded address.
    s.Reply("220-Welcome\n220-to the test\n220 Ready")
        .Expect("USER bob", "331 Password?")
        .Expect("PASS ", "230 Logged in")
        .ExpectPasv("227 Entering Passive Mode (127,000,000,001,{p1},{p2})")
        .Expect("LIST*", "150 Listing")
        .SendData("line one\r\nline two\r\n")
        .Reply("226 Done");
    ASSERT_TRUE(s.Start());

    rawftp::Client c;
    ASSERT_TRUE(c.Connect(s.Port()));
    // ReadReply skips the two "220-" continuation lines and returns the final line.
    EXPECT_EQ(c.ReadReply(), "220 Ready");
    EXPECT_EQ(c.Command("USER bob"), "331 Password?");
    EXPECT_EQ(c.Command("PASS "), "230 Logged in");
    const std::string pasv = c.Command("PASV");
    rawftp::Stream data(rawftp::ConnectLoopback(rawftp::PassivePort(pasv)));
    ASSERT_GE(data.fd, 0) << pasv;
    EXPECT_EQ(c.Command("LIST -la"), "150 Listing");
    EXPECT_EQ(data.ReadAll(), "line one\r\nline two\r\n");
    EXPECT_EQ(c.ReadReply(), "226 Done");
    EXPECT_TRUE(s.WaitForEnd());
    // The script ends with the 226 reply, yet QUIT afterwards still gets "221 Goodbye.".
    EXPECT_EQ(c.Command("QUIT"), "221 Goodbye.");

    EXPECT_EQ(s.Commands(), (Lines{"USER bob", "PASS ", "PASV", "LIST -la", "QUIT"}));
    // Commands drops the line ending; RawCommands keeps the bytes as sent, trailing space and CR
    // LF included.
    EXPECT_EQ(s.RawCommands()[1], "PASS \r\n");
    EXPECT_TRUE(s.Errors().empty());
}

TEST(ScriptedFtpServer, ReceivesOverAnActiveConnection) {
    ScriptedFtpServer s;
    s.Reply("220 Ready").ExpectPort().Expect("STOR up.bin", "150 Go ahead").ReceiveData().Reply("226 Stored");
    ASSERT_TRUE(s.Start());

    rawftp::Client c;
    ASSERT_TRUE(c.Connect(s.Port()));
    c.ReadReply();
    int port = 0;
    const int listener = rawftp::ListenLoopback(&port);
    ASSERT_GE(listener, 0);
    // The port is sent as two bytes: port 40001 gives 156,65 (156 × 256 + 65).
    EXPECT_EQ(c.Command("PORT 127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256)),
              "200 PORT command successful");
    EXPECT_EQ(c.Command("STOR up.bin"), "150 Go ahead");
    rawftp::Stream data(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    close(listener);
    // 100000 bytes take several reads, yet Received holds them as one entry.
    const std::string payload(100000, 'k');
    EXPECT_TRUE(data.Write(payload));
    // Closing the data connection ends the upload, and only then does the server reply 226.
    data.Close();
    EXPECT_EQ(c.ReadReply(), "226 Stored");
    ASSERT_TRUE(s.WaitForEnd());
    EXPECT_EQ(s.Received(), Lines{payload});
    EXPECT_TRUE(s.Errors().empty());
}

TEST(ScriptedFtpServer, RecordsAnUnexpectedCommand) {
    ScriptedFtpServer s;
    s.Reply("220 Ready").Expect("USER alice", "331 Password?").Expect("PASS x", "230 In");
    ASSERT_TRUE(s.Start());

    rawftp::Client c;
    ASSERT_TRUE(c.Connect(s.Port()));
    c.ReadReply();
    // A mismatching command gets a 500 reply and an error entry, and WaitForEnd still returns.
    EXPECT_EQ(c.Command("USER mallory"), "500 Unexpected command.");
    ASSERT_TRUE(s.WaitForEnd());
    ASSERT_FALSE(s.Errors().empty());
    EXPECT_EQ(s.Errors()[0], "expected \"USER alice\", got \"USER mallory\"");
}

TEST(ScriptedFtpServer, DropsSilencesAndCutsWhereTheScriptSays) {
    ScriptedFtpServer s;
    // Drop closes the first control connection, and the next Reply greets a second one. SendData
    // with true resets the data connection, and StaySilent leaves commands unanswered.
    s.Reply("220 Ready")
        .Expect("NOOP", "421 Going away")
        .Drop()
        .Reply("220 Again")
        .ExpectPasv()
        .Expect("RETR big", "150 Sending")
        .SendData(std::string(200000, 'd'), true)
        .StaySilent();
    ASSERT_TRUE(s.Start());

    rawftp::Client first;
    ASSERT_TRUE(first.Connect(s.Port()));
    first.ReadReply();
    EXPECT_EQ(first.Command("NOOP"), "421 Going away");
    // ReadLine returns "" when the connection has ended.
    EXPECT_EQ(first.ReadLine(), "") << "the server closed the connection";

    rawftp::Client second;
    ASSERT_TRUE(second.Connect(s.Port()));
    EXPECT_EQ(second.ReadReply(), "220 Again");
    rawftp::Stream data(rawftp::ConnectLoopback(rawftp::PassivePort(second.Command("PASV"))));
    EXPECT_EQ(second.Command("RETR big"), "150 Sending");
    // The transfer is reset, not ended in order.
    char buf[65536];
    ssize_t n;
    // recv returns 0 at an orderly end, so ending with -1 and ECONNRESET shows a reset.
    while ((n = recv(data.fd, buf, sizeof buf, 0)) > 0) {
    }
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, ECONNRESET);

    // Silence: a command is recorded but never answered, until the client gives up and closes.
    EXPECT_TRUE(second.control.Write("ABOR\r\n"));
    // No reply arrives within 200 ms, even though the command is recorded below.
    EXPECT_TRUE(StaysQuiet(second.control.fd, 200));
    second.control.Close();
    ASSERT_TRUE(s.WaitForEnd());
    EXPECT_EQ(s.Commands(), (Lines{"NOOP", "PASV", "RETR big", "ABOR"}));
    // Two connections: the one that was dropped and the one that continued.
    EXPECT_EQ(s.ConnectionCount(), 2);
    EXPECT_TRUE(s.Errors().empty());
}

} // namespace
