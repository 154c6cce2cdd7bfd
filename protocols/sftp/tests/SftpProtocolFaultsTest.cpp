// What the real sftp-server never sends: an old protocol version and replies that break the protocol. Each
// fault ends the session (state 14) without decoding the reply, and no later request touches the stream.
#include "foundation/files/CFileInfoList.h"
#include "platform/cf/CFString.h"
#include "protocols/sftp/SCFtpClient.h"
#include "protocols/sftp/SftpBuffer.h"
#include "protocols/sftp/SftpGlob.h"
#include "protocols/sftp/SftpRequests.h"
#include "protocols/sftp/SftpTrace.h"
#include "testenv/support/ScriptedSftpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using S = testenv::ScriptedSftpServer;
using Request = S::Request;

// Joins the sink's lines so a whole test's log compares as one string.
std::string Joined(SftpLogSink& sink) {
    std::string all;
    for (const std::string& line : sink.Take())
        all += line;
    return all;
}

// An INIT answer giving only the version, with no extension pairs.
S::Answer Version(uint32_t version) {
    return [version](const Request&) { return S::Version(version) + ""; };
}

// A version-0 server: both SftpStat and SftpLstat go out as LSTAT, only SftpLstat logs its note,
// and the block is capped at kSftpBlockSizeVersion0 although 65536 was asked for.
TEST(SftpProtocolFaults, VersionZeroGetsTheOldStatAndASmallerBlock) {
    SftpLogSink sink;
    SftpLogScope scope(&sink);
    const std::string attrs = S::U32(kSftpAttrSize | kSftpAttrPermissions) + S::U64(77) + S::U32(0100644);
    S server;
    server
        .Expect(kSftpInit,
                [](const Request&) {
                    // Version 0 followed by one extension name/value pair.
                    return S::Packet(kSftpVersionReply, S::U32(0) + S::Str("x@y") + S::Str("1"));
                })
        .Expect(kSftpLstat, [&](const Request& r) { return S::Attrs(r.id, attrs); })
        .Expect(kSftpLstat, [&](const Request& r) { return S::Attrs(r.id, attrs); });
    ASSERT_TRUE(server.Start());
    SCFtpClient client;
    auto conn = SftpInit(server.ClientFd(), server.ClientFd(), 65536, kSftpOutstandingRequests,
                         SftpTraceFilter, &client);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->version, 0u);
    EXPECT_EQ(conn->blockSize, kSftpBlockSizeVersion0);
    SftpAttrib a;
    ASSERT_TRUE(SftpStat(*conn, "/f", false, &a));
    EXPECT_EQ(a.size, 77u);
    ASSERT_TRUE(SftpLstat(*conn, "/f", false, &a));
    EXPECT_EQ(a.perm, 0100644u);
    EXPECT_EQ(Joined(sink), "Server version does not support lstat operation\r\n");
    EXPECT_TRUE(server.Finish());
    EXPECT_EQ(server.RequestTypes(), (std::vector<int>{kSftpInit, kSftpLstat, kSftpLstat}));
    // The INIT packet carries the client's protocol version where other requests carry an id.
    EXPECT_EQ(server.Requests()[0].id, kSftpVersion);
    EXPECT_TRUE(server.Errors().empty());
    EXPECT_EQ(client.state, kFtpNoErr);

    // The block of a version-3 server is the one asked for.
    S modern;
    modern.Expect(kSftpInit, Version(3));
    ASSERT_TRUE(modern.Start());
    // A null trace function and a null client are accepted.
    auto conn3 = SftpInit(modern.ClientFd(), modern.ClientFd(), kSftpBlockSize, 16, nullptr, nullptr);
    ASSERT_NE(conn3, nullptr);
    EXPECT_EQ(conn3->blockSize, kSftpBlockSize);
}

