/*
 * Keeps the shared segmented-download store. InitSegmentsDB makes or migrates its table and purges
 * old rows, clients get a handle through GetSegmentsDB and OpenSegmentsDB, and rows move between
 * the table and resume dictionaries through SaveSegmentsInfo and LoadSegmentsInfo. Each range's
 * four values follow kSegmentKeys order in both directions, so save and load must walk the same
 * order. The server record is stored as Base64 with its passwords removed. ReadSegmentsFileInfo
 * opens a handle of its own without creation and closes it again.
 */
#include "engine/stores/SegmentsStore.h"

#include "engine/stores/StoreFiles.h"
#include "foundation/files/FileManager.h"
#include "foundation/util/Base64.h"
#include "foundation/util/ConnectionURL.h"
#include "platform/cf/CFString.h"

#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Moving the rows into the form with the Old columns; each step only after the one before succeeded.
const char* const kMigrationSteps[] = {
    "BEGIN TRANSACTION;",
    "CREATE TEMPORARY TABLE SEGMENTS_INFO_BACKUP(Id PRIMARY KEY, FilePath, FileSize, Current0, Size0, "
    "Offset0, "
    "Current1, Size1, Offset1, Current2, Size2, Offset2, Current3, Size3, Offset3, ServerInfo, TimeStamp);",
    "INSERT INTO SEGMENTS_INFO_BACKUP SELECT Id, FilePath, FileSize, Current0, Size0, Offset0, Current1, "
    "Size1, "
    "Offset1, Current2, Size2, Offset2, Current3, Size3, Offset3, ServerInfo, TimeStamp FROM SEGMENTS_INFO;",
    "DROP TABLE SEGMENTS_INFO;",
    kSegmentsMigratedSchema,
    "INSERT INTO SEGMENTS_INFO (Id, FilePath, FileSize, Current0, Size0, Offset0, Current1, Size1, Offset1, "
    "Current2, Size2, Offset2, Current3, Size3, Offset3, ServerInfo, TimeStamp) SELECT Id, FilePath, "
    "FileSize, "
    "Current0, Size0, Offset0, Current1, Size1, Offset1, Current2, Size2, Offset2, Current3, Size3, Offset3, "
    "ServerInfo, TimeStamp FROM SEGMENTS_INFO_BACKUP;",
    "DROP TABLE SEGMENTS_INFO_BACKUP;",
    "COMMIT;",
};

// The keys of a segment in column order: CurrentN, SizeN, OffsetN, OldN.
const char* const kSegmentKeys[] = {kSegmentKeyOffset, kSegmentKeySize, kSegmentKeyCurrent,
                                    kSegmentKeyOldBytesRead};

// SegmentKey("offset", 2) gives "offset2", the dictionary key of the third range's start.
QString SegmentKey(const char* key, int segment) {
    return QString::fromLatin1(key) + QString::number(segment);
}

// A stored number; absent for SQL NULL and for text that holds no number or one out of range.
std::optional<SInt64> StoredNumber(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    // strtoll only sets errno on failure, so a value left over from an earlier call must not be
    // read as this call's failure.
    errno = 0;
    char* end = nullptr;
    const SInt64 value = std::strtoll(text->c_str(), &end, 10);
    // Only a 0 result is checked: an empty text or "abc" leaves end at the start and is absent,
    // while "0" is kept as 0 and "42abc" gives 42.
    if (value == 0 && (errno == EINVAL || errno == ERANGE || end == text->c_str()))
        return std::nullopt;
    return value;
}

