/*
 * Tests the SFTP client that runs ssh as a child process and talks to it over a stream and an
 * error pipe. They cover the client's start state and teardown, the argument list handed to ssh,
 * and how ssh's prompts are told apart. They also cover how stderr lines become replies, how
 * options disguised as a host or user are refused, the askpass FIFO channel, and the buffer on the
 * stream to the child. Most tests drive pure helpers, or fill SCFtpClient fields such as logSink,
 * errorRead and param1 directly, without starting a server. The askpass test changes environment
 * variables and restores them at its end.
 */
#include "protocols/sftp/SCFtpClient.h"
#include "protocols/sftp/SftpChild.h"
#include "protocols/sftp/SftpConstants.h"
#include "testenv/support/ScriptedMainThread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(SCFtpClient, StartsWithoutASessionAndClosesItsStreamWhenDestroyed) {
    int pair[2];
    // A socket pair lets the test watch the close from the far end, not only through the
    // descriptor number.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    auto client = std::make_unique<SCFtpClient>();
    EXPECT_EQ(client->sftp, nullptr);
    EXPECT_EQ(client->currentPath, ".");
    EXPECT_EQ(client->streamIn, -1);
    EXPECT_EQ(client->childPid, -1);
    EXPECT_STREQ(client->lastTrace, "");
    EXPECT_FALSE(client->currentPathKnown);
    client->streamIn = client->streamOut = pair[0]; // one socket both ways: closed once
    client.reset();
    // F_GETFD returns -1 for a descriptor that is no longer open.
    EXPECT_EQ(fcntl(pair[0], F_GETFD), -1) << "the stream is closed";
    char byte;
    // A read of 0 bytes means end of stream, which happens only once every copy of pair[0] is
    // closed.
    EXPECT_EQ(read(pair[1], &byte, 1), 0) << "the far end sees the end of the stream";
    close(pair[1]);
}

TEST(SftpSession, ArgumentListKeepsEachOptionInOneElementAndFallsBackToPort22) {
    const struct {
        const char* host;
        const char* port;
    } cases[] = {{"example.org", "-p 22"},
                 {"example.org:0", "-p 22"},
                 {"example.org:70000", "-p 22"},
                 {"example.org:2222", "-p 2222"},
                 {"sftp://example.org:2222/some/path", "-p 2222"}};
    for (const auto& c : cases) {
        const std::vector<std::string> args = SftpSessionArguments("alice", c.host);
        // An option with its value stays one argv element ("-p 2222", not "-p", "2222"). The user
        // is joined to -l, and the host comes after -s, followed by the subsystem name.
        const std::vector<std::string> expected = {
            SshProgramPath(),
            "-oPreferredAuthentications password,hostbased,publickey,keyboard-interactive",
            "-oNumberOfPasswordPrompts 2",
            "-oForwardX11 no",
            "-oForwardAgent no",
            "-oClearAllForwardings yes",
            "-oStrictHostKeyChecking ask",
            "-lalice",
            "-oProtocol 2",
            c.port,
            "-s",
            "example.org",
            "sftp"};
        EXPECT_EQ(args, expected) << c.host;
    }
}

