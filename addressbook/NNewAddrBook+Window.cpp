// NNewAddrBook: the window side, its layout, showing it in a tab or a window of its own, connecting, the
// reachability dot and the export.
#include "addressbook/AddressBookConstants.h"
#include "addressbook/NABTableView.h"
#include "addressbook/NImportAB.h"
#include "addressbook/NNewAddrBook.h"
#include "addressbook/NPathNode.h"
#include "document/NDocument.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/util/NChModTransformer.h"
#include "foundation/util/NPasswordTransformer.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSWorkspace.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/coredata/CDStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/defaults/ValueTransformer.h"
#include "platform/strings/StringTable.h"
#include "window/NBrowserTab.h"
#include "window/NBrowserView.h"
#include "window/NFileBrowser.h"
#include "window/NMain.h"
#include "window/NTabs.h"
#include "window/WndController.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

// Set when the address book should open in a window of its own rather than over a tab;
// SwitchWindow writes it.
const QString kInWindowKey = QStringLiteral("ABinWindow");
// The group row that setPNABOpenState restores on the first show.
const QString kGroupSelectionKey = QStringLiteral("ABGroupSelection");
// The file name proposed in the export dialog.
const QString kExportName = QStringLiteral("Kestrow Bookmarks");
// Image names for the reachability dot; DotImage draws a green or red circle when an image is
// missing.
const QString kGreenDot = QStringLiteral("greendot");
const QString kRedDot = QStringLiteral("reddot");
// The wait before quick connect opens, run through iPerformAfter.
constexpr auto kQuickConnectDelay = std::chrono::milliseconds(200);

// Tags stored on the options menu's actions and read back in OptionsMenuSelected.
enum OptionsTag { kOptionExport = 1, kOptionImport = 2 };

// The rows of one list with their icon and, for servers and shortcuts, the second line of their value.
class DecoratedRows : public QIdentityProxyModel {
public:
    using Decorate = std::function<QVariant(const QModelIndex& source, int role)>;
    // Rows and columns stay those of the source list; only the decoration, path and separator
    // roles are asked of the decorate function, and an invalid answer falls back to the source's
    // own data.
    DecoratedRows(QAbstractItemModel* source, Decorate decorate, QObject* parent)
        : QIdentityProxyModel(parent), iDecorate(std::move(decorate)) {
        setSourceModel(source);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DecorationRole || role == NABTwoLineDelegate::PathRole ||
            role == NABTwoLineDelegate::SeparatorRole) {
            const QVariant value = iDecorate(mapToSource(index), role);
            if (value.isValid())
                return value;
        }
        return QIdentityProxyModel::data(index, role);
    }
    // Rows the rename function accepts can be edited in place; it answers whether the name was taken.
    using Rename = std::function<bool(const QModelIndex& source, const QString* name)>;
    void setRename(Rename rename) { iRename = std::move(rename); }
    // The separator is checked first, so no rename, drag or drop function can make it editable,
    // draggable or a target.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags flags = QIdentityProxyModel::flags(index);
        // The line between the fixed groups and the user's is no group to choose, rename or remove: clicks
        // and the arrow keys pass over it.
        if (index.isValid() && iDecorate(mapToSource(index), NABTwoLineDelegate::SeparatorRole).toBool())
            return flags & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable);
        // Called with a null name, the rename function only answers whether the row may be
        // renamed; nothing is changed.
        if (iRename && index.isValid() && iRename(mapToSource(index), nullptr))
            flags |= Qt::ItemIsEditable;
        if (iDrag && index.isValid())
            flags |= Qt::ItemIsDragEnabled;
        if (iDrop && index.isValid())
            flags |= Qt::ItemIsDropEnabled;
        return flags;
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        // Only edits of a valid row reach the rename function; false leaves the row as it was.
        if (role != Qt::EditRole || !iRename || !index.isValid())
            return false;
        const QString name = value.toString();
        return iRename(mapToSource(index), &name);
    }

    // Rows dragged out (the data, null when refused) and drops onto a row (the action it gets; none when
    // refused).
    using Drag = std::function<QMimeData*(const QList<int>& rows)>;
    using Drop =
        std::function<Qt::DropAction(const QMimeData* data, int row, Qt::DropAction action, bool perform)>;
    void setDrag(Drag drag) { iDrag = std::move(drag); }
    void setDrop(Drop drop) { iDrop = std::move(drop); }
    QStringList mimeTypes() const override { return {NNewAddrBook::kABDragInfoType}; }
    // The view passes one index per cell, so a row with several columns comes several times; each
    // row is taken once, in ascending order, before the drag function sees them.
    QMimeData* mimeData(const QModelIndexList& indexes) const override {
        QList<int> rows;
        for (const QModelIndex& index : indexes)
            if (!rows.contains(index.row()))
                rows << index.row();
        std::sort(rows.begin(), rows.end());
        // Without a drag function nothing is dragged.
        return iDrag ? iDrag(rows) : nullptr;
    }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    // Only onto a row, never between rows.
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                         const QModelIndex& parent) const override {
        // A negative row with a valid parent means the drop lands on the parent row; the drop
        // function is asked with perform false, so it only validates.
        return iDrop && row < 0 && parent.isValid() &&
               iDrop(data, parent.row(), action, false) != Qt::IgnoreAction;
    }
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override {
        // Validated again, then performed; the drop counts only if the performing call does not
        // answer IgnoreAction.
        return canDropMimeData(data, action, row, column, parent) &&
               iDrop(data, parent.row(), action, true) != Qt::IgnoreAction;
    }

private:
    Decorate iDecorate;
    Rename iRename;
    Drag iDrag;
    Drop iDrop;
};

// The peers and their shared servers; a peer's servers are dragged into groups.
class PeerOutline : public QTreeWidget {
public:
    using Items = std::function<std::vector<const NServerNode1*>(const QList<QTreeWidgetItem*>& items)>;
    // Its items are dragged out but never dropped on.
    explicit PeerOutline(Items items) : iItems(std::move(items)) {
        setDragEnabled(true);
        setDragDropMode(QAbstractItemView::DragOnly);
        setDefaultDropAction(Qt::CopyAction);
    }

protected:
    QStringList mimeTypes() const override { return {NNewAddrBook::kABDragInfoType}; }
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override {
        // The items are turned into entries by the function given; a null among them makes
        // WritePeerItems refuse the drag.
        return NNewAddrBook::WritePeerItems(iItems(items));
    }
    // Entries of a peer are not stored: they are only ever copied.
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    // Whatever actions the view offers, the drag starts as a copy, which the groups' drop then
    // treats as Ctrl being held.
    void startDrag(Qt::DropActions) override { QTreeWidget::startDrag(Qt::CopyAction); }

private:
    Items iItems;
};

