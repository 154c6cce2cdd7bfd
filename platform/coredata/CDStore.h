#pragma once
// The persistent store of one model in one SQLite file (the coordinator of the desktop framework this
// stands in for). It makes the tables the model needs, gives the store an identity of its own for object
// URLs, and sets a damaged file aside instead of failing on it.

#include "platform/coredata/CDModel.h"
#include "platform/coredata/CDObjectID.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class CDContext;
struct sqlite3;

class CDStore {
public:
    // Opens or creates the store file (mode 0600; the folder must exist). A file SQLite cannot read as a
    // database, or one that fails its quick check, is renamed to "<name>.corrupt-<UTC time>" with a warning
    // in the log, and a new empty store takes its place. Null, with the reason in *error, when the model is
    // invalid, the file cannot be opened or made, or its tables do not fit the model.
    static std::unique_ptr<CDStore> Open(const QString& path, std::shared_ptr<const CDModel> model,
                                         QString* error);
    // Opens an existing file only to read it: it is never made, repaired, set aside or given tables, and
    // stays byte for byte as it was. Null, with the reason, when it is no sound store of this model.
    static std::unique_ptr<CDStore> OpenReadOnly(const QString& path, std::shared_ptr<const CDModel> model,
                                                 QString* error);
    ~CDStore();

    CDStore(const CDStore&) = delete;
    CDStore& operator=(const CDStore&) = delete;

    const QString& path() const { return iPath; }
    const QString& identifier() const { return iIdentifier; }
    const CDModel& model() const { return *iModel; }
    // Where a damaged file was moved while opening; empty when none was.
    const QString& setAsidePath() const { return iSetAsidePath; }

    // "x-kestrow-coredata://<store identifier>/<Entity>/p<key>"
    QString uriRepresentation(const CDObjectID& id) const;
    // The identifier a URL of this store names; false for another store's URL, an unknown entity or a
    // malformed URL. Whether the object still exists is the context's question.
    bool objectIDForURIRepresentation(const QString& uri, CDObjectID* id) const;

    sqlite3* connection() const { return iDb; }

    // Writes a copy of the saved store into the file `path` (mode 0600) through SQLite's online backup, so
    // the copy is a sound database even while this store is in use; the context's unsaved changes are not
    // in it. The copy replaces the file only when it is whole, and never the store's own file. False, with
    // the reason, when it cannot be made.
    bool copyTo(const QString& path, QString* error) const;

    // The contexts of a store would share its one SQLite transaction, so that one context's rollback (or
    // end) dropped another's unsaved changes: one context at a time may work on the store. True when
    // `context` is now (or already was) that one.
    bool attachContext(const CDContext* context);
    void detachContext(const CDContext* context);

    // Held while this process commits to the file or copies it. SQLite lets a reader wait for a writer only
    // by polling, and a context that saves back to back holds the file's write lock at nearly every poll:
    // without the turn, a copy beside such saves can run out of its wait and fail as "database is locked".
    std::mutex& fileTurn() const { return iFileTurn; }

private:
    CDStore(QString path, std::shared_ptr<const CDModel> model);
    enum class OpenResult { Ok, Damaged, Failed };
    OpenResult openFile(QString* error, bool readOnly = false);
    enum class Fit { Fits, NeedsWriting, Failed };
    Fit checkTables(QString* error);
    bool prepareTables(QString* error);
    void close();

    QString iPath;
    std::shared_ptr<const CDModel> iModel;
    QString iIdentifier;
    QString iSetAsidePath;
    sqlite3* iDb = nullptr;
    std::atomic<const CDContext*> iContext{nullptr};
    mutable std::mutex iFileTurn;
};
