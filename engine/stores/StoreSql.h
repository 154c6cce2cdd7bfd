#pragma once
// Statements of the client-side stores. Every value reaches SQLite as a bound parameter, never as text
// pasted into the statement, so names and paths with quotes, backquotes or any other bytes are stored as
// they are. A statement that meets a busy or locked store is tried again (kStoreBusyAttempts tries,
// kStoreBusyWaitMs apart); the wait and the clock go through hooks that tests replace.

#include "platform/cf/MacTypes.h"

#include <ctime>
#include <functional>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <variant>
#include <vector>

// One bound value: SQL NULL, a 64-bit integer or a text.
using StoreValue = std::variant<std::monostate, SInt64, std::string>;
using StoreValues = std::vector<StoreValue>;

// Rows of a query result, every column as SQLite's text of the value; SQL NULL is nullopt. No header row.
using StoreRow = std::vector<std::optional<std::string>>;
using StoreTable = std::vector<StoreRow>;

// Prepares sql on db and binds values to its parameters in order. The SQLite result; *statement is NULL
// unless it is SQLITE_OK.
int PrepareBoundStatement(sqlite3* db, const char* sql, const StoreValues& values, sqlite3_stmt** statement);

// Runs one statement to its end, again while the store answers busy or locked. SQLITE_OK when it ran, else
// the last SQLite result; -1 for a NULL handle.
int SqlExecRetry(sqlite3* db, const char* sql, const StoreValues& values = {});

// Runs a query with the same retry rule and collects its rows into *table (may be NULL). True when it ran
// and gave at least one row; false for a NULL handle.
bool SqlGetTableRetry(sqlite3* db, const char* sql, const StoreValues& values, StoreTable* table);

// Steps a statement, again after a wait while the store answers busy or locked; the last result.
int StepStatementRetry(sqlite3_stmt* statement);

// Waits between tries; the real one sleeps. A test hook sees how often the stores waited and can end the
// other connection's lock meanwhile. An empty function restores the real wait.
void SetStoreSleepHook(std::function<void(int milliseconds)> hook);
void StoreSleep(int milliseconds);

// Seconds since 1970 for time stamps and the age purge; an empty function restores time(nullptr).
void SetStoreClockHook(std::function<time_t()> hook);
time_t StoreNow();

// One line on standard error: a store could not be opened or used, so the failure is not silent even
// though callers carry on as if nothing had been found.
void LogStoreFailure(const char* what, const std::string& path, const char* reason);
