// The address book's store on real SQLite files: fixed groups, look-ups, recent connections, the ordinary
// groups' walk and the link the sheets and panes use.
#include "addressbook/tests/NNewAddrBookTestSupport.h"

#include "addressbook/NPathNode.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/sheets/NAddrBookLink.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/cf/CFString.h"
#include "window/NMain.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <algorithm>

#include <sys/stat.h>

namespace {

// One group as stored, so the fetched rows can be compared with the expected table field by field.
struct StoredGroup {
    QString name;
    qint64 sortIndex;
    bool special;
    bool editable;
};

// Fetches every group with no filter and keeps the order that fetch returns; the callers compare
// by index against a table in ascending sortIndex.
std::vector<StoredGroup> StoredGroups(CDContext* context) {
    std::vector<CDObjectID> ids;
    // EXPECT rather than ASSERT, because the helper returns a value; a failed fetch gives an empty
    // list, which the callers' size checks catch.
    EXPECT_TRUE(context->fetch(ab::kGroupEntity, {}, &ids));
    std::vector<StoredGroup> rows;
    for (const CDObjectID& id : ids) {
        const NGroupNode g(context, id);
        rows.push_back({g.name(), g.sortIndex(), g.isSpecialGroup(), g.isEditable()});
    }
    return rows;
}

// Returns the permission bits, masked with 07777, or -1 when stat fails, so a missing path cannot
// match 0600 or 0700.
int Mode(const QString& path) {
    struct stat st {};
    // QFile::encodeName gives the path in the file system's encoding before it goes to stat.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

// The first Open creates the store, and creating it costs exactly one save.
TEST_F(NNewAddrBookTest, AFreshStoreGetsTheSevenFixedGroupsWithOneSaveAndASecondOpenNone) {
    Open();
    EXPECT_EQ(saves, 1);
    const std::vector<StoredGroup> expected = {
        {"Local Network", 10, true, false},   {"Bonjour", 20, true, false},
        {"Recent", 30, false, false},         {"Quick Connect", 33, false, false},
        {"Local Favorites", 34, true, false}, {"-zorv-sep-", 35, true, false},
        {"My Servers", 40, false, true},
    };
    // Open 0 checks the store just created; the Open at the end of each pass reopens it, so pass 1
    // checks the same file read back.
    for (int open = 0; open < 2; ++open) {
        const std::vector<StoredGroup> rows = StoredGroups(context());
        ASSERT_EQ(rows.size(), expected.size()) << "open " << open;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].name, expected[i].name) << i;
            EXPECT_EQ(rows[i].sortIndex, expected[i].sortIndex) << i;
            EXPECT_EQ(rows[i].special, expected[i].special) << i;
            EXPECT_EQ(rows[i].editable, expected[i].editable) << i;
        }
        // The groups list shows them in sortIndex order, the ordinary groups' list only "My Servers".
        ASSERT_EQ(book->iGroupController.rowCount(), 7);
        // "My Servers" is last because its sortIndex, 40, is the highest.
        EXPECT_EQ(book->iGroupController.index(6).data().toString(), "My Servers");
        // Of the seven groups, only the editable "My Servers" reaches the ordinary groups' list.
        ASSERT_EQ(book->pGroupController.rowCount(), 1);
        // Reopening a complete store must not save, which the next line checks.
        Open();
        EXPECT_EQ(saves, 0) << "a store that has every fixed group is not saved";
    }
    // The store file is readable only by its owner (0600) and its folder only by its owner (0700).
    EXPECT_EQ(Mode(StorePath()), 0600);
    EXPECT_EQ(Mode(QFileInfo(StorePath()).path()), 0700);
    // A fresh store raises no alert; presented collects what the book shows the user.
    EXPECT_TRUE(presented.isEmpty());
}

TEST_F(NNewAddrBookTest, AStoreLackingOnlyMyServersGetsItBack) {
    Open();
    // QuickSave returns no error text on success, so has_value() being false means the deletion
    // reached the file.
    ASSERT_TRUE(context()->deleteObject(Group(ab::kGroupMyServers).objectID()));
    ASSERT_FALSE(book->QuickSave().has_value());
    // Opening a store that lacks only this group puts it back, with its name, at the cost of one
    // save.
    Open();
    EXPECT_EQ(saves, 1);
    const NGroupNode mine = Group(ab::kGroupMyServers);
    ASSERT_FALSE(mine.isNull());
    EXPECT_EQ(mine.name(), "My Servers");
    EXPECT_EQ(StoredGroups(context()).size(), 7u);
}

