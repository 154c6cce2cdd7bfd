#pragma once
// The resume-information store of one client: which items of the running upload or download are done (ok
// 1), refused by the server (2) or to be done again (3), so that a re-run skips what is done. One SQLite
// file per client, "tm.XXXXXX" in the store folder, table RESUME_INFO; deleted when the client ends.
//
// Failures are never shown: a store that cannot be opened leaves the handle NULL (with a log line), queries
// then answer "not found" (0 for sizes) and changes do nothing.

#include "engine/stores/ClientStores.h"
#include "foundation/strings/CString.h"
#include "foundation/strings/XString.h"
#include "platform/files/FilesTypes.h"

#include <string>

// sentsize and senttime: the file as it was read when it was sent (an upload), or as the server listed it
// when it was received (a download), so that a later run can tell whether the source is still what arrived. Stores made before they existed are given the columns when opened; their
// rows have neither and still resume.
inline constexpr const char* kResumeInfoSchema =
    "CREATE TABLE RESUME_INFO(id INTEGER PRIMARY KEY, path, ok, size DEFAULT 0, folder DEFAULT 0, sentsize, "
    "senttime);";

// Closes and deletes the current store; then a non-NULL name becomes the stored path, or for "" a new
// file "tm.XXXXXX" in the store folder (its table is made when it is opened with creation).
void SetResumeDBPath(ClientStores* client, const char* name);
// Closes the handle. With create, path is a folder: a new "tm.XXXXXX" file in it is made, opened and given
// its table. Without, the file at path is opened. The path opened is kept.
void OpenResumeDB(ClientStores* client, const char* path, bool create);
// Nothing when open; reopens the kept path (no creation); otherwise, with create, makes the store folder
// and a new store in it.
void EnsureResumeDB(ClientStores* client, bool create);
sqlite3* GetResumeDB(ClientStores* client, bool create);
// The sqlite3_close result (0 without a handle); the handle is cleared.
int CloseResumeDB(ClientStores* client);
// Closes the store and deletes its file; the kept path becomes "".
void CloseAndDeleteResumeDB(ClientStores* client);
// Closes the handle (when not NULL) and deletes the file at the path (when there is one).
void DeleteDBFile(sqlite3* handle, const char* path);
void DeleteDBFile(sqlite3* handle, const XString& path);
const char* GetResumeDBPath(const ClientStores* client);

// The row's path is folder + "/" + name (the "/" added to *folder in place when it lacks one, a trailing "/"
// left off a copy of name); for an empty name, folder with its trailing "/" removed in place. True when the
// row exists; *okOut (may be NULL) gets its ok.
bool QueryResumeOk(ClientStores* client, XString* folder, const char* name, int* okOut);
// The row of a local item by its path; false when the item does not exist.
bool QueryResumeOkForLocalFile(ClientStores* client, const FSRef* file, int* okOut);
// The row of the item called name (bytes as the local file system spells them) in a local folder.
bool QueryResumeOkForFolderItem(ClientStores* client, const FSRef* folder, CFStringRef name, int* okOut);
// The recorded size of the existing item name in the folder parent; 0 when anything is missing.
UInt64 GetResumeSize(ClientStores* client, const CString& name, const FSRef* parent);
// The sum of the sizes of the files that are done; 0 without a store.
UInt64 GetResumeTotalSize(ClientStores* client);

// Empties the store when one is open (never opens one).
void ClearResumeInfo(ClientStores* client);
// Replaces the row of that path with a new one (ok 0, size 0); the new row is the one UpdateLastResumeItem
// changes.
void AddResumeItem(ClientStores* client, XString* folder, const char* name, bool isFolder);
void AddResumeItemForLocalFile(ClientStores* client, const FSRef* file, bool isFolder);
// Sets ok, and the size unless it is 0, of the row added last on this handle; nothing without a store.
void UpdateLastResumeItem(ClientStores* client, int ok, UInt64 size);
// Records, on the done row of a local file, its size and modification time as they were when it was read.
void SetResumeSentState(ClientStores* client, const std::string& path, UInt64 size, const UTCDateTime& time);
// The recorded size and time of a local file that is done; false when it is not done or the row has none.
bool GetResumeSentState(ClientStores* client, const std::string& path, UInt64* size, UTCDateTime* time);
// Lets go of the store without deleting its file, so that a later command of another client can take it
// over with AdoptResumeDB; the file's path, "" when there was none.
std::string DetachResumeDB(ClientStores* client);
// Closes and deletes the current store; the file at path becomes the store, opened when first used.
void AdoptResumeDB(ClientStores* client, const std::string& path);