// A server that names its limits sets the block of every later READ and WRITE; one that names none, or
// refuses to tell, leaves the block asked for; a limit reply cut short ends the session.
TEST(SftpProtocolFaults, TheServersNamedLimitsSetTheBlock) {
    // The limits reply is the id followed by four 64-bit values; the first three are the packet,
    // read and write limits.
    const auto limits = [](uint64_t packet, uint64_t read, uint64_t write) {
        return [=](const Request& r) {
            return S::Packet(kSftpExtendedReply,
                             S::U32(r.id) + S::U64(packet) + S::U64(read) + S::U64(write) + S::U64(0));
        };
    };
    const S::Answer refused = [](const Request& r) { return S::Status(r.id, kSftpOpUnsupported); };
    // Only two of the four 64-bit values, so decoding runs out of bytes.
    const S::Answer cut = [](const Request& r) {
        return S::Packet(kSftpExtendedReply, S::U32(r.id) + S::U64(262144) + S::U64(261120));
    };
    // Per the table, the block is the smaller of the nonzero read and write limits. With both zero
    // it is the packet limit less kSftpPacketOverhead, and with every limit zero it is
    // kSftpMaxPacket less the overhead. A refusal or an unnamed extension keeps
    // kSftpSessionBlockSize, and a short reply breaks the session.
    const struct {
        const char* what;
        bool named;
        S::Answer answer;
        uint32_t block;
        bool intact;
    } cases[] = {
        {"OpenSSH's limits", true, limits(262144, 261120, 261120), 261120, true},
        {"writes shorter than reads", true, limits(262144, 100000, 50000), 50000, true},
        {"only the packet limited", true, limits(34000, 0, 0), 34000 - kSftpPacketOverhead, true},
        {"no limit at all: what fits our packets", true, limits(0, 0, 0),
         kSftpMaxPacket - kSftpPacketOverhead, true},
        {"a tiny limit", true, limits(262144, 100, 100), 100, true},
        {"refused", true, refused, kSftpSessionBlockSize, true},
        {"not named", false, nullptr, kSftpSessionBlockSize, true},
        {"a reply cut short", true, cut, kSftpSessionBlockSize, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SftpLogSink sink;
        SftpLogScope scope(&sink);
        S server;
        server.Expect(kSftpInit, [&](const Request&) {
            return S::Packet(kSftpVersionReply,
                             S::U32(3) + (c.named ? S::Str(kSftpLimitsExtension) + S::Str(kSftpLimitsVersion)
                                                  : std::string()));
        });
        if (c.named)
            server.Expect(kSftpExtended, c.answer);
        ASSERT_TRUE(server.Start());
        SCFtpClient client;
        auto conn = SftpInit(server.ClientFd(), server.ClientFd(), kSftpSessionBlockSize,
                             kSftpSessionRequests, nullptr, &client);
        ASSERT_NE(conn, nullptr);
        // SftpTakeServerLimits returns false only when the session broke, which the broken flag
        // mirrors.
        EXPECT_EQ(SftpTakeServerLimits(*conn), c.intact);
        EXPECT_EQ(conn->broken, !c.intact);
        if (c.intact)
            EXPECT_EQ(conn->blockSize, c.block);
        EXPECT_TRUE(server.Finish());
        EXPECT_TRUE(server.Errors().empty());
        if (c.named)
            EXPECT_EQ(server.Requests()[1].body.substr(4), S::Str(kSftpLimitsExtension));
        sink.Take();
    }
}

TEST(SftpProtocolFaults, ABrokenReplyEndsTheSession) {
    struct Case {
        const char* what;
        int request; // the request the fault answers
        S::Answer answer;
        std::function<bool(SftpConnection&)> run; // the request; false expected
        std::string line;
    };
    // One NAME entry: a filename, a long name and attribute flags of 0.
    const std::string name = S::Str("/x") + S::Str("long") + S::U32(0);
    // Each case answers one request wrongly. The first request after INIT has id 1, so the reply
    // carrying id 2 gives "2 != 1". kSftpMaxPacket + 1 is logged as 262145. An empty packet fails
    // both the type and the id get. A length of 100 with 10 bytes before the close logs
    // "Connection closed", and a plain close logs nothing.
    const Case cases[] = {
        {"a reply to another id", kSftpRealpath,
         [&](const Request& r) { return S::Packet(kSftpName, S::U32(r.id + 1) + S::U32(1) + name); },
         [](SftpConnection& c) {
             std::string out;
             // Also counts as success if out was filled, so a failure that still wrote a path
             // would show.
             return SftpRealPath(c, ".", &out) || !out.empty();
         },
         "connection error: ID mismatch (2 != 1)\r\n"},
        {"a packet over the limit", kSftpStat,
         [](const Request&) { return S::U32(kSftpMaxPacket + 1) + std::string(64, 'x'); },
         [](SftpConnection& c) {
             SftpAttrib a;
             return SftpStat(c, "/f", false, &a);
         },
         "connection error: Received message too long 262145\r\n"},
        {"a string length over the limit", kSftpRealpath,
         [](const Request& r) { return S::Packet(kSftpName, S::U32(r.id) + S::U32(1) + S::U32(0xfffffff0)); },
         [](SftpConnection& c) {
             std::string out;
             return SftpRealPath(c, ".", &out) || !out.empty();
         },
         "connection error: buffer_get_string: bad string length 4294967280\r\n"},
        {"a string longer than its packet", kSftpOpendir,
         [](const Request& r) { return S::Packet(kSftpHandle, S::U32(r.id) + S::U32(200) + "abc"); },
         [](SftpConnection& c) {
             std::string handle;
             // The id is taken once so the same one is sent and then expected in the HANDLE reply.
             const uint32_t id = c.TakeId();
             return SftpSendStringRequest(c, id, kSftpOpendir, "/") && SftpGetHandle(c, id, &handle);
         },
         "connection error: buffer_get: trying to get more bytes 200 than in buffer 3\r\n"},
        {"a reply of the wrong type", kSftpStat, [](const Request& r) { return S::Handle(r.id, "h"); },
         [](SftpConnection& c) {
             SftpAttrib a;
             return SftpStat(c, "/f", false, &a);
         },
         "connection error: Expected SSH2_FXP_ATTRS(105) packet, got 102\r\n"},
        {"a status for a remove of the wrong type", kSftpRemove,
         [](const Request& r) { return S::Attrs(r.id, S::U32(0)); },
         [](SftpConnection& c) { return SftpRemove(c, "/f") >= 0; },
         "connection error: Expected SSH2_FXP_STATUS(101) packet, got 105\r\n"},
        {"a NAME count its packet cannot hold", kSftpReaddir,
         [](const Request& r) { return S::Packet(kSftpName, S::U32(r.id) + S::U32(1000000) + S::Str("a")); },
         [](SftpConnection& c) {
             SftpBuffer packet;
             // A negative step means failure; the count 1000000 cannot fit in a packet holding one
             // short string.
             return SftpReadFolderStep(c, "h", packet) >= 0;
         },
         "connection error: Bad SSH2_FXP_NAME count 1000000\r\n"},
        {"a packet cut short", kSftpStat, [](const Request&) { return S::U32(100) + std::string(10, 'x'); },
         [](SftpConnection& c) {
             SftpAttrib a;
             return SftpStat(c, "/f", false, &a);
         },
         "connection error: Connection closed\r\n"},
        {"an empty packet", kSftpStat, [](const Request&) { return S::U32(0); },
         [](SftpConnection& c) {
             SftpAttrib a;
             return SftpStat(c, "/f", false, &a);
         },
         "connection error: buffer_get: trying to get more bytes 1 than in buffer 0\r\n"
         "connection error: buffer_get: trying to get more bytes 4 than in buffer 0\r\n"},
        {"a packet of only a type", kSftpRemove, [](const Request&) { return S::Packet(kSftpStatus, ""); },
         [](SftpConnection& c) { return SftpRemove(c, "/f") >= 0; },
         "connection error: buffer_get: trying to get more bytes 4 than in buffer 0\r\n"},
        {"the server closing instead of replying", kSftpStat, [](const Request&) { return std::string(); },
         [](SftpConnection& c) {
             SftpAttrib a;
             return SftpStat(c, "/f", false, &a);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SftpLogSink sink;
        SftpLogScope scope(&sink);
        S server;
        // Each session gets INIT and then only the one request that is answered wrongly.
        server.Expect(kSftpInit, Version(3)).Expect(c.request, c.answer);
        ASSERT_TRUE(server.Start());
        SCFtpClient client;
        auto conn =
            SftpInit(server.ClientFd(), server.ClientFd(), kSftpBlockSize, 16, SftpTraceFilter, &client);
        ASSERT_NE(conn, nullptr);
        EXPECT_FALSE(c.run(*conn));
        // The break sets the client state to closed as well as the connection's broken flag.
        EXPECT_EQ(client.state, kFtpClosedErr);
        EXPECT_TRUE(conn->broken);
        EXPECT_EQ(Joined(sink), c.line);
        // Nothing more goes out on a stream that broke.
        SftpAttrib a;
        // After the break, both calls fail without sending, which RequestTypes confirms, and
        // nothing further is logged.
        EXPECT_FALSE(SftpStat(*conn, "/next", false, &a));
        EXPECT_EQ(SftpRemove(*conn, "/next"), -1);
        EXPECT_TRUE(server.Finish());
        EXPECT_EQ(server.RequestTypes(), (std::vector<int>{kSftpInit, c.request}));
        EXPECT_EQ(Joined(sink), "");
    }
}

// OPENDIR is answered with a length of 0xFFFFFFFF, which ends the session. The glob in
// SftpRemoveFiles finds nothing, so 0 files are removed, and SftpSetMode then sends nothing on the
// broken stream.
TEST(SftpProtocolFaults, ASessionEndingDuringAGlobFailsTheOperation) {
    SftpLogSink sink;
    SftpLogScope scope(&sink);
    S server;
    server.Expect(kSftpInit, Version(3)).Expect(kSftpOpendir, [](const Request&) {
        return S::U32(UINT32_MAX);
    });
    ASSERT_TRUE(server.Start());
    SCFtpClient client;
    auto conn = SftpInit(server.ClientFd(), server.ClientFd(), kSftpBlockSize, 16, nullptr, &client);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(SftpRemoveFiles(*conn, "a*", "/d"), 0);
    EXPECT_EQ(SftpSetMode(*conn, "644 a*", "/d"), 0);
    EXPECT_EQ(client.state, kFtpClosedErr);
    EXPECT_TRUE(server.Finish());
    EXPECT_EQ(server.RequestTypes(), (std::vector<int>{kSftpInit, kSftpOpendir}));
    EXPECT_EQ(Joined(sink), "connection error: Received message too long 4294967295\r\n");
}

TEST(SftpProtocolFaults, InitAnsweredWithAnotherTypeGivesNoConnection) {
    SftpLogSink sink;
    SftpLogScope scope(&sink);
    S server;
    // A STATUS where a VERSION is expected yields no connection; this line carries only the
    // "error:" prefix.
    server.Expect(kSftpInit, [](const Request&) { return S::Status(0, 0); });
    ASSERT_TRUE(server.Start());
    SCFtpClient client;
    EXPECT_EQ(SftpInit(server.ClientFd(), server.ClientFd(), kSftpBlockSize, 16, SftpTraceFilter, &client),
              nullptr);
    EXPECT_EQ(Joined(sink), "error: Invalid packet back from SSH2_FXP_INIT (type 101)\r\n");
}

TEST(SftpProtocolFaults, MemoryRunningOutEndsOnlyTheSession) {
    SftpLogSink sink;
    SftpLogScope scope(&sink);
    S server;
    server.Expect(kSftpInit, Version(3));
    ASSERT_TRUE(server.Start());
    SCFtpClient client;
    auto conn = SftpInit(server.ClientFd(), server.ClientFd(), kSftpBlockSize, 16, nullptr, &client);
    ASSERT_NE(conn, nullptr);
    SftpBuffer packet;
    packet.PutU8(kSftpWrite);
    // The space request fails and sets outOfMemory. The second logged size is 4096 + 4294967295 +
    // 32768 = 4295004159, the current block plus the request plus growth slack.
    EXPECT_EQ(packet.AppendSpace(UINT32_MAX), nullptr);
    EXPECT_TRUE(packet.outOfMemory);
    // SftpSendPacket refuses a buffer that ran out of memory, sets the client's memory error and
    // breaks the session.
    EXPECT_FALSE(SftpSendPacket(*conn, packet));
    EXPECT_EQ(client.state, kFtpMemErr);
    EXPECT_TRUE(conn->broken);
    const auto lines = sink.Take();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "buffer_append_space: len 4294967295 not supported\r\n");
    EXPECT_EQ(lines[1], "buffer_append_space: alloc 4295004159 not supported\r\n");
    EXPECT_EQ(lines[2].rfind("connection error: buffer_append_space: out of memory", 0), 0u) << lines[2];
}

// A NAME reply with each name as its own long name and no attributes.
std::string Names(uint32_t id, const std::vector<std::string>& names) {
    // Uses each name as both the filename and the long name, with attribute flags 0.
    std::string body = S::U32(id) + S::U32(static_cast<uint32_t>(names.size()));
    for (const std::string& name : names)
        body += S::Str(name) + S::Str(name) + S::U32(0);
    return S::Packet(kSftpName, body);
}

// The requests of one whole-folder read that lists names, then ends.
S& ServeFolder(S& server, std::function<std::string(const Request&)> names) {
    // The scripted order: OPENDIR gets handle "h", the first READDIR gets the given names, the
    // second gets EOF and CLOSE gets OK.
    return server.Expect(kSftpOpendir, [](const Request& r) { return S::Handle(r.id, "h"); })
        .Expect(kSftpReaddir, std::move(names))
        .Expect(kSftpReaddir, [](const Request& r) { return S::Status(r.id, kSftpEof); })
        .Expect(kSftpClose, [](const Request& r) { return S::Status(r.id, kSftpOk); });
}

TEST(SftpProtocolFaults, ListedNamesThatAreNotInTheFolderAreNeverMatched) {
    SftpLogSink sink;
    SftpLogScope scope(&sink);
    S server;
    server.Expect(kSftpInit, Version(3));
    // The NUL name is logged as "ok" because the text stops at the NUL. The 1100-character name is
    // neither removed nor logged, so only the plain "ok" is removed and the count is 1.
    ServeFolder(server, [](const Request& r) {
        return Names(r.id, {"up/../../victim", std::string("ok\0x", 4), std::string(1100, 'o'), "ok"});
    }).Expect(kSftpRemove, [](const Request& r) { return S::Status(r.id, kSftpOk); });
    ASSERT_TRUE(server.Start());
    SCFtpClient client;
    auto conn = SftpInit(server.ClientFd(), server.ClientFd(), kSftpBlockSize, 16, nullptr, &client);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(SftpRemoveFiles(*conn, "*", "/d"), 1);
    EXPECT_TRUE(server.Finish());
    const auto requests = server.Requests();
    ASSERT_EQ(server.RequestTypes(), (std::vector<int>{kSftpInit, kSftpOpendir, kSftpReaddir, kSftpReaddir,
                                                       kSftpClose, kSftpRemove}));
    EXPECT_EQ(requests.back().body.substr(4), S::Str("/d/ok")) << "only the one name that is in the folder";
    EXPECT_EQ(Joined(sink),
              "error: Server listed \"up/../../victim\" in \"/d\", which names no item in it\r\n"
              "error: Server listed \"ok\" in \"/d\", which names no item in it\r\n");
    EXPECT_EQ(client.state, kFtpNoErr);
}

// The pane's listing: a name with a NUL would be cut at it and name another item of the folder.
TEST(SftpProtocolFaults, AListingLeavesOutNamesOfNoItemOfTheFolder) {
    S server;
    // The listing first resolves the current path and stats it as a folder before reading it.
    server.Expect(kSftpInit, Version(3))
        .Expect(kSftpRealpath, [](const Request& r) { return Names(r.id, {"/d"}); })
        .Expect(kSftpStat, [](const Request& r) {
            return S::Attrs(r.id, S::U32(kSftpAttrPermissions) + S::U32(040755));
        });
    ServeFolder(server, [](const Request& r) {
        // "x/y", the NUL name and "/etc" are refused, giving a count of 3; the 300-character name
        // is listed.
        return Names(r.id, {"x/y", std::string("ok\0x", 4), ".", "..", "/etc", std::string(300, 'o'), "ok"});
    });
    ASSERT_TRUE(server.Start());
    SCFtpClient client;
    client.sftp = SftpInit(server.ClientFd(), server.ClientFd(), kSftpBlockSize, 16, nullptr, &client);
    ASSERT_NE(client.sftp, nullptr);
    client.currentPath = "/d";
    CFileInfoList list;
    EXPECT_TRUE(client.ListIntoFile(false, &list, nullptr, "LIST", ""));
    EXPECT_TRUE(server.Finish());
    std::vector<std::string> listed;
    FileInfoClass* entry = nullptr;
    for (int pos = 0; list.GetNext(&entry, &pos);)
        listed.push_back(CFStringGetQString(entry->cname.Get()).toStdString());
    EXPECT_EQ(listed, (std::vector<std::string>{std::string(300, 'o'), "ok"}));
    EXPECT_EQ(client.listingParser.refusedNames, 3) << "\".\" and \"..\" are the folder's own lines";
}

TEST(SftpProtocolFaults, AListingRefusedWithoutAnErrorCodeStillFails) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, S::Answer>> steps;
    };
    // Each reply ends the listing with a positive failure code while the session stays usable.
    // After a READDIR answered with OK, the handle is still closed. The request count is one per
    // step plus INIT.
    const Case cases[] = {
        {"OPENDIR answered with OK",
         {{kSftpOpendir, [](const Request& r) { return S::Status(r.id, kSftpOk); }}}},
        {"READDIR answered with OK",
         {{kSftpOpendir, [](const Request& r) { return S::Handle(r.id, "h"); }},
          {kSftpReaddir, [](const Request& r) { return S::Status(r.id, kSftpOk); }},
          {kSftpClose, [](const Request& r) { return S::Status(r.id, kSftpOk); }}}},
        {"OPENDIR refused with a code beyond every int",
         {{kSftpOpendir, [](const Request& r) { return S::Status(r.id, UINT32_MAX); }}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SftpLogSink sink;
        SftpLogScope scope(&sink);
        S server;
        server.Expect(kSftpInit, Version(3));
        for (const auto& [type, answer] : c.steps)
            server.Expect(type, answer);
        ASSERT_TRUE(server.Start());
        SCFtpClient client;
        auto conn = SftpInit(server.ClientFd(), server.ClientFd(), kSftpBlockSize, 16, nullptr, &client);
        ASSERT_NE(conn, nullptr);
        std::vector<SftpDirEntry> entries;
        EXPECT_GT(SftpReadWholeFolder(*conn, "/d", false, &entries), 0) << "a failure, the session whole";
        EXPECT_FALSE(conn->broken);
        EXPECT_TRUE(server.Finish());
        EXPECT_EQ(server.RequestTypes().size(), c.steps.size() + 1);
    }
}

TEST(SftpProtocolFaults, AModeOrRemovalWithoutANameTouchesNothing) {
    SftpLogSink sink;
    SftpLogScope scope(&sink);
    S server;
    server.Expect(kSftpInit, Version(3));
    ASSERT_TRUE(server.Start());
    SCFtpClient client;
    auto conn = SftpInit(server.ClientFd(), server.ClientFd(), kSftpBlockSize, 16, nullptr, &client);
    ASSERT_NE(conn, nullptr);
    // "/d/" would name the current folder itself.
    EXPECT_EQ(SftpSetMode(*conn, "644 ", "/d"), 0);
    EXPECT_EQ(SftpRemoveFiles(*conn, "", "/d"), 0);
    EXPECT_EQ(sink.Take().size(), 2u);
    EXPECT_FALSE(conn->broken);
    EXPECT_TRUE(server.Finish());
    EXPECT_EQ(server.RequestTypes(), (std::vector<int>{kSftpInit}));
}

TEST(SftpProtocolFaults, TwoSessionsExpandPatternsAtTheSameTimeEachOnItsOwnServer) {
    // Both listings are held until both expansions are under way, so the two globs overlap.
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    // Each arrival bumps the count and waits up to 5 seconds for both; wait_for with a predicate
    // returns true only if the count reached 2.
    auto rendezvous = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        arrived.notify_all();
        return arrived.wait_for(lock, std::chrono::seconds(5), [&] { return waiting == 2; });
    };
    // Each thread has its own sink, server and connection, and both READDIR answers block on the
    // rendezvous.
    auto session = [&](const std::string& name, std::vector<std::string>* matches, bool* overlapped) {
        SftpLogSink sink;
        SftpLogScope scope(&sink);
        S server;
        server.Expect(kSftpInit, Version(3));
        ServeFolder(server, [&](const Request& r) {
            *overlapped = rendezvous();
            // "z" does not match the pattern, so each glob gets only its two names.
            return Names(r.id, {name + "1", name + "2", "z"});
        });
        if (!server.Start())
            return;
        auto conn = SftpInit(server.ClientFd(), server.ClientFd(), kSftpBlockSize, 16, nullptr, nullptr);
        if (conn != nullptr)
            SftpRemoteGlob(*conn, "/d/" + name + "*", 0, nullptr, matches);
        server.Finish();
    };
    std::vector<std::string> first, second;
    bool firstOverlapped = false, secondOverlapped = false;
    std::thread a(session, "a", &first, &firstOverlapped);
    std::thread b(session, "b", &second, &secondOverlapped);
    a.join();
    b.join();
    EXPECT_TRUE(firstOverlapped && secondOverlapped);
    EXPECT_EQ(first, (std::vector<std::string>{"/d/a1", "/d/a2"}));
    EXPECT_EQ(second, (std::vector<std::string>{"/d/b1", "/d/b2"}));
}

TEST(SftpProtocolFaults, ARequestToAServerThatWentAwayEndsOnlyTheSession) {
    SftpLogSink sink;
    SftpLogScope scope(&sink);
    S server;
    server.Expect(kSftpInit, Version(3));
    ASSERT_TRUE(server.Start());
    SCFtpClient client;
    auto conn = SftpInit(server.ClientFd(), server.ClientFd(), kSftpBlockSize, 16, nullptr, &client);
    ASSERT_NE(conn, nullptr);
    // The server side is closed before any request is sent.
    ASSERT_TRUE(server.Finish()); // the far end is shut
    // Larger than the socket's buffer, so the write itself meets the closed end (no SIGPIPE, no exit).
    EXPECT_EQ(SftpRemove(*conn, std::string(200000, 'p')), -1);
    EXPECT_EQ(client.state, kFtpClosedErr);
    // The send error is logged with the system's text for EPIPE, and the client state is set to
    // closed.
    EXPECT_EQ(Joined(sink), "connection error: Couldn't send packet: Broken pipe\r\n");
}

} // namespace
