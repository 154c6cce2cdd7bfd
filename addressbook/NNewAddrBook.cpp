// NNewAddrBook: its life, the shared references, the lists' selections and bound values, the save at quit,
// and the link through which the sheets and the document reach it.
#include "addressbook/NNewAddrBook.h"

#include "addressbook/AddressBookConstants.h"
#include "addressbook/NFavorites.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "platform/appkit/NamedImages.h"
#include "platform/appkit/PlainText.h"
#include "platform/cf/CFString.h"
#include "platform/coredata/CDStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/strings/StringTable.h"
#include "window/NMain.h"

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QWidget>

namespace {

// The one shared address book: the constructor sets it, and the destructor clears it only while it
// still points at that book. SharedAddressBook reads it.
NNewAddrBook* gShared = nullptr;

// The defaults key under which Save records the row index selected in the groups list.
const QString kGroupSelectionKey = QStringLiteral("ABGroupSelection");

// The sheets' and the document's way into the address book: entries by their object URL, the ordinary
// groups and their servers for the server pop-ups.
class Link : public NAddrBookLink {
public:
    // The book owns this link through iLink, and its destructor takes the link off the shared
    // slot, so the raw pointer outlives every call that comes through the link.
    explicit Link(NNewAddrBook* book) : iBook(book) {}

