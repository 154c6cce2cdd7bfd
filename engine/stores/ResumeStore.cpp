/*
 * Keeps a per-client SQLite table RESUME_INFO that holds, for each local path, an ok state, a
 * size, a folder flag and the sent size and time, in a file meant to last only as long as its
 * client or task. The file's path in client->paths and its open handle in client->db are handled
 * separately. SetResumeDBPath and AdoptResumeDB choose a file without opening it, EnsureResumeDB
 * and GetResumeDB open it on first use, and DetachResumeDB hands the path over without deleting
 * the file. Lookups run through the client's shared query statement (QueryHasRow, then columns of
 * client->query, then FinishQuery), while writes go through SqlExecRetry. UpdateLastResumeItem
 * relies on the connection's last inserted row, so it must follow AddResumeItem with no other
 * insert in between.
 */
#include "engine/stores/ResumeStore.h"

#include "engine/stores/StoreFiles.h"
#include "foundation/FoundationConstants.h"
#include "foundation/files/FileNames.h"
#include "platform/files/FileRefs.h"

#include <string>
#include <unistd.h>

namespace {

// The row path of folder and name, with the in-place changes of folder that callers rely on.
std::string ResumePath(XString* folder, const char* name) {
    // A null name counts as empty. With folder "/a/b" and name "c/", the folder becomes "/a/b/"
    // and the row path is "/a/b/c"; with an empty name, the row path is the folder after
    // RemoveTrailingSlash.
    std::string item = name ? name : "";
    if (!item.empty()) {
        if (!folder->EndsWithSlash())
            *folder += "/";
        if (item.size() > 1 && item.back() == '/')
            item.pop_back();
    } else {
        folder->RemoveTrailingSlash(kPathStyleUnix);
    }
    return std::string(folder->Text() ? folder->Text() : "") + item;
}

sqlite3* Store(ClientStores* client) {
    return client->db[kResumeStore];
}

// True only for a non-null ref with a path for which FSGetCatalogInfo reports no error.
bool ExistingPath(const FSRef* ref, std::string* path) {
    if (ref == nullptr || ref->path.empty() || FSGetCatalogInfo(ref, nullptr) != noErr)
        return false;
    *path = ref->path;
    return true;
}

// A store file written before the sent-state columns existed gets them; its rows keep working without them.
void AddSentColumns(sqlite3* db) {
    // Preparing a select that names the two columns fails exactly when they are missing; "limit 0"
    // reads nothing, and finalising a null statement does nothing.
    sqlite3_stmt* probe = nullptr;
    if (sqlite3_prepare_v2(db, "select sentsize, senttime from RESUME_INFO limit 0;", -1, &probe, nullptr) ==
        SQLITE_OK) {
        sqlite3_finalize(probe);
        return;
    }
    sqlite3_finalize(probe);
    SqlExecRetry(db, "ALTER TABLE RESUME_INFO ADD COLUMN sentsize;");
    SqlExecRetry(db, "ALTER TABLE RESUME_INFO ADD COLUMN senttime;");
}

SInt64 TimeValue(const UTCDateTime& time) {
    // Inverse of the unpacking in GetResumeSentState: highSeconds 0, lowSeconds 1 and fraction 2
    // pack to 65538.
    return (static_cast<SInt64>(time.highSeconds) << 48) | (static_cast<SInt64>(time.lowSeconds) << 16) |
           time.fraction;
}

// The store lives only as long as this program: it is deleted with its client or task and never read after
// a restart. The journal keeps each change whole if the program dies; waiting for the disk on every change
// would only guard against a system crash, after which nothing reads the store, and would make each file's
// start and end wait for whatever else the disk has to write (a large file just arrived, for one).
void SkipDiskWaits(sqlite3* db) {
    SqlExecRetry(db, "PRAGMA synchronous=OFF;");
}

} // namespace

// Any current file is closed and deleted first. A null name leaves no path; a non-empty name is
// recorded but not opened; "" makes a new unique empty file now, which EnsureResumeDB opens later.
void SetResumeDBPath(ClientStores* client, const char* name) {
    CloseAndDeleteResumeDB(client);
    if (name == nullptr)
        return;
    if (*name != 0) {
        client->paths[kResumeStore] = name;
        return;
    }
    const std::string folder = MakeStoreFolder();
    client->paths[kResumeStore] = CreateUniqueStoreFile(folder, kResumeStorePrefix).c_str();
}

