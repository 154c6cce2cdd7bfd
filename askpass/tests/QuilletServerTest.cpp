// A real OpenSSH client runs Quillet as its askpass program against a real sshd on loopback.
#include "askpass/tests/QuilletHarness.h"
#include "testenv/support/SshServer.h"
#include "testenv/support/TestHome.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A FIFO in the test's private folder, held open for reading and writing by the test for the whole login, as
// Kestrow holds its prompt and answer FIFOs for an SFTP session: Quillet's opens never wait and a read by
// the test never sees an end.
struct Fifo {
    explicit Fifo(const std::string& path) : path(path) {
        if (mkfifo(path.c_str(), 0600) == 0)
            fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~Fifo() {
        if (fd >= 0)
            close(fd);
        unlink(path.c_str());
    }
    std::string path;
    int fd = -1;
};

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
        folder_ = folder;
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

    // Logs in with Quillet writing its prompts into one FIFO and reading its answers from another, both named
    // by path: the host-key question is answered "yes", the password prompt with password. Every wait is
    // bounded.
    Login LogIn(const std::string& password) {
        Login login;
        Fifo prompts(folder_ + "/prompt"), answers(folder_ + "/answer");
        if (prompts.fd < 0 || answers.fd < 0) {
            ADD_FAILURE() << "mkfifo/open failed";
            return login;
        }
        testenv::Pipe input, output, messages;
        testenv::ChildProcess ssh;
        testenv::ChildSpec spec = Ssh({{askpass::kDescriptorWriteVariable, prompts.path},
                                       {askpass::kDescriptorReadVariable, answers.path}});
        spec.descriptors = {{input.ReadEnd(), 0}, {output.WriteEnd(), 1}, {messages.WriteEnd(), 2}};
        std::string error;
        if (!ssh.Start(spec, &error)) {
            ADD_FAILURE() << error;
            return login;
        }
        input.CloseWrite();
        output.CloseWrite();
        messages.CloseWrite();

        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (const std::string& answer : {std::string("yes\n"), password + "\n"}) {
            std::string prompt;
            // One prompt is one write of Quillet's, so it arrives whole.
            if (!ReadUntil(prompts.fd, prompt, deadline,
                           [](const std::string& text) { return !text.empty(); }))
                break;
            login.prompts.push_back(prompt);
            WriteAll(answers.fd, answer);
        }
        ReadUntil(output.ReadEnd(), login.output, deadline);
        ReadUntil(messages.ReadEnd(), login.messages, deadline);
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
    std::string folder_;
    std::string knownHosts_;
};

TEST_F(QuilletServerTest, HostKeyAndPasswordPromptsArriveAndTheRightPasswordLogsIn) {
    const auto started = Clock::now();
    const Login login = LogIn(testenv::SshTestPassword());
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

// ssh closes every descriptor above standard error when it starts, so pipes put on descriptors 6 and 7 of the
// ssh child never reach Quillet: it cannot write the prompt, its read fails, and ssh takes the host-key
// question as refused. This is why an SFTP session names FIFOs instead.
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
