/*
 * Opens the transfer-manager entries file in the store folder, first making the folder and the
 * TM_ITEMS table when asked to create, and deletes that file by its path.
 */
#include "engine/stores/TMEntriesStore.h"

#include "engine/EngineConstants.h"
#include "engine/stores/StoreFiles.h"
#include "engine/stores/StoreSql.h"

#include <unistd.h>

sqlite3* OpenTMEntriesDB(bool create) {
    if (create && MakeStoreFolder().empty())
        return nullptr;
    sqlite3* db = nullptr;
    if (!OpenStoreFile(StoreFilePath(kTMEntriesStoreName), create, &db))
        return nullptr;
    if (create)
        SqlExecRetry(db, kTMItemsSchema);
    return db;
}

void DeleteTMEntriesDB() {
    const std::string path = StoreFilePath(kTMEntriesStoreName);
    if (!path.empty())
        unlink(path.c_str());
}
