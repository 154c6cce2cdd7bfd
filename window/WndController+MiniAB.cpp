// The main window's mini address book: the drawer's group pop-up and server table over the address book's
// store, the saved group choice and what a double click on a server does.
#include "window/WndController.h"

#include "addressbook/AddressBookConstants.h"
#include "addressbook/NABArrayController.h"
#include "addressbook/NGroupNode.h"
#include "addressbook/NServerNode.h"
#include "addressbook/NServerNode1.h"
#include "document/NDocument.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "platform/appkit/DelayedPerform.h"
#include "platform/appkit/NamedImages.h"
#include "platform/defaults/UserDefaults.h"
#include "window/ImageAndTextCell.h"
#include "window/NBrowserView.h"
#include "window/NMain.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QItemSelectionModel>
#include <QStyle>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A first fill with no choice stored starts on the fifth group.
constexpr int kDefaultGroupSelection = 4;
// Groups below this are the address book's own and take its icons; the user's take a folder.
constexpr qint64 kFirstUserGroup = 36;
constexpr int kGroupIconSide = 18;
constexpr int kServerIconSide = 24;

// A row's sort index is its group's kind. A row without the key reads as 0.
qint64 SortIndexOf(const NTreeChild& row) {
    return NABArrayController::RowValue(row, ab::kKeySortIndex).toLongLong();
}

// The folder image is drawn once at the pop-up's icon side, so each user group shows the same
// fixed-size pixmap. The style's folder icon is used when the named image is missing.
QIcon UserGroupIcon() {
    const QIcon named = NamedImages::ImageNamed(QStringLiteral("ftp_folder"));
    const QIcon icon = named.isNull() ? QApplication::style()->standardIcon(QStyle::SP_DirIcon) : named;
    return QIcon(icon.pixmap(kGroupIconSide, kGroupIconSide));
}

// The servers with their icons: a local favourite shows its item's own icon, any other entry its protocol's.
class MiniABServerRows : public QIdentityProxyModel {
public:
    // Shows the server list row for row. Only the icon and its size are changed on the way
    // through.
    MiniABServerRows(NABArrayController* servers, QObject* parent)
        : QIdentityProxyModel(parent), iServers(servers) {
        setSourceModel(servers);
    }
    // Every role but the icon and its size passes straight through. The row is checked against the
    // arranged servers because the view can ask for a row the list no longer has.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DecorationRole && role != ImageAndTextCell::ImageSizeRole)
            return QIdentityProxyModel::data(index, role);
        if (role == ImageAndTextCell::ImageSizeRole)
            return kServerIconSide;
        const auto& rows = iServers->arrangedObjects();
        const int row = mapToSource(index).row();
        if (row < 0 || row >= int(rows.size()))
            return {};
        const NTreeChild& entry = rows[size_t(row)];
        const int protocol = int(NABArrayController::RowValue(entry, ab::kKeyProtocol).toLongLong());
        // A local favourite's address is a file path, so the platform's icon for that file is
        // shown.
        if (protocol == ab::kProtocolLocalFavorite)
            return QFileIconProvider().icon(
                QFileInfo(NABArrayController::RowValue(entry, ab::kKeyAddress).toString()));
        const NAddrBookLink* book = NAddrBookLink::Shared();
        // Without a shared address book link, a row shows no icon.
        return book != nullptr ? QVariant(book->IconForProtocol(protocol)) : QVariant();
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // Editing is refused here as well as in the view, whatever the source model allows.
        return QIdentityProxyModel::flags(index) & ~Qt::ItemIsEditable;
    }

private:
    NABArrayController* iServers;
};