// A row outlives its session by up to 30 days in a file of its own: it keeps where and as whom to log in,
// never the login or firewall password, which a resume takes from the live record.
std::string Base64OfRecord(const CServerInfo& server) {
    // A copy is changed, so the caller's live record keeps its passwords.
    CServerInfo kept(server);
    kept.pass = "";
    // An address typed as a URL may hold the password too, and a record without a name of its own is named
    // by its address.
    const std::string typed = kept.addr.Text() != nullptr ? kept.addr.Text() : "";
    const std::string bare = AddressWithoutPassword(typed);
    // The name is rewritten only when AddressWithoutPassword changed the address; then each
    // occurrence of the typed address in the name is replaced by the bare one.
    if (bare != typed) {
        kept.addr = bare.c_str();
        QString name = CFStringGetQString(kept.name.Get());
        name.replace(QString::fromUtf8(typed.c_str()), QString::fromUtf8(bare.c_str()));
        CFStringRef text = CFStringCreateWithQString(name);
        kept.name = text;
        CFRelease(text);
    }
    XString proxyHost, proxyUser;
    // Proxy host and user are kept and the proxy password is written as "".
    if (kept.GetProxyParts(&proxyHost, &proxyUser, nullptr))
        kept.SetProxyParts(proxyHost.Text(), proxyUser.Text(), "");
    std::string record;
    // The packed record is binary, so it is Base64-encoded to fit a text column.
    kept.WriteLegacyRecord(&record);
    return Base64EncodeBytes(record);
}

CServerInfo RecordOfBase64(const std::optional<std::string>& text) {
    // A NULL or empty ServerInfo column gives a default record, so such a row still loads.
    if (!text || text->empty())
        return CServerInfo();
    const std::string record = Base64DecodeText(*text);
    return CServerInfo(reinterpret_cast<const UInt8*>(record.data()), record.size());
}

std::string SegmentsPath() {
    return StoreFilePath(kSegmentsStoreName);
}

sqlite3* OpenShared(bool create) {
    // With create, the folder chain must exist before the file can be made; without it, a missing
    // file fails inside OpenStoreFile and the result is NULL.
    if (create && MakeStoreFolder().empty())
        return nullptr;
    sqlite3* db = nullptr;
    OpenStoreFile(SegmentsPath(), create, &db);
    return db;
}

} // namespace

void InitSegmentsDB() {
    const std::string path = SegmentsPath();
    sqlite3* db = OpenShared(true);
    if (db == nullptr) {
        // The console line of this failure; the reason itself went to the log with the path.
        std::printf("<<%s:%s>>\n", sqlite3_errstr(SQLITE_CANTOPEN), path.c_str());
        std::fflush(stdout);
        return;
    }
    // CREATE TABLE fails with SQLITE_ERROR when the table already exists, and only such an older
    // store can need migrating; a new store gets the current schema directly.
    if (SqlExecRetry(db, kSegmentsSchema) == SQLITE_ERROR)
        MigrateSegmentsDB(db);
    // With the header's 30 days (2,592,000 s), a row stamped 2,592,001 s before now is deleted and
    // one stamped exactly at the limit stays, because the comparison is strict.
    SqlExecRetry(db, "delete from SEGMENTS_INFO where TimeStamp < ?;",
                 {static_cast<SInt64>(StoreNow() - kSegmentsMaxAgeSeconds)});
    sqlite3_close(db);
}

void MigrateSegmentsDB(sqlite3* db) {
    sqlite3_stmt* probe = nullptr;
    // Preparing is enough to tell whether Old0 exists; the probe never runs, and a store that has
    // the column is left as it is.
    if (PrepareBoundStatement(db, "SELECT Old0 FROM SEGMENTS_INFO;", {}, &probe) == SQLITE_OK) {
        sqlite3_finalize(probe);
        return;
    }
    bool began = false;
    for (const char* step : kMigrationSteps) {
        if (SqlExecRetry(db, step) != SQLITE_OK) {
            LogStoreFailure("cannot migrate store", SegmentsPath(), sqlite3_errmsg(db));
            // Undo the steps that ran, rather than leave a half-moved table to the close.
            if (began)
                SqlExecRetry(db, "ROLLBACK;");
            return;
        }
        began = true;
    }
}

