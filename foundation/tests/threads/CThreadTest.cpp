#include "foundation/threads/CThread.h"
#include "foundation/threads/CProtected.h"
#include "foundation/threads/ThreadFunctions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned kTestPoll = 1000; // 1 ms polls keep every wait in these tests short

// What a test worker's run does; shared with the test so it outlives the worker object.
struct Script {
    CProtected<bool> release{false}; // the run ends when this reads true
    CProtected<int> runs{0};         // runs begun
    CProtected<int> finished{0};     // runs ended
    CProtected<bool> sawStartArgument{false};
    bool honourStop = false; // set before Start
    std::mutex logMutex;
    std::vector<std::string> log;

    void Note(const std::string& what) {
        std::lock_guard<std::mutex> lock(logMutex);
        log.push_back(what);
    }
};

class TestWorker : public CThread {
public:
    explicit TestWorker(std::shared_ptr<Script> s, CThread::WaitTiming timing) : script(std::move(s)) {
        SetWaitTiming(timing);
    }
    ~TestWorker() override { StopAndWaitForRun(); }

protected:
    void Run() override {
        // The script is held by the run itself, so a run that outlasts its object still has it.
        std::shared_ptr<Script> s = script;
        const bool honour = s->honourStop;
        s->sawStartArgument.Write(GetStartArgument());
        // Counting the run is its last touch of the object unless it polls the stop request.
        const int n = s->runs.Read() + 1;
        s->runs.Write(n);
        s->Note("begin " + std::to_string(n));
        for (;;) {
            if (s->release.Read())
                break;
            if (honour && IsStopRequested())
                break;
            SleepMicroseconds(200);
        }
        s->Note("end " + std::to_string(n));
        s->finished.Write(s->finished.Read() + 1);
    }

private:
    std::shared_ptr<Script> script;
};

CThread::WaitTiming ShortTiming(int destroyPolls = 50) {
    CThread::WaitTiming t;
    t.pollMicroseconds = kTestPoll;
    t.startPollsPerNotice = 3;
    t.destroyPolls = destroyPolls;
    return t;
}

template <class F> bool WaitFor(F condition, int maxMillis = 5000) {
    for (int i = 0; i < maxMillis; ++i) {
        if (condition())
            return true;
        SleepMicroseconds(1000);
    }
    return condition();
}

} // namespace

TEST(CProtectedTest, WriteSetsAndReadClearsTheChangedMark) {
    CProtected<int> v;
    EXPECT_FALSE(v.IsChanged());
    struct Step {
        bool write;
        int value;
        bool changedAfter;
        int readBack; // only for reads
    };
    const Step steps[] = {
        {true, 5, true, 0},   {false, 0, false, 5}, // read clears
        {false, 0, false, 5},                       // read clears even when nothing changed
        {true, 5, true, 0},                         // writing the same value still marks it
        {true, 7, true, 0},   {false, 0, false, 7},
    };
    for (const Step& s : steps) {
        if (s.write) {
            v.Write(s.value);
        } else {
            EXPECT_EQ(v.Read(), s.readBack);
        }
        EXPECT_EQ(v.IsChanged(), s.changedAfter);
    }
}

TEST(CThreadTest, StartRunsOnceWithItsArgumentAndEnds) {
    auto script = std::make_shared<Script>();
    TestWorker w(script, ShortTiming());
    EXPECT_FALSE(w.IsRunning());
    for (bool arg : {true, false}) {
        script->release.Write(false);
        w.RequestStop();
        ASSERT_TRUE(w.Start(arg));
        EXPECT_TRUE(w.IsRunning()) << "running is visible as soon as Start returns";
        EXPECT_FALSE(w.IsStopRequested()) << "Start clears an earlier stop request";
        script->release.Write(true);
        ASSERT_TRUE(WaitFor([&] { return !w.IsRunning(); }));
        EXPECT_EQ(script->sawStartArgument.Read(), arg);
    }
    EXPECT_EQ(script->runs.Read(), 2);
    EXPECT_EQ(script->finished.Read(), 2);
}

TEST(CThreadTest, StartWhileRunningWaitsAndPrintsTheNoticePairs) {
    auto script = std::make_shared<Script>();
    TestWorker w(script, ShortTiming());
    ASSERT_TRUE(w.Start(false));
    ASSERT_TRUE(WaitFor([&] { return script->runs.Read() == 1; }));

    // Release the first run from another thread after a while; Start on this thread must wait for it.
    std::thread releaser([&] {
        SleepMicroseconds(30000);
        script->Note("released");
        script->release.Write(true);
    });
    testing::internal::CaptureStdout();
    const bool started = w.Start(false);
    const std::string out = testing::internal::GetCapturedStdout();
    releaser.join();
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitFor([&] { return script->finished.Read() == 2; }));

    EXPECT_EQ(out.rfind("Thread already created. Waiting for finish.\n", 0), 0u) << out;
    EXPECT_NE(out.find("Thread finished (3). Starting new one.\n"), std::string::npos)
        << "a full round of polls prints its count: " << out;
    EXPECT_EQ(out.back(), '\n');
    const std::vector<std::string> expected = {"begin 1", "released", "end 1", "begin 2", "end 2"};
    std::lock_guard<std::mutex> lock(script->logMutex);
    EXPECT_EQ(script->log, expected);
}

