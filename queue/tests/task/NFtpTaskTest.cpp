/*
 * Tests how an FTP task borrows a client from its delegate's pool, runs a connect-and-download
 * command on it asynchronously, and then returns the client to the pool or destroys it. A fixture
 * wires a delegate whose pool builds FakeClients running a scripted lambda; each test starts a
 * command and waits on what the delegate records (finished results, questions, traces). The cases
 * cover which final states keep a client, aborting, status messages, routing of questions by their
 * asking channel, answers a task gives itself when no sheet is shown, destroying the task
 * mid-command, and the reset of byte counters on reuse.
 */
#include "engine/EngineConstants.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/CFileInfoList.h"
#include "foundation/files/FileInfoClass.h"
#include "foundation/threads/ChannelPayloads.h"
#include "queue/tests/pool/FakeClient.h"
#include "queue/tests/task/TestTaskDelegate.h"
#include "testenv/support/WaitUntil.h"
#include "window/NMain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

using pooltest::FakeClient;
using pooltest::Record;
using pooltest::TestTaskDelegate;

namespace {

// A delegate whose pool makes fake clients running `script`, and a task of a preview for it.
struct TaskFixture {
    // The factory copies `script` into every client it builds, so a client lent again by the pool
    // runs the same script a second time (the counter test relies on this).
    explicit TaskFixture(std::function<bool(FakeClient&)> script) {
        delegate.pool.SetClientFactory([script](const CServerInfo&) {
            auto client = std::make_unique<FakeClient>();
            client->script = script;
            return client;
        });
        const CServerInfo info = Record(kServerProtocolFtp, "h", "u");
        task.SetDelegate(&delegate);
        task.SetServerInfo(&info);
        // A path string makes this a preview's task; ExpectUnattendedAnswers swaps in a queue row
        // instead.
        task.SetInfo(QStringLiteral("/preview/file.txt"));
        // A folder entry followed by a 3-byte file; the first test checks that the task's FName
        // ends up as the file's name, "file.txt".
        list.Add(new FileInfoClass("/remote", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "u",
                                   "g", ""));
        list.Add(new FileInfoClass("file.txt", 3, 0, static_cast<const UTCDateTime*>(nullptr), "u", "g", ""));
    }
    // Returns false when the command cannot start, as with a second command on a busy task or a
    // row that is already gone.
    bool Run() { return task.BeginAsyncCommand(kCmdConnectAndDownload, &list); }
    // `count` is 2 when a second task shares this delegate, since both tasks append to the same
    // `finished` list.
    bool WaitFinished(size_t count = 1) {
        return testenv::WaitUntil([&] { return delegate.finished.size() >= count; });
    }

