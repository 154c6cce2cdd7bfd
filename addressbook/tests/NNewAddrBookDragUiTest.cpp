// Servers dragged onto groups in the address-book window next to a real main window: what may be dragged,
// where it may go, and what a move or a copy leaves in the store.
#include "addressbook/tests/NNewAddrBookWindowTestSupport.h"
#include "addressbook/NABTableView.h"
#include "platform/defaults/PropertyList.h"
#include "window/NMain.h"
#include "window/NTabs.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QTableView>
#include <QTreeWidget>

namespace {

// Tests dragging servers onto groups in the address-book window while a main window is open. SetUp
// makes the groups Work and Home, puts Alpha and Beta in Work, saves, shows the view, opens the
// main window and refetches the group rows. DragRows takes the same mime data that a drag out of
// the servers table carries. DropOnGroup sends enter, move and drop events at a group row's
// centre, and NamesIn reads back what a group holds. The tests check which rows take a drop and
// with which action, what a move deletes and a copy keeps, and how foreign drag data is screened.
class AddressBookDrag : public NNewAddrBookWindowTest {
protected:
    void SetUp() override {
        NNewAddrBookWindowTest::SetUp();
        Open();
        work = NewGroup("Work");
        home = NewGroup("Home");
        alpha = Server(work, "Alpha", "alpha.example", "ann");
        beta = Server(work, "Beta", "beta.example", "bob");
        // Saved before anything is shown, so each test starts from a stored state.
        ASSERT_FALSE(book->QuickSave().has_value());
        book->PrepareLayout();
        book->iView1->resize(900, 500);
        book->iView1->show();
        ASSERT_NO_FATAL_FAILURE(OpenMainWindow());
        // Refetched after the groups were made, so the group rows include Work and Home.
        book->iGroupController.fetch();
    }
    void TearDown() override {
        if (book && book->iView1)
            book->iView1->hide();
        CloseMainWindow();
        NNewAddrBookWindowTest::TearDown();
    }
    // Looks only at rows that are object IDs; -1 when the group has no row.
    int GroupRowOf(const NGroupNode& group) const {
        const auto& rows = book->iGroupController.arrangedObjects();
        for (size_t i = 0; i < rows.size(); ++i)
            if (const auto* id = std::get_if<CDObjectID>(&rows[i]); id && *id == group.objectID())
                return int(i);
        return -1;
    }
    // First server row with that name, or -1.
    int ServerRow(const QString& name) const {
        const auto& rows = book->iServerController.arrangedObjects();
        for (size_t i = 0; i < rows.size(); ++i)
            if (NABArrayController::RowValue(rows[i], ab::kKeyName).toString() == name)
                return int(i);
        return -1;
    }
    // The servers table's own drag data for the rows, as a drag out of it carries.
    QMimeData* DragRows(const QList<int>& rows) const {
        QModelIndexList indexes;
        for (int row : rows)
            indexes << book->iABServers->model()->index(row, 0);
        // The model returns a new object the caller owns; the tests hold it in a unique_ptr.
        return book->iABServers->model()->mimeData(indexes);
    }
    // Drags the data over the group's row and drops it there, as the mouse does; whether it was taken.
    bool DropOnGroup(QMimeData* data, int groupRow, Qt::DropAction action, Qt::KeyboardModifiers keys = {}) {
        QWidget* viewport = book->iABGroups->viewport();
        // The centre of the row, so the drop lands on the group and not between rows.
        const QPoint at = book->iABGroups->visualRect(book->iABGroups->model()->index(groupRow, 0)).center();
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, offered, data, Qt::LeftButton, keys);
        // The proposed action; the events offer both copy and move.
        enter.setDropAction(action);
        QApplication::sendEvent(viewport, &enter);
        QDragMoveEvent move(at, offered, data, Qt::LeftButton, keys);
        move.setDropAction(action);
        QApplication::sendEvent(viewport, &move);
        // A move the view refuses gets no drop, as with a real drag.
        if (!move.isAccepted())
            return false;
        QDropEvent drop(at, offered, data, Qt::LeftButton, keys);
        drop.setDropAction(action);
        QApplication::sendEvent(viewport, &drop);
        return drop.isAccepted();
    }
    QStringList NamesIn(const NGroupNode& group) const {
        QStringList names;
        for (const NTreeChild& child : group.children())
            if (const auto* id = std::get_if<CDObjectID>(&child))
                names << NTreeNode(context(), *id).value(ab::kKeyName).toString();
        // Sorted so comparisons do not depend on child order.
        names.sort();
        return names;
    }

