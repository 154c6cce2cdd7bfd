#pragma once
// The object context of one store: inserts, reads, changes and fetches objects, and saves or drops the
// changes as one unit. Every call is safe from any thread; lock()/unlock() (a recursive lock) let a caller
// make several calls one step that no other thread's calls interleave with.
//
// Changes go to the file inside one open SQLite transaction that save() commits and rollback() drops, so
// new objects have their final identifiers at once and fetches see unsaved changes. That transaction is the
// store's, so a store serves one context at a time: a context made while another of the same store is
// open is refused (isOpen() false), and every call on it fails.
//
// SQLite ends the transaction by itself when a commit or a change fails on a full disk or an I/O error, and
// the user's edits would go with it. The context therefore keeps, beside the transaction, every object the
// unsaved changes touched as they left it, and writes them into a new transaction (same identifiers) as
// soon as SQLite dropped the old one: the changes stay unsaved until a save succeeds or rollback() drops
// them.

#include "platform/coredata/CDObjectID.h"
#include "platform/coredata/CDStore.h"

#include <QString>
#include <QVariant>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

struct sqlite3_value;

enum class CDCompare {
    Equal,    // the value, null included
    NotEqual, // anything but the value; a null attribute differs from every non-null value
    IsNull,   // the value is not used
};

// One test of a fetch condition. The key is an attribute or a to-one relation; a relation's value is the
// destination's CDObjectID (or null).
struct CDCondition {
    QString key;
    QVariant value;
    CDCompare compare = CDCompare::Equal;
};

// A fetch condition: every test must hold; an empty one matches every object.
using CDMatch = std::vector<CDCondition>;

// What one call changed. An attribute or to-one relation set names its key; a deleted object's cascade
// names every object it took along.
struct CDChanges {
    std::vector<CDObjectID> inserted;
    std::vector<CDObjectID> deleted;
    std::vector<std::pair<CDObjectID, QString>> changed;
};
using CDChangeObserver = std::function<void(const CDChanges&)>;

class CDContext {
public:
    explicit CDContext(CDStore& store);
    // Unsaved changes are dropped, and the store may serve another context.
    ~CDContext();
    CDContext(const CDContext&) = delete;
    CDContext& operator=(const CDContext&) = delete;

    // False when another context of the store was open when this one was made.
    bool isOpen() const { return iOpen; }
    CDStore& store() const { return iStore; }

    void lock() { iMutex.lock(); }
    void unlock() { iMutex.unlock(); }

    // A new object of the entity with the given attribute values (absent ones are null).
    bool insertObject(const QString& entity, const QVariantMap& values, CDObjectID* id);
    // False when the object does not exist or the key is not one of its attributes.
    bool value(const CDObjectID& id, const QString& key, QVariant* out);
    bool setValue(const CDObjectID& id, const QString& key, const QVariant& value);

    // Deletes the object, following the delete rules of its to-many relations. False when it does not exist.
    bool deleteObject(const CDObjectID& id);
    // Whether the object is (still) in the store, unsaved changes included.
    bool exists(const CDObjectID& id);

    // Observers are told after every change, on the thread that made it and with the context locked, so
    // they may read the context but must not keep it waiting; changes dropped unsaved are told undone
    // (their new objects deleted, the objects they deleted inserted, their keys changed). Answers a token for
    // removeObserver.
    int addObserver(CDChangeObserver observer);
    void removeObserver(int token);

    // A to-one relation: point it at target (a null target clears it).
    bool setRelated(const CDObjectID& id, const QString& relation, const CDObjectID& target);
    // A to-one relation's target (null when unset), or a to-many relation's members in key order.
    bool related(const CDObjectID& id, const QString& relation, std::vector<CDObjectID>* out);
    // Adds member to a to-many relation (sets the member's inverse to-one relation to id).
    bool addToRelation(const CDObjectID& id, const QString& relation, const CDObjectID& member);

    bool count(const QString& entity, const CDMatch& match, qint64* out);
    // Matching objects in key order, which is the order they were inserted in.
    bool fetch(const QString& entity, const CDMatch& match, std::vector<CDObjectID>* out);
    // The matching objects and their attributes of the given keys, in key order, read in one pass: a list
    // of thousands of objects costs one statement, not one per value. False when a key is no attribute.
    struct FetchedObject {
        CDObjectID id;
        QVariantMap values;
    };
    bool fetchValues(const QString& entity, const CDMatch& match, const QStringList& keys,
                     std::vector<FetchedObject>* out);

    bool hasChanges();
    // Writes the changes to the file; false, with the reason, when SQLite refuses. The changes then stay
    // unsaved, so a later save (once the disk has room again, say) writes every one of them once.
    bool save(QString* error);
    void rollback();

private:
    bool beginChange();
    bool whereClause(const CDEntity& entity, const CDMatch& match, QString* sql) const;
    bool bindMatch(class CDStatement& stmt, const CDEntity& entity, const CDMatch& match) const;
    bool deleteTree(const CDEntity& entity, qint64 pk, CDChanges* changes);
    void notify(const CDChanges& changes);
    void tell(const CDChanges& changes);
    void undoPending();
    void remember(const CDChanges& changes);
    bool rememberRow(const CDObjectID& id);
    bool resume(QString* error);
    bool restoreUnsaved(QString* error);
    void forgetUnsaved();

    CDStore& iStore;
    const bool iOpen;
    std::recursive_mutex iMutex;
    bool iChanged = false;
    bool iLost = false;   // SQLite dropped unsaved changes that were not kept aside; the next save says so
    bool iUnkept = false; // some unsaved change could not be kept aside
    std::map<int, CDChangeObserver> iObservers;
    CDChanges iPending; // what the unsaved changes did, as observers were told
    struct FreeValue {
        void operator()(sqlite3_value* value) const;
    };
    // An object the unsaved changes touched, as they left it: its columns, or gone.
    struct UnsavedRow {
        bool gone = false;
        std::vector<std::unique_ptr<sqlite3_value, FreeValue>> columns;
    };
    std::map<std::pair<QString, qint64>, UnsavedRow> iUnsaved;
    std::map<QString, qint64> iUnsavedSequence; // each entity's last key given out, so none is given twice
    int iNextObserver = 1;
};