TEST_F(NNewAddrBookTest, ADamagedStoreIsSetAsideAndTheUserToldThenItStartsOver) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(StorePath()).path()));
    QFile damaged(StorePath());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // 8192 bytes of 'x' are no SQLite database, so the open fails and the file must be set aside.
    damaged.write(QByteArray(8192, 'x'));
    damaged.close();
    Open();
    ASSERT_EQ(presented.size(), 1);
    // The single alert names the set-aside copy, whose name contains ".corrupt-".
    EXPECT_TRUE(presented.first().contains(".corrupt-")) << presented.first().toStdString();
    EXPECT_EQ(StoredGroups(context()).size(), 7u);
}

TEST_F(NNewAddrBookTest, TheSourceOfACopyIsFoundByItsGroupsRules) {
    Open();
    const NGroupNode mine = Group(ab::kGroupMyServers);
    const NGroupNode recent = Group(ab::kGroupRecent);
    const NGroupNode quick = Group(ab::kGroupQuickConnect);
    const NGroupNode other = NewGroup("Clients");
    NServerNode work = Server(mine, "Work", "work.example", "ann");
    const NServerNode home = Server(other, "Home", "home.example", "bob");
    const NServerNode workCopy = work.InsertCopyWithParent(recent);
    const NServerNode homeCopy = home.InsertCopyWithParent(recent);
    // The rename comes after the copy, so the copy's name no longer matches its source and the
    // look-up has to use address and user.
    work.setName("Work renamed");
    const NServerNode gone = Server(recent, "Gone", "gone.example", "zed");
    // Two Quick Connect entries with one address and user: the first one found is the source of
    // both, including itself.
    const NServerNode quick1 = Server(quick, "q1", "quick.example", "cy");
    const NServerNode quick2 = Server(quick, "q2", "quick.example", "cy");
    // Orphan shares Work's address and user but is given no parent, so it must have no source
    // despite the match.
    NServerNode orphan = Server(mine, "Orphan", "work.example", "ann");
    ASSERT_TRUE(orphan.setParent(NTreeNode()));

    struct Case {
        const char* what;
        NServerNode entry;
        NServerNode source;
    };
    // A default-made NServerNode in a case means that no source is expected.
    const Case cases[] = {
        {"recent copy of a renamed source: by address and user", workCopy, work},
        {"recent copy of a source in a user's group", homeCopy, home},
        {"recent entry without a source", gone, {}},
        {"entry without a group", orphan, {}},
        {"quick connect: the first with that address and user", quick2, quick1},
        {"quick connect: which may be itself", quick1, quick1},
        {"an ordinary server is its own source", home, home},
    };
    // Compares with NServerNode equality, so the right entry must be found, not just an entry with
    // the same fields.
    for (const Case& c : cases)
        EXPECT_EQ(book->GetOryginalOf(c.entry), c.source) << c.what;

    // The record of a copy is its source's, naming the source.
    const CServerInfo record = book->CServerInfoOfOryginal(workCopy);
    // The record of a copy carries the source's address, and its ABObject is the text of the
    // source's URL, not the copy's.
    EXPECT_STREQ(record.addr.Text(), "work.example");
    EXPECT_EQ(CFStringGetQString(static_cast<CFStringRef>(record.GetABObject())), work.uriRepresentation());
}

TEST_F(NNewAddrBookTest, TheRecordOfNothingIsAllZero) {
    Open();
    const CServerInfo none = book->CServerInfoOfOryginal(NServerNode());
    EXPECT_TRUE(none.addr.IsNull());
    EXPECT_TRUE(none.user.IsNull());
    EXPECT_EQ(none.GetABObject(), nullptr);
    EXPECT_EQ(none.local.vRefNum, 0);
    // The fields have different types, so each is widened to long long to check them all against 0
    // in one loop.
    for (const long long field :
         {(long long)none.passive, (long long)none.unicode, (long long)none.keepsec, (long long)none.permval,
          (long long)none.OSType, (long long)none.protocol, (long long)none.fire, (long long)none.index})
        EXPECT_EQ(field, 0);
}

