/*
 * Carries a worker thread's messages to the main thread through a remote CFMessagePort and brings
 * the main thread's answers back through a pipe. Each send holds its own retained reference to the
 * port, so ConnectToPort or DropRemotePort may swap the port under portLock while a send runs.
 * AskQuestion sends a question tagged with questionSerial and blocks in WaitAnswer on the pipe's
 * read end. The main thread answers through WriteAnswerFor, which writes only while that serial is
 * current, and EndWait advances the serial under answerLock. Progress calls keep byte counts and
 * start times on the object and space out messages by time. ConnectToPort and CreatePipe must run
 * before a question can be answered.
 */
#include "foundation/threads/CPortComm.h"

#include "foundation/FoundationConstants.h"
#include "foundation/threads/ChannelPayloads.h"
#include "foundation/threads/ThreadFunctions.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <new>
#include <poll.h>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace {

// The timeouts limit one send request, and the intervals set the minimum gaps between messages.
// All values are in seconds and are compared against Now().
constexpr double kTraceSendTimeout = 0.2;
constexpr double kSendTimeout = 0.1;
constexpr double kTextInterval = 0.1;
constexpr double kProgressInterval = 0.5;
constexpr double kSpeedInterval = 4.0;
constexpr int kAnswerPollMilliseconds = 500;
// Answer code 2 ends a question, and code 3 asks it again after a 1000 µs pause.
constexpr int kAnswerStop = 2;
constexpr int kAnswerAskAgain = 3;
constexpr unsigned kAskAgainMicroseconds = 1000;
// This is the value of the 16-bit remaining field when no rate is known.
constexpr uint32_t kUnknownRemaining = 0xFFFF;

// Bytes per second, or 0 when nothing was done yet or no time has passed (the rate is then unknown).
double Rate(double done, double elapsed) {
    // The negated comparisons also turn a NaN into 0.
    if (!(done > 0) || !(elapsed > 0))
        return 0;
    const double rate = done / elapsed;
    return std::isfinite(rate) ? rate : 0;
}

// The remaining seconds in the 16 bits of a packed progress value, wrapping above 65535; unknown (0xFFFF)
// without a rate.
uint32_t RemainingField(double left, double rate) {
    if (!(rate > 0))
        return kUnknownRemaining;
    const double seconds = left / rate;
    if (!std::isfinite(seconds))
        return kUnknownRemaining;
    // Clamping keeps the double-to-int64 conversion defined. The mask then keeps the low 16 bits,
    // so 70000 seconds becomes 70000 & 0xFFFF = 4464.
    const double bounded = std::fmax(std::fmin(seconds, 9.0e15), -9.0e15);
    return static_cast<uint32_t>(static_cast<int64_t>(bounded)) & 0xFFFF;
}

uint32_t SpeedField(double rate) {
    if (!(rate > 0))
        return 0;
    // Rates of 4294967295 and above are saturated to the largest uint32.
    return rate >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(rate);
}

// A file percent for the packed value: 1 while below one percent, so a started file never shows 0.
uint32_t FilePercent(double done, double total) {
    // A zero total gives 0 percent and therefore 1. Done 50 of 200 gives 25, and 65535 percent or
    // more is capped at 0xFFFF.
    const double percent = total > 0 ? done / total * 100.0 : 0;
    if (percent < 1.0)
        return 1;
    return percent >= 65535.0 ? 0xFFFF : static_cast<uint32_t>(percent);
}

