// What a hostile or broken peer can do to the control connection: bytes slipped in before the TLS handshake,
// replies that never end, silence after a stop request; and what the client must not give away: secrets in
// trace lines, a port other than the one written.
#include "engine/ftp/TlsContext.h"
#include "engine/tests/RawFtpClient.h"
#include "engine/tests/ftp/LoginTestClient.h"
#include "testenv/support/PureFtpdServer.h"
#include "testenv/support/ScriptedFtpServer.h"
#include "testenv/support/TestAuthority.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testenv::ScriptedFtpServer;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs work on its own thread. When it is still going after limitMs, rescue runs once (it must make the work
// end, so a fault fails the test instead of hanging it). Returns whether the work ended without the rescue.
template <class Work, class Rescue> bool EndsWithin(int limitMs, Work work, Rescue rescue) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    const auto until = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!done && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool inTime = done;
    if (!inTime)
        rescue();
    worker.join();
    return inTime;
}

// A relay on the network path between the client and a real server. It passes every byte on both ways and,
// when asked, appends its own lines to the segment that carries the server's "234" reply to AUTH.
class PathRelay {
public:
    PathRelay(int serverPort, std::string injected) : serverPort(serverPort), injected(std::move(injected)) {}
    ~PathRelay() {
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            close(listener);
    }
    bool Start() {
        listener = rawftp::ListenLoopback(&port);
        if (listener < 0 || listen(listener, 1) != 0)
            return false;
        thread = std::thread([this] { Run(); });
        return true;
    }
    int Port() const { return port; }
    // What the client sent, as far as the relay could read it (TLS records after the handshake).
    std::string FromClient() {
        std::lock_guard lock(mutex);
        return fromClient;
    }
    bool Injected() const { return injectedDone; }

private:
    void Run() {
        pollfd accepting{listener, POLLIN, 0};
        while (!stopping && poll(&accepting, 1, 100) == 0) {
        }
        if (stopping)
            return;
        const int client = accept(listener, nullptr, nullptr);
        const int server = rawftp::ConnectLoopback(serverPort);
        std::string toClient;
        while (!stopping && client >= 0 && server >= 0) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(fds, 2, 100) <= 0)
                continue;
            char buffer[16384];
            if (fds[0].revents != 0) {
                const ssize_t n = recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                {
                    std::lock_guard lock(mutex);
                    fromClient.append(buffer, static_cast<size_t>(n));
                }
                send(server, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
            if (fds[1].revents != 0) {
                const ssize_t n = recv(server, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                std::string segment(buffer, static_cast<size_t>(n));
                if (!injectedDone && !injected.empty() && segment.rfind("234 ", 0) == 0) {
                    segment += injected;
                    injectedDone = true;
                }
                send(client, segment.data(), segment.size(), MSG_NOSIGNAL);
            }
        }
        if (client >= 0)
            close(client);
        if (server >= 0)
            close(server);
    }

    int serverPort;
    std::string injected;
    int listener = -1, port = 0;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> injectedDone{false};
    std::mutex mutex;
    std::string fromClient;
};

// A forged "230" in the segment of the "234" reply must not count as the first reply of the protected
// session: the connection is closed without QUIT, state 16, and no login follows. Without the forgery the
// same relay lets the whole login through, so it is the injected bytes that are refused.
TEST(HostilePeers, BytesAfterTheAuthReplyEndTheConnection) {
    testenv::TestAuthority authority;
    ASSERT_TRUE(authority.Create()) << authority.Error();
    std::string cert, key;
    ASSERT_TRUE(authority.Issue("server", "127.0.0.1", "IP:127.0.0.1", &cert, &key)) << authority.Error();
    ASSERT_TRUE(AddTlsTrustedAuthority(authority.CertificatePath().c_str()));
    testenv::PureFtpdServer server(testenv::PureFtpdServer::Tls::Required);
    server.UseCertificate(cert, key);
    ASSERT_TRUE(server.Start()) << server.Error();

    for (const bool forge : {false, true}) {
        SCOPED_TRACE(forge ? "forged 230 after 234" : "clean relay");
        PathRelay relay(server.Port(), forge ? "230 Forged: you are logged in\r\n" : "");
        ASSERT_TRUE(relay.Start());
        LoginSession session;
        const bool connected = session.Connect("127.0.0.1:" + std::to_string(relay.Port()), "SSL");
        if (!forge) {
            ASSERT_TRUE(connected) << session.client.state;
            EXPECT_TRUE(session.Login(server.User(), server.Password())) << session.client.state;
            continue;
        }
        EXPECT_TRUE(relay.Injected());
        EXPECT_FALSE(connected);
        EXPECT_EQ(session.client.state, kFtpReplyErr);
        EXPECT_FALSE(session.client.controlTlsUp);
        EXPECT_EQ(session.client.controlSocket, -1);
        EXPECT_FALSE(session.client.connected.Read());
        EXPECT_EQ(session.client.pendingBytes, 0);
        EXPECT_EQ(relay.FromClient().find("QUIT"), std::string::npos) << relay.FromClient();
        EXPECT_EQ(relay.FromClient().find("PASS"), std::string::npos);
        EXPECT_FALSE(HasTrace(session.main, kTraceReply, "230 Forged: you are logged in\r"));
    }
}

// A forgery that comes right behind the "234", in its own segment, finds either the check before the
// handshake or the TLS layer, which takes it for a broken record: no protected session starts either way.
TEST(HostilePeers, AForgeryInTheSegmentAfterTheAuthReplyStartsNoSession) {
    struct Case {
        const char* name;
        std::vector<std::string> sends;
    } cases[] = {
        {"same segment", {"234 Go ahead\r\n230 Forged\r\n"}},
        {"next segment", {"234 Go ahead\r\n", "230 Forged\r\n"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedFtpServer s;
        s.Reply("220 Ready").Expect("AUTH TLS");
        for (const auto& bytes : k.sends)
            s.Raw(bytes);
        ASSERT_TRUE(s.Start());
        LoginSession session;
        EXPECT_FALSE(session.Connect("127.0.0.1:" + std::to_string(s.Port()), "SSL"));
        EXPECT_FALSE(session.client.controlTlsUp);
        EXPECT_FALSE(session.client.connected.Read());
        EXPECT_FALSE(HasTrace(session.main, kTraceReply, "230 Forged\r"));
        s.Stop();
    }
}

// Lines a server left behind are not the next server's greeting, whichever way the connection ended.
TEST(HostilePeers, LeftoverLinesNeverBecomeTheNextServersGreeting) {
    ScriptedFtpServer first, second;
    first.Raw("220 First\r\n500 Left behind\r\n");
    second.Reply("220 Second");
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    TestConnection c;
    ASSERT_TRUE(c.ConnectSocket("127.0.0.1", nullptr, first.Port()));
    ASSERT_GT(c.GetReply(0), 0);
    EXPECT_EQ(c.reply.code, 220);
    c.connected.Write(false); // closed without QUIT, as after a protocol error
    c.CloseControlConnection();
    ASSERT_TRUE(c.ConnectSocket("127.0.0.1", nullptr, second.Port()));
    ASSERT_GT(c.GetReply(0), 0);
    EXPECT_EQ(c.reply.code, 220);
    EXPECT_STREQ(c.reply.GetText(), "Second");
    c.connected.Write(false);
}

// A reply that never ends is cut at its limits: the connection is closed (state 14), whatever form the
// endless reply takes.
TEST(HostilePeers, EndlessRepliesCloseTheConnection) {
    struct Case {
        const char* name;
        std::string start, flood;
    } cases[] = {
        {"continuation lines", "220-Welcome\r\n", "220-and more\r\n"},
        {"continuation lines without a code", "220-Welcome\r\n", std::string(200, 'w') + "\r\n"},
        {"preliminary replies", "", "150 Still working\r\n"},
        {"one line without an end", "220 ", std::string(65536, 'x')},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedFtpServer s;
        if (!k.start.empty())
            s.Raw(k.start);
        s.Flood(k.flood);
        ASSERT_TRUE(s.Start());
        TestConnection c;
        ASSERT_TRUE(c.ConnectSocket("127.0.0.1", nullptr, s.Port()));
        int result = 0;
        const auto start = Clock::now();
        EXPECT_TRUE(EndsWithin(
            10000, [&] { result = c.GetReply(0); }, [&] { s.Stop(); }));
        EXPECT_LT(SecondsSince(start), 10.0);
        EXPECT_EQ(result, kSockGone);
        EXPECT_EQ(c.state, kFtpClosedErr);
        EXPECT_EQ(c.controlSocket, -1) << "the connection is closed";
        EXPECT_FALSE(c.connected.Read());
        s.Stop();
    }
}

// The limits cut only what goes past them: a reply of exactly 1,000 lines near 1 MiB is read whole, one line
// more closes the connection.
TEST(HostilePeers, AReplyJustInsideItsLimitsIsReadWhole) {
    const auto reply = [](int lines) {
        const std::string filler(1000, 'f');
        std::string text = "211-Start " + filler + "\r\n";
        for (int i = 2; i < lines; ++i)
            text += "211-" + filler + "\r\n";
        return text + "211 End\r\n";
    };
    struct Case {
        int lines;
        bool whole;
    } cases[] = {{kReplyMaxLines, true}, {kReplyMaxLines + 1, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.lines);
        const std::string text = reply(k.lines);
        ASSERT_LT(text.size(), static_cast<size_t>(kReplyMaxBytes));
        ScriptedFtpServer s;
        s.Raw(text);
        ASSERT_TRUE(s.Start());
        TestConnection c;
        ASSERT_TRUE(c.ConnectSocket("127.0.0.1", nullptr, s.Port()));
        const int result = c.GetReply(0);
        if (k.whole) {
            EXPECT_GT(result, 0);
            EXPECT_EQ(c.reply.code, 211);
            EXPECT_GE(c.controlSocket, 0);
        } else {
            EXPECT_EQ(result, kSockGone);
            EXPECT_EQ(c.state, kFtpClosedErr);
            EXPECT_EQ(c.controlSocket, -1);
        }
        c.connected.Write(false);
        s.Stop();
    }
}

// A stop request ends the wait for a reply within a socket slice or two: while a server trickles lines
// that never end, and while it says nothing at all.
TEST(HostilePeers, AStopRequestEndsAReplyThatDoesNotCome) {
    struct Case {
        const char* name;
        std::function<void(ScriptedFtpServer&)> after;
    } cases[] = {
        {"lines trickling in",
         [](ScriptedFtpServer& s) { s.Raw("211-Status\r\n").Flood("211-still going\r\n", 20); }},
        {"silence", [](ScriptedFtpServer& s) { s.StaySilent(); }},
        // Never a silent slice and never past the few lines a reply may still take after the stop.
        {"one line a byte at a time",
         [](ScriptedFtpServer& s) { s.Raw("211-Status\r\n211-").Flood("x", 100); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedFtpServer s;
        s.Reply("220 Ready").Expect("STAT");
        k.after(s);
        ASSERT_TRUE(s.Start());
        TestConnection c;
        ASSERT_TRUE(c.ConnectSocket("127.0.0.1", nullptr, s.Port()));
        ASSERT_GT(c.GetReply(0), 0);
        ASSERT_GT(c.SendCommand("STAT"), 0);
        int result = 0;
        Clock::time_point stoppedAt{};
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stoppedAt = Clock::now();
            c.RequestStop();
        });
        const bool ended = EndsWithin(
            5000, [&] { result = c.GetReply(0); },
            [&] {
                c.abortFlag.Write(true);
                s.Stop();
            });
        stopper.join();
        EXPECT_TRUE(ended);
        EXPECT_LT(SecondsSince(stoppedAt), 2.0) << "the reply read ends soon after the stop";
        EXPECT_EQ(result, kSockStopped);
        EXPECT_EQ(c.state, kFtpUserErr);
        c.connected.Write(false);
        s.Stop();
    }
}

// A worker reading a reply from a server that went silent: destroying its object asks the run to stop, and
// the destructor returns instead of waiting for ever.
class SilentReplyReader : public TestConnection {
public:
    std::atomic<bool> reading{false};

protected:
    void Run() override {
        if (SendCommand("STAT") <= 0)
            return;
        reading = true;
        GetReply(0);
        connected.Write(false);
    }
};

TEST(HostilePeers, DestroyingAClientWaitingOnASilentServerReturns) {
    ScriptedFtpServer s;
    s.Reply("220 Ready").Expect("STAT").StaySilent();
    ASSERT_TRUE(s.Start());
    auto* reader = new SilentReplyReader;
    ASSERT_TRUE(reader->ConnectSocket("127.0.0.1", nullptr, s.Port()));
    ASSERT_GT(reader->GetReply(0), 0);
    ASSERT_TRUE(reader->Start(false));
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (!reader->reading && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(reader->reading);
    const auto start = Clock::now();
    EXPECT_TRUE(EndsWithin(
        5000, [&] { delete reader; }, [&] { reader->abortFlag.Write(true); }));
    EXPECT_LT(SecondsSince(start), 2.0);
    s.Stop();
}

// Secrets stay out of trace lines: the argument of PASS and ACCT in any letter case, a console line that
// starts with either word, and a firewall's composed password. The server still gets the line as it is.
TEST(HostilePeers, TraceLinesMaskEverySecret) {
    int port = 0;
    const int listener = rawftp::ListenLoopback(&port);
    ASSERT_GE(listener, 0);
    listen(listener, 4);
    struct Case {
        const char* word;
        const char* arg;
        const char* traced;
    } cases[] = {
        {"PASS", "hunter2", "PASS ********\r"},
        {"PASS", "", "PASS ********\r"},
        {"pass x", nullptr, "pass ********\r"},
        {"Pass", "hunter2", "Pass ********\r"},
        {"PASS", "hunter2@fwsecret", "PASS ********\r"},
        {"ACCT", "acctSecret", "ACCT ********\r"},
        {"acct  acctSecret", nullptr, "acct ********\r"},
        {"PASS\thunter2", nullptr, "PASS ********\r"},
        {"ACCT\tacctSecret", nullptr, "ACCT ********\r"},
        {"USER", "bob@host fwuser", "USER bob@host fwuser\r\n"},
        {"PASV", nullptr, "PASV\r\n"},
    };
    testenv::ScriptedMainThread main;
    TestConnection c;
    main.Attach(c);
    c.traceLevel = kTraceLevelAll;
    ASSERT_TRUE(c.ConnectSocket("127.0.0.1", nullptr, port));
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    std::string sent;
    for (const auto& k : cases) {
        OnWorker(main, [&] { EXPECT_GT(c.SendCommand(k.word, k.arg), 0) << k.word; });
        EXPECT_TRUE(HasTrace(main, kTraceCommand, k.traced)) << k.word;
        sent +=
            std::string(k.word) +
            (k.arg != nullptr && (*k.arg || std::string(k.word) == "PASS") ? std::string(" ") + k.arg : "") +
            "\r\n";
    }
    for (const auto& t : Traces(main)) {
        for (const char* secret : {"hunter2", "fwsecret", "acctSecret", " x\r"})
            EXPECT_EQ(t.find(secret), std::string::npos) << t;
    }
    std::string received;
    char buffer[4096];
    while (received.size() < sent.size()) {
        const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(received, sent);
    c.connected.Write(false);
    close(peer);
    close(listener);
}

// A login the server asks an account of: the account, like the password, never shows in the trace.
TEST(HostilePeers, ALoginWithAnAccountTracesNeitherSecret) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("USER bob", "331 Password required")
        .Expect("PASS pw-secret", "332 Account required")
        .Expect("ACCT acct-secret", "230 Logged in");
    ASSERT_TRUE(s.Start());
    LoginSession session;
    ASSERT_TRUE(session.Connect("127.0.0.1:" + std::to_string(s.Port())));
    session.Login("bob", "pw-secret", "acct-secret");
    ASSERT_TRUE(s.WaitForEnd());
    EXPECT_TRUE(HasTrace(session.main, kTraceCommand, "ACCT ********\r"));
    EXPECT_TRUE(HasTrace(session.main, kTraceCommand, "PASS ********\r"));
    for (const auto& t : Traces(session.main)) {
        EXPECT_EQ(t.find("pw-secret"), std::string::npos) << t;
        EXPECT_EQ(t.find("acct-secret"), std::string::npos) << t;
    }
    session.client.connected.Write(false);
}

// The login's copies of the password and the account are wiped however the login ends, so they do not sit
// in the client's memory for the rest of the session; the client's own password stays for a reconnect.
TEST(HostilePeers, TheLoginParametersAreWipedWhenTheLoginEnds) {
    struct Case {
        const char* name;
        std::function<void(ScriptedFtpServer&)> script;
        bool loggedIn;
    } cases[] = {
        {"logged in with an account",
         [](ScriptedFtpServer& s) {
             s.Expect("USER bob", "331 Password required")
                 .Expect("PASS pw-secret", "332 Account required")
                 .Expect("ACCT acct-secret", "230 Logged in");
         },
         true},
        {"refused",
         [](ScriptedFtpServer& s) {
             s.Expect("USER bob", "331 Password required").Expect("PASS pw-secret", "530 No");
         },
         false},
        {"dropped after the password",
         [](ScriptedFtpServer& s) {
             s.Expect("USER bob", "331 Password required").Expect("PASS pw-secret").Drop();
         },
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedFtpServer s;
        s.Reply("220 Ready");
        k.script(s);
        ASSERT_TRUE(s.Start());
        LoginSession session;
        ASSERT_TRUE(session.Connect("127.0.0.1:" + std::to_string(s.Port())));
        EXPECT_EQ(session.Login("bob", "pw-secret", "acct-secret"), k.loggedIn);
        ASSERT_TRUE(s.WaitForEnd());
        EXPECT_STREQ(session.client.param2.Text(), "");
        EXPECT_STREQ(session.client.param3.Text(), "");
        if (k.loggedIn) {
            EXPECT_STREQ(session.client.password.Text(), "pw-secret") << "kept for a reconnect";
        }
        session.client.connected.Write(false);
        s.Stop();
    }
}

// A port outside 1-65535 is refused with a message naming it; nothing connects anywhere, least of all to 21.
TEST(HostilePeers, PortsOutsideTheirRangeAreRefused) {
    for (const char* text :
         {"127.0.0.1:99999", "127.0.0.1:0", "127.0.0.1:123456789012", "127.0.0.1:+21", "127.0.0.1:21x",
          "127.0.0.1: 21", "ftp://127.0.0.1:99999", "ftp://127.0.0.1:7x", "ftp://127.0.0.1:-21"}) {
        SCOPED_TRACE(text);
        LoginSession session;
        EXPECT_FALSE(session.Connect(text));
        EXPECT_EQ(session.client.state, kFtpReplyErr);
        const std::string message = session.client.reply.GetText();
        EXPECT_NE(message.find("ports go from 1 to 65535"), std::string::npos) << message;
        for (const auto& t : Traces(session.main))
            EXPECT_NE(t.rfind(std::string(1, static_cast<char>(kTraceConnection)) + "Connecting", 0), 0u)
                << t;
        EXPECT_EQ(session.client.controlSocket, -1);
    }
}

} // namespace