// The rows come back sorted, so two selections of the same rows compare equal in whatever order
// they were picked.
QList<int> SelectedRows(const QItemSelectionModel* selection) {
    QList<int> rows;
    for (const QModelIndex& index : selection->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

// Each window keeps its own choice. For example, window 3 reads and writes
// "MiniABGroupSelection3".
QString WndController::MiniABGroupSelectionKey(int windowNumber) {
    return QStringLiteral("MiniABGroupSelection%1").arg(windowNumber);
}

CDContext* WndController::ManagedObjectContext() const {
    // With no global delegate there is no store, and callers get null.
    NAddressBookDelegate* book = NTreeNode::GlobalDelegate();
    return book != nullptr ? book->ManagedObjectContext() : nullptr;
}

std::vector<NSortDescriptor> WndController::groupSortDescriptors() const {
    // Groups are ordered by kind first, then by name, both ascending.
    return {{ab::kKeySortIndex, true}, {ab::kKeyName, true}};
}

std::vector<NSortDescriptor> WndController::serverSortDescriptors() const {
    // The servers' order follows the first selected group's kind: recent and quick connect list
    // the newest date first, and local favourites sort by encoding. Any other kind, or no group at
    // all (counted as index 0 here), sorts by name and then date.
    const auto first = iGroupController ? iGroupController->firstSelectedObject() : std::nullopt;
    switch (first ? SortIndexOf(*first) : 0) {
    case ab::kGroupRecent:
    case ab::kGroupQuickConnect:
        return {{ab::kKeyDate, false}};
    case ab::kGroupLocalFavorites:
        return {{ab::kKeyEncoding, true}};
    default:
        return {{ab::kKeyName, true, true}, {ab::kKeyDate, true}};
    }
}

// Runs once per window, and only when the window has a drawer: a set iGroupController marks it
// done. The group list fetches every group entity from the store. The server list holds the
// children of the one group selected, and is empty when none or several are selected or the
// selection is not a store object. Each group selection change refetches the servers.
void WndController::InitMiniAB() {
    if (iABDrawer == nullptr || iGroupController)
        return;
    iGroupController = new NABArrayController(this);
    iGroupController->setContent([this] {
        std::vector<NTreeChild> rows;
        std::vector<CDObjectID> found;
        if (CDContext* context = ManagedObjectContext();
            context && context->fetch(ab::kGroupEntity, {}, &found))
            rows.assign(found.begin(), found.end());
        return rows;
    });
    iGroupController->setSortDescriptors([this] { return groupSortDescriptors(); });
    iServerController = new NABArrayController(this);
    iServerController->setContent([this] {
        const auto selected = iGroupController->selectedObjects();
        // A selected group that is not a store object gives no servers.
        const auto* id = selected.size() == 1 ? std::get_if<CDObjectID>(&selected.front()) : nullptr;
        return id != nullptr ? NGroupNode(ManagedObjectContext(), *id).children() : std::vector<NTreeChild>{};
    });
    iServerController->setSortDescriptors([this] { return serverSortDescriptors(); });
    connect(iGroupController, &NABArrayController::selectionDidChange, iServerController,
            &NABArrayController::fetch);

    auto* content = new QWidget(iABDrawer);
    content->setObjectName(QStringLiteral("miniAB"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(4);
    iABCombo = new QComboBox(content);
    iABCombo->setObjectName(QStringLiteral("iABCombo"));
    iABCombo->setIconSize(QSize(kGroupIconSide, kGroupIconSide));
    connect(iABCombo, &QComboBox::activated, this, [this](int index) { ABGroupChange(index); });
    column->addWidget(iABCombo);

    iABTable = new QTableView(content);
    iABTable->setObjectName(QStringLiteral("iABTable"));
    // The proxy is parented to the table, so it goes when the table goes.
    iABTable->setModel(new MiniABServerRows(iServerController, iABTable));
    iABTable->setItemDelegate(new ImageAndTextCellGroup(iABTable));
    iABTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    iABTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    iABTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    iABTable->setShowGrid(false);
    iABTable->horizontalHeader()->hide();
    iABTable->horizontalHeader()->setStretchLastSection(true);
    iABTable->verticalHeader()->hide();
    // Rows leave 6 pixels beyond the server icon.
    iABTable->verticalHeader()->setDefaultSectionSize(kServerIconSide + 6);
    // The table's selection and the server list's are one: each follows the other.
    connect(iABTable->selectionModel(), &QItemSelectionModel::selectionChanged, iServerController, [this] {
        const QList<int> rows = SelectedRows(iABTable->selectionModel());
        // Only a real difference is passed on. Setting the same rows again would start the other
        // side's handler and loop between the two.
        if (rows != SelectedRows(iServerController->selectionModel()))
            iServerController->setSelectionIndexes(rows);
    });
    // Copies the list's selection into the table in one replace. A refetch resets the list's
    // model, which empties the table's selection, so the same copy runs after a reset.
    const auto follow = [this] {
        QItemSelection chosen;
        for (const int row : SelectedRows(iServerController->selectionModel()))
            chosen.select(iABTable->model()->index(row, 0), iABTable->model()->index(row, 0));
        iABTable->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    };
    connect(iServerController->selectionModel(), &QItemSelectionModel::selectionChanged, iABTable, follow);
    connect(iServerController, &QAbstractItemModel::modelReset, iABTable, follow);
    // The row double-clicked is the one used, whatever else a modifier key left selected.
    connect(iABTable, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& row) {
        iServerController->setSelectionIndexes({row.row()});
        DoubleMABClick();
    });
    column->addWidget(iABTable, 1);
    QWidget* former = iABDrawer->widget();
    iABDrawer->setWidget(content);
    // The drawer's former content is deleted only once the new content has replaced it.
    delete former;

    // An opening drawer lists the store as it is now.
    connect(iABDrawer, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (visible)
            ObserveMiniABStore();
    });
    // A drawer that is already showing sends no visibility change, so the store is observed now.
    if (!iABDrawer->isHidden())
        ObserveMiniABStore();
}

// An observer is added once per context: iMiniABObserved stops each opening of the drawer from
// adding another. The groups are refetched and the pop-up rebuilt on every call.
void WndController::ObserveMiniABStore() {
    CDContext* context = ManagedObjectContext();
    if (context != nullptr && context != iMiniABObserved) {
        iMiniABObserved = context;
        // The context outlives no window's need of it, but a window may go first: the observer holds a
        // guard, and the lists change on the main thread only.
        context->addObserver([guard = QPointer<WndController>(this)](const CDChanges& changes) {
            // Only changes of parent, sort index or name can change which groups or servers show
            // or their order; changes of other keys are ignored.
            const bool moved = std::any_of(changes.changed.begin(), changes.changed.end(), [](const auto& c) {
                return c.second == ab::kKeyParent || c.second == ab::kKeySortIndex ||
                       c.second == ab::kKeyName;
            });
            if (changes.inserted.empty() && changes.deleted.empty() && !moved)
                return;
            // The refresh is queued to the application object, whatever thread reported the
            // change. The guard is checked when it runs, not when it is queued.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard] {
                    if (guard && guard->iGroupController) {
                        guard->iGroupController->fetch();
                        guard->RefreshMiniAB();
                    }
                },
                Qt::QueuedConnection);
        });
    }
    if (iGroupController) {
        iGroupController->fetch();
        RefreshMiniAB();
    }
}

