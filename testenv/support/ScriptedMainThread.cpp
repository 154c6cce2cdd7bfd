/*
 * Records every message a worker sends to a local message port and answers questions from a
 * script. Callout is the port's entry point: it finds the owning object through GetPortOwner and
 * hands the message to Receive. Receive copies the bytes and decodes finished and question
 * messages. For a question it picks an answer from the script and writes it back to the worker
 * with WriteAnswer before the message is stored and the hook runs. The test drives delivery by
 * spinning the Qt event loop with RunUntil or ProcessPending.
 */
#include "testenv/support/ScriptedMainThread.h"

#include "foundation/threads/ChannelPayloads.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <unistd.h>

namespace testenv {

ScriptedMainThread::ScriptedMainThread(const char* prefix) {
    // The counter is shared by all instances and is atomic, so constructions on different threads
    // still get distinct numbers; with the process id this gives names such as prefix + "1234-1",
    // so the name is unique across processes too.
    static std::atomic<int> counter{0};
    const QString unique = QString("%1%2-%3").arg(prefix).arg(getpid()).arg(++counter);
    name = CFStringCreateWithQString(unique);
    port = CreateLocalMessagePort(this, name, Callout);
}

ScriptedMainThread::~ScriptedMainThread() {
    Invalidate();
    CFRelease(name);
}

void ScriptedMainThread::Attach(CPortComm& worker) {
    worker.ConnectToPort(name);
    worker.CreatePipe();
}

void ScriptedMainThread::Script(int question, std::vector<Answer> answers) {
    script[question] = std::move(answers);
    // Re-scripting a question also resets its use count, so the next ask gets the first answer
    // again.
    asked[question] = 0;
}

void ScriptedMainThread::Script(int question, uint32_t code, std::string payload) {
    Script(question, std::vector<Answer>{Answer{code, std::move(payload)}});
}

bool ScriptedMainThread::RunUntil(const std::function<bool()>& done, int timeoutMilliseconds) {
    // A condition that already holds returns at once, without running any events.
    if (done())
        return true;
    QEventLoop loop;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer check;
    // done() and the clock are checked only on each 5 ms tick, so the loop can run up to one tick
    // past the time-out; the result is done() itself, so a condition met on the last tick still
    // counts.
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.elapsed() >= timeoutMilliseconds)
            loop.quit();
    });
    check.start(5);
    loop.exec();
    return done();
}

bool ScriptedMainThread::RunUntilFinished(int timeoutMilliseconds) {
    return RunUntil([this] { return CountOf(kMsgFinished) > 0; }, timeoutMilliseconds);
}

void ScriptedMainThread::ProcessPending() {
    QCoreApplication::processEvents();
}

// The pointers point into messages and go stale after a later push_back or Clear().
std::vector<const ScriptedMainThread::Message*> ScriptedMainThread::MessagesWithId(int id) const {
    std::vector<const Message*> found;
    for (const Message& m : messages)
        if (m.id == id)
            found.push_back(&m);
    return found;
}

int ScriptedMainThread::CountOf(int id) const {
    return static_cast<int>(MessagesWithId(id).size());
}

void ScriptedMainThread::Invalidate() {
    InvalidateLocalMessagePort(&port);
}

CFDataRef ScriptedMainThread::Callout(CFMessagePortRef, SInt32 id, CFDataRef data, void* info) {
    if (auto* self = static_cast<ScriptedMainThread*>(GetPortOwner(info)))
        self->Receive(id, data);
    // No reply goes back through the port; answers travel through the worker's own pipe via
    // WriteAnswer.
    return nullptr;
}

void ScriptedMainThread::Receive(int id, CFDataRef data) {
    Message m;
    m.id = id;
    if (data)
        m.data.assign(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));
    if (id == kMsgFinished) {
        channel::ReadFinished(data, &m.sender);
    } else if (id == kMsgQuestion) {
        channel::Question q;
        // A question that fails to decode is still recorded, with a null sender, question -1 and
        // no answer written.
        if (channel::ReadQuestion(data, &q)) {
            m.sender = q.sender;
            m.datum = q.datum;
            m.question = questionReader ? questionReader(q.sender, q.datum) : static_cast<int>(q.datum);
            auto entry = script.find(m.question);
            if (entry != script.end() && !entry->second.empty()) {
                std::size_t& n = asked[m.question];
                // Once the count passes the end, the last answer repeats: with {3, 8}, asks 0, 1
                // and 2 get 3, 8 and 8.
                m.answer = entry->second[std::min(n, entry->second.size() - 1)];
                m.scripted = true;
                ++n;
            } else {
                m.answer = Answer{2, {}};
                ++unscripted;
            }
            q.sender->WriteAnswer(m.answer.code, static_cast<unsigned>(m.answer.payload.size()),
                                  m.answer.payload.data());
        }
    }
    // The message is stored only after its answer was written, so onMessage already sees the
    // answer that was sent.
    messages.push_back(m);
    if (onMessage)
        onMessage(messages.back());
}

} // namespace testenv
