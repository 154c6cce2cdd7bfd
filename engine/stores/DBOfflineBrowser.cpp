/*
 * Keeps the raw text of remote folder listings as files in a cache folder, with an SQLite index
 * that maps server, user, path and kind (0 listing, 1 link file) to those file names. A lookup
 * through FindListing records the server, user and trimmed path, and the row id it found. A later
 * CreateListing or CreateLinkListing makes a fresh file, and the matching commit either updates
 * that row or inserts a new one after dropping older rows of that folder and kind along with their
 * files. All SQL runs through one current statement, so any Prepare or QueryRow finalises whatever
 * was being read. The removal paths collect file names first, finish the statement, and only then
 * unlink the files and delete the rows.
 */
#include "engine/stores/DBOfflineBrowser.h"

#include "engine/EngineConstants.h"
#include "engine/stores/StoreFiles.h"
#include "foundation/prefs/PrefsBridges.h"
#include "platform/folders/SpecialFolders.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Owner-only access for each folder made along the way; mkdir further narrows this mode by the
// process umask.
constexpr mode_t kCacheFolderMode = 0700;

// True when the folder was just made or already exists as a folder; a plain file of that name, or
// any other mkdir failure, gives false.
bool MakeFolder(const std::string& folder) {
    if (mkdir(folder.c_str(), kCacheFolderMode) == 0)
        return true;
    struct stat st {};
    return errno == EEXIST && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Paths are kept without a trailing "/" ("/" itself stays), so "/a/b/" and "/a/b" name one folder.
std::string TrimmedPath(const char* path) {
    // A null path is taken as "", which trims to "".
    std::string text = path != nullptr ? path : "";
    if (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// "/a/b.txt" gives "b.txt"; a string without "/" comes back whole.
std::string LastComponent(const std::string& fullPath) {
    const size_t slash = fullPath.rfind('/');
    return slash == std::string::npos ? fullPath : fullPath.substr(slash + 1);
}

// A file name read back from the index names a file of the cache folder and nothing else.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Copies by the column's byte count rather than stopping at the first NUL; a NULL column gives "".
std::string ColumnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text != nullptr ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column)))
                           : std::string();
}

// The preference picks between the two limits for both the read-time check and ExpireOldListings.
SInt64 AgeLimitSeconds(bool shortLimit) {
    return shortLimit ? kOfflineShortAgeSeconds : kOfflineLongAgeSeconds;
}

} // namespace

DBOfflineBrowser::~DBOfflineBrowser() {
    CloseDatabase();
}

// The statement is finalised before the close, because sqlite3_close refuses a connection that
// still has an unfinalised statement.
void DBOfflineBrowser::CloseDatabase() {
    FinishStatement();
    if (db != nullptr)
        sqlite3_close(db);
    db = nullptr;
}

// The result only tells whether the folder is ready; when the index fails to open, db stays null
// and each later EnsureOpen tries the whole open again.
bool DBOfflineBrowser::OpenDatabase() {
    CloseDatabase();
    const std::string caches = UserCachesFolder();
    if (caches.empty())
        return false;
    const std::string product = caches + "/" + kProductFolderName;
    const std::string folder = product + "/" + kOfflineFolderName;
    // The levels are made parent first, since mkdir makes no missing parents; the first failure is
    // logged with its errno and stops the open.
    for (const std::string& each : {caches, product, folder}) {
        if (!MakeFolder(each)) {
            LogStoreFailure("cannot make the offline cache folder", each, std::strerror(errno));
            return false;
        }
    }
    // Set before the index is opened, so MakeTempName and RemoveCachedFile work even when the
    // index cannot be opened.
    folderPath = (folder + "/").c_str();
    if (OpenStoreFile(folder + "/" + kOfflineIndexName, true, &db)) {
        // The index outlives the program: the next run browses offline from it. A write-ahead log keeps it
        // whole through a crash of the program or of the system, and commits no longer wait for the disk,
        // which after an upload is busy writing out the file that just arrived (half a second and more, on
        // the main thread when the queue drops an uploaded folder's listing). A system crash may only take
        // back the last changes: a listing comes back that a new listing replaces.
        ExecRetry("PRAGMA journal_mode=WAL");
        ExecRetry("PRAGMA synchronous=NORMAL");
        // Both fail harmlessly on an index that has its tables already.
        ExecRetry("CREATE TABLE SERVERS(id INTEGER PRIMARY KEY, server, user)");
        ExecRetry("CREATE TABLE FOLDERS(id INTEGER PRIMARY KEY, server_id, path, time, link, file_name)");
    }
    return true;
}

