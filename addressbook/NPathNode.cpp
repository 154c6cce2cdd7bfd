#include "addressbook/NPathNode.h"

#include "addressbook/AddressBookConstants.h"
#include "addressbook/NServerNode.h"

NPathNode NPathNode::Insert(const NServerNode& server) {
    NPathNode path(InsertNode(server.context(), ab::kPathEntity, server));
    if (!path.isNull())
        path.awakeFromInsert();
    return path;
}

void NPathNode::awakeFromInsert() {
    setValue(ab::kKeyType, ab::kPathTypeFolder);
    setValue(ab::kKeyName, ab::kPathDefaultName);
    setValue(ab::kKeyPath, QString(""));
}

QString NPathNode::type() const {
    return value(ab::kKeyType).toString();
}

QString NPathNode::path() const {
    return value(ab::kKeyPath).toString();
}

NPathNode NPathNode::InsertCopyWithParent(const NServerNode& server) const {
    if (!exists())
        return {};
    NPathNode copy = Insert(server);
    if (copy.isNull())
        return copy;
    copy.setAttributeValues(attributeValues());
    return copy;
}
