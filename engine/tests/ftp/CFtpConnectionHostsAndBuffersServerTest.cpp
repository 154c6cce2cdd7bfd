// Hosts given as URLs, the local address of the control connection, and the two block buffers of senders.
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "engine/tests/RawFtpClient.h"
#include "foundation/prefs/AppHelpBridges.h"
#include "testenv/support/ScriptedFtpServer.h"

#include <arpa/inet.h>
#include <cstdio>
#include <unistd.h>

namespace {

using testenv::ScriptedFtpServer;

// A listener on 127.0.0.1 whose backlog holds every connection a test makes: connects complete there
// without anyone accepting them.
int Listener(int* port) {
    const int fd = rawftp::ListenLoopback(port);
    if (fd >= 0)
        listen(fd, 64);
    return fd;
}
using Lines = std::vector<std::string>;

// The "Connecting" line of a control connection to 127.0.0.1.
std::string ConnectingLine(const char* host, int port) {
    return std::string("Connecting ") + host + " (127.0.0.1:" + std::to_string(port) + ")\r";
}

TEST(CFtpConnectionHosts, UrlHostsFillTheLoginFieldsAndChooseThePort) {
    int listening = 0;
    const int listener = Listener(&listening);
    ASSERT_GE(listener, 0);
    const std::string p = std::to_string(listening);
    struct Case {
        std::string hostText;
        int port;               // the argument
        const char* presetUser; // already in `user` before the connect
        int expectedPort;       // where the "Connecting" line says we went
        const char *user, *password, *path, *portText, *host;
    } cases[] = {
        {"ftp://b%20ob:secret@127.0.0.1:" + p + "/pub/in", 0, "", listening, "b ob", "secret", "pub/in",
         p.c_str(), "127.0.0.1"},
        {"ftp://bob:secret@localhost:" + p + "/", 21, "alice", listening, "alice", "secret", "", p.c_str(),
         "localhost"},
        {"ftp://127.0.0.1:0/x", listening, "", listening, "", "", "x", "0", "127.0.0.1"},
        {"ftp://127.0.0.1:65535", listening, "", listening, "", "", "", "65535", "127.0.0.1"},
        {"  127.0.0.1 ", listening, "", listening, "", "", "", "", "127.0.0.1"}, // no URL: kept as it is
    };
    for (const auto& k : cases) {
        testenv::ScriptedMainThread main;
        TestConnection c;
        main.Attach(c);
        c.traceLevel = kTraceLevelAll;
        c.user = k.presetUser;
        bool ok = false;
        OnWorker(main, [&] { ok = c.ConnectSocket(k.hostText.c_str(), nullptr, k.port); });
        EXPECT_TRUE(ok) << k.hostText << " state " << c.state;
        EXPECT_STREQ(c.host.Text(), k.host) << k.hostText;
        EXPECT_STREQ(c.user.Text(), k.user) << k.hostText;
        EXPECT_STREQ(c.password.Text(), k.password) << k.hostText;
        EXPECT_STREQ(c.urlPath.Text(), k.path) << k.hostText;
        EXPECT_STREQ(c.portText.Text(), k.portText) << k.hostText;
        EXPECT_TRUE(HasTrace(main, kTraceConnection, ConnectingLine(k.host, k.expectedPort))) << k.hostText;
        // Nothing in the session converts names yet: the client sets the server's converters.
        EXPECT_EQ(c.toUnicode, nullptr);
        EXPECT_EQ(c.fromUnicode, nullptr);
        c.connected.Write(false); // nobody would answer QUIT
    }
    close(listener);
}

TEST(CFtpConnectionHosts, LocalAddressFallsBackToTheFirstInterface) {
    int port = 0;
    const int listener = Listener(&port);
    ASSERT_GE(listener, 0);
    TestConnection c;
    ASSERT_TRUE(c.ConnectSocket("127.0.0.1", nullptr, port));
    EXPECT_EQ(ntohl(c.localAddress.s_addr), INADDR_LOOPBACK) << "the socket's own address comes first";

    // A descriptor that is no socket: getsockname fails, and the first interface's address is taken when the
    // machine has one; without one the control connection cannot be described and the call fails.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const int realSocket = c.controlSocket;
    c.controlSocket = pipeFds[0];
    c.localAddress.s_addr = 0;
    uint32_t first = 0;
    const bool hasInterface = AppHelpGetMyIPAddress(&first);
    EXPECT_EQ(c.StoreLocalAddress(), hasInterface);
    if (hasInterface) {
        EXPECT_EQ(c.localAddress.s_addr, first);
    }
    c.controlSocket = realSocket;
    c.connected.Write(false); // nobody would answer QUIT
    close(pipeFds[0]);
    close(pipeFds[1]);
    close(listener);
}

TEST(CFtpConnectionBuffers, FillBufferFromFileReadsBlocksAndReportsReadErrors) {
    TestConnection c;
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const std::string content(kTransferBlockBytes + 1000, 'q');
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
    std::rewind(f);

    EXPECT_EQ(c.FillBufferFromFile(f, 0), kTransferBlockBytes);
    EXPECT_EQ(c.transferBuffer[kTransferBlockBytes], 0);
    EXPECT_EQ(c.FillBufferFromFile(f, kTransferBlockBytes - 384), 384)
        << "only the room after the offset is filled";
    EXPECT_EQ(c.FillBufferFromFile(f, 0), 1000 - 384);
    EXPECT_EQ(c.transferBuffer[1000 - 384], 0);
    EXPECT_EQ(c.FillBufferFromFile(f, 0), 0) << "end of file";
    EXPECT_EQ(c.state, kFtpNoErr);

    EXPECT_EQ(c.FillBufferFromFile(f, kTransferBlockBytes), kSockError);
    EXPECT_EQ(c.state, kFtpMemErr);
    std::fclose(f);

    // A stream that cannot be read must not look like an empty file: the upload would report success.
    char path[] = "/tmp/kestrow-fill-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    FILE* writeOnly = std::fopen(path, "w");
    ASSERT_NE(writeOnly, nullptr);
    c.state = kFtpNoErr;
    EXPECT_EQ(c.FillBufferFromFile(writeOnly, 0), kSockError);
    EXPECT_EQ(c.state, kFtpFileReadErr);
    std::fclose(writeOnly);
    unlink(path);
}

TEST(CFtpConnectionBuffers, SendExtraBufferSendsTheSendersOwnBlock) {
    ScriptedFtpServer s;
    s.Reply("220 Ready").ExpectPasv().Expect("STOR up.bin", "150 Go ahead").ReceiveData().Reply("226 Stored");
    ASSERT_TRUE(s.Start());
    TestConnection c;
    ASSERT_TRUE(c.ConnectSocket("127.0.0.1", nullptr, s.Port()));
    ASSERT_GT(c.GetReply(0), 0);

    EXPECT_EQ(c.SendExtraBuffer(10), kSockError) << "no extra buffer yet";
    EXPECT_EQ(c.state, kFtpMemErr);

    ASSERT_TRUE(c.OpenDataConnection("STOR", "up.bin", false, 0)) << c.state;
    c.extraBuffer = new char[kTransferBufferBytes];
    const std::string block(kTransferBlockBytes, 'e');
    std::memcpy(c.extraBuffer, block.data(), block.size());
    EXPECT_EQ(c.SendExtraBuffer(kTransferBlockBytes), kTransferBlockBytes);
    c.CloseDataConnection();
    EXPECT_TRUE(c.CheckTransferReply());
    ASSERT_TRUE(s.WaitForEnd());
    ASSERT_EQ(s.Received().size(), 1u);
    EXPECT_EQ(s.Received()[0], block);

    c.state = kFtpNoErr;
    EXPECT_EQ(c.SendExtraBuffer(5), kSockError) << "the data connection is closed";
    EXPECT_EQ(c.state, kFtpSendDataErr);
}

} // namespace