    // Members are destroyed in reverse order, so the task goes before the delegate and can still
    // hand its client back to the delegate's pool.
    TestTaskDelegate delegate;
    NFtpTask task;
    CFileInfoList list;
};

// Each case sets the state the script leaves on the client, and the script succeeds only for
// kFtpNoErr. Send, receive, data, init and closed errors drop the client, while a reply error or
// success keeps it pooled. The last case finishes with kMsgFileOverDir, because a stop answer
// remembered for that message overrides a clean state.
TEST(NFtpTask, FinishingDestroysAFailedConnectionAndPoolsAnyOther) {
    struct Case {
        int state;
        int stopAnswerTo; // 0: none
        int result;
        bool pooled;
    };
    const Case cases[] = {{kFtpSendErr, 0, kFtpSendErr, false},
                          {kFtpRecvErr, 0, kFtpRecvErr, false},
                          {kFtpSendDataErr, 0, kFtpSendDataErr, false},
                          {kFtpRecvDataErr, 0, kFtpRecvDataErr, false},
                          {kFtpInitErr, 0, kFtpInitErr, false},
                          {kFtpClosedErr, 0, kFtpClosedErr, false},
                          {kFtpReplyErr, 0, kFtpReplyErr, true},
                          {kFtpNoErr, 0, kFtpNoErr, true},
                          {kFtpNoErr, kMsgFileOverDir, kMsgFileOverDir, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        TaskFixture f([c](FakeClient& client) {
            if (c.stopAnswerTo != 0)
                client.rememberedAnswers[c.stopAnswerTo] = kAnswerStop;
            client.state = c.state;
            return c.state == kFtpNoErr;
        });
        // RunningTransfers is a process-wide count, so it is compared with its value before the
        // run rather than with zero.
        const int before = NMain::Shared()->RunningTransfers();
        ASSERT_TRUE(f.Run());
        EXPECT_EQ(NMain::Shared()->RunningTransfers(), before + 1);
        // The client is captured before it finishes, because afterwards the task's iClient is
        // null.
        NClient* used = f.task.iClient();
        ASSERT_TRUE(f.WaitFinished());
        EXPECT_EQ(f.delegate.finished[0], c.result);
        EXPECT_EQ(NMain::Shared()->RunningTransfers(), before);
        EXPECT_EQ(f.task.iClient(), nullptr);
        EXPECT_EQ(f.task.FName(), QStringLiteral("file.txt"));
        // A trace is expected only for failing results, and it carries exactly that one result.
        if (c.result != kFtpNoErr)
            EXPECT_EQ(f.delegate.tracedResults, std::vector<int>{c.result});
        ASSERT_EQ(f.delegate.pool.Clients().size(), c.pooled ? 1u : 0u);
        if (c.pooled) {
            // A pooled client is the very object the task used, with its owner cleared so the next
            // task can take it.
            EXPECT_EQ(f.delegate.pool.Clients()[0].get(), used);
            EXPECT_EQ(f.delegate.pool.Clients()[0]->iOwner, nullptr);
        }
    }
}

// The script ignores its state until it sees the abort, or until 1000 × 5 ms pass, and then
// reports success; the task must still finish with kFtpAbortErr.
TEST(NFtpTask, AbortingARunningCommandFinishesWith53AndDestroysTheClient) {
    std::atomic<bool> entered{false};
    TaskFixture f([&](FakeClient& client) {
        entered = true;
        for (int n = 0; n < 1000 && !client.Aborted(); ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        client.state = kFtpNoErr;
        return true;
    });
    EXPECT_TRUE(f.task.AbortCurrentCommand()); // nothing to abort yet
    ASSERT_TRUE(f.Run());
    ASSERT_TRUE(testenv::WaitUntil([&] { return entered.load(); }));
    NClient* aborting = f.task.iClient();
    // On a running command the first abort returns false; both before the run and while an abort
    // is under way the call returns true.
    EXPECT_FALSE(f.task.AbortCurrentCommand());
    EXPECT_TRUE(f.task.AbortCurrentCommand()); // already aborting

    // Meanwhile the pool lends another client for the same server.
    const CServerInfo info = Record(kServerProtocolFtp, "h", "u");
    // `other` is only the out-argument RetainClient needs. The pool must lend a fresh client,
    // because the aborting one can no longer be lent.
    int other = 0;
    EXPECT_NE(f.delegate.pool.RetainClient(&info, &other), aborting);

    ASSERT_TRUE(f.WaitFinished());
    EXPECT_EQ(f.delegate.finished[0], kFtpAbortErr);
    // An abort is reported through `finished` only, with no trace.
    EXPECT_TRUE(f.delegate.tracedResults.empty());
    // The only client left in the pool is the one lent at RetainClient; the aborted client was
    // never returned.
    ASSERT_EQ(f.delegate.pool.Clients().size(), 1u);
    EXPECT_NE(f.delegate.pool.Clients()[0].get(), aborting);
}

// Both messages go out through the CPortComm base. Message 11 must produce nothing, and the status
// text arrives as a question with code kFtpGetCLT, no buttons and no channel, so the delegate has
// nothing to answer.
TEST(NFtpTask, StatusTextReachesTheDelegateAsCode55AndMessage11DoesNothing) {
    TaskFixture f([](FakeClient& client) {
        client.CPortComm::SendData(kMsgReserved11, "x", 1, false);
        client.CPortComm::SendData(kMsgStatusText, "now.txt", 7, false);
        return true;
    });
    ASSERT_TRUE(f.Run());
    ASSERT_TRUE(f.WaitFinished());
    ASSERT_EQ(f.delegate.questions.size(), 1u);
    EXPECT_EQ(f.delegate.questions[0].payload, QByteArray("now.txt"));
    EXPECT_EQ(f.delegate.questions[0].error, kFtpGetCLT);
    EXPECT_EQ(f.delegate.questions[0].buttons, 0u);
    EXPECT_EQ(f.delegate.questions[0].portComm, nullptr);
    EXPECT_TRUE(f.delegate.traces.empty());
}

TEST(NFtpTask, QuestionsGoToTheDelegateThroughTheAskingChannelOnly) {
    TaskFixture f([](FakeClient& client) {
        client.CreatePipe();
        client.state = kFtpFileExistErr;
        client.questionButtons = 11;
        // The datum needs more than 32 bits, so a payload cut to 4 bytes would change its value
        // and fail the check below.
        const int answer = client.AskQuestion(static_cast<uintptr_t>(0x123456789ABCull));
        client.state = answer == kAnswerSkip ? kFtpNoErr : kFtpUnknownErr;
        return answer == kAnswerSkip;
    });
    ASSERT_TRUE(f.Run());
    // The asking channel is the client's CFtpClient, seen through its CPortComm base at the check
    // below.
    CFtpClient* asking = f.task.iClient()->iFtp();

    // A question that names no channel, or a channel that is not the task's client, is dropped.
    const std::vector<const CPortComm*> strangers = {nullptr, reinterpret_cast<const CPortComm*>(&f.list)};
    for (const CPortComm* sender : strangers) {
        const std::vector<uint8_t> bytes = channel::PackQuestion(sender, 7);
        CFDataRef data = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
        // The handler is called directly on the test thread, just as the channel's own messages
        // would reach it.
        f.task.MainThreadResponseHandler(kMsgQuestion, data);
        CFRelease(data);
    }
    EXPECT_TRUE(f.delegate.questions.empty());

    // The genuine question arrives only after the script's AskQuestion, so the test waits for it.
    ASSERT_TRUE(testenv::WaitUntil([&] { return !f.delegate.questions.empty(); }));
    const TestTaskDelegate::Question q = f.delegate.questions[0];
    EXPECT_EQ(q.error, kFtpFileExistErr);
    EXPECT_EQ(q.buttons, 11u);
    EXPECT_EQ(q.portComm, static_cast<CPortComm*>(asking));
    // A datum above 4 GiB (an address on this platform) arrives whole.
    uintptr_t datum = 0;
    ASSERT_EQ(q.payload.size(), static_cast<int>(sizeof datum));
    memcpy(&datum, q.payload.constData(), sizeof datum);
    EXPECT_EQ(datum, static_cast<uintptr_t>(0x123456789ABCull));
    // Answering skip unblocks AskQuestion in the script, which then sets kFtpNoErr, and that
    // becomes the finished result.
    q.portComm->WriteAnswer(kAnswerSkip, 0, nullptr);
    ASSERT_TRUE(f.WaitFinished());
    EXPECT_EQ(f.delegate.finished[0], kFtpNoErr);
}

// Asks each question in turn of a task whose delegate shows none, and checks the answers the task gave
// itself; `row` makes it a queue row's task instead of a preview's.
void ExpectUnattendedAnswers(const std::vector<std::pair<int, int>>& expected, NMTMRow* row) {
    // Shared, so the copy of the script held by the client and the checks below read the same
    // vector.
    auto answers = std::make_shared<std::vector<int>>();
    TaskFixture f([&expected, answers](FakeClient& client) {
        client.CreatePipe();
        for (const auto& [question, answer] : expected) {
            client.state = question;
            answers->push_back(client.AskQuestion(0));
        }
        client.state = kFtpNoErr;
        return true;
    });
    if (row != nullptr)
        f.task.SetInfo(row);
    // With no question sheets shown, the task must answer each question itself, and the script
    // records those answers.
    f.delegate.showsQuestions = false;
    ASSERT_TRUE(f.Run());
    ASSERT_TRUE(f.WaitFinished());
    ASSERT_EQ(answers->size(), expected.size());
    for (size_t n = 0; n < expected.size(); ++n)
        EXPECT_EQ((*answers)[n], expected[n].second) << "question " << expected[n].first;
}

// A preview stops at host-key, certificate and login prompts and after transfer failures. It goes
// on past an existing file, a missing REST and a BBE-ready message.
TEST(NFtpTask, APreviewAnswersQuestionsItselfWithoutAcceptingKeysOrGivingLogins) {
    ExpectUnattendedAnswers(
        {
            {kFtpSftpIntro, kAnswerStop},
            {kFtpCertUntrusted, kAnswerStop},
            {kFtpUserNameErr, kAnswerStop},
            {kFtpUserPassErr, kAnswerStop},
            {kFtpUserAcctErr, kAnswerStop},
            {kFtpUserPassSshErr, kAnswerStop},
            {kFtpFileExistErr, kAnswerGoOn},
            {kFtpRESTNotSupp, kAnswerGoOn},
            {kFtpBBEReady, kAnswerGoOn},
            // Going on past a failure would skip the one file and report it done.
            {kFtpFileIncompl, kAnswerStop},
            {kFtpReplyErr, kAnswerStop},
            {kFtpRecvDataErr, kAnswerStop},
            {kFtpClosedErr, kAnswerStop},
            {kFtpFileWriteErr, kAnswerStop},
            {kFtpResumeDiffErr, kAnswerStop},
        },
        nullptr);
}

TEST(NFtpTask, AQueuedRowWithoutQuestionSheetsKeepsAnExistingFile) {
    // A preview may replace its own temporary copy; a queued transfer never overwrites without the user.
    NMTMRow row;
    // The row outlives the call, since the task only keeps a pointer to it. Each overwrite
    // conflict is answered with skip.
    ExpectUnattendedAnswers({{kFtpFileExistErr, kAnswerSkip},
                             {kMsgFileOverDir, kAnswerSkip},
                             {kMsgDirOverFile, kAnswerSkip},
                             {kFtpSftpIntro, kAnswerStop},
                             {kFtpUserPassErr, kAnswerStop},
                             {kFtpRESTNotSupp, kAnswerGoOn}},
                            &row);
}

TEST(NFtpTask, ATaskDestroyedWhileHoldingAClientHandsItBackOrAbortsIt) {
    TestTaskDelegate delegate;
    std::atomic<bool> entered{false};
    delegate.pool.SetClientFactory([&](const CServerInfo&) {
        auto client = std::make_unique<FakeClient>();
        client->script = [&](FakeClient& c) {
            entered = true;
            for (int n = 0; n < 1000 && !c.Aborted(); ++n)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return true;
        };
        return client;
    });
    const CServerInfo info = Record(kServerProtocolFtp, "h", "u");
    {
        // A task destroyed while idle hands its client back unowned.
        NFtpTask idle;
        idle.SetDelegate(&delegate);
        idle.SetServerInfo(&info);
        ASSERT_TRUE(idle.CreateClient());
    }
    ASSERT_EQ(delegate.pool.Clients().size(), 1u);
    EXPECT_EQ(delegate.pool.Clients()[0]->iOwner, nullptr);

    const int before = NMain::Shared()->RunningTransfers();
    std::weak_ptr<NClient> running;
    {
        // A task destroyed while its command runs must abort the client, drop it from the pool,
        // leave RunningTransfers unchanged and report no finish.
        NFtpTask busy;
        busy.SetDelegate(&delegate);
        busy.SetServerInfo(&info);
        CFileInfoList list;
        list.Add(
            new FileInfoClass("/", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "u", "g", ""));
        ASSERT_TRUE(busy.BeginAsyncCommand(kCmdConnectAndDownload, &list));
        ASSERT_TRUE(testenv::WaitUntil([&] { return entered.load(); }));
        EXPECT_EQ(busy.iClient(), delegate.pool.Clients()[0].get()); // the free one, lent again
        // A weak pointer lets the test see the aborted client actually destroyed once the pool has
        // let it go.
        running = delegate.pool.Share(busy.iClient());
    }
    EXPECT_EQ(NMain::Shared()->RunningTransfers(), before);
    EXPECT_TRUE(delegate.pool.Clients().empty()); // aborted, it is never lent again
    EXPECT_TRUE(testenv::WaitUntil([&] { return running.expired(); }));
    EXPECT_TRUE(delegate.finished.empty());
}

// A delegate may let go of the task from inside one of the task's own calls: nothing of the task may be
// touched afterwards, and its client goes back (finished) or is aborted and dropped (still asking).
TEST(NFtpTask, ADelegateDeletingTheTaskInsideItsOwnCallbackIsSafe) {
    struct DeletingDelegate : TestTaskDelegate {
        NFtpTask* task = nullptr;
        bool onQuestion = false;
        // Records the question but never answers it. In the asking case the task is deleted right
        // here, inside its own callback.
        void FtpTask_WFRMessage(const QByteArray&, NFtpTask*, int error, unsigned, CPortComm*) override {
            questions.push_back({QByteArray(), error, 0, nullptr});
            if (onQuestion)
                delete std::exchange(task, nullptr);
        }
        bool FtpTask_CommandFinished(int result, NFtpTask*) override {
            finished.push_back(result);
            // std::exchange clears `task` before the delete, so the wait below sees nullptr and no
            // second delete can follow.
            delete std::exchange(task, nullptr);
            return false;
        }
    };
    // false: the test answers go on, and the task is deleted when it finishes. true: the task is
    // deleted while the client waits for an answer.
    for (const bool onQuestion : {false, true}) {
        SCOPED_TRACE(onQuestion ? "deleted while asking" : "deleted when finished");
        DeletingDelegate delegate;
        delegate.onQuestion = onQuestion;
        delegate.pool.SetClientFactory([](const CServerInfo&) {
            auto client = std::make_unique<FakeClient>();
            client->script = [](FakeClient& c) {
                c.CreatePipe();
                c.state = kFtpFileIncompl;
                const int answer = c.AskQuestion(0);
                c.state = answer == kAnswerGoOn ? kFtpNoErr : kFtpFileIncompl;
                return true;
            };
            return client;
        });
        delegate.autoAnswer = kAnswerGoOn;
        const CServerInfo info = Record(kServerProtocolFtp, "h", "u");
        // Heap-allocated, because the delegate deletes it.
        delegate.task = new NFtpTask;
        delegate.task->SetDelegate(&delegate);
        delegate.task->SetServerInfo(&info);
        CFileInfoList list;
        list.Add(
            new FileInfoClass("/", 0, kAttribFolder, static_cast<const UTCDateTime*>(nullptr), "u", "g", ""));
        const int before = NMain::Shared()->RunningTransfers();
        ASSERT_TRUE(delegate.task->BeginAsyncCommand(kCmdConnectAndDownload, &list));
        std::weak_ptr<NClient> held = delegate.pool.Share(delegate.task->iClient());
        if (!onQuestion) {
            // Answers the question itself, as a delegate would, through the channel that asked.
            ASSERT_TRUE(testenv::WaitUntil([&] { return !delegate.questions.empty(); }));
            // Answers through the client's own channel, as the real delegate would; go on lets the
            // script finish with kFtpNoErr.
            static_cast<CPortComm*>(held.lock()->iFtp())->WriteAnswer(kAnswerGoOn, 0, nullptr);
        }
        ASSERT_TRUE(testenv::WaitUntil([&] { return delegate.task == nullptr; }));
        EXPECT_EQ(NMain::Shared()->RunningTransfers(), before);
        // Deleted while asking: there is no finish, the client is aborted and dropped, and it is
        // finally destroyed. Deleted on finish: the result is kFtpNoErr and the client returns to
        // the pool unowned.
        if (onQuestion) {
            EXPECT_TRUE(delegate.finished.empty());
            EXPECT_TRUE(delegate.pool.Clients().empty());
            EXPECT_TRUE(testenv::WaitUntil([&] { return held.expired(); }));
        } else {
            EXPECT_EQ(delegate.finished, std::vector<int>{kFtpNoErr});
            ASSERT_EQ(delegate.pool.Clients().size(), 1u);
            EXPECT_EQ(delegate.pool.Clients()[0]->iOwner, nullptr);
        }
    }
}

// A client whose command still runs stays with its task, whatever the task is asked meanwhile: lent to a
// second task it would run two commands at once, and the first command's end would find no client.
TEST(NFtpTask, AClientStaysHeldWhileItsCommandRuns) {
    std::atomic<bool> release{false};
    TaskFixture f([&release](FakeClient& c) {
        // The loop ends on release, on an abort, or after at most 2000 × 5 ms.
        for (int n = 0; n < 2000 && !release.load() && !c.Aborted(); ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    });
    const CServerInfo info = Record(kServerProtocolFtp, "h", "u");
    ASSERT_TRUE(f.Run());
    NClient* const busy = f.task.iClient();
    // The task is busy, so a second command is refused.
    EXPECT_FALSE(f.Run()); // a second command on the same task
    // Setting the server again while the command runs must not release or swap the client.
    f.task.SetServerInfo(&info);
    EXPECT_EQ(f.task.iClient(), busy);
    EXPECT_EQ(busy->iOwner, &f.task);
    NFtpTask other;
    other.SetDelegate(&f.delegate);
    other.SetServerInfo(&info);
    // A second task for the same server must get a different client, not the busy one.
    ASSERT_TRUE(other.CreateClient());
    EXPECT_NE(other.iClient(), busy);
    release = true;
    ASSERT_TRUE(f.WaitFinished());
    EXPECT_EQ(f.delegate.finished, std::vector<int>{kFtpNoErr});
    // The owner is cleared only once the command finishes.
    EXPECT_EQ(busy->iOwner, nullptr);
}

// The next row on a pooled client counts its own bytes only: a segmented download adds its ranges to the
// file's count, so a count left from the previous file would show that file's size as already here.
TEST(NFtpTask, TheNextCommandOnAPooledClientStartsItsCountsAtNothing) {
    // 400 MiB, so a leftover count would stand out clearly.
    constexpr double kPreviousFile = 419430400;
    std::atomic<int> runs{0};
    std::atomic<double> file{-1}, done{-1}, total{-1};
    TaskFixture f([&](FakeClient& c) {
        // Only the first run fills the counters; the second run, on the same pooled client,
        // records what it finds.
        if (runs++ == 0) {
            // How a one-connection download of a whole file leaves the client.
            c.fileDoneBytes = kPreviousFile;
            c.doneBytes = kPreviousFile;
            c.jobTotalBytes = kPreviousFile;
            return true;
        }
        file = c.fileDoneBytes.load();
        done = c.doneBytes.load();
        total = c.jobTotalBytes.load();
        return true;
    });
    ASSERT_TRUE(f.Run());
    ASSERT_TRUE(f.WaitFinished());
    ASSERT_EQ(f.delegate.pool.Clients().size(), 1u);
    const NClient* pooled = f.delegate.pool.Clients()[0].get();
    NFtpTask next;
    next.SetDelegate(&f.delegate);
    const CServerInfo info = Record(kServerProtocolFtp, "h", "u");
    next.SetServerInfo(&info);
    next.SetInfo(QStringLiteral("/preview/other.bin"));
    // Reuses the fixture's list, so the second task downloads on the client the first one
    // returned.
    ASSERT_TRUE(next.BeginAsyncCommand(kCmdConnectAndDownload, &f.list));
    EXPECT_EQ(next.iClient(), pooled);
    ASSERT_TRUE(f.WaitFinished(2));
    // All three counters must have been reset to zero before the second command started.
    EXPECT_EQ(file.load(), 0);
    EXPECT_EQ(done.load(), 0);
    EXPECT_EQ(total.load(), 0);
}

TEST(NFtpTask, ARowThatIsGoneStartsNothing) {
    // The script is null because no client should ever run.
    TaskFixture f(nullptr);
    {
        // The row is destroyed before Run, so the task holds a pointer to a row that no longer
        // exists; Run must refuse and take no client from the pool.
        NMTMRow row;
        f.task.SetInfo(&row);
    }
    EXPECT_FALSE(f.Run());
    EXPECT_TRUE(f.delegate.pool.Clients().empty());
}

} // namespace
