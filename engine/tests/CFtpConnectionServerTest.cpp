// The control and data connections against the scripted server: exact commands, replies, traces and the
// faults a real server will not produce.
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "testenv/support/LoopbackPort.h"
#include "testenv/support/ScriptedFtpServer.h"

#include <arpa/inet.h>

namespace {

using testenv::ScriptedFtpServer;
using Lines = std::vector<std::string>;

// Each test connects by this dotted address. The connection trace in the first test therefore
// shows it twice: once as the host name given and once as the peer address beside the port.
std::string LoopbackHost() {
    return "127.0.0.1";
}

// A scripted session that runs inside OnWorker with main attached; afterwards the traces are read
// back through main with HasTrace.
TEST(CFtpConnection, ReadsMultiLineRepliesAndTracesCommands) {
    ScriptedFtpServer s;
    // The greeting spans three lines with a 220 code. GetText joins the text after each code with
    // newlines, giving "Welcome\nsecond line\nReady".
    s.Reply("220-Welcome\n220-second line\n220 Ready")
        .Expect("USER bob", "331 Password required")
        .Expect("PASS ", "230-Logged in\n Motd line\n230 Done")
        .Expect("NOOP", "421 Service closing");
    ASSERT_TRUE(s.Start());

    testenv::ScriptedMainThread main;
    TestConnection c;
    main.Attach(c);
    // Full tracing, so the connection, command, reply and error traces checked below are all
    // emitted.
    c.traceLevel = kTraceLevelAll;
    int noop = 0;
    OnWorker(main, [&] {
        ASSERT_TRUE(c.ConnectSocket(LoopbackHost().c_str(), nullptr, s.Port()));
        ASSERT_GT(c.GetReply(0), 0);
        EXPECT_EQ(c.reply.code, 220);
        EXPECT_STREQ(c.reply.GetText(), "Welcome\nsecond line\nReady");
        EXPECT_GT(c.SendCommand("USER", "bob"), 0);
        EXPECT_GT(c.GetReply(0), 0);
        EXPECT_EQ(c.reply.code, 331);
        EXPECT_GT(c.SendCommand("PASS", ""), 0);
        EXPECT_GT(c.GetReply(0), 0);
        EXPECT_EQ(c.reply.code, 230);
        EXPECT_STREQ(c.reply.GetText(), "Logged in\n Motd line\nDone");
        EXPECT_GT(c.SendCommand("NOOP"), 0);
        // Kept outside the lambda and checked only after OnWorker returns.
        noop = c.GetReply(0);
    });
    // A 421 makes GetReply report the link as gone with the closed state, yet the reply code
    // itself is still stored.
    EXPECT_EQ(noop, kSockGone);
    EXPECT_EQ(c.state, kFtpClosedErr);
    EXPECT_EQ(c.reply.code, 421);

    EXPECT_EQ(s.Commands(), (Lines{"USER bob", "PASS ", "NOOP"}));
    // On the wire the empty argument goes out as "PASS " followed by CRLF, while the trace below
    // masks it as eight asterisks.
    EXPECT_EQ(s.RawCommands()[1], "PASS \r\n");
    const std::string connecting = "Connecting 127.0.0.1 (127.0.0.1:" + std::to_string(s.Port()) + ")\r";
    EXPECT_TRUE(HasTrace(main, kTraceConnection, connecting));
    EXPECT_TRUE(HasTrace(main, kTraceReply, "220 Welcome\nsecond line\nReady\r"));
    // The USER trace ends with CRLF, but the masked PASS trace ends with a lone CR.
    EXPECT_TRUE(HasTrace(main, kTraceCommand, "USER bob\r\n"));
    EXPECT_TRUE(HasTrace(main, kTraceCommand, "PASS ********\r"));
    EXPECT_TRUE(HasTrace(main, kTraceReply, "421 Service closing\r"));
}

TEST(CFtpConnection, RefusesCommandsThatCouldInjectOrOverflow) {
    ScriptedFtpServer s;
    // Example: with a limit of 100, the argument is 97 characters. That is sent as "CWD " plus 97
    // plus CRLF, 103 bytes, matching the size plus 6 checked below. A 98-character argument is
    // refused.
    const std::string longest(kCommandMaxChars - 3, 'n'); // word and argument together at the limit: sent
    s.Reply("220 Ready").Expect("CWD ok", "250 Fine").Expect("CWD " + longest, "550 No such folder");
    ASSERT_TRUE(s.Start());
    TestConnection c;
    ASSERT_TRUE(c.ConnectSocket(LoopbackHost().c_str(), nullptr, s.Port()));
    ASSERT_GT(c.GetReply(0), 0);

    // Eight bytes with a zero inside. It is passed with an explicit length so the zero falls
    // within the argument instead of ending it.
    const std::string nul("a\0DELE x", 8);
    struct Case {
        std::string arg;
        int length; // -1: up to the first 0
    } cases[] = {
        {"a\r\nDELE x", -1}, {"a\nDELE x", -1}, {"a\r", -1}, {nul, static_cast<int>(nul.size())},
        {longest + "n", -1}, // one character over the limit
    };
    // CR, LF, a lone CR, an embedded zero and an over-length argument all end in the same
    // kSockError and kFtpCmdTooLong state.
    for (const auto& k : cases) {
        // The state is reset for each case, so the check below sees this case's state and not one
        // left over from the case before.
        c.state = kFtpNoErr;
        EXPECT_EQ(c.SendCommand("CWD", k.arg.c_str(), k.length), kSockError) << k.arg.size();
        EXPECT_EQ(c.state, kFtpCmdTooLong);
    }
    // After the refusals the same connection still sends and reads normally, and the server's log
    // holds only the two accepted commands.
    EXPECT_GT(c.SendCommand("CWD", "ok"), 0);
    EXPECT_GT(c.GetReply(0), 0);
    EXPECT_EQ(c.SendCommand("CWD", longest.c_str()), static_cast<int>(longest.size()) + 6);
    EXPECT_GT(c.GetReply(0), 0);
    ASSERT_TRUE(s.WaitForEnd());
    EXPECT_EQ(s.Commands(), (Lines{"CWD ok", "CWD " + longest}))
        << "nothing of the refused commands was sent";
    EXPECT_TRUE(s.Errors().empty());
}

TEST(CFtpConnection, ConnectFailuresAndInterruptibleSleeps) {
    TestConnection c;
    sockaddr_in a{};
    int index = 0;
    // The address and the port come back in network byte order; index picks which of the host's
    // addresses to use.
    ASSERT_TRUE(c.ResolveHost(&a, "localhost", 2121, &index));
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(a.sin_port), 2121);
    // An index past the host's addresses makes ResolveHost fail and resets the index to 0.
    index = 7;
    EXPECT_FALSE(c.ResolveHost(&a, "localhost", 21, &index)) << "past the host's addresses";
    EXPECT_EQ(index, 0);