TEST_F(NNewAddrBookTest, LoadingAServerByNameNeedsARecordToFill) {
    Open();
    Server(Group(ab::kGroupMyServers), "Work", "work.example", "ann");
    // Without a record to fill, the call fails even though "Work" exists.
    EXPECT_FALSE(book->LoadServer(nullptr, "Work")) << "no record to fill, although the server exists";
    CServerInfo record;
    record.addr = "untouched";
    // A failed look-up must leave the record as it was, which the "untouched" address shows.
    EXPECT_FALSE(book->LoadServer(&record, "Nobody"));
    EXPECT_STREQ(record.addr.Text(), "untouched");
    EXPECT_TRUE(book->LoadServer(&record, "Work"));
    EXPECT_STREQ(record.addr.Text(), "work.example");
}

TEST_F(NNewAddrBookTest, ConnectingTwiceLeavesOneRecentCopyWithTheLaterDate) {
    Open();
    const NGroupNode recent = Group(ab::kGroupRecent);
    const NServerNode work = Server(Group(ab::kGroupMyServers), "Work", "work.example", "ann");
    // Saved first, so the save count and hasChanges checked later reflect only the connections.
    ASSERT_FALSE(book->QuickSave().has_value());
    NAddrBookLink* link = NAddrBookLink::Shared();
    ASSERT_NE(link, nullptr);
    // The document hands over the entry the record came from, as the text of its URL.
    const CServerInfo record = work.CServerInfo();
    // The link receives the record's ABObject, the entry's URL text, and finds the entry from it.
    link->StoreRecentConnection(record.GetABObject());
    ASSERT_EQ(recent.storedChildren().size(), 1u);
    NServerNode copy(context(), recent.storedChildren().front());
    // The copy is back-dated by three days so the refresh can be seen: after the second connection
    // its date must be later than two days ago.
    const QDateTime earlier = QDateTime::currentDateTimeUtc().addDays(-3);
    copy.setValue(ab::kKeyDate, earlier);
    const int savesBefore = saves;
    link->StoreRecentConnection(record.GetABObject());
    ASSERT_EQ(recent.storedChildren().size(), 1u);
    EXPECT_EQ(NServerNode(context(), recent.storedChildren().front()), copy);
    // The second connection refreshes the existing copy's date rather than adding a row.
    EXPECT_GT(copy.date(), earlier.addDays(2));
    // Each connection saves once and leaves nothing pending.
    EXPECT_EQ(saves, savesBefore + 1);
    EXPECT_FALSE(context()->hasChanges());

    // Nothing, a deleted entry or a group is no connection.
    link->StoreRecentConnection(nullptr);
    // A group's id is no server, and id 9999 names no object; neither adds a row to Recent.
    book->StoreRecentConnection(recent.objectID());
    book->StoreRecentConnection(CDObjectID{ab::kServerEntity, 9999});
    EXPECT_EQ(recent.storedChildren().size(), 1u);
}

// Recent keeps a row per server reached: entries of one name, address and user that differ in protocol (the
// same server's name in two groups) are two servers, each its own row with its own protocol, and no entry of
// the address book is what the merge removes.
TEST_F(NNewAddrBookTest, RecentKeepsARowPerProtocolAndLeavesTheAddressBookAlone) {
    Open();
    const NGroupNode recent = Group(ab::kGroupRecent);
    NServerNode ftp = Server(Group(ab::kGroupMyServers), "Box", "box.example", "ann");
    NServerNode sftp = Server(NewGroup("Secure"), "Box", "box.example", "ann");
    ftp.setValue(ab::kKeyProtocol, kServerProtocolFtp);
    sftp.setValue(ab::kKeyProtocol, kServerProtocolSftp);
    ASSERT_FALSE(book->QuickSave().has_value());
    // Connects to each entry twice in turn; every call must save at once, and the store must end
    // with two rows.
    for (const NServerNode& connected : {ftp, sftp, ftp, sftp}) {
        book->StoreRecentConnection(connected.objectID());
        ASSERT_FALSE(context()->hasChanges());
    }
    std::vector<qint64> protocols;
    for (const CDObjectID& row : recent.storedChildren())
        protocols.push_back(NServerNode(context(), row).value(ab::kKeyProtocol).toLongLong());
    // Sorted because the test does not depend on the order of Recent's rows.
    std::sort(protocols.begin(), protocols.end());
    EXPECT_EQ(protocols, (std::vector<qint64>{kServerProtocolFtp, kServerProtocolSftp}));
    // The merge of Recent's rows must not delete the address book's own entries.
    EXPECT_TRUE(context()->exists(ftp.objectID()));
    EXPECT_TRUE(context()->exists(sftp.objectID()));
}

