#pragma once
// The worker's side of the channel to the main thread. A worker sends numbered messages (questions, the
// end of a command, progress, status texts, trace lines) to the main thread's local port and reads the
// answers to its questions from its own pipe, into which the main thread writes with WriteAnswer. It also
// keeps the byte counts and times from which progress, speed and remaining time are computed.
//
// Every send and wait runs on the worker thread (a listing's parts are announced by its copying threads,
// which the worker waits for before it sends the listing's end); WriteAnswer runs on the main thread.
// Questions are one at a time: AskQuestion returns only when its answer record was read.

#include "platform/cf/CFMessagePort.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class CPortComm {
public:
    // The clock of every throttle and rate: seconds as a double. Tests inject their own.
    using Clock = std::function<double()>;

    // Results of the sends.
    enum { kSendFailed = 0, kSent = 1, kNotConnected = 2 };

    explicit CPortComm(int kind);
    virtual ~CPortComm();
    CPortComm(const CPortComm&) = delete;
    CPortComm& operator=(const CPortComm&) = delete;

    // Connects to the main thread's port of that name; prints "*** Port init error." and stays unconnected
    // when there is none.
    void ConnectToPort(CFStringRef name);
    void DropRemotePort();
    bool IsConnected() const;
    // The name given to ConnectToPort; NULL before.
    CFStringRef PortName() const { return portName; }

    // A fresh answer pipe (the old one is closed first); closing it breaks a wait for an answer.
    void CreatePipe();
    void ClosePipe();

    // Each returns kSent, kSendFailed or kNotConnected. A send that finds the main thread's queue full
    // waits for room in slices, giving up when ShouldStop() says so (or after one slice without retry).
    int SendCString(int id, const char* text); // a trace line, never throttled
    int SendText(int id, CFStringRef text);    // at most every 0.1 s; a dropped text counts as sent
    int SendData(int id, const void* bytes, int length, bool retry);
    int SendFinished(); // id 4 with this object's address

    // Sends question 1 with this object's address and the datum, then waits for the answer. Answer 3 asks
    // again after 1 ms. Returns the answer code, or 2 (stop) on any failure. The answer payload, when
    // asked for, is a new[] buffer with a 0 byte after its length that the caller delete[]s; NULL when
    // the answer has none. Time spent here moves startTime and remainStartTime forward.
    int AskQuestion(uintptr_t datum, uint32_t* answerLength = nullptr, char** answer = nullptr);
    // Reads one answer record; 2 when the pipe fails, is missing or breaks inside a record, or ShouldStop().
    int WaitAnswer(uint32_t* answerLength, char** answer);
    // 0 when no answer waits, negative when the pipe cannot be looked at, else the waiting answer's code.
    int PollAnswer();

    // Counts bytes just moved (-1: nothing) and reports progress at most every 0.5 s, speed every 4 s.
    // total 0: the size is unknown and only the speed is reported (id 12). jobMode: the whole job's
    // progress (ids 6 and 8) instead of the file's (ids 5 and 7).
    void SendProgress(int bytes, uint64_t total, bool jobMode);
    // Progress in steps (id 16); count -1 is always sent, others at most every 0.5 s. segment 1 to 4: that
    // segment's bytes, counted up between sends and named in the record so the receiver knows whose they
    // are; 0: the main connection's own step.
    void SendStepProgress(int count, uint32_t segment);

    // Main thread: writes one answer record (code, length, payload) into the pipe.
    void WriteAnswer(unsigned code, unsigned length, const void* payload);
    // The number of the question being asked now; it moves on whenever a wait for an answer ends.
    uint64_t QuestionSerial() const { return questionSerial.load(); }
    // Main thread: the answer to question `serial`, written only while the worker has not given that
    // question up. An answer that comes after the worker stopped waiting (a sheet answered late) would
    // otherwise sit in the pipe and be read as the answer to the next question. False when dropped.
    bool WriteAnswerFor(uint64_t serial, unsigned code, unsigned length, const void* payload);
    // Main thread: runs `read` only while question `serial` is still asked, and keeps the worker from giving
    // it up until `read` returns: what the question's datum points to lives as long as the worker waits.
    // `read` must not answer. False (and `read` not run) when the question is gone.
    bool ReadQuestion(uint64_t serial, const std::function<void()>& read);

    void SetClock(Clock c) { clock = std::move(c); }
    bool IsWaitingForAnswer() const { return waitingForAnswer.load(); }
    // The kind of worker the channel belongs to, as given to the constructor.
    int Kind() const { return kind; }

    // Statistics, in seconds of the clock and bytes. The owner sets startTime, remainStartTime and
    // jobTotalBytes and resets fileDoneBytes per file. Atomic: the main thread moves a segmented download's
    // counts on while the worker threads move their own.
    std::atomic<double> doneBytes{0};
    std::atomic<double> fileDoneBytes{0};
    std::atomic<double> altDoneBytes{0}; // counted instead of doneBytes for id 12 when useAltDone is set
    std::atomic<double> startTime{0};
    std::atomic<double> jobTotalBytes{0};
    std::atomic<double> lastProgressTime{0};
    std::atomic<double> lastSpeedTime{0};
    std::atomic<double> lastOverallTime{0};
    std::atomic<double> lastTextTime{0};
    std::atomic<double> remainStartTime{0};
    std::atomic<double> lastSpeed{0};
    bool useAltDone = false;

protected:
    // Asked while a send waits for room or an answer is awaited; true ends the wait.
    virtual bool ShouldStop() = 0;

    double Now() const;

    std::atomic<int> answerPipe[2] = {0, 0}; // read end (worker), write end (main thread); 0: no pipe

private:
    int Send(int id, CFDataRef data, double timeout, bool retry);
    // A reference of the caller's own to the main thread's port (released by the caller), or nullptr: the
    // main thread may drop or replace the port while the worker sends through it.
    CFMessagePortRef CopyRemotePort() const;
    void AddWaitingTime(double since);
    // The end of a wait: the question's number moves on, and a wait that read no answer discards what
    // was written for it meanwhile.
    void EndWait(bool answered);
    void DiscardWaitingAnswers();

    std::atomic<bool> waitingForAnswer{false};
    std::atomic<uint64_t> questionSerial{0};
    std::mutex answerLock; // held while an answer for a numbered question is written
    CFStringRef portName = nullptr;
    mutable std::mutex portLock; // guards remotePort; held only to swap it or take a reference
    CFMessagePortRef remotePort = nullptr;
    int kind;
    bool enabled = true;
    Clock clock;
};
