/*
 * Tests Quillet by running it as its own process through QuilletRun and playing Kestrow's part:
 * each test passes a prompt argument and an environment naming the prompt and answer channels,
 * reads the prompt, writes an answer, then checks the exit status, standard output (the relayed
 * answer), standard error and what stayed unread. The channels are either the descriptors
 * kPromptDescriptor and kAnswerDescriptor, wired by the harness, or FIFOs named by absolute path.
 * KestrowFifos makes such FIFOs and holds Kestrow's ends open, so only Quillet's own decision can
 * end a run. The last two tests check that core dumps are off, both inside a waiting Quillet and
 * after DisableCoreDumps in a forked child.
 */
#include "askpass/tests/QuilletHarness.h"

#include "askpass/CoreDumps.h"

#include "testenv/support/TestHome.h"
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace askpass_test;
using testenv::ReadUntil;
using testenv::WriteAll;

namespace {

// True only for a normal exit with that exact code; a death by signal never counts, even when the
// status bits would otherwise match.
bool ExitedWith(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

TEST(Quillet, RelaysPromptAndAnswerUnchanged) {
    QuilletRun run;
    std::string error;
    ASSERT_TRUE(run.Start("Password:", KestrowDescriptors(), &error)) << error;

    // The whole prompt arrives, without terminator, before the test answers.
    std::string prompt;
    // The predicate stops at 9 bytes, the length of "Password:". Waiting for end of file instead
    // would hang, because Quillet keeps the prompt pipe open while it waits for the answer.
    ASSERT_TRUE(
        ReadUntil(run.prompt.ReadEnd(), prompt, Soon(), [](const std::string& p) { return p.size() >= 9; }));
    EXPECT_EQ(prompt, "Password:");

    ASSERT_TRUE(WriteAll(run.answer.WriteEnd(), "abcd\n"));
    std::string out, err;
    int status = -1;
    ASSERT_TRUE(run.Finish(out, err, status));
    EXPECT_TRUE(ExitedWith(status, 0)) << testenv::DescribeStatus(status);
    EXPECT_EQ(out, "abcd\n");
    EXPECT_EQ(err, "\rPassword:\r");
    // One carriage return, the nine prompt bytes and another carriage return make 1 + 9 + 1 = 11.
    EXPECT_EQ(err.size(), 11u);
    // Nothing follows the prompt.
    ASSERT_TRUE(ReadUntil(run.prompt.ReadEnd(), prompt, Soon()));
    // This read runs to end of file, which comes because the reaped Quillet held the only write
    // end. The text is still just the nine prompt bytes, so nothing was written after the prompt.
    EXPECT_EQ(prompt, "Password:");
}

TEST(Quillet, CutsALongAnswerAndLeavesTheRestUnread) {
    QuilletRun run;
    std::string error;
    ASSERT_TRUE(run.Start("Password:", KestrowDescriptors(), &error)) << error;
    std::string answer;
    // 1500 letters, a to z repeating, with no newline, so no line end can stop Quillet's read
    // before its size limit.
    for (int i = 0; i < 1500; ++i)
        answer += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(WriteAll(run.answer.WriteEnd(), answer));

    std::string out, err;
    int status = -1;
    ASSERT_TRUE(run.Finish(out, err, status));
    EXPECT_TRUE(ExitedWith(status, 0)) << testenv::DescribeStatus(status);
    // Exactly the first 1024 bytes come out, with nothing added.
    EXPECT_EQ(out, answer.substr(0, 1024));
    // Closing the test's write end lets the rest be read to end of file: 1500 − 1024 = 476 bytes
    // prove Quillet read no further than its limit.
    run.answer.CloseWrite();
    std::string rest;
    ASSERT_TRUE(ReadUntil(run.answer.ReadEnd(), rest, Soon()));
    EXPECT_EQ(rest, answer.substr(1024));
}

// Kestrow has nobody to ask, or gave up: ssh must see a cancelled prompt, not an empty answer.
TEST(Quillet, FailedOrEmptyAnswerExitsNonZeroWithoutOutput) {
    // closeAnswer makes the test close its write end, so descriptor 7 gives end of file at once.
    // Each other case names a descriptor that cannot be read: one not open, one too large for a
    // descriptor number, one negative.
    struct Case {
        const char* name;
        const char* readValue;
        bool closeAnswer;
    } cases[] = {
        {"answer descriptor closed without data", "7", true},
        {"descriptor not open", "99", false},
        {"descriptor number out of range", "99999999999999999999", false},
        {"negative descriptor", "-7", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuilletRun run;
        std::string error;
        ASSERT_TRUE(
            run.Start("Password:", {{"DESCRYPTOR_WRITE", "6"}, {"DESCRYPTOR_READ", c.readValue}}, &error))
            << error;
        if (c.closeAnswer)
            run.answer.CloseWrite();
        std::string out, err;
        int status = -1;
        ASSERT_TRUE(run.Finish(out, err, status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << testenv::DescribeStatus(status);
        EXPECT_EQ(out, "");
        // The prompt is still echoed before the answer fails, so every case fails at the read, not
        // during setup.
        EXPECT_EQ(err, "\rPassword:\r");
    }
}

// The FIFO form, as an ssh child needs it: prompt and answer travel through FIFOs named by absolute paths.
// A prompt FIFO nobody reads means Kestrow has gone: Quillet gives up at once instead of hanging ssh.
TEST(Quillet, RelaysThroughFifosNamedByPath) {
    // mkdtemp rewrites the XXXXXX in place, so it needs the writable buffer of a non-const string.
    std::string folder = testenv::TemporaryHome() + "/fifo-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string promptPath = folder + "/prompt", answerPath = folder + "/answer";
    ASSERT_EQ(mkfifo(promptPath.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(answerPath.c_str(), 0600), 0);
    const std::vector<std::pair<std::string, std::string>> env = {{"DESCRYPTOR_WRITE", promptPath},
                                                                  {"DESCRYPTOR_READ", answerPath}};
    {
        SCOPED_TRACE("both FIFOs held by Kestrow");
        // O_NONBLOCK lets this read open return at once, without waiting for Quillet to open the
        // FIFO as writer.
        const int promptFd = open(promptPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // O_RDWR opens without waiting and keeps a writer present, so Quillet's read waits for
        // data instead of meeting end of file.
        const int answerFd = open(answerPath.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(promptFd, 0);
        ASSERT_GE(answerFd, 0);
        QuilletRun run;
        std::string error;
        ASSERT_TRUE(run.Start("Password:", env, &error)) << error;
        std::string prompt;
        ASSERT_TRUE(ReadUntil(promptFd, prompt, Soon(), [](const std::string& p) { return p.size() >= 9; }));
        EXPECT_EQ(prompt, "Password:");
        ASSERT_TRUE(WriteAll(answerFd, "secret\n"));
        std::string out, err;
        int status = -1;
        ASSERT_TRUE(run.Finish(out, err, status));
        EXPECT_TRUE(ExitedWith(status, 0)) << testenv::DescribeStatus(status);
        EXPECT_EQ(out, "secret\n");
        close(promptFd);
        close(answerFd);
    }
    // Both test descriptors are closed by now, so the prompt FIFO has no reader; in the second
    // case the path does not exist. Finish's deadlines bound the run if Quillet hung.
    for (const auto& [name, value] :
         {std::pair<const char*, std::string>{"nobody reads the prompt FIFO", promptPath},
          {"no such FIFO", folder + "/missing"}}) {
        SCOPED_TRACE(name);
        QuilletRun run;
        std::string error;
        ASSERT_TRUE(
            run.Start("Password:", {{"DESCRYPTOR_WRITE", value}, {"DESCRYPTOR_READ", answerPath}}, &error))
            << error;
        std::string out, err;
        int status = -1;
        ASSERT_TRUE(run.Finish(out, err, status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << testenv::DescribeStatus(status);
        EXPECT_EQ(out, "");
    }
}

// The variables hold decimal numbers read like atoi: leading digits count, text that is no number is 0.
TEST(Quillet, ReadsDescriptorNumbersByTheirLeadingDigits) {
    // The answer pipe always holds "from seven" and standard input "from zero", so the output
    // shows which descriptor the value chose. "07", "7th" and " 7" select 7; "seven" and "" select
    // 0.
    struct Case {
        const char* readValue;
        const char* expected;
    } cases[] = {
        {"7", "from seven\n"},  {"07", "from seven\n"},   {"7th", "from seven\n"},
        {" 7", "from seven\n"}, {"seven", "from zero\n"}, {"", "from zero\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("DESCRYPTOR_READ=\"") + c.readValue + "\"");
        QuilletRun run;
        std::string error;
        ASSERT_TRUE(
            run.Start("Password:", {{"DESCRYPTOR_WRITE", "6"}, {"DESCRYPTOR_READ", c.readValue}}, &error))
            << error;
        // Both sources get data before the run finishes, so the run ends whichever descriptor
        // Quillet reads.
        ASSERT_TRUE(WriteAll(run.answer.WriteEnd(), "from seven\n"));
        ASSERT_TRUE(WriteAll(run.in.WriteEnd(), "from zero\n"));
        std::string out, err;
        int status = -1;
        ASSERT_TRUE(run.Finish(out, err, status));
        EXPECT_TRUE(ExitedWith(status, 0)) << testenv::DescribeStatus(status);
        EXPECT_EQ(out, c.expected);
    }
}

// Outside an SFTP session of Kestrow nobody is there to answer: Quillet must not wait for one.
TEST(Quillet, MissingVariableExitsZeroAtOnceAndWritesNothing) {
    const std::vector<std::pair<std::string, std::string>> cases[] = {
        {},
        {{"DESCRYPTOR_READ", "7"}},
        {{"DESCRYPTOR_WRITE", "6"}},
    };
    for (const auto& env : cases) {
        // Each non-empty case sets one variable, so front().first names it.
        SCOPED_TRACE(env.empty() ? "neither variable" : "only " + env.front().first);
        QuilletRun run;
        std::string error;
        // The answer pipe stays open and empty: a Quillet that read it would never end.
        ASSERT_TRUE(run.Start("Password:", env, &error)) << error;
        std::string out, err;
        int status = -1;
        ASSERT_TRUE(run.Finish(out, err, status));
        // Exit 0 with no output, no echo and an empty prompt pipe shows Quillet stopped before
        // echoing, writing or reading.
        EXPECT_TRUE(ExitedWith(status, 0)) << testenv::DescribeStatus(status);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
        std::string prompt;
        ASSERT_TRUE(ReadUntil(run.prompt.ReadEnd(), prompt, Soon()));
        EXPECT_EQ(prompt, "");
    }
}

TEST(Quillet, WithoutPromptArgumentThePromptIsEmpty) {
    QuilletRun run;
    std::string error;
    ASSERT_TRUE(run.Start(std::nullopt, KestrowDescriptors(), &error)) << error;
    ASSERT_TRUE(WriteAll(run.answer.WriteEnd(), "yes\n"));
    std::string out, err;
    int status = -1;
    ASSERT_TRUE(run.Finish(out, err, status));
    EXPECT_TRUE(ExitedWith(status, 0)) << testenv::DescribeStatus(status);
    EXPECT_EQ(out, "yes\n");
    // The echo is two carriage returns with an empty prompt between them, and the prompt pipe
    // receives nothing.
    EXPECT_EQ(err, "\r\r");
    std::string prompt;
    ASSERT_TRUE(ReadUntil(run.prompt.ReadEnd(), prompt, Soon()));
    EXPECT_EQ(prompt, "");
}

} // namespace

namespace {

// A new folder with a prompt FIFO and an answer FIFO, and Kestrow's ends of both held open.
struct KestrowFifos {
    std::string folder, promptPath, answerPath;
    // promptRead is a non-blocking read end of the prompt FIFO; answerHeld holds the answer FIFO
    // open for reading and writing, so Quillet's read waits for data rather than seeing end of
    // file.
    int promptRead = -1, answerHeld = -1;

    // Returns false at the first failing step; the destructor closes whichever descriptors were
    // already opened.
    bool Make() {
        folder = testenv::TemporaryHome() + "/channels-XXXXXX";
        if (mkdtemp(folder.data()) == nullptr)
            return false;
        promptPath = folder + "/prompt";
        answerPath = folder + "/answer";
        if (mkfifo(promptPath.c_str(), 0600) != 0 || mkfifo(answerPath.c_str(), 0600) != 0)
            return false;
        promptRead = open(promptPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        answerHeld = open(answerPath.c_str(), O_RDWR | O_CLOEXEC);
        return promptRead >= 0 && answerHeld >= 0;
    }
    ~KestrowFifos() {
        for (const int fd : {promptRead, answerHeld})
            if (fd >= 0)
                close(fd);
    }
};

// Returns what can be read now, or "<unreadable>" if the open fails. The loop ends at end of file
// or at the first failing read, for example an empty FIFO that still has a writer. Since
// promptRead keeps the prompt FIFO open, any prompt bytes Quillet wrote would stay buffered and
// show up here.
std::string FileText(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "<unreadable>";
    char buffer[256];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

} // namespace

// Only a FIFO of Quillet's own user is a channel: a link or a regular file holding "yes" cannot answer for
// Kestrow, and a prompt is never written into a file a link points at.
TEST(Quillet, RefusesChannelPathsThatAreNotItsOwnFifos) {
    // Kestrow's ends of the real FIFOs stay open, so only the refusal can end a run.
    KestrowFifos fifos;
    ASSERT_TRUE(fifos.Make());
    const std::string& folder = fifos.folder;
    const std::string &promptFifo = fifos.promptPath, &answerFifo = fifos.answerPath;
    const std::string yesFile = folder + "/yes", promptFile = folder + "/prompt-file";
    // A regular file holding the answer "yes", and a prompt file whose text must survive every
    // case.
    for (const auto& [path, text] : {std::pair{yesFile, "yes\n"}, {promptFile, "untouched"}}) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(WriteAll(fd, text));
        close(fd);
    }
    ASSERT_EQ(symlink(yesFile.c_str(), (folder + "/yes-link").c_str()), 0);
    ASSERT_EQ(symlink(answerFifo.c_str(), (folder + "/answer-link").c_str()), 0);
    ASSERT_EQ(symlink(promptFile.c_str(), (folder + "/prompt-file-link").c_str()), 0);
    ASSERT_EQ(symlink(promptFifo.c_str(), (folder + "/prompt-link").c_str()), 0);
    const std::string foreignFifo = folder + "/foreign";
    ASSERT_EQ(mkfifo(foreignFifo.c_str(), 0666), 0);
    // Giving the FIFO to another user and group id succeeds only with enough privilege; without
    // it, the foreign case is skipped below.
    const bool canGiveAway = chown(foreignFifo.c_str(), 65534, 65534) == 0;

    struct Case {
        const char* name;
        std::string promptPath, answerPath;
    } cases[] = {
        {"answer: a link to a regular file holding yes", promptFifo, folder + "/yes-link"},
        {"answer: a regular file holding yes", promptFifo, yesFile},
        {"answer: a link to our own FIFO", promptFifo, folder + "/answer-link"},
        {"prompt: a regular file", promptFile, answerFifo},
        {"prompt: a link to a regular file", folder + "/prompt-file-link", answerFifo},
        {"prompt: a link to our own FIFO", folder + "/prompt-link", answerFifo},
        {"answer: another user's FIFO", promptFifo, foreignFifo},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.answerPath == foreignFifo && !canGiveAway)
            continue;
        QuilletRun run;
        std::string error;
        ASSERT_TRUE(run.Start("Are you sure you want to continue connecting (yes/no)?",
                              {{"DESCRYPTOR_WRITE", k.promptPath}, {"DESCRYPTOR_READ", k.answerPath}},
                              &error))
            << error;
        std::string out, err;
        int status = -1;
        ASSERT_TRUE(run.Finish(out, err, status));
        // Every refusal exits with 1 before the prompt echo, so standard output and standard error
        // both stay empty.
        EXPECT_TRUE(ExitedWith(status, 1)) << testenv::DescribeStatus(status);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "");
        // The real prompt FIFO is still open through promptRead, so a prompt written into it, even
        // through a link, would be buffered and found here.
        EXPECT_EQ(FileText(promptFifo), "") << "no prompt went out";
        EXPECT_EQ(FileText(promptFile), "untouched");
        EXPECT_EQ(FileText(yesFile), "yes\n");
    }
}

// The answer is a password: a crash of Quillet leaves no core file.
TEST(Quillet, RunsWithCoreDumpsOff) {
    KestrowFifos fifos;
    ASSERT_TRUE(fifos.Make());
    QuilletRun run;
    std::string error;
    ASSERT_TRUE(run.Start(
        "Password:", {{"DESCRYPTOR_WRITE", fifos.promptPath}, {"DESCRYPTOR_READ", fifos.answerPath}}, &error))
        << error;
    std::string prompt;
    // The whole prompt arriving means Quillet has finished its setup, so /proc shows the limits of
    // a live, waiting process.
    ASSERT_TRUE(
        ReadUntil(fifos.promptRead, prompt, Soon(), [](const std::string& p) { return p.size() >= 9; }));
    // Quillet now waits for the answer: its limits are those it runs with.
    const std::string limits = FileText("/proc/" + std::to_string(run.child.Pid()) + "/limits");
    const size_t at = limits.find("Max core file size");
    ASSERT_NE(at, std::string::npos) << limits;
    // In /proc/<pid>/limits, the label is followed by the soft and the hard column, read here as
    // the first two words.
    std::istringstream line(limits.substr(at + std::strlen("Max core file size")));
    std::string soft, hard;
    line >> soft >> hard;
    EXPECT_EQ(soft, "0");
    EXPECT_EQ(hard, "0");
    // The answer lets Quillet exit, so Finish can reap it.
    ASSERT_TRUE(WriteAll(fifos.answerHeld, "secret\n"));
    std::string out, err;
    int status = -1;
    ASSERT_TRUE(run.Finish(out, err, status));
    EXPECT_EQ(out, "secret\n");
}

// Kestrow calls the same switch first thing.
TEST(Quillet, DisableCoreDumpsLeavesNoCoreSizeAndNoDumping) {
    // The fork keeps the limit change out of the test process; the child reports through its exit
    // code, 0 or 3, because an assertion failing in the child would not reach the parent's
    // results.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        DisableCoreDumps();
        rlimit limit{};
        const bool off = getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur == 0 && limit.rlim_max == 0 &&
                         prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
        // _exit leaves the child without running exit handlers or test-framework teardown copied
        // from the parent.
        _exit(off ? 0 : 3);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(ExitedWith(status, 0)) << testenv::DescribeStatus(status);
}
