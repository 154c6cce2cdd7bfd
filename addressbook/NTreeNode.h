#pragma once
// A stored address-book node: a small handle (context and object ID) on a group, a server or a folder
// shortcut. Handles are copied freely; the object lives in the store. Reading a deleted object answers
// nothing (invalid values, null handles), never throws.

#include "addressbook/NAddressBookDelegate.h"
#include "platform/coredata/CDContext.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <variant>
#include <vector>

class NABEditCopy;
class NServerNode1;

// One row under a node: a stored object, or an entry the controller made for a special group.
using NTreeChild = std::variant<CDObjectID, std::shared_ptr<NServerNode1>>;

class NTreeNode {
public:
    NTreeNode() = default;
    NTreeNode(CDContext* context, const CDObjectID& id) : iContext(context), iID(id) {}
    // A handle that reads the context through the edit copy and writes into the copy alone; the nodes it
    // leads to (parent, children, inserted nodes) carry the copy too.
    NTreeNode(CDContext* context, const CDObjectID& id, NABEditCopy* edits)
        : iContext(context), iID(id), iEdits(edits) {}

    // The controller the classes reach the shared context and the special groups' entries through.
    static void SetGlobalDelegate(NAddressBookDelegate* delegate);
    static NAddressBookDelegate* GlobalDelegate();

    bool isNull() const { return !iContext || iID.isNull(); }
    // False once the object is deleted.
    bool exists() const;
    CDContext* context() const { return iContext; }
    NABEditCopy* edits() const { return iEdits; }
    const CDObjectID& objectID() const { return iID; }
    QString uriRepresentation() const;

    // An invalid value when the key is not an attribute or the object is gone.
    QVariant value(const QString& key) const;
    bool setValue(const QString& key, const QVariant& value);
    // Every attribute of the entity, by key.
    QVariantMap attributeValues() const;
    // Sets the values whose keys are attributes of the entity; other keys are passed over.
    void setAttributeValues(const QVariantMap& values);

    // The stored name; "no name" when there is none. A server's empty name reads as its address. Null once
    // the object is deleted.
    QString name() const;
    QDateTime date() const;
    // Null for a group, or when the node has no parent.
    NTreeNode parent() const;
    bool setParent(const NTreeNode& parent);
    // The stored children; for a special group the entries of the delegate's ChildrenForGroup.
    std::vector<NTreeChild> children() const;
    std::vector<CDObjectID> storedChildren() const;

    bool operator==(const NTreeNode& other) const = default;

protected:
    // A new object of the entity under parent (none for a group); null when the store refuses it. Under a
    // parent handle with an edit copy, the object is made in the copy.
    static NTreeNode InsertNode(CDContext* context, const QString& entity, const NTreeNode& parent);
    // The defaults every node starts with.
    void awakeFromInsert();

    CDContext* iContext = nullptr;
    CDObjectID iID;
    NABEditCopy* iEdits = nullptr;
};
