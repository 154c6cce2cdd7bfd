// Connect and login against a real pure-ftpd, plain and over TLS: a certificate from a trusted authority,
// certificates that fail verification (question 61, both answers), and a server that only speaks TLS 1.0.
#include "engine/ftp/TlsContext.h"
#include "engine/tests/RawFtpClient.h"
#include "engine/tests/ftp/LoginTestClient.h"
#include "testenv/support/OldTlsFtpServer.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/TestAuthority.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <openssl/pem.h>

namespace {

using testenv::PureFtpdServer;

std::string Address(const std::string& host, int port) {
    return host + ":" + std::to_string(port);
}

// The SHA-256 fingerprint of a PEM certificate, as the question shows it.
std::string Fingerprint(const std::string& pemPath) {
    FILE* f = std::fopen(pemPath.c_str(), "r");
    if (f == nullptr)
        return {};
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::string text;
    if (cert != nullptr && X509_digest(cert, EVP_sha256(), digest, &length) == 1) {
        for (unsigned int i = 0; i < length; ++i) {
            char pair[4];
            std::snprintf(pair, sizeof pair, i + 1 < length ? "%02X:" : "%02X", digest[i]);
            text += pair;
        }
    }
    X509_free(cert);
    return text;
}

std::string List(CFtpClient& c) {
    if (!c.OpenDataConnection("LIST", nullptr, false, 0))
        return "open failed, state " + std::to_string(c.state);
    std::string data;
    for (int n; (n = c.ReadData(kTransferBlockBytes)) > 0;)
        data.append(c.transferBuffer, static_cast<size_t>(n));
    c.CloseDataConnection();
    c.CheckTransferReply();
    return data;
}

// The server serves a certificate for 127.0.0.1 from an authority the client trusts.
void TrustedCertificate(testenv::TestAuthority& authority, PureFtpdServer& server) {
    ASSERT_TRUE(authority.Create()) << authority.Error();
    std::string cert, key;
    ASSERT_TRUE(authority.Issue("server", "127.0.0.1", "IP:127.0.0.1", &cert, &key)) << authority.Error();
    ASSERT_TRUE(AddTlsTrustedAuthority(authority.CertificatePath().c_str()));
    server.UseCertificate(cert, key);
}

TEST(CFtpClientPureFtpd, PlainLogin) {
    PureFtpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    LoginSession session;
    ASSERT_TRUE(session.Connect(Address("127.0.0.1", server.Port()))) << session.client.state;
    ASSERT_TRUE(session.Login(server.User(), server.Password())) << session.client.state;
    EXPECT_FALSE(session.client.tlsOn);
    EXPECT_TRUE(session.client.isUnixServer);
    EXPECT_STREQ(session.client.systemText.Text(), "UNIX Type: L8");
    EXPECT_TRUE(HasTrace(session.main, kTraceCommand, "PASS ********\r"));
    EXPECT_EQ(session.main.CountOf(kMsgQuestion), 0);
}

TEST(CFtpClientPureFtpd, TlsWithACertificateFromATrustedAuthority) {
    testenv::TestAuthority authority;
    PureFtpdServer server(PureFtpdServer::Tls::Required);
    ASSERT_NO_FATAL_FAILURE(TrustedCertificate(authority, server));
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.PutFile("listed.txt", "hello\n"));

    LoginSession session;
    ASSERT_TRUE(session.Connect(Address("127.0.0.1", server.Port()), "SSL")) << session.client.state;
    EXPECT_EQ(session.main.CountOf(kMsgQuestion), 0)
        << "a trusted certificate is accepted without a question";
    EXPECT_TRUE(session.client.tlsOn);
    EXPECT_TRUE(session.client.controlTlsUp);
    EXPECT_GE(SSL_version(session.client.controlTls), TLS1_2_VERSION);
    ASSERT_TRUE(session.Login(server.User(), server.Password())) << session.client.state;
    EXPECT_FALSE(session.client.dataClear) << "PROT P was accepted";
    std::string listing;
    OnWorker(session.main, [&] { listing = List(session.client); });
    EXPECT_NE(listing.find("listed.txt"), std::string::npos) << listing;
}

