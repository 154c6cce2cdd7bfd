/*
 * Runs each store statement through PrepareBoundStatement, which binds values as parameters, and
 * RunOnce, which steps it to the end and copies the rows as text. SqlExecRetry and
 * SqlGetTableRetry repeat a whole run while SQLite answers busy or locked, waiting through
 * StoreSleep between tries. The sleep and clock hooks are shared by all threads and guarded by one
 * mutex.
 */
#include "engine/stores/StoreSql.h"

#include "engine/EngineConstants.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

std::mutex gHookMutex;
std::function<void(int)> gSleepHook;
std::function<time_t()> gClockHook;

bool IsBusy(int rc) {
    // SQLITE_LOCKED is retried like SQLITE_BUSY, so a conflict on the same connection also waits.
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

int BindValue(sqlite3_stmt* statement, int index, const StoreValue& value) {
    if (const auto* number = std::get_if<SInt64>(&value))
        return sqlite3_bind_int64(statement, index, *number);
    if (const auto* text = std::get_if<std::string>(&value))
        return sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                                 SQLITE_TRANSIENT);
    return sqlite3_bind_null(statement, index);
}

// One run of the statement: SQLITE_OK when it ended, the failing result otherwise.
int RunOnce(sqlite3* db, const char* sql, const StoreValues& values, StoreTable* table) {
    sqlite3_stmt* statement = nullptr;
    int rc = PrepareBoundStatement(db, sql, values, &statement);
    if (rc != SQLITE_OK)
        return rc;
    StoreTable rows;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        if (table == nullptr)
            continue;
        StoreRow row;
        const int columns = sqlite3_column_count(statement);
        for (int c = 0; c < columns; ++c) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
            if (text == nullptr)
                row.emplace_back(std::nullopt);
            else
                row.emplace_back(std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, c))));
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    // Rows are moved out only when the run reached SQLITE_DONE, so a run that fails partway leaves
    // *table untouched.
    if (rc != SQLITE_DONE)
        return rc;
    if (table != nullptr)
        *table = std::move(rows);
    return SQLITE_OK;
}

} // namespace

int PrepareBoundStatement(sqlite3* db, const char* sql, const StoreValues& values, sqlite3_stmt** statement) {
    *statement = nullptr;
    sqlite3_stmt* made = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &made, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(made);
        return rc;
    }
    // An empty or comment-only text prepares to no statement; text after the first statement is
    // ignored.
    if (made == nullptr)
        return SQLITE_MISUSE; // no statement in the text
    for (size_t i = 0; i < values.size(); ++i) {
        rc = BindValue(made, static_cast<int>(i + 1), values[i]);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(made);
            return rc;
        }
    }
    *statement = made;
    return SQLITE_OK;
}

int SqlExecRetry(sqlite3* db, const char* sql, const StoreValues& values) {
    if (db == nullptr)
        return -1;
    int rc = SQLITE_OK;
    // Each try prepares the statement again. With 3 tries that all answer busy, there are 2 waits
    // and SQLITE_BUSY is returned, with no wait after the last try.
    for (int attempt = 1; attempt <= kStoreBusyAttempts; ++attempt) {
        rc = RunOnce(db, sql, values, nullptr);
        if (!IsBusy(rc) || attempt == kStoreBusyAttempts)
            break;
        StoreSleep(kStoreBusyWaitMs);
    }
    return rc;
}

bool SqlGetTableRetry(sqlite3* db, const char* sql, const StoreValues& values, StoreTable* table) {
    if (db == nullptr)
        return false;
    StoreTable rows;
    int rc = SQLITE_OK;
    for (int attempt = 1; attempt <= kStoreBusyAttempts; ++attempt) {
        rc = RunOnce(db, sql, values, &rows);
        if (!IsBusy(rc) || attempt == kStoreBusyAttempts)
            break;
        StoreSleep(kStoreBusyWaitMs);
    }
    const bool found = rc == SQLITE_OK && !rows.empty();
    if (table != nullptr)
        *table = rc == SQLITE_OK ? std::move(rows) : StoreTable{};
    return found;
}

int StepStatementRetry(sqlite3_stmt* statement) {
    int rc = SQLITE_MISUSE;
    for (int attempt = 1; attempt <= kStoreBusyAttempts; ++attempt) {
        rc = sqlite3_step(statement);
        if (!IsBusy(rc) || attempt == kStoreBusyAttempts)
            break;
        // The reset starts the statement over and keeps its bindings, so the next step runs it
        // again from the beginning.
        sqlite3_reset(statement);
        StoreSleep(kStoreBusyWaitMs);
    }
    return rc;
}

void SetStoreSleepHook(std::function<void(int)> hook) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    gSleepHook = std::move(hook);
}

void StoreSleep(int milliseconds) {
    std::function<void(int)> hook;
    {
        std::lock_guard<std::mutex> lock(gHookMutex);
        // The hook is copied under the lock and called outside it, so a hook that sleeps or calls
        // a setter does not hold up or deadlock other threads.
        hook = gSleepHook;
    }
    if (hook)
        hook(milliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SetStoreClockHook(std::function<time_t()> hook) {
    std::lock_guard<std::mutex> lock(gHookMutex);
    gClockHook = std::move(hook);
}

time_t StoreNow() {
    std::function<time_t()> hook;
    {
        std::lock_guard<std::mutex> lock(gHookMutex);
        hook = gClockHook;
    }
    return hook ? hook() : time(nullptr);
}

void LogStoreFailure(const char* what, const std::string& path, const char* reason) {
    // A NULL reason is printed as "failed".
    std::fprintf(stderr, "Kestrow store: %s \"%s\": %s\n", what, path.c_str(), reason ? reason : "failed");
}