TEST_F(NNewAddrBookTest, LookUpsOfMissingEntriesAnswerNothing) {
    Open();
    NServerNode work = Server(Group(ab::kGroupMyServers), "Work", "work.example", "ann");
    // The look-up works while the entry exists, so the later null results come from the deletion,
    // not from a bad URL.
    const QString url = work.uriRepresentation();
    EXPECT_EQ(book->GetEntryForObjectURL(url), work);
    ASSERT_TRUE(context()->deleteObject(work.objectID()));
    // A deleted entry, a URL of another store, text that is no URL and an empty string all give a
    // null node.
    for (const QString& missing :
         {url, QString("x-kestrow-coredata://another-store/Server/p1"), QString("not a url"), QString()})
        EXPECT_TRUE(book->GetEntryForObjectURL(missing).isNull()) << missing.toStdString();
    EXPECT_TRUE(book->GetEntryForObjectID(work.objectID()).isNull());
    // The link reports the same missing entry as no value.
    EXPECT_FALSE(NAddrBookLink::Shared()->GetEntryForObjectURL(url).has_value());
}

TEST_F(NNewAddrBookTest, TheOrdinaryGroupsWalkSkipsTheFixedOnes) {
    Open();
    const NGroupNode mine = Group(ab::kGroupMyServers);
    const NGroupNode clients = NewGroup("Clients");
    // b is made before a, yet a comes first in the walk; c, in a later group, comes last.
    const NServerNode b = Server(mine, "b", "b.example", "u");
    const NServerNode a = Server(mine, "a", "a.example", "u");
    const NServerNode c = Server(clients, "c", "c.example", "u");
    // The copy in Recent and the Quick Connect entry are not part of the walk.
    b.InsertCopyWithParent(Group(ab::kGroupRecent));
    Server(Group(ab::kGroupQuickConnect), "q", "q.example", "u");
    // The walk gives object ids and AllServerNames the names, in the same order.
    const std::vector<CDObjectID> ids = book->AllServerIds();
    const std::vector<CDObjectID> expected = {a.objectID(), b.objectID(), c.objectID()};
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(book->AllServerNames(), QStringList({"a", "b", "c"}));
    // The pop-ups' lists were walked too, and are left on the last group.
    NAddrBookLink* link = NAddrBookLink::Shared();
    // The link's pop-up lists hold the two ordinary groups and are left on the last one, Clients,
    // with its single server c.
    ASSERT_EQ(link->GroupCount(), 2);
    EXPECT_EQ(link->GroupName(1), "Clients");
    ASSERT_EQ(link->ServerCount(), 1);
    EXPECT_EQ(link->ServerAt(0)->name, "c");
    // Selecting group 0 fills the server list with My Servers' two entries.
    link->SelectGroup(0);
    EXPECT_EQ(link->ServerCount(), 2);
}

TEST_F(NNewAddrBookTest, SelectionsGiveTheBoundValuesAndTheirNotices) {
    Open();
    const NServerNode work = Server(Group(ab::kGroupMyServers), "Work", "work.example", "ann");
    Server(Group(ab::kGroupMyServers), "Other", "other.example", "ann");
    int addNotices = 0, editNotices = 0;
    QObject::connect(book.get(), &NNewAddrBook::canAddServerChanged, [&] { ++addNotices; });
    QObject::connect(book.get(), &NNewAddrBook::canEditServerChanged, [&] { ++editNotices; });

    // Selecting My Servers allows adding, and one canAddServerChanged is sent.
    SelectGroups({ab::kGroupMyServers});
    EXPECT_TRUE(book->canAddServer());
    EXPECT_FALSE(book->canEditServer());
    EXPECT_FALSE(book->bonjourGroup());
    EXPECT_EQ(addNotices, 1);
    ASSERT_EQ(book->iServerController.rowCount(), 2);
    // Servers by name.
    EXPECT_EQ(book->iServerController.index(0).data().toString(), "Other");
    // Row 1 is Work, since Other sorts before it by name; selecting it allows editing and sends
    // one canEditServerChanged.
    book->iServerController.setSelectionIndexes({1});
    EXPECT_TRUE(book->canEditServer());
    EXPECT_EQ(book->SelectedServer(), work);
    EXPECT_EQ(editNotices, 1);

    struct Case {
        std::initializer_list<qint64> groups;
        bool add, bonjour;
    };
    // Only My Servers selected alone allows adding and only Bonjour selected alone is the Bonjour
    // group; two groups or none allow neither.
    const Case cases[] = {
        {{ab::kGroupRecent}, false, false},
        {{ab::kGroupBonjour}, false, true},
        {{ab::kGroupMyServers, ab::kGroupRecent}, false, false},
        {{}, false, false},
    };
    // Each new selection clears the server selection, so editing is never allowed right after a
    // group change.
    for (const Case& c : cases) {
        SelectGroups(c.groups);
        EXPECT_EQ(book->canAddServer(), c.add) << c.groups.size();
        EXPECT_EQ(book->bonjourGroup(), c.bonjour) << c.groups.size();
        EXPECT_FALSE(book->canEditServer());
        EXPECT_FALSE(book->edt());
    }
}