// A dot when its image is missing: the colour says it, as the image would.
QPixmap DotImage(const QString& name) {
    // The named image is used when there is one, at 14 by 14.
    const QIcon icon = NamedImages::ImageNamed(name);
    if (!icon.isNull())
        return icon.pixmap(14, 14);
    QPixmap dot(14, 14);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Green for kGreenDot, red for any other name.
    painter.setBrush(name == kGreenDot ? QColor(0x2e, 0xb8, 0x4a) : QColor(0xd9, 0x3a, 0x2f));
    painter.drawEllipse(QRectF(1.5, 1.5, 11, 11));
    return dot;
}

// The side holding the browser view's page, if any.
NBrowserTab* SideOf(QWidget* page) {
    // Walks up from the page through its parents; null when none of them is a browser tab.
    for (QWidget* up = page; up != nullptr; up = up->parentWidget())
        if (auto* side = dynamic_cast<NBrowserTab*>(up))
            return side;
    return nullptr;
}

qint64 SortIndexOfSingleGroup(const NABArrayController& groups) {
    const auto selected = groups.selectedObjects();
    // -1 when no group or several groups are selected.
    if (selected.size() != 1)
        return -1;
    return NABArrayController::RowValue(selected.front(), ab::kKeySortIndex).toLongLong();
}

} // namespace

// Kept in a replaceable function; TestReachabilityOf copies it and runs it on a thread of its own,
// since resolving the name can block. False for an empty or unresolvable host, true when any
// resolved address has a route.
std::function<bool(const QString& host)> NNewAddrBook::HostIsReachable = [](const QString& host) {
    const QByteArray name = host.toUtf8();
    addrinfo hints{};
    // Only datagram sockets are asked for, so connect below does no handshake.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // The port only fills the socket address; nothing is sent to it.
    if (name.isEmpty() || ::getaddrinfo(name.constData(), "9", &hints, &found) != 0)
        return false;
    // Connecting a datagram socket sends nothing; it only asks the kernel for a route to the address.
    bool routed = false;
    for (addrinfo* at = found; at != nullptr && !routed; at = at->ai_next) {
        // Close-on-exec keeps the descriptor out of any process started while it is open.
        const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0)
            continue;
        // Trying stops at the first address with a route; a socket that cannot be made is skipped.
        routed = ::connect(fd, at->ai_addr, at->ai_addrlen) == 0;
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return routed;
};

// ---- Icons ----

const QHash<QString, QIcon>& NNewAddrBook::ProtocolIcons() {
    // Built once, on the first call; an image that cannot be found is left out, so a lookup for
    // its key returns a null icon. Most keys are their image's name; the four group keys map to
    // images named otherwise.
    static const QHash<QString, QIcon> icons = [] {
        QHash<QString, QIcon> table;
        const struct {
            const char* key;
            const char* image;
        } entries[] = {{"StdSrvIcn", "StdSrvIcn"},
                       {"StdiDiskIcn", "StdiDiskIcn"},
                       {"StdYouTubeIcn", "StdYouTubeIcn"},
                       {"StdAmazonS3Icn", "StdAmazonS3Icn"},
                       {"ftp", "ftp"},
                       {"ssl", "ssl"},
                       {"StdWebDavIcn", "StdWebDavIcn"},
                       {"sftp", "sftp"},
                       {"PABServer", "PABServer"},
                       {"ablan", "nablan"},
                       {"abbonjour", "nabbon"},
                       {"abrecent", "nabrecent"},
                       {"abquick", "nabquick"}};
        for (const auto& entry : entries) {
            const QIcon icon = NamedImages::ImageNamed(QString::fromLatin1(entry.image));
            if (!icon.isNull())
                table.insert(QString::fromLatin1(entry.key), icon);
        }
        return table;
    }();
    return icons;
}

QIcon NNewAddrBook::IconForProtocol(int protocol) {
    // A protocol whose key has no loaded image gets a null icon.
    return ProtocolIcons().value(ab::IconKeyForProtocol(protocol));
}

// Each of the four fixed group kinds here has its own icon; the user's groups, and any other kind,
// show the standard server icon.
QIcon NNewAddrBook::IconForGroup(int groupKind) {
    switch (groupKind) {
    case ab::kGroupLocalNetwork:
        return ProtocolIcons().value(QStringLiteral("ablan"));
    case ab::kGroupBonjour:
        return ProtocolIcons().value(QStringLiteral("abbonjour"));
    case ab::kGroupRecent:
        return ProtocolIcons().value(QStringLiteral("abrecent"));
    case ab::kGroupQuickConnect:
        return ProtocolIcons().value(QStringLiteral("abquick"));
    default:
        return ProtocolIcons().value(QStringLiteral("StdSrvIcn"));
    }
}

// ---- Layout ----

