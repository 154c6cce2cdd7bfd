// Checks the pure-ftpd fixture itself with a raw client, so later FTP tests can rely on it.
#include "testenv/support/PureFtpdServer.h"
#include "engine/tests/RawFtpClient.h"
#include "testenv/support/ChildProcess.h"
#include "testenv/support/LoopbackPort.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testenv::PureFtpdServer;

// With `tls`, the listing is protected; `expectReuse`: the data connection must resume the control session.
std::string ListOverPasv(rawftp::Client& c, SSL_CTX* tls = nullptr, bool expectReuse = false) {
    const std::string pasv = c.Command("PASV");
    EXPECT_EQ(pasv.compare(0, 3, "227"), 0) << pasv;
    rawftp::Stream data(rawftp::ConnectLoopback(rawftp::PassivePort(pasv)));
    EXPECT_GE(data.fd, 0);
    const std::string started = c.Command("LIST");
    EXPECT_EQ(started[0], '1') << started;
    // The data connection offers the control connection's TLS session, as servers that insist on reuse
    // demand.
    if (tls != nullptr) {
        EXPECT_TRUE(data.StartTls(tls, SSL_get_session(c.control.ssl)));
        if (expectReuse) {
            EXPECT_EQ(SSL_session_reused(data.ssl), 1) << SSL_get_version(c.control.ssl);
        }
    }
    const std::string listing = data.ReadAll();
    data.Close();
    EXPECT_EQ(c.ReadReply().compare(0, 3, "226"), 0);
    return listing;
}

TEST(PureFtpdServer, PlainLoginAndListings) {
    PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("hello.txt", "hello\n"));

    rawftp::Client c;
    ASSERT_TRUE(c.Connect(server.Port()));
    EXPECT_EQ(c.ReadReply().compare(0, 3, "220"), 0);
    ASSERT_TRUE(c.Login(server.User(), server.Password()));
    EXPECT_EQ(c.Command("PWD").compare(0, 8, "257 \"/\" "), 0) << "the user is chrooted";

    const std::string pasv = c.Command("PASV");
    const int dataPort = rawftp::PassivePort(pasv);
    EXPECT_GE(dataPort, server.PassivePortLow());
    EXPECT_LE(dataPort, server.PassivePortHigh());
    c.Command("ABOR"); // drop the unused passive listener
    EXPECT_NE(ListOverPasv(c).find("hello.txt"), std::string::npos);

    // Active mode: the server connects back to our listener.
    int port = 0;
    const int listener = rawftp::ListenLoopback(&port);
    ASSERT_GE(listener, 0);
    const std::string arg = "127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256);
    EXPECT_EQ(c.Command("PORT " + arg).compare(0, 3, "200"), 0);
    EXPECT_EQ(c.Command("LIST")[0], '1');
    rawftp::Stream data(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    close(listener);
    EXPECT_NE(data.ReadAll().find("hello.txt"), std::string::npos);
    data.Close();
    EXPECT_EQ(c.ReadReply().compare(0, 3, "226"), 0);
    EXPECT_EQ(c.Command("QUIT").compare(0, 3, "221"), 0);
}

void ProtectedListing(const PureFtpdServer& server, bool tls12) {
    auto ctx = rawftp::TrustingContext(server.CertificatePath(), tls12);
    rawftp::Client c;
    ASSERT_TRUE(c.Connect(server.Port()));
    EXPECT_EQ(c.ReadReply().compare(0, 3, "220"), 0);
    ASSERT_EQ(c.Command("AUTH TLS").compare(0, 3, "234"), 0);
    ASSERT_TRUE(c.control.StartTls(ctx.get())) << "the certificate verifies for 127.0.0.1";
    ASSERT_TRUE(c.Login(server.User(), server.Password()));
    EXPECT_EQ(c.Command("PBSZ 0").compare(0, 3, "200"), 0);
    EXPECT_EQ(c.Command("PROT P").compare(0, 3, "200"), 0);
    EXPECT_NE(ListOverPasv(c, ctx.get(), tls12).find("secret.txt"), std::string::npos);
    EXPECT_EQ(c.Command("QUIT").compare(0, 3, "221"), 0);
}

TEST(PureFtpdServer, TlsAllowedGivesAProtectedListing) {
    PureFtpdServer server(PureFtpdServer::Tls::Allowed);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("secret.txt", "x"));
    ProtectedListing(server, false);
}

TEST(PureFtpdServer, TlsRequiredRefusesPlainLoginAndReusesTheSession) {
    PureFtpdServer server(PureFtpdServer::Tls::Required);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("secret.txt", "x"));

    rawftp::Client plain;
    ASSERT_TRUE(plain.Connect(server.Port()));
    plain.ReadReply();
    const std::string refused = plain.Command("USER " + server.User());
    EXPECT_TRUE(refused[0] == '4' || refused[0] == '5') << refused;

    ProtectedListing(server, true);
}

// A server binds its passive ports only when a client asks, so tests running at once must not be handed
// overlapping ranges: ranges held by another test process (a forked one here) and by this one never share a
// port. So many ranges of the usual size that ranges chosen without regard to each other would overlap
// almost always, and few enough ports that a busy machine still has them.
TEST(PureFtpdServer, PassiveRangesHeldAtOnceNeverOverlap) {
    constexpr int kCount = 20, kEach = 30;
    testenv::Pipe toParent, toChild;
    ASSERT_TRUE(toParent.IsOpen() && toChild.IsOpen());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        toParent.CloseRead();
        toChild.CloseWrite();
        testenv::LoopbackPortRange held[kEach];
        std::string ranges;
        for (auto& range : held) {
            range = testenv::LoopbackPortRange(kCount);
            ranges += std::to_string(range.First()) + " " + std::to_string(range.Last()) + " ";
        }
        testenv::WriteAll(toParent.WriteEnd(), ranges + "\n");
        char end = 0;
        (void)!read(toChild.ReadEnd(), &end, 1); // held until the parent has taken its own
        _exit(0);
    }
    toParent.CloseWrite();
    toChild.CloseRead();
    std::string reported;
    EXPECT_TRUE(
        testenv::ReadUntil(toParent.ReadEnd(), reported, testenv::Clock::now() + std::chrono::seconds(30),
                           [](const std::string& text) { return text.find('\n') != std::string::npos; }));
    std::vector<std::pair<int, int>> ranges;
    std::istringstream words(reported);
    for (int first = 0, last = 0; words >> first >> last;)
        ranges.emplace_back(first, last);
    testenv::LoopbackPortRange held[kEach];
    for (auto& range : held) {
        range = testenv::LoopbackPortRange(kCount);
        EXPECT_GE(range.Last() - range.First(), kCount - 1);
        ranges.emplace_back(range.First(), range.Last());
    }
    toChild.CloseWrite();
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);

    ASSERT_EQ(ranges.size(), 2u * kEach) << reported;
    std::sort(ranges.begin(), ranges.end());
    EXPECT_GT(ranges.front().first, 0) << reported;
    for (size_t i = 1; i < ranges.size(); ++i)
        EXPECT_GT(ranges[i].first, ranges[i - 1].second)
            << "ranges " << ranges[i - 1].first << "-" << ranges[i - 1].second << " and " << ranges[i].first
            << "-" << ranges[i].second;
}

} // namespace
