#pragma once
// Log lines of the SFTP core. A line goes to the sink of the session that the calling thread works for (set
// with SftpLogScope while that session's operation runs), so two sessions on two threads never see each
// other's lines and nothing of the core reaches the process's standard error; with no session set the line
// goes to standard error. Lines above the threshold are dropped; lines of errors and connection errors carry
// their level's word, which is what the session scans for.

#include <cstdarg>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class SftpLogSink {
public:
    void Push(std::string line);
    // Every line written so far, oldest first; the sink is empty afterwards.
    std::vector<std::string> Take();
    bool Empty();

private:
    std::mutex mutex;
    std::deque<std::string> lines;
};

// Makes sink the calling thread's session sink for the scope's life; the one set before comes back after.
class SftpLogScope {
public:
    explicit SftpLogScope(SftpLogSink* sink);
    ~SftpLogScope();
    SftpLogScope(const SftpLogScope&) = delete;
    SftpLogScope& operator=(const SftpLogScope&) = delete;

private:
    SftpLogSink* previous;
};

SftpLogSink* SftpCurrentLogSink();

// The word put before a message of that level; nullptr for the levels without one.
const char* SftpLogWord(int level);

// The level above which lines are dropped, for every session; the request traces of a transfer need 8.
void SftpSetLogThreshold(int level);
int SftpLogThreshold();

void SftpLogV(int level, const char* format, va_list args);
void SftpLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One function per level. Level 1 is only a word: nothing in the core ends the process.
void SftpLogFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SftpLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SftpLogConnectionError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SftpLogPlain(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SftpLogVerbose(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SftpLogDebug1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SftpLogDebug2(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SftpLogDebug3(const char* format, ...) __attribute__((format(printf, 1, 2)));
