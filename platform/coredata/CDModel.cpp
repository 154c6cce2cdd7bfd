/*
 * Looks up entities, attributes and relations by exact name, and checks a model before a store
 * writes its names into SQL. The lookups scan the owned vectors and return pointers into them, so
 * those pointers last as long as the model does. validate makes two passes. The first vets every
 * entity, attribute and relation name and rejects duplicates compared without case. The second
 * resolves each relation's destination and, for to-many relations, its inverse.
 */
#include "platform/coredata/CDModel.h"

#include <QSet>

const CDAttribute* CDEntity::attribute(const QString& key) const {
    for (const CDAttribute& a : attributes)
        if (a.name == key)
            return &a;
    return nullptr;
}

const CDRelation* CDEntity::relation(const QString& key) const {
    for (const CDRelation& r : relations)
        if (r.name == key)
            return &r;
    return nullptr;
}

CDModel::CDModel(std::vector<CDEntity> entities) : iEntities(std::move(entities)) {}

// Matching is exact and case-sensitive, and the first match wins; validate refuses names that
// differ only in case, so at most one entity can match.
const CDEntity* CDModel::entity(const QString& name) const {
    for (const CDEntity& e : iEntities)
        if (e.name == name)
            return &e;
    return nullptr;
}

namespace {

// Names end up quoted inside SQL text, so only plain identifiers are accepted; "Z_" is the store's own
// prefix for its key column and bookkeeping tables.
bool IsPlainName(const QString& name) {
    // The prefix test ignores case, so "Z_PK" and "z_meta" are both refused; a 65-character name
    // fails the length test.
    if (name.isEmpty() || name.size() > 64 || name.startsWith(QLatin1String("Z_"), Qt::CaseInsensitive))
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
        const bool digit = c >= u'0' && c <= u'9';
        // A digit passes only after the first character, so "A1" is accepted and "1A" is not; any
        // non-ASCII character fails.
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

// Sets the reason only when the caller gave a place for it, and always returns false so callers
// can return its result directly.
bool Fail(QString* why, const QString& text) {
    if (why)
        *why = text;
    return false;
}

} // namespace

bool CDModel::validate(QString* why) const {
    if (iEntities.empty())
        return Fail(why, QStringLiteral("the model has no entities"));
    QSet<QString> entityNames;
    for (const CDEntity& e : iEntities) {
        if (!IsPlainName(e.name))
            return Fail(why, QStringLiteral("bad entity name \"%1\"").arg(e.name));
        // Entities are compared lower-cased because SQLite table names ignore ASCII case; "Note"
        // and "note" would land in one table.
        if (entityNames.contains(e.name.toLower()))
            return Fail(why, QStringLiteral("entity \"%1\" is defined twice").arg(e.name));
        entityNames.insert(e.name.toLower());
        // Attributes and relations share one set per entity because to-one relations become
        // columns beside the attributes.
        QSet<QString> keys;
        auto addKey = [&](const QString& key) {
            if (!IsPlainName(key))
                return Fail(why, QStringLiteral("bad name \"%1\" in entity \"%2\"").arg(key, e.name));
            if (keys.contains(key.toLower()))
                return Fail(why, QStringLiteral("\"%1\" is defined twice in entity \"%2\"").arg(key, e.name));
            keys.insert(key.toLower());
            return true;
        };
        for (const CDAttribute& a : e.attributes)
            if (!addKey(a.name))
                return false;
        for (const CDRelation& r : e.relations)
            if (!addKey(r.name))
                return false;
    }
    // This pass runs after all names are known, so a relation may point at an entity listed later.
    for (const CDEntity& e : iEntities) {
        for (const CDRelation& r : e.relations) {
            const CDEntity* dest = entity(r.destination);
            if (!dest)
                return Fail(why, QStringLiteral("relation %1.%2 names the unknown entity \"%3\"")
                                     .arg(e.name, r.name, r.destination));
            // A to-one relation is only a key column, so it needs no inverse check.
            if (!r.toMany)
                continue;
            const CDRelation* inv = dest->relation(r.inverse);
            // The inverse must exist on the destination, be to-one and name this exact entity as
            // its destination; the name comparison here is case-sensitive.
            if (!inv || inv->toMany || inv->destination != e.name)
                return Fail(why, QStringLiteral("to-many relation %1.%2 needs a to-one inverse on \"%3\"")
                                     .arg(e.name, r.name, r.destination));
        }
    }
    return true;
}
