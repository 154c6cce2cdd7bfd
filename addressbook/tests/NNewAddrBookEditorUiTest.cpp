// The server editor on a real store and real widgets (offscreen): the protocol switch and its service
// addresses, the enabling of the tagged controls, the slide and the end of an edit, adding, duplicating and
// removing (with the question sheet and every main window told), and the anonymous, proxy and password
// sheets.
#include "addressbook/tests/NNewAddrBookTestSupport.h"

#include "addressbook/NPathNode.h"
#include "document/NDocument.h"
#include "foundation/prefs/NPrefs.h"
#include "foundation/sheets/MainLinks.h"
#include "foundation/sheets/NQuestion.h"
#include "platform/appkit/AppKitConstants.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/ObjectTag.h"
#include "platform/appkit/SheetPanel.h"
#include "platform/defaults/ServiceAddresses.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/strings/ShownText.h"
#include "platform/strings/StringTable.h"
#include "testenv/support/WaitUntil.h"
#include "window/NMain.h"
#include "window/WndController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>

using namespace std::chrono_literals;

namespace {

// The defaults key that holds the S3 host. SetUp writes the loopback address under it and TearDown
// removes it, so within a test the S3 service address is kS3Loopback and the protocol table below
// can expect exactly that string.
const QString kS3HostKey = QLatin1String(services::kS3Host.key);
const QString kS3Loopback = QStringLiteral("127.0.0.1:4569");

// Each test gets an opened book whose slides take no time, with its details view built into a
// shown 640x480 host widget. The helpers drive selection, the protocol pop-up and sheet buttons
// the way input would, then read the results back from the edited server.
class EditorTest : public NNewAddrBookTest {
protected:
    // The base fixture runs first, so the store and the book exist before anything here touches
    // them.
    void SetUp() override {
        NNewAddrBookTest::SetUp();
        // A shared prefs object from an earlier test is kept; one is created only when none
        // exists.
        if (NPrefs::Shared() == nullptr)
            NPrefs::Initialize();
        // The S3 client's host as tests point it at loopback; the other services keep their own.
        UserDefaults::Standard().SetObject(kS3HostKey, kS3Loopback);
        // The slide times are set after Open, on the book it made. At zero, showing and hiding the
        // details takes effect at once, so visibility can be checked right after EditServer with
        // no wait.
        Open();
        book->iSlideDownTime = 0ms;
        book->iSlideUpTime = 0ms;
        // The host owns split through Qt parenting, so resetting host in TearDown deletes split as
        // well.
        host = std::make_unique<QWidget>();
        host->resize(640, 480);
        split = new QSplitter(host.get());
        // The editor controls are built inside host and shown with it; Press and the slide test
        // depend on isVisible, which stays false for widgets of a hidden window.
        book->PrepareDetailsView(host.get());
        host->show();
    }
    void TearDown() override {
        // The widgets go first, before the defaults key is removed and the base tears down the
        // book and the store under them.
        host.reset();
        UserDefaults::Standard().RemoveObject(kS3HostKey);
        // The password test installs a check that grants access; this puts back one that refuses,
        // so no later test inherits the grant.
        NNewAddrBook::IsUserAuthorized = [] { return false; };
        NNewAddrBookTest::TearDown();
    }