    // An empty host fails as a server error (kFtpSrvErr), which is not the same state as a refused
    // connection.
    EXPECT_FALSE(c.ConnectSocket("", nullptr, 21)); // fails in the resolver, without a network query
    EXPECT_EQ(c.state, kFtpSrvErr);
    const int closedPort = testenv::FreeLoopbackPort();
    // The spaces around the address are trimmed before it is stored in host. A refused connect
    // leaves the kFtpConnErr state and connected false.
    EXPECT_FALSE(c.ConnectSocket(" 127.0.0.1 ", nullptr, closedPort));
    EXPECT_EQ(c.state, kFtpConnErr);
    EXPECT_STREQ(c.host.Text(), "127.0.0.1");
    EXPECT_FALSE(c.connected.Read());

    // A short sleep with no flag set returns 0.
    EXPECT_EQ(c.SleepInterruptible(0.01), 0);
    c.abortFlag.Write(true);
    EXPECT_EQ(c.SleepInterruptible(5), kSockAborted);
    EXPECT_EQ(c.state, kFtpDiscErr);
    // The abort flag is cleared first, so the next result comes from RequestStop alone.
    c.abortFlag.Write(false);
    c.RequestStop();
    EXPECT_EQ(c.SleepInterruptible(5), kSockStopped);
    EXPECT_EQ(c.state, kFtpUserErr);
}

