// NNewAddrBook: the store, its fixed groups, look-ups, recent connections, sort orders and saving.
#include "addressbook/AddressBookConstants.h"
#include "addressbook/AddressBookModel.h"
#include "addressbook/NNewAddrBook.h"
#include "foundation/prefs/NAppHelp.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/appkit/PlainText.h"
#include "platform/coredata/CDStore.h"
#include "platform/folders/SpecialFolders.h"
#include "platform/strings/StringTable.h"
#include "window/NMain.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QThread>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The store file's name inside the application support folder; the writer lock is this name plus
// ".lock", beside it.
const QString kStoreName = QStringLiteral("Bookmarks");

// One group that PrepareDB creates when no group with its sortIndex exists yet.
struct FixedGroup {
    const char* name;
    ab::EGroupSortIndex sortIndex;
    bool special;
    std::optional<bool> editable; // "My Servers" keeps a new group's default
};

// In the order they are made.
const FixedGroup kFixedGroups[] = {
    {"Local Network", ab::kGroupLocalNetwork, true, false},
    {"Bonjour", ab::kGroupBonjour, true, false},
    {"Recent", ab::kGroupRecent, false, false},
    {"Quick Connect", ab::kGroupQuickConnect, false, false},
    {"Local Favorites", ab::kGroupLocalFavorites, true, false},
    {"-zorv-sep-", ab::kGroupSeparator, true, false},
    {"My Servers", ab::kGroupMyServers, false, std::nullopt},
};

// The process-wide state behind the static accessors: the store, its one context, whether opening
// was tried, whether the store file was missing when opened, and the lock's descriptor (-1 while
// none is held).
struct Stack {
    std::unique_ptr<CDStore> store;
    std::unique_ptr<CDContext> context;
    bool tried = false;
    bool made = false;
    int writerLock = -1;
};

// A function-local static, built on first use and shared by every static and member accessor of
// the book.
Stack& TheStack() {
    static Stack stack;
    return stack;
}

// The store has one writer. Another process on it would wait on every change for the first one's unsaved
// changes, lose its own and still be told they were saved. The lock beside the store names its holder.
// 0 when this process now holds it (or no lock can be made there, and the store's own opening says why),
// else the holder's process id (-1 when unknown).
pid_t TakeWriterLock(const QString& storePath, int* lockFd) {
    // A lock file holding "4321\n" that another process keeps locked gives 4321; an empty or
    // unreadable one gives -1.
    const QByteArray path = QFile::encodeName(storePath + QStringLiteral(".lock"));
    const int fd = OpenOwnLockFile(path.toStdString());
    if (fd < 0) {
        qWarning("The address book's lock %s cannot be made: %s", path.constData(), std::strerror(errno));
        return 0;
    }
    // Non-blocking, so a second process learns at once that the lock is held instead of waiting;
    // the lock lasts while the descriptor stays open, which is until ReleaseDB closes it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char text[32] = {};
        const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
        ::close(fd);
        // strtol stops at the newline written below; zero or a negative number reads as unknown.
        const long holder = n > 0 ? std::strtol(text, nullptr, 10) : 0;
        return holder > 0 ? pid_t(holder) : -1;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // The file is emptied first, so a shorter id does not leave digits of an older, longer one
    // behind.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size())
        qWarning("The address book's lock cannot name this process");
    *lockFd = fd;
    return 0;
}

void DefaultPresentError(const QString& message) {
    qWarning("address book: %s", qPrintable(message));
    // Only a widget application gets the dialog; otherwise the message reaches only the log.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        // The message names files and the store's own error text.
        QMessageBox alert(QMessageBox::Warning, LoadLocalized(QStringLiteral("ABook")), message);
        ShowPlainText(&alert);
        alert.exec();
    }
}

// The servers matching every test, in store order.
std::vector<CDObjectID> FetchServers(const CDMatch& match) {
    std::vector<CDObjectID> found;
    // Any failure, including a closed store, reads the same as no match.
    CDContext* context = NNewAddrBook::SharedManagedObjectContext();
    if (context == nullptr || !context->fetch(ab::kServerEntity, match, &found))
        return {};
    return found;
}

} // namespace

// Assignable, so another handler can replace the log-and-dialog default.
std::function<void(const QString&)> NNewAddrBook::PresentError = DefaultPresentError;

std::shared_ptr<const CDModel> NNewAddrBook::ManagedObjectModel() {
    return AddressBookModel();
}

