/*
 * Implements the address-book list controller. fetch pulls rows from the content function, sorts
 * them with Arrange by the current descriptors, resets the list model and then reselects every new
 * row that matches a previously selected one. Rows are either stored-object IDs, read through
 * NTreeNode against the delegate's shared context (and the edit copy when one is set), or
 * NServerNode1 entries read directly. iFetching mutes the selection model's own signal while fetch
 * runs, so fetch emits selectionDidChange at most once, and only when the selected objects differ
 * afterwards.
 */
#include "addressbook/NABArrayController.h"

#include "addressbook/AddressBookConstants.h"
#include "addressbook/NServerNode1.h"

#include <algorithm>

namespace {

// Null when no global delegate is set; NTreeNode is then given a null context.
CDContext* SharedContext() {
    NAddressBookDelegate* delegate = NTreeNode::GlobalDelegate();
    return delegate ? delegate->ManagedObjectContext() : nullptr;
}

// Rows of different kinds never match. Stored objects match by ID, entries by the same pointer or
// by isEqual, so a refetched copy of an entry stays selected.
bool SameRow(const NTreeChild& a, const NTreeChild& b) {
    if (a.index() != b.index())
        return false;
    if (const auto* id = std::get_if<CDObjectID>(&a))
        return *id == std::get<CDObjectID>(b);
    // Entries are the same when their names are.
    const auto& left = std::get<std::shared_ptr<NServerNode1>>(a);
    const auto& right = std::get<std::shared_ptr<NServerNode1>>(b);
    return left == right || (left && right && left->isEqual(*right));
}

// Three-way compare, negative, zero or positive. A null or invalid value sorts before any set
// value, and two of them are equal. The branch is chosen by a's type alone, so b is converted to
// it: integers 5 and 12 compare through toLongLong and give -1.
int CompareValues(const QVariant& a, const QVariant& b, bool localized) {
    const bool aNull = a.isNull() || !a.isValid();
    const bool bNull = b.isNull() || !b.isValid();
    if (aNull || bNull)
        return aNull == bNull ? 0 : (aNull ? -1 : 1);
    switch (a.typeId()) {
    case QMetaType::QString:
        return localized ? QString::localeAwareCompare(a.toString().toLower(), b.toString().toLower())
                         : QString::compare(a.toString(), b.toString());
    case QMetaType::QDateTime: {
        const qint64 x = a.toDateTime().toMSecsSinceEpoch();
        const qint64 y = b.toDateTime().toMSecsSinceEpoch();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    default: {
        const qint64 x = a.toLongLong();
        const qint64 y = b.toLongLong();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    }
}

QString RowName(const NTreeChild& row, NABEditCopy* edits) {
    if (const auto* id = std::get_if<CDObjectID>(&row))
        return NTreeNode(SharedContext(), *id, edits).name();
    const auto& entry = std::get<std::shared_ptr<NServerNode1>>(row);
    return entry ? entry->name() : QString();
}

} // namespace

NABArrayController::NABArrayController(QObject* parent) : QAbstractListModel(parent), iSelection(this) {
    connect(&iSelection, &QItemSelectionModel::selectionChanged, this, [this] {
        if (!iFetching)
            emit selectionDidChange();
    });
}

QVariant NABArrayController::RowValue(const NTreeChild& row, const QString& key, NABEditCopy* edits) {
    if (const auto* id = std::get_if<CDObjectID>(&row))
        return NTreeNode(SharedContext(), *id, edits).value(key);
    const auto& entry = std::get<std::shared_ptr<NServerNode1>>(row);
    return entry ? entry->value(key) : QVariant();
}

// Rows are moved into keyed beside their values and moved back out, so the vector is emptied and
// refilled in the new order; rows equal on every key keep their earlier order.
void NABArrayController::Arrange(std::vector<NTreeChild>* rows, const std::vector<NSortDescriptor>& order,
                                 NABEditCopy* edits) {
    if (order.empty())
        return;
    // Values are read once per row, not once per comparison.
    std::vector<std::pair<std::vector<QVariant>, NTreeChild>> keyed;
    keyed.reserve(rows->size());
    for (NTreeChild& row : *rows) {
        std::vector<QVariant> values;
        for (const NSortDescriptor& d : order)
            values.push_back(RowValue(row, d.key, edits));
        keyed.emplace_back(std::move(values), std::move(row));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&order](const auto& a, const auto& b) {
        for (size_t i = 0; i < order.size(); ++i) {
            const int c = CompareValues(a.first[i], b.first[i], order[i].localizedCaseInsensitive);
            if (c != 0)
                return order[i].ascending ? c < 0 : c > 0;
        }
        return false;
    });
    rows->clear();
    for (auto& entry : keyed)
        rows->push_back(std::move(entry.second));
}

void NABArrayController::fetch() {
    const std::vector<NTreeChild> selected = selectedObjects();
    // With no content function the list becomes empty; with no order function the fetched order is
    // kept.
    std::vector<NTreeChild> rows = iContent ? iContent() : std::vector<NTreeChild>{};
    Arrange(&rows, iOrder ? iOrder() : std::vector<NSortDescriptor>{}, iEdits);
    // Set before the reset, which empties the selection, so neither that nor the reselection below
    // emits selectionDidChange by itself.
    iFetching = true;
    beginResetModel();
    iRows = std::move(rows);
    endResetModel();
    // Every new row that SameRow matches with any old selected row is reselected, so duplicates of
    // it in the new list are all selected.
    QItemSelection keep;
    for (size_t i = 0; i < iRows.size(); ++i)
        for (const NTreeChild& old : selected)
            if (SameRow(old, iRows[i]))
                keep.select(index(int(i)), index(int(i)));
    iSelection.select(keep, QItemSelectionModel::ClearAndSelect);
    iFetching = false;
    const std::vector<NTreeChild> now = selectedObjects();
    // Compared pairwise in arranged order, so the same objects in a new order count as a change
    // and emit.
    const bool same =
        now.size() == selected.size() && std::equal(now.begin(), now.end(), selected.begin(), SameRow);
    if (!same)
        emit selectionDidChange();
}

std::vector<NTreeChild> NABArrayController::selectedObjects() const {
    std::vector<NTreeChild> out;
    for (size_t i = 0; i < iRows.size(); ++i)
        if (iSelection.isRowSelected(int(i), {}))
            out.push_back(iRows[i]);
    return out;
}

std::optional<NTreeChild> NABArrayController::firstSelectedObject() const {
    const int row = selectionIndex();
    if (row < 0)
        return std::nullopt;
    return iRows[size_t(row)];
}

int NABArrayController::selectionIndex() const {
    for (size_t i = 0; i < iRows.size(); ++i)
        if (iSelection.isRowSelected(int(i), {}))
            return int(i);
    return -1;
}

// ClearAndSelect drops the old selection first; an empty or fully out-of-range list leaves nothing
// selected.
void NABArrayController::setSelectionIndexes(const QList<int>& rows) {
    QItemSelection chosen;
    for (const int row : rows)
        if (row >= 0 && row < rowCount())
            chosen.select(index(row), index(row));
    iSelection.select(chosen, QItemSelectionModel::ClearAndSelect);
}

int NABArrayController::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(iRows.size());
}

QVariant NABArrayController::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const NTreeChild& row = iRows[size_t(index.row())];
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return RowName(row, iEdits);
    // Only stored objects have a URL; entries and other roles give an invalid QVariant.
    if (role == ObjectURLRole) {
        if (const auto* id = std::get_if<CDObjectID>(&row))
            return NTreeNode(SharedContext(), *id, iEdits).uriRepresentation();
    }
    return {};
}
