// One segment connection retrieving its byte range from the scripted server: the offset it asks for, the
// cut at the range end, a range the server cuts short, and the trace line of a segment.
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "engine/transfer/CFtpSegmentClient.h"
#include "engine/transfer/CombineSegmentFiles.h"
#include "engine/transfer/SegmentPartFile.h"
#include "testenv/support/ScriptedFtpServer.h"
#include "testenv/support/TestFiles.h"

#include <unistd.h>

namespace {

using testenv::ScriptedFtpServer;
using Lines = std::vector<std::string>;

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
}

const std::string kAbort = "\xFF\xF4\xFF\xF2"
                           "ABOR";

// A segment connection over its own control connection to the scripted server, writing into a part file.
struct Segment {
    Segment(UInt64 start, UInt64 size) : client(nullptr, start, size) {
        main.Attach(client);
        client.fileManager = &manager;
        EXPECT_TRUE(CreateSegmentPartFile(&client.partPath, &client.partFd));
    }
    ~Segment() {
        if (!client.partPath.empty())
            unlink(client.partPath.c_str());
    }
    bool Connect(const ScriptedFtpServer& s) {
        return client.ConnectSocket("127.0.0.1", nullptr, s.Port()) && client.GetReply(0) > 0;
    }
    // One retrieve, as the coordinator starts it: command kind 31 with the remote name.
    bool Retrieve(const char* name) {
        XString remote(name);
        if (!client.BeginAsyncCommand(kCmdRetrieveSegment, &remote))
            return false;
        return main.RunUntil([&] { return client.GetCommand() == kCmdIdle && !client.IsRunning(); }, 20000);
    }
    // What the part file holds, joined at the records' offsets into a file of `size` zero bytes.
    std::string Joined(size_t size) {
        const std::string target = client.partPath + ".joined";
        testenv::WriteAll(target, std::string(size, '\0'));
        std::string parts[4] = {client.partPath, "", "", ""};
        EXPECT_EQ(CombineSegmentPartPaths(parts, target, nullptr, nullptr, false), noErr);
        client.partPath.clear();
        const std::string joined = testenv::ReadAll(target);
        unlink(target.c_str());
        return joined;
    }
    testenv::ScriptedMainThread main;
    KestSegmentFileManager manager{"/t", 0};
    CFtpSegmentClient client;
};

// A 40,000-byte range in the middle of a file: RETR at its start, reads cut at its end, the rest aborted. The
// abort's replies differ from server to server; a NOOP after the ABOR marks where they end, so a server that
// never answers the ABOR itself (pure-ftpd reports the transfer under 150 instead) costs no wait.
TEST(CFtpSegmentClient, RetrievesItsRangeAndAbortsTheRest) {
    const std::string file = Pattern(100000);
    const char* answers[] = {
        "426 Transfer aborted\n226 Abort successful",
        "150 0.010 seconds (measured here), 3.81 Mbytes per second",
        "226 Transfer complete\n225 ABOR command successful",
    };
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        ScriptedFtpServer s;
        s.Reply("220 Ready")
            .ExpectPasv()
            .Expect("REST 30000", "350 Restarting")
            .Expect("RETR big.bin", "150 Sending")
            .SendData(file.substr(30000))
            .Expect(kAbort, answer)
            .Expect("NOOP", "200 Fine")
            .Expect("PWD", "257 \"/\"");
        ASSERT_TRUE(s.Start());
        Segment seg(30000, 40000);
        seg.client.segmentIndex = 2;
        seg.client.SetTraceLevel(kTraceLevelAll);
        ASSERT_TRUE(seg.Connect(s));
        ASSERT_TRUE(seg.Retrieve("big.bin"));
        EXPECT_EQ(seg.client.state, kFtpNoErr);
        EXPECT_EQ(seg.client.received, 40000u);
        EXPECT_TRUE(seg.client.rangeComplete);
        EXPECT_FALSE(seg.client.reconnectNeeded);
        EXPECT_EQ(seg.client.unreadBytes.Read(), 40000u);
        EXPECT_TRUE(HasTrace(seg.main, kTraceStatus, "<2> Received 40000 B\r"));
        // Nothing of the abort is left over: the next command reads its own reply.
        ASSERT_GT(seg.client.SendCommand("PWD"), 0);
        ASSERT_GT(seg.client.GetReply(0), 0);
        EXPECT_EQ(seg.client.reply.code, 257);
        ASSERT_TRUE(s.WaitForEnd());
        EXPECT_TRUE(s.Errors().empty()) << s.Errors()[0];
        std::string joined = seg.Joined(100000);
        EXPECT_TRUE(joined.substr(30000, 40000) == file.substr(30000, 40000));
        EXPECT_EQ(joined.substr(70000), std::string(30000, '\0'));
    }
}