    // These indexes address pGroupController's arranged rows, so only the ordinary groups are
    // counted, not the whole groups list.
    int GroupCount() const override { return int(iBook->pGroupController.arrangedObjects().size()); }
    QString GroupName(int index) const override {
        const auto& groups = iBook->pGroupController.arrangedObjects();
        // An index outside the rows gives an empty name rather than failing.
        if (index < 0 || size_t(index) >= groups.size())
            return {};
        // pGroupController's rows are copied from iGroupController, whose content is filled only
        // with fetched object IDs, so the std::get here holds.
        return NTreeNode(iBook->ManagedObjectContext(), std::get<CDObjectID>(groups[size_t(index)])).name();
    }
    // Setting the selection emits selectionDidChange, which the constructor connects to
    // pServerController.fetch, so ServerCount and ServerAt then describe the chosen group.
    void SelectGroup(int index) override { iBook->pGroupController.setSelectionIndexes({index}); }
    int ServerCount() const override { return int(iBook->pServerController.arrangedObjects().size()); }
    std::optional<NAddrBookEntry> ServerAt(int index) const override {
        const auto& servers = iBook->pServerController.arrangedObjects();
        if (index < 0 || size_t(index) >= servers.size())
            return std::nullopt;
        // A row that is not a stored object ID gives nothing, just as an index out of range does.
        const auto* id = std::get_if<CDObjectID>(&servers[size_t(index)]);
        return id ? Entry(NTreeNode(iBook->ManagedObjectContext(), *id)) : std::nullopt;
    }
    std::optional<NAddrBookEntry> GetEntryForObjectURL(const QString& url) const override {
        return Entry(iBook->GetEntryForObjectURL(url));
    }
    QIcon IconForProtocol(int protocol) const override {
        return NamedImages::ImageNamed(ab::IconKeyForProtocol(protocol));
    }
    QIcon IconForGroup(int groupKind) const override { return NNewAddrBook::IconForGroup(groupKind); }
    void GetRemoteFavorList(QMenu* menu, const QString& url, bool onlyFolders) override {
        // An unknown URL leaves the menu untouched.
        const NTreeNode entry = iBook->GetEntryForObjectURL(url);
        if (!entry.isNull())
            NFavorites::GetRemoteFavorList(menu, entry.objectID(), onlyFolders);
    }
    void StoreRecentConnection(CFTypeRef abObject) override {
        // The record's text is resolved to an ID first. A null, unresolvable or foreign object
        // gives an empty ID.
        iBook->StoreRecentConnection(ObjectID(abObject));
    }
    bool CServerInfoOfOryginal(const QString& url, CServerInfo* server) const override {
        const NServerNode entry(iBook->GetEntryForObjectURL(url));
        // Only an entry of the server entity fills the record; in every other case *server is left
        // as it was.
        if (server == nullptr || entry.isNull() || entry.objectID().entity != ab::kServerEntity)
            return false;
        *server = iBook->CServerInfoOfOryginal(entry);
        return true;
    }
    int OpenState() const override { return iBook->pNABOpenState; }
    bool ShowForTabs(NTabs* tabs, const QString& title, NBrowserView* view) override {
        return iBook->ShowForTabs(tabs, title, view);
    }
    void Close() override { iBook->Close(); }
    NBrowserView* CoveredView() const override {
        // The browser view is reported only while pNABOpenState is 1; any other state gives null.
        return iBook->pNABOpenState == 1 ? iBook->iBrwsView : nullptr;
    }
    bool OwnsWidget(const QWidget* widget) const override {
        const QWidget* view = iBook->iView1;
        // True for the main view itself or any widget nested in it; false while the view is not
        // built or is already gone, since iView1 is a QPointer.
        return widget != nullptr && view != nullptr && (widget == view || view->isAncestorOf(widget));
    }
    bool ValidateCommand(const QString& action) const override {
        return iBook->ValidateWindowCommand(action);
    }
    void PerformCommand(const QString& action) override { iBook->PerformWindowCommand(action); }
    void SetUser(CFTypeRef abObject, const QString& user) override {
        NServerNode(iBook->GetEntryForObjectID(ObjectID(abObject))).setValue(ab::kKeyUser, user);
    }
    void SetPass(CFTypeRef abObject, const QString& password) override {
        NServerNode server(iBook->GetEntryForObjectID(ObjectID(abObject)));
        // The password is written only when the ID resolves to a server entity; any other entry is
        // left alone.
        if (server.objectID().entity == ab::kServerEntity)
            server.SetPass(password);
    }
    void QuickSave() override { iBook->QuickSave(); }
    QStringList AllServerIds() override {
        QStringList ids;
        for (const CDObjectID& id : iBook->AllServerIds())
            ids << NTreeNode(iBook->ManagedObjectContext(), id).uriRepresentation();
        return ids;
    }
    std::vector<NAddrBookPath> ServerPaths(const QString& url) const override {
        const NServerNode server(iBook->GetEntryForObjectURL(url));
        if (server.isNull() || server.objectID().entity != ab::kServerEntity)
            return {};
        std::vector<NAddrBookPath> paths;
        for (const CDObjectID& id : iBook->GetPathsOf(server)) {
            const NTreeNode path(iBook->ManagedObjectContext(), id);
            paths.push_back(
                {path.name(), path.value(ab::kKeyPath).toString(), path.value(ab::kKeyDate).toDateTime()});
        }
        return paths;
    }
    // QuickSave returns a reason only on failure, so an empty optional means the changes reached
    // the file.
    bool CommitEdits() override { return !iBook->QuickSave().has_value(); }
    // The lists follow the store, so they show the rolled-back state by themselves.
    void RollbackEdits() override {
        if (CDContext* context = iBook->ManagedObjectContext())
            context->rollback();
    }

private:
    // Records carry their entry as the text of its object URL.
    CDObjectID ObjectID(CFTypeRef abObject) const {
        // A null record, no open store or a URL the store does not recognise all give a
        // default-constructed ID.
        CDContext* context = iBook->ManagedObjectContext();
        CDObjectID id;
        if (abObject == nullptr || context == nullptr ||
            !context->store().objectIDForURIRepresentation(
                CFStringGetQString(static_cast<CFStringRef>(abObject)), &id))
            return {};
        return id;
    }
    static std::optional<NAddrBookEntry> Entry(const NTreeNode& node) {
        if (node.isNull())
            return std::nullopt;
        // The protocol is stored as a 64-bit value and narrowed to int for the entry.
        return NAddrBookEntry{node.uriRepresentation(), node.name(),
                              int(node.value(ab::kKeyProtocol).toLongLong())};
    }

    NNewAddrBook* iBook;
};

} // namespace

NNewAddrBook* SharedAddressBook() {
    return gShared;
}

