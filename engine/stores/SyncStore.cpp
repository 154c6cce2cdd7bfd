/*
 * Keeps one client's synchronisation scratch store in an SQLite file. Opening makes a uniquely
 * named file, records its path and creates the tables. Every other call reaches the handle through
 * Store and does nothing, or answers its none value, while that handle is NULL. Writes go through
 * Change, which ignores their result, and reads go through SqlGetTableRetry and take the first row
 * and column of the answer. Dates are packed into single integers so each fits one column, and
 * callers that step rows themselves get a prepared statement that they must finalise.
 */
#include "engine/stores/SyncStore.h"

#include "engine/stores/StoreFiles.h"

#include <cstdlib>
#include <string>

namespace {

// The handle is NULL until OpenSyncStore succeeds; every accessor below checks it or passes it on.
sqlite3* Store(ClientStores* client) {
    return client->db[kSyncStore];
}

// NULL texts are bound as empty strings rather than as SQL NULL.
std::string Text(const char* text) {
    return text ? text : "";
}

// Runs a change; its errors are of no consequence to the walk.
void Change(ClientStores* client, const char* sql, const StoreValues& values) {
    if (Store(client) != nullptr)
        SqlExecRetry(Store(client), sql, values);
}

// The difference code that CheckSyncFolderDone looks for in every file row.
constexpr int kBecauseAllFive = 5;

// Parses a column as a base-10 integer; an absent (NULL) column and text with no leading digits
// both give 0.
SInt64 Number(const std::optional<std::string>& text) {
    return text ? std::strtoll(text->c_str(), nullptr, 10) : 0;
}

} // namespace

UInt64 SyncDateValue(const UTCDateTime* date) {
    if (date == nullptr)
        return 0;
    // Puts the 16 high bits of seconds into bits 48-63, the 32 low bits into bits 16-47 and the
    // fraction into bits 0-15; for example highSeconds 0, lowSeconds 1 and fraction 0x8000 give
    // 0x18000.
    return (static_cast<UInt64>(date->highSeconds) << 48) | (static_cast<UInt64>(date->lowSeconds) << 16) |
           date->fraction;
}

UTCDateTime SyncDateFromValue(UInt64 value) {
    UTCDateTime date{};
    // Undoes SyncDateValue: each cast keeps only the width of its field, so lowSeconds takes bits
    // 16-47 of the value.
    date.highSeconds = static_cast<UInt16>(value >> 48);
    date.lowSeconds = static_cast<UInt32>(value >> 16);
    date.fraction = static_cast<UInt16>(value);
    return date;
}

void OpenSyncStore(ClientStores* client) {
    if (Store(client) != nullptr)
        return;
    // A fresh unique name on every open; an empty path means the file could not be made, and the
    // store stays closed.
    const std::string path = CreateUniqueStoreFile(MakeStoreFolder(), kSyncStorePrefix);
    if (path.empty())
        return;
    // The path is recorded before the open is tried, so it is set even when opening fails.
    client->paths[kSyncStore] = path.c_str();
    sqlite3* db = nullptr;
    if (!OpenStoreFile(path, false, &db))
        return;
    client->db[kSyncStore] = db;
    // The tables are created on every successful open; the file was just made, so none exists yet.
    for (const char* create : kSyncStoreSchema)
        SqlExecRetry(db, create);
}

void ClearSyncStore(ClientStores* client) {
    // Empties FILES, FOLDERS, SYNSPEC and ACTIONS, one statement each; the store itself stays
    // open.
    for (const char* sql :
         {"delete from FILES;", "delete from FOLDERS;", "delete from SYNSPEC;", "delete from ACTIONS;"})
        Change(client, sql, {});
}

SInt64 AddSyncFolder(ClientStores* client, const char* path, const char* local, int because) {
    sqlite3* db = Store(client);
    if (db == nullptr)
        return 0;
    // The NULL id lets SQLite assign the row id, which sqlite3_last_insert_rowid then answers; a
    // failed insert gives 0, which callers read as no folder.
    if (SqlExecRetry(db, "insert into FOLDERS values(NULL, ?, ?, ?);",
                     {Text(path), Text(local), SInt64(because)}) != SQLITE_OK)
        return 0;
    return sqlite3_last_insert_rowid(db);
}

void AddSyncFile(ClientStores* client, int parent, const char* name, const char* fullname, int folderValue,
                 int because, UInt64 size, const UTCDateTime* date, UInt64 localSize,
                 const UTCDateTime* localDate) {
    // The literal 0 fills folderId, which UpdateSyncFile sets later when a folder row learns its
    // child folder's id; sizes and packed dates are bound as signed 64-bit values.
    Change(client, "insert into FILES values(NULL, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?)",
           {SInt64(parent), Text(name), Text(fullname), SInt64(folderValue), SInt64(because),
            static_cast<SInt64>(size), static_cast<SInt64>(SyncDateValue(date)),
            static_cast<SInt64>(localSize), static_cast<SInt64>(SyncDateValue(localDate))});
}

void DeleteSyncFile(ClientStores* client, int parent, const char* name) {
    Change(client, "delete from FILES where parent=? and name=?;", {SInt64(parent), Text(name)});
}

void UpdateSyncFile(ClientStores* client, int parent, const char* name, UInt64 size, UInt64 localSize,
                    int because, int folderId, int folder) {
    // Adds 1 to folder, so a folder with 3 file rows is stored as 4, the encoding AddSyncFile
    // takes; a plain 0 becomes 1.
    Change(client,
           "update FILES set size=?,localsize=?,because=?,folderId=?,folder=? where parent=? and name=?;",
           {static_cast<SInt64>(size), static_cast<SInt64>(localSize), SInt64(because), SInt64(folderId),
            SInt64(folder) + 1, SInt64(parent), Text(name)});
}

