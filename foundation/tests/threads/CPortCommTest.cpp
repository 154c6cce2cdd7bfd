#include "foundation/threads/CPortComm.h"
#include "foundation/FoundationConstants.h"
#include "foundation/threads/ChannelPayloads.h"
#include "testenv/support/ScriptedMainThread.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

class Worker : public CPortComm {
public:
    Worker() : CPortComm(2) {
        SetClock([this] { return now.load(); });
    }
    std::atomic<double> now{100.0};
    std::atomic<bool> stop{false};
    using CPortComm::answerPipe;

protected:
    bool ShouldStop() override { return stop; }
};

TEST(CPortComm, AWorkerThreadGetsTheScriptedAnswer) {
    struct Case {
        uintptr_t question;
        std::vector<testenv::ScriptedMainThread::Answer> script; // empty: not scripted
        int code;
        const char* payload; // nullptr: no payload
        int asks;
    } cases[] = {
        {19, {{1, "user\npassword"}}, 1, "user\npassword", 1},
        {37, {{3, ""}, {3, ""}, {8, ""}}, 8, nullptr, 3}, // 3 makes the worker ask again
        {16, {{4, ""}}, 4, nullptr, 1},
        {47, {}, 2, nullptr, 1}, // nobody scripted it: stop
    };
    for (const Case& c : cases) {
        testenv::ScriptedMainThread main;
        Worker worker;
        main.Attach(worker);
        worker.startTime = 100;
        worker.remainStartTime = 90;
        // Reading the question takes 30 s of the worker's clock, as a user would.
        main.SetQuestionReader([&worker](CPortComm*, uintptr_t datum) {
            worker.now = worker.now + 30;
            return static_cast<int>(datum);
        });
        if (!c.script.empty())
            main.Script(static_cast<int>(c.question), c.script);

        std::atomic<bool> done{false};
        int code = -1;
        uint32_t length = 99;
        char* answer = reinterpret_cast<char*>(1);
        std::thread thread([&] {
            code = worker.AskQuestion(c.question, &length, &answer);
            done = true;
        });
        const bool finished = main.RunUntil([&] { return done.load(); });
        thread.join();
        ASSERT_TRUE(finished) << "question " << c.question;

        EXPECT_EQ(code, c.code) << "question " << c.question;
        if (c.payload) {
            ASSERT_NE(answer, nullptr);
            EXPECT_EQ(length, std::strlen(c.payload));
            EXPECT_STREQ(answer, c.payload);
        } else {
            EXPECT_EQ(answer, nullptr);
            EXPECT_EQ(length, 0u);
        }
        delete[] answer;
        ASSERT_EQ(main.CountOf(kMsgQuestion), c.asks);
        const auto& asked = *main.MessagesWithId(kMsgQuestion).front();
        EXPECT_EQ(asked.sender, &worker);
        EXPECT_EQ(asked.datum, c.question);
        ASSERT_EQ(asked.data.size(), 2 * sizeof(uintptr_t) + sizeof(uint64_t));
        // Each ask, asking again included, names the wait it starts: the answer is written for that one only.
        const auto serialOf = [](const auto& message) {
            uint64_t serial = 0;
            std::memcpy(&serial, message->data.data() + 2 * sizeof(uintptr_t), sizeof serial);
            return serial;
        };
        const auto all = main.MessagesWithId(kMsgQuestion);
        for (std::size_t i = 1; i < all.size(); ++i)
            EXPECT_EQ(serialOf(all[i]), serialOf(all[0]) + i) << "question " << c.question;
        EXPECT_EQ(main.UnscriptedQuestions(), c.script.empty() ? 1 : 0);
        EXPECT_DOUBLE_EQ(worker.startTime, 100 + 30.0 * c.asks) << "waiting does not count against the speed";
        EXPECT_DOUBLE_EQ(worker.remainStartTime, 90 + 30.0 * c.asks);
        EXPECT_FALSE(worker.IsWaitingForAnswer());
    }
}

TEST(CPortComm, TheEndOfACommandCarriesTheWorkersAddress) {
    testenv::ScriptedMainThread main;
    Worker worker;
    main.Attach(worker);
    std::thread thread([&] { EXPECT_EQ(worker.SendFinished(), CPortComm::kSent); });
    const bool finished = main.RunUntilFinished();
    thread.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(main.MessagesWithId(kMsgFinished).front()->sender, &worker);
}

