#pragma once
// The identity of one stored object: its entity and its primary key. Keys are never reused by a store,
// so an identifier (and the URL made from it) never comes to name a different object.

#include <QString>

struct CDObjectID {
    QString entity;
    qint64 pk = 0;

    bool isNull() const { return pk <= 0 || entity.isEmpty(); }
    bool operator==(const CDObjectID& other) const = default;
};
