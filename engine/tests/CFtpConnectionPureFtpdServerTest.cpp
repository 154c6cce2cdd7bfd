// The control and data connections against a real pure-ftpd: listings over PASV and PORT, plain and
// protected.
#include "engine/ftp/TlsContext.h"
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "engine/tests/RawFtpClient.h"
#include "testenv/support/PureFtpdServer.h"

#include <unistd.h>

namespace {

using testenv::PureFtpdServer;

bool Login(CFtpConnection& c, const PureFtpdServer& server) {
    return c.SendCommand("USER", server.User().c_str()) > 0 && c.GetReply(0) > 0 && c.reply.code == 331 &&
           c.SendCommand("PASS", server.Password().c_str()) > 0 && c.GetReply(0) > 0 && c.reply.code == 230;
}

// Stands in for the login's AUTH TLS step: a TLS session on the control connection, on the client's own
// socket layer.
bool ProtectControl(CFtpConnection& c, SSL_CTX* ctx) {
    if (c.SendCommand("AUTH", "TLS") <= 0 || c.GetReply(0) <= 0 || c.reply.code != 234)
        return false;
    c.controlTls = SSL_new(ctx);
    if (!AttachTlsSocket(c.controlTls, c.controlSocket) || SSL_connect(c.controlTls) != 1)
        return false;
    c.tlsOn = true;
    c.controlTlsUp = true;
    return c.SendCommand("PBSZ", "0") > 0 && c.GetReply(0) > 0 && c.SendCommand("PROT", "P") > 0 &&
           c.GetReply(0) > 0 && c.reply.code == 200;
}

std::string List(CFtpConnection& c) {
    if (!c.OpenDataConnection("LIST", nullptr, false, 0))
        return "open failed, state " + std::to_string(c.state);
    std::string data;
    for (int n; (n = c.ReadData(kTransferBlockBytes)) > 0;)
        data.append(c.transferBuffer, static_cast<size_t>(n));
    c.CloseDataConnection();
    if (!c.CheckTransferReply())
        return "transfer reply " + std::to_string(c.reply.code);
    return data;
}

TEST(CFtpConnectionPureFtpd, ListsOverPasvAndPortPlainAndProtected) {
    PureFtpdServer server(PureFtpdServer::Tls::Allowed);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("listed.txt", "hello\n"));
    auto ctx = rawftp::TrustingContext(server.CertificatePath(), false);

    for (const bool tls : {false, true}) {
        for (const bool passive : {true, false}) {
            TestConnection c;
            c.passive = passive;
            ASSERT_TRUE(c.ConnectSocket("127.0.0.1", nullptr, server.Port()));
            ASSERT_GT(c.GetReply(0), 0);
            ASSERT_EQ(c.reply.code, 220);
            if (tls) {
                ASSERT_TRUE(ProtectControl(c, ctx.get()));
            }
            ASSERT_TRUE(Login(c, server)) << c.reply.code << " " << c.reply.GetText();
            EXPECT_NE(List(c).find("listed.txt"), std::string::npos)
                << "tls " << tls << " passive " << passive;
            EXPECT_EQ(c.passive, passive);
            c.CloseControlConnection();
            EXPECT_EQ(c.reply.code, 221);
        }
    }
}

TEST(CFtpConnectionPureFtpd, ProtectedListingWhenTlsIsRequiredReusesTheSession) {
    PureFtpdServer server(PureFtpdServer::Tls::Required);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("secret.txt", "x"));
    auto ctx = rawftp::TrustingContext(server.CertificatePath(), true);

    TestConnection c;
    ASSERT_TRUE(c.ConnectSocket("127.0.0.1", nullptr, server.Port()));
    ASSERT_GT(c.GetReply(0), 0);
    ASSERT_TRUE(ProtectControl(c, ctx.get()));
    ASSERT_TRUE(Login(c, server));
    ASSERT_TRUE(c.OpenDataConnection("LIST", nullptr, false, 0)) << c.state;
    ASSERT_NE(c.dataTls, nullptr);
    EXPECT_EQ(SSL_session_reused(c.dataTls), 1);
    std::string data;
    for (int n; (n = c.ReadData(kTransferBlockBytes)) > 0;)
        data.append(c.transferBuffer, static_cast<size_t>(n));
    EXPECT_NE(data.find("secret.txt"), std::string::npos);
    c.CloseDataConnection();
    EXPECT_TRUE(c.CheckTransferReply());
}

// Under TLS, ABOR goes through the TLS session alone (raw telnet bytes would break the record stream), and
// the server's 426/226 pair is read to the end, so the session stays in step.
TEST(CFtpConnectionPureFtpd, AbortUnderTlsKeepsTheSessionInStep) {
    PureFtpdServer server(PureFtpdServer::Tls::Allowed);
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("big.bin", std::string(8 << 20, 'b')));
    auto ctx = rawftp::TrustingContext(server.CertificatePath(), false);

    TestConnection c;
    ASSERT_TRUE(c.ConnectSocket("127.0.0.1", nullptr, server.Port()));
    ASSERT_GT(c.GetReply(0), 0);
    ASSERT_TRUE(ProtectControl(c, ctx.get()));
    ASSERT_TRUE(Login(c, server));
    ASSERT_TRUE(c.OpenDataConnection("RETR", "big.bin", false, 0)) << c.state;
    EXPECT_GT(c.ReadData(kTransferBlockBytes), 0);
    EXPECT_GT(c.SendAbort(), 0);
    c.CloseDataConnection();
    EXPECT_TRUE(c.CheckTransferReply()) << c.reply.code;
    EXPECT_EQ(c.reply.code, 226);
    EXPECT_GT(c.SendCommand("NOOP"), 0);
    ASSERT_GT(c.GetReply(0), 0);
    EXPECT_EQ(c.reply.code, 200);
}

// Writing to a TLS session whose server has gone fails with state 3; it must not raise SIGPIPE, which would
// end the whole program.
TEST(CFtpConnectionPureFtpd, WritingToAClosedTlsSessionFailsWithoutSigpipe) {
    PureFtpdServer server(PureFtpdServer::Tls::Allowed);
    ASSERT_TRUE(server.Start()) << server.Error();
    auto ctx = rawftp::TrustingContext(server.CertificatePath(), false);

    TestConnection c;
    ASSERT_TRUE(c.ConnectSocket("127.0.0.1", nullptr, server.Port()));
    ASSERT_GT(c.GetReply(0), 0);
    ASSERT_TRUE(ProtectControl(c, ctx.get()));
    ASSERT_GT(c.SendCommand("QUIT"), 0);
    ASSERT_GT(c.GetReply(0), 0);
    ASSERT_EQ(c.reply.code, 221);
    int sent = 1;
    for (int attempt = 0; attempt < 10 && sent > 0; ++attempt) {
        usleep(50000); // the server's side is closed: the next writes meet its reset
        sent = c.SendCommand("NOOP");
    }
    EXPECT_EQ(sent, kSockError);
    EXPECT_EQ(c.state, kFtpSendErr);
}

} // namespace