// Reads until length bytes have arrived, retrying reads broken by a signal. End of file or an
// error returns false, with that read's result left in *last for the trace.
bool ReadFully(int fd, void* buffer, std::size_t length, ssize_t* last) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = read(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        *last = n;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the whole buffer, looping on the rest after a short write and retrying writes broken by a
// signal. An error or a zero-byte write returns false.
bool WriteFully(int fd, const void* buffer, std::size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The worker's own reference to the main thread's port, released when it goes out of scope.
struct ReleasePort {
    void operator()(CFMessagePortRef port) const { CFRelease(port); }
};
using HeldPort = std::unique_ptr<std::remove_pointer_t<CFMessagePortRef>, ReleasePort>;

// A broken answer pipe ends the command, not the program: the wait answers "stop" and leaves this line.
void TracePipeFault(const char* what, uint32_t expected, ssize_t result) {
    // A negative result prints errno; otherwise it prints the byte count the failed read returned.
    std::fprintf(stderr,
                 "Kestrow. Internal error. Interprocess communication error (%s). Expected %u bytes. "
                 "Received error:%d.\n",
                 what, expected, result < 0 ? errno : static_cast<int>(result));
    std::fflush(stderr);
}

} // namespace

CPortComm::CPortComm(int kind) : kind(kind) {}

CPortComm::~CPortComm() {
    // The port is dropped before the name it was created from, and the pipe is closed last.
    DropRemotePort();
    if (portName)
        CFRelease(portName);
    ClosePipe();
}

double CPortComm::Now() const {
    return clock ? clock() : GetCurrentTimeSeconds();
}

void CPortComm::ConnectToPort(CFStringRef name) {
    // Any old port and name are released first. The new name is retained and kept even when no
    // port can be made for it.
    DropRemotePort();
    if (portName)
        CFRelease(portName);
    portName = name ? static_cast<CFStringRef>(CFRetain(name)) : nullptr;
    CFMessagePortRef port = CFMessagePortCreateRemote(nullptr, portName);
    if (port == nullptr) {
        std::printf("*** Port init error.\n");
        std::fflush(stdout);
    }
    // The port is created outside the lock and only published under it. A failed create stores
    // null, so IsConnected then reports false.
    const std::lock_guard<std::mutex> lock(portLock);
    remotePort = port;
}

void CPortComm::DropRemotePort() {
    CFMessagePortRef port;
    {
        const std::lock_guard<std::mutex> lock(portLock);
        // The port is taken out under the lock and released after it, which keeps CFRelease
        // outside the critical section.
        port = std::exchange(remotePort, nullptr);
    }
    // A worker sending right now holds a reference of its own; the port lives until that send ends.
    if (port)
        CFRelease(port);
}

bool CPortComm::IsConnected() const {
    const std::lock_guard<std::mutex> lock(portLock);
    return remotePort != nullptr;
}

// Returns a retained reference, or null, that the caller must release; HeldPort does this.
CFMessagePortRef CPortComm::CopyRemotePort() const {
    const std::lock_guard<std::mutex> lock(portLock);
    if (remotePort)
        CFRetain(remotePort);
    return remotePort;
}

void CPortComm::CreatePipe() {
    // Any earlier pipe is closed first. On failure both ends stay 0, the value every reader here
    // treats as no pipe.
    ClosePipe();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    // The write end is stored before the read end, so code that finds a read end above 0 also
    // finds the write end.
    answerPipe[1] = fds[1];
    answerPipe[0] = fds[0];
}

void CPortComm::ClosePipe() {
    // Exchanging with 0 makes a second call do nothing. Both ends are closed only when a read end
    // was open.
    const int readEnd = answerPipe[0].exchange(0);
    const int writeEnd = answerPipe[1].exchange(0);
    if (readEnd > 0) {
        close(readEnd);
        close(writeEnd);
    }
}

int CPortComm::Send(int id, CFDataRef data, double timeout, bool retry) {
    // The held reference keeps the port alive through every retry, even if the port is dropped
    // meanwhile.
    const HeldPort port(CopyRemotePort());
    SInt32 result;
    do {
        result = CFMessagePortSendRequest(port.get(), id, data, timeout, 0, nullptr, nullptr);
    } while (result == kCFMessagePortSendTimeout && retry && !ShouldStop());
    return result == kCFMessagePortSuccess ? kSent : kSendFailed;
}

int CPortComm::SendCString(int id, const char* text) {
    if (!IsConnected())
        return kNotConnected;
    // The data wraps the caller's bytes without copying, so they must stay valid until the
    // synchronous send returns. A null text is sent as empty data.
    CFDataRef data =
        CFDataCreateWithBytesNoCopy(nullptr, reinterpret_cast<const UInt8*>(text ? text : ""),
                                    static_cast<CFIndex>(text ? std::strlen(text) : 0), kCFAllocatorNull);
    if (data == nullptr)
        return kSendFailed;
    const int result = Send(id, data, kTraceSendTimeout, true);
    CFRelease(data);
    return result;
}

int CPortComm::SendText(int id, CFStringRef text) {
    if (!IsConnected())
        return kNotConnected;
    const double now = Now();
    // A text within 0.1 s of the last one sent is dropped but still reported as kSent.
    if (now - lastTextTime <= kTextInterval)
        return kSent;
    lastTextTime = now;
    // The buffer allows three bytes per UTF-16 unit plus a NUL, so a 10-unit string gets 31 bytes.
    // The payload is sent without the NUL, with its size taken by strlen.
    const CFIndex size = CFStringGetLength(text) * 3 + 1;
    std::string buffer(static_cast<std::size_t>(size), '\0');
    if (text == nullptr || !CFStringGetCString(text, buffer.data(), size, kCFStringEncodingUTF8))
        return kSendFailed;
    CFDataRef data =
        CFDataCreateWithBytesNoCopy(nullptr, reinterpret_cast<const UInt8*>(buffer.data()),
                                    static_cast<CFIndex>(std::strlen(buffer.c_str())), kCFAllocatorNull);
    if (data == nullptr)
        return kSendFailed;
    const int result = Send(id, data, kSendTimeout, true);
    CFRelease(data);
    return result;
}

int CPortComm::SendData(int id, const void* bytes, int length, bool retry) {
    if (!IsConnected())
        return kNotConnected;
    CFDataRef data = nullptr;
    // Null bytes send the message with no data at all, and a negative length sends empty data.
    if (bytes != nullptr) {
        data = CFDataCreateWithBytesNoCopy(nullptr, static_cast<const UInt8*>(bytes), length < 0 ? 0 : length,
                                           kCFAllocatorNull);
        if (data == nullptr)
            return kSendFailed;
    }
    const int result = Send(id, data, kSendTimeout, retry);
    if (data)
        CFRelease(data);
    return result;
}

int CPortComm::SendFinished() {
    // channel::PackFinished builds the payload from this object's state.
    const std::vector<uint8_t> payload = channel::PackFinished(this);
    return SendData(kMsgFinished, payload.data(), static_cast<int>(payload.size()), true);
}

// Moves both start times forward by the time spent since since, so rates and remaining times leave
// out the wait for an answer. For example, a 3 s wait adds 3 to each start time.
void CPortComm::AddWaitingTime(double since) {
    const double spent = Now() - since;
    startTime += spent;
    remainStartTime += spent;
}

// Returns the answer code, or kAnswerStop when not connected, when a send fails or when the port
// is disconnected. A payload comes back in *answer as a new[] buffer that the caller frees with
// delete[]. Every return except the first adds the waiting time to the start times.
int CPortComm::AskQuestion(uintptr_t datum, uint32_t* answerLength, char** answer) {
    const double t0 = Now();
    if (!IsConnected())
        return kAnswerStop;
    // An answer to a question given up before the main thread saw it may have come since: it is not this
    // question's answer.
    DiscardWaitingAnswers();
    for (;;) {
        // Every wait has a number of its own, asking again included: the message names the one it starts.
        const std::vector<uint8_t> payload = channel::PackQuestion(this, datum, questionSerial.load());
        if (SendData(kMsgQuestion, payload.data(), static_cast<int>(payload.size()), true) != kSent) {
            AddWaitingTime(t0);
            return kAnswerStop;
        }
        const int code = WaitAnswer(answerLength, answer);
        if (code != kAnswerAskAgain) {
            AddWaitingTime(t0);
            return code;
        }
        // The payload of an ask-again answer is freed before the question is sent again.
        if (answer && *answer) {
            delete[] * answer;
            *answer = nullptr;
        }
        SleepMicroseconds(kAskAgainMicroseconds);
        if (!IsConnected()) {
            AddWaitingTime(t0);
            return kAnswerStop;
        }
    }
}

int CPortComm::WaitAnswer(uint32_t* answerLength, char** answer) {
    // waitingForAnswer stays true until EndWait clears it.
    waitingForAnswer = true;
    if (answer)
        *answer = nullptr;
    if (answerLength)
        *answerLength = 0;
    // The guard runs EndWait on every return path. answered is set only once a full record has
    // been read, so a failed wait drains the pipe instead.
    struct Done {
        CPortComm& self;
        bool answered = false;
        ~Done() { self.EndWait(answered); }
    } done{*this};

    int fd;
    for (;;) {
        fd = answerPipe[0];
        if (fd <= 0) {
            TracePipeFault("no answer pipe", 8, 0);
            return kAnswerStop;
        }
        pollfd p{fd, POLLIN, 0};
        // Polling in 500 ms slices lets the loop notice a stop request or a dead port between
        // slices.
        const int ready = poll(&p, 1, kAnswerPollMilliseconds);
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll error or an invalid descriptor ends the wait, while an interrupted poll simply
        // polls again.
        if (ready < 0 || (ready > 0 && (p.revents & POLLNVAL)))
            return kAnswerStop;
        if (ready > 0)
            break;
        // An invalidated main-thread port will never answer: the question has nobody left to read it.
        if (ShouldStop())
            return kAnswerStop;
        if (const HeldPort port(CopyRemotePort()); port != nullptr && !CFMessagePortIsValid(port.get()))
            return kAnswerStop;
    }

    // A record is two 32-bit words, the code and the payload length, followed by that many payload
    // bytes.
    uint32_t header[2];
    ssize_t last = 0;
    if (!ReadFully(fd, header, sizeof header, &last)) {
        TracePipeFault("answer record", sizeof header, last);
        return kAnswerStop;
    }
    const uint32_t code = header[0];
    const uint32_t length = header[1];
    if (length == 0) {
        done.answered = true;
        return static_cast<int>(code);
    }

    // With nowhere to report a length, the payload is read in 256-byte pieces and discarded. This
    // leaves the pipe at a record boundary for the next read.
    if (answerLength == nullptr) {
        char scratch[256];
        for (uint32_t left = length; left > 0;) {
            const uint32_t piece = left < sizeof scratch ? left : sizeof scratch;
            if (!ReadFully(fd, scratch, piece, &last)) {
                TracePipeFault("answer payload", length, last);
                return kAnswerStop;
            }
            left -= piece;
        }
        done.answered = true;
        return static_cast<int>(code);
    }

    // One extra byte holds a terminating NUL, so a text answer can be read as a C string.
    char* buffer = new (std::nothrow) char[static_cast<std::size_t>(length) + 1];
    if (buffer == nullptr || !ReadFully(fd, buffer, length, &last)) {
        delete[] buffer;
        // A failed allocation is traced with -1 in place of a read result.
        TracePipeFault("answer payload", length, buffer ? last : -1);
        return kAnswerStop;
    }
    buffer[length] = '\0';
    // The length is reported even when answer is null and the buffer is freed.
    done.answered = true;
    *answerLength = length;
    if (answer)
        *answer = buffer;
    else
        delete[] buffer;
    return static_cast<int>(code);
}

void CPortComm::EndWait(bool answered) {
    // A writer holds the lock for a whole record; one blocked on a full pipe needs the reader, so the
    // wait keeps emptying the pipe until it gets the lock.
    std::unique_lock<std::mutex> lock(answerLock, std::defer_lock);
    while (!lock.try_lock()) {
        // While the lock is busy, an unanswered wait keeps draining the pipe so that a writer
        // blocked on a full pipe can finish and release the lock.
        if (!answered)
            DiscardWaitingAnswers();
        SleepMicroseconds(kAskAgainMicroseconds);
    }
    // Advancing the serial under answerLock makes every later WriteAnswerFor or ReadQuestion that
    // carries the old serial fail.
    ++questionSerial;
    // After the serial has moved, no writer for the ended wait can add to the pipe, so this last
    // drain removes whatever an unanswered wait left behind.
    if (!answered)
        DiscardWaitingAnswers();
    waitingForAnswer = false;
}

void CPortComm::DiscardWaitingAnswers() {
    const int fd = answerPipe[0];
    if (fd <= 0)
        return;
    char scratch[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // A zero timeout makes each poll return at once. Reading stops when nothing is waiting, on
        // an error, or at end of file.
        if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN) || read(fd, scratch, sizeof scratch) <= 0)
            return;
    }
}

