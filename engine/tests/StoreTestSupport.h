#pragma once
// Helpers of the store tests: a second connection of our own to a store file, the stored CREATE text of a
// table, file modes, and the store folder's listing.

#include "engine/stores/StoreFiles.h"
#include "engine/stores/StoreSql.h"

#include <dirent.h>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace storetest {

// A plain connection, as another client or another process would hold.
class Connection {
public:
    explicit Connection(const std::string& path) {
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    }
    ~Connection() { sqlite3_close(db); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int Exec(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
    // The first column of the first row as text; "<none>" without a row, "<null>" for NULL.
    std::string Value(const std::string& sql, const StoreValues& values = {}) {
        StoreTable table;
        if (!SqlGetTableRetry(db, sql.c_str(), values, &table))
            return "<none>";
        return table[0][0] ? *table[0][0] : "<null>";
    }
    std::string TypeOf(const std::string& column, const std::string& table, const std::string& where,
                       const StoreValues& values) {
        return Value("select typeof(" + column + ") from " + table + " where " + where, values);
    }
    // The CREATE text SQLite keeps for a table (it keeps no final ";").
    std::string Schema(const std::string& table) {
        return Value("select sql from sqlite_master where type='table' and name=?", {table});
    }

    sqlite3* db = nullptr;
};

inline std::string WithoutSemicolon(std::string sql) {
    if (!sql.empty() && sql.back() == ';')
        sql.pop_back();
    return sql;
}

inline int ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Names in the store folder that begin with prefix.
inline std::vector<std::string> StoreFiles(const std::string& prefix) {
    std::vector<std::string> names;
    const XString folder = GetStoreFolder();
    if (DIR* dir = opendir(folder.Text())) {
        while (dirent* entry = readdir(dir))
            if (std::string(entry->d_name).rfind(prefix, 0) == 0)
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

} // namespace storetest