// A fingerprint of either form is detected. What is shown keeps the intro, turns the space before
// the fingerprint into a newline, and stops at the fingerprint. The bare question with no
// fingerprint is still a host-key prompt and is shown whole.
TEST(SftpSession, HostKeyPromptsAreKnownByFingerprintOrQuestionAndShownUpToTheFingerprint) {
    const std::string sha = "SHA256:" + std::string(43, 'a');
    const std::string md5 = "3f:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee";
    const std::string intro = "The authenticity of host '[127.0.0.1]:2222' can't be established.\n"
                              "ED25519 key fingerprint is";
    const std::string question = ".\nThis key is not known by any other names.\n"
                                 "Are you sure you want to continue connecting (yes/no/[fingerprint])? ";
    const struct {
        std::string prompt;
        bool hostKey;
        std::string shown;
    } cases[] = {
        {intro + " " + sha + question, true, intro + "\n" + sha},
        {intro + " " + md5 + question, true, intro + "\n" + md5},
        {"Are you sure you want to continue connecting (yes/no)? ", true,
         "Are you sure you want to continue connecting (yes/no)? "},
        {"kestrowtest@127.0.0.1's password: ", false, ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        EXPECT_EQ(SftpHostKeyPrompt(c.prompt, &shown), c.hostKey) << c.prompt;
        // For a password prompt only the false result is checked; the shown text is not.
        if (c.hostKey) {
            EXPECT_EQ(shown, c.shown);
        }
    }
}

// A prompt belongs to the server only when the exact user and one of the names appear, in either
// the "user@host's password: " or the "(user@host) ...: " form. Host case is ignored. Any leading
// or trailing extra text, a longer host, or a different user or host rejects it.
TEST(SftpSession, OnlyPromptsNamingTheUserAtTheServerAreTheServersOwn) {
    const std::vector<std::string> names = {"files.example.org", "files-key"};
    const struct {
        const char* prompt;
        bool own;
    } cases[] = {
        {"alice@files.example.org's password: ", true},
        {"alice@Files.Example.ORG's password: ", true},
        {"alice@files-key's password: ", true},
        {"(alice@files.example.org) Password: ", true},
        {"(alice@files.example.org) Verification code: ", true},
        {"alice@jump.example.org's password: ", false},
        {"bob@files.example.org's password: ", false},
        {"xalice@files.example.org's password: ", false},
        {"alice@files.example.org.evil's password: ", false},
        {"alice@files.example.org's password: extra", false},
        {"(alice@jump.example.org) Password: ", false},
        {"(alice@files.example.org)", false},
        {"Password: ", false},
        {"Enter passphrase for key '/home/alice/.ssh/id_ed25519': ", false},
        {"Enter alice@files.example.org's old password: ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SftpPromptNamesServer(c.prompt, "alice", names), c.own) << c.prompt;
    // An empty name in the list does not match an empty host.
    EXPECT_FALSE(SftpPromptNamesServer("alice@'s password: ", "alice", {""}));
}

// Only a line that begins with "error:" or "connection error:" becomes a 500 reply. The second
// kind sets the closed state instead of the reply state, and "error" in the middle of a line is
// ignored.
TEST(SftpSession, ErrorLinesOfTheSessionBecomeRepliesAndOthersDoNot) {
    const struct {
        std::vector<std::string> lines;
        bool found;
        int state;
        const char* reply;
    } cases[] = {
        {{"debug1: x", "error: Couldn't stat remote file: No such file"},
         true,
         kFtpReplyErr,
         "error: Couldn't stat remote file: No such file"},
        {{"connection error: Connection closed"}, true, kFtpClosedErr, "connection error: Connection closed"},
        {{"Warning: Permanently added", "some error: not at the start"}, false, kFtpNoErr, nullptr},
    };
    for (const auto& c : cases) {
        SCFtpClient client;
        for (const std::string& line : c.lines)
            client.logSink.Push(line);
        EXPECT_EQ(client.ScanStderrLines(), c.found);
        EXPECT_EQ(client.state, c.state);
        if (c.reply != nullptr) {
            EXPECT_EQ(client.reply.code, 500);
            EXPECT_STREQ(client.reply.GetText(), c.reply);
        }
        // Every pushed line is consumed, whether or not it produced a reply.
        EXPECT_TRUE(client.logSink.Empty());
    }
}

// The flood holds 1000 debug lines of about 75 bytes each, one error line, and then 300000 'x'
// bytes with no newline.
TEST(SftpSession, AFloodOnTheErrorPipeKeepsItsErrorLinesAndABoundedRest) {
    // A verbose server's log through ssh: many lines, one error among them, and a last line not yet ended.
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK), 0);
    std::string flood;
    for (int i = 0; i < 1000; ++i)
        flood +=
            "debug1: request " + std::to_string(i) + ": read \"/some/file\" (handle 0) off 0 len 32768\n";
    flood += "error: Couldn't read from remote file\n";
    flood += std::string(300000, 'x');
    // The pipe is enlarged to 1 MiB so the whole flood is written in one non-blocking call.
    // F_SETPIPE_SZ returns the size actually granted.
    ASSERT_GE(fcntl(pipeFds[1], F_SETPIPE_SZ, 1 << 20), static_cast<int>(flood.size()));
    ASSERT_EQ(write(pipeFds[1], flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
    SCFtpClient client;
    client.errorRead = pipeFds[0]; // the client's from here on
    // The error line is found even though 300000 unterminated bytes follow it.
    EXPECT_TRUE(client.ScanStderrLines());
    EXPECT_STREQ(client.reply.GetText(), "error: Couldn't read from remote file");
    // The held, unfinished rest is capped at 64 KiB and holds only 'x' bytes, so no debug line is
    // kept as pending.
    EXPECT_LE(client.errorPending.size(), 65536u);
    EXPECT_EQ(client.errorPending.find_first_not_of('x'), std::string::npos);
    close(pipeFds[1]);
}

TEST(SftpSession, AHostOrUserThatSshWouldMisreadIsRefusedBeforeSshStarts) {
    // Taken as an option, "-V" would make ssh print its version on the session's error pipe, which the
    // login traces.
    const struct {
        const char* host;
        const char* user;
    } cases[] = {{"-V", "alice"},           {"127.0.0.1:1", "-V"},    {"x@-V", "alice"},
                 {"sftp://-V", "alice"},    {"sftp://%2DV", "alice"}, {"sftp://exa%0Ample", "alice"},
                 {"127.0.0.1:1", "al\nice"}};
    for (const auto& c : cases) {
        testenv::ScriptedMainThread main;
        SCFtpClient client;
        client.SetTraceLevel(kTraceLevelAll);
        main.Attach(client);
        // param1 is read as the host by Connect and then reused as the user by Login.
        client.param1 = c.host;
        ASSERT_TRUE(client.Connect(-1));
        client.param1 = c.user;
        client.param2 = "secret";
        EXPECT_FALSE(client.Login());
        EXPECT_EQ(client.state, kFtpLogErr);
        // Pending messages must be processed before the trace messages can be collected.
        main.ProcessPending();
        std::string traced;
        for (const auto* m : main.MessagesWithId(kMsgTrace))
            traced += m->Text();
        // No "OpenSSH" in the trace shows ssh never ran with -V, and the refusal itself was
        // traced.
        EXPECT_EQ(traced.find("OpenSSH"), std::string::npos) << traced;
        EXPECT_NE(traced.find("may not begin with"), std::string::npos) << traced;
    }
}

} // namespace

namespace {

TEST(SftpSession, TheAskpassChannelIsPrivateAndFallsBackToTheTemporaryFolder) {
    char base[] = "/tmp/kestrow-channel-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string runtime = std::string(base) + "/runtime", temporary = std::string(base) + "/tmp";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
    const char* keptRuntime = std::getenv("XDG_RUNTIME_DIR");
    const char* keptTmp = std::getenv("TMPDIR");
    const std::string savedRuntime = keptRuntime != nullptr ? keptRuntime : "";
    const std::string savedTmp = keptTmp != nullptr ? keptTmp : "";
    // TMPDIR points into the test's own folder, so the fallback location can be checked.
    setenv("TMPDIR", temporary.c_str(), 1);
    // A runtime folder that is gone (a stale variable after su) must not make every login fail.
    const struct {
        const char* runtime;
        std::string folder;
    } cases[] = {{runtime.c_str(), runtime}, {"", temporary}, {"/nonexistent-kestrow-runtime", temporary}};
    for (const auto& c : cases) {
        if (c.runtime[0] != '\0')
            setenv("XDG_RUNTIME_DIR", c.runtime, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        AskpassChannel channel;
        std::string error;
        ASSERT_TRUE(channel.Open(&error)) << c.runtime << ": " << error;
        // rfind with position 0 is a prefix test: the channel folder lies inside the chosen base.
        EXPECT_EQ(channel.folder.rfind(c.folder + "/", 0), 0u) << channel.folder;
        struct stat st {};
        ASSERT_EQ(lstat(channel.folder.c_str(), &st), 0);
        // The folder is 0700, and both FIFOs are 0600.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        for (const std::string& path : {channel.promptPath, channel.answerPath}) {
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
        const std::string folder = channel.folder;
        channel.Close();
        // Close removes the folder along with its FIFOs.
        EXPECT_NE(access(folder.c_str(), F_OK), 0) << folder;
    }
    // An originally empty value is restored as unset.
    savedRuntime.empty() ? unsetenv("XDG_RUNTIME_DIR") : setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    savedTmp.empty() ? unsetenv("TMPDIR") : setenv("TMPDIR", savedTmp.c_str(), 1);
    rmdir(runtime.c_str());
    rmdir(temporary.c_str());
    rmdir(base);
}

// ssh hands a reply to the stream while we write the one before to disk: when the longest reply does not fit
// unread, ssh stops taking the server's data until we read, and the server's window runs dry.
TEST(SftpSession, TheStreamToSshHoldsTheLongestReplyUnread) {
    int errorPipe[2];
    ASSERT_EQ(pipe2(errorPipe, O_CLOEXEC), 0);
    // The channel is never opened. It is passed only because SftpConnectChild takes one.
    const AskpassChannel unusedChannel;
    SshChild child;
    std::string error;
    // The child writes four bytes more than kSftpMaxPacket to the stream, which nobody reads. It
    // reports on stderr only after that write completes, which needs the socket buffer to hold all
    // of it.
    const std::string script =
        "head -c " + std::to_string(kSftpMaxPacket + 4) + " /dev/zero && echo written >&2";
    ASSERT_TRUE(SftpConnectChild({"/bin/sh", "-c", script}, unusedChannel, errorPipe[1], &child, &error))
        << error;
    // With the parent's write end closed, the read sees end of stream once the child exits.
    close(errorPipe[1]);
    pollfd waiter{errorPipe[0], POLLIN, 0};
    char said[16] = {};
    // The 10-second wait turns a blocked writer into a failed expectation with "said" left empty,
    // rather than a hang.
    if (poll(&waiter, 1, 10000) == 1)
        EXPECT_GT(read(errorPipe[0], said, sizeof said - 1), 0);
    EXPECT_STREQ(said, "written\n") << "the writer waited for a reader";
    SftpEndChild(child.pid);
    close(child.stream);
    close(errorPipe[0]);
}

} // namespace
