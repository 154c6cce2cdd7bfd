// NNewAddrBook: servers dragged out of the servers table or out of a peer's list, and dropped on a group
// to be moved there or copied.
#include "addressbook/AddressBookConstants.h"
#include "addressbook/NNewAddrBook.h"
#include "document/DocumentConstants.h"
#include "document/NDocument.h"
#include "platform/defaults/PropertyList.h"
#include "window/NMain.h"
#include "window/WndController.h"

#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>

const QString NNewAddrBook::kABDragInfoType = QString::fromLatin1(::kABDragInfoType);

namespace {

// Formats written beside the archive by ServersDragData; the URL format and the last one carry no
// data.
const QString kURLType = QStringLiteral("NSURLPboardType");
const QString kStringType = QStringLiteral("NSStringPboardType");
const QString kCNDragInfoType = QStringLiteral("KESTCN AB Drag Info");

// A group row's sort index, which ValidateDrop compares with the fixed group kinds.
qint64 SortIndexOf(const NTreeChild& group) {
    return NABArrayController::RowValue(group, ab::kKeySortIndex).toLongLong();
}

// The dragged items as they were archived; empty when the data carries none. Another program may offer
// data of this type too: what is no archived server is left out.
QVariantList DraggedItems(const QMimeData* data) {
    // Any step that fails, a missing format, an unreadable property list or a top level that is no
    // list, gives the empty list, which callers take as nothing to drop.
    QVariant items;
    if (data == nullptr || !data->hasFormat(NNewAddrBook::kABDragInfoType) ||
        !ParsePropertyList(data->data(NNewAddrBook::kABDragInfoType), &items) ||
        items.typeId() != QMetaType::QVariantList)
        return {};
    QVariantList servers = items.toList();
    // A map with a URI representation is kept as it is; any other map is kept only if its archive
    // gives a name or an address, so an empty map is dropped.
    servers.removeIf([](const QVariant& item) {
        if (item.typeId() != QMetaType::QVariantMap)
            return true;
        if (item.toMap().contains(ab::kKeyURIRepresentation))
            return false;
        const NServerNode1 entry = NServerNode1::FromArchive(item.toMap());
        return entry.name().isEmpty() && entry.address().isEmpty();
    });
    return servers;
}

// Items with this key refer to servers stored in the address book; the others are plain archives
// that AcceptDrop can only copy.
bool IsStoredServer(const QVariant& item) {
    return item.toMap().contains(ab::kKeyURIRepresentation);
}

} // namespace

// The QMimeData goes to the caller, which in a Qt drag hands it on to the drag. The URL format is
// offered only when exactly one server is dragged.
QMimeData* NNewAddrBook::ServersDragData(const QVariantList& archives) {
    auto* data = new QMimeData;
    if (archives.size() == 1)
        data->setData(kURLType, QByteArray());
    data->setData(kStringType, QByteArrayLiteral("abc"));
    // The archives travel as a binary property list, read back by DraggedItems.
    data->setData(kABDragInfoType, SerializePropertyList(archives, PropertyListFormat::Binary));
    data->setData(kCNDragInfoType, QByteArray());
    return data;
}

QMimeData* NNewAddrBook::WriteServerRows(const QList<int>& rows) const {
    // Rows outside the arranged list are dropped; when none are left the drag is refused with
    // null.
    const auto& servers = iServerController.arrangedObjects();
    QList<int> dragged;
    for (int row : rows)
        if (row >= 0 && size_t(row) < servers.size())
            dragged << row;
    if (dragged.isEmpty())
        return nullptr;
    const NTreeChild& first = servers[size_t(dragged.front())];
    // Only the first dragged row decides: a local favourite first refuses the whole drag, whatever
    // follows it.
    if (NABArrayController::RowValue(first, ab::kKeyProtocol).toLongLong() == ab::kProtocolLocalFavorite)
        return nullptr;
    if (const auto* id = std::get_if<CDObjectID>(&first)) {
        const NTreeNode group = NServerNode(GetEntryForObjectID(*id)).parent();
        // A server without a group counts as kind 0.
        const qint64 kind = group.isNull() ? 0 : group.value(ab::kKeySortIndex).toLongLong();
        if (kind == ab::kGroupBonjour || kind == ab::kGroupSeparator) {
            qInfo("Drag z network i bonjour wyl. brak archive NServerNode1");
            return nullptr;
        }
    }
    QVariantList archives;
    for (int row : dragged) {
        // Rows are either stored servers, archived through their object, or entries held in
        // memory; a null entry is left out rather than refusing the drag.
        const NTreeChild& server = servers[size_t(row)];
        if (const auto* id = std::get_if<CDObjectID>(&server))
            archives << NServerNode(GetEntryForObjectID(*id)).archive();
        else if (const auto* entry = std::get_if<std::shared_ptr<NServerNode1>>(&server); entry && *entry)
            archives << (*entry)->archive();
    }
    return ServersDragData(archives);
}