    NGroupNode Mine() const { return Group(ab::kGroupMyServers); }
    // Selects the group, then the servers of it, as a click in the lists does.
    void Select(const NGroupNode& group, std::initializer_list<NServerNode> servers) {
        SelectGroups({group.sortIndex()});
        QList<int> rows;
        const auto& arranged = book->iServerController.arrangedObjects();
        for (const NServerNode& server : servers)
            for (size_t i = 0; i < arranged.size(); ++i)
                if (const auto* id = std::get_if<CDObjectID>(&arranged[i]); id && *id == server.objectID())
                    rows << int(i);
        ASSERT_EQ(rows.size(), qsizetype(servers.size()));
        book->iServerController.setSelectionIndexes(rows);
    }
    // The protocol chosen in the pop-up, as the user does.
    void Choose(int protocol) {
        // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice.
        // It is emitted by hand so the editor reacts as it would to a click. A protocol missing
        // from the pop-up fails at findData's -1.
        QComboBox* combo = book->iProtocolCombo;
        const int index = combo->findData(protocol);
        ASSERT_GE(index, 0) << protocol;
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    // The server as the open edit has it.
    NServerNode Edited() const { return book->EditedServer(); }
    // Returns null when the tagged control is not a button, because qobject_cast fails on other
    // widget types.
    QAbstractButton* Box(int tag) const { return qobject_cast<QAbstractButton*>(book->DetailsControl(tag)); }
    // The sheet the host window shows now; it is waited for.
    QDialog* Sheet() const {
        // The WaitUntil result is ignored. After two seconds with no sheet this returns null, and
        // callers assert on it.
        testenv::WaitUntil([&] { return NSApplication::attachedSheet(host.get()) != nullptr; }, 2s);
        return NSApplication::attachedSheet(host.get());
    }
    // Finds a visible button whose SheetPanel tag equals the answer, keeping the last match, and
    // clicks it. Hidden buttons with the same tag are passed over. Either a null sheet or no match
    // fails the assertion.
    static void Press(QDialog* sheet, int tag) {
        ASSERT_NE(sheet, nullptr);
        QAbstractButton* button = nullptr;
        for (QAbstractButton* b : sheet->findChildren<QAbstractButton*>())
            if (SheetPanel::Tag(b) == tag && b->isVisible())
                button = b;
        ASSERT_NE(button, nullptr) << "tag " << tag;
        button->click();
    }
    // Counts the server entities in the store with an empty predicate, so it sees only what has
    // been saved. A failed count is a test failure and leaves the result at 0.
    qint64 StoredServers() {
        qint64 n = 0;
        EXPECT_TRUE(context()->count(ab::kServerEntity, {}, &n));
        return n;
    }

    std::unique_ptr<QWidget> host;
    // Given to the book as the split view in the slide test, so the details can be seen to hide
    // it.
    QSplitter* split = nullptr;
};

TEST_F(EditorTest, TheProtocolSwitchFillsServiceAddressesRelabelsAndRestoresTheTypedAddress) {
    const NServerNode server = Server(Mine(), "Srv", "ftp.example.org", "ann");
    Select(Mine(), {server});
    // The code passed to EditServer, as the tests use it: 0 and 1 open the editor on the selected
    // server, 2 ends the edit and saves, 3 ends it and rolls back.
    book->EditServer(0);
    const QString youTube = services::YouTubeDataAddress();
    // The table below expects this exact address for YouTube, so it is pinned here first.
    ASSERT_EQ(youTube, "gdata.youtube.com");
    struct Step {
        int protocol;
        QString address;
        const char* userLabel;
        const char* passwordLabel;
        const char* remoteLabel;
        QString http; // null: not checked
    };
    // The steps run in order and each starts from the state the previous one left. The FTP step
    // after S3 gets back "ftp.example.org", the address typed before any service was chosen. The
    // second S3 step checks that leaving a service does not restore that service's address.
    const Step steps[] = {
        {kServerProtocolAmazonS3, kS3Loopback, "UserS3Label", "PasswordS3Label", "BucketS3Label",
         "http://" + kS3Loopback},
        {kServerProtocolFtp, "ftp.example.org", "UserLabel", "PasswordLabel", "RemoteS3Label", {}},
        // Between two services the first one's address is not what comes back.
        {kServerProtocolAmazonS3, kS3Loopback, "UserS3Label", "PasswordS3Label", "BucketS3Label", {}},
        {kServerProtocolYouTube, youTube, "UserLabel", "PasswordLabel", "RemoteS3Label",
         "http://www.youtube.com"},
        {kServerProtocolIDisk, "idisk.me.com", "UserLabel", "PasswordLabel", "RemoteS3Label", {}},
        {kServerProtocolSftp, "ftp.example.org", "UserLabel", "PasswordLabel", "RemoteS3Label", {}},
        // An address the user typed is left alone by a switch between plain protocols.
        {kServerProtocolWebDav, "ftp.example.org", "UserLabel", "PasswordLabel", "RemoteS3Label", {}},
    };
    for (const Step& step : steps) {
        Choose(step.protocol);
        // Tags every failure with the protocol number, because all the steps share the same
        // expectations.
        const std::string at = "protocol " + std::to_string(step.protocol);
        EXPECT_EQ(Edited().value(ab::kKeyProtocol).toLongLong(), step.protocol) << at;
        EXPECT_EQ(Edited().value(ab::kKeyAddress).toString(), step.address) << at;
        EXPECT_EQ(book->iUserLabel->text(), LoadLocalized(step.userLabel)) << at;
        EXPECT_EQ(book->iPasswordLabel->text(), LoadLocalized(step.passwordLabel)) << at;
        EXPECT_EQ(book->iRemoteLabel->text(), LoadLocalized(step.remoteLabel)) << at;
        if (!step.http.isNull()) {
            EXPECT_EQ(Edited().value(ab::kKeyHttp).toString(), step.http) << at;
        }
    }
    // The address field shows what the server holds.
    const auto fields = book->iDetailsView->findChildren<QLineEdit*>();
    const auto address = std::find_if(fields.begin(), fields.end(), [](const QLineEdit* f) {
        return f->property("abKey").toString() == ab::kKeyAddress;
    });
    ASSERT_NE(address, fields.end());
    EXPECT_EQ((*address)->text(), "ftp.example.org");
    // A typed host is not a service address, while the loopback S3 host counts as one because the
    // defaults point S3 there. That is how the switch tells which address to keep.
    EXPECT_FALSE(services::IsServiceAddress("ftp.example.org"));
    EXPECT_TRUE(services::IsServiceAddress(kS3Loopback));
}

TEST_F(EditorTest, TheProtocolEnablesItsControls) {
    NServerNode server = Server(Mine(), "Srv", "host.example", "ann");
    // The two boxes that enable a second control are on, and so is the proxy.
    server.setValue(ab::kKeyKeepAlive, true);
    server.setValue(ab::kKeyChmod, true);
    server.setValue(ab::kKeyProxySet, true);
    Select(Mine(), {server});
    book->EditServer(0);
    struct Case {
        int protocol;
        QList<int> enabled; // of tags 1 to 14 (10 and 13 are always on)
    };
    // The enabled tags differ per protocol. SFTP enables 9 and 12 but not 1, 3, 7 or 8. FTP-TLS is
    // FTP's set plus 3. WebDAV and iDisk leave only the two always-on controls.
    const Case cases[] = {
        {kServerProtocolFtp, {1, 2, 4, 5, 6, 7, 8, 10, 11, 13, 14}},
        {kServerProtocolSftp, {2, 4, 5, 6, 9, 10, 11, 12, 13, 14}},
        {kServerProtocolFtpTls, {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 13, 14}},
        {kServerProtocolWebDav, {10, 13}},
        {kServerProtocolIDisk, {10, 13}},
        {kServerProtocolAmazonS3, {4, 10, 13}},
        {kServerProtocolYouTube, {4, 10, 13}},
    };
    for (const Case& c : cases) {
        // Proxy is set again and the details reloaded before each case, because the WebDAV and
        // iDisk cases switch it off and would otherwise change what the next protocol starts from.
        Edited().setValue(ab::kKeyProxySet, true);
        book->LoadDetails();
        Choose(c.protocol);
        for (int tag = 1; tag <= 14; ++tag) {
            QWidget* control = book->DetailsControl(tag);
            ASSERT_NE(control, nullptr) << tag;
            EXPECT_EQ(control->isEnabled(), c.enabled.contains(tag))
                << "protocol " << c.protocol << " tag " << tag;
        }
        // Only WebDAV and iDisk clear the proxy, both the checkbox and the stored flag. The other
        // protocols keep it on.
        const bool off = c.protocol == kServerProtocolWebDav || c.protocol == kServerProtocolIDisk;
        EXPECT_EQ(Box(4)->isChecked(), !off) << c.protocol;
        EXPECT_EQ(Edited().value(ab::kKeyProxySet).toBool(), !off) << c.protocol;
    }
    // The second controls follow their boxes.
    Choose(kServerProtocolFtp);
    Box(2)->click();
    EXPECT_FALSE(book->DetailsControl(6)->isEnabled());
    EXPECT_FALSE(Edited().value(ab::kKeyKeepAlive).toBool());
    Box(7)->click();
    EXPECT_FALSE(book->DetailsControl(8)->isEnabled());
    Box(7)->click();
    EXPECT_TRUE(book->DetailsControl(8)->isEnabled());
}

TEST_F(EditorTest, FieldsWriteTheServerThroughTheTransformers) {
    NServerNode server = Server(Mine(), "Srv", "host.example", "ann");
    server.SetPass("secret");
    server.setValue(ab::kKeyChmodVal, 0755);
    Select(Mine(), {server});
    book->EditServer(0);
    QLineEdit* password = nullptr;
    // Tag 8 is the mask field. A stored mode of 0755 shows as 022, and 027 typed gives back 0750,
    // so the field holds the mode's complement within 0777.
    QLineEdit* mask = qobject_cast<QLineEdit*>(book->DetailsControl(8));
    for (QLineEdit* field : book->iDetailsView->findChildren<QLineEdit*>())
        if (field->property("abKey").toString() == ab::kKeyPassword)
            password = field;
    ASSERT_NE(password, nullptr);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(password->text(), "secret");
    EXPECT_EQ(mask->text(), "022");
    password->setText("other");
    // QLineEdit emits textEdited only for user edits, not for setText, so it is emitted by hand to
    // reach the editor's bindings.
    emit password->textEdited("other");
    mask->setText("027");
    emit mask->textEdited("027");
    EXPECT_EQ(Edited().Password(), "other");
    // The stored value is not the typed bytes, yet Password() returns "other", so the password is
    // kept in another form and read back through it.
    EXPECT_NE(Edited().value(ab::kKeyPassword).toByteArray(), QByteArray("other"));
    EXPECT_EQ(Edited().value(ab::kKeyChmodVal).toLongLong(), 0750);
    book->iBookmarkName->setText("Renamed");
    emit book->iBookmarkName->textEdited("Renamed");
    EXPECT_EQ(Edited().name(), "Renamed");
}

TEST_F(EditorTest, TheDetailsSlideOverTheListsAndAnEditEndsSavedOrRolledBack) {
    // The details slide over host and hide the split, so the test can watch both widgets.
    book->iView1 = host.get();
    book->iSplitView = split;
    const NServerNode server = Server(Mine(), "Srv", "host.example", "ann");
    // The server is saved before the edit, so a rollback has a stored state to return to.
    ASSERT_FALSE(book->QuickSave().has_value());
    Select(Mine(), {server});

    // A short real slide ends where it should.
    book->iSlideDownTime = 30ms;
    book->EditServer(0);
    EXPECT_TRUE(book->iDetails);
    EXPECT_TRUE(book->iView2->isVisible());
    EXPECT_FALSE(split->isVisible());
    EXPECT_EQ(book->iView2->geometry(), host->rect());
    // The open details keep covering the host when it is resized.
    host->resize(700, 500);
    EXPECT_EQ(book->iView2->geometry(), host->rect());

    // Discarding drops what the edit changed and nothing else of the context: a new server elsewhere stays.
    Server(NewGroup("Other"), "Unsaved", "unsaved.example", "zed");
    Edited().setValue(ab::kKeyUser, "bob");
    // Changes made through Edited do not reach the original node while the edit is open.
    EXPECT_EQ(server.value(ab::kKeyUser).toString(), "ann");
    const qint64 before = StoredServers();
    book->EditServer(3);
    EXPECT_FALSE(book->iDetails);
    EXPECT_FALSE(book->iView2->isVisible());
    EXPECT_TRUE(split->isVisible());
    EXPECT_EQ(server.value(ab::kKeyUser).toString(), "ann");
    EXPECT_EQ(StoredServers(), before);

    // Accepting saves.
    book->EditServer(1);
    Edited().setValue(ab::kKeyUser, "carl");
    // saves counts saves made by the book. Accepting must make exactly one.
    saves = 0;
    book->EditServer(2);
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(book->iDetails);
    EXPECT_FALSE(context()->hasChanges());
    EXPECT_EQ(server.value(ab::kKeyUser).toString(), "carl");

    // Opened only for the shortcuts: ending closes the address book.
    int closed = 0;
    book->iCloseAddressBook = [&] { ++closed; };
    // With the book opened only for shortcuts, each end of an edit closes it: once after the save
    // and once after the rollback, which gives 2.
    book->iFavoritesOnly = true;
    book->EditServer(0);
    book->EditServer(2);
    book->EditServer(0);
    book->EditServer(3);
    EXPECT_EQ(closed, 2);
    EXPECT_TRUE(presented.isEmpty());
}

TEST_F(EditorTest, NewServersGroupsAndShortcuts) {
    SelectGroups({ab::kGroupRecent});
    book->NewServer();
    // Recent is a fixed group, so NewServer adds nothing to it and the store stays empty.
    EXPECT_EQ(StoredServers(), 0) << "the fixed groups take no new server";

    // A new server is listed and selected at once, yet stays the edit's own: Cancel takes it out of the list
    // and stores nothing, OK stores it in its sorted place, selected.
    Server(Mine(), "Alpha", "alpha.example", "ann");
    Server(Mine(), "Zulu", "zulu.example", "ann");
    ASSERT_FALSE(book->QuickSave());
    SelectGroups({ab::kGroupMyServers});
    const auto listed = [&] {
        QStringList names;
        for (int row = 0; row < book->iServerController.rowCount(); ++row)
            names << book->iServerController.index(row).data().toString();
        return names.join(", ").toStdString();
    };
    const QString fresh = LoadLocalized("NewServer");
    // Answer 3 runs first and leaves the store at two, which is why the count check inside the
    // loop holds on both passes. Answer 2 then stores the new server.
    for (const int answer : {3, 2}) {
        book->NewServer();
        const NServerNode editing = Edited();
        ASSERT_FALSE(editing.isNull());
        EXPECT_EQ(editing.name(), fresh);
        EXPECT_EQ(editing.parent().objectID(), Mine().objectID());
        EXPECT_TRUE(book->iDetails);
        // The new server is listed and selected between Alpha and Zulu under its localized name,
        // yet nothing is stored or pending.
        EXPECT_EQ(listed(), "Alpha, " + fresh.toStdString() + ", Zulu") << answer;
        EXPECT_EQ(book->iServerController.selectionIndex(), 1) << answer;
        EXPECT_EQ(StoredServers(), 2);
        EXPECT_FALSE(context()->hasChanges());
        // The rename makes the server sort last, so after OK it is at index 2 and selected.
        Edited().setName("Zz top");
        book->EditServer(answer);
        if (answer == 3) {
            EXPECT_EQ(listed(), "Alpha, Zulu");
        }
    }
    EXPECT_EQ(StoredServers(), 3);
    EXPECT_EQ(listed(), "Alpha, Zulu, Zz top");
    EXPECT_EQ(book->iServerController.selectionIndex(), 2);
    const NServerNode made = book->SelectedServer();
    ASSERT_FALSE(made.isNull());
    EXPECT_EQ(made.name(), "Zz top");
    EXPECT_EQ(NGroupNode(made.parent()), Mine());

    saves = 0;
    // A new group is saved at once, with a single save.
    book->NewGroup();
    EXPECT_EQ(saves, 1);
    EXPECT_GE(GroupRow(ab::kGroupUser), 0);

    // A shortcut the user adds waits for the edit's save; one added from a browser is saved at once.
    book->AddPath();
    ASSERT_EQ(book->iPathController.rowCount(), 1);
    EXPECT_EQ(book->iPathController.index(0).data().toString(), LoadLocalized("ABNewPathName"));
    EXPECT_TRUE(context()->hasChanges());
    EXPECT_TRUE(book->AddPath("/pub/docs", "Docs", ab::kPathTypeFolder, made.objectID()));
    EXPECT_FALSE(context()->hasChanges());
    ASSERT_EQ(book->iPathController.rowCount(), 2);
    EXPECT_FALSE(book->AddPath("/pub", "Nowhere", ab::kPathTypeFolder, Mine().objectID()));
}

TEST_F(EditorTest, ADuplicateTakesTheNextFreeSuffix) {
    const NServerNode srv = Server(Mine(), "Srv", "host.example", "ann");
    Server(Mine(), "Srv.1", "host.example", "ann");
    ASSERT_FALSE(book->QuickSave().has_value());
    // With no group selected there is nowhere to look for names, and a null string comes back.
    book->iGroupController.setSelectionIndexes({});
    EXPECT_TRUE(book->NextUniqueNameFrom("Srv").isNull()) << "no group selected";
    Select(Mine(), {srv});
    // Srv and Srv.1 exist, so the next free suffix is 2. A name with no copies still gets ".1", so
    // numbering starts at 1 even when the bare name is free.
    EXPECT_EQ(book->NextUniqueNameFrom("Srv"), "Srv.2");
    EXPECT_EQ(book->NextUniqueNameFrom("Other"), "Other.1");
    saves = 0;
    book->DuplicateServer();
    EXPECT_EQ(saves, 1);
    QStringList names;
    for (const NTreeChild& row : book->iServerController.arrangedObjects())
        names << NABArrayController::RowValue(row, ab::kKeyName).toString();
    // Sorted so the check does not depend on the list's order.
    names.sort();
    EXPECT_EQ(names, QStringList({"Srv", "Srv.1", "Srv.2"}));
}

// A main window whose toolbar shows the two servers' items.
TEST_F(EditorTest, RemovingAsksByCaseAndTellsEveryMainWindow) {
    const NServerNode one = Server(Mine(), "One", "one.example", "ann");
    const NServerNode two = Server(Mine(), "Two", "two.example", "ann");
    const NServerNode three = Server(Mine(), "Three", "three.example", "ann");
    ASSERT_FALSE(book->QuickSave().has_value());
    // The toolbar identifies each server's item by the server's URI representation, so removal is
    // checked through these strings.
    const QString oneURL = one.uriRepresentation();
    const QString twoURL = two.uriRepresentation();
    const QString threeURL = three.uriRepresentation();
    // Zero delay lets the toolbar appear within the wait. It is set back to 100 ms at the end of
    // the test.
    WndController::sToolbarDelay = 0ms;
    NDocument document;
    document.MakeWindowControllers();
    WndController* wc = document.WC();
    wc->Window()->resize(900, 500);
    wc->Window()->show();
    ASSERT_TRUE(testenv::WaitUntil([&] { return wc->Toolbar() != nullptr; }, 5s));
    wc->SetItemIdentifiers({oneURL, twoURL, threeURL});
    const auto items = [&] {
        QStringList ids;
        for (const QAction* item : wc->Toolbar()->actions())
            ids << WndController::ItemIdentifier(item);
        return ids;
    };
    ASSERT_EQ(items(), QStringList({oneURL, twoURL, threeURL}));

    struct Case {
        std::initializer_list<NServerNode> selected;
        int answer;
        const char* message;
        const char* informative;
        qint64 storedAfter;
        QStringList itemsAfter;
    };
    // Answering No for a single server keeps all three servers and all three items. Answering Yes
    // for two uses the plural texts, leaves one server stored and drops both of their toolbar
    // items.
    const Case cases[] = {
        {{three}, kSheetNo, "DelSrv", "MsgRemoveEntry", 3, {oneURL, twoURL, threeURL}},
        {{one, two}, kSheetYes, "DelSrvs", "MsgRemove3", 1, {threeURL}},
    };
    for (const Case& c : cases) {
        Select(Mine(), c.selected);
        // The name of the first selected row is the one both texts are formatted with.
        const QString first =
            NABArrayController::RowValue(book->iServerController.selectedObjects().front(), ab::kKeyName)
                .toString();
        book->RemoveServer();
        auto* alert = qobject_cast<QMessageBox*>(Sheet());
        ASSERT_NE(alert, nullptr) << c.message;
        EXPECT_EQ(alert->text(), NQuestion::FormatMessageNS(c.message, strings::ShownName(first)));
        EXPECT_EQ(alert->informativeText(),
                  NQuestion::FormatMessageNS(c.informative, strings::ShownName(first)));
        // The question is asked once: the text under it says only what follows.
        EXPECT_FALSE(alert->informativeText().contains(alert->text()))
            << alert->informativeText().toStdString();
        // Two buttons: the question is yes or no.
        EXPECT_EQ(alert->buttons().size(), 2);
        Press(alert, c.answer);
        EXPECT_EQ(StoredServers(), c.storedAfter) << c.message;
        EXPECT_EQ(items(), c.itemsAfter) << c.message;
    }
    // Both removals were saved, so nothing is left pending.
    EXPECT_FALSE(context()->hasChanges());
    // A fixed group is not asked about and stays; a group of the user's goes, and the windows are told about
    // each server inside it, so no toolbar item is left that connects to nothing.
    const NGroupNode other = NewGroup("Other");
    const NServerNode inner = Server(other, "Inner", "inner.example", "ann");
    ASSERT_FALSE(book->QuickSave().has_value());
    const QString innerURL = inner.uriRepresentation();
    wc->SetItemIdentifiers({threeURL, innerURL});
    ASSERT_EQ(items(), QStringList({threeURL, innerURL}));
    // Removing a fixed group shows no sheet at all. The user's group asks, and once removed its
    // inner server's item leaves the toolbar.
    SelectGroups({qint64(ab::kGroupMyServers)});
    book->RemoveGroup();
    EXPECT_EQ(NSApplication::attachedSheet(host.get()), nullptr);
    SelectGroups({qint64(ab::kGroupUser)});
    book->RemoveGroup();
    Press(Sheet(), kSheetYes);
    EXPECT_TRUE(Mine().exists());
    EXPECT_FALSE(other.exists());
    EXPECT_EQ(items(), QStringList({threeURL}));
    wc->Window()->hide();
    WndController::sToolbarDelay = 100ms;
}

// The favourites as their module lists them: from the "LocalFavors" default.
class StoredFavorites : public NFavoritesLink {
public:
    // Adds one menu action per entry of the LocalFavors list, with the entry's Name as its text
    // and its Path as its data, and reports success whatever the list holds.
    bool GetLocalFavorList(QMenu* menu) override {
        for (const QVariant& item : UserDefaults::Standard().ObjectForKey("LocalFavors").toList()) {
            const QVariantMap entry = item.toMap();
            menu->addAction(entry.value("Name").toString())->setData(entry.value("Path"));
        }
        return true;
    }
};

TEST_F(EditorTest, RemovingAFavouriteEditsTheListAndDeletesNothingStored) {
    const auto prefs = FavouritesMenuPrefs();
    StoredFavorites favorites;
    // The link reads the favourites from defaults, so the list set below is what the group shows.
    // The link is cleared again at the end of the test.
    NMain::Shared()->iFavorites = &favorites;
    const QVariantMap projects{{"Name", "Projects"}, {"Path", "/srv/projects"}};
    const QVariantMap notes{{"Name", "Notes"}, {"Path", "/srv/notes"}};
    UserDefaults::Standard().SetObject("LocalFavors", QVariantList{projects, notes});
    Server(Mine(), "Kept", "kept.example", "ann");
    ASSERT_FALSE(book->QuickSave().has_value());

    SelectGroups({ab::kGroupLocalFavorites});
    ASSERT_EQ(book->iServerController.rowCount(), 2);
    book->iServerController.setSelectionIndexes({0});
    book->RemoveServer();
    auto* alert = qobject_cast<QMessageBox*>(Sheet());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), NQuestion::FormatMessageNS("DelFavors", strings::ShownName("Projects")));
    // The message names the favourite, while the text under it is fixed.
    EXPECT_EQ(alert->informativeText(), LoadLocalized("MsgRemove4"));
    Press(alert, kSheetYes);

