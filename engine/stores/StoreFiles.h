#pragma once
// Where the client-side stores live and how their files are made: <Caches>/Kestrow/KESTROWDB, folders of
// mode 0700 and files of mode 0600 (rows may hold a server record with its password). Per-client files get
// unique names made with mkstemp under their prefix.

#include "foundation/strings/XString.h"

#include <sqlite3.h>
#include <string>

// The store folder's path, whether or not it exists; "" when the Caches folder is not known.
XString GetStoreFolder();

// Makes the Caches folder, "Kestrow" and "KESTROWDB" where they are missing (mode 0700) and returns the store
// folder's path; "" (and a log line) when that fails.
std::string MakeStoreFolder();

// A new empty file "<folder>/<prefix>XXXXXX" of mode 0600 (mkstemp); "" when it cannot be made.
std::string CreateUniqueStoreFile(const std::string& folder, const char* prefix);

// Opens the SQLite file at path into *db (NULL on failure, with a log line). With create, a missing file is
// made with mode 0600 first; without, a missing file is a failure. An existing file of ours is set to 0600.
bool OpenStoreFile(const std::string& path, bool create, sqlite3** db);

// The path of a store with a fixed name in the store folder; "" when the Caches folder is not known.
std::string StoreFilePath(const char* name);