// Rebuilds the pop-up from the arranged groups. A separator takes an item too, so pop-up item i is
// always group i, and the index chosen serves both.
void WndController::RefreshMiniAB() {
    if (!iABCombo || !iGroupController)
        return;
    const auto& groups = iGroupController->arrangedObjects();
    int index = 0;
    // Fewer than two items counts as a first fill. A stored 0 means nothing is stored and becomes
    // 4. A stored value outside the groups falls back to 0: stored 7 with five groups gives 0.
    if (iABCombo->count() < 2) {
        qint64 stored = UserDefaults::Standard().IntegerForKey(MiniABGroupSelectionKey(iWindowNumber));
        if (stored == 0)
            stored = kDefaultGroupSelection;
        index = stored >= 0 && qint64(groups.size()) > stored ? int(stored) : 0;
    } else if (const int chosen = iGroupController->selectionIndex(); chosen >= 0) {
        // The list keeps the chosen group where groups came or went before it; its place in the pop-up alone
        // would now name another group.
        index = chosen;
    } else {
        // The chosen group went: the one now at its place, so that the pop-up and the servers agree.
        index = std::min(iABCombo->currentIndex(), int(groups.size()) - 1);
    }
    // Signals stay blocked while the items change; the group change is applied by hand below.
    const QSignalBlocker quiet(iABCombo);
    iABCombo->clear();
    const NAddrBookLink* book = NAddrBookLink::Shared();
    for (const NTreeChild& group : groups) {
        const qint64 kind = SortIndexOf(group);
        if (kind == ab::kGroupSeparator) {
            iABCombo->insertSeparator(iABCombo->count());
            continue;
        }
        const QIcon icon = kind < kFirstUserGroup
                               ? (book != nullptr ? book->IconForGroup(int(kind)) : QIcon())
                               : UserGroupIcon();
        // Each item carries its group's kind as its data.
        iABCombo->addItem(icon, NABArrayController::RowValue(group, ab::kKeyName).toString(), kind);
    }
    if (index >= 0 && index < iABCombo->count()) {
        iABCombo->setCurrentIndex(index);
        ABGroupChange(index);
    } else {
        iServerController->fetch();
    }
}