    // Only the defaults list loses Projects. The one stored server remains and nothing is pending.
    EXPECT_EQ(UserDefaults::Standard().ObjectForKey("LocalFavors").toList(), QVariantList{notes});
    ASSERT_EQ(book->iServerController.rowCount(), 1);
    EXPECT_EQ(book->iServerController.index(0).data().toString(), "Notes");
    EXPECT_EQ(StoredServers(), 1);
    EXPECT_FALSE(context()->hasChanges());
    NMain::Shared()->iFavorites = nullptr;
    UserDefaults::Standard().RemoveObject("LocalFavors");
}

TEST_F(EditorTest, TheProxySheetChangesTheProxyOnlyWhenConfirmed) {
    NServerNode server = Server(Mine(), "Srv", "host.example", "ann");
    // The proxy value holds host and port before '@' and credentials after it. The sheet edits
    // only the host part, and the credentials survive the change.
    server.SetProxyVal("proxy.example:8021@pat:pw");
    server.setValue(ab::kKeyProxy, 5);
    server.setValue(ab::kKeyProxySet, true);
    Select(Mine(), {server});
    book->EditServer(0);
    const QByteArray storedBefore = Edited().value(ab::kKeyProxyVal).toByteArray();

    // Opened directly with box 4 as its sender. Answering No leaves both the stored bytes and the
    // proxy number as they were.
    book->EditProxy(Box(4));
    Press(Sheet(), kSheetNo);
    EXPECT_EQ(Edited().value(ab::kKeyProxyVal).toByteArray(), storedBefore);
    EXPECT_EQ(Edited().value(ab::kKeyProxy).toLongLong(), 5);

    // Clicking the box off opens no sheet, while clicking it on opens the sheet filled from the
    // server.
    Box(4)->click(); // off: no sheet
    EXPECT_EQ(NSApplication::attachedSheet(host.get()), nullptr);
    Box(4)->click(); // on again: the sheet, filled from the server
    QDialog* sheet = Sheet();
    ASSERT_NE(sheet, nullptr);
    QLineEdit* hostField = sheet->findChild<QLineEdit*>("iHost");
    ASSERT_NE(hostField, nullptr);
    EXPECT_EQ(hostField->text(), "proxy.example:8021");
    hostField->setText("gate.example:3128");
    Press(sheet, kSheetYes);
    EXPECT_EQ(Edited().ProxyVal(), "gate.example:3128@pat:pw");
    // Only the low byte of the proxy number is checked after confirming.
    EXPECT_EQ(Edited().value(ab::kKeyProxy).toLongLong() & 0xFF, 5);
}