// With create, path names the folder in which a unique file is made; without it, path is the file
// itself. The path is recorded even when the open fails.
void OpenResumeDB(ClientStores* client, const char* path, bool create) {
    CloseResumeDB(client);
    if (path == nullptr)
        return;
    std::string file = path;
    if (create) {
        file = CreateUniqueStoreFile(path, kResumeStorePrefix);
        if (file.empty())
            return;
    }
    client->paths[kResumeStore] = file.c_str();
    sqlite3* db = nullptr;
    if (!OpenStoreFile(file, create, &db))
        return;
    client->db[kResumeStore] = db;
    SkipDiskWaits(db);
    // A new file gets the table; an existing one only gains the sent columns when it lacks them.
    if (create)
        SqlExecRetry(db, kResumeInfoSchema);
    else
        AddSentColumns(db);
}

// A recorded path is opened without creation; with no path, a new file is made in the store folder
// only when create is true, and otherwise the store stays closed.
void EnsureResumeDB(ClientStores* client, bool create) {
    if (Store(client) != nullptr)
        return;
    const XString& kept = client->paths[kResumeStore];
    if (!kept.IsEmpty()) {
        sqlite3* db = nullptr;
        if (OpenStoreFile(kept.Text(), false, &db)) {
            client->db[kResumeStore] = db;
            SkipDiskWaits(db);
            // A path set by SetResumeDBPath("") names a new empty file that has no table yet.
            SqlExecRetry(db, kResumeInfoSchema);
            AddSentColumns(db);
        }
        return;
    }
    if (!create)
        return;
    const std::string folder = MakeStoreFolder();
    if (!folder.empty())
        OpenResumeDB(client, folder.c_str(), true);
}

sqlite3* GetResumeDB(ClientStores* client, bool create) {
    if (Store(client) == nullptr)
        EnsureResumeDB(client, create);
    return Store(client);
}

int CloseResumeDB(ClientStores* client) {
    sqlite3* db = Store(client);
    if (db == nullptr)
        return 0;
    // The shared query statement is finalised first when it belongs to this handle, since an open
    // statement would make sqlite3_close refuse.
    DropQueryOn(client, db);
    client->db[kResumeStore] = nullptr;
    return sqlite3_close(db);
}

void CloseAndDeleteResumeDB(ClientStores* client) {
    CloseResumeDB(client);
    DeleteDBFile(nullptr, client->paths[kResumeStore]);
    // Cleared after the delete, so the next EnsureResumeDB makes a new file instead of reopening
    // the deleted name.
    client->paths[kResumeStore] = "";
}

void DeleteDBFile(sqlite3* handle, const char* path) {
    if (handle != nullptr)
        sqlite3_close(handle);
    // With a null or empty path, only the handle is closed.
    if (path != nullptr && *path != 0)
        unlink(path);
}

void DeleteDBFile(sqlite3* handle, const XString& path) {
    DeleteDBFile(handle, path.Text());
}

const char* GetResumeDBPath(const ClientStores* client) {
    const char* path = client->paths[kResumeStore].Text();
    return path ? path : "";
}

// *folder may be changed in place by ResumePath. False when there is no store or no row; okOut may
// be null.
bool QueryResumeOk(ClientStores* client, XString* folder, const char* name, int* okOut) {
    if (folder == nullptr)
        return false;
    const std::string path = ResumePath(folder, name);
    if (!QueryHasRow(client, kResumeStore, "select ok from RESUME_INFO where path=?;", {path}))
        return false;
    if (okOut != nullptr)
        *okOut = sqlite3_column_int(client->query, 0);
    FinishQuery(client);
    return true;
}

bool QueryResumeOkForLocalFile(ClientStores* client, const FSRef* file, int* okOut) {
    std::string path;
    if (!ExistingPath(file, &path))
        return false;
    XString folder(path.c_str());
    return QueryResumeOk(client, &folder, "", okOut);
}

bool QueryResumeOkForFolderItem(ClientStores* client, const FSRef* folder, CFStringRef name, int* okOut) {
    std::string path;
    if (folder == nullptr || name == nullptr || !ExistingPath(folder, &path))
        return false;
    const std::string item = FileNameFromCFString(name);
    if (item.empty())
        return false;
    XString folderPath(path.c_str());
    return QueryResumeOk(client, &folderPath, item.c_str(), okOut);
}

// 0 for a missing parent, name, child or row, which a stored size of 0 cannot be told apart from.
UInt64 GetResumeSize(ClientStores* client, const CString& name, const FSRef* parent) {
    if (parent == nullptr || name.Get() == nullptr)
        return 0;
    FSRef child;
    if (FSMakeChildRef(parent, FileNameFromCFString(name.Get()), &child) != noErr)
        return 0;
    XString path(child.path.c_str());
    path.RemoveTrailingSlash(kPathStyleUnix);
    if (!QueryHasRow(client, kResumeStore, "select size from RESUME_INFO where path=?;",
                     {std::string(path.Text())}))
        return 0;
    const UInt64 size = static_cast<UInt64>(sqlite3_column_int64(client->query, 0));
    FinishQuery(client);
    return size;
}

