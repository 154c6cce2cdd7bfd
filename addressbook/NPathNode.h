#pragma once
// A folder shortcut of a stored server.

#include "addressbook/NTreeNode.h"

class NServerNode;

class NPathNode : public NTreeNode {
public:
    using NTreeNode::NTreeNode;
    explicit NPathNode(const NTreeNode& node) : NTreeNode(node) {}

    // A new folder shortcut of the server; null when the store refuses it.
    static NPathNode Insert(const NServerNode& server);

    QString type() const;
    QString path() const;

    // A new shortcut under the server with this one's attributes; nothing is saved.
    NPathNode InsertCopyWithParent(const NServerNode& server) const;

private:
    void awakeFromInsert();
};
