// The frame's own protocol steps against the scripted server: the TLS probe (command kind 39) and TYPE I.
#include "engine/tests/CFtpConnectionTestSupport.h"
#include "engine/tests/ftp/FrameTestClient.h"
#include "testenv/support/LoopbackPort.h"
#include "testenv/support/ScriptedFtpServer.h"
#include "testenv/support/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <thread>

namespace {

using testenv::ScriptedFtpServer;
using Lines = std::vector<std::string>;

struct ProbeResult {
    bool finished = false;
    int state = -1;
    bool tlsOn = false;
};

// Runs command kind 39 through the command entry, as the owner does.
ProbeResult Probe(const std::string& hostText, const char* security) {
    testenv::ScriptedMainThread main;
    FrameTestClient client;
    main.Attach(client);
    XString host(hostText.c_str()), sec(security);
    SCommandStrings strings{&host, &sec, nullptr};
    ProbeResult result;
    if (!client.BeginAsyncCommand(kCmdConnectAuthTls, &strings))
        return result;
    result.finished = main.RunUntilFinished() && testenv::WaitUntil([&] {
                          return client.GetCommand() == kCmdIdle && !client.IsRunning();
                      });
    result.state = client.state;
    result.tlsOn = client.tlsOn;
    return result;
}

TEST(CFtpClientTlsProbe, AnswersByGreetingAndAuthReply) {
    struct Case {
        const char* name;
        std::string greeting;
        std::string authReply; // empty: the script ends after the greeting
        const char* security;
        bool expectAuth;
        int state;
        bool tlsOn;
    } cases[] = {
        {"accepted", "220 Ready", "234 Proceed", "SSL", true, kFtpNoErr, true},
        {"refused, plain allowed", "220 Ready", "500 AUTH not understood", "", true, kFtpNoErr, false},
        {"refused, TLS required", "220 Ready", "500 AUTH not understood", "SSL", true, kFtpReplyErr, false},
        // The probe still succeeds on a refusing greeting; state 16 says so and nothing more is sent.
        {"greeting refuses", "421 Too many users", "", "SSL", false, kFtpReplyErr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer s;
        s.Reply(c.greeting);
        if (c.expectAuth)
            s.Expect("AUTH TLS", c.authReply);
        ASSERT_TRUE(s.Start());
        ProbeResult r = Probe("127.0.0.1:" + std::to_string(s.Port()), c.security);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.tlsOn, c.tlsOn);
        EXPECT_TRUE(s.WaitForEnd());
        // The client's end closes a session it keeps with QUIT; a greeting's 421 ends the session there, and
        // a refused TLS requirement keeps none.
        Lines expected = c.expectAuth ? Lines{"AUTH TLS"} : Lines{};
        if (c.state == kFtpNoErr)
            expected.push_back("QUIT");
        EXPECT_EQ(s.Commands(), expected);
        EXPECT_TRUE(s.Errors().empty());
    }
}

class ProbeThenLoginClient : public CFtpClient {
public:
    ~ProbeThenLoginClient() override { StopAndWaitForRun(); }
};

// A record that asks for TLS and meets a server refusing AUTH TLS has no session to log in on: the probe
// closes the connection, and a login after it sends nothing in the clear.
TEST(CFtpClientTlsProbe, ARefusedTlsRequirementLeavesNoClearSession) {
    ScriptedFtpServer s;
    s.Reply("220 Ready").Expect("AUTH TLS", "500 AUTH not understood");
    ASSERT_TRUE(s.Start());
    testenv::ScriptedMainThread main;
    ProbeThenLoginClient client;
    main.Attach(client);
    main.SetQuestionReader([&client](CPortComm*, uintptr_t) { return client.state; });
    auto run = [&](int kind, const void* param) {
        const int before = main.CountOf(kMsgFinished);
        ASSERT_TRUE(client.BeginAsyncCommand(kind, param));
        ASSERT_TRUE(main.RunUntil([&] {
            return main.CountOf(kMsgFinished) > before;
        }) && testenv::WaitUntil([&] { return client.GetCommand() == kCmdIdle && !client.IsRunning(); }));
    };
    XString host(("127.0.0.1:" + std::to_string(s.Port())).c_str()), security("SSL");
    SCommandStrings probe{&host, &security, nullptr};
    run(kCmdConnectAuthTls, &probe);
    EXPECT_EQ(client.state, kFtpReplyErr);
    EXPECT_FALSE(client.connected.Read());
    EXPECT_EQ(client.controlSocket, -1);
    ASSERT_TRUE(s.WaitForEnd());

    XString user("bob"), password("pw-secret"), account("");
    SCommandStrings login{&user, &password, &account};
    run(kCmdLogin, &login);
    EXPECT_NE(client.state, kFtpNoErr);
    EXPECT_EQ(s.Commands(), Lines{"AUTH TLS"});
    EXPECT_EQ(s.ConnectionCount(), 1);
}

TEST(CFtpClientTlsProbe, FailsWithoutServerOrGreeting) {
    // Nobody listens: state 5.
    int closedPort = testenv::FreeLoopbackPort();
    ProbeResult r = Probe("127.0.0.1:" + std::to_string(closedPort), "");
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.state, kFtpConnErr);