void AddOfflineEntry(ClientStores* client, int parent, const char* name) {
    Change(client, "insert into OFFLINE values(?, ?)", {SInt64(parent), Text(name)});
}

SInt64 FindSyncFolderId(ClientStores* client, const char* path) {
    StoreTable table;
    // A true answer is taken to hold at least one row, and a NULL first column counts as none;
    // with duplicate paths the first row wins.
    if (!SqlGetTableRetry(Store(client), "select id from FOLDERS where path = ?;", {Text(path)}, &table) ||
        !table[0][0])
        return 0;
    return Number(table[0][0]);
}

void GetSyncFolder(ClientStores* client, int id, XString* path, XString* local) {
    StoreTable table;
    const bool found =
        SqlGetTableRetry(Store(client), "select path,local from FOLDERS where id = ?;", {SInt64(id)}, &table);
    // Each output is written even when nothing is found, so a caller never keeps an earlier value.
    if (path != nullptr)
        *path = found && table[0][0] ? table[0][0]->c_str() : "";
    if (local != nullptr)
        *local = found && table[0][1] ? table[0][1]->c_str() : "";
}

int GetSyncFolderParent(ClientStores* client, int folderId) {
    StoreTable table;
    // Finds the FILES row whose folderId points at this folder and answers that row's parent, the
    // id of the folder that lists it.
    if (!SqlGetTableRetry(Store(client), "select parent from FILES where folderId = ?;", {SInt64(folderId)},
                          &table) ||
        !table[0][0])
        return -1;
    return static_cast<int>(Number(table[0][0]));
}

void GetSyncFolderFiles(ClientStores* client, int parent, StoreTable* table, int* rows) {
    StoreTable found;
    // The query's answer is not checked; the row count is taken from whatever the table holds.
    SqlGetTableRetry(
        Store(client),
        "select name,fullname,size,because,date,localdate,folder,localsize,folderId,id from FILES "
        "where parent = ?;",
        {SInt64(parent)}, &found);
    if (rows != nullptr)
        *rows = static_cast<int>(found.size());
    if (table != nullptr)
        *table = std::move(found);
}

bool CheckSyncFolderDone(ClientStores* client, const char* path, bool* allFive) {
    const SInt64 id = FindSyncFolderId(client, path);
    if (id == 0)
        return false;
    StoreTable table;
    // A false answer is taken as a folder with no file rows. The folder's own entry in its parent
    // (the FILES row whose fullname is the path) and its FOLDERS row are then deleted.
    if (!SqlGetTableRetry(Store(client), "select because from FILES where parent = ?;", {id}, &table)) {
        Change(client, "delete from FILES where fullname = ?;", {Text(path)});
        Change(client, "delete from FOLDERS where path = ?;", {Text(path)});
        return true;
    }
    bool five = true;
    // A NULL or non-numeric because column also clears five, and every row is checked rather than
    // stopping at the first mismatch.
    for (const StoreRow& row : table)
        if (!row[0] || Number(row[0]) != kBecauseAllFive)
            five = false;
    if (allFive != nullptr)
        *allFive = five;
    return false;
}

void SetSyncSpec(ClientStores* client, const char* param, const char* value) {
    // Each call inserts a new row; a repeated param is not replaced, and GetSyncSpec answers the
    // first row found.
    Change(client, "insert into SYNSPEC values(?, ?)", {Text(param), Text(value)});
}

void SetSyncSpecInt(ClientStores* client, const char* param, int value) {
    SetSyncSpec(client, param, std::to_string(value).c_str());
}

XString GetSyncSpec(ClientStores* client, const char* param) {
    StoreTable table;
    if (!SqlGetTableRetry(Store(client), "select value from SYNSPEC where param = ?;", {Text(param)},
                          &table) ||
        !table[0][0])
        return XString("");
    return XString(table[0][0]->c_str());
}

void AddSyncAction(ClientStores* client, int kind, const char* remote, const char* local,
                   const char* remoteSize, const char* remoteDate) {
    // The two texts are stored only when both are present; otherwise remsize and remdate hold 0.
    if (remoteSize != nullptr && remoteDate != nullptr)
        Change(client, "insert into ACTIONS values(?, ?, ?, ?, ?)",
               {SInt64(kind), Text(remote), Text(local), Text(remoteSize), Text(remoteDate)});
    else
        Change(client, "insert into ACTIONS values(?, ?, ?, 0, 0)",
               {SInt64(kind), Text(remote), Text(local)});
}

sqlite3_stmt* PrepareSyncStatement(ClientStores* client, const char* sql, const StoreValues& values) {
    sqlite3_stmt* statement = nullptr;
    // NULL both when the store is closed and when preparing or binding fails.
    if (Store(client) == nullptr ||
        PrepareBoundStatement(Store(client), sql, values, &statement) != SQLITE_OK)
        return nullptr;
    return statement;
}

// Thin wrappers, so callers step and finalise without touching the handle; the sqlite3 result
// codes come back unchanged.
int StepSyncStatement(sqlite3_stmt* statement) {
    return sqlite3_step(statement);
}

int FinalizeSyncStatement(sqlite3_stmt* statement) {
    return sqlite3_finalize(statement);
}