// The server closes the data connection in order after 25,000 of 60,000 bytes: the range is not complete,
// the control connection is sound, and the next retrieve asks for the rest only.
TEST(CFtpSegmentClient, RangeCutShortIsRestartedFromWhereItStopped) {
    const std::string file = Pattern(60000);
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .ExpectPasv()
        .Expect("RETR f", "150 Sending")
        .SendData(file.substr(0, 25000))
        .Reply("226 Done")
        .ExpectPasv()
        .Expect("REST 25000", "350 Restarting")
        .Expect("RETR f", "150 Sending")
        .SendData(file.substr(25000, 35000) + "beyond")
        .Expect(kAbort, "426 Transfer aborted\n226 Abort successful")
        .Expect("NOOP", "200 Fine");
    ASSERT_TRUE(s.Start());
    Segment seg(0, 60000);
    ASSERT_TRUE(seg.Connect(s));
    ASSERT_TRUE(seg.Retrieve("f"));
    EXPECT_EQ(seg.client.received, 25000u);
    EXPECT_FALSE(seg.client.rangeComplete);
    EXPECT_FALSE(seg.client.reconnectNeeded);
    ASSERT_TRUE(seg.Retrieve("f"));
    EXPECT_EQ(seg.client.received, 60000u);
    EXPECT_TRUE(seg.client.rangeComplete);
    ASSERT_TRUE(s.WaitForEnd());
    EXPECT_TRUE(s.Errors().empty()) << s.Errors()[0];
    EXPECT_TRUE(seg.Joined(60000) == file);
}

// A reset data connection and a refused offset both leave the range incomplete and ask for a reconnection;
// an empty range sends RETR and reads nothing.
TEST(CFtpSegmentClient, ResetRefusedOffsetAndEmptyRange) {
    {
        ScriptedFtpServer s;
        s.Reply("220 Ready")
            .ExpectPasv()
            .Expect("REST 100", "350 Restarting")
            .Expect("RETR f", "150 Sending")
            .SendData(std::string(3000, 'x'), true)
            .Reply("426 Connection lost");
        ASSERT_TRUE(s.Start());
        Segment seg(100, 50000);
        ASSERT_TRUE(seg.Connect(s));
        ASSERT_TRUE(seg.Retrieve("f"));
        EXPECT_FALSE(seg.client.rangeComplete);
        EXPECT_TRUE(seg.client.reconnectNeeded);
        EXPECT_NE(seg.client.state, kFtpNoErr);
        EXPECT_LE(seg.client.received, 3000u);
        s.WaitForEnd();
    }
    {
        ScriptedFtpServer s;
        s.Reply("220 Ready")
            .ExpectPasv()
            .Expect("REST 500", "502 No REST")
            .Expect("RETR f", "150 Sending")
            .SendData(std::string(1000, 'y'))
            .Expect(kAbort, "226 Done")
            .Expect("NOOP", "200 Fine");
        ASSERT_TRUE(s.Start());
        Segment seg(500, 1000);
        ASSERT_TRUE(seg.Connect(s));
        ASSERT_TRUE(seg.Retrieve("f"));
        EXPECT_EQ(seg.client.state, kFtpRESTNotSupp);
        EXPECT_EQ(seg.client.received, 0u);
        EXPECT_TRUE(seg.client.reconnectNeeded);
        ASSERT_TRUE(s.WaitForEnd());
        EXPECT_TRUE(s.Errors().empty()) << s.Errors()[0];
    }
    {
        ScriptedFtpServer s;
        s.Reply("220 Ready")
            .ExpectPasv()
            .Expect("REST 7", "350 Restarting")
            .Expect("RETR f", "150 Sending")
            .SendData("")
            .Expect(kAbort, "226 Done")
            .Expect("NOOP", "200 Fine");
        ASSERT_TRUE(s.Start());
        Segment seg(7, 0);
        ASSERT_TRUE(seg.Connect(s));
        ASSERT_TRUE(seg.Retrieve("f"));
        EXPECT_EQ(seg.client.state, kFtpNoErr);
        EXPECT_TRUE(seg.client.rangeComplete);
        ASSERT_TRUE(s.WaitForEnd());
        EXPECT_TRUE(s.Errors().empty()) << s.Errors()[0];
    }
}

} // namespace