TEST_F(NNewAddrBookTest, SortOrdersFollowTheSelectedGroupAndTheFlags) {
    Open();
    using D = std::vector<NSortDescriptor>;
    // Groups sort by sortIndex by default, then by name.
    EXPECT_EQ(book->groupSortDescriptors(), (D{{"sortIndex", true}, {"name", true}}));
    book->setGroupSortDescriptors({{"date", true}, {"name", true}});
    // A requested order is not taken as given; it becomes sortIndex alone.
    EXPECT_EQ(book->groupSortDescriptors(), (D{{"sortIndex", true}}));
    book->setPGroupSortSpecialOnTop(false);
    // The special-on-top flag set to false turns the sortIndex key descending.
    EXPECT_EQ(book->groupSortDescriptors(), (D{{"sortIndex", false}}));
    book->setPGroupSortSpecialOnTop(true);

    struct Case {
        qint64 group;
        D order;
    };
    // Recent and Quick Connect sort newest first, Local Favorites by the encoding key (menu
    // position), My Servers by name with its third flag set, then by date.
    const Case cases[] = {
        {ab::kGroupRecent, {{"date", false}}},
        {ab::kGroupQuickConnect, {{"date", false}}},
        {ab::kGroupLocalFavorites, {{"encoding", true}}},
        {ab::kGroupMyServers, {{"name", true, true}, {"date", true}}},
    };
    for (const Case& c : cases) {
        SelectGroups({c.group});
        EXPECT_EQ(book->serverSortDescriptors(), c.order) << c.group;
    }
    int notices = 0;
    QObject::connect(book.get(), &NNewAddrBook::serverSortDescriptorsChanged, [&] { ++notices; });
    // Called while My Servers is still selected from the loop: an empty list turns its name key
    // descending, keeps date, and sends one notice.
    book->setServerSortDescriptors({});
    EXPECT_EQ(book->serverSortDescriptors(), (D{{"name", false, true}, {"date", true}}));
    EXPECT_EQ(notices, 1);
    // Paths sort by date, then by name.
    EXPECT_EQ(book->pathSortDescriptors(), (D{{"date", true}, {"name", true}}));
}

TEST_F(NNewAddrBookTest, TheLinkFillsRecordsAndFoldersAndKeepsALogin) {
    Open();
    NServerNode work = Server(Group(ab::kGroupMyServers), "Work", "work.example", "ann");
    // docs gets a name and no type; file gets a type "F" and no name, and only docs reaches the
    // menu.
    NPathNode docs = NPathNode::Insert(work);
    docs.setValue(ab::kKeyName, "docs");
    docs.setValue(ab::kKeyPath, "/srv/docs");
    NPathNode file = NPathNode::Insert(work);
    file.setValue(ab::kKeyType, "F");
    file.setValue(ab::kKeyPath, "/srv/a.txt");
    NAddrBookLink* link = NAddrBookLink::Shared();
    QMenu menu;
    // The menu gets one item per listed path, titled by its name and carrying its type letter and
    // path as data.
    link->GetRemoteFavorList(&menu, work.uriRepresentation(), true);
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions().first()->text(), "docs");
    // The type letter goes before the path: the menus go to a folder and select a file.
    EXPECT_EQ(menu.actions().first()->data().toString(), "D/srv/docs");

    // The record comes from the entry's URL; its ABObject then stands for the entry in SetUser and
    // SetPass.
    CServerInfo record;
    ASSERT_TRUE(link->CServerInfoOfOryginal(work.uriRepresentation(), &record));
    // The user and password change the entry itself, and the link's QuickSave writes them, leaving
    // nothing pending.
    link->SetUser(record.GetABObject(), "anna");
    link->SetPass(record.GetABObject(), "secret");
    link->QuickSave();
    EXPECT_FALSE(context()->hasChanges());
    EXPECT_EQ(work.value(ab::kKeyUser).toString(), "anna");
    EXPECT_EQ(work.Password(), "secret");
}

