#pragma once
// The unsaved edits of one sheet or one editing session, kept beside the address book's shared context
// instead of in it: node handles made with the copy read the shared context through it and write into it,
// so another sheet's OK, Cancel or the quit's save neither saves nor drops them. Commit writes them into the
// shared context (to be saved with it); dropping the copy forgets them.
//
// An object inserted through the copy has an identifier of its own (from a range the store never gives out)
// until commit answers the stored one.

#include "platform/coredata/CDContext.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <map>
#include <utility>
#include <vector>

class NABEditCopy {
public:
    explicit NABEditCopy(CDContext* context) : iContext(context) {}
    NABEditCopy(const NABEditCopy&) = delete;
    NABEditCopy& operator=(const NABEditCopy&) = delete;

    CDContext* context() const { return iContext; }

    // A new object of the entity whose to-one relation points at target; null when the entity or the
    // relation is unknown.
    CDObjectID insertObject(const QString& entity, const QString& relation, const CDObjectID& target);
    bool isNew(const CDObjectID& id) const;
    // Drops an object made here, with what was set on it; false for any other object.
    bool forgetNew(const CDObjectID& id);
    // New here, or still in the shared context.
    bool exists(const CDObjectID& id) const;

    // True when the copy answers the key: a value set through it, or any attribute of a new object (unset
    // ones null).
    bool value(const CDObjectID& id, const QString& key, QVariant* out) const;
    // False when the object does not exist or the key is not one of its attributes.
    bool setValue(const CDObjectID& id, const QString& key, const QVariant& value);
    // A to-one relation set through the copy; false when the copy does not hold it.
    bool related(const CDObjectID& id, const QString& relation, CDObjectID* target) const;
    bool setRelated(const CDObjectID& id, const QString& relation, const CDObjectID& target);
    // The new objects whose to-one relation points at target, in the order they were made.
    std::vector<CDObjectID> newMembers(const CDObjectID& target, const QString& relation) const;

    bool hasChanges() const { return !iValues.empty() || !iRelations.empty() || !iNew.empty(); }
    // Writes every edit into the shared context (nothing is saved) and empties the copy; answers the stored
    // identifier of each object made here. Objects deleted from the context meanwhile are passed over.
    std::map<qint64, CDObjectID> commit();
    // The stored identifier commit gave an object (its own for an object not made here).
    static CDObjectID Stored(const std::map<qint64, CDObjectID>& committed, const CDObjectID& id);
    void discard();

private:
    using Key = std::pair<QString, qint64>;
    static Key KeyOf(const CDObjectID& id) { return {id.entity, id.pk}; }
    const CDEntity* entityOf(const CDObjectID& id) const;

    CDContext* iContext;
    std::vector<CDObjectID> iNew;
    std::map<Key, QVariantMap> iValues;
    std::map<Key, std::map<QString, CDObjectID>> iRelations;
    qint64 iNextKey = 0;
};