// A certificate the system cannot vouch for is a question: go on trusts it for this host and port for the
// rest of the process, stop ends the connect with state 16.
TEST(CFtpClientPureFtpd, UntrustedCertificatesAreAQuestion) {
    testenv::TestAuthority authority;
    ASSERT_TRUE(authority.Create()) << authority.Error();
    std::string wrongCert, wrongKey;
    ASSERT_TRUE(authority.Issue("wrong", "wrong.example", "DNS:wrong.example", &wrongCert, &wrongKey));
    ASSERT_TRUE(AddTlsTrustedAuthority(authority.CertificatePath().c_str()));

    struct Case {
        const char* name;
        bool selfSigned; // else issued by the trusted authority for another host name
        uint32_t answer;
        const char* reason;
    } cases[] = {
        {"self-signed, stop", true, kAnswerStop, "self-signed certificate"},
        {"self-signed, go on", true, kAnswerGoOn, "self-signed certificate"},
        {"wrong host name, stop", false, kAnswerStop, "hostname mismatch"},
        {"wrong host name, go on", false, kAnswerGoOn, "hostname mismatch"},
    };
    for (const auto& k : cases) {
        PureFtpdServer server(PureFtpdServer::Tls::Allowed);
        if (!k.selfSigned)
            server.UseCertificate(wrongCert, wrongKey);
        ASSERT_TRUE(server.Start()) << server.Error();
        // By name, so the certificate's names are checked against "localhost".
        const std::string address = Address("localhost", server.Port());
        LoginSession session;
        session.main.Script(kFtpCertUntrusted, k.answer);
        const bool ok = session.Connect(address, "SSL");
        EXPECT_EQ(ok, k.answer == kAnswerGoOn) << k.name;
        ASSERT_EQ(session.Questions(kFtpCertUntrusted).size(), 1u) << k.name;
        const std::string& q = session.certificateQuestion;
        EXPECT_NE(q.find("localhost"), std::string::npos) << q;
        EXPECT_NE(q.find(k.selfSigned ? "CN = 127.0.0.1" : "CN = wrong.example"), std::string::npos) << q;
        EXPECT_NE(q.find(k.selfSigned ? "CN = 127.0.0.1" : "CN = Kestrow Test Authority"), std::string::npos)
            << q;
        // The fingerprint is broken into lines that fit a sheet; joined again it is the certificate's.
        std::string joined = q;
        joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
        EXPECT_NE(joined.find(Fingerprint(k.selfSigned ? server.CertificatePath() : wrongCert)),
                  std::string::npos)
            << q;
        EXPECT_NE(q.find(k.reason), std::string::npos) << q;
        if (&k == &cases[2])
            std::printf("question 61 as asked:\n%s\n", q.c_str());
        if (!ok) {
            EXPECT_EQ(session.client.state, kFtpReplyErr) << k.name;
            EXPECT_FALSE(session.client.connected.Read()) << k.name;
            continue;
        }
        EXPECT_TRUE(session.Login(server.User(), server.Password())) << k.name << " " << session.client.state;

        // The same certificate on the same host and port is not asked about again.
        LoginSession again;
        EXPECT_TRUE(again.Connect(address, "SSL")) << k.name;
        EXPECT_EQ(again.main.CountOf(kMsgQuestion), 0) << k.name;
    }
}

