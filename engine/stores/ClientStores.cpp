/*
 * Manages a client's SQLite handles, one per store, and the client's single prepared query. A
 * query is prepared on one store, stepped with retries while the database is busy, and finalized
 * when it runs out of rows, fails or is replaced by a new prepare. The query is finalized before
 * any handle is closed, because SQLite does not close a connection that still has an unfinalized
 * statement.
 */
#include "engine/stores/ClientStores.h"

#include "engine/stores/ResumeStore.h"

ClientStores::~ClientStores() {
    DropQueryOn(this, nullptr);
    for (sqlite3*& handle : db) {
        if (handle != nullptr)
            sqlite3_close(handle);
        handle = nullptr;
    }
}

// A null db drops the query whichever store it runs on; otherwise the query is dropped only when
// the statement belongs to that handle.
void DropQueryOn(ClientStores* client, sqlite3* db) {
    if (client->query == nullptr)
        return;
    if (db == nullptr || sqlite3_db_handle(client->query) == db) {
        sqlite3_finalize(client->query);
        client->query = nullptr;
    }
}

void CloseClientStores(ClientStores* client, bool keepResumeStore) {
    if (client == nullptr)
        return;
    DropQueryOn(client, nullptr);
    if (!keepResumeStore)
        CloseAndDeleteResumeDB(client);
    // The sync store is given to DeleteDBFile with its path and then forgotten; the segments store
    // is only closed, and its path is kept.
    DeleteDBFile(client->db[kSyncStore], client->paths[kSyncStore]);
    client->db[kSyncStore] = nullptr;
    client->paths[kSyncStore] = "";
    if (client->db[kSegmentsStore] != nullptr)
        sqlite3_close(client->db[kSegmentsStore]);
    client->db[kSegmentsStore] = nullptr;
}

bool PrepareStoreQuery(ClientStores* client, int storeIndex, const char* sql, const StoreValues& values) {
    // Any previous query is finalized even when this prepare then fails, so a failed call leaves
    // no query open.
    FinishQuery(client);
    if (storeIndex < 0 || storeIndex >= kStoreCount || client->db[storeIndex] == nullptr)
        return false;
    sqlite3_stmt* statement = nullptr;
    if (PrepareBoundStatement(client->db[storeIndex], sql, values, &statement) != SQLITE_OK)
        return false;
    client->query = statement;
    return true;
}

int StepStoreQuery(ClientStores* client) {
    if (client->query == nullptr)
        return -1;
    int rc = SQLITE_BUSY;
    // A busy or locked step resets the statement and waits kStoreBusyWaitMs before the next try;
    // once kStoreBusyAttempts tries have failed, the call returns -1 without finishing the query.
    for (int attempt = 1; attempt <= kStoreBusyAttempts; ++attempt) {
        rc = sqlite3_step(client->query);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
            break;
        sqlite3_reset(client->query);
        if (attempt == kStoreBusyAttempts)
            return -1;
        StoreSleep(kStoreBusyWaitMs);
    }
    // On 1 the statement stays open so the row's columns can be read; done and errors finalize it,
    // so a further step returns -1.
    if (rc == SQLITE_ROW)
        return 1;
    FinishQuery(client);
    return rc == SQLITE_DONE ? 0 : -1;
}

bool QueryHasRow(ClientStores* client, int storeIndex, const char* sql, const StoreValues& values) {
    if (storeIndex == kResumeStore)
        GetResumeDB(client, true);
    // On a row the statement stays in client->query for the caller to read and finish.
    return PrepareStoreQuery(client, storeIndex, sql, values) && StepStoreQuery(client) == 1;
}

// Returns 0 when no query is open; otherwise it returns finalize's result, which repeats the error
// of the last failed step.
int FinishQuery(ClientStores* client) {
    if (client->query == nullptr)
        return 0;
    const int rc = sqlite3_finalize(client->query);
    client->query = nullptr;
    return rc;
}
