#pragma once
// A concrete connection for the tests, and a way to run its operations on a worker thread while the test's
// main thread serves the channel (trace lines are messages to the main thread).

#include "engine/ftp/CFtpConnection.h"
#include "testenv/support/ScriptedMainThread.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

class TestConnection : public CFtpConnection {
public:
    ~TestConnection() override { StopAndWaitForRun(); }

protected:
    void Run() override {}
};

// Runs work on its own thread while the main thread delivers the messages it sends.
template <class Work> void OnWorker(testenv::ScriptedMainThread& main, Work work) {
    std::atomic<bool> done{false};
    std::thread thread([&] {
        work();
        done = true;
    });
    const bool finished = main.RunUntil([&] { return done.load(); }, 30000);
    thread.join();
    main.ProcessPending();
    ASSERT_TRUE(finished);
}

// The trace lines received so far, each with its kind byte first.
inline std::vector<std::string> Traces(const testenv::ScriptedMainThread& main) {
    std::vector<std::string> out;
    for (const auto* m : main.MessagesWithId(kMsgTrace))
        out.push_back(m->Text());
    return out;
}

inline bool HasTrace(const testenv::ScriptedMainThread& main, int kind, const std::string& text) {
    for (const auto& t : Traces(main)) {
        if (!t.empty() && t[0] == static_cast<char>(kind) && t.compare(1, std::string::npos, text) == 0)
            return true;
    }
    return false;
}
