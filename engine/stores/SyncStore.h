#pragma once
// The synchronisation scratch store of one client: what a folder-synchronisation walk finds (folders and
// files of both sides with the reason each differs, the names listed on the server), the run's parameters
// and the actions to perform. A private SQLite file "synchro.XXXXXX" in the store folder; the client's end
// closes it and deletes the file (CloseClientStores). While it is not open every operation does nothing and
// answers its "none" value.

#include "engine/stores/ClientStores.h"
#include "foundation/strings/XString.h"
#include "platform/files/FilesTypes.h"

inline constexpr const char* kSyncStoreSchema[] = {
    "CREATE TABLE FOLDERS(id INTEGER PRIMARY KEY, path, local, because);",
    "CREATE TABLE FILES(id INTEGER PRIMARY KEY, parent, name, fullname, folder, because, folderId, size, "
    "date, "
    "localsize, localdate);",
    "CREATE TABLE OFFLINE(parent, name);",
    "CREATE TABLE SYNSPEC(param, value);",
    "CREATE TABLE ACTIONS(action, remote, local, remsize, remdate);",
};

// A date as one 64-bit value (48 bits of seconds since 1904, 16 bits of fraction); 0 for NULL.
UInt64 SyncDateValue(const UTCDateTime* date);
UTCDateTime SyncDateFromValue(UInt64 value);

// Makes and opens the store when none is open; on failure the synchronisation runs without one.
void OpenSyncStore(ClientStores* client);
void ClearSyncStore(ClientStores* client);

// The new row id; 0 when closed.
SInt64 AddSyncFolder(ClientStores* client, const char* path, const char* local, int because);
// folderValue: 0 for a file, 1 + the number of items inside for a folder. A NULL date is stored as 0.
void AddSyncFile(ClientStores* client, int parent, const char* name, const char* fullname, int folderValue,
                 int because, UInt64 size, const UTCDateTime* date, UInt64 localSize,
                 const UTCDateTime* localDate);
void DeleteSyncFile(ClientStores* client, int parent, const char* name);
// Stores folder + 1 as the folder value.
void UpdateSyncFile(ClientStores* client, int parent, const char* name, UInt64 size, UInt64 localSize,
                    int because, int folderId, int folder);
void AddOfflineEntry(ClientStores* client, int parent, const char* name);

// 0 when none.
SInt64 FindSyncFolderId(ClientStores* client, const char* path);
// Both "" when none.
void GetSyncFolder(ClientStores* client, int id, XString* path, XString* local);
// -1 when none or closed.
int GetSyncFolderParent(ClientStores* client, int folderId);
// The columns name, fullname, size, because, date, localdate, folder, localsize, folderId, id of the files of
// a folder, one row each (no header row); *rows gets their number (0 and an empty table when none).
void GetSyncFolderFiles(ClientStores* client, int parent, StoreTable* table, int* rows);
// A folder without file rows is removed (its FOLDERS row and the FILES rows naming it) and true returned.
// Otherwise false, *allFive (may be NULL) telling whether every file row has difference code 5.
bool CheckSyncFolderDone(ClientStores* client, const char* path, bool* allFive);

void SetSyncSpec(ClientStores* client, const char* param, const char* value);
void SetSyncSpecInt(ClientStores* client, const char* param, int value);
// "" when none.
XString GetSyncSpec(ClientStores* client, const char* param);
// Both texts, or 0 and 0 when either is NULL.
void AddSyncAction(ClientStores* client, int kind, const char* remote, const char* local,
                   const char* remoteSize, const char* remoteDate);

// A statement of the caller's own on this store (the caller finalises it); NULL when closed or malformed.
sqlite3_stmt* PrepareSyncStatement(ClientStores* client, const char* sql, const StoreValues& values = {});
int StepSyncStatement(sqlite3_stmt* statement);
int FinalizeSyncStatement(sqlite3_stmt* statement);
