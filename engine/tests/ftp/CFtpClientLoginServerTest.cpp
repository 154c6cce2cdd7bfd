// Connect and login against the scripted server: greetings, AUTH, the stalled handshake, the login
// replies, the system-specific SITE commands and the firewall sequences, each as the exact transcript.
#include "engine/ftp/CtCAccount.h"
#include "engine/ftp/TlsContext.h"
#include "engine/tests/ftp/LoginTestClient.h"
#include "foundation/util/TextFormats.h"
#include "testenv/support/ScriptedFtpServer.h"
#include "testenv/support/TestAuthority.h"
#include "testenv/support/TlsFtpServer.h"
#include "testenv/support/WaitUntil.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using testenv::ScriptedFtpServer;
using Lines = std::vector<std::string>;
using Exchange = std::pair<std::string, std::string>; // command, reply

std::string Localized(const char* key) {
    XString text;
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    LocalizedXString(&text, k);
    CFRelease(k);
    return text.Text();
}

template <class Server> std::string Address(const Server& s) {
    return "127.0.0.1:" + std::to_string(s.Port());
}

Lines CommandsOf(const std::vector<Exchange>& exchanges) {
    Lines out;
    for (const auto& e : exchanges)
        out.push_back(e.first);
    return out;
}

const Exchange kSystUnix{"SYST", "215 UNIX Type: L8"};
const Exchange kPwd{"PWD", "257 \"/\" is the current folder"};

TEST(CFtpClientConnect, GreetingCodes) {
    struct Case {
        const char* greeting; // "" : the server drops the connection without a word
        bool connected;
        int state;
        bool greeting223;
        const char* traceKey; // the failure line, followed by "."
    } cases[] = {
        {"220 Ready", true, kFtpNoErr, false, nullptr},
        {"120 In a moment\n220 Ready", true, kFtpNoErr, false, nullptr},
        {"223 Ready, with a message", true, kFtpNoErr, true, nullptr},
        {"321 Busy, come back later", false, kFtpNoErr, false, "ConnAgain"},
        {"450 Not now", false, kFtpReplyErr, false, "ConnFailed"},
        {"530 Not for you", false, kFtpReplyErr, false, nullptr},
        {"421 Too many users", false, kFtpReplyErr, false, "ConnFailed"},
        {"", false, kFtpClosedErr, false, "ConnFailed"},
    };
    for (const auto& k : cases) {
        ScriptedFtpServer s;
        if (*k.greeting != 0)
            s.Reply(k.greeting);
        else
            s.Raw("").Drop(); // accepts, then closes without a word
        ASSERT_TRUE(s.Start());
        LoginSession session;
        EXPECT_EQ(session.Connect(Address(s)), k.connected) << k.greeting;
        EXPECT_EQ(session.client.state, k.state) << k.greeting;
        EXPECT_EQ(session.client.greeting223, k.greeting223) << k.greeting;
        EXPECT_FALSE(session.client.connecting) << k.greeting;
        if (k.traceKey != nullptr) {
            EXPECT_TRUE(HasTrace(session.main, kTraceInfo, Localized(k.traceKey))) << k.greeting;
            EXPECT_TRUE(HasTrace(session.main, kTraceInfo, ".\r")) << k.greeting;
        }
        // No usable greeting at all (none, or the 421 that closes the connection): "no FTP server here".
        const bool noGreeting = *k.greeting == 0 || std::string(k.greeting).rfind("421", 0) == 0;
        EXPECT_EQ(HasTrace(session.main, kTraceInfo, Localized("NoFtpServer") + "\r"), noGreeting)
            << k.greeting;
    }
}

TEST(CFtpClientConnect, EmptyHostIsAskedFor) {
    ScriptedFtpServer s;
    s.Reply("220 Ready");
    ASSERT_TRUE(s.Start());
    LoginSession session;
    session.main.Script(kFtpHostNameErr, kAnswerGoOn, Address(s));
    EXPECT_TRUE(session.Connect("  "));
    ASSERT_EQ(session.Questions(kFtpHostNameErr).size(), 1u);

    LoginSession cancelled;
    cancelled.main.Script(kFtpHostNameErr, kAnswerStop);
    EXPECT_FALSE(cancelled.Connect(""));
    EXPECT_EQ(cancelled.client.state, kFtpHostNameErr) << "a cancelled prompt keeps the question's type";
}