TEST_F(NNewAddrBookTest, TheLinkListsAServersPathsAndCommitsOrDropsPendingEdits) {
    Open();
    NServerNode work = Server(Group(ab::kGroupMyServers), "Work", "work.example", "ann");
    NPathNode docs = NPathNode::Insert(work);
    docs.setValue(ab::kKeyName, "docs");
    docs.setValue(ab::kKeyPath, "/srv/docs");
    NAddrBookLink* link = NAddrBookLink::Shared();
    // CommitEdits saves the pending path, so the context is clean before the unsaved one is added.
    ASSERT_TRUE(link->CommitEdits());
    EXPECT_FALSE(context()->hasChanges());

    // This path is never saved, but ServerPaths still lists it, next to docs.
    NPathNode unsaved = NPathNode::Insert(work);
    unsaved.setValue(ab::kKeyName, "tmp");
    unsaved.setValue(ab::kKeyPath, "/tmp");
    // Paths are listed with their name, path and a valid date.
    std::vector<NAddrBookPath> paths = link->ServerPaths(work.uriRepresentation());
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].name, "docs");
    EXPECT_EQ(paths[0].path, "/srv/docs");
    EXPECT_TRUE(paths[0].date.isValid());
    // RollbackEdits drops the unsaved path, so only docs remains.
    link->RollbackEdits();
    EXPECT_FALSE(context()->hasChanges());
    paths = link->ServerPaths(work.uriRepresentation());
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].path, "/srv/docs");
    // A group or an unknown URL has no paths.
    EXPECT_TRUE(link->ServerPaths(Group(ab::kGroupMyServers).uriRepresentation()).empty());
    // An unknown URL, like a group's URL, gives an empty list.
    EXPECT_TRUE(link->ServerPaths("x-kestrow-ab://none").empty());
}

namespace {

// The own favourites as their module adds them to the favourites menu: a path and a tag per item.
class FavoritesDouble : public NFavoritesLink {
public:
    // Three items and a separator, in menu order, with tags 1, 2 and 3.
    bool GetLocalFavorList(QMenu* menu) override {
        Add(menu, "Projects", "/srv/projects", 1);
        menu->addSeparator();
        // An item with an empty path gets no data, so the book cannot make an entry of it.
        Add(menu, "Nowhere", "", 2);
        Add(menu, "Notes", "/srv/notes.txt", 3);
        return true;
    }

private:
    // Adds an item titled by the text, with the path as its data when there is one and the tag set
    // through SetObjectTag.
    static void Add(QMenu* menu, const char* title, const char* path, int tag) {
        QAction* item = menu->addAction(title);
        // An empty path means no data at all, not an empty string.
        if (*path != 0)
            item->setData(QString(path));
        // The tag becomes the entry's proxy value.
        SetObjectTag(item, tag);
    }
};

} // namespace

