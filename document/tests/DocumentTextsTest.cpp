// The document's pure rules: progress texts, the client for a protocol, the connect texts, the WebDAV and
// iDisk address corrections, the arithmetic of segment progress, and local paths carried as text.
#include "document/DocumentConstants.h"
#include "document/DocumentHelpers.h"
#include "document/NDocument.h"
#include "engine/ftp/CFtpClient.h"
#include "foundation/FoundationConstants.h"
#include "platform/strings/StringTable.h"
#include "protocols/s3/CAmazonS3.h"
#include "protocols/sftp/SCFtpClient.h"
#include "protocols/youtube/CYouTube.h"
#include "protocols/webdav/WebDav.h"

#include <gtest/gtest.h>

namespace {

// The rate cases mark where each unit takes over: 511 B/s is still shown in bytes, but 512 already
// reads 0.5 kB/s, and 524288 reads 0.5 MB/s. The time cases show that a value under 60 is shown in
// seconds, a value under 3600 in minutes, and anything longer as hours, minutes and seconds; for
// example, 65535 is 18 h 12 min 15 s.
TEST(ProgressTexts, TimeLeftAndRateAtTheirEdges) {
    const std::pair<uint32_t, const char*> times[] = {
        {0, "0 sec"},        {59, "59 sec"},      {60, "1:00 min"},
        {61, "1:01 min"},    {3599, "59:59 min"}, {3600, "1:00:00"},
        {65535, "18:12:15"}, {65537, "18:12:17"}, {200004, "55:33:24"},
    };
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(NDocument::ConvertTimeLeft(seconds), text) << seconds;
    const std::pair<unsigned long, const char*> rates[] = {
        {0, "0.0 B/s"},         {511, "511.0 B/s"},   {512, "0.5 kB/s"},
        {524287, "512.0 kB/s"}, {524288, "0.5 MB/s"}, {0xFFFFFFFFul, "4096.0 MB/s"},
    };
    for (const auto& [rate, text] : rates)
        EXPECT_EQ(NDocument::ConvertTransRate(rate), text) << rate;
    // kRateLinking is not shown as a rate: it gives the localized linking text instead.
    EXPECT_EQ(NDocument::ConvertTransRate(kRateLinking), LoadLocalized(kLinkingKey));
}

// Every number not listed in the own table, including 0, gaps such as 5 to 9, and 100, must still
// give a client, and that client must be of the FTP kind. Protocol 12 is checked only by the
// client's dynamic type.
TEST(ProtocolClients, OneClientPerProtocolAndTheFtpClientForTheOthers) {
    for (int protocol : {0, 2, 3, 5, 6, 7, 8, 9, 13, 20, 100}) {
        const auto client = NDocument::CreateProtocolClient(protocol);
        ASSERT_NE(client, nullptr) << protocol;
        EXPECT_EQ(client->GetProtocolKind(), kProtocolKindFtp) << protocol;
    }
    const std::pair<int, int> own[] = {{1, kProtocolKindSftp},
                                       {4, kProtocolKindWebDav},
                                       {10, kProtocolKindWebDav},
                                       {11, kProtocolKindAmazonS3}};
    for (const auto& [protocol, kind] : own) {
        const auto client = NDocument::CreateProtocolClient(protocol);
        ASSERT_NE(client, nullptr) << protocol;
        EXPECT_EQ(client->GetProtocolKind(), kind) << protocol;
    }
    // These checks show that the kind a client reports matches the class actually built, and is
    // not just a value the client was given.
    EXPECT_NE(dynamic_cast<SCFtpClient*>(NDocument::CreateProtocolClient(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<WebDav*>(NDocument::CreateProtocolClient(4).get()), nullptr);
    EXPECT_NE(dynamic_cast<CAmazonS3*>(NDocument::CreateProtocolClient(11).get()), nullptr);
    EXPECT_NE(dynamic_cast<CYouTube*>(NDocument::CreateProtocolClient(12).get()), nullptr);
}

// These cases cover the rules for the host text. A firewall setting of 1 or kFirewallAutoDetect
// puts the proxy host in front, keeping the server's port. An empty proxy, or a firewall setting
// of 0, keeps the server address as it is.
TEST(ConnectTexts, HostBehindAFirewallAndTheSecurityText) {
    struct Case {
        int fire;
        const char* proxy;
        const char* addr;
        const char* host;
    };
    const Case cases[] = {
        {1, "gate", "srv:2121", "gate:2121"},
        {1, "gate@anna:secret", "srv:2121", "gate:2121"}, // the proxy's login is no part of its host
        {1, "gate", "srv", "gate"},
        {1, "gate", ":2121", "gate"}, // a colon in first place names no port
        {1, "", "srv:2121", "srv:2121"},
        {0, "gate", "srv:2121", "srv:2121"},
        {kFirewallAutoDetect, "gate", "srv:21", "gate:21"},
    };
    for (const Case& c : cases) {
        CServerInfo server;
        server.fire = static_cast<UInt16>(c.fire);
        server.proxy = c.proxy;
        server.addr = c.addr;
        EXPECT_STREQ(NDocument::ConnectHostText(server).Text(), c.host) << c.proxy << " " << c.addr;
    }
    // A default record has no TLS protocol, so its security text is empty; only
    // kServerProtocolFtpTls brings out kSecurityTls.
    CServerInfo server;
    EXPECT_STREQ(NDocument::ConnectSecurityText(server).Text(), "");
    server.protocol = kServerProtocolFtpTls;
    EXPECT_STREQ(NDocument::ConnectSecurityText(server).Text(), kSecurityTls);
}

// For WebDAV, an address with a path that does not end in '/' is taken as complete and left alone.
// An address ending in '/' gets the remote folder appended, and a bare host gets '/' plus the
// folder. For iDisk, the user is appended after exactly one '/'.
TEST(AddressCorrections, AppendTheFolderOnceAndLeaveFullAddressesAlone) {
    struct Case {
        bool idisk;
        const char* addr;
        const char* tail; // remote folder (WebDAV) or user (iDisk)
        const char* corrected;
    };
    const Case cases[] = {
        {false, "dav.example.com/files", "docs/", "dav.example.com/files"},
        {false, "dav.example.com/files/", "docs/", "dav.example.com/files/docs/"},
        {false, "dav.example.com", "docs/", "dav.example.com/docs/"},
        {false, "dav.example.com", "", "dav.example.com/"},
        {true, "idisk.example.com", "bob", "idisk.example.com/bob"},
        {true, "idisk.example.com/", "bob", "idisk.example.com/bob"},
    };
    for (const Case& c : cases) {
        CServerInfo server;
        server.addr = c.addr;
        if (c.idisk)
            server.user = c.tail;
        else
            server.remote = CString(c.tail);
        const auto correct = c.idisk ? &NDocument::CorrectiDiskAddress : &NDocument::CorrectWebDavAddress;
        correct(&server);
        EXPECT_STREQ(server.addr.Text(), c.corrected) << c.addr;
        // Connecting the same record again changes nothing more.
        correct(&server);
        EXPECT_STREQ(server.addr.Text(), c.corrected) << c.addr << " again";
    }
}

// The word packs the file percent into bits 0-7, the job percent into bits 8-15 and, as the
// throttle test reads it, the seconds left from bit 16 up. Part 0 is a phase whose count is
// already a percent, so a count of 400 is held to 100. In the last case, 1 byte of 1000000 must
// read as 1 percent rather than 0.
TEST(SegmentProgress, DegenerateFiguresNeitherDivideByZeroNorLeaveTheirFields) {
    struct Case {
        const char* what;
        SegmentFigures figures;
        int part;
        double count;
        int message;
        unsigned filePercent; // bits 0-7
        unsigned jobPercent;  // bits 8-15
    };
    auto figures = [](uint64_t size, unsigned share, double expected, bool overall) {
        SegmentFigures f;
        f.size = size;
        f.share = share;
        f.expected = expected;
        f.overall = overall;
        return f;
    };
    const Case cases[] = {
        {"share 0, phase", figures(100, 0, 100, false), 0, 40, kMsgJobProgress, 40, 40},
        {"share above 100, phase", figures(100, 250, 100, false), 0, 40, kMsgJobProgress, 40, 40},
        {"half share, phase", figures(100, 50, 200, false), 0, 40, kMsgJobProgress, 40, 70},
        {"phase above 100", figures(100, 100, 100, false), 0, 400, kMsgJobProgress, 100, 100},
        {"overall with no expected total", figures(100, 0, 0, true), 0, 30, kMsgJobProgress, 30, 0},
        {"size 0", figures(0, 100, 100, false), 1, 10, kMsgFileProgressSpeed, 100, 0},
        {"size 0 overall, expected 0", figures(0, 0, 0, true), 1, 10, kMsgJobProgressSpeed, 100, 0},
        {"more than the size", figures(10, 100, 10, false), 1, 50, kMsgFileProgressSpeed, 100, 0},
        {"a little of a lot", figures(1000000, 100, 1000000, false), 2, 1, kMsgFileProgressSpeed, 1, 0},
    };
    // Each case is taken by value because SegmentProgressStep writes into its figures (the
    // throttle test shows run growing), and the table is const.
    for (Case c : cases) {
        const SegmentStep step = NDocument::SegmentProgressStep(c.figures, c.part, c.count, false, 10.0);
        EXPECT_EQ(step.message, c.message) << c.what;
        EXPECT_EQ(step.word & 0xFF, c.filePercent) << c.what;
        EXPECT_EQ((step.word >> 8) & 0xFF, c.jobPercent) << c.what;
        EXPECT_LE(step.word & 0xFF, 100u) << c.what;
        EXPECT_LE((step.word >> 8) & 0xFF, 100u) << c.what;
    }
}

// The last argument is the clock, so the test never waits in real time. A step within 0.5 s of the
// last report returns message 0 but still adds its count to run. The true argument at 10.7 forces
// a report with speed anyway.
TEST(SegmentProgress, ThrottlesReadTheGivenClock) {
    SegmentFigures f;
    f.size = 1000;
    f.share = 100;
    f.expected = 1000;
    EXPECT_EQ(NDocument::SegmentProgressStep(f, 1, 100, false, 10.0).message, kMsgFileProgressSpeed);
    EXPECT_EQ(f.run, 100);
    EXPECT_EQ(NDocument::SegmentProgressStep(f, 1, 100, false, 10.3).message, 0); // within 0.5 s
    EXPECT_EQ(f.run, 200);                                                        // counted all the same
    EXPECT_EQ(NDocument::SegmentProgressStep(f, 1, 100, false, 10.6).message, kMsgFileProgress);
    EXPECT_EQ(NDocument::SegmentProgressStep(f, 1, 100, true, 10.7).message, kMsgFileProgressSpeed);
    const SegmentStep late = NDocument::SegmentProgressStep(f, 1, 100, false, 15.0);
    EXPECT_EQ(late.message, kMsgFileProgressSpeed);
    EXPECT_EQ(late.word & 0xFF, 50u);
    // 500 bytes left at 500 bytes in 15 s: 15 s left.
    EXPECT_NEAR(static_cast<double>(late.word >> 16), 15.0, 1.0);
    // The rate is truncated: 500 bytes over 15 s is 33.3, which is reported as 33.
    EXPECT_EQ(late.rate, 33u);
}

// Every case must give back the same bytes, whether or not it is valid UTF-8. Only the valid cases
// must equal the plain UTF-8 reading, and only those must have the URL's local path equal the
// text.
TEST(LocalPathText, EveryByteStringComesBackAsItWasAndUtf8ReadsAsUtf8) {
    const struct {
        std::string bytes;
        bool utf8;
    } cases[] = {
        {"/tmp/plain name.txt", true},
        {"/tmp/\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80.txt", true},
        {"/tmp/real \xef\xbf\xbd.txt", true},
        {"/tmp/caf\xe9.txt", false},
        {"/tmp/cut \xc3", false},
        {"/tmp/overlong \xc0\xaf", false},
        {"/tmp/surrogate \xed\xa0\x80", false},
        {"/tmp/past the last \xf4\x90\x80\x80", false},
        {"/\xff\xfe/\xe9\xc3\xa9", false},
    };
    for (const auto& [bytes, utf8] : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        const QString text = document::LocalPathText(bytes);
        EXPECT_EQ(document::LocalPathBytes(text), bytes);
        EXPECT_EQ(text == QString::fromStdString(bytes), utf8);
        const QUrl url = document::LocalFileUrl(bytes);
        EXPECT_TRUE(url.isLocalFile());
        EXPECT_EQ(document::LocalFileBytes(url), bytes);
        if (utf8)
            EXPECT_EQ(url.toLocalFile(), text);
    }
}

} // namespace