    NGroupNode work, home;
    NServerNode alpha, beta;
};

TEST_F(AddressBookDrag, TheSeparatorIsTenHighAndCannotBeChosen) {
    const int separator = GroupRow(ab::kGroupSeparator);
    ASSERT_GE(separator, 0);
    // The separator row is 10 high, against 22 for an ordinary group row.
    EXPECT_EQ(book->iABGroups->rowHeight(separator), 10);
    EXPECT_EQ(book->iABGroups->rowHeight(GroupRow(ab::kGroupMyServers)), 22);
    const QModelIndex index = book->iABGroups->model()->index(separator, 0);
    EXPECT_FALSE(index.flags().testFlag(Qt::ItemIsSelectable));
    // A real click on the separator still leaves it unselected.
    QTest::mouseClick(book->iABGroups->viewport(), Qt::LeftButton, {},
                      book->iABGroups->visualRect(index).center());
    EXPECT_FALSE(book->iABGroups->selectionModel()->isRowSelected(separator, {}));
}

TEST_F(AddressBookDrag, ADropGoesOnlyWhereServersAreKeptAndNeverOntoTheServersOwnGroup) {
    // Work is chosen so the servers table shows Alpha and Beta.
    book->iGroupController.setSelectionIndexes({GroupRowOf(work)});
    std::unique_ptr<QMimeData> data(DragRows({ServerRow("Alpha")}));
    ASSERT_NE(data, nullptr);
    // A single dragged server carries a URL type, a string type and the book's own drag info.
    EXPECT_TRUE(data->hasFormat("NSURLPboardType"));
    EXPECT_EQ(data->data("NSStringPboardType"), "abc");
    EXPECT_TRUE(data->hasFormat("KESTCN AB Drag Info"));
    QVariant items;
    // The drag info is a property list: a list holding Alpha's archive.
    ASSERT_TRUE(ParsePropertyList(data->data(NNewAddrBook::kABDragInfoType), &items));
    EXPECT_EQ(items.toList(), QVariantList{alpha.archive()});

    // The main window's tab buttons take the same drag.
    const QList<NDragSwitchButton*> tabButtons = wc->Window()->findChildren<NDragSwitchButton*>();
    ASSERT_FALSE(tabButtons.isEmpty());
    QDragEnterEvent onTab(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(tabButtons.front(), &onTab);
    EXPECT_TRUE(onTab.isAccepted());
    // Ends the drag over the button.
    QDragLeaveEvent left;
    QApplication::sendEvent(tabButtons.front(), &left);

    // The plain value is the action taken with no keys; Ctrl turns every Move into Copy and leaves
    // Ignore as it is, so My Servers gives Move, then Copy, and Recent gives Ignore both times.
    const struct {
        const char* what;
        int row;
        Qt::DropAction plain;
    } cases[] = {
        {"Local Network", GroupRow(ab::kGroupLocalNetwork), Qt::IgnoreAction},
        {"Bonjour", GroupRow(ab::kGroupBonjour), Qt::IgnoreAction},
        {"Recent", GroupRow(ab::kGroupRecent), Qt::IgnoreAction},
        {"the separator", GroupRow(ab::kGroupSeparator), Qt::IgnoreAction},
        {"its own group", GroupRowOf(work), Qt::IgnoreAction},
        {"Quick Connect", GroupRow(ab::kGroupQuickConnect), Qt::MoveAction},
        {"Local Favorites", GroupRow(ab::kGroupLocalFavorites), Qt::MoveAction},
        {"My Servers", GroupRow(ab::kGroupMyServers), Qt::MoveAction},
        {"a user's group", GroupRowOf(home), Qt::MoveAction},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(book->ValidateDrop(data.get(), c.row, {}), c.plain) << c.what;
        EXPECT_EQ(book->ValidateDrop(data.get(), c.row, Qt::ControlModifier),
                  c.plain == Qt::IgnoreAction ? Qt::IgnoreAction : Qt::CopyAction)
            << c.what;
    }
    // Between rows is no group.
    EXPECT_FALSE(book->iABGroups->model()->canDropMimeData(data.get(), Qt::MoveAction, GroupRowOf(home), 0, {}));
    // Validating alone moves nothing.
    EXPECT_EQ(NamesIn(work), QStringList({"Alpha", "Beta"}));
}

TEST_F(AddressBookDrag, AMoveDeletesTheSourceAndTellsTheWindowsACopyWithCtrlKeepsIt) {
    const QString alphaURI = alpha.uriRepresentation();
    // Waits up to five seconds for the main window's toolbar.
    ASSERT_TRUE(testenv::WaitUntil([&] { return wc->Toolbar() != nullptr; }, std::chrono::seconds(5)));
    wc->SetItemIdentifiers({alphaURI});
    ASSERT_EQ(wc->ItemIdentifiers(), QStringList{alphaURI});

    book->iGroupController.setSelectionIndexes({GroupRowOf(work)});
    std::unique_ptr<QMimeData> both(DragRows({ServerRow("Alpha"), ServerRow("Beta")}));
    ASSERT_NE(both, nullptr);
    // Two rows drop the URL type.
    EXPECT_FALSE(both->hasFormat("NSURLPboardType")) << "declared for one item only";
    // Beta goes away while it is dragged: Alpha still arrives.
    context()->deleteObject(beta.objectID());
    ASSERT_FALSE(book->QuickSave().has_value());
    // Counts only the saves caused by the drop.
    saves = 0;
    ASSERT_TRUE(DropOnGroup(both.get(), GroupRowOf(home), Qt::MoveAction));
    EXPECT_EQ(NamesIn(home), QStringList{"Alpha"});
    EXPECT_TRUE(NamesIn(work).isEmpty());
    // A move makes a new object in Home and deletes the source.
    EXPECT_FALSE(context()->exists(alpha.objectID()));
    EXPECT_GE(saves, 1);
    // The target is the one chosen group, the copy the chosen server; the toolbar item follows it.
    const std::vector<NTreeChild> groups = book->iGroupController.selectedObjects();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(std::get<CDObjectID>(groups.front()), home.objectID());
    const std::vector<NTreeChild> chosen = book->iServerController.selectedObjects();
    ASSERT_EQ(chosen.size(), 1u);
    const auto* copy = std::get_if<CDObjectID>(&chosen.front());
    ASSERT_NE(copy, nullptr);
    const QString copyURI = NTreeNode(context(), *copy).uriRepresentation();
    // The copy is a new object with its own URI.
    EXPECT_NE(copyURI, alphaURI);
    // The toolbar item that named Alpha now names its copy.
    EXPECT_EQ(wc->ItemIdentifiers(), QStringList{copyURI});

    // With Ctrl the copy goes to My Servers and the one in Home stays.
    std::unique_ptr<QMimeData> again(DragRows({ServerRow("Alpha")}));
    ASSERT_TRUE(DropOnGroup(again.get(), GroupRow(ab::kGroupMyServers), Qt::CopyAction, Qt::ControlModifier));
    EXPECT_EQ(NamesIn(home), QStringList{"Alpha"});
    EXPECT_EQ(NamesIn(Group(ab::kGroupMyServers)), QStringList{"Alpha"});
    // A copy leaves the toolbar as it was.
    EXPECT_EQ(wc->ItemIdentifiers(), QStringList{copyURI});
    // Onto the server's own group nothing happens.
    std::unique_ptr<QMimeData> own(DragRows({0}));
    // Row 0 of the servers now shown, dropped on My Servers, is refused.
    EXPECT_FALSE(DropOnGroup(own.get(), GroupRow(ab::kGroupMyServers), Qt::MoveAction));
    EXPECT_EQ(NamesIn(Group(ab::kGroupMyServers)), QStringList{"Alpha"});
}

TEST_F(AddressBookDrag, EntriesNotStoredAreCopiedAndLocalFavouritesAndPeersAreNotDragged) {
    // A server found through Bonjour.
    book->iBonjourNodes = {std::make_shared<NServerNode1>()};
    book->iBonjourNodes.front()->setName("printer");
    book->iBonjourNodes.front()->setAddress("192.0.2.9");
    book->iGroupController.setSelectionIndexes({GroupRow(ab::kGroupBonjour)});
    std::unique_ptr<QMimeData> found(DragRows({0}));
    ASSERT_NE(found, nullptr);
    // Asked to move, but the found server is copied: the Bonjour list keeps it.
    ASSERT_TRUE(DropOnGroup(found.get(), GroupRow(ab::kGroupMyServers), Qt::MoveAction));
    EXPECT_EQ(NamesIn(Group(ab::kGroupMyServers)), QStringList{"printer"});
    EXPECT_EQ(book->iBonjourNodes.size(), 1u);

    // A local favourite starts no drag.
    const auto prefs = FavouritesMenuPrefs();
    FavoritePaths favorites({QDir::homePath()});
    // Points at a local object, cleared again before the test ends.
    NMain::Shared()->iFavorites = &favorites;
    book->iGroupController.setSelectionIndexes({GroupRow(ab::kGroupLocalFavorites)});
    // The one row is the home folder.
    ASSERT_EQ(book->iServerController.rowCount(), 1);
    // No drag data means no drag starts.
    EXPECT_EQ(book->WriteServerRows({0}), nullptr);
    NMain::Shared()->iFavorites = nullptr;

    // A peer's server is copied whatever the drop asks; the peer itself is no server.
    auto peer = std::make_shared<NServerNode1>();
    peer->setName("desk");
    // A server built from the peer's values, with the peer passed along.
    auto shared = NNewAddrBook::ServerNodeWithPABValues(
        {{"name", QString("Studio")}, {"addr", QByteArray("studio.example")}}, peer.get());
    peer->setChildren({shared});
    book->iPABNodes = {peer};
    emit book->peersChanged();
    EXPECT_EQ(NNewAddrBook::WritePeerItems({peer.get()}), nullptr);
    QTreeWidgetItem* row = book->iOutline->topLevelItem(0)->child(0);
    ASSERT_NE(row, nullptr);
    std::unique_ptr<QMimeData> fromPeer(
        book->iOutline->model()->mimeData({book->iOutline->model()->index(0, 0, book->iOutline->model()->index(0, 0))}));
    ASSERT_NE(fromPeer, nullptr);
    ASSERT_TRUE(DropOnGroup(fromPeer.get(), GroupRowOf(home), Qt::CopyAction));
    EXPECT_EQ(NamesIn(home), QStringList{"Studio"});
    // The peer keeps its server, although the drop asked to copy.
    EXPECT_EQ(peer->children().size(), 1u);
}

TEST_F(AddressBookDrag, DataOfAnotherProgramBringsInOnlyTheServersItHolds) {
    // Binary property list under the drag info type; the caller owns it.
    const auto offered = [](const QVariant& items) {
        auto* data = new QMimeData;
        data->setData(NNewAddrBook::kABDragInfoType,
                      SerializePropertyList(items, PropertyListFormat::Binary));
        return data;
    };
    const QVariantMap gone{
        {ab::kKeyURIRepresentation, QString(alpha.uriRepresentation()).replace("/p", "/p9")}};
    const QVariantMap other{{ab::kKeyURIRepresentation, QString("x-coredata://elsewhere/Server/p1")}};
    // An archive with only a name and an address.
    const QVariantMap named{{ab::kKeyName, QString("Gamma")}, {ab::kKeyAddress, QString("gamma.example")}};
    const struct {
        const char* what;
        QMimeData* data;
        bool taken;
        QStringList arrived;
    } cases[] = {
        {"no property list",
         [] {
             auto* data = new QMimeData;
             data->setData(NNewAddrBook::kABDragInfoType, "KEST AB Drag Info");
             return data;
         }(),
         false,
         {}},
        {"a dictionary, not a list", offered(named), false, {}},
        {"no archives at all", offered(QVariantList{1, QString("x"), QVariantList{}}), false, {}},
        {"archives of nothing a server has",
         offered(QVariantList{QVariantMap{}, QVariantMap{{"zip", 1}}}),
         false,
         {}},
        {"values of the wrong types",
         offered(QVariantList{QVariantMap{{ab::kKeyName, 5}, {ab::kKeyAddress, QByteArray("x")}}}),
         false,
         {}},
        {"servers no longer stored or of another store", offered(QVariantList{gone, other}), true, {}},
        {"one server among garbage", offered(QVariantList{QVariantMap{}, 7, named}), true, {"Gamma"}},
    };
    for (const auto& c : cases) {
        std::unique_ptr<QMimeData> data(c.data);
        EXPECT_EQ(DropOnGroup(data.get(), GroupRowOf(home), Qt::CopyAction), c.taken) << c.what;
        EXPECT_EQ(NamesIn(home), c.arrived) << c.what;
        // Work never loses a server: foreign data is only copied in.
        EXPECT_EQ(NamesIn(work), QStringList({"Alpha", "Beta"})) << c.what;
    }
}

} // namespace