QMimeData* NNewAddrBook::WritePeerItems(const std::vector<const NServerNode1*>& items) {
    // One null item or one peer refuses the whole drag, so a drag never carries only part of a
    // selection.
    if (items.empty())
        return nullptr;
    QVariantList archives;
    for (const NServerNode1* item : items) {
        // A peer itself is no server.
        if (item == nullptr || item->parent() == nullptr)
            return nullptr;
        archives << item->archive();
    }
    return ServersDragData(archives);
}

Qt::DropAction NNewAddrBook::ValidateDrop(const QMimeData* data, int groupRow,
                                          Qt::KeyboardModifiers modifiers) const {
    const auto& groups = iGroupController.arrangedObjects();
    // A row outside the groups list takes no drop.
    if (groupRow < 0 || size_t(groupRow) >= groups.size())
        return Qt::IgnoreAction;
    const NTreeChild& target = groups[size_t(groupRow)];
    const qint64 kind = SortIndexOf(target);
    // Only groups whose sort index is above kGroupRecent take drops, and of those never the
    // separator.
    if (kind < ab::kGroupRecent + 1 || kind == ab::kGroupSeparator)
        return Qt::IgnoreAction;
    const QVariantList items = DraggedItems(data);
    if (items.isEmpty())
        return Qt::IgnoreAction;
    // Only the first item is checked: a stored server dropped on the group it already belongs to
    // is refused, while a first item that is a peer's entry is not checked at all.
    if (IsStoredServer(items.front())) {
        const std::optional<NServerNode> first = NServerNode::FromArchive(items.front());
        const auto* targetID = std::get_if<CDObjectID>(&target);
        if (first && targetID && first->parent().objectID() == *targetID)
            return Qt::IgnoreAction;
    }
    // Ctrl turns the default move into a copy.
    return modifiers.testFlag(Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction;
}

bool NNewAddrBook::AcceptDrop(const QMimeData* data, int groupRow, Qt::DropAction action) {
    const auto& groups = iGroupController.arrangedObjects();
    if (groupRow < 0 || size_t(groupRow) >= groups.size())
        return false;
    // The target must be a stored group; a row held only in memory takes nothing.
    const auto* targetID = std::get_if<CDObjectID>(&groups[size_t(groupRow)]);
    CDContext* context = ManagedObjectContext();
    if (targetID == nullptr || context == nullptr)
        return false;
    const NGroupNode target(context, *targetID);
    const QVariantList items = DraggedItems(data);
    // The target group becomes the selected group before anything is copied.
    iGroupController.setSelectionIndexes({groupRow});

    std::vector<NServerNode> copies;
    std::vector<NServerNode> moved;
    QStringList oldIdentifiers;
    for (const QVariant& item : items) {
        if (IsStoredServer(item)) {
            // A server deleted while it was dragged is passed over; the others still arrive.
            const std::optional<NServerNode> server = NServerNode::FromArchive(item);
            if (!server)
                continue;
            // A move is a copy into the target followed by deleting the original, so the moved
            // server gets a new identity; when the copy fails the original stays where it was.
            const NServerNode copy = server->InsertCopyWithParent(target);
            if (copy.isNull())
                continue;
            copies.push_back(copy);
            if (action == Qt::MoveAction) {
                moved.push_back(copy);
                // Old and new identifiers are collected in the same order, so the windows can pair
                // them.
                oldIdentifiers << server->uriRepresentation();
                context->deleteObject(server->objectID());
            }
        } else if (item.typeId() == QMetaType::QVariantMap) {
            // Entries without a stored original are copied even when the action is a move.
            const NServerNode copy = NServerNode1::FromArchive(item.toMap()).InsertCopyWithParent(target);
            if (!copy.isNull())
                copies.push_back(copy);
        }
    }
    // One save covers the whole drop; an error is shown, but the windows and the selection are
    // still updated.
    if (const auto error = QuickSave())
        PresentError(*error);

    if (!moved.empty()) {
        QStringList movedIdentifiers;
        for (const NServerNode& copy : moved)
            movedIdentifiers << copy.uriRepresentation();
        if (NMain* app = NMain::Shared()) {
            app->StartWindowEnumerator();
            // Each open document's window controller learns which servers moved, between the
            // enumerator's start and its release.
            while (NDocument* document = app->GetLastEnumeratedDocument())
                if (WndController* controller = document->WC())
                    controller->ABServerMoved(movedIdentifiers, oldIdentifiers);
            app->ReleaseWindowEnumerator();
        }
    }

    iServerController.fetch();
    // After the refetch, every row whose object is one of the copies is selected; a copy missing
    // from the arranged list is simply not chosen.
    QList<int> chosen;
    const auto& rows = iServerController.arrangedObjects();
    for (size_t row = 0; row < rows.size(); ++row)
        if (const auto* id = std::get_if<CDObjectID>(&rows[row]))
            if (std::any_of(copies.begin(), copies.end(),
                            [id](const NServerNode& copy) { return copy.objectID() == *id; }))
                chosen << int(row);
    iServerController.setSelectionIndexes(chosen);
    // True whenever the target is a stored group, even if no item could be copied.
    return true;
}