void NNewAddrBook::PrepareLayout() {
    // Done once: a built iView1 marks the layout as made, so any caller may call this first.
    if (iView1)
        return;
    // The editor's fields show the stored password and permissions through these, found by name.
    static const bool registered = [] {
        // Registered once per process, however many address books build their layout.
        ValueTransformer::SetValueTransformer(QStringLiteral("NPasswordTransformer"),
                                              std::make_shared<NPasswordTransformer>());
        ValueTransformer::SetValueTransformer(QStringLiteral("NChModTransformer"),
                                              std::make_shared<NChModTransformer>());
        return true;
    }();
    (void)registered;
    // The old data is converted when the defaults do not yet record a conversion, or when the
    // store was only just made.
    if (!UserDefaults::Standard().BoolForKey(QString::fromLatin1(kConvertedKey)) || StoreWasMade())
        ConvertFrom650();
    iView1 = new QWidget();
    iView1->setObjectName(QStringLiteral("NewAddrBook"));
    // Over a tab page it hides the browser underneath.
    iView1->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(iView1);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(4);

    iSplitView = new QSplitter(Qt::Horizontal);
    iSplitView->setChildrenCollapsible(false);
    // Each table shows one list through a DecoratedRows proxy and keeps its selection in step with
    // the list's.
    const auto makeTable = [this](NABArrayController* list, DecoratedRows::Decorate decorate,
                                  const QString& name, const ImageAndTextMetrics& cell) {
        auto* table = new NABTableView;
        table->setObjectName(name);
        table->setModel(new DecoratedRows(list, std::move(decorate), table));
        table->setSelectionModel(new QItemSelectionModel(table->model(), table));
        // The view's selection and the list's are one: each follows the other.
        connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, list, [list, table] {
            QList<int> rows;
            for (const QModelIndex& index : table->selectionModel()->selectedRows())
                rows << index.row();
            std::sort(rows.begin(), rows.end());
            // Rows are compared sorted and the list is set only when they differ, which stops the
            // table and the list from answering each other's change without end.
            if (rows != QList<int>([list] {
                    QList<int> own;
                    for (const QModelIndex& index : list->selectionModel()->selectedRows())
                        own << index.row();
                    std::sort(own.begin(), own.end());
                    return own;
                }()))
                list->setSelectionIndexes(rows);
        });
        // The table's rows are the list's one to one, so the list's selected rows are selected in
        // the table at the same numbers, replacing what was there.
        const auto follow = [list, table] {
            QItemSelection chosen;
            for (const QModelIndex& index : list->selectionModel()->selectedRows())
                chosen.select(table->model()->index(index.row(), 0), table->model()->index(index.row(), 0));
            table->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
        };
        connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, table, follow);
        // After a reset the table's selection is rebuilt from the list's.
        connect(list, &QAbstractItemModel::modelReset, table, follow);
        table->horizontalHeader()->hide();
        table->setItemDelegate(new NABTwoLineDelegate(cell, table));
        return table;
    };
    CDContext* context = ManagedObjectContext();
    iABGroups = makeTable(
        &iGroupController,
        [this](const QModelIndex& source, int role) -> QVariant {
            const auto& rows = iGroupController.arrangedObjects();
            // Groups have no second line; a row past the arranged list gets nothing.
            if (source.row() >= int(rows.size()) || role == NABTwoLineDelegate::PathRole)
                return {};
            const int kind =
                int(NABArrayController::RowValue(rows[size_t(source.row())], ab::kKeySortIndex).toLongLong());
            // The separator is marked and gets no icon; every other group gets its kind's icon.
            if (role == NABTwoLineDelegate::SeparatorRole)
                return kind == ab::kGroupSeparator ? QVariant(true) : QVariant();
            return kind == ab::kGroupSeparator ? QVariant() : QVariant(IconForGroup(kind));
        },
        QStringLiteral("groups"), ImageAndTextCellGroup::kMetrics);
    iABGroups->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Groups are 22 high, the separator between the fixed groups and the user's 10.
    iABGroups->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    iABGroups->verticalHeader()->setDefaultSectionSize(22);
    // A minimum of 1 lets the separator row be 10 high.
    iABGroups->verticalHeader()->setMinimumSectionSize(1);
    // Heights follow each row's sort index and are set again whenever the groups are reset or rows
    // inserted.
    const auto groupHeights = [this] {
        const auto& rows = iGroupController.arrangedObjects();
        for (size_t row = 0; row < rows.size(); ++row)
            iABGroups->setRowHeight(int(row),
                                    NABArrayController::RowValue(rows[row], ab::kKeySortIndex).toLongLong() ==
                                            ab::kGroupSeparator
                                        ? 10
                                        : 22);
    };
    connect(&iGroupController, &QAbstractItemModel::modelReset, iABGroups, groupHeights);
    connect(&iGroupController, &QAbstractItemModel::rowsInserted, iABGroups, groupHeights);
    groupHeights();
    iABServers = makeTable(
        &iServerController,
        [this](const QModelIndex& source, int role) -> QVariant {
            const auto& rows = iServerController.arrangedObjects();
            // Values are read with the controller's edit copy, and a row past the arranged list
            // gets nothing.
            if (source.row() >= int(rows.size()) || role == NABTwoLineDelegate::SeparatorRole)
                return {};
            const NTreeChild& row = rows[size_t(source.row())];
            NABEditCopy* edits = iServerController.edits();
            if (role == Qt::DecorationRole) {
                const int protocol =
                    int(NABArrayController::RowValue(row, ab::kKeyProtocol, edits).toLongLong());
                // A local favourite shows its folder's or file's own icon.
                if (protocol == ab::kProtocolLocalFavorite)
                    return NSWorkspace::iconForFile(
                        NABArrayController::RowValue(row, ab::kKeyAddress, edits).toString());
                return IconForProtocol(protocol);
            }
            // A server's second line is its address.
            return NABArrayController::RowValue(row, ab::kKeyAddress, edits).toString();
        },
        QStringLiteral("servers"), ImageAndTextCellServer::kMetrics);
    iABServers->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Servers are dragged onto groups: moved, or copied with Ctrl.
    static_cast<DecoratedRows*>(iABServers->model())->setDrag([this](const QList<int>& rows) {
        // A drag of server rows carries what WriteServerRows writes, or nothing when it refuses.
        return WriteServerRows(rows);
    });
    iABServers->setDragEnabled(true);
    iABServers->setDragDropMode(QAbstractItemView::DragOnly);
    // Move is proposed by default.
    iABServers->setDefaultDropAction(Qt::MoveAction);
    static_cast<DecoratedRows*>(iABGroups->model())
        ->setDrop([this](const QMimeData* data, int row, Qt::DropAction action, bool perform) {
            // The drag proposes a copy while Ctrl is held, and always for a source that only copies (a
            // peer's list).
            const Qt::DropAction allowed = ValidateDrop(
                data, row,
                action == Qt::CopyAction ? Qt::ControlModifier : QGuiApplication::keyboardModifiers());
            // Asked only to validate, the answer goes back as it is.
            if (allowed == Qt::IgnoreAction || !perform)
                return allowed;
            // A drop that AcceptDrop refuses is reported as ignored.
            return AcceptDrop(data, row, allowed) ? allowed : Qt::IgnoreAction;
        });
    iABGroups->setAcceptDrops(true);
    // The groups take drops onto rows but are never dragged.
    iABGroups->setDragDropMode(QAbstractItemView::DropOnly);
    iABGroups->setDropIndicatorShown(true);
    iPathsTable = makeTable(
        &iPathController,
        [this, context](const QModelIndex& source, int role) -> QVariant {
            const auto& rows = iPathController.arrangedObjects();
            if (source.row() >= int(rows.size()) || role == NABTwoLineDelegate::SeparatorRole)
                return {};
            const auto* id = std::get_if<CDObjectID>(&rows[size_t(source.row())]);
            // A row that is not stored, or a missing context, shows nothing extra.
            if (id == nullptr || context == nullptr)
                return {};
            const NPathNode path(context, *id);
            // Folders and files get the style's standard icons.
            if (role == Qt::DecorationRole)
                return QApplication::style()->standardIcon(
                    path.type() == ab::kPathTypeFolder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
            return path.path();
        },
        QStringLiteral("paths"), ImageAndTextCellPath::kMetrics);
    // Servers and paths show two lines each, so their rows are 38 high.
    for (NABTableView* twoLines : {iABServers, iPathsTable})
        twoLines->verticalHeader()->setDefaultSectionSize(38);
    // A double click and Return both connect to the selected server.
    connect(iABServers, &NABTableView::doubleAction, this, &NNewAddrBook::DoubleClick);
    connect(iABServers, &NABTableView::returnAction, this, &NNewAddrBook::DoubleClick);
    // The user's groups are renamed in place: a double click, a click on the selected row, the edit key,
    // Return, or the context menu.
    static_cast<DecoratedRows*>(iABGroups->model())
        ->setRename([this](const QModelIndex& source, const QString* name) {
            return RenameGroup(source.row(), name);
        });
    iABGroups->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                               QAbstractItemView::EditKeyPressed);
    // The list is ordered by name: a renamed group takes its place once the edit in its row has closed.
    connect(iABGroups->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            [this] { iGroupController.fetch(); });
    // Return starts editing the current group; its flags decide whether the editor opens.
    connect(iABGroups, &NABTableView::returnAction, iABGroups, [this] {
        if (const QModelIndex current = iABGroups->currentIndex(); current.isValid())
            iABGroups->edit(current);
    });
    PrepareContextMenus();

    // The servers' column: the filter over the servers, or the peers' outline for the "Local Network".
    auto* serverColumn = new QWidget;
    auto* serverRows = new QVBoxLayout(serverColumn);
    serverRows->setContentsMargins(0, 0, 0, 0);
    iFilter = new QLineEdit;
    iFilter->setObjectName(QStringLiteral("filter"));
    iFilter->setPlaceholderText(LoadLocalized(QStringLiteral("ABFilter")));
    iFilter->setClearButtonEnabled(true);
    // Rows whose name and address both lack the text, ignoring case, are hidden; an empty text
    // shows every row. For example the text "ftp" keeps a server named "Work" whose address
    // contains "FTP".
    connect(iFilter, &QLineEdit::textChanged, iABServers, [this](const QString& text) {
        const auto& rows = iServerController.arrangedObjects();
        NABEditCopy* edits = iServerController.edits();
        for (int row = 0; row < int(rows.size()); ++row) {
            const NTreeChild& entry = rows[size_t(row)];
            // Both values are read with the edit copy.
            const bool shown = text.isEmpty() ||
                               NABArrayController::RowValue(entry, ab::kKeyName, edits)
                                   .toString()
                                   .contains(text, Qt::CaseInsensitive) ||
                               NABArrayController::RowValue(entry, ab::kKeyAddress, edits)
                                   .toString()
                                   .contains(text, Qt::CaseInsensitive);
            iABServers->setRowHidden(row, !shown);
        }
    });
    // A reset rebuilds the rows, so the filter is applied again by sending its current text.
    connect(&iServerController, &QAbstractItemModel::modelReset, iFilter,
            [this] { emit iFilter->textChanged(iFilter->text()); });
    iOutline = new PeerOutline([this](const QList<QTreeWidgetItem*>& items) {
        std::vector<const NServerNode1*> entries;
        for (QTreeWidgetItem* item : items) {
            // A peer's own row has no parent; it, and any row whose indices no longer fit the
            // peers list, becomes null, which refuses the drag.
            const int peer = item->parent() ? iOutline->indexOfTopLevelItem(item->parent()) : -1;
            // Each server row carries its place in its peer's children, set by fillPeer.
            const size_t child = size_t(item->data(0, Qt::UserRole).toULongLong());
            if (peer < 0 || size_t(peer) >= iPABNodes.size() ||
                child >= iPABNodes[size_t(peer)]->children().size())
                entries.push_back(nullptr);
            else
                entries.push_back(iPABNodes[size_t(peer)]->children()[child].get());
        }
        return entries;
    });
    iOutline->setObjectName(QStringLiteral("peers"));
    iOutline->setHeaderLabel(LoadLocalized(QStringLiteral("ABLocalNetwork")));
    iOutline->hide();
    connect(iOutline, &QTreeWidget::itemDoubleClicked, this, &NNewAddrBook::DoubleClickPAB);
    // A peer's rows: its servers once read, by their display value and protocol icon. A peer not read yet
    // offers to expand; expanding it reads it.
    const auto fillPeer = [](QTreeWidgetItem* item, const NServerNode1& peer) {
        // The old rows are deleted and rebuilt from the peer's children.
        qDeleteAll(item->takeChildren());
        // Until the peer has been read it shows an expand arrow even with no rows, so it can be
        // opened, which starts reading it.
        item->setChildIndicatorPolicy(peer.childrenRead() ? QTreeWidgetItem::DontShowIndicatorWhenChildless
                                                          : QTreeWidgetItem::ShowIndicator);
        for (size_t child = 0; child < peer.children().size(); ++child) {
            const auto& entry = peer.children()[child];
            const NNameAddress shown = entry->nameAddress();
            auto* row = new QTreeWidgetItem(item, {shown.title});
            row->setToolTip(0, shown.detail);
            row->setIcon(0, IconForProtocol(int(entry->protocol())));
            // The row's place in the peer's list, which drags and double clicks use to find the
            // entry.
            row->setData(0, Qt::UserRole, QVariant::fromValue(qulonglong(child)));
        }
    };
    // Every announcement on the network rebuilds the list: the peers the user opened stay open and the rows
    // chosen stay chosen, or a busy network would close them under the user's hand.
    connect(this, &NNewAddrBook::peersChanged, iOutline, [this, fillPeer] {
        // Peers by name, which is unique in the list; their servers by their place in the peer's list.
        QSet<QString> open;
        QSet<std::pair<QString, qulonglong>> chosen;
        // Stands for a peer's own row in the chosen set, beside the places of its servers.
        constexpr qulonglong kPeerRow = ~0ull;
        // Open peers and chosen rows are gathered before the list is cleared.
        for (int at = 0; at < iOutline->topLevelItemCount(); ++at) {
            const QTreeWidgetItem* item = iOutline->topLevelItem(at);
            if (item->isExpanded())
                open.insert(item->text(0));
            if (item->isSelected())
                chosen.insert({item->text(0), kPeerRow});
            for (int child = 0; child < item->childCount(); ++child)
                if (item->child(child)->isSelected())
                    chosen.insert({item->text(0), item->child(child)->data(0, Qt::UserRole).toULongLong()});
        }
        iOutline->clear();
        // The outline's top rows follow iPABNodes in order, which peerChildrenChanged and
        // expanding rely on.
        for (const auto& peer : iPABNodes) {
            auto* item = new QTreeWidgetItem(iOutline, {peer->name()});
            item->setIcon(0, IconForProtocol(ab::kProtocolPeerAddressBook));
            fillPeer(item, *peer);
            // Choice is restored by peer name and place, so after a peer's list changes the same
            // places are chosen again.
            item->setSelected(chosen.contains({peer->name(), kPeerRow}));
            for (int child = 0; child < item->childCount(); ++child)
                item->child(child)->setSelected(
                    chosen.contains({peer->name(), item->child(child)->data(0, Qt::UserRole).toULongLong()}));
            if (open.contains(peer->name()))
                item->setExpanded(true);
        }
    });
    // Only the peer that changed is rebuilt, found at its place in iPABNodes.
    connect(this, &NNewAddrBook::peerChildrenChanged, iOutline, [this, fillPeer](NServerNode1* peer) {
        for (size_t at = 0; at < iPABNodes.size(); ++at)
            if (iPABNodes[at].get() == peer)
                if (QTreeWidgetItem* item = iOutline->topLevelItem(int(at)))
                    fillPeer(item, *peer);
    });
    // Expanding a peer reads its servers through FetchPeer.
    connect(iOutline, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        const int at = iOutline->indexOfTopLevelItem(item);
        if (at >= 0 && size_t(at) < iPABNodes.size())
            FetchPeer(iPABNodes[size_t(at)]);
    });
    // The peers' outline and the server table with its filter take turns in the same column.
    connect(this, &NNewAddrBook::SetPABView, iOutline, [this](bool show) {
        iOutline->setVisible(show);
        iABServers->setVisible(!show);
        iFilter->setVisible(!show);
    });
    serverRows->addWidget(iFilter);
    serverRows->addWidget(iABServers, 1);
    serverRows->addWidget(iOutline, 1);

    iSplitView->addWidget(iABGroups);
    iSplitView->addWidget(serverColumn);
    iSplitView->addWidget(iPathsTable);
    // The three columns grow in the ratio 2 to 4 to 3.
    iSplitView->setStretchFactor(0, 2);
    iSplitView->setStretchFactor(1, 4);
    iSplitView->setStretchFactor(2, 3);
    column->addWidget(iSplitView, 1);

    // The bottom row: add, remove and edit; the dot; the options.
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(4);
    // Buttons take no focus, so a click leaves the keyboard with the table that had it.
    const auto button = [this, bottom](const char* key, const char* name, auto action) {
        auto* made = new QPushButton(LoadLocalized(QString::fromLatin1(key)));
        made->setObjectName(QString::fromLatin1(name));
        made->setFocusPolicy(Qt::NoFocus);
        connect(made, &QPushButton::clicked, this, action);
        bottom->addWidget(made);
        return made;
    };
    iAddGroupBtn = button("ABAddGroup", "addGroup", [this] { NewGroup(); });
    iAddServerBtn = button("ABAddServer", "addServer", [this] { NewServer(); });
    // Remove acts on whichever list has focus.
    iRemoveBtn = button("ABRemove", "remove", [this] { ConfirmRemoveFrom(FocusedList()); });
    iEditBtn = button("ABEdit", "edit", [this] { EditServer(1); });
    // The add-server and edit buttons follow the address book's own answers, sent as signals, and
    // are set once now.
    const auto follow = [this] {
        iAddServerBtn->setEnabled(canAddServer());
        iEditBtn->setEnabled(canEditServer());
    };
    connect(this, &NNewAddrBook::canAddServerChanged, iView1, follow);
    connect(this, &NNewAddrBook::canEditServerChanged, iView1, follow);
    follow();
    bottom->addStretch(1);
    iConnStat = new QLabel;
    iConnStat->setObjectName(QStringLiteral("connStat"));
    iConnStat->setFixedSize(16, 16);
    bottom->addWidget(iConnStat);
    iOptions = new QToolButton;
    iOptions->setObjectName(QStringLiteral("options"));
    iOptions->setText(QStringLiteral("\u2699"));
    iOptions->setToolTip(LoadLocalized(QStringLiteral("ABOptions")));
    // The menu opens on press, with no separate click action.
    iOptions->setPopupMode(QToolButton::InstantPopup);
    iOptions->setFocusPolicy(Qt::NoFocus);
    iOptionsMenu = new QMenu(iOptions);
    QAction* exportItem = iOptionsMenu->addAction(LoadLocalized(QStringLiteral("ABExport")));
    // The action's tag decides what OptionsMenuSelected does.
    SetObjectTag(exportItem, kOptionExport);
    QAction* importItem = iOptionsMenu->addAction(LoadLocalized(QStringLiteral("ABImportStore")));
    SetObjectTag(importItem, kOptionImport);
    connect(iOptionsMenu, &QMenu::triggered, this,
            [this](QAction* item) { OptionsMenuSelected(ObjectTag(item)); });
    iOptions->setMenu(iOptionsMenu);
    bottom->addWidget(iOptions);
    column->addLayout(bottom);

    // A test asked for by the signal checks the edited or selected server.
    connect(this, &NNewAddrBook::TestReachability, iView1, [this] { TestReachabilityOf(nullptr); });
    // A delay function set before the layout is built is kept; otherwise a single-shot timer on
    // this object runs the step, so it is dropped if the address book goes first.
    if (!iPerformAfter)
        iPerformAfter = [this](std::chrono::milliseconds delay, std::function<void()> step) {
            QTimer::singleShot(delay, this, std::move(step));
        };

    // Ending an edit of only the shortcuts closes the address book wherever it is shown.
    if (!iCloseAddressBook)
        iCloseAddressBook = [this] { Close(); };
    // The details view is built inside iView1; PositionView2 then hides it and shows the split
    // view.
    PrepareDetailsView(iView1);
    PositionView2();
}

