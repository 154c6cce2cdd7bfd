#pragma once
// A stored server of the address book.

#include "addressbook/NGroupNode.h"
#include "addressbook/NNameAddress.h"
#include "engine/serverinfo/CServerInfo.h"

#include <optional>

class NServerNode : public NTreeNode {
public:
    using NTreeNode::NTreeNode;
    explicit NServerNode(const NTreeNode& node) : NTreeNode(node) {}

    // A new server in the group, with a new server's defaults; null when the store refuses it.
    static NServerNode Insert(const NGroupNode& group);

    // Both announce "nameAddress" as changed too, so lists showing it redraw.
    bool setName(const QString& name);
    bool setAddress(const QString& address);
    bool setNameAddress(const QString& value);
    NNameAddress nameAddress() const;

    // The login password and the proxy text, stored scrambled.
    bool SetPass(const QString& plain);
    QString Password() const;
    bool SetProxyVal(const QString& plain);
    QString ProxyVal() const;

    // The record a protocol client starts from; its address-book reference is this server's URL as a
    // string.
    class CServerInfo CServerInfo() const;

    // A new server in the group with this one's attributes and copies of its folder shortcuts, named by
    // its address when it has no name; nothing is saved.
    NServerNode InsertCopyWithParent(const NGroupNode& group) const;

    bool canRemove() const { return true; }

    // The archived form: the object's URL under "URIRepresentation".
    QVariantMap archive() const;
    // The existing server an archive names, in the delegate's context; nothing when it no longer exists,
    // belongs to another store or the archive is not one.
    static std::optional<NServerNode> FromArchive(const QVariant& archive);

private:
    void awakeFromInsert();
};