NNewAddrBook::NNewAddrBook(QObject* parent) : QObject(parent), iLink(std::make_unique<Link>(this)) {
    // This is read once. Peers announcing this address are later left out of the peer list.
    iMyIPAddress = NMain::Shared()->MyIPAddress();
    NTreeNode::SetGlobalDelegate(this);
    // Single-shot and restarted on each server selection change, so quick changes of selection
    // lead to a single test after the last one.
    iReachability.setSingleShot(true);
    connect(&iReachability, &QTimer::timeout, this, &NNewAddrBook::TestReachability);

    // The content is every group object in the store. With no context, or when the fetch fails,
    // the list is empty.
    iGroupController.setContent([this] {
        std::vector<NTreeChild> rows;
        std::vector<CDObjectID> found;
        if (CDContext* context = ManagedObjectContext();
            context && context->fetch(ab::kGroupEntity, {}, &found))
            rows.assign(found.begin(), found.end());
        return rows;
    });
    iGroupController.setSortDescriptors([this] { return groupSortDescriptors(); });
    // This list has rows only while exactly one group is selected. The group is read with the open
    // edit (null when none), so the list includes what that edit changed.
    iServerController.setContent([this] {
        const NGroupNode group = singleSelectedGroup();
        return group.isNull() ? std::vector<NTreeChild>{}
                              : NGroupNode(group.context(), group.objectID(), iEdit.get()).children();
    });
    iServerController.setSortDescriptors([this] { return serverSortDescriptors(); });
    // Shortcut rows appear only when the first selected row is a stored server and no other server
    // is selected with it.
    iPathController.setContent([this] {
        std::vector<NTreeChild> rows;
        const NServerNode server = SelectedServer();
        if (!server.isNull() && iServerController.selectedObjects().size() == 1)
            for (const CDObjectID& id : server.storedChildren())
                rows.emplace_back(id);
        return rows;
    });
    iPathController.setSortDescriptors([this] { return pathSortDescriptors(); });
    // This list is derived from iGroupController's arranged rows, so it is correct only after that
    // controller has fetched. Groups whose sort index is below kGroupMyServers are left out.
    pGroupController.setContent([this] {
        std::vector<NTreeChild> rows;
        for (const NTreeChild& row : iGroupController.arrangedObjects())
            if (NABArrayController::RowValue(row, ab::kKeySortIndex).toLongLong() >= ab::kGroupMyServers)
                rows.push_back(row);
        return rows;
    });
    pGroupController.setSortDescriptors([this] { return groupSortDescriptors(); });
    pServerController.setContent([this] {
        const auto selected = pGroupController.selectedObjects();
        if (selected.size() != 1)
            return std::vector<NTreeChild>{};
        return NGroupNode(ManagedObjectContext(), std::get<CDObjectID>(selected.front())).children();
    });
    // The servers for other windows are ordered by name, then by date.
    pServerController.setSortDescriptors([this] {
        return std::vector<NSortDescriptor>{{ab::kKeyName, true, true}, {ab::kKeyDate, true, false}};
    });

    // The selection changes form a chain: a group selection refetches the servers, and a server
    // selection refetches the paths and schedules the reachability test.
    connect(&iGroupController, &NABArrayController::selectionDidChange, this,
            &NNewAddrBook::groupSelectionChanged);
    connect(&iServerController, &NABArrayController::selectionDidChange, this,
            &NNewAddrBook::serverSelectionChanged);
    connect(&pGroupController, &NABArrayController::selectionDidChange, &pServerController,
            &NABArrayController::fetch);

    // These registrations come last, so nothing reaches the book through them before its
    // controllers are set up.
    gShared = this;
    NAddrBookLink::SetShared(iLink.get());
}

NNewAddrBook::~NNewAddrBook() {
    // A reading left running would outlive everything it reports to, for as long as the peer keeps it.
    for (const auto& [reader, stop] : iPeerReaders)
        stop->Stop();
    // Every reader is told to stop before any is waited on, so the waits overlap instead of
    // running one after another. A thread that is already gone shows as a null QPointer and is
    // skipped.
    for (const auto& [reader, stop] : iPeerReaders)
        if (reader)
            reader->wait();
    // The controller owns the main view, so it is deleted here explicitly.
    delete iView1;
    StopRdv();
    StopPABRdv();
    // Each shared reference is cleared only while it still names this book, so another book's
    // registration is not undone.
    if (NAddrBookLink::Shared() == iLink.get())
        NAddrBookLink::SetShared(nullptr);
    if (NTreeNode::GlobalDelegate() == this)
        NTreeNode::SetGlobalDelegate(nullptr);
    if (gShared == this)
        gShared = nullptr;
    // The store is released last, after everything that could still reach it has stopped.
    ReleaseDB();
}

std::vector<std::shared_ptr<NServerNode1>> NNewAddrBook::ChildrenForGroup(const NGroupNode& group) {
    // Only the local favourites and Bonjour groups have children from outside the store; every
    // other group gets none here.
    switch (group.sortIndex()) {
    case ab::kGroupLocalFavorites:
        return FavoriteItemsSet();
    case ab::kGroupBonjour:
        return iBonjourNodes;
    default:
        return {};
    }
}

