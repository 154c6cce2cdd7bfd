/*
 * Formats log lines and delivers them either to the sink set for the calling thread or to standard
 * error. SftpLogScope sets that sink and restores the previous one when it ends, so nested scopes
 * unwind in reverse order. One atomic threshold, shared by every thread, drops lines before any
 * formatting is done. Each sink's deque is guarded by its mutex, so Push, Take and Empty can run
 * from different threads.
 */
#include "protocols/sftp/SftpLog.h"

#include "protocols/sftp/SftpConstants.h"

#include <atomic>
#include <cstdio>

namespace {
// The calling thread's current sink; while it is null, lines go to standard error.
thread_local SftpLogSink* tlsSink = nullptr;
} // namespace

void SftpLogSink::Push(std::string line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::move(line));
}

// Moves every queued line out and then clears the deque, so a line is returned by only one Take.
std::vector<std::string> SftpLogSink::Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out(std::make_move_iterator(lines.begin()),
                                 std::make_move_iterator(lines.end()));
    lines.clear();
    return out;
}

bool SftpLogSink::Empty() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines.empty();
}

// Saves the sink that was set before so the destructor can put it back.
SftpLogScope::SftpLogScope(SftpLogSink* sink) : previous(tlsSink) {
    tlsSink = sink;
}

SftpLogScope::~SftpLogScope() {
    tlsSink = previous;
}

SftpLogSink* SftpCurrentLogSink() {
    return tlsSink;
}

// Plain and verbose lines get no word, and a level not listed here is marked "internal error".
const char* SftpLogWord(int level) {
    switch (level) {
    case kSftpLogFatal:
        return "log1";
    case kSftpLogError:
        return "error";
    case kSftpLogConnection:
        return "connection error";
    case kSftpLogPlain:
    case kSftpLogVerbose:
        return nullptr;
    case kSftpLogDebug1:
        return "debug1";
    case kSftpLogDebug2:
        return "debug2";
    case kSftpLogDebug3:
        return "debug3";
    default:
        return "internal error";
    }
}

namespace {
// A single setting for the whole process, so changing it affects every session at once.
std::atomic<int> gThreshold{kSftpLogThreshold};
} // namespace

void SftpSetLogThreshold(int level) {
    gThreshold.store(level);
}

int SftpLogThreshold() {
    return gThreshold.load();
}

// Puts the level's word in front of the format string itself, so a single vsnprintf builds the
// message. For example, an error with "Couldn't read directory: %s" becomes "error: Couldn't read
// directory: %s", is filled in, and ends with "\r\n". Both buffers cut the text at
// kSftpMaxLogBytes.
void SftpLogV(int level, const char* format, va_list args) {
    // A level numbered above the threshold is dropped before anything is formatted.
    if (level > gThreshold.load(std::memory_order_relaxed))
        return;
    char joined[kSftpMaxLogBytes];
    const char* word = SftpLogWord(level);
    if (word != nullptr) {
        std::snprintf(joined, sizeof joined, "%s: %s", word, format);
        format = joined;
    }
    char message[kSftpMaxLogBytes];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // After joining, the format can be a local buffer rather than a literal, which is why the
    // warning is silenced here.
    std::vsnprintf(message, sizeof message, format, args);
#pragma GCC diagnostic pop
    std::string line(message);
    line += "\r\n";
    if (SftpLogSink* sink = tlsSink)
        sink->Push(std::move(line));
    else
        std::fputs(line.c_str(), stderr);
}

void SftpLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    SftpLogV(level, format, args);
    va_end(args);
}

// Builds one variadic function per level, each passing its arguments to SftpLogV.
#define SFTP_LOG_FUNCTION(name, level)                                                                       \
    void name(const char* format, ...) {                                                                     \
        va_list args;                                                                                        \
        va_start(args, format);                                                                              \
        SftpLogV(level, format, args);                                                                       \
        va_end(args);                                                                                        \
    }

SFTP_LOG_FUNCTION(SftpLogFatal, kSftpLogFatal)
SFTP_LOG_FUNCTION(SftpLogError, kSftpLogError)
SFTP_LOG_FUNCTION(SftpLogConnectionError, kSftpLogConnection)
SFTP_LOG_FUNCTION(SftpLogPlain, kSftpLogPlain)
SFTP_LOG_FUNCTION(SftpLogVerbose, kSftpLogVerbose)
SFTP_LOG_FUNCTION(SftpLogDebug1, kSftpLogDebug1)
SFTP_LOG_FUNCTION(SftpLogDebug2, kSftpLogDebug2)
SFTP_LOG_FUNCTION(SftpLogDebug3, kSftpLogDebug3)