// The port is p1*256+p2. For example, 4,1 gives 1025 and 195,80 gives 49920+80 = 50000. "010"
// reads as 10. Parentheses, spaces, dots and a leading "=" are all accepted, and trailing words
// are ignored. Five numbers, a field over 255, or no numbers at all make the parse fail.
TEST(CFtpConnection, ParsesPassiveReplies) {
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        int port;
    } cases[] = {
        {"Entering Passive Mode (192,168,010,5,4,1)", true, "192.168.10.5", 1025},
        {"Entering Passive Mode (127,0,0,1,195,80).", true, "127.0.0.1", 50000},
        {"Entering Passive Mode. (10,0,0,7,0,21)", true, "10.0.0.7", 21},
        {"=127.000.000.001.4.1", true, "127.0.0.1", 1025},
        {"Entering Passive Mode (127, 0, 0, 1, 4, 2)", true, "127.0.0.1", 1026},
        {"Entering Passive Mode 1,2,3,4,5,6 and 7", true, "1.2.3.4", 1286},
        {"Entering Passive Mode (127,0,0,1,4)", false, nullptr, 0},
        {"Entering Passive Mode (300,0,0,1,4,1)", false, nullptr, 0},
        {"Entering Passive Mode", false, nullptr, 0},
        {"", false, nullptr, 0},
    };
    for (const auto& k : cases) {
        in_addr a{};
        int port = 0;
        ASSERT_EQ(CFtpConnection::ParsePassiveReply(k.text, &a, &port), k.ok) << k.text;
        if (!k.ok)
            continue;
        char text[INET_ADDRSTRLEN];
        // The parsed address is turned into dotted text so it can be compared with the expected
        // string.
        inet_ntop(AF_INET, &a, text, sizeof text);
        EXPECT_STREQ(text, k.address) << k.text;
        EXPECT_EQ(port, k.port) << k.text;
    }
}

// A listing over PASV where the 227 reply takes the given form.
TEST(CFtpConnection, PassiveListingAlwaysConnectsToTheControlPeer) {
    struct Case {
        const char* reply;
        // This is whether the error trace about a changed PASV address is expected. Leading zeros
        // such as 127,000,000,001 still count as the control peer.
        bool addressChanged;
    } cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,{p1},{p2})", false},
        {"227 Entering Passive Mode (127,000,000,001,{p1},{p2}).", false},
        {"227 Entering Passive Mode (10,9,8,7,{p1},{p2})", true}, // a third host: we still go to the server
        {"27 =198.51.100.2.{p1}.{p2}", true},
    };
    for (const auto& k : cases) {
        ScriptedFtpServer s;
        s.Reply("220 Ready")
            .ExpectPasv(k.reply)
            .Expect("LIST", "150 Here")
            .SendData("one\r\n")
            .Reply("226 Done");
        ASSERT_TRUE(s.Start());
        // A fresh main and connection for each case, so traces from one case cannot satisfy the
        // next.
        testenv::ScriptedMainThread main;
        TestConnection c;
        main.Attach(c);
        c.traceLevel = kTraceLevelAll;
        bool opened = false, ended = false;
        std::string data;
        OnWorker(main, [&] {
            ASSERT_TRUE(c.ConnectSocket(LoopbackHost().c_str(), nullptr, s.Port()));
            ASSERT_GT(c.GetReply(0), 0);
            opened = c.OpenDataConnection("LIST", nullptr, false, 0);
            if (opened) {
                for (int n; (n = c.ReadData(kTransferBlockBytes)) > 0;)
                    data.append(c.transferBuffer, static_cast<size_t>(n));
                c.CloseDataConnection();
                ended = c.CheckTransferReply();
            }
        });
        EXPECT_TRUE(opened) << k.reply << " state " << c.state;
        EXPECT_TRUE(ended) << k.reply;
        EXPECT_EQ(data, "one\r\n") << k.reply;
        EXPECT_EQ(HasTrace(main, kTraceError, "Server address for PASV mode has been changed!\n"),
                  k.addressChanged)
            << k.reply;
        EXPECT_TRUE(s.Errors().empty()) << k.reply;
    }
}

