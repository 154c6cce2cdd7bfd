#pragma once
// The segmented-download store "ftp.Segments" in the store folder, shared by every client and the
// application: one row per local file whose download has not finished, with the remote size, up to four
// byte ranges and their progress, the server record to reconnect with (Base64 of its packed form) and the
// time the row was written. Rows older than 30 days go at start-up.
//
// The column CurrentN holds a range's start and OffsetN its received count; the resume dictionary's
// "offset"N is the start and "current"N the received count. Stored rows rely on that order.

#include "engine/serverinfo/CServerInfo.h"
#include "engine/stores/ClientStores.h"
#include "platform/cf/CFString.h"
#include "platform/files/FilesTypes.h"

#include <QVariantMap>
#include <optional>

inline constexpr const char* kSegmentsSchema =
    "CREATE TABLE SEGMENTS_INFO (Id PRIMARY KEY, FilePath, FileSize, Current0, Size0, Offset0, Old0, "
    "Current1, "
    "Size1, Offset1, Old1, Current2, Size2, Offset2, Old2, Current3, Size3, Offset3, Old3, ServerInfo, "
    "TimeStamp);";
// The table as a store migrated from the form without the Old columns has it.
inline constexpr const char* kSegmentsMigratedSchema =
    "CREATE TABLE SEGMENTS_INFO(Id PRIMARY KEY, FilePath, FileSize, Current0, Size0, Offset0, Old0 DEFAULT "
    "0, "
    "Current1, Size1, Offset1, Old1 DEFAULT 0, Current2, Size2, Offset2, Old2 DEFAULT 0, Current3, Size3, "
    "Offset3, Old3 DEFAULT 0, ServerInfo, TimeStamp);";

// Keys of the resume dictionary of a segmented download.
inline constexpr const char* kSegmentKeyOffset = "offset";             // + N: the range start
inline constexpr const char* kSegmentKeySize = "size";                 // + N: the range size
inline constexpr const char* kSegmentKeyCurrent = "current";           // + N: bytes received in the last run
inline constexpr const char* kSegmentKeyOldBytesRead = "oldBytesRead"; // + N: bytes received before
inline constexpr const char* kSegmentKeySrcFileSize = "SrcFileSize";
inline constexpr const char* kSegmentKeyFileSpec = "fileSpec";
inline constexpr const char* kSegmentKeyServerInfo = "ServerInfo";

// At start-up: makes or migrates the store and deletes rows older than 30 days (by StoreNow()).
void InitSegmentsDB();
// Moves a store without the Old columns to the current form in one transaction; nothing when Old0 exists.
void MigrateSegmentsDB(sqlite3* db);
// The client's segmented-download handle: opened (after InitSegmentsDB with migrate) unless open already.
sqlite3* OpenSegmentsDB(ClientStores* client, bool migrate);
sqlite3* GetSegmentsDB(ClientStores* client, bool migrate);

// Ids are local paths, compared as text.
bool SegmentsEntryExists(sqlite3* db, const char* id);
bool DeleteSegmentsEntry(sqlite3* db, const char* id);
bool DeleteSegmentsEntryForFile(sqlite3* db, const FSRef* file);
// The row a one-connection download writes for its target (the record's `local`): one range from 0 to the
// end, received = the target's current size; the stored record's name is marked "*".
bool InsertSegmentsEntry(sqlite3* db, const CServerInfo& server, UInt64 fileSize);
// Writes the row of a segmented download from its resume dictionary; false without "ServerInfo" in it.
bool SaveSegmentsInfo(sqlite3* db, const QVariantMap& info, const char* id);
// The resume dictionary of a row: the segments' values that are present, "SrcFileSize", "fileSpec" and
// "ServerInfo" (the record's dictionary form). nullopt when there is no row.
std::optional<QVariantMap> LoadSegmentsInfo(sqlite3* db, const char* id);
// For the application's resume: the remote size and the server record of the row of a local path, over a
// handle of its own. False when there is no row.
bool ReadSegmentsFileInfo(CFStringRef path, CServerInfo* serverOut, double* sizeOut);
