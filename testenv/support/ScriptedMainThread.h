#pragma once
// Plays the main thread's end of the worker channel in engine tests: it owns a local message port, records
// every message a worker sends to it, and answers questions (message 1) from a script with
// CPortComm::WriteAnswer, exactly one answer record per question, as the document window does.
//
//     testenv::ScriptedMainThread main;
//     main.Attach(client);                      // ConnectToPort(main.PortName()) and CreatePipe()
//     main.SetQuestionReader([](CPortComm* w, uintptr_t) { return static_cast<MyClient*>(w)->state; });
//     main.Script(19, 1, "user\npassword");     // question 19 gets answer 1 with that payload
//     main.Script(37, {{3}, {8}});              // question 37: first "ask again", then "skip"
//     client.Start(...);
//     ASSERT_TRUE(main.RunUntilFinished());     // runs the event loop until message 4 arrives
//     EXPECT_EQ(main.CountOf(kMsgQuestion), 3);
//
// The key of the script is the question code the reader returns; without a reader it is the question's
// datum. A question without a script entry is answered 2 (stop) and counted as unscripted. Everything runs
// on the test's main thread (the one with the QCoreApplication); the worker runs on its own thread.

#include "foundation/FoundationConstants.h"
#include "foundation/threads/CPortComm.h"
#include "foundation/threads/LocalMessagePort.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testenv {

class ScriptedMainThread {
public:
    struct Answer {
        uint32_t code = 0;
        std::string payload;
    };

    struct Message {
        int id = 0;
        std::vector<uint8_t> data;
        CPortComm* sender = nullptr; // ids 1 and 4
        uintptr_t datum = 0;         // id 1
        int question = -1;           // id 1: the code the script was looked up by
        bool scripted = false;       // id 1: a script entry answered it
        Answer answer;               // id 1: what was written back
        std::string Text() const { return std::string(data.begin(), data.end()); } // ids 9 and 10
    };

    using QuestionReader = std::function<int(CPortComm* sender, uintptr_t datum)>;

    // The port is named prefix + a unique number.
    explicit ScriptedMainThread(const char* prefix = kPortPrefixBrowser);
    ~ScriptedMainThread();
    ScriptedMainThread(const ScriptedMainThread&) = delete;
    ScriptedMainThread& operator=(const ScriptedMainThread&) = delete;

    CFStringRef PortName() const { return name; }
    // Connects the worker to this port and gives it a fresh answer pipe.
    void Attach(CPortComm& worker);

    void SetQuestionReader(QuestionReader reader) { questionReader = std::move(reader); }
    // Answers for one question code, given in order; the last one repeats.
    void Script(int question, std::vector<Answer> answers);
    void Script(int question, uint32_t code, std::string payload = {});
    // Called on the main thread for every recorded message, after a question was answered.
    void OnMessage(std::function<void(const Message&)> hook) { onMessage = std::move(hook); }

    // Runs the event loop until done() holds (true) or the time-out passes (false).
    bool RunUntil(const std::function<bool()>& done, int timeoutMilliseconds = 10000);
    // Until a message 4 (command finished) has arrived.
    bool RunUntilFinished(int timeoutMilliseconds = 10000);
    // Delivers what is queued now, without waiting for more.
    void ProcessPending();

    const std::vector<Message>& Messages() const { return messages; }
    std::vector<const Message*> MessagesWithId(int id) const;
    int CountOf(int id) const;
    int UnscriptedQuestions() const { return unscripted; }
    void Clear() { messages.clear(); }

    // Invalidates the port as the window does when it closes: queued messages are dropped.
    void Invalidate();

private:
    static CFDataRef Callout(CFMessagePortRef port, SInt32 id, CFDataRef data, void* info);
    void Receive(int id, CFDataRef data);

    CFStringRef name = nullptr;
    CFMessagePortRef port = nullptr;
    QuestionReader questionReader;
    std::map<int, std::vector<Answer>> script;
    std::map<int, std::size_t> asked;
    std::function<void(const Message&)> onMessage;
    std::vector<Message> messages;
    int unscripted = 0;
};

} // namespace testenv