TEST(CFtpConnection, PassiveFailuresAndRestRefusal) {
    // A PASV reply without an address: state 13, no data command sent.
    {
        ScriptedFtpServer s;
        s.Reply("220 Ready").Expect("PASV", "227 Passive mode is on, somewhere");
        ASSERT_TRUE(s.Start());
        TestConnection c;
        ASSERT_TRUE(c.ConnectSocket(LoopbackHost().c_str(), nullptr, s.Port()));
        ASSERT_GT(c.GetReply(0), 0);
        // A 227 without numbers fails with kFtpInitErr, and the server's log shows that no LIST
        // followed.
        EXPECT_FALSE(c.OpenDataConnection("LIST", nullptr, false, 0));
        EXPECT_EQ(c.state, kFtpInitErr);
        EXPECT_EQ(s.Commands(), Lines{"PASV"});
    }
    // 5xx to PASV: active mode from now on. REST refused: state 48, the transfer still goes on.
    {
        ScriptedFtpServer s;
        // A 5xx reply to PASV switches the session to PORT. The second transfer below therefore
        // sends PORT again with no new PASV, which is why six commands are logged.
        s.Reply("220 Ready")
            .Expect("PASV", "502 Not here")
            .ExpectPort()
            .Expect("REST 4096", "502 No restarts")
            .Expect("RETR file.bin", "150 Sending")
            .SendData("abc")
            .Reply("226 Done")
            .ExpectPort()
            .Expect("LIST", "150 Listing")
            .SendData("x\r\n")
            .Reply("226 Done");
        ASSERT_TRUE(s.Start());
        TestConnection c;
        ASSERT_TRUE(c.ConnectSocket(LoopbackHost().c_str(), nullptr, s.Port()));
        ASSERT_GT(c.GetReply(0), 0);
        ASSERT_TRUE(c.OpenDataConnection("RETR", "file.bin", false, 4096)) << c.state;
        // The refused REST only leaves kFtpRESTNotSupp in state. OpenDataConnection still returns
        // true and RETR is sent.
        EXPECT_EQ(c.state, kFtpRESTNotSupp);
        EXPECT_FALSE(c.passive);
        EXPECT_EQ(c.ReadData(kTransferBlockBytes), 3);
        // The string check relies on transferBuffer holding a terminating zero after the three
        // bytes read.
        EXPECT_STREQ(c.transferBuffer, "abc");
        c.CloseDataConnection();
        EXPECT_TRUE(c.CheckTransferReply());
        ASSERT_TRUE(c.OpenDataConnection("LIST", nullptr, false, 0));
        EXPECT_EQ(c.ReadData(kTransferBlockBytes), 3);
        c.CloseDataConnection();
        EXPECT_TRUE(c.CheckTransferReply());
        ASSERT_TRUE(s.WaitForEnd());
        const Lines commands = s.Commands();
        ASSERT_EQ(commands.size(), 6u);
        EXPECT_EQ(commands[0], "PASV");
        // Only the address part of PORT is fixed; the two port numbers belong to whichever
        // listener was opened.
        EXPECT_EQ(commands[1].compare(0, 15, "PORT 127,0,0,1,"), 0) << commands[1];
        EXPECT_EQ(commands[2], "REST 4096");
        EXPECT_EQ(commands[3], "RETR file.bin");
        EXPECT_EQ(commands[4].compare(0, 5, "PORT "), 0);
        EXPECT_EQ(commands[5], "LIST");
        EXPECT_TRUE(s.Errors().empty());
    }
}

