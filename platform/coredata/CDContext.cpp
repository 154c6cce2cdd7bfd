/*
 * Implements the object context over the store's single SQLite connection. Every public call takes
 * the recursive mutex and does nothing on a refused context; reads call resume() first, and writes
 * go through beginChange(), which also calls resume() and then opens the transaction if none is
 * open. After each successful change, notify() adds it to iPending, remember() copies the touched
 * rows into iUnsaved and iUnsavedSequence, and tell() passes it to observers. resume() uses those
 * copies to rebuild a transaction that SQLite ended by itself. save() commits and clears all of
 * this state, while rollback() drops it and tells observers what was undone.
 */
#include "platform/coredata/CDContext.h"

#include "platform/coredata/CDStatement.h"

#include <sqlite3.h>

#include <set>

using Guard = std::lock_guard<std::recursive_mutex>;

// The store's answer to attachContext is fixed in the const iOpen, so a context refused here stays
// refused for its whole life.
CDContext::CDContext(CDStore& store) : iStore(store), iOpen(store.attachContext(this)) {}

CDContext::~CDContext() {
    // A refused context returns at once, without rolling back and without calling detachContext.
    if (!iOpen)
        return;
    Guard guard(iMutex);
    // Observers may belong to objects already gone when the context ends; they hear nothing more.
    iObservers.clear();
    // The observers were cleared just above, so the undone changes that rollback() reports reach
    // no one.
    rollback();
    iStore.detachContext(this);
}

// resume() runs first so that a transaction SQLite ended is rebuilt before the new change is
// written on top of it. When a transaction is already open, autocommit is off and nothing more
// happens. Otherwise BEGIN IMMEDIATE opens the transaction and reserves the database for writing
// at once.
bool CDContext::beginChange() {
    if (!resume(nullptr))
        return false;
    sqlite3* db = iStore.connection();
    return !sqlite3_get_autocommit(db) || CDStatement::Exec(db, "BEGIN IMMEDIATE", nullptr);
}

namespace {

// The columns that hold an object's state: its attributes and its to-one relations.
QStringList StateColumns(const CDEntity& entity) {
    // Attribute columns come first, then to-one relations, in model order. rememberRow and
    // restoreUnsaved both rely on this one order to match copied values to columns. To-many
    // relations have no column here, because they are stored as the inverse column on the member's
    // table.
    QStringList columns;
    for (const CDAttribute& attribute : entity.attributes)
        columns << CDStatement::Quote(attribute.name);
    for (const CDRelation& relation : entity.relations)
        if (!relation.toMany)
            columns << CDStatement::Quote(relation.name);
    return columns;
}

} // namespace

// This is the deleter that lets UnsavedRow own its copied column values. sqlite3_value_free does
// nothing when given null.
void CDContext::FreeValue::operator()(sqlite3_value* value) const {
    sqlite3_value_free(value);
}

// Copies the object's current state into iUnsaved, as the unsaved changes left it. If no row is
// found, the object is marked gone. For example, a member nullified and then deleted in the same
// cascade ends up gone.
bool CDContext::rememberRow(const CDObjectID& id) {
    const CDEntity* entity = iStore.model().entity(id.entity);
    if (!entity)
        return false;
    const QStringList columns = StateColumns(*entity);
    CDStatement stmt(iStore.connection(),
                     QStringLiteral("SELECT %1 FROM %2 WHERE Z_PK = ?")
                         .arg(columns.isEmpty() ? QStringLiteral("1") : columns.join(QStringLiteral(", ")),
                              CDStatement::Quote(entity->name)));
    stmt.bindInt(1, id.pk);
    const int rc = stmt.step();
    UnsavedRow row;
    if (rc == SQLITE_DONE) {
        row.gone = true;
    } else if (rc == SQLITE_ROW) {
        for (int i = 0; i < int(columns.size()); ++i) {
            row.columns.emplace_back(stmt.columnCopy(i));
            // A copy that comes back null fails the whole row before anything is stored, so any
            // earlier entry for this key stays as it was.
            if (!row.columns.back())
                return false;
        }
    } else {
        return false;
    }
    // A later change to the same object replaces the earlier copy, so each key holds the object's
    // latest unsaved state.
    iUnsaved[{id.entity, id.pk}] = std::move(row);
    return true;
}

