#pragma once
// A managed-object model as plain data: entities with typed attributes and relations. A store lays each
// entity out as one SQLite table; the model is checked once, so names can be written into SQL safely.

#include <QString>

#include <vector>

enum class CDAttributeType {
    String,  // TEXT, stored as UTF-8
    Integer, // 64-bit INTEGER
    Date,    // INTEGER milliseconds since 1970-01-01 UTC
    Binary,  // BLOB, read back as QByteArray by length (the bytes may hold 0)
    Boolean, // INTEGER 0 or 1, read back as bool
};

struct CDAttribute {
    QString name;
    CDAttributeType type = CDAttributeType::String;
};

// A to-one relation is a column holding the destination's primary key. A to-many relation has no column
// of its own: it is the set of destination objects whose inverse to-one relation points back here.
// What deleting an object does to the members of its to-many relations: Nullify leaves them without it,
// Cascade deletes them (and, in turn, their own members).
enum class CDDeleteRule { Nullify, Cascade };

struct CDRelation {
    QString name;
    QString destination;
    bool toMany = false;
    QString inverse; // required for to-many: a to-one relation of the destination back to this entity
    CDDeleteRule deleteRule = CDDeleteRule::Nullify; // to-many only
};

struct CDEntity {
    QString name;
    std::vector<CDAttribute> attributes;
    std::vector<CDRelation> relations;

    const CDAttribute* attribute(const QString& key) const;
    const CDRelation* relation(const QString& key) const;
};

class CDModel {
public:
    explicit CDModel(std::vector<CDEntity> entities);

    // False, with the reason, when a name is not a plain identifier, is used twice or is reserved, or a
    // relation names an unknown entity or lacks a fitting inverse.
    bool validate(QString* why) const;

    const CDEntity* entity(const QString& name) const;
    const std::vector<CDEntity>& entities() const { return iEntities; }

private:
    std::vector<CDEntity> iEntities;
};