// For a null name, whether the row is a stored, editable group; with a name, whether the new name
// was taken.
bool NNewAddrBook::RenameGroup(int row, const QString* name) {
    const auto& rows = iGroupController.arrangedObjects();
    const auto* id =
        row >= 0 && row < int(rows.size()) ? std::get_if<CDObjectID>(&rows[size_t(row)]) : nullptr;
    if (id == nullptr)
        return false;
    NGroupNode group(ManagedObjectContext(), *id);
    if (group.isNull() || !group.isEditable())
        return false;
    if (name == nullptr)
        return true;
    // Surrounding spaces are trimmed, so "  Work  " becomes "Work"; an empty or unchanged name is
    // refused and nothing is saved.
    const QString typed = name->trimmed();
    if (typed.isEmpty() || typed == group.name())
        return false;
    group.setValue(ab::kKeyName, typed);
    // A save error is shown, yet the rename still counts as taken.
    if (const auto error = QuickSave())
        PresentError(*error);
    return true;
}

void NNewAddrBook::PrepareContextMenus() {
    // A right click acts on the row under it, as a left click would have chosen it.
    const auto choose = [](NABTableView* table, const QPoint& at) {
        const QModelIndex row = table->indexAt(at);
        // A right click on an unselected row makes it the current one; on a row already chosen the
        // selection, perhaps of several rows, stays.
        if (row.isValid() && !table->selectionModel()->isRowSelected(row.row(), {}))
            table->setCurrentIndex(row);
        return row;
    };
    const auto item = [](QMenu* menu, const char* key, bool enabled, auto action) {
        // Each action gets its key as object name.
        QAction* made = menu->addAction(LoadLocalized(QString::fromLatin1(key)), action);
        made->setObjectName(QString::fromLatin1(key));
        made->setEnabled(enabled);
    };
    iABGroups->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(iABGroups, &QWidget::customContextMenuRequested, this, [this, choose, item](const QPoint& at) {
        const QModelIndex row = choose(iABGroups, at);
        const NGroupNode group = singleSelectedGroup();
        auto* menu = new QMenu(iABGroups);
        menu->setObjectName(QStringLiteral("groupsMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // Rename is offered only on a row whose flags allow editing, that is what RenameGroup
        // accepts.
        item(menu, "ABRename", row.isValid() && (row.flags() & Qt::ItemIsEditable),
             [this, row] { iABGroups->edit(row); });
        item(menu, "ABAddGroup", true, [this] { NewGroup(); });
        menu->addSeparator();
        // Remove needs singleSelectedGroup to give a group that can be deleted.
        item(menu, "ABRemove", !group.isNull() && group.canDelete(),
             [this] { ConfirmRemoveFrom(ABList::Groups); });
        menu->popup(iABGroups->viewport()->mapToGlobal(at));
    });
    iABServers->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(iABServers, &QWidget::customContextMenuRequested, this, [this, choose, item](const QPoint& at) {
        const bool onRow = choose(iABServers, at).isValid();
        const bool one = iServerController.selectedObjects().size() == 1;
        auto* menu = new QMenu(iABServers);
        menu->setObjectName(QStringLiteral("serversMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // Connect and duplicate need a click on a row and exactly one chosen server.
        item(menu, "ABConnect", onRow && one, [this] { DoubleClick(); });
        item(menu, "ABEdit", onRow && canEditServer(), [this] { EditServer(1); });
        item(menu, "ABDuplicate", onRow && one && canEditServer(), [this] { DuplicateServer(); });
        item(menu, "ABAddServer", canAddServer(), [this] { NewServer(); });
        menu->addSeparator();
        item(menu, "ABRemove", onRow, [this] { ConfirmRemoveFrom(ABList::Servers); });
        menu->popup(iABServers->viewport()->mapToGlobal(at));
    });
}

void NNewAddrBook::PositionView2() {
    // The details view is hidden and the split view shown again.
    if (iView2)
        iView2->hide();
    if (iSplitView)
        iSplitView->show();
}

// ---- Showing and hiding ----

void NNewAddrBook::setPNABOpenState(int state) {
    // 0 is closed, 1 shown over a tab, 2 in its own window, as the callers set it.
    pNABOpenState = state;
    // Only the first opening restores the saved group row; callers that choose a group themselves
    // set the flag first.
    if (state != 0 && !iSelectionIndexIsSet) {
        iSelectionIndexIsSet = true;
        // The groups are fetched when empty, so the saved row has something to select.
        if (iGroupController.arrangedObjects().empty())
            iGroupController.fetch();
        const QVariant saved = UserDefaults::Standard().ObjectForKey(kGroupSelectionKey);
        if (saved.isValid())
            iGroupController.setSelectionIndexes({int(saved.toLongLong())});
    }
    // Closing stops both browsers; opening starts only the FTP one.
    if (state == 0) {
        StopRdv();
        StopPABRdv();
    } else {
        StartRdv();
    }
}

bool NNewAddrBook::ShowForTabs(NTabs* tabs, const QString& title, NBrowserView* view) {
    PrepareLayout();
    // Already in its own window: that window is brought forward instead, and false is returned.
    if (iWindow && iView1->parentWidget() == iWindow) {
        NSApplication::BringToFront(iWindow);
        return false;
    }
    // Shown over another page, it leaves that one first.
    if (iPreviousView)
        Close();
    NFileBrowser* pane = view != nullptr ? view->FBrowser() : nullptr;
    // The browser's flag asks for a window once and is cleared after use; the default asks every
    // time.
    if ((pane != nullptr && pane->iABinWindow) || UserDefaults::Standard().BoolForKey(kInWindowKey)) {
        ShowInWindow();
        if (pane != nullptr)
            pane->iABinWindow = false;
        return false;
    }
    if (tabs == nullptr || view == nullptr || view->iView == nullptr)
        return false;
    QWidget* page = view->iView;
    iBrwsView = view;
    iTabs = tabs;
    iBrwsTitle = title;
    NBrowserTab* side = SideOf(page);
    for (NABTableView* table : {iABGroups, iABServers, iPathsTable})
        table->setIBrowserTab(side);
    iPreviousView = page;
    // Over the whole page, which keeps its own layout underneath.
    iView1->setParent(page);
    iView1->setGeometry(page->rect());
    // The filter keeps the view the page's size as the page resizes.
    page->installEventFilter(this);
    iView1->show();
    iView1->raise();
    // The groups take focus only when the tab's side is the selected one.
    if (side != nullptr && side->iSelected)
        iABGroups->setFocus(Qt::OtherFocusReason);
    setPNABOpenState(1);
    if (NDemoLink* demo = NMain::Shared()->iDemo())
        demo->ShowPopoverLater(NDemoLink::kAddServerPopover, iAddServerBtn, NDemoLink::kAddServerDelay);
    return true;
}

void NNewAddrBook::ShowInWindow() {
    // The window is made once and reused; it is deleted along with the address book.
    if (!iWindow) {
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setObjectName(QStringLiteral("AddressBookWindow"));
        window->setWindowTitle(LoadLocalized(QStringLiteral("ABook")));
        window->resize(760, 480);
        auto* content = new QVBoxLayout(window);
        content->setContentsMargins(0, 0, 0, 0);
        // Its close event reaches windowWillClose through eventFilter.
        window->installEventFilter(this);
        iWindow = window;
        connect(this, &QObject::destroyed, window, &QObject::deleteLater);
    }
    // In a window the tables belong to no browser tab.
    for (NABTableView* table : {iABGroups, iABServers, iPathsTable})
        table->setIBrowserTab(nullptr);
    iView1->setParent(iWindow);
    iWindow->layout()->addWidget(iView1);
    iView1->show();
    iWindow->show();
    NSApplication::BringToFront(iWindow);
    setPNABOpenState(2);
}

void NNewAddrBook::Close() {
    // Cleared even when the address book is already closed.
    iFavoritesOnly = false;
    if (pNABOpenState == 0)
        return;
    // A window is only asked to close; its close event then runs windowWillClose, which does the
    // rest.
    if (pNABOpenState == 2) {
        if (iWindow)
            iWindow->close();
        return;
    }
    // Pending edits are accepted before the view leaves the page.
    AcceptChanges();
    if (QWidget* page = iPreviousView) {
        page->removeEventFilter(this);
        if (iView1 && iView1->parentWidget() == page) {
            iView1->hide();
            iView1->setParent(nullptr);
        }
    }
    for (NABTableView* table : {iABGroups, iABServers, iPathsTable})
        if (table != nullptr)
            table->setIBrowserTab(nullptr);
    iPreviousView = nullptr;
    PositionView2();
    // The state is 0 before the tabs are told, so a Close reached again from CloseAddressBook
    // returns at once.
    setPNABOpenState(0);
    NTabs* tabs = iTabs;
    NBrowserView* view = iBrwsView;
    iBrwsView = nullptr;
    iTabs = nullptr;
    if (tabs != nullptr)
        tabs->CloseAddressBook(iBrwsTitle, view);
}

void NNewAddrBook::windowWillClose() {
    // Edits are accepted and the view taken out of the window, which stays for the next
    // ShowInWindow.
    AcceptChanges();
    PositionView2();
    if (iView1 && iView1->parentWidget() == iWindow) {
        iWindow->layout()->removeWidget(iView1);
        iView1->hide();
        iView1->setParent(nullptr);
    }
    setPNABOpenState(0);
}

void NNewAddrBook::SwitchWindow() {
    PrepareLayout();
    // From a tab, or when closed, it moves into its own window.
    if (pNABOpenState != 2) {
        Close();
        PositionView2();
        ShowInWindow();
    } else {
        WndController* controller = nullptr;
        // Otherwise it goes back to the frontmost main window that has a controller; without a
        // left tab there it stays in its window.
        for (NDocument* document : NMain::Shared()->MainWindowsFrontToBack())
            if ((controller = document->WC()) != nullptr)
                break;
        if (controller != nullptr && controller->iLTab != nullptr) {
            iWindow->close();
            UserDefaults::Standard().SetObject(kInWindowKey, false);
            PositionView2();
            controller->iLTab->ShowAddressBook();
            pNABOpenState = 1;
        }
    }
    // Records where it ended up: true only when it is still in its own window.
    UserDefaults::Standard().SetObject(kInWindowKey, pNABOpenState == 2);
}

bool NNewAddrBook::eventFilter(QObject* watched, QEvent* event) {
    // Every event passes on; the filter only watches the window closing and the page resizing.
    if (watched == iWindow && event->type() == QEvent::Close)
        windowWillClose();
    else if (watched == iPreviousView && event->type() == QEvent::Resize && iView1 &&
             iView1->parentWidget() == iPreviousView)
        iView1->setGeometry(iPreviousView->rect());
    return QObject::eventFilter(watched, event);
}

// ---- Connecting ----

void NNewAddrBook::Connect(const CServerInfo* server, const QString& path, bool folder,
                           NFileBrowser* browser) {
    // A connection function set on the address book is used instead of the application's.
    if (iMakeConnection)
        iMakeConnection(server, path, folder, browser);
    else
        NMain::Shared()->MakeConnection(server, path, folder, false, browser);
}

void NNewAddrBook::DoubleClick() {
    const auto first = iServerController.firstSelectedObject();
    if (!first)
        return;
    // The row's address and record are read before Close, and the tab's browser is read before
    // Close clears iBrwsView.
    const NTreeChild row = *first;
    const qint64 groupKind = SortIndexOfSingleGroup(iGroupController);
    const QString address = NABArrayController::RowValue(row, ab::kKeyAddress).toString();
    CServerInfo record;
    if (const auto* id = std::get_if<CDObjectID>(&row))
        record = CServerInfoOfOryginal(NServerNode(ManagedObjectContext(), *id));
    else
        record = std::get<std::shared_ptr<NServerNode1>>(row)->CServerInfo();
    NFileBrowser* browser = nullptr;
    if (pNABOpenState == 1) {
        browser = iBrwsView != nullptr ? iBrwsView->FBrowser() : nullptr;
        Close();
    }
    // Bonjour servers open quick connect with their address instead of connecting.
    if (groupKind == ab::kGroupBonjour) {
        // Quick connect opens after the address book has gone from the tab.
        iPerformAfter(kQuickConnectDelay, [this, address] {
            if (iOpenQuickConnect)
                iOpenQuickConnect(address);
            else
                NMain::Shared()->OpenQuickConnectFor(address);
        });
        return;
    }
    if (groupKind == ab::kGroupLocalFavorites) {
        // A favourite whose path is gone does nothing. A folder "Tools" opens as a folder; a
        // folder "Editor.app" and any plain file open as files.
        const QFileInfo local(address);
        if (!local.exists())
            return;
        // An application bundle is a folder that opens as one file.
        Connect(nullptr, address, local.isDir() && local.suffix() != QLatin1String("app"), browser);
        return;
    }
    // Every other group connects with the server's record and no starting path.
    Connect(&record, QString(), false, browser);
}

void NNewAddrBook::DoubleClickPAB() {
    if (iOutline == nullptr)
        return;
    QTreeWidgetItem* item = iOutline->currentItem();
    // A peer's own row connects nothing; only its servers do.
    if (item == nullptr || item->parent() == nullptr)
        return;
    const int peer = iOutline->indexOfTopLevelItem(item->parent());
    const size_t child = size_t(item->data(0, Qt::UserRole).toULongLong());
    // Indices that no longer fit the peers list are ignored.
    if (peer < 0 || size_t(peer) >= iPABNodes.size() || child >= iPABNodes[size_t(peer)]->children().size())
        return;
    const CServerInfo record = iPABNodes[size_t(peer)]->children()[child]->CServerInfo();
    NFileBrowser* browser = nullptr;
    if (pNABOpenState == 1) {
        browser = iBrwsView != nullptr ? iBrwsView->FBrowser() : nullptr;
        Close();
    }
    Connect(&record, QString(), false, browser);
}

void NNewAddrBook::ShowRemoteFavoritesFor(const CDObjectID& id, NFileBrowser* browser) {
    const NServerNode server(GetEntryForObjectID(id));
    // Only a stored server whose parent is a group is shown, with its group and itself selected.
    if (server.isNull() || browser == nullptr)
        return;
    const NTreeNode parent = server.parent();
    if (parent.isNull() || parent.objectID().entity != ab::kGroupEntity)
        return;
    if (iGroupController.arrangedObjects().empty())
        iGroupController.fetch();
    const auto rowOf = [](const NABArrayController& list, const CDObjectID& wanted) {
        const auto& rows = list.arrangedObjects();
        for (size_t row = 0; row < rows.size(); ++row)
            if (const auto* at = std::get_if<CDObjectID>(&rows[row]); at && *at == wanted)
                return int(row);
        return -1;
    };
    // The saved group selection must not replace the one chosen here when this is the first show.
    iSelectionIndexIsSet = true;
    iGroupController.setSelectionIndexes({rowOf(iGroupController, parent.objectID())});
    iServerController.setSelectionIndexes({rowOf(iServerController, id)});
    if (browser->iTabs != nullptr)
        browser->iTabs->ShowAddressBook();
    // iFavoritesOnly is set before AnimateDown and cleared again by Close.
    iFavoritesOnly = true;
    AnimateDown(true);
    // The folder shortcuts are the details view's third tab.
    if (auto* details = iView2 ? iView2->findChild<QTabWidget*>() : nullptr; details && details->count() > 2)
        details->setCurrentIndex(2);
}

void NNewAddrBook::ShowLocalFavoritesFor(NFileBrowser* browser) {
    if (iGroupController.arrangedObjects().empty())
        iGroupController.fetch();
    // Each group of the local favourites kind selects its row; with several, the last one stays
    // chosen.
    const auto& rows = iGroupController.arrangedObjects();
    for (size_t row = 0; row < rows.size(); ++row)
        if (NABArrayController::RowValue(rows[row], ab::kKeySortIndex).toLongLong() ==
            ab::kGroupLocalFavorites) {
            // The flag keeps the first show from replacing this choice with the saved one.
            iSelectionIndexIsSet = true;
            iGroupController.setSelectionIndexes({int(row)});
        }
    if (browser != nullptr && browser->iTabs != nullptr)
        browser->iTabs->ShowAddressBook();
}

// ---- Reachability ----

QString NNewAddrBook::ReachabilityHost(const QString& address) {
    QString rest = address.trimmed();
    const qsizetype scheme = rest.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        rest = rest.mid(scheme + 3);
    rest = rest.left(rest.indexOf(u'/') >= 0 ? rest.indexOf(u'/') : rest.size());
    const qsizetype at = rest.lastIndexOf(u'@');
    // The last '@' is used, so one inside a user name or password is cut away too; the path was
    // cut first, so an '@' there plays no part.
    if (at >= 0)
        rest = rest.mid(at + 1);
    // A bracketed IPv6 address: "[::1]:22" gives "::1"; with no closing bracket, the rest after
    // '[' is kept.
    if (rest.startsWith(u'[')) {
        const qsizetype end = rest.indexOf(u']');
        return end > 0 ? rest.mid(1, end - 1) : rest.mid(1);
    }
    // More than one colon without brackets is an IPv6 literal, not a host and a port.
    if (rest.count(u':') > 1)
        return rest;
    // One colon separates a port: "host:2121" gives "host".
    return rest.left(rest.indexOf(u':') >= 0 ? rest.indexOf(u':') : rest.size());
}

void NNewAddrBook::SetReachabilityDot(bool reachable) {
    // The image name is remembered even before the label exists.
    iReachabilityDot = reachable ? kGreenDot : kRedDot;
    if (iConnStat != nullptr) {
        iConnStat->setPixmap(DotImage(iReachabilityDot));
        iConnStat->setToolTip(
            LoadLocalized(reachable ? QStringLiteral("AccSrvOK") : QStringLiteral("CantAccSrv")));
    }
    // Sent for every result, green or red.
    emit reachabilityTested();
}

void NNewAddrBook::TestReachabilityOf(const QLineEdit* field) {
    QString address;
    // The address comes from the field given, else from the server being edited, else from the
    // first selected server; with none of these the dot stays as it is.
    if (field != nullptr) {
        address = field->text();
    } else if (const NServerNode edited = EditedServer(); !edited.isNull()) {
        // The address being typed, not the one stored.
        address = edited.value(ab::kKeyAddress).toString();
    } else {
        const auto first = iServerController.firstSelectedObject();
        if (!first)
            return;
        address = NABArrayController::RowValue(*first, ab::kKeyAddress).toString();
    }
    const QString host = ReachabilityHost(address);
    // An address that yields no host turns red at once, with no lookup.
    if (host.isEmpty()) {
        SetReachabilityDot(false);
        return;
    }
    // The answer counts only for the selection it was asked for.
    const auto asked = iServerController.firstSelectedObject();
    // Every test raises the generation, so only the latest test's answer is applied; an earlier
    // one finishing late is dropped.
    const quint64 generation = ++iReachabilityGeneration;
    QPointer<NNewAddrBook> self(this);
    // The lookup may block, so it runs on a detached thread with its own copy of HostIsReachable;
    // the answer is queued back to the application's thread.
    std::thread([self, host, asked, generation, reachable = HostIsReachable] {
        const bool answer = reachable && reachable(host);
        QMetaObject::invokeMethod(
            qApp,
            [self, asked, generation, answer] {
                // Applied only while the address book still exists, no newer test has started and
                // the first selected server is the one asked about.
                if (self && self->iReachabilityGeneration == generation &&
                    self->iServerController.firstSelectedObject() == asked)
                    self->SetReachabilityDot(answer);
            },
            Qt::QueuedConnection);
    }).detach();
}

// ---- Options and export ----

void NNewAddrBook::OptionsMenuSelected(int tag) {
    // The tags come from the actions made in PrepareLayout.
    if (tag == kOptionExport) {
        Export();
    } else if (tag == kOptionImport) {
        // Import needs the layout for the window its dialog is shown over.
        PrepareLayout();
        (new NImportAB(this))->ImportForWindow(iView1->window());
    }
}

void NNewAddrBook::Export() {
    PrepareLayout();
    QWidget* window = iView1->window();
    // The dialog starts in the home folder with the export name proposed, is window-modal and
    // deletes itself once closed.
    auto* panel = new QFileDialog(window, LoadLocalized(QStringLiteral("ABExport")), QDir::homePath());
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setObjectName(QStringLiteral("ABExportPanel"));
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->selectFile(kExportName);
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::fileSelected, this, [this](const QString& chosen) {
        // After a successful copy the folder holding it is opened with xdg-open.
        if (chosen.isEmpty() || !ExportTo(chosen))
            return;
        QProcess::startDetached(QStringLiteral("xdg-open"), {QFileInfo(chosen).absolutePath()});
    });
    panel->open();
}

bool NNewAddrBook::ExportTo(const QString& target) {
    // Pending changes are saved first, so the copy holds them; if the save fails nothing is
    // exported.
    if (const std::optional<QString> failed = QuickSave()) {
        PresentError(*failed);
        return false;
    }
    CDStore* store = PersistentStoreCoordinator();
    QString error;
    // A missing store or a failed copy is shown with the target and the reason.
    if (store == nullptr || !store->copyTo(target, &error)) {
        PresentError(LoadLocalized(QStringLiteral("ABExportFailed")).arg(target, error));
        return false;
    }
    return true;
}