TEST_F(EditorTest, TheAnonymousSheetSetsUserAndPasswordOnlyForAPassword) {
    NPrefs prefs;
    NServerNode server = Server(Mine(), "Srv", "host.example", "ann");
    server.SetPass("secret");
    Select(Mine(), {server});
    book->EditServer(0);
    QPushButton* anonymous = book->iDetailsView->findChild<QPushButton*>("ABAnonymousButton");
    ASSERT_NE(anonymous, nullptr);
    struct Case {
        QString typed;
        QString user;
        QString password;
    };
    // The prefs keep whatever was typed. An empty entry changes neither the user nor the password,
    // while an address sets the user to "anonymous" and the password to that address.
    const Case cases[] = {{"", "ann", "secret"}, {"me@example.org", "anonymous", "me@example.org"}};
    for (const Case& c : cases) {
        anonymous->click();
        QDialog* sheet = Sheet();
        ASSERT_NE(sheet, nullptr);
        QLineEdit* field = sheet->findChild<QLineEdit*>("iPassword");
        ASSERT_NE(field, nullptr);
        field->setText(c.typed);
        Press(sheet, kSheetYes);
        EXPECT_EQ(NPrefs::Shared()->AnonPass(), c.typed);
        EXPECT_EQ(Edited().value(ab::kKeyUser).toString(), c.user);
        EXPECT_EQ(Edited().Password(), c.password);
        // Waits for the sheet to close, so Sheet() in the next case finds the new one.
        testenv::WaitUntil([&] { return NSApplication::attachedSheet(host.get()) == nullptr; }, 2s);
    }
}