// In a plain session ABOR follows the telnet interrupt sequence; the 426/226 pair it causes is read whole.
TEST(CFtpConnection, AbortSendsTheTelnetSequenceAndReadsBothReplies) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .ExpectPasv()
        .Expect("RETR big", "150 Sending")
        .SendData(std::string(100000, 'z'))
        .Expect("\xFF\xF4\xFF\xF2"
                "ABOR",
                "426 Transfer aborted\n226 Abort successful")
        .Expect("NOOP", "200 Fine");
    ASSERT_TRUE(s.Start());
    TestConnection c;
    ASSERT_TRUE(c.ConnectSocket(LoopbackHost().c_str(), nullptr, s.Port()));
    ASSERT_GT(c.GetReply(0), 0);
    ASSERT_TRUE(c.OpenDataConnection("RETR", "big", false, 0));
    EXPECT_GT(c.ReadData(kTransferBlockBytes), 0);
    EXPECT_GT(c.SendAbort(), 0);
    c.CloseDataConnection();
    // Both the 426 and the 226 are consumed, leaving 226 as the reply code. The NOOP then gets its
    // own 200, which shows no reply was left queued.
    EXPECT_TRUE(c.CheckTransferReply());
    EXPECT_EQ(c.reply.code, 226);
    EXPECT_GT(c.SendCommand("NOOP"), 0);
    ASSERT_GT(c.GetReply(0), 0);
    EXPECT_EQ(c.reply.code, 200);
    ASSERT_TRUE(s.WaitForEnd());
    EXPECT_TRUE(s.Errors().empty()) << s.Errors()[0];
}