TEST_F(NNewAddrBookTest, LocalFavoritesAreTheFavouritesMenuItemsInMenuOrder) {
    const auto prefs = FavouritesMenuPrefs();
    FavoritesDouble favorites;
    // favorites lives on this stack frame, so the pointer is set only around the calls that read
    // it and cleared right after.
    NMain::Shared()->iFavorites = &favorites;
    Open();
    const auto entries = book->FavoriteItemsSet();
    NMain::Shared()->iFavorites = nullptr;
    ASSERT_EQ(entries.size(), 2u);
    struct Expected {
        const char* name;
        const char* address;
        qint64 tag;
    };
    // "Nowhere" has no path and is left out; the separator gives no entry either.
    const Expected expected[] = {{"Projects", "/srv/projects", 1}, {"Notes", "/srv/notes.txt", 3}};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i]->name(), expected[i].name);
        EXPECT_EQ(entries[i]->address(), expected[i].address);
        EXPECT_EQ(entries[i]->proxy(), expected[i].tag);
        EXPECT_EQ(entries[i]->protocol(), ab::kProtocolLocalFavorite);
        // Encoding is the position among the kept items, not the tag: Notes has tag 3 but encoding
        // 1.
        EXPECT_EQ(entries[i]->value(ab::kKeyEncoding).toLongLong(), qint64(i));
    }
    // The "Local Favorites" group lists them through the records' delegate, in menu order.
    NMain::Shared()->iFavorites = &favorites;
    SelectGroups({ab::kGroupLocalFavorites});
    NMain::Shared()->iFavorites = nullptr;
    ASSERT_EQ(book->iServerController.rowCount(), 2);
    EXPECT_EQ(book->iServerController.index(0).data().toString(), "Projects");
    EXPECT_EQ(book->iServerController.index(1).data().toString(), "Notes");
}

TEST_F(NNewAddrBookTest, AnUnusableStoreIsToldLeftAsItWasAndTheBookRunsEmpty) {
    // A sound store with a server, whose bytes the damaged cases start from.
    Open();
    Server(Group(ab::kGroupMyServers), "Work", "work.example", "ann");
    ASSERT_FALSE(book->QuickSave().has_value());
    // The book and the shared database are let go before the file's bytes are read and later
    // replaced.
    book.reset();
    NNewAddrBook::ReleaseDB();
    QFile sound(StorePath());
    ASSERT_TRUE(sound.open(QIODevice::ReadOnly));
    const QByteArray soundBytes = sound.readAll();
    sound.close();
    // Large enough that cutting at half plus 100 bytes keeps the first 100-byte header yet loses
    // part of the file.
    ASSERT_GT(soundBytes.size(), 4096);

    struct Case {
        const char* what;
        // An empty content stands for a folder in the store's place, not for an empty file.
        QByteArray bytes; // the file's content; empty for a folder in its place
        bool setAside;
    };
    // The first two cases are damaged files, set aside and replaced; a folder cannot be set aside,
    // so the book runs with no store.
    const Case cases[] = {
        {"cut in the middle", soundBytes.left(soundBytes.size() / 2 + 100), true},
        {"its header overwritten", QByteArray(100, '\xff') + soundBytes.mid(100), true},
        {"a folder in its place", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, so no set-aside copy from an earlier case is
        // counted.
        QFileInfo(StorePath()).dir().removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(StorePath()).path()));
        // A folder with something inside takes the store's place.
        if (c.bytes.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(StorePath() + "/inside"));
        } else {
            QFile file(StorePath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes);
        }
        presented.clear();
        Open();
        ASSERT_EQ(presented.size(), 1) << presented.join('|').toStdString();
        if (c.setAside) {
            // The damaged bytes are kept as they were, beside a new store.
            const QStringList aside = QFileInfo(StorePath()).dir().entryList({"Bookmarks.corrupt-*"});
            // Exactly one copy is set aside, and the alert names it.
            ASSERT_EQ(aside.size(), 1);
            EXPECT_TRUE(presented.first().contains(aside.first())) << presented.first().toStdString();
            QFile kept(QFileInfo(StorePath()).dir().filePath(aside.first()));
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            // The copy keeps the damaged bytes exactly as written.
            EXPECT_EQ(kept.readAll(), c.bytes);
            EXPECT_EQ(StoredGroups(context()).size(), 7u);
        } else {
            // With a folder in its place, nothing is moved or deleted, no context is made and
            // every list is empty.
            EXPECT_TRUE(QFileInfo(StorePath() + "/inside").isDir()) << "the folder is left alone";
            EXPECT_EQ(context(), nullptr);
            EXPECT_EQ(book->iGroupController.arrangedObjects().size(), 0u);
            EXPECT_TRUE(book->AllServerNames().isEmpty());
            // A QuickSave with no store returns an error text rather than claiming success.
            EXPECT_TRUE(book->QuickSave().has_value()) << "nothing can be saved, and that is said";
            // Save still returns true, so quitting is not held up.
            EXPECT_TRUE(book->Save()) << "quitting is not held up by a store that never opened";
        }
        EXPECT_TRUE(book->AllServerNames().isEmpty());
    }
}

