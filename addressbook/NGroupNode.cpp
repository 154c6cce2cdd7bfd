/*
 * Wraps a group row of the address book and reads its kind, flags and sort index from stored
 * values; Insert creates a new row and marks it editable before returning it.
 */
#include "addressbook/NGroupNode.h"

#include "addressbook/AddressBookConstants.h"

NGroupNode NGroupNode::Insert(CDContext* context) {
    NGroupNode group(InsertNode(context, ab::kGroupEntity, {}));
    if (!group.isNull())
        group.awakeFromInsert();
    return group;
}

void NGroupNode::awakeFromInsert() {
    setValue(ab::kKeyIsEditable, true);
}

qint64 NGroupNode::sortIndex() const {
    return value(ab::kKeySortIndex).toLongLong();
}

bool NGroupNode::isSpecialGroup() const {
    return value(ab::kKeyIsSpecialGroup).toBool();
}

bool NGroupNode::isEditable() const {
    return value(ab::kKeyIsEditable).toBool();
}

bool NGroupNode::childrenRemovable() const {
    return sortIndex() == ab::kGroupLocalFavorites || !isSpecialGroup();
}

bool NGroupNode::canDelete() const {
    // Depends on the order of the group sort indexes: only kinds ranked above My Servers' may be
    // deleted.
    return sortIndex() > ab::kGroupMyServers;
}
