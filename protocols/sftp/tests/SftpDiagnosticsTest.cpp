/*
 * Checks the SftpLog levels and per-thread sinks, packet naming by SftpTracePacket, and how
 * SftpTraceFilter shows a transfer. A sink is bound to the calling thread through SftpLogScope;
 * with none bound, lines go to standard error. Packet traces reach the test either through the
 * Collect callback into gTraced or, for the filter, through the scripted main thread whose Traces
 * returns each text with its kind as the first byte.
 */
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "protocols/sftp/SCFtpClient.h"
#include "protocols/sftp/SftpBuffer.h"
#include "protocols/sftp/SftpLog.h"
#include "protocols/sftp/SftpTrace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

TEST(SftpLog, LevelsCarryTheirWordsAndOnlyUpToFourAreWritten) {
    SftpLogSink sink;
    SftpLogScope scope(&sink);
    // Levels 0–3 get a word prefix, level 4 is written bare and levels 5–9 are dropped, as is
    // SftpLogDebug1 below.
    for (int level = 0; level <= 9; ++level)
        SftpLog(level, "m%d", level);
    EXPECT_EQ(sink.Take(), (std::vector<std::string>{"internal error: m0\r\n", "log1: m1\r\n",
                                                     "error: m2\r\n", "connection error: m3\r\n", "m4\r\n"}));
    SftpLogDebug1("dropped");
    SftpLogError("Couldn't delete file: %s", "Permission denied");
    EXPECT_EQ(sink.Take(), (std::vector<std::string>{"error: Couldn't delete file: Permission denied\r\n"}));
    // A word and a long message are cut to the line limit, never past it.
    SftpLogError("%s", std::string(3000, 'x').c_str());
    const auto lines = sink.Take();
    ASSERT_EQ(lines.size(), 1u);
    // 1023 characters plus CRLF.
    EXPECT_EQ(lines[0].size(), 1023u + 2);
}

TEST(SftpLog, EachSessionSinkGetsOnlyItsOwnThreadsLines) {
    SftpLogSink first, second;
    // Each thread installs its own sink, so the two streams of lines must not cross, even while
    // the threads run together.
    auto session = [](SftpLogSink* sink, const char* name) {
        SftpLogScope scope(sink);
        for (int i = 0; i < 200; ++i)
            SftpLogError("%s %d", name, i);
    };
    std::thread a(session, &first, "a");
    std::thread b(session, &second, "b");
    a.join();
    b.join();
    const auto linesA = first.Take(), linesB = second.Take();
    ASSERT_EQ(linesA.size(), 200u);
    ASSERT_EQ(linesB.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(linesA[i], "error: a " + std::to_string(i) + "\r\n");
        EXPECT_EQ(linesB[i], "error: b " + std::to_string(i) + "\r\n");
    }
    // With no session set the line goes to standard error; a scope ends with its block.
    testing::internal::CaptureStderr();
    SftpLogError("no session");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: no session\r\n");
}

// What a trace callback received.
std::vector<std::pair<std::string, int>> gTraced;
// Trace callback that records each text with its kind.
void Collect(const char* text, int kind, SCFtpClient*) {
    gTraced.emplace_back(text, kind);
}

std::string Packet(std::initializer_list<uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Each packet is a type byte, then a 4-byte id, and for STATUS (101) a 4-byte code. Per the table,
// requests are kind 4, replies and OK status kind 3, and other status codes kind 7; an unknown
// status code still takes kind 7.
TEST(SftpTrace, PacketsAreNamedByTypeAndStatus) {
    struct Case {
        std::string packet;
        std::string text;
        int kind;
    } cases[] = {
        {Packet({5, 0, 0, 0, 1}), "SSH2_FXP_READ\r", 4},
        {Packet({103, 0, 0, 0, 1}), "SSH2_FXP_DATA\r", 3},
        {Packet({101, 0, 0, 0, 1, 0, 0, 0, 2}), "SSH2_FX_NO_SUCH_FILE\r", 7},
        {Packet({101, 0, 0, 0, 1, 0, 0, 0, 0}), "SSH2_FX_OK\r", 3},
        {Packet({101, 0, 0, 0, 1, 0, 0, 0, 9}), "UNKNOWN MESSAGE\r", 7},
        {Packet({201, 0}), "SSH2_FXP_EXTENDED_REPLY\r", 3},
        {Packet({99}), "UNKNOWN MESSAGE\r", 4},
        {Packet({150}), "UNKNOWN MESSAGE\r", 3},
    };
    for (const Case& c : cases) {
        gTraced.clear();
        SftpBuffer b;
        b.Append(c.packet.data(), static_cast<uint32_t>(c.packet.size()));
        SftpTracePacket(b, Collect, nullptr);
        ASSERT_EQ(gTraced.size(), 1u);
        EXPECT_EQ(gTraced[0].first, c.text);
        EXPECT_EQ(gTraced[0].second, c.kind) << c.text;
        EXPECT_EQ(b.Length(), c.packet.size()) << "tracing consumes nothing";
    }
}

// Nothing is traced before traceLevel is set or without a client. Within a run, a request or reply
// text already traced is dropped even with others between, so three READ/DATA pairs show as one
// READ and one DATA. lastTrace keeps the last text passed in.
TEST(SftpTrace, FilterShowsATransferAsOneRequestAndOneReply) {
    testenv::ScriptedMainThread main;
    auto client = std::make_unique<SCFtpClient>();
    main.Attach(*client);
    const char* const kSent[] = {"SSH2_FXP_OPEN\r",  "SSH2_FXP_OPEN\r", "SSH2_FXP_READ\r",  "SSH2_FXP_DATA\r",
                                 "SSH2_FXP_READ\r",  "SSH2_FXP_DATA\r", "SSH2_FXP_READ\r",  "SSH2_FXP_DATA\r",
                                 "SSH2_FXP_WRITE\r", "SSH2_FX_OK\r",    "SSH2_FXP_WRITE\r", "SSH2_FX_OK\r",
                                 "SSH2_FX_EOF\r"};
    OnWorker(main, [&] {
        SftpTraceFilter("before tracing is on\r", 4, client.get());
        SftpTraceFilter("no client\r", 4, nullptr);
        client->traceLevel = 1;
        for (const char* text : kSent)
            SftpTraceFilter(text, text[7] == '_' || std::strstr(text, "DATA") ? 3 : 4, client.get());
    });
    EXPECT_EQ(Traces(main),
              (std::vector<std::string>{"\4SSH2_FXP_OPEN\r", "\4SSH2_FXP_READ\r", "\3SSH2_FXP_DATA\r",
                                        "\4SSH2_FXP_WRITE\r", "\3SSH2_FX_OK\r", "\3SSH2_FX_EOF\r"}));
    EXPECT_STREQ(client->lastTrace, "SSH2_FX_EOF\r");
}

} // namespace