    // The server hangs up without a greeting: state 16.
    ScriptedFtpServer s;
    s.Reply("").Drop();
    ASSERT_TRUE(s.Start());
    r = Probe("127.0.0.1:" + std::to_string(s.Port()), "");
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.state, kFtpReplyErr);
}

TEST(CFtpClientBinaryType, SetsTypeIOnAPositiveReply) {
    ScriptedFtpServer s;
    s.Reply("220 Ready").Expect("TYPE I", "200 Binary it is").Expect("TYPE I", "504 Not today");
    ASSERT_TRUE(s.Start());
    testenv::ScriptedMainThread main;
    FrameTestClient client;
    main.Attach(client);
    bool first = false, second = true;
    int firstType = 99, secondState = 0;
    OnWorker(main, [&] {
        ASSERT_TRUE(client.ConnectSocket("127.0.0.1", nullptr, s.Port()));
        ASSERT_GT(client.GetReply(0), 0);
        first = client.SetBinaryType();
        firstType = client.currentType;
        client.currentType = -1;
        second = client.SetBinaryType();
        secondState = client.state;
    });
    EXPECT_TRUE(first);
    EXPECT_EQ(firstType, 0);
    EXPECT_FALSE(second);
    EXPECT_EQ(client.currentType, -1);
    EXPECT_EQ(secondState, kFtpReplyErr);
    EXPECT_EQ(s.Commands(), (Lines{"TYPE I", "TYPE I"}));
}

// Seconds the owner's disconnect took; the client's worker has ended by then.
double TimedDisconnect(CFtpClient& client, testenv::ScriptedMainThread& main) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.Disconnect());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    main.ProcessPending();
    EXPECT_FALSE(client.IsRunning());
    return seconds;
}

// Reaches its connect only once the owner has asked to disconnect: the moment between the command's start
// and the worker's connect, made certain.
class LateConnectClient : public CFtpClient {
public:
    ~LateConnectClient() override { StopAndWaitForRun(); }
    bool Connect(int socketFd) override { return WaitForAbort() && CFtpClient::Connect(socketFd); }
    bool ConnectAuthTls() override { return WaitForAbort() && CFtpClient::ConnectAuthTls(); }

private:
    bool WaitForAbort() {
        return testenv::WaitUntil([&] { return abortFlag.Read(); }, std::chrono::milliseconds(2000));
    }
};

TEST(CFtpClientDisconnect, EndsAConnectTheWorkerHasNotReachedYet) {
    for (const int kind : {kCmdConnect, kCmdConnectAuthTls}) {
        SCOPED_TRACE(kind);
        ScriptedFtpServer s; // accepts and never greets
        s.StaySilent();
        ASSERT_TRUE(s.Start());
        testenv::ScriptedMainThread main;
        LateConnectClient client;
        main.Attach(client);
        client.replyIdleSeconds = 60;
        XString host(("127.0.0.1:" + std::to_string(s.Port())).c_str()), sec("");
        SCommandStrings strings{&host, &sec, nullptr};
        ASSERT_TRUE(client.BeginAsyncCommand(kind, &strings));
        const double seconds = TimedDisconnect(client, main);
        // The connect sees the abort at once; without it the owner waited for the grace polls and more.
        EXPECT_LT(seconds, 1.0);
        std::printf("disconnect before the connect returned after %.3f s\n", seconds);
        s.Stop();
    }
}

