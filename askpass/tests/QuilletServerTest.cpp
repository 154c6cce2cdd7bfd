// A real OpenSSH client runs Quillet as its askpass program against a real sshd on loopback.
#include "askpass/tests/QuilletHarness.h"
#include "testenv/support/SshServer.h"
#include "testenv/support/TestHome.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>

using namespace askpass_test;
using testenv::ReadUntil;
using testenv::WriteAll;

namespace {

constexpr char kSsh[] = "/usr/bin/ssh";
constexpr char kHostKeyQuestion[] = "Are you sure you want to continue connecting";

// What one ssh run showed the test: the prompts Quillet relayed, ssh's own messages, the command's output.
struct Login {
    std::vector<std::string> prompts;
    std::string messages;
    std::string output;
    int status = -1;
};

// Quillet frames the prompt with carriage returns on standard error and then writes the bare prompt to its
// prompt descriptor. When both are the same pipe, a prompt shows as "\r<prompt>\r<prompt>"; ssh's own
// messages around it end in "\r\n". Takes the first whole prompt out of buffer, moving the text before it to
// messages.
bool TakePrompt(std::string& buffer, std::string& messages, std::string& prompt) {
    for (size_t open = buffer.find('\r'); open != std::string::npos; open = buffer.find('\r', open + 1)) {
        const size_t close = buffer.find('\r', open + 1);
        if (close == std::string::npos)
            return false;
        const std::string candidate = buffer.substr(open + 1, close - open - 1);
        if (candidate.empty() || candidate.find('\n') == 0)
            continue;
        if (buffer.size() < close + 1 + candidate.size())
            return false;
        if (buffer.compare(close + 1, candidate.size(), candidate) != 0)
            continue;
        messages += buffer.substr(0, open);
        prompt = candidate;
        buffer.erase(0, close + 1 + candidate.size());
        return true;
    }
    return false;
}

class QuilletServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = testenv::SshServer::MissingPrerequisite();
        if (!missing.empty())
            GTEST_SKIP() << "needs a local sshd: " << missing;
        std::string error;
        ASSERT_TRUE(server_.Start(&error)) << error;
        std::string folder = testenv::TemporaryHome() + "/ssh-XXXXXX";
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        knownHosts_ = folder + "/known_hosts";
    }

    // ssh started with an argument vector and no terminal, with its own fresh known_hosts, password logins
    // only, and Quillet as the askpass program for every question.
    testenv::ChildSpec Ssh(std::vector<std::pair<std::string, std::string>> descriptors) const {
        testenv::ChildSpec spec{
            .argv = {kSsh, "-F", "/dev/null", "-p", std::to_string(server_.Port()), "-l",
                     testenv::kSshTestUser},
            .setEnv = {{"SSH_ASKPASS", QUILLET_PATH},
                       {"SSH_ASKPASS_REQUIRE", "force"},
                       {"DISPLAY", "localhost"}},
            .unsetEnv = {"SSH_AUTH_SOCK", "DESCRYPTOR_READ", "DESCRYPTOR_WRITE"},
            .newSession = true,
        };
        const std::string options[] = {
            "UserKnownHostsFile=" + knownHosts_,
            "GlobalKnownHostsFile=/dev/null",
            "StrictHostKeyChecking=ask",
            "UpdateHostKeys=no",
            "PreferredAuthentications=password",
            "PubkeyAuthentication=no",
            "IdentityAgent=none",
            "NumberOfPasswordPrompts=1",
            "ConnectTimeout=5",
        };
        for (const std::string& option : options) {
            spec.argv.push_back("-o");
            spec.argv.push_back(option);
        }
        for (const char* word : {"127.0.0.1", "echo", "ok"})
            spec.argv.push_back(word);
        for (auto& variable : descriptors)
            spec.setEnv.push_back(std::move(variable));
        return spec;
    }

    // Logs in with Quillet reading its answers from ssh's standard input (descriptor 0) and writing its
    // prompts to ssh's standard error (descriptor 2): the host-key question is answered "yes", the password
    // prompt with password. Every wait is bounded.
    Login LogIn(const std::string& password) {
        Login login;
        testenv::Pipe answers, prompts, output;
        testenv::ChildProcess ssh;
        testenv::ChildSpec spec = Ssh({{"DESCRYPTOR_READ", "0"}, {"DESCRYPTOR_WRITE", "2"}});
        spec.descriptors = {{answers.ReadEnd(), 0}, {output.WriteEnd(), 1}, {prompts.WriteEnd(), 2}};
        std::string error;
        if (!ssh.Start(spec, &error)) {
            ADD_FAILURE() << error;
            return login;
        }
        answers.CloseRead();
        prompts.CloseWrite();
        output.CloseWrite();

        const auto deadline = Clock::now() + std::chrono::seconds(10);
        std::string buffer, prompt;
        for (;;) {
            const bool gotPrompt = ReadUntil(prompts.ReadEnd(), buffer, deadline, [&](const std::string&) {
                return TakePrompt(buffer, login.messages, prompt);
            });
            if (!gotPrompt)
                break; // ssh has ended (or the deadline passed)
            login.prompts.push_back(prompt);
            if (prompt.find(kHostKeyQuestion) != std::string::npos) {
                WriteAll(answers.WriteEnd(), "yes\n");
            } else {
                WriteAll(answers.WriteEnd(), password + "\n");
                // Nothing more to answer: a further prompt reads the end and is cancelled.
                answers.CloseWrite();
            }
        }
        login.messages += buffer;
        ReadUntil(output.ReadEnd(), login.output, deadline);
        if (!ssh.WaitUntil(deadline, &login.status))
            ADD_FAILURE() << "ssh did not end within 10 s; sshd says:\n" << server_.Log();
        return login;
    }

    std::string KnownHosts() const {
        std::ifstream in(knownHosts_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The key's base64 part, which known_hosts repeats.
    std::string HostKeyBlob() const {
        std::istringstream words(server_.HostPublicKey());
        std::string type, blob;
        words >> type >> blob;
        return blob;
    }

    testenv::SshServer server_;
    std::string knownHosts_;
};

TEST_F(QuilletServerTest, HostKeyAndPasswordPromptsArriveAndTheRightPasswordLogsIn) {
    const auto started = Clock::now();
    const Login login = LogIn(testenv::kSshTestPassword);
    ASSERT_EQ(login.prompts.size(), 2u) << login.messages;
    EXPECT_NE(login.prompts[0].find(kHostKeyQuestion), std::string::npos) << login.prompts[0];
    EXPECT_NE(login.prompts[0].find("ED25519 key fingerprint is SHA256:"), std::string::npos)
        << login.prompts[0];
    EXPECT_EQ(login.prompts[1], std::string(testenv::kSshTestUser) + "@127.0.0.1's password: ");
    EXPECT_TRUE(WIFEXITED(login.status) && WEXITSTATUS(login.status) == 0)
        << testenv::DescribeStatus(login.status) << "\n"
        << login.messages << "\nsshd:\n"
        << server_.Log();
    EXPECT_EQ(login.output, "ok\n");
    // "yes" reached ssh: the host key is now known.
    EXPECT_NE(KnownHosts().find(HostKeyBlob()), std::string::npos);
    EXPECT_NE(server_.Log().find("Accepted password for kestrowtest"), std::string::npos) << server_.Log();
    std::cout << "[ evidence ] login through Quillet took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()
              << " ms\n";
}

TEST_F(QuilletServerTest, WrongPasswordIsRefused) {
    const Login login = LogIn("not-the-password");
    ASSERT_EQ(login.prompts.size(), 2u) << login.messages;
    EXPECT_NE(login.prompts[0].find(kHostKeyQuestion), std::string::npos) << login.prompts[0];
    EXPECT_EQ(login.prompts[1], std::string(testenv::kSshTestUser) + "@127.0.0.1's password: ");
    EXPECT_TRUE(WIFEXITED(login.status) && WEXITSTATUS(login.status) == 255)
        << testenv::DescribeStatus(login.status);
    EXPECT_EQ(login.output, "");
    EXPECT_NE(login.messages.find("Permission denied"), std::string::npos) << login.messages;
    EXPECT_NE(server_.Log().find("Failed password for kestrowtest"), std::string::npos) << server_.Log();
}

// ssh closes every descriptor above standard error when it starts, so pipes that Kestrow puts on descriptors
// 6 and 7 of the ssh child never reach Quillet: it cannot write the prompt, its read fails, and ssh takes the
// host-key question as refused. SFTP sessions must reach Quillet another way.
TEST_F(QuilletServerTest, PipesOnDescriptorsSixAndSevenDoNotReachQuilletThroughSsh) {
    testenv::Pipe answers, prompts, input, output, messages;
    testenv::ChildSpec spec = Ssh(KestrowDescriptors());
    spec.descriptors = {{input.ReadEnd(), 0},
                        {output.WriteEnd(), 1},
                        {messages.WriteEnd(), 2},
                        {prompts.WriteEnd(), kPromptDescriptor},
                        {answers.ReadEnd(), kAnswerDescriptor}};
    testenv::ChildProcess ssh;
    std::string error;
    ASSERT_TRUE(ssh.Start(spec, &error)) << error;
    prompts.CloseWrite();
    output.CloseWrite();
    messages.CloseWrite();
    input.CloseWrite();
    ASSERT_TRUE(WriteAll(answers.WriteEnd(), "yes\n"));

    std::string prompt, text;
    ASSERT_TRUE(ReadUntil(prompts.ReadEnd(), prompt, Soon()));
    ASSERT_TRUE(ReadUntil(messages.ReadEnd(), text, Soon()));
    int status = -1;
    ASSERT_TRUE(ssh.WaitUntil(Soon(), &status));
    EXPECT_EQ(prompt, "");
    // Quillet did run with the question, and the answer waiting on descriptor 7 stayed unread.
    EXPECT_NE(text.find(kHostKeyQuestion), std::string::npos) << text;
    EXPECT_NE(text.find("Host key verification failed"), std::string::npos) << text;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << testenv::DescribeStatus(status);
    answers.CloseWrite();
    std::string unread;
    ASSERT_TRUE(ReadUntil(answers.ReadEnd(), unread, Soon()));
    EXPECT_EQ(unread, "yes\n");
}

} // namespace