TEST_F(EditorTest, AStoredPasswordIsShownOnlyToAnAuthorisedUserAndAsTyped) {
    // A password and a user name are text, whatever they look like.
    NServerNode server = Server(Mine(), "Srv", "host.example", "<b>ann");
    // Both the password and the user name look like markup, and the alert has to show them as
    // typed.
    server.SetPass("x<i>Q7&amp;");
    Select(Mine(), {server});
    book->EditServer(0);
    for (bool granted : {false, true}) {
        NNewAddrBook::IsUserAuthorized = [granted] { return granted; };
        QStringList shown;
        QTimer answer;
        // Every 10 ms the timer looks for a visible password alert, records its two texts, checks
        // that none of its labels renders rich text, and accepts it. This answers the alert that
        // ShowPassword waits on.
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* alert = qobject_cast<QMessageBox*>(widget);
                    alert && alert->objectName() == "ABPasswordAlert" && alert->isVisible()) {
                    shown << alert->text() << alert->informativeText();
                    for (const QLabel* label : alert->findChildren<QLabel*>())
                        EXPECT_FALSE(
                            label->textFormat() == Qt::RichText ||
                            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
                            << label->text().toStdString();
                    alert->accept();
                }
        });
        answer.start(10);
        // Answered within a few ticks when it comes; a refused check returns at once.
        book->ShowPassword();
        // When access is granted the alert names the password and shows user@address. When it is
        // refused, no alert appears.
        if (granted)
            EXPECT_EQ(shown, QStringList({NQuestion::FormatMessageNS("Password", "x<i>Q7&amp;"),
                                          "<b>ann@host.example"}));
        else
            EXPECT_TRUE(shown.isEmpty());
    }
}

} // namespace