sqlite3* OpenSegmentsDB(ClientStores* client, bool migrate) {
    if (migrate)
        InitSegmentsDB();
    if (client->db[kSegmentsStore] != nullptr) {
        DropQueryOn(client, client->db[kSegmentsStore]);
        sqlite3_close(client->db[kSegmentsStore]);
    }
    // This is always opened with creation. A failure leaves NULL in the slot, so the next
    // GetSegmentsDB call tries to open again.
    client->db[kSegmentsStore] = OpenShared(true);
    return client->db[kSegmentsStore];
}

sqlite3* GetSegmentsDB(ClientStores* client, bool migrate) {
    // The migrate flag matters only when a handle has to be opened.
    if (client->db[kSegmentsStore] != nullptr)
        return client->db[kSegmentsStore];
    return OpenSegmentsDB(client, migrate);
}

bool SegmentsEntryExists(sqlite3* db, const char* id) {
    if (db == nullptr || id == nullptr)
        return false;
    // Only the presence of a row matters, so no rows are collected; a failed query also answers
    // false.
    return SqlGetTableRetry(db, "select Id from SEGMENTS_INFO where Id == ?;", {std::string(id)}, nullptr);
}

bool DeleteSegmentsEntry(sqlite3* db, const char* id) {
    if (db == nullptr || id == nullptr)
        return false;
    // Deleting an Id that has no row still runs without error, so the result is true.
    return SqlExecRetry(db, "delete from SEGMENTS_INFO where Id == ?;", {std::string(id)}) == SQLITE_OK;
}

bool DeleteSegmentsEntryForFile(sqlite3* db, const FSRef* file) {
    // The file's path is its Id, so an FSRef without a path cannot name a row.
    if (file == nullptr || file->path.empty())
        return false;
    return DeleteSegmentsEntry(db, file->path.c_str());
}

bool InsertSegmentsEntry(sqlite3* db, const CServerInfo& server, UInt64 fileSize) {
    if (db == nullptr)
        return false;
    FSRef target;
    if (FSpMakeFSRef(&server.local, &target) != noErr)
        return false;
    CServerInfo marked(server);
    // The stored name gets a "*" in front, so a record named "Home" is kept as "*Home".
    marked.name = CStringConcat(CFSTR("*"), server.name);
    // The bytes already on disk become Offset0, the received count of the single range; Current0
    // "0" is its start. Columns not listed take their defaults in the new row, because "insert or
    // replace" swaps out any earlier row with this Id.
    const UInt64 received = GetPathFileSize(target.path.c_str());
    const int rc = SqlExecRetry(
        db,
        "insert or replace into SEGMENTS_INFO (Id, FileSize, Current0, Size0, Offset0, "
        "ServerInfo, TimeStamp) values(?, ?, ?, ?, ?, ?, ?);",
        {target.path, std::to_string(fileSize), std::string("0"), std::to_string(kSegmentSizeToEnd),
         std::to_string(received), Base64OfRecord(marked), static_cast<SInt64>(StoreNow())});
    return rc == SQLITE_OK;
}