// Returns false without writing when the wait for serial has already ended. Holding answerLock
// keeps the record whole and keeps the wait from ending mid-write.
bool CPortComm::WriteAnswerFor(uint64_t serial, unsigned code, unsigned length, const void* payload) {
    std::lock_guard<std::mutex> lock(answerLock);
    if (questionSerial.load() != serial)
        return false;
    WriteAnswer(code, length, payload);
    return true;
}

// Runs read only while the wait for serial is still open, and the lock keeps the wait from ending
// while read runs.
bool CPortComm::ReadQuestion(uint64_t serial, const std::function<void()>& read) {
    std::lock_guard<std::mutex> lock(answerLock);
    if (questionSerial.load() != serial)
        return false;
    read();
    return true;
}

// Returns -1 with no pipe, 0 when nothing is waiting, or a negative poll error. Otherwise it
// returns the code of one record, with the record's payload discarded.
int CPortComm::PollAnswer() {
    const int fd = answerPipe[0];
    if (fd <= 0)
        return -1;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 0);
    if (ready <= 0)
        return ready;
    return WaitAnswer(nullptr, nullptr);
}

void CPortComm::SendProgress(int bytes, uint64_t total, bool jobMode) {
    // Without a connection only the counters grow, and nothing is sent.
    if (!IsConnected()) {
        if (bytes > 0) {
            doneBytes += bytes;
            fileDoneBytes += bytes;
        }
        return;
    }
    const double now = Now();
    // Once connected, a count of -1 is ignored.
    if (bytes == -1)
        return;

    // A zero total means the file size is unknown. The low half of the packed value is set to
    // 0xFFFF, and the remaining time is measured against jobTotalBytes.
    if (total == 0 && now - lastProgressTime > kProgressInterval) {
        // The bytes of this call are left to the owner's count (altDoneBytes) on this path.
        const double done = useAltDone ? altDoneBytes : doneBytes;
        const double speed = Rate(done, now - startTime);
        lastSpeed = speed;
        const uint32_t remaining = RemainingField(jobTotalBytes - done, Rate(done, now - remainStartTime));
        const std::vector<uint8_t> payload =
            channel::PackProgress(remaining << 16 | 0xFFFF, SpeedField(speed));
        SendData(kMsgUnknownSizeProgress, payload.data(), static_cast<int>(payload.size()), true);
        lastProgressTime = now; // keeps this path to the same 0.5 s pace as the others
        return;
    }

    doneBytes += bytes;
    fileDoneBytes += bytes;
    // The counts grow on every call, but a message goes out only when more than 0.5 s has passed
    // since the last one.
    if (now - lastProgressTime <= kProgressInterval)
        return;

    const double fileTotal = static_cast<double>(total);
    if (!jobMode) {
        const double speed = Rate(doneBytes, now - startTime);
        // In file mode the high 16 bits hold the remaining seconds and the low 16 bits hold the
        // file percent.
        const uint32_t packed =
            RemainingField(fileTotal - fileDoneBytes, speed) << 16 | FilePercent(fileDoneBytes, fileTotal);
        // The speed is attached at most once every 4 s; the other messages carry only the packed
        // value.
        if (now - lastSpeedTime <= kSpeedInterval) {
            const std::vector<uint8_t> payload = channel::PackProgress(packed);
            SendData(kMsgFileProgress, payload.data(), static_cast<int>(payload.size()), false);
        } else {
            lastSpeed = speed;
            const std::vector<uint8_t> payload = channel::PackProgress(packed, SpeedField(speed));
            SendData(kMsgFileProgressSpeed, payload.data(), static_cast<int>(payload.size()), false);
            lastSpeedTime = now;
        }
    } else {
        // Job mode packs the remaining seconds from bit 16 up, the job percent in bits 8 to 15 and
        // the file percent in the low byte. For example, 120 s, 37% and 80% give 120 << 16 | 37 <<
        // 8 | 80 = 0x00782550.
        const uint32_t filePercent = FilePercent(fileDoneBytes, fileTotal) & 0xFF;
        const double jobShare = jobTotalBytes > 0 ? doneBytes / jobTotalBytes * 100.0 : 0;
        const uint32_t jobPercent = static_cast<uint32_t>(std::fmin(std::fmax(jobShare, 0), 65535)) & 0xFF;
        // The remaining time is based on remainStartTime, while the speed that is sent uses
        // startTime.
        const double jobRate = Rate(doneBytes, now - remainStartTime);
        const uint32_t packed =
            RemainingField(jobTotalBytes - doneBytes, jobRate) << 16 | jobPercent << 8 | filePercent;
        if (now - lastSpeedTime <= kSpeedInterval) {
            // Job messages without a speed are also held to the 0.1 s gap through lastOverallTime.
            if (now - lastOverallTime <= kTextInterval)
                return;
            const std::vector<uint8_t> payload = channel::PackProgress(packed);
            SendData(kMsgJobProgress, payload.data(), static_cast<int>(payload.size()), false);
            lastOverallTime = now;
        } else {
            const double speed = Rate(doneBytes, now - startTime);
            lastSpeed = speed;
            const std::vector<uint8_t> payload = channel::PackProgress(packed, SpeedField(speed));
            SendData(kMsgJobProgressSpeed, payload.data(), static_cast<int>(payload.size()), false);
            lastSpeedTime = now;
        }
    }
    lastProgressTime = now;
}

