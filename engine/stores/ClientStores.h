#pragma once
// The stores one protocol client owns: a handle per store (resume information, synchronisation scratch,
// segmented downloads; EStoreIndex), the one current query statement that the query helpers share, and the
// paths of the client's own store files. Used only on the client's worker thread.
//
// The client's destructor calls CloseClientStores; the destructor here only closes what is still open.

#include "engine/EngineConstants.h"
#include "foundation/strings/XString.h"

#include "engine/stores/StoreSql.h"

#include <sqlite3.h>

struct ClientStores {
    ClientStores() = default;
    ClientStores(const ClientStores&) = delete;
    ClientStores& operator=(const ClientStores&) = delete;
    ~ClientStores();

    sqlite3* db[kStoreCount] = {nullptr, nullptr, nullptr};
    sqlite3_stmt* query = nullptr;
    // The resume store's and the synchronisation store's file; "" when there is none. The segmented-download
    // store is the shared "ftp.Segments" and keeps no path here.
    XString paths[kStoreCount] = {XString(""), XString(""), XString("")};
};

// What the client's destructor does with its stores: the resume store is closed and its file deleted
// unless keepResumeStore (the transfer queue's clients keep it for the history); the synchronisation store
// is closed and its file deleted; the segmented-download handle is closed.
void CloseClientStores(ClientStores* client, bool keepResumeStore);

// Finalises the current query statement when it belongs to db (so db can be closed), or always for NULL.
void DropQueryOn(ClientStores* client, sqlite3* db);

// The query helpers of all three stores; the current statement is the client's one slot.
// Finalises the current statement, then prepares sql with its values on the store of that index. False when
// that store is not open or the statement cannot be made.
bool PrepareStoreQuery(ClientStores* client, int storeIndex, const char* sql, const StoreValues& values = {});
// Steps the current statement, again after a wait while the store answers busy or locked (-1 after the
// last try; the statement is kept). 1: a row is current; 0: done, the statement finalised; -1: an error
// (finalised) or no statement.
int StepStoreQuery(ClientStores* client);
// Prepares and steps once; true when a row came, which stays current for reading its columns until
// FinishQuery. The store of that index is opened with creation first when it is the resume store.
bool QueryHasRow(ClientStores* client, int storeIndex, const char* sql, const StoreValues& values = {});
// Finalises the current statement: its result, 0 without one.
int FinishQuery(ClientStores* client);