bool SaveSegmentsInfo(sqlite3* db, const QVariantMap& info, const char* id) {
    const QString serverKey = QString::fromLatin1(kSegmentKeyServerInfo);
    if (db == nullptr || id == nullptr || !info.contains(serverKey))
        return false;
    // The busy timeout stays set on this handle for later statements as well, adding SQLite's own
    // waiting to the retry loop.
    sqlite3_busy_timeout(db, kSegmentsSaveBusyTimeoutMs);
    const auto fileSpec = info.constFind(QString::fromLatin1(kSegmentKeyFileSpec));
    const auto srcSize = info.constFind(QString::fromLatin1(kSegmentKeySrcFileSize));
    // The values follow the insert's column order: Id, FilePath and FileSize first, then four per
    // range, then ServerInfo and TimeStamp.
    StoreValues values = {
        std::string(id),
        fileSpec != info.constEnd() ? fileSpec->toString().toStdString() : std::string(),
        std::to_string(srcSize != info.constEnd() ? static_cast<UInt64>(srcSize->toLongLong()) : 0),
    };
    for (int segment = 0; segment < kSegmentCount; ++segment) {
        for (const char* key : kSegmentKeys) {
            const auto value = info.constFind(SegmentKey(key, segment));
            // The dictionary's offset1=1000, size1=500 and current1=200 become Current1=1000,
            // Size1=500 and Offset1=200; a missing key is stored as "0".
            values.emplace_back(value != info.constEnd() ? std::to_string(value->toLongLong())
                                                         : std::string("0"));
        }
    }
    // The record is rebuilt from its dictionary form and then stripped of passwords like any
    // other.
    values.emplace_back(Base64OfRecord(CServerInfo(info.value(serverKey))));
    values.emplace_back(static_cast<SInt64>(StoreNow()));
    const int rc = SqlExecRetry(
        db,
        "insert or replace into SEGMENTS_INFO (Id, FilePath, FileSize, Current0, Size0, Offset0, Old0, "
        "Current1, "
        "Size1, Offset1, Old1, Current2, Size2, Offset2, Old2, Current3, Size3, Offset3, Old3, ServerInfo, "
        "TimeStamp) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
        values);
    return rc == SQLITE_OK;
}

std::optional<QVariantMap> LoadSegmentsInfo(sqlite3* db, const char* id) {
    if (db == nullptr || id == nullptr)
        return std::nullopt;
    StoreTable table;
    // A failed query and a missing row both give nullopt.
    if (!SqlGetTableRetry(
            db,
            "select Current0, Size0, Offset0, Old0, Current1, Size1, Offset1, Old1, Current2, Size2, "
            "Offset2, Old2, Current3, Size3, Offset3, Old3, FileSize, FilePath, ServerInfo from "
            "SEGMENTS_INFO where Id == ?;",
            {std::string(id)}, &table))
        return std::nullopt;
    // Id is the primary key, so at most one row matches.
    const StoreRow& row = table[0];
    QVariantMap info;
    size_t column = 0;
    for (int segment = 0; segment < kSegmentCount; ++segment) {
        for (const char* key : kSegmentKeys) {
            // NULL or non-numeric columns are left out of the dictionary rather than set to 0.
            if (const auto value = StoredNumber(row[column]))
                info.insert(SegmentKey(key, segment), qint64(*value));
            ++column;
        }
    }
    // After four ranges of four columns, column stands at 16, FileSize; FilePath is 17 and
    // ServerInfo is 18, matching the select list.
    if (const auto size = StoredNumber(row[column]))
        info.insert(QString::fromLatin1(kSegmentKeySrcFileSize), qint64(*size));
    if (row[column + 1])
        info.insert(QString::fromLatin1(kSegmentKeyFileSpec), QString::fromStdString(*row[column + 1]));
    // ServerInfo is always present, as the default record's dictionary when the column is empty.
    info.insert(QString::fromLatin1(kSegmentKeyServerInfo),
                RecordOfBase64(row[column + 2]).CreateDictionary());
    return info;
}

bool ReadSegmentsFileInfo(CFStringRef path, CServerInfo* serverOut, double* sizeOut) {
    FSSpec spec;
    if (path == nullptr || !PathToFSSpec(path, &spec))
        return false;
    const std::string id = FSSpecPath(spec);
    // Without creation, a missing store answers false instead of being made.
    sqlite3* db = OpenShared(false);
    if (db == nullptr)
        return false;
    StoreTable table;
    const bool found =
        SqlGetTableRetry(db, "select FileSize, ServerInfo from SEGMENTS_INFO where Id == ?;", {id}, &table);
    // The rows were already copied into table, so the handle can be closed before they are read.
    sqlite3_close(db);
    if (!found)
        return false;
    if (sizeOut != nullptr) {
        const auto size = StoredNumber(table[0][0]);
        *sizeOut = size ? static_cast<double>(*size) : 0.0;
    }
    if (serverOut != nullptr)
        *serverOut = RecordOfBase64(table[0][1]);
    return true;
}
