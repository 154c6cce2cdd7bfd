/*
 * Keeps one session's edits apart from the shared context. New objects exist only as IDs in iNew,
 * attribute values sit in iValues and to-one relations in iRelations, both keyed by entity name
 * and primary key. Reads answer from the copy first and return false when the copy holds nothing
 * for the key. commit replays everything into the context in three passes (create, relate, set
 * values) and returns a map from each temporary key to its stored ID; both commit and discard
 * empty the copy.
 */
#include "addressbook/NABEditCopy.h"

#include <algorithm>

namespace {

// Far beyond any key SQLite hands out to an address book, so a new object's identifier here never names a
// stored one.
constexpr qint64 kNewKeyBase = qint64(1) << 62;

} // namespace

const CDEntity* NABEditCopy::entityOf(const CDObjectID& id) const {
    return iContext != nullptr ? iContext->store().model().entity(id.entity) : nullptr;
}

// Refuses an unknown entity or a relation the entity lacks; an empty relation makes an unattached
// object. Keys start at kNewKeyBase + 1 and only grow, so no two objects of one copy share a key.
CDObjectID NABEditCopy::insertObject(const QString& entity, const QString& relation,
                                     const CDObjectID& target) {
    const CDEntity* described = iContext != nullptr ? iContext->store().model().entity(entity) : nullptr;
    if (described == nullptr || (!relation.isEmpty() && described->relation(relation) == nullptr))
        return {};
    const CDObjectID id{entity, kNewKeyBase + ++iNextKey};
    iNew.push_back(id);
    if (!relation.isEmpty())
        iRelations[KeyOf(id)][relation] = target;
    return id;
}

bool NABEditCopy::isNew(const CDObjectID& id) const {
    return std::find(iNew.begin(), iNew.end(), id) != iNew.end();
}

bool NABEditCopy::forgetNew(const CDObjectID& id) {
    const auto made = std::find(iNew.begin(), iNew.end(), id);
    if (made == iNew.end())
        return false;
    iNew.erase(made);
    iValues.erase(KeyOf(id));
    iRelations.erase(KeyOf(id));
    return true;
}

bool NABEditCopy::exists(const CDObjectID& id) const {
    return isNew(id) || (iContext != nullptr && iContext->exists(id));
}

// A value set here wins. A new object answers every key, null when unset, since nothing stored
// backs it; an existing object with no edit for the key answers false.
bool NABEditCopy::value(const CDObjectID& id, const QString& key, QVariant* out) const {
    if (const auto edited = iValues.find(KeyOf(id));
        edited != iValues.end() && edited->second.contains(key)) {
        *out = edited->second.value(key);
        return true;
    }
    if (!isNew(id))
        return false;
    *out = QVariant();
    return true;
}

// Keys that are not attributes of the entity and objects gone from both the copy and the context
// are refused, so commit only replays values the model can hold.
bool NABEditCopy::setValue(const CDObjectID& id, const QString& key, const QVariant& value) {
    const CDEntity* entity = entityOf(id);
    if (entity == nullptr || entity->attribute(key) == nullptr || !exists(id))
        return false;
    iValues[KeyOf(id)][key] = value;
    return true;
}

bool NABEditCopy::related(const CDObjectID& id, const QString& relation, CDObjectID* target) const {
    const auto edited = iRelations.find(KeyOf(id));
    if (edited == iRelations.end() || !edited->second.contains(relation))
        return false;
    *target = edited->second.at(relation);
    return true;
}

// Only to-one relations can be set here; a to-many relation or an object that no longer exists
// returns false.
bool NABEditCopy::setRelated(const CDObjectID& id, const QString& relation, const CDObjectID& target) {
    const CDEntity* entity = entityOf(id);
    const CDRelation* described = entity != nullptr ? entity->relation(relation) : nullptr;
    if (described == nullptr || described->toMany || !exists(id))
        return false;
    iRelations[KeyOf(id)][relation] = target;
    return true;
}

std::vector<CDObjectID> NABEditCopy::newMembers(const CDObjectID& target, const QString& relation) const {
    std::vector<CDObjectID> members;
    for (const CDObjectID& id : iNew) {
        CDObjectID points;
        if (related(id, relation, &points) && points == target)
            members.push_back(id);
    }
    return members;
}

// Looks up by pk alone, then checks the entity, so an ID of another entity whose pk equals a new
// object's key is returned unchanged.
CDObjectID NABEditCopy::Stored(const std::map<qint64, CDObjectID>& committed, const CDObjectID& id) {
    const auto found = committed.find(id.pk);
    return found != committed.end() && found->second.entity == id.entity ? found->second : id;
}

std::map<qint64, CDObjectID> NABEditCopy::commit() {
    std::map<qint64, CDObjectID> stored;
    if (iContext == nullptr) {
        discard();
        return stored;
    }
    // New objects first, so that relations to them can be set; a new object is in its group before its values
    // are, as the lists expect of a stored one.
    for (const CDObjectID& id : iNew) {
        CDObjectID made;
        // A failed insert leaves no entry in stored; storedOf then answers a null ID, and that
        // object's relations and values are skipped.
        if (iContext->insertObject(id.entity, {}, &made))
            stored[id.pk] = made;
    }
    const auto storedOf = [&](const CDObjectID& id) {
        if (!isNew(id))
            return id;
        const auto found = stored.find(id.pk);
        return found != stored.end() ? found->second : CDObjectID();
    };
    for (const auto& [key, relations] : iRelations) {
        const CDObjectID id = storedOf(CDObjectID{key.first, key.second});
        if (id.isNull() || !iContext->exists(id))
            continue;
        for (const auto& [relation, target] : relations) {
            // A null target is passed on to clear the relation. A target no longer in the context
            // is skipped for an existing object, but for a new one it deletes that object and
            // drops it from the answer.
            const CDObjectID to = target.isNull() ? target : storedOf(target);
            if (to.isNull() || iContext->exists(to)) {
                iContext->setRelated(id, relation, to);
            } else if (isNew(CDObjectID{key.first, key.second})) {
                // Its group went meanwhile: a new server without one would be listed nowhere.
                iContext->deleteObject(id);
                stored.erase(key.second);
                break;
            }
        }
    }
    for (const auto& [key, values] : iValues) {
        const CDObjectID id = storedOf(CDObjectID{key.first, key.second});
        if (id.isNull() || !iContext->exists(id))
            continue;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            iContext->setValue(id, it.key(), it.value());
    }
    // The copy is emptied even when some edits were passed over, so a second commit writes
    // nothing.
    discard();
    return stored;
}

void NABEditCopy::discard() {
    iNew.clear();
    iValues.clear();
    iRelations.clear();
}