NGroupNode NNewAddrBook::singleSelectedGroup() const {
    const auto selected = iGroupController.selectedObjects();
    if (selected.size() != 1)
        return {};
    return NGroupNode(SharedManagedObjectContext(), std::get<CDObjectID>(selected.front()));
}

NServerNode NNewAddrBook::SelectedServer() const {
    // With no selection, or when the first selected row is not a stored ID, the result is a null
    // server.
    const auto first = iServerController.firstSelectedObject();
    const auto* id = first ? std::get_if<CDObjectID>(&*first) : nullptr;
    return id ? NServerNode(SharedManagedObjectContext(), *id) : NServerNode();
}

bool NNewAddrBook::canAddServer() const {
    const NGroupNode group = singleSelectedGroup();
    // Servers can be added only under a single selected group whose sort index is kGroupMyServers
    // or higher.
    return !group.isNull() && group.sortIndex() >= ab::kGroupMyServers;
}

bool NNewAddrBook::canEditServer() const {
    const NGroupNode group = singleSelectedGroup();
    // Editing needs exactly one selected group that is not special and exactly one selected
    // server.
    return !group.isNull() && !group.isSpecialGroup() && iServerController.selectedObjects().size() == 1;
}

bool NNewAddrBook::bonjourGroup() const {
    const auto first = iGroupController.firstSelectedObject();
    // Only the first selected row is checked, so a multiple selection that starts with the Bonjour
    // group counts as true.
    return first && NABArrayController::RowValue(*first, ab::kKeySortIndex).toLongLong() == ab::kGroupBonjour;
}

void NNewAddrBook::groupSelectionChanged() {
    // The servers are fetched before the signals, so bound values read the new list. Selecting the
    // local network group starts peer browsing and shows the outline; any other selection,
    // including none or several groups, hides it and stops browsing.
    iServerController.fetch();
    emit canAddServerChanged();
    emit bonjourGroupChanged();
    const NGroupNode group = singleSelectedGroup();
    if (!group.isNull() && group.sortIndex() == ab::kGroupLocalNetwork) {
        StartPABRdv();
        emit SetPABView(true);
    } else {
        emit SetPABView(false);
        StopPABRdv();
    }
}

void NNewAddrBook::serverSelectionChanged() {
    emit canEditServerChanged();
    // The address remembered for the previous server must not carry over to the newly selected
    // one.
    iLastAddress = QString("");
    iPathController.fetch();
    // The protocol controls refresh only while the details view is shown.
    if (iDetails)
        emit SetProtocol();
    // The dot below the lists tells of the selected server, in the lists as in the editor.
    iReachability.start(iReachabilityDelay);
}

bool NNewAddrBook::Save() {
    // The selection index is stored before the window closes, so the next start can restore it.
    UserDefaults::Standard().SetObject(kGroupSelectionKey, qint64(iGroupController.selectionIndex()));
    if (iWindow)
        iWindow->close();
    // Quitting closes the address book, which accepts an edit still open (shown in a tab, it is not closed
    // by the window's close).
    CommitEdit();
    CDContext* context = SharedManagedObjectContext();
    // Without an open store there is nothing to lose, so quitting goes ahead.
    if (context == nullptr)
        return true;
    // This holds the reason shown in the alert: the uncommitted-edit message or saveContext's
    // error.
    QString error;
    // An edit the window cannot end is as unsaved as one the file refused: quitting would lose it unasked.
    if (CommitEditing && !CommitEditing())
        error = LoadLocalized(QStringLiteral("ABEditNotCommitted"));
    else if (!context->hasChanges() || saveContext(&error))
        return true;
    // The application is still running: staying keeps the edits in memory for another try.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return true;
    QMessageBox alert;
    alert.setObjectName(QLatin1String(kQuitAlertName));
    alert.setIcon(QMessageBox::Warning);
    alert.setText(LoadLocalized(QStringLiteral("ABQuitSaveFailed")));
    alert.setInformativeText(error);
    ShowPlainText(&alert);
    QPushButton* quit =
        alert.addButton(LoadLocalized(QStringLiteral("ABQuitAnyway")), QMessageBox::AcceptRole);
    QPushButton* stay = alert.addButton(LoadLocalized(QStringLiteral("BtnCancel")), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so Return or Escape keeps the application
    // running. Only a click on the quit button returns true.
    alert.setDefaultButton(stay);
    alert.setEscapeButton(stay);
    alert.exec();
    return alert.clickedButton() == quit;
}