// Debian's OpenSSL still serves TLS 1.0 at its lowest security level; our context refuses it.
TEST(CFtpClientPureFtpd, ServerWithOnlyTls10IsRefused) {
    testenv::TestAuthority authority;
    ASSERT_TRUE(authority.Create()) << authority.Error();
    std::string cert, key;
    ASSERT_TRUE(authority.Issue("old", "127.0.0.1", "IP:127.0.0.1", &cert, &key));

    // The server really can speak TLS 1.0: a client that allows it completes the handshake.
    {
        testenv::OldTlsFtpServer server(TLS1_VERSION, cert, key);
        ASSERT_TRUE(server.Start());
        rawftp::Client raw;
        ASSERT_TRUE(raw.Connect(server.Port()));
        EXPECT_EQ(raw.ReadReply().substr(0, 3), "220");
        EXPECT_EQ(raw.Command("AUTH TLS").substr(0, 3), "234");
        rawftp::SslContext old(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
        SSL_CTX_set_security_level(old.get(), 0);
        SSL_CTX_set_cipher_list(old.get(), "DEFAULT@SECLEVEL=0");
        SSL_CTX_set_min_proto_version(old.get(), TLS1_VERSION);
        SSL_CTX_set_max_proto_version(old.get(), TLS1_VERSION);
        EXPECT_TRUE(raw.control.StartTls(old.get()));
        EXPECT_EQ(SSL_version(raw.control.ssl), TLS1_VERSION);
        EXPECT_TRUE(server.WaitHandshake()) << server.HandshakeError();
    }

    testenv::OldTlsFtpServer server(TLS1_VERSION, cert, key);
    ASSERT_TRUE(server.Start());
    LoginSession session;
    EXPECT_FALSE(session.Connect(Address("127.0.0.1", server.Port()), "SSL"));
    EXPECT_EQ(session.client.state, kFtpReplyErr);
    EXPECT_EQ(session.main.CountOf(kMsgQuestion), 0) << "refused in the handshake, before any certificate";
    EXPECT_FALSE(server.WaitHandshake());
    std::printf("TLS 1.0 server's side of the refused handshake: %s\n", server.HandshakeError().c_str());
}

} // namespace

namespace {

// A long listing over a protected data connection is parsed in chunks as it arrives: every file once, and
// the parts handed for a pane hold copies of every entry once, in the listing's order, whatever the TLS
// records hold back between reads.
TEST(CFtpClientPureFtpd, ALongListingOverTlsHasEveryFileOnce) {
    constexpr int kFiles = 12000;
    testenv::TestAuthority authority;
    PureFtpdServer server(PureFtpdServer::Tls::Required);
    ASSERT_NO_FATAL_FAILURE(TrustedCertificate(authority, server));
    server.SetListingLimit(kFiles + 10);
    ASSERT_TRUE(server.Start()) << server.Error();
    std::vector<std::string> expected;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.txt", i);
        ASSERT_TRUE(server.PutFile(name, ""));
        expected.emplace_back(name);
    }

    LoginSession session;
    ASSERT_TRUE(session.Connect(Address("127.0.0.1", server.Port()), "SSL")) << session.client.state;
    ASSERT_TRUE(session.Login(server.User(), server.Password())) << session.client.state;
    ASSERT_FALSE(session.client.dataClear);
    session.client.traceLevel = kTraceLevelOff;
    session.client.listingInParts = true;
    session.client.listingParts->Begin(true);
    bool ok = false;
    OnWorker(session.main, [&] { ok = session.client.ListFolder(nullptr, 0, false); });
    ASSERT_TRUE(ok) << session.client.state;
    std::vector<std::string> listed, names;
    FileInfoClass* entry = nullptr;
    for (int position = 0; session.client.listing.GetNext(&entry, &position);) {
        listed.emplace_back(entry->name.Text());
        if (std::strcmp(entry->name.Text(), "..") != 0)
            names.emplace_back(entry->name.Text());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
    // Nothing took the parts meanwhile: they all wait, together.
    std::vector<std::string> handed;
    for (const auto& copy : session.client.listingParts->Take(session.client.listingParts->Listing()))
        handed.emplace_back(copy->name.Text());
    EXPECT_EQ(handed, listed);
}

} // namespace