TEST_F(NNewAddrBookTest, HostileNamesAreStoredAndFoundAsTheyAre) {
    Open();
    // Quotes, SQL-like text, a NUL inside (length 10 keeps the part after it), 20000 characters
    // and format and pattern characters.
    const QString names[] = {
        QStringLiteral("it's \"quoted\""),
        QStringLiteral("100% _of_ it; DROP TABLE Server; --"),
        QString::fromUtf16(u"nul\u0000inside", 10),
        QString(20000, QLatin1Char('L')),
        QStringLiteral("%1 %s %n \\ *"),
    };
    // All five are stored in My Servers with the same address.
    for (const QString& name : names)
        Server(Group(ab::kGroupMyServers), name, "host.example", "ann");
    // Saved and reopened so the names are read back from the file, not from memory.
    ASSERT_FALSE(book->QuickSave().has_value());
    Open();
    // Both lists are sorted, because the test does not depend on the walk's order.
    QStringList expected(std::begin(names), std::end(names));
    QStringList stored = book->AllServerNames();
    std::sort(expected.begin(), expected.end());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);
    for (const QString& name : names) {
        SCOPED_TRACE(name.left(40).toStdString());
        CServerInfo record;
        ASSERT_TRUE(book->LoadServer(&record, name));
        EXPECT_STREQ(record.addr.Text(), "host.example");
    }
    CServerInfo record;
    // "nul" is the text before the NUL, and "%" would match everything as a pattern; neither may
    // find a server, so names are matched whole and literally.
    EXPECT_FALSE(book->LoadServer(&record, QStringLiteral("nul")));
    EXPECT_FALSE(book->LoadServer(&record, QStringLiteral("%")));
}

TEST_F(NNewAddrBookTest, ListsFollowObjectsAddedAndDeletedInTheStore) {
    Open();
    const NGroupNode mine = Group(ab::kGroupMyServers);
    Server(mine, "Alpha", "a.example", "ann");
    const NServerNode beta = Server(mine, "Beta", "b.example", "ann");
    SelectGroups({ab::kGroupMyServers});
    NABArrayController& servers = book->iServerController;
    ASSERT_EQ(servers.rowCount(), 2);
    servers.setSelectionIndexes({1});
    ASSERT_TRUE(book->canEditServer());
    // The pop-ups' lists: group row 0 is My Servers, with both servers.
    book->pGroupController.setSelectionIndexes({0});
    ASSERT_EQ(book->pServerController.rowCount(), 2);

    // Deleted elsewhere (the window, a sheet, an undo): no list keeps a row for it, nor a selection.
    int editNotices = 0;
    QObject::connect(book.get(), &NNewAddrBook::canEditServerChanged, [&] { ++editNotices; });
    // Deleted straight through the context, as another part of the program would do it; the lists
    // must follow without being told.
    ASSERT_TRUE(context()->deleteObject(beta.objectID()));
    ASSERT_EQ(servers.rowCount(), 1);
    EXPECT_EQ(servers.data(servers.index(0)).toString(), "Alpha");
    EXPECT_TRUE(servers.selectedObjects().empty());
    EXPECT_FALSE(book->canEditServer());
    // At least one notice, because the deletion may send more than one.
    EXPECT_GE(editNotices, 1);
    EXPECT_EQ(book->pServerController.rowCount(), 1);

    // Added elsewhere: listed, and a new ordinary group reaches the pop-ups' groups too.
    Server(mine, "Gamma", "c.example", "ann");
    EXPECT_EQ(servers.rowCount(), 2);
    const size_t groups = book->iGroupController.arrangedObjects().size();
    // A group made directly in the store, with the ordinary sortIndex kGroupUser, appears in both
    // group lists.
    NGroupNode::Insert(context()).setValue(ab::kKeySortIndex, qint64(ab::kGroupUser));
    EXPECT_EQ(book->iGroupController.arrangedObjects().size(), groups + 1);
    EXPECT_EQ(book->pGroupController.rowCount(), 2);

    // Dropped unsaved: the lists go back to what the file holds.
    ASSERT_FALSE(book->QuickSave().has_value());
    // Saved first, so the rollback goes back to Alpha and Gamma.
    Server(mine, "Dropped", "d.example", "ann");
    ASSERT_EQ(servers.rowCount(), 3);
    // Rolling back drops the unsaved Dropped, and the rows go from 3 to 2.
    context()->rollback();
    EXPECT_EQ(servers.rowCount(), 2);
}