UInt64 GetResumeTotalSize(ClientStores* client) {
    // Only finished rows (ok = 1) that are not folders count; a sum over no rows is NULL, and
    // sqlite3_column_int64 reads that as 0.
    if (!QueryHasRow(client, kResumeStore, "select sum(size) from resume_info where ok = 1 and folder = 0;"))
        return 0;
    const UInt64 total = static_cast<UInt64>(sqlite3_column_int64(client->query, 0));
    FinishQuery(client);
    return total;
}

void ClearResumeInfo(ClientStores* client) {
    if (Store(client) != nullptr)
        SqlExecRetry(Store(client), "DELETE FROM RESUME_INFO;");
}

// Deleting first leaves one row per path, starting at ok 0 and size 0; the insert's row id is the
// one UpdateLastResumeItem changes.
void AddResumeItem(ClientStores* client, XString* folder, const char* name, bool isFolder) {
    if (folder == nullptr)
        return;
    const std::string path = ResumePath(folder, name);
    sqlite3* db = GetResumeDB(client, true);
    if (db == nullptr)
        return;
    // The delete runs whether or not a row is there: the same outcome as looking first.
    SqlExecRetry(db, "delete from RESUME_INFO where path=?;", {path});
    SqlExecRetry(db, "insert into RESUME_INFO(path, ok, size, folder) values(?, 0, 0, ?);",
                 {path, SInt64(isFolder ? 1 : 0)});
}

void AddResumeItemForLocalFile(ClientStores* client, const FSRef* file, bool isFolder) {
    if (file == nullptr || file->path.empty())
        return;
    XString folder(file->path.c_str());
    AddResumeItem(client, &folder, "", isFolder);
}

void UpdateLastResumeItem(ClientStores* client, int ok, UInt64 size) {
    sqlite3* db = Store(client);
    if (db == nullptr)
        return;
    // The row of this connection's most recent insert, which is the item AddResumeItem just added
    // when nothing was inserted in between.
    const SInt64 id = sqlite3_last_insert_rowid(db);
    // A size of 0 leaves the stored size as it is and changes only ok.
    if (size != 0)
        SqlExecRetry(db, "update RESUME_INFO set ok=?,size=? where id = ?;",
                     {SInt64(ok), static_cast<SInt64>(size), id});
    else
        SqlExecRetry(db, "update RESUME_INFO set ok=? where id = ?;", {SInt64(ok), id});
}

// Only rows already in the kResumeDone state take the sent state; without an open store, nothing
// is written.
void SetResumeSentState(ClientStores* client, const std::string& path, UInt64 size, const UTCDateTime& time) {
    if (Store(client) != nullptr)
        SqlExecRetry(Store(client), "update RESUME_INFO set sentsize=?, senttime=? where path=? and ok=?;",
                     {static_cast<SInt64>(size), TimeValue(time), path, SInt64(kResumeDone)});
}

// Rows whose sent columns are null count as missing, including rows of a file that got those
// columns from AddSentColumns. A value of 65538 unpacks to highSeconds 0, lowSeconds 1 and
// fraction 2.
bool GetResumeSentState(ClientStores* client, const std::string& path, UInt64* size, UTCDateTime* time) {
    if (!QueryHasRow(
            client, kResumeStore,
            "select sentsize, senttime from RESUME_INFO where path=? and ok=? and sentsize is not null "
            "and senttime is not null;",
            {path, SInt64(kResumeDone)}))
        return false;
    *size = static_cast<UInt64>(sqlite3_column_int64(client->query, 0));
    const SInt64 value = sqlite3_column_int64(client->query, 1);
    FinishQuery(client);
    time->highSeconds = static_cast<UInt16>(value >> 48);
    time->lowSeconds = static_cast<UInt32>(value >> 16);
    time->fraction = static_cast<UInt16>(value);
    return true;
}

// Closes and forgets the file without deleting it, so the caller takes ownership; the path is
// copied before the field that holds it is cleared.
std::string DetachResumeDB(ClientStores* client) {
    CloseResumeDB(client);
    std::string path = GetResumeDBPath(client);
    client->paths[kResumeStore] = "";
    return path;
}

// This client's own current file is deleted first; the adopted file is opened on the next
// EnsureResumeDB, which runs the schema and AddSentColumns on it.
void AdoptResumeDB(ClientStores* client, const std::string& path) {
    CloseAndDeleteResumeDB(client);
    client->paths[kResumeStore] = path.c_str();
}