CDStore* NNewAddrBook::PersistentStoreCoordinator() {
    Stack& stack = TheStack();
    if (stack.store || stack.tried)
        return stack.store.get();
    // One try per stack: a store that cannot be opened is reported once, and the address book runs empty.
    stack.tried = true;
    const QString folder = NAppHelp::ApplicationSupportFolder();
    QString error;
    if (!QDir().mkpath(folder)) {
        PresentError(LoadLocalized(QStringLiteral("ABStoreFailed")).arg(folder));
        return nullptr;
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QString path = folder + QLatin1Char('/') + kStoreName;
    // The lock comes before the open, so a second process reports the holder's id and never opens
    // the store.
    if (const pid_t holder = TakeWriterLock(path, &stack.writerLock); holder != 0) {
        PresentError(LoadLocalized(QStringLiteral("ABStoreInUse"))
                         .arg(holder > 0 ? QString::number(holder) : QStringLiteral("?")));
        return nullptr;
    }
    // Checked before opening, so true means no store file existed when this run opened it.
    stack.made = !QFileInfo::exists(path);
    stack.store = CDStore::Open(path, ManagedObjectModel(), &error);
    if (!stack.store)
        PresentError(LoadLocalized(QStringLiteral("ABStoreFailed")).arg(error));
    else if (!stack.store->setAsidePath().isEmpty())
        PresentError(LoadLocalized(QStringLiteral("ABStoreSetAside")).arg(stack.store->setAsidePath()));
    return stack.store.get();
}

bool NNewAddrBook::StoreWasMade() {
    return TheStack().made;
}

CDContext* NNewAddrBook::SharedManagedObjectContext() {
    Stack& stack = TheStack();
    if (!stack.context) {
        CDStore* store = PersistentStoreCoordinator();
        if (store == nullptr)
            return nullptr;
        stack.context = std::make_unique<CDContext>(*store);
    }
    // The context is made once and kept; while it is not open, callers get null, just as when
    // there is no store.
    return stack.context->isOpen() ? stack.context.get() : nullptr;
}

void NNewAddrBook::ReleaseDB() {
    Stack& stack = TheStack();
    // The context goes before the store it was made on. Clearing tried and made lets the next call
    // open afresh, and closing the descriptor drops the lock.
    stack.context.reset();
    stack.store.reset();
    stack.tried = false;
    stack.made = false;
    if (stack.writerLock >= 0) {
        ::close(stack.writerLock);
        stack.writerLock = -1;
    }
}

void NNewAddrBook::PrepareDB() {
    CDContext* context = ManagedObjectContext();
    // The context ends with the store, before or with this book, and its observers with it.
    if (context != nullptr && context != iObserved) {
        iObserved = context;
        context->addObserver([this](const CDChanges& changes) {
            // Lists are models of the views: they change on the main thread only.
            if (QThread::currentThread() == thread())
                storeChanged(changes);
            else
                QMetaObject::invokeMethod(
                    this, [this, changes] { storeChanged(changes); }, Qt::QueuedConnection);
        });
    }
    bool made = false;
    // Each missing fixed group, found by its sortIndex, is created in table order; groups already
    // present are left alone, so repeated calls add nothing.
    for (const FixedGroup& fixed : kFixedGroups) {
        if (context == nullptr || !GetEntryFromTable(ab::kGroupEntity, fixed.sortIndex).isNull())
            continue;
        NGroupNode group = NGroupNode::Insert(context);
        if (group.isNull())
            continue;
        group.setValue(ab::kKeyName, QString::fromLatin1(fixed.name));
        group.setValue(ab::kKeySortIndex, qint64(fixed.sortIndex));
        group.setValue(ab::kKeyIsSpecialGroup, fixed.special);
        if (fixed.editable)
            group.setValue(ab::kKeyIsEditable, *fixed.editable);
        made = true;
    }
    // Saved only when something was added, so an unchanged store is not written.
    if (made) {
        QString error;
        if (!saveContext(&error))
            PresentError(error);
    }
    iServerController.fetch();
    iGroupController.fetch();
    pGroupController.fetch();
}

void NNewAddrBook::storeChanged(const CDChanges& changes) {
    // A plain edit, such as a renamed server, refetches nothing; only inserts, deletes and changes
    // of parent or sort index do.
    const bool moved = std::any_of(changes.changed.begin(), changes.changed.end(), [](const auto& change) {
        return change.second == ab::kKeyParent || change.second == ab::kKeySortIndex;
    });
    if (changes.inserted.empty() && changes.deleted.empty() && !moved)
        return;
    iGroupController.fetch();
    pGroupController.fetch();
    iServerController.fetch();
    pServerController.fetch();
    iPathController.fetch();
}

bool NNewAddrBook::saveContext(QString* error) {
    CDContext* context = ManagedObjectContext();
    // With no open context, the error says so and nothing is saved.
    if (context == nullptr) {
        *error = LoadLocalized(QStringLiteral("ABStoreNotOpen"));
        return false;
    }
    if (!context->save(error))
        return false;
    // Sent only after a successful save.
    emit didSave();
    return true;
}

std::optional<QString> NNewAddrBook::QuickSave() {
    // An edit still open in a view is committed first; if it cannot be, nothing is saved and the
    // message says why. A nullopt result means the save succeeded.
    if (CommitEditing && !CommitEditing())
        return LoadLocalized(QStringLiteral("ABEditNotCommitted"));
    QString error;
    if (!saveContext(&error))
        return error;
    return std::nullopt;
}

NTreeNode NNewAddrBook::GetEntryForObjectID(const CDObjectID& id) const {
    CDContext* context = SharedManagedObjectContext();
    // Also null for an ID the context no longer holds, so a stale ID never yields a node.
    if (context == nullptr || id.isNull() || !context->exists(id))
        return {};
    return NTreeNode(context, id);
}

NTreeNode NNewAddrBook::GetEntryForObjectURL(const QString& url) const {
    CDContext* context = SharedManagedObjectContext();
    CDObjectID id;
    // A URL the store cannot turn into an object ID gives a null node.
    if (context == nullptr || !context->store().objectIDForURIRepresentation(url, &id))
        return {};
    return GetEntryForObjectID(id);
}

NTreeNode NNewAddrBook::GetEntryFromTable(const QString& entity, qint64 sortIndex) const {
    CDContext* context = SharedManagedObjectContext();
    std::vector<CDObjectID> found;
    // The first match of the given entity with that sortIndex; the fixed groups are found this
    // way.
    if (context == nullptr || !context->fetch(entity, {{ab::kKeySortIndex, sortIndex}}, &found) ||
        found.empty())
        return {};
    return NTreeNode(context, found.front());
}

NServerNode NNewAddrBook::GetOryginalOf(const NServerNode& server) const {
    const NGroupNode group(server.parent());
    // A server without a parent group has no source.
    if (group.isNull())
        return {};
    const QVariant name = server.value(ab::kKeyName);
    const QVariant address = server.value(ab::kKeyAddress);
    const QVariant user = server.value(ab::kKeyUser);
    const CDObjectID parent = group.objectID();
    std::vector<CDObjectID> found;
    // A quick-connect entry resolves to the first entry of the quick-connect group with the same
    // address and user, whatever its name. A recent copy resolves to the first entry outside the
    // recent group with the same name, address and user, or else the same address and user alone.
    // Any other entry resolves to the first entry of its own group with all three, which can be
    // the entry itself.
    switch (group.sortIndex()) {
    case ab::kGroupQuickConnect:
        found = FetchServers({{ab::kKeyAddress, address},
                              {ab::kKeyUser, user},
                              {ab::kKeyParent, QVariant::fromValue(parent)}});
        break;
    case ab::kGroupRecent:
        found = FetchServers({{ab::kKeyName, name},
                              {ab::kKeyAddress, address},
                              {ab::kKeyUser, user},
                              {ab::kKeyParent, QVariant::fromValue(parent), CDCompare::NotEqual}});
        // The source may have been renamed since the copy was made.
        if (found.empty())
            found = FetchServers({{ab::kKeyAddress, address},
                                  {ab::kKeyUser, user},
                                  {ab::kKeyParent, QVariant::fromValue(parent), CDCompare::NotEqual}});
        break;
    default:
        found = FetchServers({{ab::kKeyName, name},
                              {ab::kKeyAddress, address},
                              {ab::kKeyUser, user},
                              {ab::kKeyParent, QVariant::fromValue(parent)}});
        break;
    }
    // When several entries match, the first in store order wins.
    return found.empty() ? NServerNode() : NServerNode(server.context(), found.front());
}

CServerInfo NNewAddrBook::CServerInfoOfOryginal(const NServerNode& server) const {
    const NServerNode source = GetOryginalOf(server);
    if (!source.isNull())
        return source.CServerInfo();
    // With no source, the entry's own values are used as long as it still exists.
    if (server.exists())
        return server.CServerInfo();
    // Nothing to read from: every number zero, no text, no local folder, no entry.
    CServerInfo none;
    none.passive = false;
    none.unicode = 0;
    none.keepsec = 0;
    none.permval = 0;
    none.OSType = 0;
    none.local.vRefNum = 0;
    for (XString* text : {&none.addr, &none.user, &none.pass, &none.acc, &none.proxy, &none.HttpUrl})
        *text = nullptr;
    return none;
}

NServerNode NNewAddrBook::GetServer(const NServerNode& server, const NGroupNode& group) const {
    if (server.isNull() || group.isNull())
        return {};
    // Matches the same name, address and user inside the given group; the protocol is not compared
    // here.
    const std::vector<CDObjectID> found =
        FetchServers({{ab::kKeyName, server.value(ab::kKeyName)},
                      {ab::kKeyAddress, server.value(ab::kKeyAddress)},
                      {ab::kKeyUser, server.value(ab::kKeyUser)},
                      {ab::kKeyParent, QVariant::fromValue(group.objectID())}});
    return found.empty() ? NServerNode() : NServerNode(server.context(), found.front());
}

std::vector<CDObjectID> NNewAddrBook::GetPathsOf(const NServerNode& server) const {
    CDContext* context = SharedManagedObjectContext();
    std::vector<CDObjectID> found;
    // Returned in store order; GetOrgServerEqualTo sorts them for the menus.
    if (context == nullptr || server.isNull() ||
        !context->fetch(ab::kPathEntity, {{ab::kKeyParent, QVariant::fromValue(server.objectID())}}, &found))
        return {};
    return found;
}

bool NNewAddrBook::LoadServer(CServerInfo* server, const QString& name) const {
    // Looks the name up across every group, so when two entries share a name, the first in store
    // order is loaded, read through its source entry.
    const std::vector<CDObjectID> found = FetchServers({{ab::kKeyName, name}});
    if (found.empty() || server == nullptr)
        return false;
    *server = CServerInfoOfOryginal(NServerNode(SharedManagedObjectContext(), found.front()));
    return true;
}

void NNewAddrBook::StoreRecentConnection(const CDObjectID& id) {
    const NGroupNode recent(GetEntryFromTable(ab::kGroupEntity, ab::kGroupRecent));
    const NServerNode server(GetEntryForObjectID(id));
    // Only a server entry is recorded, and only while the recent group exists.
    if (recent.isNull() || server.isNull() || id.entity != ab::kServerEntity)
        return;
    // One row per server reached, by whatever road: a quick-connect entry, an address-book entry for the
    // same address and user, or a server renamed since its last connection. The copy under the name the
    // connection came by stays; the others go, and with no copy of that name a fresh one takes their place.
    NServerNode copy = recent == NGroupNode(server.parent()) ? server : GetServer(server, recent);
    // A copy of that name over another protocol is another server's row.
    if (!copy.isNull() && copy.value(ab::kKeyProtocol) != server.value(ab::kKeyProtocol))
        copy = NServerNode();
    // Example: connecting to "Work" at host h as user u, when the recent group holds "Work" and
    // "Old Work" for h and u over the same protocol, keeps "Work" and deletes "Old Work". With no
    // "Work" copy there, both rows for h and u go and a fresh copy is inserted.
    for (const CDObjectID& same : FetchServers({{ab::kKeyAddress, server.value(ab::kKeyAddress)},
                                                {ab::kKeyUser, server.value(ab::kKeyUser)},
                                                {ab::kKeyProtocol, server.value(ab::kKeyProtocol)},
                                                {ab::kKeyParent, QVariant::fromValue(recent.objectID())}}))
        if (same != copy.objectID())
            server.context()->deleteObject(same);
    if (copy.isNull())
        copy = server.InsertCopyWithParent(recent);
    if (copy.isNull())
        return;
    // The kept or new row is dated now; the recent group's list sorts by this date.
    copy.setValue(ab::kKeyDate, QDateTime::currentDateTimeUtc());
    // Saved at once; the result of the save is not checked here.
    QuickSave();
    // The server list is refetched only when it is showing the recent group.
    if (singleSelectedGroup() == recent)
        iServerController.fetch();
}

NGroupNode NNewAddrBook::NewGroupWithName(const QString& name) {
    // Inserted into the shared context without saving; a null group comes back when the store
    // refuses it, and NImportAB then skips that group.
    NGroupNode group = NGroupNode::Insert(ManagedObjectContext());
    if (group.isNull())
        return group;
    group.setValue(ab::kKeyName, name);
    // Every group made here gets the user-group sort index and is not special, so its children are
    // stored and can be removed.
    group.setValue(ab::kKeySortIndex, qint64(ab::kGroupUser));
    group.setValue(ab::kKeyIsSpecialGroup, false);
    iGroupController.fetch();
    pGroupController.fetch();
    return group;
}

std::vector<CDObjectID> NNewAddrBook::AllServerIds() {
    iGroupController.fetch();
    pGroupController.fetch();
    std::vector<CDObjectID> ids;
    const int groups = int(pGroupController.arrangedObjects().size());
    // Selects each pop-up group in turn, because the pop-up server controller lists only the
    // selected group's rows.
    for (int i = 0; i < groups; ++i) {
        // The pop-ups' list follows the selection, which is left on the last group.
        pGroupController.setSelectionIndexes({i});
        for (const NTreeChild& row : pServerController.arrangedObjects())
            if (const auto* id = std::get_if<CDObjectID>(&row))
                ids.push_back(*id);
    }
    return ids;
}

QStringList NNewAddrBook::AllServerNames() {
    QStringList names;
    for (const CDObjectID& id : AllServerIds())
        names << NServerNode(ManagedObjectContext(), id).value(ab::kKeyName).toString();
    return names;
}

std::vector<std::shared_ptr<NServerNode1>> NNewAddrBook::FavoriteItemsSet() const {
    std::vector<std::shared_ptr<NServerNode1>> entries;
    // The menu is owned here and deleted on return; a null menu gives no entries.
    const std::unique_ptr<QMenu> menu(NMain::Shared()->FavoritesMenuFor(true));
    if (!menu)
        return entries;
    qint64 position = 0;
    for (const QAction* item : menu->actions()) {
        // Side-bar places come already resolved to their paths; an item without one stands for nothing.
        const QString path = item->data().toString();
        if (item->isSeparator() || path.isEmpty())
            continue;
        auto entry = std::make_shared<NServerNode1>();
        // The menu's titles double "&" so it shows; the name is the one typed.
        entry->setName(QString(item->text()).replace(QLatin1String("&&"), QLatin1String("&")));
        entry->setAddress(path);
        // The proxy key carries the item's tag, and the encoding key carries its menu position,
        // which serverSortDescriptors uses to order the local favourites' group.
        entry->setValue(ab::kKeyProxy, qint64(ObjectTag(item)));
        entry->setValue(ab::kKeyProtocol, qint64(ab::kProtocolLocalFavorite));
        entry->setValue(ab::kKeyEncoding, position++);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<NSortDescriptor> NNewAddrBook::groupSortDescriptors() const {
    // Sort index comes first, in the direction pGroupSortSpecialOnTop gives; a name key follows
    // only while iGroupSort is set.
    std::vector<NSortDescriptor> order{{ab::kKeySortIndex, pGroupSortSpecialOnTop}};
    if (iGroupSort)
        order.push_back({ab::kKeyName, true});
    return order;
}

void NNewAddrBook::setGroupSortDescriptors(const std::vector<NSortDescriptor>& order) {
    // Only a name key is read, and iGroupSort is set to the opposite of its direction; an order
    // without a name key changes nothing.
    for (const NSortDescriptor& d : order)
        if (d.key == ab::kKeyName) {
            iGroupSort = !d.ascending;
            return;
        }
}

std::vector<NSortDescriptor> NNewAddrBook::serverSortDescriptors() const {
    const auto first = iGroupController.firstSelectedObject();
    const qint64 kind = first ? NABArrayController::RowValue(*first, ab::kKeySortIndex).toLongLong() : 0;
    // The keys follow the first selected group's kind, and iServerSort sets the direction. Recent
    // and quick-connect sort by date, newest first while iServerSort is false; the local
    // favourites sort by menu position; any other group sorts by name, then date.
    switch (kind) {
    case ab::kGroupRecent:
    case ab::kGroupQuickConnect:
        return {{ab::kKeyDate, !iServerSort}};
    case ab::kGroupLocalFavorites:
        return {{ab::kKeyEncoding, iServerSort}};
    default:
        return {{ab::kKeyName, iServerSort, true}, {ab::kKeyDate, true}};
    }
}

void NNewAddrBook::setServerSortDescriptors(const std::vector<NSortDescriptor>&) {
    // The table's header click only flips the direction; the keys follow the selected group.
    iServerSort = !iServerSort;
    // Signals first, then refetches so the view reads the flipped order.
    emit serverSortDescriptorsChanged();
    iServerController.fetch();
}

std::vector<NSortDescriptor> NNewAddrBook::pathSortDescriptors() const {
    // Oldest first, with name breaking ties.
    return {{ab::kKeyDate, true}, {ab::kKeyName, true}};
}

void NNewAddrBook::setPGroupSortSpecialOnTop(bool onTop) {
    pGroupSortSpecialOnTop = onTop;
    emit groupSortDescriptorsChanged();
    // Only the group list refetches, because only its order changed.
    iGroupController.fetch();
}