// A non-zero segment adds count to doneBytes, sends the running total and clears doneBytes after
// the send. Segment 0 sends count itself, or 100 when count is not positive.
void CPortComm::SendStepProgress(int count, uint32_t segment) {
    const bool accumulate = segment != 0;
    double value;
    if (accumulate) {
        if (count > 0)
            doneBytes += count;
        value = doneBytes;
    } else {
        value = count > 0 ? count : 100.0;
    }
    const double now = Now();
    // A count of -1 always sends, skipping the 0.5 s gap.
    if (count != -1 && now - lastProgressTime <= kProgressInterval)
        return;
    const std::vector<uint8_t> payload = channel::PackStep(segment, value);
    SendData(kMsgStepProgress, payload.data(), static_cast<int>(payload.size()), false);
    lastProgressTime = now;
    if (accumulate)
        doneBytes = 0;
}

// The header and payload are joined in one buffer and written with WriteFully. The length in the
// header is 0 when payload is null, matching the bytes that follow. WriteAnswerFor calls this
// under answerLock.
void CPortComm::WriteAnswer(unsigned code, unsigned length, const void* payload) {
    const int fd = answerPipe[1];
    if (fd <= 0) {
        TracePipeFault("no pipe for the answer", 8, 0);
        return;
    }
    std::vector<uint8_t> record(8);
    const uint32_t header[2] = {code, payload ? length : 0};
    std::memcpy(record.data(), header, sizeof header);
    if (payload && length > 0)
        record.insert(record.end(), static_cast<const uint8_t*>(payload),
                      static_cast<const uint8_t*>(payload) + length);
    if (!WriteFully(fd, record.data(), record.size()))
        TracePipeFault("writing the answer", static_cast<uint32_t>(record.size()), -1);
}
