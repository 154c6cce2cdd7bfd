#pragma once
// A group of the address book: a fixed group (kind by sortIndex) or one the user added.

#include "addressbook/NTreeNode.h"

class NGroupNode : public NTreeNode {
public:
    using NTreeNode::NTreeNode;
    explicit NGroupNode(const NTreeNode& node) : NTreeNode(node) {}

    // A new editable group; null when the store refuses it.
    static NGroupNode Insert(CDContext* context);

    qint64 sortIndex() const;
    bool isSpecialGroup() const;
    bool isEditable() const;
    // Whether entries may be taken out of the group: the local favourites' group and every group whose
    // children are stored.
    bool childrenRemovable() const;
    // Only the user's own groups go; "My Servers" and the fixed groups stay.
    bool canDelete() const;

private:
    void awakeFromInsert();
};