namespace {

TEST_F(EditorTest, TheLocalFolderIsChosenInAFolderSheet) {
    NServerNode server = Server(Mine(), "Srv", "host.example", "ann");
    const QString start = dataHome + "/start";
    const QString chosen = dataHome + "/chosen";
    ASSERT_TRUE(QDir().mkpath(start));
    ASSERT_TRUE(QDir().mkpath(chosen));
    server.setValue(ab::kKeyLFolder, start);
    Select(Mine(), {server});
    book->EditServer(0);
    for (bool accept : {false, true}) {
        // Tag 13 is always enabled. The panel opens in folder mode at the server's current folder.
        // Reject runs first and leaves the folder as it was, then accept stores the chosen one.
        Box(13)->click();
        auto* panel = qobject_cast<QFileDialog*>(Sheet());
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
        // Paths are compared in canonical form, so a symlinked data directory still matches.
        EXPECT_EQ(QDir(panel->directory()).canonicalPath(), QDir(start).canonicalPath());
        panel->selectFile(chosen);
        // The panel's own buttons: Choose accepts what is selected, Cancel leaves the folder.
        QMetaObject::invokeMethod(panel, accept ? "accept" : "reject");
        testenv::WaitUntil([&] { return NSApplication::attachedSheet(host.get()) == nullptr; }, 2s);
        EXPECT_EQ(QDir(Edited().value(ab::kKeyLFolder).toString()).canonicalPath(),
                  QDir(accept ? chosen : start).canonicalPath());
    }
}

} // namespace
