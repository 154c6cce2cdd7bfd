#pragma once
// The offline listing cache: the raw text of remote folder listings kept on disk, so a folder can be shown
// again without asking the server and links need not be resolved twice. Every listing (and every listing's
// link-resolution file) is one file of mode 0600 in <Caches>/Kestrow/Offline (mode 0700); the SQLite index
// "offline.Index" there maps (server, user, path) to the file names. Every value reaches SQLite as a bound
// parameter, so folder names holding quotes are stored and found as they are.
//
// One object per client, used from that client's worker thread only; several objects share the index and
// rely on SQLite's locking plus the retries below. Failures are never shown: an index that cannot be opened
// turns every lookup into a miss and every commit into a no-op on the index.

#include "engine/stores/StoreSql.h"
#include "foundation/strings/XString.h"

#include <cstdint>
#include <cstdio>
#include <sqlite3.h>
#include <string>

class DBOfflineBrowser {
public:
    DBOfflineBrowser() = default;
    ~DBOfflineBrowser();
    DBOfflineBrowser(const DBOfflineBrowser&) = delete;
    DBOfflineBrowser& operator=(const DBOfflineBrowser&) = delete;

    // Makes the cache folder when missing and opens the index. True once the folder exists, whether or not
    // the index could be opened.
    bool OpenDatabase();
    // A statement run to its end, tried again while the index is busy or locked. False without an index.
    bool ExecRetry(const char* sql, const StoreValues& values = {});
    // The current statement (at most one) is finalised and replaced.
    bool Prepare(const char* sql, const StoreValues& values = {});
    // 1 a row is current, 0 done (finalised), -1 an error or busy three times (finalised) or no statement.
    int Step();
    bool QueryRow(const char* sql, const StoreValues& values = {});
    int FinishStatement();

    // The full path of the cached file of (server, user, path) and kind (0 listing, 1 link file), or "".
    // Remembers server, user and path (without a trailing "/") for the commits that follow.
    XString FindListing(const char* server, const char* user, const char* path, int link);
    FILE* OpenListing(const char* server, const char* user, const char* path);
    FILE* CreateListing();
    void CommitListing(FILE* file);
    // Drops the listing being written or read, and the folder's link file with it.
    void DiscardListing(FILE* file);
    // After a change to a remote folder: its cached files are removed so it is listed anew.
    bool RemoveFolderListing(const char* server, const char* user, const char* path);
    void ExpireOldListings(bool shortLimit);
    FILE* OpenLinkListing(const char* server, const char* user, const char* path, bool forUpdate);
    FILE* CreateLinkListing();
    void CommitLinkListing(FILE* file);
    // A new empty file of mode 0600 in the cache folder; its full path, or "" when it cannot be made.
    std::string MakeTempName();

    // Read by the tests.
    const XString& FolderPath() const { return folderPath; }
    sqlite3* Handle() const { return db; }

private:
    bool EnsureOpen();
    void CloseDatabase();
    // Looks up the current (server, user) row, inserting it when absent; false when neither works.
    bool EnsureServerId();
    void RemoveCachedFile(const std::string& name);
    // Rows of the current folder of that kind go, with their files (keptFile excepted).
    void DropRows(int link, const std::string& keptFile);
    // A new row for the current folder, replacing any older one of that kind; its id, or -1.
    int64_t InsertRow(int link, const std::string& fileName);
    // Points a row at a new file; the file it named before is removed.
    void UpdateRow(int64_t rowId, int link, const std::string& fileName);
    bool ReadSingleText(const char* sql, const StoreValues& values, std::string* text);

    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    XString folderPath{""}; // with a trailing "/"
    XString listingName{""};
    XString linkName{""};
    int64_t serverId = -1;
    int64_t folderRowId = -1;
    int64_t linkRowId = -1;
    XString server{""};
    XString user{""};
    XString path{""};
};