TEST(CPortComm, AnInvalidatedPortDropsWhatIsQueuedAndRefusesMore) {
    testenv::ScriptedMainThread main;
    Worker worker;
    main.Attach(worker);
    ASSERT_EQ(worker.SendCString(kMsgTrace, "\x01queued trace line"), CPortComm::kSent);
    ASSERT_EQ(worker.SendData(kMsgSegment13, nullptr, 0, false), CPortComm::kSent);
    main.Invalidate();
    main.ProcessPending();
    EXPECT_TRUE(main.Messages().empty());
    EXPECT_EQ(worker.SendCString(kMsgTrace, "later"), CPortComm::kSendFailed);
    EXPECT_EQ(worker.AskQuestion(18), 2);

    Worker unconnected;
    EXPECT_EQ(unconnected.SendCString(kMsgTrace, "x"), CPortComm::kNotConnected);
    EXPECT_EQ(unconnected.AskQuestion(18), 2);
    unconnected.ConnectToPort(CFSTR("zorv-fb-nobody"));
    EXPECT_FALSE(unconnected.IsConnected());
}

// The window closes while a question waits in its queue: the worker stops waiting on its own, without a
// stop request.
TEST(CPortComm, AQuestionWhosePortWasInvalidatedEndsTheWait) {
    testenv::ScriptedMainThread main;
    Worker worker;
    main.Attach(worker);
    std::atomic<bool> done{false};
    int code = -1;
    std::thread thread([&] {
        code = worker.AskQuestion(18);
        done = true;
    });
    // Plain waits: running the event loop here would deliver the question and answer it.
    auto waitFor = [](const std::function<bool()>& condition, int milliseconds) {
        for (int waited = 0; !condition() && waited < milliseconds; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    };
    ASSERT_TRUE(waitFor([&] { return worker.IsWaitingForAnswer(); }, 5000));
    main.Invalidate();
    const bool ended = waitFor([&] { return done.load(); }, 3000);
    worker.stop = true; // ends the wait of the unfixed code, so the test reports rather than hangs
    thread.join();
    EXPECT_TRUE(ended) << "the wait outlived the port";
    EXPECT_EQ(code, 2);
}

// The main thread drops and renews a worker's port (a pane reconnecting, a window closing) while the worker
// sends: each send goes through the old port, the new one or none, never through a released one.
TEST(CPortComm, APortDroppedOrRenewedWhileTheWorkerSendsStaysUsable) {
    testenv::ScriptedMainThread main;
    Worker worker;
    main.Attach(worker);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread thread([&] {
        while (!stop) {
            if (worker.SendData(kMsgSegment13, nullptr, 0, false) == CPortComm::kSent)
                ++sent;
        }
    });
    // Enough rounds that the worker's sends overlap many of them, bounded in time.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int round = 0; (round < 3000 || sent < 300) && std::chrono::steady_clock::now() < limit; ++round) {
        worker.DropRemotePort();
        worker.ConnectToPort(main.PortName());
        if (round % 100 == 0) {
            main.ProcessPending();
            main.Clear();
        }
    }
    stop = true;
    thread.join();
    EXPECT_GT(sent.load(), 0);
    EXPECT_TRUE(worker.IsConnected());
}

