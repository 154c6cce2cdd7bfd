/*
 * A stored-node handle that can read through an optional edit copy laid over the shared context.
 * Each read asks the copy first and falls back to the context. Each write, and each parent link,
 * goes to the copy alone when the handle has one. Parent and child lookups apply the copy's
 * relation changes on top of the stored ones, and the handles they return carry the same copy.
 * InsertNode makes the object in the parent's copy when there is one, otherwise directly in the
 * context. The process-wide delegate pointer lets nodes reach the special groups' entries.
 */
#include "addressbook/NTreeNode.h"

#include "addressbook/AddressBookConstants.h"
#include "addressbook/NABEditCopy.h"
#include "addressbook/NGroupNode.h"
#include "addressbook/NServerNode1.h"
#include "addressbook/ServerRecord.h"
#include "platform/strings/StringTable.h"

#include <atomic>

namespace {

// Being atomic makes only the pointer's own loads and stores race-free; the delegate it points to
// gets no guarding from this.
std::atomic<NAddressBookDelegate*> gDelegate{nullptr};

} // namespace

void NTreeNode::SetGlobalDelegate(NAddressBookDelegate* delegate) {
    gDelegate = delegate;
}

NAddressBookDelegate* NTreeNode::GlobalDelegate() {
    return gDelegate;
}

QString NTreeNode::uriRepresentation() const {
    // An object made in an edit copy has no address until it is stored.
    if (isNull() || (iEdits != nullptr && iEdits->isNew(iID)))
        return QString();
    return iContext->store().uriRepresentation(iID);
}

bool NTreeNode::exists() const {
    // With an edit copy, existence follows the copy, which knows about objects made or deleted
    // there.
    return !isNull() && (iEdits != nullptr ? iEdits->exists(iID) : iContext->exists(iID));
}

QVariant NTreeNode::value(const QString& key) const {
    QVariant out;
    if (isNull())
        return {};
    // A value held in the copy wins. Otherwise the context's value is used, and a key the context
    // does not answer gives an invalid value.
    if (iEdits != nullptr && iEdits->value(iID, key, &out))
        return out;
    if (!iContext->value(iID, key, &out))
        return {};
    return out;
}

bool NTreeNode::setValue(const QString& key, const QVariant& value) {
    if (isNull())
        return false;
    return iEdits != nullptr ? iEdits->setValue(iID, key, value) : iContext->setValue(iID, key, value);
}

QVariantMap NTreeNode::attributeValues() const {
    QVariantMap values;
    const CDEntity* entity = isNull() ? nullptr : iContext->store().model().entity(iID.entity);
    if (!entity)
        return values;
    // Each attribute of the entity gets a key, even one whose value reads as invalid.
    for (const CDAttribute& attribute : entity->attributes)
        values.insert(attribute.name, value(attribute.name));
    return values;
}

void NTreeNode::setAttributeValues(const QVariantMap& values) {
    const CDEntity* entity = isNull() ? nullptr : iContext->store().model().entity(iID.entity);
    // A null handle or unknown entity stops the loop before its first step.
    for (auto it = values.cbegin(); entity && it != values.cend(); ++it)
        if (entity->attribute(it.key()))
            setValue(it.key(), it.value());
}

QString NTreeNode::name() const {
    if (!exists())
        return {};
    const QVariant stored = value(ab::kKeyName);
    // For a server, an empty or missing name reads as the address with its password removed. For
    // other entities, only a null value becomes "no name", and an empty string stays "".
    if (iID.entity == ab::kServerEntity && stored.toString().isEmpty())
        return AddressAsName(value(ab::kKeyAddress).toString());
    return stored.isNull() ? LoadLocalized(QStringLiteral("no name")) : stored.toString();
}

QDateTime NTreeNode::date() const {
    return value(ab::kKeyDate).toDateTime();
}

NTreeNode NTreeNode::parent() const {
    if (isNull() || iID.entity == ab::kGroupEntity)
        return {};
    // The copy's parent link overrides the store, including a cleared one, which gives a null
    // handle even when the store still has a parent.
    if (CDObjectID edited; iEdits != nullptr && iEdits->related(iID, ab::kKeyParent, &edited))
        return edited.isNull() ? NTreeNode() : NTreeNode(iContext, edited, iEdits);
    std::vector<CDObjectID> found;
    // When the store reports several parents, the first is used.
    if (!iContext->related(iID, ab::kKeyParent, &found) || found.empty())
        return {};
    return NTreeNode(iContext, found.front(), iEdits);
}

bool NTreeNode::setParent(const NTreeNode& parent) {
    if (isNull())
        return false;
    return iEdits != nullptr ? iEdits->setRelated(iID, ab::kKeyParent, parent.objectID())
                             : iContext->setRelated(iID, ab::kKeyParent, parent.objectID());
}

std::vector<CDObjectID> NTreeNode::storedChildren() const {
    std::vector<CDObjectID> found;
    if (isNull())
        return {};
    if (iEdits == nullptr)
        return iContext->related(iID, ab::kKeyChildren, &found) ? found : std::vector<CDObjectID>{};
    // Through an edit copy: the stored children that still point here, then those made in the copy.
    if (!iEdits->isNew(iID) && iContext->related(iID, ab::kKeyChildren, &found))
        std::erase_if(found, [this](const CDObjectID& child) {
            CDObjectID moved;
            return iEdits->related(child, ab::kKeyParent, &moved) && moved != iID;
        });
    for (const CDObjectID& child : iEdits->newMembers(iID, ab::kKeyParent))
        found.push_back(child);
    return found;
}

std::vector<NTreeChild> NTreeNode::children() const {
    std::vector<NTreeChild> rows;
    // A special group lists only the delegate's entries. Without a delegate it lists nothing, and
    // its stored children are never listed.
    if (iID.entity == ab::kGroupEntity && value(ab::kKeyIsSpecialGroup).toBool()) {
        if (NAddressBookDelegate* delegate = GlobalDelegate())
            for (auto& entry : delegate->ChildrenForGroup(NGroupNode(iContext, iID, iEdits)))
                rows.emplace_back(std::move(entry));
        return rows;
    }
    for (const CDObjectID& id : storedChildren())
        rows.emplace_back(id);
    return rows;
}

NTreeNode NTreeNode::InsertNode(CDContext* context, const QString& entity, const NTreeNode& parent) {
    if (NABEditCopy* edits = parent.edits(); edits != nullptr && !parent.isNull()) {
        // The copy makes the object and its parent link in one step.
        NTreeNode node(context, edits->insertObject(entity, ab::kKeyParent, parent.objectID()), edits);
        if (node.isNull())
            return {};
        node.awakeFromInsert();
        return node;
    }
    CDObjectID id;
    if (!context || !context->insertObject(entity, {}, &id))
        return {};
    NTreeNode node(context, id);
    // Here the object and its parent link are made in two steps. When the parent cannot be set,
    // the new object is deleted, so no parentless object is left in the context.
    if (!parent.isNull() && !node.setParent(parent)) {
        context->deleteObject(id);
        return {};
    }
    node.awakeFromInsert();
    return node;
}

void NTreeNode::awakeFromInsert() {
    // The date is stored in UTC.
    setValue(ab::kKeyDate, QDateTime::currentDateTimeUtc());
}