// Each call made while closed tries to open again, so a cache folder that appears later is picked
// up without a restart.
bool DBOfflineBrowser::EnsureOpen() {
    if (db == nullptr)
        OpenDatabase();
    return db != nullptr;
}

bool DBOfflineBrowser::ExecRetry(const char* sql, const StoreValues& values) {
    if (db == nullptr || sql == nullptr)
        return false;
    return SqlExecRetry(db, sql, values) == SQLITE_OK;
}

bool DBOfflineBrowser::Prepare(const char* sql, const StoreValues& values) {
    FinishStatement();
    if (db == nullptr || sql == nullptr)
        return false;
    return PrepareBoundStatement(db, sql, values, &stmt) == SQLITE_OK;
}

// On busy or locked, the statement is reset and the loop waits before stepping again, at most
// kStoreBusyAttempts tries in all; any outcome other than a row finalises the statement, so after
// 0 or -1 no column may be read.
int DBOfflineBrowser::Step() {
    if (stmt == nullptr)
        return -1;
    int rc = SQLITE_MISUSE;
    for (int attempt = 1; attempt <= kStoreBusyAttempts; ++attempt) {
        rc = sqlite3_step(stmt);
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || attempt == kStoreBusyAttempts)
            break;
        sqlite3_reset(stmt);
        StoreSleep(kOfflineStepBusyWaitMs);
    }
    if (rc == SQLITE_ROW)
        return 1;
    FinishStatement();
    return rc == SQLITE_DONE ? 0 : -1;
}

// True leaves the row current in stmt; the caller reads its columns and then calls
// FinishStatement.
bool DBOfflineBrowser::QueryRow(const char* sql, const StoreValues& values) {
    return Prepare(sql, values) && Step() == 1;
}

// Returns sqlite3_finalize's code, which repeats the last step's error; SQLITE_OK when there was
// no statement.
int DBOfflineBrowser::FinishStatement() {
    const int rc = stmt != nullptr ? sqlite3_finalize(stmt) : SQLITE_OK;
    stmt = nullptr;
    return rc;
}

// The text is copied out before the statement is finished, because column pointers die with it.
bool DBOfflineBrowser::ReadSingleText(const char* sql, const StoreValues& values, std::string* text) {
    const bool found = QueryRow(sql, values);
    if (found)
        *text = ColumnText(stmt, 0);
    FinishStatement();
    return found;
}

// Resets this kind's row id and serverId before any lookup, so a miss leaves the next commit
// inserting a new row. For path "/pub/" it stores "/pub", then looks for a row under "/pub" and
// then under "/pub/".
XString DBOfflineBrowser::FindListing(const char* serverText, const char* userText, const char* pathText,
                                      int link) {
    const std::string trimmed = TrimmedPath(pathText);
    server = serverText != nullptr ? serverText : "";
    user = userText != nullptr ? userText : "";
    path = trimmed.c_str();
    (link != 0 ? linkRowId : folderRowId) = -1;
    serverId = -1;
    if (!EnsureOpen())
        return XString("");
    if (!QueryRow("SELECT id FROM servers WHERE server = ? AND user = ?",
                  {std::string(server.Text()), std::string(user.Text())})) {
        FinishStatement();
        return XString("");
    }
    // The id is read before the statement is finished; the folder query that follows replaces it.
    const SInt64 id = sqlite3_column_int64(stmt, 0);
    FinishStatement();
    const char* sql =
        "SELECT file_name, id, server_id, time FROM folders WHERE server_id = ? AND path = ? AND link = ?";
    bool found = QueryRow(sql, {id, trimmed, SInt64(link)});
    if (!found) // cached by a caller that gave the path with its trailing "/"
        found = QueryRow(sql, {id, trimmed + "/", SInt64(link)});
    if (!found) {
        FinishStatement();
        return XString("");
    }
    // Every column is copied before FinishStatement, since the values belong to the statement.
    const std::string name = ColumnText(stmt, 0);
    const int64_t rowId = sqlite3_column_int64(stmt, 1);
    serverId = sqlite3_column_int64(stmt, 2);
    const SInt64 written = sqlite3_column_int64(stmt, 3);
    FinishStatement();
    // The program may run for longer than the age limit: an old listing is gone when it is read, not only
    // at the next start.
    if (written + AgeLimitSeconds(PrefsCacheLimit()) < SInt64(StoreNow())) {
        // For example, a listing written at 1000 with a 3600-second limit is expired once now
        // passes 4600; its file and row are both removed, and the caller sees a miss.
        RemoveCachedFile(name);
        ExecRetry("DELETE FROM folders WHERE id = ?", {SInt64(rowId)});
        return XString("");
    }
    (link != 0 ? linkRowId : folderRowId) = rowId;
    // The row id is kept even when the stored name is refused, so the next commit replaces that
    // row instead of adding another.
    if (!IsPlainName(name))
        return XString("");
    // folderPath ends with "/", so appending the name gives the full file path.
    return XString((std::string(folderPath.Text()) + name).c_str());
}