// In active mode only the server may connect to our listener: a connection from another address is closed.
TEST(CFtpConnection, ActiveModeAcceptsOnlyTheControlPeer) {
    ScriptedFtpServer s;
    int intruder = -1;
    s.Reply("220 Ready")
        .ExpectPort()
        .Expect("LIST", "150 Listing")
        .Call([&] {
            // The callback runs after LIST and takes the listener's port from the PORT command,
            // the first one logged.
            const std::string port = s.Commands().back() == "LIST" ? s.Commands()[0] : "";
            int h[4], p1 = 0, p2 = 0;
            sscanf(port.c_str(), "PORT %d,%d,%d,%d,%d,%d", &h[0], &h[1], &h[2], &h[3], &p1, &p2);
            intruder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in from{}, to{};
            from.sin_family = to.sin_family = AF_INET;
            inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
            inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
            to.sin_port = htons(static_cast<uint16_t>(p1 * 256 + p2));
            bind(intruder, reinterpret_cast<sockaddr*>(&from), sizeof from);
            EXPECT_EQ(connect(intruder, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        })
        .SendData("from the server\r\n")
        .Reply("226 Done");
    ASSERT_TRUE(s.Start());
    TestConnection c;
    // Active mode from the start, so no PASV is tried.
    c.passive = false;
    ASSERT_TRUE(c.ConnectSocket(LoopbackHost().c_str(), nullptr, s.Port()));
    ASSERT_GT(c.GetReply(0), 0);
    ASSERT_TRUE(c.OpenDataConnection("LIST", nullptr, false, 0)) << c.state;
    // 17 is the length of "from the server\r\n". Only the server's own data connection is read.
    EXPECT_EQ(c.ReadData(kTransferBlockBytes), 17);
    EXPECT_STREQ(c.transferBuffer, "from the server\r\n");
    c.CloseDataConnection();
    EXPECT_TRUE(c.CheckTransferReply());
    ASSERT_GE(intruder, 0);
    char byte;
    // recv returning 0 means the client accepted the intruder's connection and then closed it.
    EXPECT_EQ(recv(intruder, &byte, 1, 0), 0) << "the intruder was turned away";
    close(intruder);
    EXPECT_TRUE(s.Errors().empty());
}

// Nobody connects to our listener: the wait ends at the reply idle limit with state 13.
TEST(CFtpConnection, ActiveModeGivesUpWhenNobodyConnects) {
    ScriptedFtpServer s;
    s.Reply("220 Ready").ExpectPort().Expect("LIST", "150 Listing").StaySilent();
    ASSERT_TRUE(s.Start());
    TestConnection c;
    c.passive = false;
    // A one-second idle limit bounds the wait for the data connection to the listener.
    c.replyIdleSeconds = 1;
    ASSERT_TRUE(c.ConnectSocket(LoopbackHost().c_str(), nullptr, s.Port()));
    ASSERT_GT(c.GetReply(0), 0);
    EXPECT_FALSE(c.OpenDataConnection("LIST", nullptr, false, 0));
    // Nobody connecting ends in the same kFtpInitErr state as an unparsable PASV reply.
    EXPECT_EQ(c.state, kFtpInitErr);
}

TEST(CFtpConnection, IdleLimitsDropASilentServer) {
    ScriptedFtpServer s;
    s.Reply("220 Ready").Expect("NOOP").StaySilent();
    ASSERT_TRUE(s.Start());
    testenv::ScriptedMainThread main;
    TestConnection c;
    main.Attach(c);
    c.traceLevel = kTraceLevelAll;
    // With the server silent after NOOP, the one-second limit is what ends GetReply. The status
    // trace names that limit.
    c.replyIdleSeconds = 1;
    int result = 0;
    OnWorker(main, [&] {
        ASSERT_TRUE(c.ConnectSocket(LoopbackHost().c_str(), nullptr, s.Port()));
        ASSERT_GT(c.GetReply(0), 0);
        c.SendCommand("NOOP");
        result = c.GetReply(0);
    });
    // A silent server gives the same kSockGone and kFtpClosedErr as the 421 in the first test.
    EXPECT_EQ(result, kSockGone);
    EXPECT_EQ(c.state, kFtpClosedErr);
    EXPECT_TRUE(
        HasTrace(main, kTraceStatus, "No data received in last 1 seconds. Kestrow is disconnecting.\r"));
}

TEST(CFtpConnection, OverlongReplyLineKeepsItsStartAndTheNextReply) {
    ScriptedFtpServer s;
    const std::string longText(20000, 'x');
    // One reply line far longer than the kept text, ending in "END", followed at once by a second,
    // normal reply.
    s.Reply("220 Ready").Expect("STAT").Raw("211 " + longText + "END\r\n211 second\r\n");
    ASSERT_TRUE(s.Start());
    TestConnection c;
    ASSERT_TRUE(c.ConnectSocket(LoopbackHost().c_str(), nullptr, s.Port()));
    ASSERT_GT(c.GetReply(0), 0);
    c.SendCommand("STAT");
    ASSERT_GT(c.GetReply(0), 0);
    EXPECT_TRUE(c.lineTruncated);
    EXPECT_EQ(c.reply.code, 211);
    const std::string kept = c.reply.GetText();
    // Only x's remain, so the dropped tail, "END" included, was discarded rather than written over
    // the kept start.
    EXPECT_EQ(kept.find_first_not_of('x'), std::string::npos) << "nothing of the dropped rest overwrote it";
    EXPECT_GT(kept.size(), 8000u);
    // The next reply is read intact and the truncation flag is cleared for it.
    ASSERT_GT(c.GetReply(0), 0);
    EXPECT_FALSE(c.lineTruncated);
    EXPECT_STREQ(c.reply.GetText(), "second");
}

TEST(CFtpConnection, TraceLinesAreSentInPiecesOfAThousandBytes) {
    testenv::ScriptedMainThread main;
    TestConnection c;
    main.Attach(c);
    c.traceLevel = kTraceLevelAll;
    const std::string text(2500, 't');
    OnWorker(main, [&] {
        // 2500 bytes arrive as three trace lines, each within kTracePieceBytes. Each line begins
        // with one byte holding the trace kind, which is stripped before the text is joined.
        c.Trace(text.c_str(), kTraceInfo);
        // A kTraceNone trace produces no line, which is why the count is three.
        c.Trace("dropped", kTraceNone);
    });
    const auto lines = Traces(main);
    ASSERT_EQ(lines.size(), 3u);
    std::string joined;
    for (const auto& l : lines) {
        EXPECT_LE(l.size(), static_cast<size_t>(kTracePieceBytes));
        EXPECT_EQ(l[0], static_cast<char>(kTraceInfo));
        joined += l.substr(1);
    }
    EXPECT_EQ(joined, text);

    // Segment connections trace only at the full level, with their number in front.
    main.Clear();
    // A segment connection puts its number in front as "<2> ". Once traceLevel is lowered to 1,
    // its trace produces nothing at all.
    c.isSegmentConnection = true;
    c.segmentIndex = 2;
    OnWorker(main, [&] { c.Trace("block\r", kTraceStatus); });
    EXPECT_TRUE(HasTrace(main, kTraceStatus, "<2> block\r"));
    c.traceLevel = 1;
    main.Clear();
    OnWorker(main, [&] { c.Trace("quiet\r", kTraceStatus); });
    EXPECT_TRUE(Traces(main).empty());
}

} // namespace