// A resolver that does not answer until the test lets it (or gives up after a few seconds).
struct SilentResolver {
    std::mutex lock;
    std::condition_variable released;
    bool free = false;
    std::atomic<bool> asked{false};
    std::atomic<bool> answered{false};

    void Release() {
        const std::lock_guard<std::mutex> hold(lock);
        free = true;
        released.notify_all();
    }
};

TEST(CFtpClientDisconnect, EndsAConnectWhoseNameLookupDoesNotAnswer) {
    for (const int kind : {kCmdConnect, kCmdConnectAuthTls}) {
        SCOPED_TRACE(kind);
        auto resolver = std::make_shared<SilentResolver>();
        testenv::ScriptedMainThread main;
        CFtpClient client;
        main.Attach(client);
        client.nameLookup = [resolver](const char*, const addrinfo*, addrinfo**) {
            resolver->asked = true;
            std::unique_lock<std::mutex> hold(resolver->lock);
            resolver->released.wait_for(hold, std::chrono::seconds(3), [&] { return resolver->free; });
            resolver->answered = true;
            return EAI_AGAIN;
        };
        XString host("slow-name.test:21"), sec("");
        SCommandStrings strings{&host, &sec, nullptr};
        ASSERT_TRUE(client.BeginAsyncCommand(kind, &strings));
        ASSERT_TRUE(testenv::WaitUntil([&] { return resolver->asked.load(); }, std::chrono::seconds(5)));
        const double seconds = TimedDisconnect(client, main);
        EXPECT_FALSE(client.connected.Read());
        EXPECT_LT(seconds, 1.0);
        std::printf("disconnect during a silent name lookup returned after %.3f s\n", seconds);
        // The lookup left behind ends on its own thread.
        resolver->Release();
        EXPECT_TRUE(testenv::WaitUntil([&] { return resolver->answered.load(); }, std::chrono::seconds(5)));
    }
}

size_t Entries(const char* folder) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++count;
    }
    return count;
}

// A lookup given up at the abort, then one that finds nothing, then one that answers: each connect gets its
// own outcome, and once the silent one answers no thread or descriptor of them is left.
TEST(CFtpClientDisconnect, ALookupGivenUpLeavesTheNextLookupsAndNothingBehind) {
    const size_t descriptors = Entries("/proc/self/fd");
    const size_t threads = Entries("/proc/self/task");
    auto resolver = std::make_shared<SilentResolver>();
    CFtpClient client;
    client.nameLookup = [resolver](const char* name, const addrinfo* hints, addrinfo** found) {
        const std::string asked(name);
        if (asked == "missing.test")
            return EAI_NONAME;
        if (asked != "slow.test")
            return getaddrinfo("127.0.0.1", nullptr, hints, found);
        resolver->asked = true;
        std::unique_lock<std::mutex> hold(resolver->lock);
        resolver->released.wait_for(hold, std::chrono::seconds(3), [&] { return resolver->free; });
        resolver->answered = true;
        return EAI_AGAIN;
    };
    sockaddr_in address{};
    std::thread owner([&] {
        if (testenv::WaitUntil([&] { return resolver->asked.load(); }, std::chrono::seconds(5)))
            client.abortFlag.Write(true);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.ResolveHost(&address, "slow.test", 21, nullptr));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    owner.join();
    EXPECT_EQ(client.state, kFtpDiscErr);
    EXPECT_LT(seconds, 1.0);
    client.abortFlag.Write(false);
    EXPECT_FALSE(client.ResolveHost(&address, "missing.test", 21, nullptr));
    EXPECT_EQ(client.state, kFtpSrvErr);
    client.state = kFtpNoErr;
    ASSERT_TRUE(client.ResolveHost(&address, "good.test", 2121, nullptr));
    EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(ntohs(address.sin_port), 2121);
    EXPECT_EQ(client.state, kFtpNoErr);
    resolver->Release();
    EXPECT_TRUE(testenv::WaitUntil(
        [&] {
            return resolver->answered.load() && Entries("/proc/self/task") == threads &&
                   Entries("/proc/self/fd") == descriptors;
        },
        std::chrono::seconds(5)))
        << Entries("/proc/self/task") << " threads, " << Entries("/proc/self/fd") << " descriptors";
}

} // namespace