FILE* DBOfflineBrowser::OpenListing(const char* serverText, const char* userText, const char* pathText) {
    const XString found = FindListing(serverText, userText, pathText, 0);
    if (found.IsEmpty())
        return nullptr;
    // Only a hit records the name; with it, a commit without a new CreateListing points the row
    // back at this same file.
    listingName = LastComponent(found.Text()).c_str();
    return std::fopen(found.Text(), "r");
}

std::string DBOfflineBrowser::MakeTempName() {
    // The folder exists only after OpenDatabase has run, so the open is attempted only while no
    // folder path is known.
    if (folderPath.IsEmpty() && !OpenDatabase())
        return {};
    std::string folder = folderPath.Text();
    folder.pop_back(); // the trailing "/"
    return CreateUniqueStoreFile(folder, "");
}

FILE* DBOfflineBrowser::CreateListing() {
    // Cleared first so that when creation fails, CommitListing finds no name and commits nothing.
    listingName = "";
    const std::string made = MakeTempName();
    if (made.empty())
        return nullptr;
    FILE* file = std::fopen(made.c_str(), "w+");
    if (file == nullptr) {
        // MakeTempName has already made the file, so it is removed when it cannot be opened.
        unlink(made.c_str());
        return nullptr;
    }
    listingName = LastComponent(made).c_str();
    return file;
}

void DBOfflineBrowser::RemoveCachedFile(const std::string& name) {
    // Only plain names, and only once the folder is known, so an index entry can never unlink a
    // file outside the cache folder.
    if (IsPlainName(name) && !folderPath.IsEmpty())
        unlink((std::string(folderPath.Text()) + name).c_str());
}

bool DBOfflineBrowser::EnsureServerId() {
    // A serverId remembered from FindListing or an earlier commit skips the lookup; otherwise the
    // pair is looked up and then inserted, and its id is read from this connection's last insert.
    if (serverId != -1)
        return true;
    const StoreValues key = {std::string(server.Text()), std::string(user.Text())};
    if (QueryRow("SELECT id FROM servers WHERE server = ? AND user = ?", key)) {
        serverId = sqlite3_column_int64(stmt, 0);
        FinishStatement();
        return true;
    }
    FinishStatement();
    if (!ExecRetry("INSERT INTO servers values(NULL, ?, ?)", key))
        return false;
    serverId = sqlite3_last_insert_rowid(db);
    return true;
}

// Names are gathered before any file is touched, the statement is finished, and only then are the
// files unlinked and the rows deleted under both spellings. Committing "abc" while a row already
// names "abc" keeps that file but still deletes the row.
void DBOfflineBrowser::DropRows(int link, const std::string& keptFile) {
    const std::string folder = path.Text();
    std::vector<std::string> older;
    if (Prepare("SELECT file_name FROM folders WHERE server_id = ? AND (path = ? OR path = ?) AND link = ?",
                {SInt64(serverId), folder, folder + "/", SInt64(link)}))
        while (Step() == 1)
            older.push_back(ColumnText(stmt, 0));
    FinishStatement();
    for (const std::string& name : older)
        if (name != keptFile)
            RemoveCachedFile(name);
    ExecRetry("DELETE FROM folders WHERE server_id = ? AND (path = ? OR path = ?) AND link = ?",
              {SInt64(serverId), folder, folder + "/", SInt64(link)});
}