void WndController::ABGroupChange(int index) {
    // The pop-up index is used as a group index; the two agree because separators are items too.
    if (!iGroupController)
        return;
    iGroupController->setSelectionIndexes({index});
    // The group's kind decides the servers' order.
    iServerController->fetch();
}

NFileBrowser* WndController::MiniABTargetPane() const {
    // A drawer docked on the left sends connections to side pane 1. Any other dock area, or no
    // drawer, sends them to side pane 2.
    const bool left = iABDrawer != nullptr && iWindow->dockWidgetArea(iABDrawer) == Qt::LeftDockWidgetArea;
    return SidePane(left ? 1 : 2);
}

// Acts on the first selected server. A store object gets its record from the address book link
// through its URI; an in-memory entry gives its own record. The selected group's kind then decides
// between a delayed quick connect, opening a local path, or a connection with the record.
void WndController::DoubleMABClick() {
    if (!iServerController)
        return;
    const auto first = iServerController->firstSelectedObject();
    if (!first)
        return;
    const NTreeChild row = *first;
    const QString address = NABArrayController::RowValue(row, ab::kKeyAddress).toString();
    CServerInfo record;
    if (const auto* id = std::get_if<CDObjectID>(&row)) {
        const NTreeNode server(ManagedObjectContext(), *id);
        if (const NAddrBookLink* book = NAddrBookLink::Shared())
            book->CServerInfoOfOryginal(server.uriRepresentation(), &record);
    } else if (const auto& entry = std::get<std::shared_ptr<NServerNode1>>(row)) {
        record = entry->CServerInfo();
    }
    NFileBrowser* target = MiniABTargetPane();
    const auto groups = iGroupController->selectedObjects();
    // When not exactly one group is selected, the kind is -1. That matches neither special case,
    // so the record is connected.
    const qint64 kind = groups.size() == 1 ? SortIndexOf(groups.front()) : -1;
    NMain* main = NMain::Shared();
    if (kind == ab::kGroupBonjour) {
        // The address is captured by value, and the shared main object is looked up only when the
        // delayed call runs.
        DelayedPerform::Perform(
            this, QStringLiteral("MiniABQuickConnect"),
            [address] { NMain::Shared()->OpenQuickConnectFor(address); }, kMiniABQuickConnectDelay);
        return;
    }
    if (kind == ab::kGroupLocalFavorites) {
        const QFileInfo local(address);
        // A missing or empty local path does nothing.
        if (address.isEmpty() || !local.exists())
            return;
        // An application bundle is a folder that opens as one file.
        main->MakeConnection(nullptr, address, local.isDir() && local.suffix() != QLatin1String("app"), false,
                             target);
        return;
    }
    // When the address book reports open state 1 over the browser of the pane that will receive
    // the connection, it is closed first.
    if (NAddrBookLink* book = NAddrBookLink::Shared(); book != nullptr && book->OpenState() == 1) {
        const NBrowserView* covered = book->CoveredView();
        if (covered != nullptr && covered->FBrowser() == target)
            book->Close();
    }
    main->MakeConnection(&record, QString(), false, false, target);
}