// The record asked for TLS and the server refused both words: the connection is closed, so neither a login
// that follows nor a caller that looks at `connected` can send the password in the clear.
TEST(CFtpClientConnect, RefusedAuthClosesTheConnectionBeforeAnyLogin) {
    ScriptedFtpServer s;
    s.Reply("220 Ready").Expect("AUTH TLS", "500 Unknown").Expect("AUTH SSL", "504 Not either").StaySilent();
    ASSERT_TRUE(s.Start());
    LoginSession session;
    session.client.replyIdleSeconds = 1; // an open connection would otherwise keep the login waiting
    EXPECT_FALSE(session.Connect(Address(s), "SSL"));
    EXPECT_EQ(session.client.state, kFtpReplyErr);
    EXPECT_FALSE(session.client.connected.Read());
    EXPECT_EQ(session.client.controlSocket, -1);
    EXPECT_FALSE(session.Login("bob", "secret"));
    s.Stop();
    EXPECT_EQ(s.Commands(), (Lines{"AUTH TLS", "AUTH SSL"})) << "nothing after the refused AUTH";
}

int OpenDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Every failed return of Connect closes its socket, so a client that retries does not collect them.
TEST(CFtpClientConnect, FailedConnectsLeaveNoDescriptorOpen) {
    struct Kind {
        const char* name;
        const char* security;
        std::function<void(ScriptedFtpServer&)> script;
    } kinds[] = {
        {"refused greeting", "", [](ScriptedFtpServer& s) { s.Reply("530 Not for you").Drop(); }},
        {"busy (321)", "", [](ScriptedFtpServer& s) { s.Reply("321 Come back later").Drop(); }},
        {"greeting 450", "", [](ScriptedFtpServer& s) { s.Reply("450 Not now").Drop(); }},
        {"refused AUTH", "SSL",
         [](ScriptedFtpServer& s) {
             s.Reply("220 Ready").Expect("AUTH TLS", "500 No").Expect("AUTH SSL", "500 No").Drop();
         }},
        {"failed handshake", "SSL",
         [](ScriptedFtpServer& s) { s.Reply("220 Ready").Expect("AUTH TLS", "234 Go ahead").Drop(); }},
    };
    constexpr int kRounds = 4;
    ScriptedFtpServer s;
    for (int round = 0; round < kRounds; ++round)
        for (const auto& k : kinds)
            k.script(s);
    ASSERT_TRUE(s.Start());
    LoginSession session;
    ASSERT_NE(GetTlsClientContext(), nullptr); // the context's own files are no part of the count
    session.client.CreatePipe();
    const int before = OpenDescriptors();
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const auto& k : kinds) {
            EXPECT_FALSE(session.Connect(Address(s), k.security)) << k.name;
            EXPECT_FALSE(session.client.connected.Read()) << k.name;
            ++failed;
        }
    }
    ASSERT_TRUE(s.WaitForEnd());
    EXPECT_EQ(failed, 20);
    EXPECT_EQ(s.ConnectionCount(), 20);
    // The server's thread closes its last connection after its script has ended.
    EXPECT_TRUE(testenv::WaitUntil([&] { return OpenDescriptors() == before; }))
        << OpenDescriptors() << " descriptors after " << failed << " failed connects, " << before
        << " before";
}

// A client connected to one server is told to connect again: the first session is ended (QUIT) before the
// second begins, and its descriptor does not outlive it.
TEST(CFtpClientConnect, ConnectingAgainEndsTheOpenSession) {
    ScriptedFtpServer first, second;
    first.Reply("220 First").Expect("QUIT", "221 Bye");
    second.Reply("220 Second").Expect("QUIT", "221 Bye");
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    LoginSession session;
    ASSERT_NE(GetTlsClientContext(), nullptr);
    session.client.CreatePipe();
    const int before = OpenDescriptors();
    ASSERT_TRUE(session.Connect(Address(first)));
    ASSERT_TRUE(session.Connect(Address(second)));
    EXPECT_TRUE(session.client.connected.Read());
    ASSERT_TRUE(first.WaitForEnd());
    EXPECT_EQ(first.Commands(), Lines{"QUIT"});
    EXPECT_TRUE(first.Errors().empty());
    OnWorker(session.main, [&] { session.client.CloseControlConnection(); });
    ASSERT_TRUE(second.WaitForEnd());
    EXPECT_EQ(second.Commands(), Lines{"QUIT"});
    // The server's thread closes its end of the connection after its script has ended, once it reads the
    // client's close: until then that descriptor is counted too.
    EXPECT_TRUE(testenv::WaitUntil([&] { return OpenDescriptors() == before; }))
        << OpenDescriptors() << " descriptors open, " << before << " before";
}