// Returns -1 when the insert fails, so the next commit for this folder tries an insert again.
int64_t DBOfflineBrowser::InsertRow(int link, const std::string& fileName) {
    // One row per folder and kind: an older row (another client's, or one not looked up) goes with its file.
    DropRows(link, fileName);
    const std::string folder = path.Text();
    if (!ExecRetry("INSERT INTO folders values (NULL, ?, ?, ?, ?, ?)",
                   {SInt64(serverId), folder, SInt64(StoreNow()), SInt64(link), fileName}))
        return -1;
    return sqlite3_last_insert_rowid(db);
}

// The old file goes only when the name changes; the time is reset to now, so the age limit counts
// from this commit.
void DBOfflineBrowser::UpdateRow(int64_t rowId, int link, const std::string& fileName) {
    std::string old;
    if (ReadSingleText("SELECT file_name FROM folders WHERE id = ?", {SInt64(rowId)}, &old) &&
        old != fileName)
        RemoveCachedFile(old);
    ExecRetry("UPDATE folders set time = ?, link = ?, file_name = ? WHERE id = ?",
              {SInt64(StoreNow()), SInt64(link), fileName, SInt64(rowId)});
}

void DBOfflineBrowser::CommitListing(FILE* file) {
    // Closed before the index is written, so the file's data is flushed before the row points at
    // it.
    if (file != nullptr)
        std::fclose(file);
    if (listingName.IsEmpty() || !EnsureOpen() || !EnsureServerId())
        return;
    // -1 means the lookup missed, or no lookup was made, so a new row is inserted; otherwise the
    // row found by the lookup is updated.
    if (folderRowId == -1)
        folderRowId = InsertRow(0, listingName.Text());
    else
        UpdateRow(folderRowId, 0, listingName.Text());
}

// Removes the listing's file and its row, then looks up the folder's link file so that it goes
// too.
void DBOfflineBrowser::DiscardListing(FILE* file) {
    if (file != nullptr)
        std::fclose(file);
    if (!listingName.IsEmpty())
        RemoveCachedFile(listingName.Text());
    if (EnsureOpen() && folderRowId >= 0)
        ExecRetry("delete FROM folders WHERE id = ?", {SInt64(folderRowId)});
    listingName = "";
    folderRowId = -1;
    // Copied to local strings first, because FindListing assigns server, user and path from its
    // arguments.
    const std::string serverText = server.Text(), userText = user.Text(), pathText = path.Text();
    const XString linkFile = FindListing(serverText.c_str(), userText.c_str(), pathText.c_str(), 1);
    // The link file is removed only when FindListing found it current; FindListing has already
    // deleted an expired one with its row.
    if (linkRowId >= 0 && !linkFile.IsEmpty()) {
        unlink(linkFile.Text());
        ExecRetry("delete FROM folders WHERE id = ?", {SInt64(linkRowId)});
        linkRowId = -1;
    }
}

