#pragma once
// A list of address-book rows (stored objects or plain entries) with its own selection: the content is
// fetched by a function, arranged by sort descriptors, and shown to views as a list model. Fetching again
// keeps the rows that stay selected selected, and the selection signal is sent only when the selected
// objects really changed.

#include "addressbook/NTreeNode.h"

#include <QAbstractListModel>
#include <QItemSelectionModel>

#include <functional>
#include <optional>
#include <vector>

// One key of an order. Values compare by their type (texts, numbers, dates); unset values come first.
struct NSortDescriptor {
    QString key;
    bool ascending = true;
    // Texts compared as the user's language orders them, ignoring case.
    bool localizedCaseInsensitive = false;

    bool operator==(const NSortDescriptor&) const = default;
};

class NABArrayController : public QAbstractListModel {
    Q_OBJECT
public:
    using Content = std::function<std::vector<NTreeChild>()>;
    using Order = std::function<std::vector<NSortDescriptor>()>;

    enum Role { ObjectURLRole = Qt::UserRole + 1 };

    explicit NABArrayController(QObject* parent = nullptr);

    void setContent(Content content) { iContent = std::move(content); }
    void setSortDescriptors(Order order) { iOrder = std::move(order); }
    // The rows' values are read through the copy (a sheet's list of what it edits).
    void setEdits(NABEditCopy* edits) { iEdits = edits; }
    NABEditCopy* edits() const { return iEdits; }

    // Reads the content again and arranges it.
    void fetch();
    const std::vector<NTreeChild>& arrangedObjects() const { return iRows; }

    QItemSelectionModel* selectionModel() { return &iSelection; }
    // The selected rows' objects in arranged order.
    std::vector<NTreeChild> selectedObjects() const;
    std::optional<NTreeChild> firstSelectedObject() const;
    // The first selected row; -1 with none.
    int selectionIndex() const;
    // Selects exactly these rows (rows outside the list are passed over).
    void setSelectionIndexes(const QList<int>& rows);

    // A row's value for a key: a stored object's attribute (through the edit copy when one is given), or an
    // entry's field.
    static QVariant RowValue(const NTreeChild& row, const QString& key, NABEditCopy* edits = nullptr);
    // Sorts rows by the descriptors, stably.
    static void Arrange(std::vector<NTreeChild>* rows, const std::vector<NSortDescriptor>& order,
                        NABEditCopy* edits = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

signals:
    void selectionDidChange();

private:
    Content iContent;
    Order iOrder;
    std::vector<NTreeChild> iRows;
    QItemSelectionModel iSelection;
    bool iFetching = false;
    NABEditCopy* iEdits = nullptr;
};