// A server that accepts AUTH and then never answers the handshake: an abort ends the wait within a second,
// and without an abort the reply idle limit does.
TEST(CFtpClientConnect, StalledHandshakeEndsOnAbortAndAtTheIdleLimit) {
    // Made beforehand: loading the system's authorities is no part of the wait measured here.
    ASSERT_NE(GetTlsClientContext(), nullptr);
    for (const bool abort : {true, false}) {
        ScriptedFtpServer s;
        s.Reply("220 Ready").Expect("AUTH TLS", "534 No").Expect("AUTH SSL", "234 Go ahead").StaySilent();
        ASSERT_TRUE(s.Start());
        LoginSession session;
        session.client.replyIdleSeconds = abort ? 60 : 1;
        using Clock = std::chrono::steady_clock;
        Clock::time_point raised{}, returned{};
        std::thread aborter;
        if (abort) {
            aborter = std::thread([&] {
                while (s.Commands().size() < 2)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(300)); // well inside the handshake's wait
                raised = Clock::now();
                session.client.abortFlag.Write(true);
            });
        }
        const Clock::time_point start = Clock::now();
        session.client.param1 = Address(s).c_str();
        session.client.param2 = "SSL";
        bool ok = true;
        double cpuSeconds = 0;
        OnWorker(session.main, [&] {
            timespec before{}, after{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
            ok = session.client.Connect(-1);
            returned = Clock::now();
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
            cpuSeconds = (after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
        });
        if (aborter.joinable())
            aborter.join();
        s.Stop();
        EXPECT_FALSE(ok);
        if (abort) {
            EXPECT_EQ(session.client.state, kFtpDiscErr);
            const double seconds = std::chrono::duration<double>(returned - raised).count();
            // Abort is looked at every 0.8 s slice: about half a second on a quiet machine; the bound leaves
            // room for a loaded CI machine and is still far below the idle limit the wait would otherwise run
            // to.
            EXPECT_LT(seconds, 2.0);
            std::printf("abort during the handshake returned after %.3f s\n", seconds);
        } else {
            EXPECT_EQ(session.client.state, kFtpClosedErr);
            const double seconds = std::chrono::duration<double>(returned - start).count();
            EXPECT_GE(seconds, 1.0);
            EXPECT_LT(seconds, 4.0);
            // The wait sleeps in poll: a spinning loop would burn the whole second and more.
            EXPECT_LT(cpuSeconds, 0.3 * seconds);
            std::printf("idle-limit wait of %.3f s used %.3f s of CPU\n", seconds, cpuSeconds);
        }
        EXPECT_FALSE(session.client.tlsOn);
        EXPECT_EQ(session.client.controlSocket, -1);
    }
}

TEST(CFtpClientLogin, RepliesAndSystemsAsTranscripts) {
    struct Case {
        const char* name;
        std::string user, password, account;
        bool ctc;
        std::vector<Exchange> exchanges;
        bool ok;
        int state;
        int accountQuestions;
    } cases[] = {
        {"USER answered 230",
         "bob",
         "pw",
         "",
         false,
         {{"USER bob", "230 No password needed"}, kSystUnix, kPwd},
         true,
         kFtpNoErr,
         0},
        {"PASS answered 332 asks for the account",
         "bob",
         "pw",
         "",
         false,
         {{"USER bob", "331 Password"},
          {"PASS pw", "332 Account needed"},
          {"ACCT acct9", "230 In"},
          kSystUnix,
          kPwd},
         true,
         kFtpNoErr,
         1},
        {"a known account is not asked for",
         "bob",
         "pw",
         "given",
         false,
         {{"USER bob", "331 Password"},
          {"PASS pw", "332 Account needed"},
          {"ACCT given", "230 In"},
          kSystUnix,
          kPwd},
         true,
         kFtpNoErr,
         0},
        {"a password of a line feed is empty",
         "bob",
         "\n",
         "",
         false,
         {{"USER bob", "331 Password"}, {"PASS ", "230 In"}, kSystUnix, kPwd},
         true,
         kFtpNoErr,
         0},
        {"refused password",
         "bob",
         "bad",
         "",
         false,
         {{"USER bob", "331 Password"}, {"PASS bad", "530 Login incorrect"}},
         false,
         kFtpLogin5Err,
         0},
        {"computer-to-computer refused password sends no account",
         "bob",
         "bad",
         "",
         true,
         {{"USER t_[Q)bob", "331 Password"}, {"PASS t_[Q)bad", "530 Login incorrect"}},
         false,
         kFtpLogin5Err,
         0},
        {"OS/400 gets its two SITE commands",
         "bob",
         "pw",
         "",
         false,
         {{"USER bob", "331 Password"},
          {"PASS pw", "230 In"},
          {"SYST", "215 OS/400 is the remote operating system. The TCP/IP version is \"V7R3M0\"."},
          {"SITE namefmt 1", "250 Now NAMEFMT is 1."},
          {"SITE listfmt 1", "250 Now LISTFMT is 1."},
          kPwd},
         true,
         kFtpNoErr,
         0},
        {"z/VM gets its listing format",
         "bob",
         "pw",
         "",
         false,
         {{"USER bob", "331 Password"},
          {"PASS pw", "230 In"},
          {"SYST", "215 z/VM is the operating system of this server."},
          {"SITE LISTFormat UNIX", "500 Not known"}, // read and not judged
          kPwd},
         true,
         kFtpNoErr,
         0},
        {"computer-to-computer marker and account",
         "bob",
         "pw",
         "",
         true,
         {{"USER t_[Q)bob", "331 Password"},
          {"PASS t_[Q)pw", "230 In"},
          {"ACCT " + CtCAccountFor(MachineName()), "230 Account noted"},
          kSystUnix,
          kPwd},
         true,
         kFtpNoErr,
         0},
    };
    for (const auto& k : cases) {
        ScriptedFtpServer s;
        s.Reply("220 Ready");
        for (const auto& e : k.exchanges)
            s.Expect(e.first, e.second);
        ASSERT_TRUE(s.Start());
        LoginSession session;
        session.main.Script(kFtpUserAcctErr, kAnswerGoOn, "acct9");
        session.client.SetCtCMode(k.ctc);
        ASSERT_TRUE(session.Connect(Address(s))) << k.name;
        EXPECT_EQ(session.Login(k.user, k.password, k.account), k.ok) << k.name;
        EXPECT_EQ(session.client.state, k.state) << k.name;
        EXPECT_FALSE(session.client.connecting) << k.name;
        EXPECT_EQ(static_cast<int>(session.Questions(kFtpUserAcctErr).size()), k.accountQuestions) << k.name;
        EXPECT_EQ(session.main.UnscriptedQuestions(), 0) << k.name;
        ASSERT_TRUE(s.WaitForEnd()) << k.name;
        EXPECT_EQ(s.Commands(), CommandsOf(k.exchanges)) << k.name;
        EXPECT_TRUE(s.Errors().empty()) << k.name;
    }
}

TEST(CFtpClientLogin, EmptyUserIsAskedForWithThePassword) {
    ScriptedFtpServer s;
    s.Reply("220 Ready")
        .Expect("USER ann", "331 Password")
        .Expect("PASS typed", "230 In")
        .Expect("CWD missing", "550 No such folder")
        .Expect("SYST", "215 UNIX Type: L8")
        .Expect("PWD", "257 \"/\"");
    ASSERT_TRUE(s.Start());
    LoginSession session;
    session.main.Script(kFtpUserNameErr, kAnswerGoOn, "ann\ntyped");
    session.main.Script(kFtpReplyErr, kAnswerGoOn);
    ASSERT_TRUE(session.Connect("ftp://127.0.0.1:" + std::to_string(s.Port()) + "/missing"));
    EXPECT_TRUE(session.Login("", "")) << "a refused starting folder is shown and the login goes on";
    EXPECT_EQ(session.Questions(kFtpUserNameErr).size(), 1u);
    ASSERT_EQ(session.Questions(kFtpReplyErr).size(), 1u);
    EXPECT_STREQ(session.client.user.Text(), "ann");
    EXPECT_TRUE(session.client.isUnixServer);
    ASSERT_TRUE(s.WaitForEnd());
    EXPECT_TRUE(s.Errors().empty());

    LoginSession cancelled;
    ScriptedFtpServer s2;
    s2.Reply("220 Ready");
    ASSERT_TRUE(s2.Start());
    cancelled.main.Script(kFtpUserNameErr, kAnswerStop);
    ASSERT_TRUE(cancelled.Connect(Address(s2)));
    EXPECT_FALSE(cancelled.Login("", ""));
    EXPECT_EQ(cancelled.client.state, kFtpUserNameErr);
    EXPECT_TRUE(s2.Commands().empty());
}

// After 230 the connection is lost at one of the steps that follow: the login fails as closed, never
// reports success on a connection that is gone.
TEST(CFtpClientLogin, ConnectionLostAfterLoginFails) {
    struct Case {
        const char* name;
        const char* system;                // the SYST reply
        std::vector<std::string> answered; // commands answered before the one the server drops at
        const char* droppedAt;
    } cases[] = {
        {"starting folder", "215 UNIX Type: L8", {}, "CWD /start"},
        {"system type", "215 UNIX Type: L8", {"CWD /start"}, "SYST"},
        {"OS/400 SITE",
         "215 OS/400 is the remote operating system",
         {"CWD /start", "SYST"},
         "SITE namefmt 1"},
        {"current folder", "215 UNIX Type: L8", {"CWD /start", "SYST"}, "PWD"},
    };
    for (const auto& k : cases) {
        ScriptedFtpServer s;
        s.Reply("220 Ready").Expect("USER bob", "331 Password").Expect("PASS pw", "230 In");
        for (const auto& command : k.answered)
            s.Expect(command, command == "SYST" ? k.system : "250 OK");
        s.Expect(k.droppedAt).Drop();
        ASSERT_TRUE(s.Start()) << k.name;
        LoginSession session;
        ASSERT_TRUE(session.Connect(Address(s))) << k.name;
        session.client.urlPath = "/start";
        EXPECT_FALSE(session.Login("bob", "pw")) << k.name;
        EXPECT_EQ(session.client.state, kFtpClosedErr) << k.name;
        EXPECT_FALSE(session.client.connected.Read()) << k.name;
        EXPECT_FALSE(session.client.connecting) << k.name;
        EXPECT_TRUE(HasTrace(session.main, kTraceInfo, Localized("FtpServerDisc") + "\r")) << k.name;
        ASSERT_TRUE(s.WaitForEnd()) << k.name;
        EXPECT_TRUE(s.Errors().empty()) << k.name;
    }
}

// ---- Firewalls ----

struct FirewallCase {
    const char* name;
    UInt16 fire;
    const char *firewallUser, *firewallPassword;
    std::vector<Exchange> exchanges; // before SYST and PWD
    int savedQuestionDatum;          // 0: no question 57
};

void RunFirewallCase(const FirewallCase& k) {
    ScriptedFtpServer s;
    s.Reply("220 Firewall ready");
    std::vector<Exchange> all = k.exchanges;
    all.push_back(kSystUnix);
    all.push_back(kPwd);
    for (const auto& e : all)
        s.Expect(e.first, e.second);
    ASSERT_TRUE(s.Start());

    CServerInfo info;
    info.addr = "ftp.example.com";
    info.SetFirewallCode(k.fire);
    info.SetProxyParts(Address(s).c_str(), k.firewallUser, k.firewallPassword);
    LoginSession session;
    session.client.SetServerInfo(&info);
    session.main.Script(kFtpSavePxM, kAnswerGoOn);
    ASSERT_TRUE(session.Connect("ftp.example.com")) << k.name << " state " << session.client.state;
    EXPECT_TRUE(session.Login("bob", "pw")) << k.name << " state " << session.client.state;
    ASSERT_TRUE(s.WaitForEnd()) << k.name;
    EXPECT_EQ(s.Commands(), CommandsOf(all)) << k.name;
    EXPECT_TRUE(s.Errors().empty()) << k.name;
    const auto asked = session.Questions(kFtpSavePxM);
    if (k.savedQuestionDatum == 0) {
        EXPECT_TRUE(asked.empty()) << k.name;
    } else {
        ASSERT_EQ(asked.size(), 1u) << k.name;
        EXPECT_EQ(asked[0]->datum, static_cast<uintptr_t>(k.savedQuestionDatum)) << k.name;
        EXPECT_EQ(session.client.state, kFtpNoErr) << k.name;
    }
}

TEST(CFtpClientFirewall, TheEightSequences) {
    const Exchange user331{"USER bob", "331 Password"}, pass230{"PASS pw", "230 In"};
    const Exchange fwUser{"USER fw", "331 Firewall password"}, fwPass{"PASS fwpw", "230 Firewall open"};
    const FirewallCase cases[] = {
        {"1: user@host", 1, "fw", "fwpw", {{"USER bob@ftp.example.com", "331 Password"}, pass230}, 0},
        {"2: firewall login first",
         2,
         "fw",
         "fwpw",
         {fwUser, fwPass, {"USER bob@ftp.example.com", "331 Password"}, pass230},
         0},
        {"3: user@fwuser@host",
         3,
         "fw",
         "fwpw",
         {{"USER bob@fw@ftp.example.com", "331 Password"}, {"PASS pw@fwpw", "230 In"}},
         0},
        {"4: SITE host", 4, "fw", "fwpw", {{"SITE ftp.example.com", "200 Connected"}, user331, pass230}, 0},
        {"5: firewall login, then SITE",
         5,
         "fw",
         "fwpw",
         {fwUser, fwPass, {"SITE ftp.example.com", "200 Connected"}, user331, pass230},
         0},
        {"5 without a firewall user starts with SITE",
         5,
         "",
         "",
         {{"SITE ftp.example.com", "200 Connected"}, user331, pass230},
         0},
        {"6: OPEN host", 6, "fw", "fwpw", {{"OPEN ftp.example.com", "200 Connected"}, user331, pass230}, 0},
        {"7: firewall login, then OPEN",
         7,
         "fw",
         "fwpw",
         {fwUser, fwPass, {"OPEN ftp.example.com", "200 Connected"}, user331, pass230},
         0},
        {"8: user@host fwuser",
         8,
         "fw",
         "fwpw",
         {{"USER bob@ftp.example.com fw", "331 Password"}, {"PASS pw@fwpw", "230 In"}},
         0},
        {"8 without a firewall password sends the password as it is",
         8,
         "fw",
         "",
         {{"USER bob@ftp.example.com fw", "331 Password"}, pass230},
         0},
    };
    for (const auto& k : cases)
        RunFirewallCase(k);
}

TEST(CFtpClientFirewall, AutomaticDetectionStartsWithTheSavedType) {
    const FirewallCase cases[] = {
        {"saved type 6 works at once",
         MakeFirewallCode(kFirewallAutoDetect, 6),
         "fw",
         "fwpw",
         {{"OPEN ftp.example.com", "200 Connected"}, {"USER bob", "331 Password"}, {"PASS pw", "230 In"}},
         MakeFirewallCode(kFirewallAutoDetect, 6)},
        {"saved type 3 refused: 1, 2 and 4 follow, 3 is skipped",
         MakeFirewallCode(kFirewallAutoDetect, 3),
         "fw",
         "fwpw",
         {{"USER bob@fw@ftp.example.com", "530 Unknown"},
          {"USER bob@ftp.example.com", "530 Unknown"},
          {"USER fw", "331 Firewall password"},
          {"PASS fwpw", "230 Firewall open"},
          {"USER bob@ftp.example.com",
           "230 Logged in without a password"}, // no password asked: not this type
          {"SITE ftp.example.com", "200 Connected"},
          {"USER bob", "331 Password"},
          {"PASS pw", "230 In"}},
         MakeFirewallCode(kFirewallAutoDetect, 4)},
    };
    for (const auto& k : cases)
        RunFirewallCase(k);
}

// A server record for ftp.example.com reached through the scripted firewall s, of the given fixed type.
CServerInfo FirewallRecord(const ScriptedFtpServer& s, int type, const char* fwUser, const char* fwPassword) {
    CServerInfo info;
    info.addr = "ftp.example.com";
    info.SetFirewallType(type, 0);
    info.SetProxyParts(Address(s).c_str(), fwUser, fwPassword);
    return info;
}

// A refused login through a firewall: the refused-login sheet offers the user and password the client was
// given ("bob"; the firewall's form is made only as it is sent), and Retry hands them back as the login's
// values. The firewall must see the same USER again, not one with the server's name added twice.
TEST(CFtpClientFirewall, ARetryWithTheUserTheClientSentSendsItUnchanged) {
    ScriptedFtpServer s;
    s.Reply("220 Firewall ready")
        .Expect("USER bob@ftp.example.com", "331 Password")
        .Expect("PASS bad", "530 Login incorrect")
        .Expect("USER bob@ftp.example.com", "331 Password")
        .Expect("PASS pw", "230 In")
        .Expect(kSystUnix.first, kSystUnix.second)
        .Expect(kPwd.first, kPwd.second);
    ASSERT_TRUE(s.Start());
    CServerInfo info = FirewallRecord(s, 1, "", "");
    LoginSession session;
    session.client.SetServerInfo(&info);
    ASSERT_TRUE(session.Connect("ftp.example.com"));
    EXPECT_FALSE(session.Login("bob", "bad"));
    const std::string sent = session.client.user.Text() ? session.client.user.Text() : "";
    ASSERT_EQ(sent, "bob");
    EXPECT_TRUE(session.Login(sent, "pw")) << session.client.state;
    ASSERT_TRUE(s.WaitForEnd());
    EXPECT_TRUE(s.Errors().empty()) << s.Errors().front();
}

TEST(CFtpClientFirewall, DroppedAfterUserReconnectsOnceToTheFirewall) {
    ScriptedFtpServer s;
    s.Reply("220 Firewall ready")
        .Expect("USER bob@ftp.example.com")
        .Drop()
        .Reply("220 Firewall ready again")
        .Expect("USER bob@ftp.example.com", "331 Password")
        .Expect("PASS pw", "230 In")
        .Expect(kSystUnix.first, kSystUnix.second)
        .Expect(kPwd.first, kPwd.second);
    ASSERT_TRUE(s.Start());
    CServerInfo info = FirewallRecord(s, 1, "fw", "fwpw");
    LoginSession session;
    session.client.SetServerInfo(&info);
    ASSERT_TRUE(session.Connect("ftp.example.com"));
    EXPECT_TRUE(session.Login("bob", "pw")) << session.client.state;
    ASSERT_TRUE(s.WaitForEnd());
    EXPECT_EQ(s.ConnectionCount(), 2);
    EXPECT_TRUE(s.Errors().empty());

    // A fixed type that the firewall refuses: state 16, nothing else tried.
    ScriptedFtpServer refusing;
    refusing.Reply("220 Firewall ready").Expect("SITE ftp.example.com", "500 No SITE here");
    ASSERT_TRUE(refusing.Start());
    info.SetFirewallType(4, 0);
    info.SetProxyParts(Address(refusing).c_str(), "", "");
    LoginSession refused;
    refused.client.SetServerInfo(&info);
    ASSERT_TRUE(refused.Connect("ftp.example.com"));
    EXPECT_FALSE(refused.Login("bob", "pw"));
    EXPECT_EQ(refused.client.state, kFtpReplyErr);
    EXPECT_EQ(refusing.Commands(), Lines{"SITE ftp.example.com"});
}

// The server behind the firewall refusing the user's own values is a refused login (the user may type them
// again); the firewall refusing its account is not. Either way the session keeps the values it was given,
// not the composed ones.
TEST(CFtpClientFirewall, ARefusalOfTheLoginValuesIsARefusedLogin) {
    struct Case {
        const char* name;
        UInt8 type;
        std::vector<Exchange> exchanges;
        int state;
    } cases[] = {
        {"1: user@host refused", 1, {{"USER bob@ftp.example.com", "530 No such user"}}, kFtpLogin5Err},
        {"3: password refused",
         3,
         {{"USER bob@fw@ftp.example.com", "331 Password"}, {"PASS pw@fwpw", "530 Login incorrect"}},
         kFtpLogin5Err},
        {"4: password refused after SITE",
         4,
         {{"SITE ftp.example.com", "200 Connected"}, {"USER bob", "331 Password"}, {"PASS pw", "530 Nope"}},
         kFtpLogin5Err},
        {"2: the firewall's own account refused",
         2,
         {{"USER fw", "331 Firewall password"}, {"PASS fwpw", "530 Not you"}},
         kFtpReplyErr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedFtpServer s;
        s.Reply("220 Firewall ready");
        for (const auto& e : k.exchanges)
            s.Expect(e.first, e.second);
        ASSERT_TRUE(s.Start());
        CServerInfo info;
        info.addr = "ftp.example.com";
        info.SetFirewallType(k.type, 0);
        info.SetProxyParts(Address(s).c_str(), "fw", "fwpw");
        LoginSession session;
        session.client.SetServerInfo(&info);
        ASSERT_TRUE(session.Connect("ftp.example.com"));
        EXPECT_FALSE(session.Login("bob", "pw"));
        EXPECT_EQ(session.client.state, k.state);
        EXPECT_EQ(std::string(session.client.user.Text()), "bob");
        EXPECT_EQ(std::string(session.client.password.Text()), "pw");
        EXPECT_EQ(s.Commands(), CommandsOf(k.exchanges));
    }
}

// A TLS record behind a firewall that drops the connection after USER: the reconnect negotiates TLS again
// before the USER is sent once more, so no login value ever goes out in the clear.
TEST(CFtpClientFirewall, ReconnectAfterADropKeepsTls) {
    testenv::TestAuthority authority;
    ASSERT_TRUE(authority.Create()) << authority.Error();
    std::string cert, key;
    ASSERT_TRUE(authority.Issue("firewall", "127.0.0.1", "IP:127.0.0.1", &cert, &key)) << authority.Error();
    ASSERT_TRUE(AddTlsTrustedAuthority(authority.CertificatePath().c_str()));
    testenv::TlsFtpServer server(
        {.certificatePath = cert, .keyPath = key, .dropFirstConnectionAfterUser = true});
    ASSERT_TRUE(server.Start());

    CServerInfo info;
    info.addr = "ftp.example.com";
    info.SetFirewallType(1, 0);
    info.SetProxyParts(Address(server).c_str(), "fw", "fwpw");
    LoginSession session;
    session.client.SetServerInfo(&info);
    ASSERT_TRUE(session.Connect("ftp.example.com", "SSL")) << session.client.state;
    EXPECT_TRUE(session.Login("bob", "pw")) << session.client.state;
    EXPECT_TRUE(session.client.tlsOn && session.client.controlTlsUp);
    OnWorker(session.main, [&] { session.client.CloseControlConnection(); });
    server.Stop();

    std::vector<std::string> transcript;
    for (const auto& c : server.Commands()) {
        transcript.push_back(std::to_string(c.connection) + (c.underTls ? " tls   " : " clear ") + c.line);
        if (c.line.rfind("USER", 0) == 0 || c.line.rfind("PASS", 0) == 0)
            EXPECT_TRUE(c.underTls) << c.line << " went out in the clear on connection " << c.connection;
    }
    const Lines expected{
        "1 clear AUTH TLS", "1 tls   PBSZ 0", "1 tls   PROT P", "1 tls   USER bob@ftp.example.com",
        "2 clear AUTH TLS", "2 tls   PBSZ 0", "2 tls   PROT P", "2 tls   USER bob@ftp.example.com",
        "2 tls   PASS pw",  "2 tls   SYST",   "2 tls   PWD",    "2 tls   QUIT"};
    EXPECT_EQ(transcript, expected);
    for (const auto& line : transcript)
        std::printf("[ transcript ] %s\n", line.c_str());
}

// A transfer that finds its connection gone (the TYPE before a file could not be sent) reconnects on its
// own, after its command's parameters were cleared: the new connection goes to the record's server and is
// protected as the record asks before USER and PASS go out again.
TEST(CFtpClientReconnect, ReconnectDuringATransferKeepsTls) {
    testenv::TestAuthority authority;
    ASSERT_TRUE(authority.Create()) << authority.Error();
    std::string cert, key;
    ASSERT_TRUE(authority.Issue("server", "127.0.0.1", "IP:127.0.0.1", &cert, &key)) << authority.Error();
    ASSERT_TRUE(AddTlsTrustedAuthority(authority.CertificatePath().c_str()));
    testenv::TlsFtpServer server({.certificatePath = cert, .keyPath = key});
    ASSERT_TRUE(server.Start());

    CServerInfo info;
    info.addr = Address(server).c_str();
    info.protocol = kServerProtocolFtpTls;
    LoginSession session;
    session.client.SetServerInfo(&info);
    ASSERT_TRUE(session.Connect(Address(server), "SSL")) << session.client.state;
    ASSERT_TRUE(session.Login("bob", "pw")) << session.client.state;
    bool reconnected = false;
    OnWorker(session.main, [&] {
        // The connection was lost without a word: no QUIT, and TLS went with it.
        session.client.connected.Write(false);
        session.client.CloseControlConnection();
        session.client.tlsOn = false;
        session.client.param1 = ""; // a command's parameters are cleared before it runs
        session.client.param2 = "";
        reconnected = session.client.ReconnectAndEnter(nullptr);
    });
    EXPECT_TRUE(reconnected) << session.client.state;
    EXPECT_TRUE(session.client.tlsOn && session.client.controlTlsUp);
    OnWorker(session.main, [&] { session.client.CloseControlConnection(); });
    server.Stop();

    std::vector<std::string> second;
    for (const auto& c : server.Commands()) {
        if (c.line.rfind("USER", 0) == 0 || c.line.rfind("PASS", 0) == 0)
            EXPECT_TRUE(c.underTls) << c.line << " went out in the clear on connection " << c.connection;
        if (c.connection == 2)
            second.push_back((c.underTls ? "tls   " : "clear ") + c.line);
    }
    const Lines expected{"clear AUTH TLS", "tls   PBSZ 0", "tls   PROT P", "tls   USER bob",
                         "tls   PASS pw",  "tls   SYST",   "tls   PWD",    "tls   QUIT"};
    EXPECT_EQ(second, expected);
}

} // namespace