// Returns false, removing nothing, unless the folder's listing is found and current. Then rows and
// files of both kinds and both spellings go for each matching server row, up to
// kOfflineRemoveServerRows of them.
bool DBOfflineBrowser::RemoveFolderListing(const char* serverText, const char* userText,
                                           const char* pathText) {
    if (!EnsureOpen())
        return false;
    const XString found = FindListing(serverText, userText, pathText, 0);
    if (found.IsEmpty())
        return false;
    unlink(found.Text());
    if (!Prepare("SELECT id FROM servers WHERE server=? AND user=?",
                 {std::string(server.Text()), std::string(user.Text())}))
        return false;
    std::vector<SInt64> ids;
    while (ids.size() < static_cast<size_t>(kOfflineRemoveServerRows) && Step() == 1)
        ids.push_back(sqlite3_column_int64(stmt, 0));
    FinishStatement();
    // Both spellings of the folder, and its link file as well as its listing.
    const std::string folder = path.Text();
    for (const SInt64 id : ids) {
        std::vector<std::string> names;
        if (Prepare("SELECT file_name FROM folders WHERE server_id=? AND (path=? OR path=?)",
                    {id, folder, folder + "/"}))
            while (Step() == 1)
                names.push_back(ColumnText(stmt, 0));
        FinishStatement();
        for (const std::string& name : names)
            RemoveCachedFile(name);
        ExecRetry("DELETE FROM folders WHERE server_id=? AND (path=? OR path=?)", {id, folder, folder + "/"});
    }
    // Names and row ids are cleared, so a commit after this inserts new rows instead of updating
    // deleted ones.
    listingName = "";
    linkName = "";
    folderRowId = -1;
    linkRowId = -1;
    return true;
}

void DBOfflineBrowser::ExpireOldListings(bool shortLimit) {
    if (!EnsureOpen())
        return;
    // The same limit and now are bound to both statements, so the delete matches the rows whose
    // files were just removed.
    const SInt64 limit = AgeLimitSeconds(shortLimit);
    const SInt64 now = StoreNow();
    std::vector<std::string> names;
    if (Prepare("select file_name FROM folders WHERE time + ? < ?", {limit, now}))
        while (Step() == 1)
            names.push_back(ColumnText(stmt, 0));
    FinishStatement();
    for (const std::string& name : names)
        RemoveCachedFile(name);
    ExecRetry("delete FROM folders WHERE time + ? < ?", {limit, now});
}

// forUpdate opens the file as "r+", so it can be read and rewritten in place before
// CommitLinkListing.
FILE* DBOfflineBrowser::OpenLinkListing(const char* serverText, const char* userText, const char* pathText,
                                        bool forUpdate) {
    const XString found = FindListing(serverText, userText, pathText, 1);
    if (found.IsEmpty())
        return nullptr;
    linkName = LastComponent(found.Text()).c_str();
    return std::fopen(found.Text(), forUpdate ? "r+" : "r");
}

FILE* DBOfflineBrowser::CreateLinkListing() {
    linkName = "";
    // Unlike CreateListing, this also forgets the row, so the commit inserts a new row and drops
    // any older link rows.
    linkRowId = -1;
    const std::string made = MakeTempName();
    if (made.empty())
        return nullptr;
    FILE* file = std::fopen(made.c_str(), "w+");
    if (file == nullptr) {
        unlink(made.c_str());
        return nullptr;
    }
    linkName = LastComponent(made).c_str();
    return file;
}

// The size is measured before closing. The cases are: no row and a name gives an insert; no row
// and no name drops every link row; a row that has vanished from the index gives a new insert; a
// row and no name loses the row and its file; a row and a name gives an update.
void DBOfflineBrowser::CommitLinkListing(FILE* file) {
    if (file == nullptr)
        return;
    std::fseek(file, 0, SEEK_END);
    const long end = std::ftell(file);
    std::fclose(file);
    if (linkName.IsEmpty())
        return;
    if (end == 0) { // no link was resolved to a folder: nothing worth keeping
        RemoveCachedFile(linkName.Text());
        linkName = "";
    }
    if (!EnsureOpen() || !EnsureServerId())
        return;
    if (linkRowId == -1) {
        if (!linkName.IsEmpty())
            linkRowId = InsertRow(1, linkName.Text());
        else
            DropRows(1, ""); // older resolutions no longer hold
        return;
    }
    std::string old;
    // The remembered row may be gone already, for instance removed by another object's expiry.
    if (!ReadSingleText("SELECT file_name FROM folders WHERE id = ?", {SInt64(linkRowId)}, &old)) {
        if (!linkName.IsEmpty())
            linkRowId = InsertRow(1, linkName.Text());
        return;
    }
    if (linkName.IsEmpty()) {
        RemoveCachedFile(old);
        ExecRetry("DELETE FROM folders WHERE id = ?", {SInt64(linkRowId)});
        linkRowId = -1;
    } else {
        UpdateRow(linkRowId, 1, linkName.Text());
    }
}