TEST(CPortComm, ABrokenAnswerPipeStopsTheCommandNotTheProgram) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes; // written, then the write end is closed
    } cases[] = {
        {"half a header", {1, 0, 0, 0}},
        {"short payload", {1, 0, 0, 0, 10, 0, 0, 0, 'a', 'b', 'c'}},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        Worker worker;
        worker.CreatePipe();
        ASSERT_EQ(write(worker.answerPipe[1], c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
        close(worker.answerPipe[1].exchange(dup(worker.answerPipe[0]))); // keep ClosePipe's pairs valid
        uint32_t length = 7;
        char* answer = nullptr;
        EXPECT_EQ(worker.WaitAnswer(&length, &answer), 2) << c.what;
        EXPECT_EQ(answer, nullptr) << c.what;
        EXPECT_EQ(length, 0u) << c.what;
    }

    Worker closed;
    closed.CreatePipe();
    closed.ClosePipe();
    EXPECT_EQ(closed.WaitAnswer(nullptr, nullptr), 2);

    Worker stopped;
    stopped.CreatePipe();
    stopped.stop = true;
    EXPECT_EQ(stopped.WaitAnswer(nullptr, nullptr), 2) << "a stop request ends the wait";
}

TEST(CPortComm, AnswersAreReadOneRecordAtATime) {
    Worker worker;
    worker.CreatePipe();
    EXPECT_EQ(worker.PollAnswer(), 0);
    worker.WriteAnswer(47, 8, "new name");
    worker.WriteAnswer(16, 0, nullptr);
    worker.WriteAnswer(1, 3, "abc");
    EXPECT_EQ(worker.PollAnswer(), 47) << "the payload is read past when not asked for";
    uint32_t length = 9;
    char* answer = nullptr;
    EXPECT_EQ(worker.WaitAnswer(&length, &answer), 16);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(worker.WaitAnswer(&length, &answer), 1);
    EXPECT_STREQ(answer, "abc");
    delete[] answer;
    EXPECT_EQ(worker.PollAnswer(), 0);
}

// Progress sent through a real port, with the worker's clock set by hand.
class Throttles : public ::testing::Test {
protected:
    void SetUp() override { main.Attach(worker); }

    std::vector<channel::Progress> Progress(int id) {
        main.ProcessPending();
        std::vector<channel::Progress> out;
        for (const auto* m : main.MessagesWithId(id)) {
            CFDataRef data = CFDataCreate(nullptr, m->data.data(), static_cast<CFIndex>(m->data.size()));
            channel::Progress p;
            EXPECT_TRUE(channel::ReadProgress(data, &p));
            out.push_back(p);
            CFRelease(data);
        }
        return out;
    }

    std::vector<int> Ids() {
        main.ProcessPending();
        std::vector<int> ids;
        for (const auto& m : main.Messages())
            ids.push_back(m.id);
        return ids;
    }

    testenv::ScriptedMainThread main;
    Worker worker;
};

TEST_F(Throttles, StatusTextsAtMostEveryTenthOfASecond) {
    struct Step {
        double at;
        const char* text;
    } steps[] = {{100.0, "a"}, {100.05, "b"}, {100.1, "c"}, {100.2, "d"}, {100.25, "e"}, {100.31, "f"}};
    for (const Step& s : steps) {
        worker.now = s.at;
        CFStringRef text = CFStringCreateWithCString(nullptr, s.text, kCFStringEncodingUTF8);
        EXPECT_EQ(worker.SendText(kMsgStatusText, text), CPortComm::kSent) << "a dropped text counts as sent";
        CFRelease(text);
    }
    main.ProcessPending();
    std::string sent;
    for (const auto* m : main.MessagesWithId(kMsgStatusText))
        sent += m->Text();
    EXPECT_EQ(sent, "adf");
}

TEST_F(Throttles, FileProgressEveryHalfSecondAndSpeedEveryFourSeconds) {
    worker.startTime = worker.remainStartTime = 100;
    struct Step {
        double at;
        int bytes;
    } steps[] = {{100.0, 100}, {100.3, 100}, {100.6, 100}, {101.0, 0}, {104.1, 100}, {110, -1}};
    for (const Step& s : steps) {
        worker.now = s.at;
        worker.SendProgress(s.bytes, 1000, false);
    }
    EXPECT_EQ(Ids(), (std::vector<int>{kMsgFileProgressSpeed, kMsgFileProgress, kMsgFileProgressSpeed}));
    const auto speeds = Progress(kMsgFileProgressSpeed);
    const auto plain = Progress(kMsgFileProgress);
    EXPECT_EQ(speeds[0].RemainingSeconds(), 0xFFFFu) << "no time has passed: the remaining time is unknown";
    EXPECT_EQ(speeds[0].FilePercent16(), 10u);
    EXPECT_EQ(speeds[0].speed, 0u);
    EXPECT_EQ(plain[0].RemainingSeconds(), 1u); // 700 bytes left at 500 bytes/s
    EXPECT_EQ(plain[0].FilePercent16(), 30u);
    EXPECT_EQ(speeds[1].RemainingSeconds(), 6u); // 600 left at 400 / 4.1 s
    EXPECT_EQ(speeds[1].FilePercent16(), 40u);
    EXPECT_EQ(speeds[1].speed, 97u);
    EXPECT_DOUBLE_EQ(worker.doneBytes, 400);
    EXPECT_NEAR(worker.lastSpeed, 400 / 4.1, 1e-9);
}

TEST_F(Throttles, JobProgressPacksBothPercents) {
    worker.startTime = worker.remainStartTime = 100;
    worker.jobTotalBytes = 4000;
    struct Step {
        double at;
        int bytes;
    } steps[] = {{100.0, 500}, {100.6, 500}, {101.0, 0}, {101.2, 0}};
    for (const Step& s : steps) {
        worker.now = s.at;
        worker.SendProgress(s.bytes, 1000, true);
    }
    EXPECT_EQ(Ids(), (std::vector<int>{kMsgJobProgressSpeed, kMsgJobProgress, kMsgJobProgress}));
    const auto first = Progress(kMsgJobProgressSpeed).at(0);
    EXPECT_EQ(first.JobPercent(), 12u);
    EXPECT_EQ(first.FilePercent8(), 50u);
    EXPECT_EQ(first.RemainingSeconds(), 0xFFFFu);
    const auto second = Progress(kMsgJobProgress).at(0);
    EXPECT_EQ(second.JobPercent(), 25u);
    EXPECT_EQ(second.FilePercent8(), 100u);
    EXPECT_EQ(second.RemainingSeconds(), 1u); // 3000 left at 1000 / 0.6 s
}

TEST_F(Throttles, UnknownSizeReportsSpeedOnlyAndLongTimesWrap) {
    worker.startTime = worker.remainStartTime = 100;
    worker.now = 100;
    worker.SendProgress(100, 0, false);
    worker.now = 100.3;
    worker.SendProgress(100, 0, false); // within 0.5 s: nothing
    worker.useAltDone = true;
    worker.altDoneBytes = 300;
    worker.jobTotalBytes = 1200;
    worker.now = 100.6;
    worker.SendProgress(100, 0, false);
    const auto unknown = Progress(kMsgUnknownSizeProgress);
    ASSERT_EQ(unknown.size(), 2u);
    EXPECT_EQ(unknown[0].packed, 0xFFFFFFFFu) << "nothing done yet: remaining unknown";
    EXPECT_EQ(unknown[0].speed, 0u);
    EXPECT_EQ(unknown[1].packed, (1u << 16) | 0xFFFF); // 900 left at 500 bytes/s
    EXPECT_EQ(unknown[1].speed, 500u);
    EXPECT_DOUBLE_EQ(worker.doneBytes, 100) << "only the call that was held back counted its bytes";

    Worker slow;
    main.Clear();
    main.Attach(slow);
    slow.startTime = slow.remainStartTime = 0;
    slow.now = 100;
    slow.SendProgress(100, 100000000, false); // one byte a second: 99999900 s left
    const auto wrapped = Progress(kMsgFileProgressSpeed).at(0);
    EXPECT_EQ(wrapped.RemainingSeconds(), 99999900u % 65536u);
}

TEST_F(Throttles, StepProgressAccumulatesBetweenSends) {
    struct Step {
        double at;
        int count;
        uint32_t segment; // 0: the main connection's own step
    } steps[] = {{100.0, 500, 3}, {100.2, 300, 3}, {100.3, -1, 0}, {100.4, 200, 3}, {101.0, 100, 3}};
    for (const Step& s : steps) {
        worker.now = s.at;
        worker.SendStepProgress(s.count, s.segment);
    }
    main.ProcessPending();
    std::vector<std::pair<uint32_t, double>> sent;
    for (const auto* m : main.MessagesWithId(kMsgStepProgress)) {
        CFDataRef data = CFDataCreate(nullptr, m->data.data(), static_cast<CFIndex>(m->data.size()));
        channel::Step step;
        EXPECT_TRUE(channel::ReadStep(data, &step));
        sent.emplace_back(step.accumulate, step.value);
        CFRelease(data);
    }
    // Each record names the segment whose bytes it carries.
    EXPECT_EQ(sent, (std::vector<std::pair<uint32_t, double>>{{3, 500}, {0, 100}, {3, 600}}));
}

} // namespace