// Deleted objects are marked gone without a query. Inserted and changed objects are read back from
// the open transaction. The order rememberRow(...) && kept makes the call happen even after a
// failure, so one failure does not skip the rows after it.
void CDContext::remember(const CDChanges& changes) {
    bool kept = true;
    for (const CDObjectID& id : changes.deleted)
        iUnsaved[{id.entity, id.pk}] = UnsavedRow{true, {}};
    for (const CDObjectID& id : changes.inserted)
        kept = rememberRow(id) && kept;
    for (const auto& change : changes.changed)
        kept = rememberRow(change.first) && kept;
    for (const CDObjectID& id : changes.inserted) {
        // The sequence value is read only after an insert. It assumes the entity's table keeps an
        // AUTOINCREMENT row in sqlite_sequence, and a missing row counts as not kept.
        CDStatement stmt(iStore.connection(), QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?"));
        stmt.bindText(1, id.entity);
        if (stmt.step() == SQLITE_ROW)
            iUnsavedSequence[id.entity] = stmt.columnInt(0);
        else
            kept = false;
    }
    // iUnkept is sticky: once anything could not be copied, it stays set until forgetUnsaved(),
    // which runs when the changes are saved, rolled back or lost.
    iUnkept = iUnkept || !kept;
}

// Called once the unsaved changes have no further use: after a save, a rollback, or when they are
// given up as lost.
void CDContext::forgetUnsaved() {
    iUnsaved.clear();
    iUnsavedSequence.clear();
    iUnkept = false;
}

bool CDContext::resume(QString* error) {
    sqlite3* db = iStore.connection();
    // There is nothing to restore when nothing is unsaved, or when the transaction is still open
    // because autocommit is off.
    if (!iChanged || !sqlite3_get_autocommit(db))
        return true;
    // SQLite ended the transaction of the unsaved changes by itself (a commit or a change failed on a full
    // disk, say).
    if (iUnkept) {
        // The copies are incomplete, so rebuilding from them would bring back only part of the
        // changes. Instead they are all given up, the loss is kept for the next save to report,
        // and observers are told the pending changes were undone.
        iLost = true;
        iChanged = false;
        forgetUnsaved();
        undoPending();
        return true;
    }
    QString why;
    if (CDStatement::Exec(db, "BEGIN IMMEDIATE", &why)) {
        if (restoreUnsaved(&why))
            return true;
        // restoreUnsaved may stop partway. Rolling back removes the rows it already wrote, so the
        // next attempt starts from the saved file again. The autocommit check skips the rollback
        // when the error has already ended the transaction.
        if (!sqlite3_get_autocommit(db))
            CDStatement::Exec(db, "ROLLBACK", nullptr);
    }
    // Still kept aside: the next call tries again.
    if (error)
        *error = QStringLiteral("cannot put the unsaved changes back into the store %1: %2").arg(iStore.path(), why);
    // On failure iChanged and iUnsaved are left as they are, so later reads see the saved file
    // until a retry succeeds.
    return false;
}

// Writes every copied row back into the freshly opened transaction, keeping its Z_PK. A gone
// object is deleted, and any other object is replaced as a whole row. The loop stops at the first
// failure and puts the reason in *error.
bool CDContext::restoreUnsaved(QString* error) {
    sqlite3* db = iStore.connection();
    auto failed = [&](const CDStatement& stmt) {
        *error = stmt.prepared() ? stmt.errorText() : QString::fromUtf8(sqlite3_errstr(stmt.resultCode()));
        return false;
    };
    for (const auto& [key, row] : iUnsaved) {
        const CDEntity& entity = *iStore.model().entity(key.first);
        const QString table = CDStatement::Quote(entity.name);
        if (row.gone) {
            CDStatement stmt(db, QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?").arg(table));
            if (!stmt.bindInt(1, key.second) || !stmt.run())
                return failed(stmt);
            continue;
        }
        QStringList columns = StateColumns(entity);
        QStringList marks;
        // The loop runs one more time than there are columns, giving one mark for Z_PK. For
        // example, two attributes and one to-one relation give 3 columns and 4 marks: Z_PK binds
        // at 1 and the values at 2 to 4.
        for (qsizetype i = 0; i <= columns.size(); ++i)
            marks << QStringLiteral("?");
        columns.prepend(QStringLiteral("Z_PK"));
        CDStatement stmt(db, QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES (%3)")
                                 .arg(table, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
        bool bound = stmt.bindInt(1, key.second);
        for (size_t i = 0; bound && i < row.columns.size(); ++i)
            bound = stmt.bindValue(int(i) + 2, row.columns[i].get());
        if (!bound || !stmt.run())
            return failed(stmt);
    }
    // A key given to an object that was deleted again before the save is still never given out twice.
    for (const auto& [entity, seq] : iUnsavedSequence) {
        // MAX keeps the sequence from ever moving back. For example, if the saved seq is 5 and
        // unsaved inserts took 6 and 7, and 7 was then deleted, the restored rows end at 6.
        // Without raising seq to 7, the next insert would hand out 7 again.
        CDStatement raise(db, QStringLiteral("UPDATE sqlite_sequence SET seq = MAX(seq, ?) WHERE name = ?"));
        if (!raise.bindInt(1, seq) || !raise.bindText(2, entity) || !raise.run())
            return failed(raise);
        // No row was updated, meaning the rollback removed the entity's entry in sqlite_sequence,
        // so the entry is inserted instead.
        if (sqlite3_changes(db) > 0)
            continue;
        CDStatement add(db, QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)"));
        if (!add.bindText(1, entity) || !add.bindInt(2, seq) || !add.run())
            return failed(add);
    }
    return true;
}

bool CDContext::exists(const CDObjectID& id) {
    Guard guard(iMutex);
    if (!iOpen)
        return false;
    // The result of resume is ignored. If the rebuild fails, this read sees only the saved file.
    resume(nullptr);
    const CDEntity* entity = iStore.model().entity(id.entity);
    if (!entity || id.isNull())
        return false;
    CDStatement stmt(iStore.connection(),
                     QStringLiteral("SELECT 1 FROM %1 WHERE Z_PK = ?").arg(CDStatement::Quote(entity->name)));
    stmt.bindInt(1, id.pk);
    return stmt.step() == SQLITE_ROW;
}

bool CDContext::insertObject(const QString& entityName, const QVariantMap& values, CDObjectID* id) {
    Guard guard(iMutex);
    if (!iOpen)
        return false;
    const CDEntity* entity = iStore.model().entity(entityName);
    if (!entity)
        return false;
    QStringList columns, marks;
    std::vector<std::pair<CDAttributeType, QVariant>> bound;
    // Every key is checked before beginChange, so an unknown key fails without opening a
    // transaction.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const CDAttribute* attribute = entity->attribute(it.key());
        if (!attribute)
            return false;
        columns << CDStatement::Quote(attribute->name);
        marks << QStringLiteral("?");
        bound.emplace_back(attribute->type, it.value());
    }
    // An empty map inserts a row with the table's default values.
    const QString sql =
        columns.isEmpty()
            ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(CDStatement::Quote(entity->name))
            : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(CDStatement::Quote(entity->name), columns.join(QStringLiteral(", ")),
                       marks.join(QStringLiteral(", ")));
    if (!beginChange())
        return false;
    CDStatement stmt(iStore.connection(), sql);
    for (size_t i = 0; i < bound.size(); ++i)
        if (!stmt.bind(int(i) + 1, bound[i].first, bound[i].second))
            return false;
    if (!stmt.run())
        return false;
    iChanged = true;
    // The new row's rowid becomes the object's key at once, even though nothing is saved yet.
    const CDObjectID made{entity->name, sqlite3_last_insert_rowid(iStore.connection())};
    if (id)
        *id = made;
    notify(CDChanges{{made}, {}, {}});
    return true;
}

bool CDContext::value(const CDObjectID& id, const QString& key, QVariant* out) {
    Guard guard(iMutex);
    if (!iOpen)
        return false;
    resume(nullptr);
    const CDEntity* entity = iStore.model().entity(id.entity);
    const CDAttribute* attribute = entity ? entity->attribute(key) : nullptr;
    if (!attribute)
        return false;
    CDStatement stmt(iStore.connection(),
                     QStringLiteral("SELECT %1 FROM %2 WHERE Z_PK = ?")
                         .arg(CDStatement::Quote(attribute->name), CDStatement::Quote(entity->name)));
    stmt.bindInt(1, id.pk);
    if (stmt.step() != SQLITE_ROW)
        return false;
    if (out)
        *out = stmt.columnValue(0, attribute->type);
    return true;
}

// The attribute is checked before beginChange, so an unknown key opens no transaction.
bool CDContext::setValue(const CDObjectID& id, const QString& key, const QVariant& value) {
    Guard guard(iMutex);
    if (!iOpen)
        return false;
    const CDEntity* entity = iStore.model().entity(id.entity);
    const CDAttribute* attribute = entity ? entity->attribute(key) : nullptr;
    if (!attribute || !beginChange())
        return false;
    CDStatement stmt(iStore.connection(),
                     QStringLiteral("UPDATE %1 SET %2 = ? WHERE Z_PK = ?")
                         .arg(CDStatement::Quote(entity->name), CDStatement::Quote(attribute->name)));
    if (!stmt.bind(1, attribute->type, value) || !stmt.bindInt(2, id.pk) || !stmt.run())
        return false;
    // iChanged is set once the UPDATE has run, before the row count is checked. An id with no row
    // changes nothing, returns false and tells no observer.
    iChanged = true;
    if (sqlite3_changes(iStore.connection()) != 1)
        return false;
    notify(CDChanges{{}, {}, {{id, attribute->name}}});
    return true;
}

bool CDContext::setRelated(const CDObjectID& id, const QString& relationName, const CDObjectID& target) {
    Guard guard(iMutex);
    if (!iOpen)
        return false;
    const CDEntity* entity = iStore.model().entity(id.entity);
    const CDRelation* relation = entity ? entity->relation(relationName) : nullptr;
    if (!relation || relation->toMany)
        return false;
    // A non-null target must belong to the relation's destination entity and must exist, unsaved
    // changes included. A null target skips both checks.
    if (!target.isNull() && (target.entity != relation->destination || !exists(target)))
        return false;
    if (!beginChange())
        return false;
    CDStatement stmt(iStore.connection(),
                     QStringLiteral("UPDATE %1 SET %2 = ? WHERE Z_PK = ?")
                         .arg(CDStatement::Quote(entity->name), CDStatement::Quote(relation->name)));
    const bool bound =
        target.isNull() ? stmt.bind(1, CDAttributeType::Integer, QVariant()) : stmt.bindInt(1, target.pk);
    if (!bound || !stmt.bindInt(2, id.pk) || !stmt.run())
        return false;
    iChanged = true;
    if (sqlite3_changes(iStore.connection()) != 1)
        return false;
    notify(CDChanges{{}, {}, {{id, relation->name}}});
    return true;
}

bool CDContext::deleteObject(const CDObjectID& id) {
    Guard guard(iMutex);
    if (!iOpen || !exists(id) || !beginChange())
        return false;
    // A cascade that stops halfway is undone, so that no object is left without the parent it needs.
    sqlite3* db = iStore.connection();
    // The savepoint nests inside the transaction that beginChange opened. ROLLBACK TO undoes only
    // this delete, and RELEASE closes the savepoint either way.
    if (!CDStatement::Exec(db, "SAVEPOINT cd_delete", nullptr))
        return false;
    CDChanges changes;
    if (!deleteTree(*iStore.model().entity(id.entity), id.pk, &changes)) {
        CDStatement::Exec(db, "ROLLBACK TO cd_delete", nullptr);
        CDStatement::Exec(db, "RELEASE cd_delete", nullptr);
        return false;
    }
    if (!CDStatement::Exec(db, "RELEASE cd_delete", nullptr))
        return false;
    iChanged = true;
    // Observers hear of the cascade only once it has fully succeeded, in one CDChanges that lists
    // every nullified member and every deleted object.
    notify(changes);
    return true;
}

bool CDContext::deleteTree(const CDEntity& entity, qint64 pk, CDChanges* changes) {
    // Depth first on a stack of its own: a chain of members can be deeper than the call stack holds, and
    // relations that run in a circle must still end. Each object is taken once, its members before it.
    struct Pending {
        // The object waits on the stack until all of its cascade members are deleted. next is the
        // index of the member to enter next.
        const CDEntity* entity;
        qint64 pk;
        std::vector<std::pair<const CDEntity*, qint64>> members; // to delete before this one
        size_t next = 0;
    };
    sqlite3* db = iStore.connection();
    // taken starts with the root, so a cycle that leads back to it is not entered again.
    std::set<std::pair<QString, qint64>> taken{{entity.name, pk}};
    std::vector<Pending> stack;
    // Collects the members of each to-many relation. Cascade members are queued to be deleted
    // first. For every other rule, the member's inverse column is set to NULL right away and
    // reported as changed.
    auto enter = [&](const CDEntity& current, qint64 key) {
        Pending pending{&current, key, {}, 0};
        for (const CDRelation& relation : current.relations) {
            if (!relation.toMany)
                continue;
            const CDEntity& destination = *iStore.model().entity(relation.destination);
            std::vector<qint64> members;
            {
                CDStatement stmt(
                    db, QStringLiteral("SELECT Z_PK FROM %1 WHERE %2 = ? ORDER BY Z_PK")
                            .arg(CDStatement::Quote(destination.name), CDStatement::Quote(relation.inverse)));
                stmt.bindInt(1, key);
                int rc;
                while ((rc = stmt.step()) == SQLITE_ROW)
                    members.push_back(stmt.columnInt(0));
                if (rc != SQLITE_DONE)
                    return false;
            }
            for (qint64 member : members) {
                if (relation.deleteRule == CDDeleteRule::Cascade) {
                    // A member reached along two paths is queued only the first time.
                    if (taken.emplace(destination.name, member).second)
                        pending.members.emplace_back(&destination, member);
                    continue;
                }
                CDStatement stmt(
                    db, QStringLiteral("UPDATE %1 SET %2 = NULL WHERE Z_PK = ?")
                            .arg(CDStatement::Quote(destination.name), CDStatement::Quote(relation.inverse)));
                if (!stmt.bindInt(1, member) || !stmt.run())
                    return false;
                changes->changed.emplace_back(CDObjectID{destination.name, member}, relation.inverse);
            }
        }
        stack.push_back(std::move(pending));
        return true;
    };
    if (!enter(entity, pk))
        return false;
    // For example, say A cascades to B1 and B2, and B1 cascades to C. The deletions run C, B1, B2,
    // A, and that is the order changes->deleted records them in.
    while (!stack.empty()) {
        // top refers into stack. enter may grow the vector, so after entering, the loop continues
        // and takes back() again rather than using top.
        Pending& top = stack.back();
        if (top.next < top.members.size()) {
            // The member pair is copied before enter runs, because pushing onto the stack may move
            // top.members.
            const auto [memberEntity, member] = top.members[top.next++];
            if (!enter(*memberEntity, member))
                return false;
            continue;
        }
        CDStatement stmt(
            db, QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?").arg(CDStatement::Quote(top.entity->name)));
        if (!stmt.bindInt(1, top.pk) || !stmt.run())
            return false;
        changes->deleted.push_back(CDObjectID{top.entity->name, top.pk});
        stack.pop_back();
    }
    return true;
}

int CDContext::addObserver(CDChangeObserver observer) {
    Guard guard(iMutex);
    // Tokens count up from 1, so a removed token is not handed out again by later additions.
    const int token = iNextObserver++;
    iObservers.emplace(token, std::move(observer));
    return token;
}

void CDContext::removeObserver(int token) {
    Guard guard(iMutex);
    iObservers.erase(token);
}

// For example, suppose the pending changes inserted X, deleted X and Y, and changed Y's name
// twice. Then X is reported nowhere, since it was both made and removed. Y is reported as
// inserted, and Y's name is reported as changed just once.
void CDContext::undoPending() {
    // What the dropped changes had done, undone: their new objects are gone, the objects they deleted are
    // back, and the values they set are the saved ones again.
    using Key = std::pair<QString, qint64>;
    std::set<Key> inserted, deleted;
    for (const CDObjectID& id : iPending.inserted)
        inserted.emplace(id.entity, id.pk);
    for (const CDObjectID& id : iPending.deleted)
        deleted.emplace(id.entity, id.pk);
    CDChanges undone;
    for (const CDObjectID& id : iPending.inserted)
        if (!deleted.count({id.entity, id.pk}))
            undone.deleted.push_back(id);
    for (const CDObjectID& id : iPending.deleted)
        if (!inserted.count({id.entity, id.pk}))
            undone.inserted.push_back(id);
    std::set<std::pair<Key, QString>> told;
    for (const auto& [id, key] : iPending.changed)
        if (!inserted.count({id.entity, id.pk}) && told.emplace(Key{id.entity, id.pk}, key).second)
            undone.changed.emplace_back(id, key);
    // iPending is emptied before the observers run, so a change an observer makes starts a fresh
    // record.
    iPending = {};
    if (!undone.inserted.empty() || !undone.deleted.empty() || !undone.changed.empty())
        tell(undone);
}

void CDContext::notify(const CDChanges& changes) {
    // Appends every element of from to the end of to.
    auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
    append(iPending.inserted, changes.inserted);
    append(iPending.deleted, changes.deleted);
    append(iPending.changed, changes.changed);
    // remember runs before the observers, so the rows it copies are exactly as this change left
    // them.
    remember(changes);
    tell(changes);
}

void CDContext::tell(const CDChanges& changes) {
    // An observer may add or remove observers while it is told: one removed before its turn (its owner may
    // be gone) is not called, one added meanwhile waits for the next change, and the one being called stays
    // alive even when it removes itself.
    std::vector<int> tokens;
    tokens.reserve(iObservers.size());
    for (const auto& entry : iObservers)
        tokens.push_back(entry.first);
    for (int token : tokens) {
        const auto it = iObservers.find(token);
        if (it == iObservers.end())
            continue;
        // The observer is copied out of the map, so the copy keeps it callable even if the call
        // erases the map entry.
        const CDChangeObserver observer = it->second;
        observer(changes);
    }
}

bool CDContext::addToRelation(const CDObjectID& id, const QString& relationName, const CDObjectID& member) {
    Guard guard(iMutex);
    if (!iOpen)
        return false;
    const CDEntity* entity = iStore.model().entity(id.entity);
    const CDRelation* relation = entity ? entity->relation(relationName) : nullptr;
    // The member entity must be the relation's destination and the owner must exist. setRelated
    // then checks that the member exists, and observers hear of a change to the member's inverse
    // key.
    if (!relation || !relation->toMany || member.entity != relation->destination || !exists(id))
        return false;
    return setRelated(member, relation->inverse, id);
}

bool CDContext::related(const CDObjectID& id, const QString& relationName, std::vector<CDObjectID>* out) {
    Guard guard(iMutex);
    if (!iOpen)
        return false;
    resume(nullptr);
    const CDEntity* entity = iStore.model().entity(id.entity);
    const CDRelation* relation = entity ? entity->relation(relationName) : nullptr;
    if (!relation || !exists(id))
        return false;
    std::vector<CDObjectID> found;
    int rc;
    if (relation->toMany) {
        // Members are found through their inverse column, which points back at id.
        CDStatement stmt(iStore.connection(), QStringLiteral("SELECT Z_PK FROM %1 WHERE %2 = ? ORDER BY Z_PK")
                                                  .arg(CDStatement::Quote(relation->destination),
                                                       CDStatement::Quote(relation->inverse)));
        stmt.bindInt(1, id.pk);
        while ((rc = stmt.step()) == SQLITE_ROW)
            found.push_back(CDObjectID{relation->destination, stmt.columnInt(0)});
    } else {
        CDStatement stmt(iStore.connection(),
                         QStringLiteral("SELECT %1 FROM %2 WHERE Z_PK = ?")
                             .arg(CDStatement::Quote(relation->name), CDStatement::Quote(entity->name)));
        stmt.bindInt(1, id.pk);
        rc = stmt.step();
        if (rc == SQLITE_ROW && !stmt.columnIsNull(0))
            found.push_back(CDObjectID{relation->destination, stmt.columnInt(0)});
        // A to-one read takes one step, so a row found is treated as done. This lets both branches
        // share the check below.
        if (rc == SQLITE_ROW)
            rc = SQLITE_DONE;
    }
    if (rc != SQLITE_DONE)
        return false;
    if (out)
        *out = std::move(found);
    return true;
}

namespace {

// The column a condition tests and how its value binds: an attribute's type, or a relation's key as an
// integer. Null when the key is neither.
bool ConditionColumn(const CDEntity& entity, const QString& key, CDAttributeType* type) {
    // An attribute takes precedence over a relation of the same name.
    if (const CDAttribute* attribute = entity.attribute(key)) {
        *type = attribute->type;
        return true;
    }
    const CDRelation* relation = entity.relation(key);
    *type = CDAttributeType::Integer;
    return relation && !relation->toMany;
}

QVariant ConditionValue(const CDEntity& entity, const CDCondition& condition) {
    // For a relation, the condition holds a CDObjectID. Only its key is compared, and a null id
    // becomes NULL.
    if (!entity.relation(condition.key))
        return condition.value;
    const CDObjectID target = condition.value.value<CDObjectID>();
    return target.isNull() ? QVariant() : QVariant::fromValue<qint64>(target.pk);
}

} // namespace

// All conditions are joined with AND. For example, a Equal 3, b IsNull and c NotEqual x become
// WHERE a IS ? AND b IS NULL AND c IS NOT ?, with the names quoted. An empty match gives an empty
// string.
bool CDContext::whereClause(const CDEntity& entity, const CDMatch& match, QString* sql) const {
    QStringList clauses;
    for (const CDCondition& condition : match) {
        CDAttributeType type;
        if (!ConditionColumn(entity, condition.key, &type))
            return false;
        // "IS" and "IS NOT" so that null compares as an equality test on objects would.
        const char* test = condition.compare == CDCompare::Equal      ? " IS ?"
                           : condition.compare == CDCompare::NotEqual ? " IS NOT ?"
                                                                      : " IS NULL";
        clauses << CDStatement::Quote(condition.key) + QLatin1String(test);
    }
    *sql = clauses.isEmpty() ? QString() : QStringLiteral(" WHERE ") + clauses.join(QStringLiteral(" AND "));
    return true;
}

bool CDContext::bindMatch(CDStatement& stmt, const CDEntity& entity, const CDMatch& match) const {
    int index = 1;
    for (const CDCondition& condition : match) {
        // IsNull has no placeholder in whereClause, so skipping it here keeps the bind indexes in
        // step: in the example above, 3 binds at 1 and x at 2.
        if (condition.compare == CDCompare::IsNull)
            continue;
        CDAttributeType type;
        // The key was already checked by whereClause, so the result is not checked again here.
        ConditionColumn(entity, condition.key, &type);
        if (!stmt.bind(index++, type, ConditionValue(entity, condition)))
            return false;
    }
    return true;
}

bool CDContext::count(const QString& entityName, const CDMatch& match, qint64* out) {
    Guard guard(iMutex);
    if (!iOpen)
        return false;
    resume(nullptr);
    const CDEntity* entity = iStore.model().entity(entityName);
    QString where;
    if (!entity || !whereClause(*entity, match, &where))
        return false;
    CDStatement stmt(
        iStore.connection(),
        QStringLiteral("SELECT COUNT(*) FROM %1%2").arg(CDStatement::Quote(entity->name), where));
    if (!bindMatch(stmt, *entity, match) || stmt.step() != SQLITE_ROW)
        return false;
    if (out)
        *out = stmt.columnInt(0);
    return true;
}

bool CDContext::fetch(const QString& entityName, const CDMatch& match, std::vector<CDObjectID>* out) {
    std::vector<FetchedObject> found;
    // With no keys, the SELECT reads only Z_PK.
    if (!fetchValues(entityName, match, {}, &found))
        return false;
    // out is cleared and filled only after a successful fetch, so on failure it keeps its earlier
    // contents.
    if (out) {
        out->clear();
        out->reserve(found.size());
        for (FetchedObject& object : found)
            out->push_back(std::move(object.id));
    }
    return true;
}

bool CDContext::fetchValues(const QString& entityName, const CDMatch& match, const QStringList& keys,
                            std::vector<FetchedObject>* out) {
    Guard guard(iMutex);
    if (!iOpen)
        return false;
    resume(nullptr);
    const CDEntity* entity = iStore.model().entity(entityName);
    QString where;
    if (!entity || !whereClause(*entity, match, &where))
        return false;
    std::vector<const CDAttribute*> attributes;
    // Z_PK is column 0, so the value for key i comes from column i + 1.
    QStringList columns{QStringLiteral("Z_PK")};
    for (const QString& key : keys) {
        const CDAttribute* attribute = entity->attribute(key);
        if (!attribute)
            return false;
        attributes.push_back(attribute);
        columns << CDStatement::Quote(attribute->name);
    }
    CDStatement stmt(iStore.connection(), QStringLiteral("SELECT %1 FROM %2%3 ORDER BY Z_PK")
                                              .arg(columns.join(QLatin1Char(',')),
                                                   CDStatement::Quote(entity->name), where));
    if (!bindMatch(stmt, *entity, match))
        return false;
    std::vector<FetchedObject> found;
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) {
        FetchedObject object{CDObjectID{entity->name, stmt.columnInt(0)}, {}};
        for (size_t i = 0; i < attributes.size(); ++i)
            object.values.insert(attributes[i]->name, stmt.columnValue(int(i) + 1, attributes[i]->type));
        found.push_back(std::move(object));
    }
    if (rc != SQLITE_DONE)
        return false;
    // Rows go to out only when the statement reaches its end, so a read that fails partway hands
    // back nothing.
    if (out)
        *out = std::move(found);
    return true;
}

bool CDContext::hasChanges() {
    Guard guard(iMutex);
    if (!iOpen)
        return false;
    // resume may find the copies incomplete, which moves the changes from iChanged to iLost. Both
    // count as changes here.
    resume(nullptr);
    // Dropped changes count until a save has told of them.
    return iChanged || iLost;
}

bool CDContext::save(QString* error) {
    Guard guard(iMutex);
    if (!iOpen) {
        if (error)
            *error = QStringLiteral("another context of the store %1 is open").arg(iStore.path());
        return false;
    }
    sqlite3* db = iStore.connection();
    QString why;
    // A transaction SQLite ended is rebuilt, or given up as lost, before anything is committed.
    if (!resume(&why)) {
        if (error)
            *error = why;
        return false;
    }
    // When autocommit is on, no transaction is open and there is nothing to commit. This happens
    // with no changes, or after a loss.
    if (!sqlite3_get_autocommit(db)) {
        bool committed;
        {
            // The commit runs under the store's own file mutex, which is separate from the
            // context's lock.
            std::lock_guard<std::mutex> turn(iStore.fileTurn());
            committed = CDStatement::Exec(db, "COMMIT", &why);
        }
        if (!committed) {
            // Back into a transaction, so that fetches see the changes until they are saved.
            resume(nullptr);
            if (error)
                *error = why;
            return false;
        }
    }
    const bool lost = iLost;
    iPending = {};
    iChanged = false;
    iLost = false;
    forgetUnsaved();
    if (lost && error)
        *error = QStringLiteral("SQLite dropped unsaved changes of the store %1").arg(iStore.path());
    // All state is cleared even when changes were lost, so the loss is reported by this one save
    // only.
    return !lost;
}

void CDContext::rollback() {
    Guard guard(iMutex);
    if (!iOpen)
        return;
    sqlite3* db = iStore.connection();
    // ROLLBACK runs only while a transaction is open. An ended transaction has already been
    // dropped by SQLite.
    if (!sqlite3_get_autocommit(db))
        CDStatement::Exec(db, "ROLLBACK", nullptr);
    iChanged = false;
    // Clearing iLost here means a loss that no save has reported yet is not reported after a
    // rollback.
    iLost = false;
    forgetUnsaved();
    // The copies are forgotten before observers are told, so an observer that reads the context
    // finds nothing left to rebuild.
    undoPending();
}
