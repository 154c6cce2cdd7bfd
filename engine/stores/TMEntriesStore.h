#pragma once
// "tm.Entries" in the store folder, table TM_ITEMS, named for the transfer manager's queue entries. Nothing
// reads or writes its rows yet; it can be opened (and given its table) and deleted.

#include <sqlite3.h>

inline constexpr const char* kTMItemsSchema = "CREATE TABLE TM_ITEMS(id INTEGER PRIMARY KEY, item);";

// The open store, owned by the caller, who closes it; NULL when it cannot be opened. With create the store
// folder and the file are made when missing and the table is made (an existing one is kept).
sqlite3* OpenTMEntriesDB(bool create);
// Deletes the file when it is there.
void DeleteTMEntriesDB();