TEST(CThreadTest, DestroyingStopsACooperativeRun) {
    auto script = std::make_shared<Script>();
    script->honourStop = true;
    auto w = std::make_unique<TestWorker>(script, ShortTiming(5000));
    ASSERT_TRUE(w->Start(false));
    const auto t0 = std::chrono::steady_clock::now();
    w.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(script->finished.Read(), 1) << "the run ended before the object went";
}

TEST(CThreadTest, DestroyingRightAfterStartWaitsForTheNewRun) {
    // The run may not even have entered Run() yet when destruction begins.
    for (int i = 0; i < 20; ++i) {
        auto script = std::make_shared<Script>();
        script->honourStop = true;
        auto w = std::make_unique<TestWorker>(script, ShortTiming(5000));
        ASSERT_TRUE(w->Start(false));
        w.reset();
        EXPECT_EQ(script->finished.Read(), 1);
    }
}

TEST(CThreadTest, DestroyingWaitsPastTheLimitForARunThatIgnoresTheStopRequest) {
    auto script = std::make_shared<Script>();
    const int polls = 20;
    auto w = std::make_unique<TestWorker>(script, ShortTiming(polls));
    ASSERT_TRUE(w->Start(false));
    ASSERT_TRUE(WaitFor([&] { return script->runs.Read() == 1; }));
    CProtected<bool> destroyed{false};
    // Standard error goes to a file the test can watch, so the run is let go only after the destructor has
    // passed its limit, however slowly a loaded machine gets there.
    char notices[] = "/tmp/kestrow-thread-notice-XXXXXX";
    const int noticeFd = mkstemp(notices);
    ASSERT_GE(noticeFd, 0);
    fflush(stderr);
    const int savedStderr = dup(STDERR_FILENO);
    dup2(noticeFd, STDERR_FILENO);
    auto noticed = [&] {
        std::ifstream in(notices);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("did not stop") != std::string::npos;
    };
    std::thread destroyer([&] {
        w.reset();
        destroyed.Write(true);
    });
    const bool passedLimit = WaitFor(noticed, 20000);
    // Past the limit the object is still there, because its run is.
    const bool destroyedEarly = destroyed.Read();
    script->release.Write(true);
    destroyer.join();
    fflush(stderr);
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    close(noticeFd);
    unlink(notices);
    EXPECT_TRUE(passedLimit);
    EXPECT_FALSE(destroyedEarly);
    EXPECT_EQ(script->finished.Read(), 1) << "the run ended before its object was freed";
}

TEST(LockMutexOrAbortTest, TakesFreeMutexGivesUpOnAbortAndWaitsOtherwise) {
    struct Case {
        const char* name;
        bool heldByOther;
        bool abortBefore;      // abort flag true before the call
        bool releaseWhileWait; // the other thread releases the mutex after a while
        bool abortWhileWait;   // the abort flag is raised after a while
        bool expected;
    };
    const Case cases[] = {
        {"free mutex, abort already set", false, true, false, false, true},
        {"held, then released", true, false, true, false, true},
        {"held, abort raised while waiting", true, false, false, true, false},
        {"held, abort already set", true, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
        CProtected<bool> abort(c.abortBefore);
        CProtected<bool> holding(false);
        CProtected<bool> done(false);
        std::thread holder;
        if (c.heldByOther) {
            holder = std::thread([&] {
                pthread_mutex_lock(&m);
                holding.Write(true);
                SleepMicroseconds(20000);
                if (c.abortWhileWait)
                    abort.Write(true);
                if (c.releaseWhileWait) {
                    pthread_mutex_unlock(&m);
                    return;
                }
                while (!done.Read())
                    SleepMicroseconds(500);
                pthread_mutex_unlock(&m);
            });
            ASSERT_TRUE(WaitFor([&] { return holding.Read(); }));
        }
        const bool got = LockMutexOrAbort(&m, abort, kTestPoll);
        EXPECT_EQ(got, c.expected);
        done.Write(true);
        if (holder.joinable())
            holder.join();
        if (got) {
            EXPECT_EQ(pthread_mutex_unlock(&m), 0) << "the caller holds the mutex";
        }
        pthread_mutex_destroy(&m);
    }
}

TEST(ThreadFunctionsTest, ClockAndSleep) {
    const double before = GetCurrentTimeSeconds();
    EXPECT_NEAR(before, static_cast<double>(std::time(nullptr)), 2.0);
    SleepMicroseconds(15000);
    const double after = GetCurrentTimeSeconds();
    EXPECT_GE(after - before, 0.014);
    EXPECT_LT(after - before, 2.0);
    EXPECT_NE(after, static_cast<double>(static_cast<long long>(after))) << "microseconds are the fraction";
}
